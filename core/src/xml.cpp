// xml: escaping of text for element content and attribute values, number and column-letter text,
// A1 references. The text is scanned byte by byte; every byte that needs work ends the pending
// clean run, which is copied in one append. Numbers are written into small stack arrays first.
#include "xml.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tessary {

namespace {

// What a byte asks of the escaper.
enum Action : uint8_t {
    Copy,        // part of a clean run
    Drop,        // a control character XML 1.0 does not allow (2.2 Char)
    Entity,      // one of & < > " '
    MaybeNonChar,// 0xEF: the lead byte of U+FFFE and U+FFFF (EF BF BE, EF BF BF) among others
    Underscore,  // '_': may open an _xHHHH_ run (cell text only)
};

constexpr std::array<uint8_t, 256> make_actions() {
    std::array<uint8_t, 256> a{};
    for (int c = 0; c < 0x20; ++c) a[c] = Drop;
    a['\t'] = Copy;
    a['\n'] = Copy;
    a['\r'] = Copy;
    a['&'] = Entity;
    a['<'] = Entity;
    a['>'] = Entity;
    a['"'] = Entity;
    a['\''] = Entity;
    a[0xEF] = MaybeNonChar;
    a['_'] = Underscore;
    return a;
}

constexpr std::array<uint8_t, 256> ACTIONS = make_actions();

std::string_view entity(unsigned char c) {
    switch (c) {
        case '&': return "&amp;";
        case '<': return "&lt;";
        case '>': return "&gt;";
        case '"': return "&quot;";
        default: return "&apos;";
    }
}

// U+FFFE or U+FFFF encoded at `i` (which holds 0xEF).
bool is_non_char(std::string_view text, size_t i) {
    return text.size() - i >= 3 && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
           (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE;
}

// The index of the first byte at or after `i` that the escaper writes (dropped characters
// skipped), or text.size().
size_t next_kept(std::string_view text, size_t i) {
    while (i < text.size()) {
        const uint8_t a = ACTIONS[static_cast<unsigned char>(text[i])];
        if (a == Drop) {
            ++i;
        } else if (a == MaybeNonChar && is_non_char(text, i)) {
            i += 3;
        } else {
            break;
        }
    }
    return i;
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether the written text continues after the underscore at `i` with x, four hex digits and an
// underscore, that is, whether a reader would decode an _xHHHH_ escape there.
bool opens_escape_run(std::string_view text, size_t i) {
    size_t j = next_kept(text, i + 1);
    if (j == text.size() || text[j] != 'x') return false;
    for (int k = 0; k < 4; ++k) {
        j = next_kept(text, j + 1);
        if (j == text.size() || !is_hex(text[j])) return false;
    }
    j = next_kept(text, j + 1);
    return j < text.size() && text[j] == '_';
}

constexpr uint64_t ONES = 0x0101010101010101ULL;
constexpr uint64_t HIGHS = 0x8080808080808080ULL;

// Whether any byte of `x` equals zero (the high bit of each such byte is set in the result; a
// byte above one that matches may be flagged too, which only costs a byte-wise look).
constexpr uint64_t zero_bytes(uint64_t x) { return (x - ONES) & ~x & HIGHS; }

// Whether any of eight bytes may need work: a byte below 0x20, one of & ' (0x26, 0x27 once bit 0
// is set), < > (0x3C, 0x3E once bit 1 is set), ", 0xEF, and '_' for cell text. Clean bytes that
// are merely flagged are cleared by the byte-wise scan.
template <bool CellText>
[[gnu::always_inline]] inline bool may_need_work(uint64_t x) {
    uint64_t hit = (x - 0x20 * ONES) & ~x & HIGHS;
    hit |= zero_bytes((x | ONES) ^ (0x27 * ONES));
    hit |= zero_bytes((x | 0x02 * ONES) ^ (0x3E * ONES));
    hit |= zero_bytes(x ^ (0x22 * ONES));
    hit |= zero_bytes(x ^ (0xEF * ONES));
    if constexpr (CellText) hit |= zero_bytes(x ^ (0x5F * ONES));
    return hit != 0;
}

// The index of the first byte in [i, end) that needs work, or `end`.
template <bool CellText>
size_t first_work(const char* data, size_t i, size_t end) {
    for (; i < end; ++i) {
        const uint8_t a = ACTIONS[static_cast<unsigned char>(data[i])];
        if (a != Copy && (CellText || a != Underscore)) break;
    }
    return i;
}

// The index of the first byte at or after `i` that needs work, or `n`. Eight bytes are tested at
// a time; the last, partial group is tested as the eight bytes that end the text (re-testing some
// bytes is harmless), so a clean text of eight bytes or more takes no byte-wise loop at all.
template <bool CellText>
[[gnu::always_inline]] inline size_t skip_clean(const char* data, size_t i, size_t n) {
    uint64_t x;
    while (n - i >= 8) {
        std::memcpy(&x, data + i, 8);
        if (may_need_work<CellText>(x)) {
            const size_t j = first_work<CellText>(data, i, i + 8);
            if (j < i + 8) return j;
        }
        i += 8;
    }
    if (i == n) return n;
    if (n >= 8) {
        std::memcpy(&x, data + n - 8, 8);
        if (!may_need_work<CellText>(x)) return n;
    }
    return first_work<CellText>(data, i, n);
}

// Writing through a raw pointer into room the caller made.
struct CharSink {
    char* p;
    void append(const char* s, size_t n) {
        if (n == 0) return;  // an empty text may have no storage at all
        std::memcpy(p, s, n);
        p += n;
    }
    void operator+=(std::string_view s) { append(s.data(), s.size()); }
};

template <bool CellText, class Out>
void escape(Out& out, std::string_view text) {
    const char* data = text.data();
    const size_t n = text.size();
    size_t run = 0;
    size_t i = skip_clean<CellText>(data, 0, n);
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        switch (ACTIONS[c]) {
            case Drop:
                out.append(data + run, i - run);
                run = i + 1;
                break;
            case Entity:
                out.append(data + run, i - run);
                out += entity(c);
                run = i + 1;
                break;
            case MaybeNonChar:
                if (is_non_char(text, i)) {
                    out.append(data + run, i - run);
                    i += 2;
                    run = i + 1;
                }
                break;
            case Underscore:
                if (CellText && opens_escape_run(text, i)) {
                    out.append(data + run, i - run);
                    out += "_x005F_";
                    run = i + 1;
                }
                break;
            default:
                break;
        }
        i = skip_clean<CellText>(data, i + 1, n);
    }
    out.append(data + run, n - run);
}

}  // namespace

void escape_into(std::string& out, std::string_view text) { escape<false>(out, text); }

void escape_cell_text_into(std::string& out, std::string_view text) { escape<true>(out, text); }

char* escape_cell_text_chars(char* p, std::string_view text) {
    CharSink sink{p};
    escape<true>(sink, text);
    return sink.p;
}

namespace {

// Largest magnitude written through the integer fast path.
constexpr double INTEGRAL_LIMIT = 9e15;
// Below this magnitude, a decimal m / 10^k with m integral holds at most 15 significant digits.
constexpr double SHORT_DECIMAL_LIMIT = 1e15;
constexpr int MAX_SHORT_FRACTION = 9;
// Below this magnitude the value times 10^9 stays below 1e15.
constexpr double SHORT_DIGITS_LIMIT = 1e6;
constexpr double POW10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};

// Writes the digits of `m` (no sign) with a decimal point `k` digits from the right.
char* fixed_point_chars(char* p, uint64_t m, int k) {
    const int n = decimal_width(m);
    if (n <= k) {
        *p++ = '0';
        *p++ = '.';
        return digits_chars(p, m, k);  // leading zeros of the fraction included
    }
    char digits[20];
    digits_chars(digits, m, n);
    std::memcpy(p, digits, static_cast<size_t>(n - k));
    p += n - k;
    *p++ = '.';
    std::memcpy(p, digits + n - k, static_cast<size_t>(k));
    return p + k;
}

// Drops the trailing zeros of the fraction m / 10^k (k <= 9), keeping k >= 0.
inline void strip_fraction_zeros(uint64_t& m, int& k) {
    if (k >= 8 && m % 100000000 == 0) {
        m /= 100000000;
        k -= 8;
    }
    if (k >= 4 && m % 10000 == 0) {
        m /= 10000;
        k -= 4;
    }
    if (k >= 2 && m % 100 == 0) {
        m /= 100;
        k -= 2;
    }
    if (k >= 1 && m % 10 == 0) {
        m /= 10;
        k -= 1;
    }
}

// Shortest round-trip digits laid out positionally. The digits come from the scientific form of
// std::to_chars ("d.ddde+XX"), which is the shortest that reads back to the same double.
char* general_chars(char* p, double value) {
    char sci[32];
    char* end = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
    const char* s = sci;
    if (*s == '-') {
        *p++ = '-';
        ++s;
    }
    char digits[20];
    int n = 0;
    const char* e = s;
    for (; e < end && *e != 'e'; ++e) {
        if (*e != '.') digits[n++] = *e;
    }
    int exp = 0;
    std::from_chars(e + 1 + (e[1] == '+'), end, exp);
    // The value is 0.d1d2...dn times 10^(exp + 1); `point` digits stand before the decimal point.
    int point = exp + 1;
    if (point <= 0) {
        *p++ = '0';
        *p++ = '.';
        for (int i = point; i < 0; ++i) *p++ = '0';
        std::memcpy(p, digits, n);
        return p + n;
    }
    if (point >= n) {
        std::memcpy(p, digits, n);
        p += n;
        for (int i = n; i < point; ++i) *p++ = '0';
        return p;
    }
    std::memcpy(p, digits, point);
    p += point;
    *p++ = '.';
    std::memcpy(p, digits + point, n - point);
    return p + (n - point);
}

void append_chars(std::string& out, const char* begin, const char* end) {
    out.append(begin, static_cast<size_t>(end - begin));
}

}  // namespace

