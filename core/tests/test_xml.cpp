// Tests of the XML text primitives: escaping (the entities, dropped characters, and the protection
// of _xHHHH_ runs in inline-string cell text, checked against a decoder that reads such runs back),
// number text, column letters and A1 references.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "helpers.h"
#include "xml.h"

namespace tessary {
namespace {

struct Case {
    std::string_view in, want;
};

constexpr Case ESCAPES[] = {
    {"", ""},
    {"plain text", "plain text"},
    {"a<&>\"'", "a&lt;&amp;&gt;&quot;&apos;"},
    {"&&", "&amp;&amp;"},
    {"tab\tand\nline\rend", "tab\tand\nline\rend"},            // kept
    {"\x01" "a\t\x1f", "a\t"},                                  // other controls dropped
    {std::string_view("nul\0here", 8), "nulhere"},
    {"\x7f" "caf\xc3\xa9 \xc2\x80\xc2\x9f", "\x7f" "caf\xc3\xa9 \xc2\x80\xc2\x9f"},   // U+007F..U+009F pass
    {"a\xef\xbf\xbe" "b\xef\xbf\xbf" "c", "abc"},               // U+FFFE, U+FFFF dropped
    {"\xef\xbf\xbd\xef\xbf\xbc\xef\xbe\xbf\xef\x80\x80",        // U+FFFD, U+FFFC, U+FFBF, U+F000 pass
     "\xef\xbf\xbd\xef\xbf\xbc\xef\xbe\xbf\xef\x80\x80"},
    {"\xf0\x9f\x98\x80<", "\xf0\x9f\x98\x80&lt;"},              // four-byte UTF-8
    {"end\xef\xbf", "end\xef\xbf"},                             // a cut sequence is copied, never overread
    {"end\xef", "end\xef"},
    {"_x0041_", "_x0041_"},                                     // runs only matter in cell text
};

TEST(EscapeInto, AppendsEscapedText) {
    for (const Case& c : ESCAPES) {
        std::string out = "<t>";   // appends: earlier bytes stay
        escape_into(out, c.in);
        EXPECT_EQ(out, "<t>" + std::string(c.want)) << "input: " << c.in;
    }
}

// Texts are tested eight bytes at a time, the last group ending at the text's end: every byte
// that needs work is found at every position of texts from 1 to 24 bytes.
TEST(EscapeInto, FindsWorkAtEveryPosition) {
    struct Piece { std::string_view in, want; };
    constexpr Piece PIECES[] = {
        {"&", "&amp;"}, {"<", "&lt;"}, {">", "&gt;"}, {"\"", "&quot;"}, {"'", "&apos;"},
        {"\x01", ""}, {"\x1f", ""}, {"\xef\xbf\xbe", ""}, {"\xef\xbf\xbf", ""},
        {"\xef\xbf\xbd", "\xef\xbf\xbd"}, {"\t", "\t"}, {"_", "_"}, {"%", "%"}, {"\x7f", "\x7f"},
    };
    for (const Piece& p : PIECES) {
        for (size_t len = 1; len <= 24; ++len) {
            for (size_t at = 0; at < len; ++at) {
                const std::string text = std::string(at, 'a') + std::string(p.in) + std::string(len - at - 1, 'b');
                const std::string want = std::string(at, 'a') + std::string(p.want) + std::string(len - at - 1, 'b');
                std::string plain, cell;
                escape_into(plain, text);
                escape_cell_text_into(cell, text);
                ASSERT_EQ(plain, want) << "input: " << text;
                ASSERT_EQ(cell, want) << "input: " << text;
            }
        }
    }
}

TEST(EscapeCellTextInto, FindsRunsAtEveryPosition) {
    for (size_t before = 0; before <= 17; ++before) {
        for (size_t after = 0; after <= 9; ++after) {
            const std::string a(before, 'a'), b(after, 'b');
            std::string cell;
            escape_cell_text_into(cell, a + "_x0041_" + b);
            ASSERT_EQ(cell, a + "_x005F_x0041_" + b);
        }
    }
}

constexpr Case CELL_TEXT[] = {
    {"_x0041_", "_x005F_x0041_"},
    {"_x00ab_ and _x00AB_", "_x005F_x00ab_ and _x005F_x00AB_"},   // either case of hex
    {"_x005F_", "_x005F_x005F_"},
    {"_x0041_x0042_", "_x005F_x0041_x005F_x0042_"},               // overlapping runs
    {"__x0041_", "__x005F_x0041_"},
    {"_x0041__x0042_", "_x005F_x0041__x005F_x0042_"},
    {"a&_x0026_<", "a&amp;_x005F_x0026_&lt;"},
    {"_x" "\x01" "0041_", "_x005F_x0041_"},                       // run formed once the control goes
    {"_x00\xef\xbf\xbe" "41_", "_x005F_x0041_"},                  // and once U+FFFE goes
    {"_\x02x0041\x03_", "_x005F_x0041_"},
    // Not runs: left as they are.
    {"_X0041_", "_X0041_"},
    {"_x004g_", "_x004g_"},
    {"_x041_", "_x041_"},
    {"_x00411_", "_x00411_"},
    {"_x0041", "_x0041"},
    {"x0041_", "x0041_"},
    {"_x_0041_", "_x_0041_"},
    {"_x00\xc3\xa9" "41_", "_x00\xc3\xa9" "41_"},
    {"snake_case_name_", "snake_case_name_"},
    {"_", "_"},
    {"tab\tbell\x07", "tab\tbell"},
};

TEST(EscapeCellTextInto, ProtectsEscapeRuns) {
    for (const Case& c : CELL_TEXT) {
        std::string out = "<t>";
        escape_cell_text_into(out, c.in);
        EXPECT_EQ(out, "<t>" + std::string(c.want)) << "input: " << c.in;
    }
}

TEST(EscapeCellTextInto, MatchesEscapeIntoWithoutUnderscoreRuns) {
    for (const Case& c : ESCAPES) {
        if (std::string_view(c.in).find('_') != std::string_view::npos) continue;
        std::string a, b;
        escape_into(a, c.in);
        escape_cell_text_into(b, c.in);
        EXPECT_EQ(a, b) << "input: " << c.in;
    }
}

// Reads _xHHHH_ runs back as a spreadsheet application does: left to right, each run replaced by
// its (here always ASCII) character, every other byte as it is.
std::string decode_runs(std::string_view s) {
    auto hex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    std::string out;
    for (size_t i = 0; i < s.size();) {
        if (s.size() - i >= 7 && s[i] == '_' && s[i + 1] == 'x' && hex(s[i + 2]) && hex(s[i + 3]) &&
            hex(s[i + 4]) && hex(s[i + 5]) && s[i + 6] == '_') {
            out += static_cast<char>(std::stoi(std::string(s.substr(i + 2, 4)), nullptr, 16));
            i += 7;
        } else {
            out += s[i++];
        }
    }
    return out;
}

TEST(EscapeCellTextInto, ReadsBackUnchanged) {
    // Texts made of the pieces of runs (and a dropped control), so runs and near-runs abound.
    constexpr std::string_view ALPHABET = "_x0Ff5A9g\x01";
    std::mt19937 rng(7);
    for (int n = 0; n < 20000; ++n) {
        std::string text;
        const size_t len = rng() % 24;
        for (size_t i = 0; i < len; ++i) text += ALPHABET[rng() % ALPHABET.size()];
        std::string kept;
        for (char c : text)
            if (c != '\x01') kept += c;
        std::string written;
        escape_cell_text_into(written, text);
        ASSERT_EQ(decode_runs(written), kept) << "input: " << text << "\nwritten: " << written;
    }
}

// ---- Number and reference text ----

struct NumCase {
    double in;
    std::string_view want;
};

// Expected texts printed by Python: repr() digits laid out by Decimal in positional form.
constexpr NumCase NUMBERS[] = {
    {3.0, "3"},
    {-0.0, "0"},
    {-2.5, "-2.5"},
    {1e+16, "10000000000000000"},
    {0.1, "0.1"},
    {9000000000000000.0, "9000000000000000"},
    {8999999999999999.0, "8999999999999999"},
    {-8999999999999999.0, "-8999999999999999"},
    {1e+21, "1000000000000000000000"},
    {1.5e-07, "0.00000015"},
    {123.45, "123.45"},
    {-123.45, "-123.45"},
    {0.256, "0.256"},
    {0.3333333333333333, "0.3333333333333333"},
    {-0.6666666666666666, "-0.6666666666666666"},
    {1.2345678901234569e+23, "123456789012345690000000"},
    {1000000000000000.5, "1000000000000000.5"},
    {999999999999999.9, "999999999999999.9"},
    {0.30000000000000004, "0.30000000000000004"},
    {1e-05, "0.00001"},
    {45306.5, "45306.5"},
    {4503599627370497.0, "4503599627370497"},
    {9007199254740992.0, "9007199254740992"},
    {0.000123, "0.000123"},
    {100.001, "100.001"},
    {12345678.9, "12345678.9"},
    {1e+22, "10000000000000000000000"},
    {1.0000000000000002, "1.0000000000000002"},
    {0.9999999999999999, "0.9999999999999999"},
    {123456.123456789, "123456.123456789"},
    {0.1234567891, "0.1234567891"},
    {-9.0, "-9"},
    {9.5e15, "9500000000000000"},
    {-1e21, "-1000000000000000000000"},
    // Either side of the nine-digit reading below 1e6, and of the scaled search above it.
    {999999.999999999, "999999.999999999"},
    {999999.9999999999, "999999.9999999999"},
    {1000000.1, "1000000.1"},
    {1000000.000000001, "1000000.000000001"},
    {1e-09, "0.000000001"},
    {5e-10, "0.0000000005"},
    {0.10000000000000002, "0.10000000000000002"},
    {123456.78901, "123456.78901"},
    {1.234e-06, "0.000001234"},
};

TEST(PushNum, WritesShortestPositionalText) {
    for (const NumCase& c : NUMBERS) {
        std::string out = "<v>";
        push_num(out, c.in);
        EXPECT_EQ(out, "<v>" + std::string(c.want)) << "value " << c.in;
    }
}

TEST(PushNum, WritesExtremesWithoutExponent) {
    struct Case {
        double in;
        std::string want;
    };
    const Case cases[] = {
        {5e-324, "0." + std::string(323, '0') + "5"},
        {2.2250738585072014e-308, "0." + std::string(307, '0') + "22250738585072014"},
        {1.7976931348623157e308, "17976931348623157" + std::string(292, '0')},
        {-1e300, "-1" + std::string(300, '0')},
    };
    for (const Case& c : cases) {
        std::string out;
        push_num(out, c.in);
        EXPECT_EQ(out, c.want) << "value " << c.in;
    }
}

TEST(PushNum, WritesZeroForNonFinite) {
    for (double v : {std::nan(""), -std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        std::string out;
        push_num(out, v);
        EXPECT_EQ(out, "0");
    }
}

// The number of significant digits of a plain decimal text.
size_t significant_digits(const std::string& text) {
    std::string digits;
    for (char ch : text) {
        if (ch >= '0' && ch <= '9') digits += ch;
    }
    size_t first = digits.find_first_not_of('0');
    size_t last = digits.find_last_not_of('0');
    return first == std::string::npos ? 0 : last - first + 1;
}

// Over many values of the forms cells carry (short decimals of every scale, and arbitrary bit
// patterns), the text is positional, reads back with strtod to the same double and has as many
// significant digits as the shortest scientific form of std::to_chars.
TEST(PushNum, RoundTripsWithShortestDigits) {
    std::mt19937_64 rng(20240115);
    std::vector<double> values;
    for (int i = 0; i < 20000; ++i) {
        int64_t m = static_cast<int64_t>(rng() % 2000000000000LL) - 1000000000000LL;
        double scale = std::pow(10.0, static_cast<int>(rng() % 24) - 12);
        values.push_back(static_cast<double>(m) / std::pow(10.0, static_cast<int>(rng() % 10)));
        values.push_back(static_cast<double>(m % 100000) * scale);
        uint64_t bits = rng();
        double any;
        std::memcpy(&any, &bits, sizeof any);
        if (std::isfinite(any)) values.push_back(any);
    }
    for (double v : values) {
        std::string out;
        push_num(out, v);
        ASSERT_EQ(out.find_first_of("eE+"), std::string::npos) << out;
        ASSERT_EQ(std::strtod(out.c_str(), nullptr), v) << out;
        char sci[40];
        char* end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
        std::string mantissa(sci, std::find(sci, end, 'e'));
        ASSERT_EQ(significant_digits(out), significant_digits(mantissa)) << out << " vs " << sci;
        if (out.find('.') != std::string::npos) {
            ASSERT_NE(out.back(), '0') << out;
        }
    }
}

TEST(PushUint, WritesDecimal) {
    std::string out;
    push_uint(out, 0);
    out += ' ';
    push_uint(out, 1048576);
    out += ' ';
    push_uint(out, UINT64_MAX);
    EXPECT_EQ(out, "0 1048576 18446744073709551615");
}

TEST(PushColLetters, WritesBijectiveBase26) {
    struct Case {
        uint32_t in;
        std::string_view want;
    };
    constexpr Case cases[] = {
        {0, "A"},      {25, "Z"},       {26, "AA"},         {51, "AZ"},  {52, "BA"},
        {701, "ZZ"},   {702, "AAA"},    {16383, "XFD"},     {18277, "ZZZ"},
        {18278, "AAAA"}, {4294967295u, "MWLQKWV"},
    };
    for (const Case& c : cases) {
        std::string out = "r=";
        push_col_letters(out, c.in);
        EXPECT_EQ(out, "r=" + std::string(c.want)) << "column " << c.in;
    }
}

TEST(ParseCellRef, AcceptsA1References) {
    struct Case {
        std::string_view in;
        CellRef want;
    };
    constexpr Case cases[] = {
        {"A1", {0, 0}},
        {"AA10", {26, 9}},
        {"XFD1048576", {16383, 1048575}},
        {"A01", {0, 0}},
        {"A0001", {0, 0}},
        {"ZZZ1", {18277, 0}},
        {"A4294967295", {0, 4294967294u}},
        {"B00000000000000000007", {1, 6}},
    };
    for (const Case& c : cases) {
        std::optional<CellRef> got = parse_cell_ref(c.in);
        ASSERT_TRUE(got.has_value()) << c.in;
        EXPECT_EQ(*got, c.want) << c.in;
    }
}

TEST(ParseCellRef, RejectsEverythingElse) {
    constexpr std::string_view cases[] = {
        "a1", "$A$1", "A$1", "A0", "1A", "ABCD1", "A1B", "A-1", "A", "", "A4294967296",
        "A99999999999999999999", "1", "A 1", " A1", "A1 ", "Ä1", "A1:B2", "A+1", "A00",
    };
    for (std::string_view c : cases) EXPECT_FALSE(parse_cell_ref(c).has_value()) << c;
}

}  // namespace
}  // namespace tessary
