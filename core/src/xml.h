// xml: the text primitives every XML writer shares: escaping of text into element content and
// attribute values, number and column-letter text, and A1 references. Clean runs are copied in one
// append; nothing here allocates beyond growing the caller's buffer, and nothing can fail except
// parse_cell_ref, which answers no reference.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace tessary {

// Appends `text` (UTF-8) to `out` with & < > " ' written as the five predefined entities. TAB, LF
// and CR pass; every other character below U+0020 and the non-characters U+FFFE and U+FFFF (which
// XML 1.0 does not allow) are dropped without a trace. Everything else, U+007F to U+009F included,
// is copied unchanged; no numeric character reference is ever written.
void escape_into(std::string& out, std::string_view text);

// Appends `text` as inline-string cell content: the escaping of escape_into, and in addition the
// leading underscore of every run `_xHHHH_` (underscore, x, four hex digits of either case,
// underscore) in the written text is written as `_x005F_`. Spreadsheet applications decode such
// runs in cell text (ECMA-376 Part 1, 22.9.2.19 ST_Xstring), so the cell reads back as given.
// Runs are found after dropped characters are removed, and overlapping runs ("_x0041_x0042_") are
// each protected.
void escape_cell_text_into(std::string& out, std::string_view text);

// The escaping of escape_cell_text_into written at `p`, which has room for MAX_ESCAPE_GROWTH bytes
// per byte of `text`; returns the end of what was written.
char* escape_cell_text_chars(char* p, std::string_view text);

// The most bytes the cell-text escaping writes for one byte of text ("_" as "_x005F_").
constexpr size_t MAX_ESCAPE_GROWTH = 7;

// ---- Number and reference text ----

// Appends `value` in decimal ("0" to "18446744073709551615").
void push_uint(std::string& out, uint64_t value);

// Appends the text of a cell value: "0" for NaN and infinities; whole values below 9e15 in
// magnitude as integers (negative zero as "0"); anything else as the shortest decimal that reads back
// to the same double, positional, never with an exponent (1e21 as 1 and 21 zeros, 1.5e-7 as
// 0.00000015).
void push_num(std::string& out, double value);

// Appends the letters of a zero-based column index in bijective base 26 (0 "A", 26 "AA", 16383
// "XFD", 4294967295 "MWLQKWV").
void push_col_letters(std::string& out, uint32_t column);

// Longest number text: "-0." then 323 zeros and 17 digits, or 309 integer digits.
constexpr size_t NUM_CHARS = 352;

// The texts of push_uint, push_num and push_col_letters written at `p`, which has room for 20,
// NUM_CHARS and 7 bytes; each returns the end of what it wrote. For renderers that write through a
// raw pointer; the integer ones are inline, since the row renderer calls them for every cell.
inline char* uint_chars(char* p, uint64_t value);
char* num_chars(char* p, double value);
inline char* col_letters_chars(char* p, uint32_t column);

// A zero-based cell position: column 0 is "A", row 0 is spreadsheet row 1.
struct CellRef {
    uint32_t col;
    uint32_t row;
    bool operator==(const CellRef&) const = default;
};

// The position of an A1 reference: 1 to 3 uppercase letters, then a row number of digits only
// (leading zeros allowed) from 1 to 4294967295. No sheet bounds; "$A$1", "a1", "A0" and anything
// else give nothing.
std::optional<CellRef> parse_cell_ref(std::string_view text);

// ---- Inline digit and letter writers ----

// "00" to "99": two digits a step.
constexpr std::array<char, 200> make_digit_pairs() {
    std::array<char, 200> t{};
    for (int i = 0; i < 100; ++i) {
        t[2 * i] = static_cast<char>('0' + i / 10);
        t[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return t;
}
inline constexpr std::array<char, 200> DIGIT_PAIRS = make_digit_pairs();

// The number of decimal digits of `value` (1 for 0).
inline int decimal_width(uint64_t value) {
    int n = 1;
    while (value >= 10000) {
        value /= 10000;
        n += 4;
    }
    return n + (value >= 10) + (value >= 100) + (value >= 1000);
}

// Writes exactly `n` digits of `value` (the low ones) ending at p + n.
inline char* digits_chars(char* p, uint64_t value, int n) {
    char* end = p + n;
    char* q = end;
    while (value >= 100) {
        q -= 2;
        std::memcpy(q, &DIGIT_PAIRS[2 * (value % 100)], 2);
        value /= 100;
    }
    if (value >= 10) {
        q -= 2;
        std::memcpy(q, &DIGIT_PAIRS[2 * value], 2);
    } else {
        *--q = static_cast<char>('0' + value);
    }
    while (q > p) *--q = '0';
    return end;
}

inline char* uint_chars(char* p, uint64_t value) { return digits_chars(p, value, decimal_width(value)); }

inline char* col_letters_chars(char* p, uint32_t column) {
    char letters[7];
    int n = 7;
    uint64_t c = uint64_t{column} + 1;
    while (c != 0) {
        --c;
        letters[--n] = static_cast<char>('A' + c % 26);
        c /= 26;
    }
    std::memcpy(p, letters + n, 7 - n);
    return p + (7 - n);
}

}  // namespace tessary