// The number text of a cell value into `p` (room for NUM_CHARS).
char* num_chars(char* p, double value) {
    if (!std::isfinite(value)) {
        *p++ = '0';
        return p;
    }
    double mag = std::fabs(value);
    if (mag < INTEGRAL_LIMIT && value == std::trunc(value)) {
        if (value < 0) *p++ = '-';
        return uint_chars(p, static_cast<uint64_t>(mag));
    }
    // Short decimals: the first k with m / 10^k == |value| (m integral, below 1e15) gives the
    // shortest digits. The division is correctly rounded, so the decimal m·10^-k reads back to the
    // value; with at most 15 significant digits no other decimal of as few digits lies within half
    // an ulp of it.
    //
    // When such an m exists, |value| * 10^k computed in binary lies within 2.2e-16 of its size of m
    // (half an ulp of the value scaled, plus the rounding of the product), so a product farther
    // from an integer than that rules k out without a division. Below 1e6 the nine-digit product
    // is itself that close to m · 10^(9-k): its trailing zeros give k at once.
    if (mag < SHORT_DIGITS_LIMIT) {
        const double m9 = std::nearbyint(mag * POW10[MAX_SHORT_FRACTION]);
        uint64_t m = static_cast<uint64_t>(m9);
        int k = MAX_SHORT_FRACTION;
        strip_fraction_zeros(m, k);
        if (k > 0 && static_cast<double>(m) / POW10[k] == mag) {
            if (value < 0) *p++ = '-';
            return fixed_point_chars(p, m, k);
        }
    } else if (mag < SHORT_DECIMAL_LIMIT) {
        for (int k = 1; k <= MAX_SHORT_FRACTION; ++k) {
            const double scaled = mag * POW10[k];
            if (scaled >= SHORT_DECIMAL_LIMIT) break;
            const double m = std::nearbyint(scaled);
            if (std::fabs(scaled - m) > scaled * 4e-16) continue;
            if (m / POW10[k] == mag) {
                if (value < 0) *p++ = '-';
                return fixed_point_chars(p, static_cast<uint64_t>(m), k);
            }
        }
    }
    return general_chars(p, value);
}

void push_uint(std::string& out, uint64_t value) {
    char buf[20];
    append_chars(out, buf, uint_chars(buf, value));
}

void push_num(std::string& out, double value) {
    char buf[NUM_CHARS];
    append_chars(out, buf, num_chars(buf, value));
}

void push_col_letters(std::string& out, uint32_t column) {
    char buf[7];
    append_chars(out, buf, col_letters_chars(buf, column));
}

std::optional<CellRef> parse_cell_ref(std::string_view text) {
    size_t digit = 0;
    while (digit < text.size() && (text[digit] < '0' || text[digit] > '9')) ++digit;
    if (digit == 0 || digit == text.size() || digit > 3) return std::nullopt;
    uint64_t col = 0;
    for (size_t i = 0; i < digit; ++i) {
        char ch = text[i];
        if (ch < 'A' || ch > 'Z') return std::nullopt;
        col = col * 26 + static_cast<uint64_t>(ch - 'A' + 1);
    }
    uint64_t row = 0;
    for (size_t i = digit; i < text.size(); ++i) {
        char ch = text[i];
        if (ch < '0' || ch > '9') return std::nullopt;
        row = row * 10 + static_cast<uint64_t>(ch - '0');
        if (row > UINT32_MAX) return std::nullopt;
    }
    if (row == 0) return std::nullopt;
    return CellRef{static_cast<uint32_t>(col - 1), static_cast<uint32_t>(row - 1)};
}
}  // namespace tessary
