// serialize: grid JSON, typed JSON, CSV and Markdown printed from the parsed cells. Numbers use the
// shortest digits that read back to the same binary64; the two JSON forms and the two table forms
// differ only in how those digits are laid out.
#include "parse/serialize.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

#include "json.h"

namespace tessary::parse {

namespace {

// The shortest round-trip digits of a finite, non-zero |v| and the decimal exponent of the first
// digit: v = d.ddd x 10^exp.
struct Digits {
    char buf[32];
    int len = 0;
    int exp = 0;
};

void shortest_digits(double v, Digits& d) {
    char tmp[40];
    auto r = std::to_chars(tmp, tmp + sizeof tmp, std::fabs(v), std::chars_format::scientific);
    const char* p = tmp;
    while (p < r.ptr && *p != 'e') {
        if (*p != '.') d.buf[d.len++] = *p;
        ++p;
    }
    int e = 0;
    std::from_chars(p + 1 + (p[1] == '+'), r.ptr, e);
    d.exp = e;
}

// Writes the digits positionally; `int_suffix` adds ".0" to an integral value.
void push_positional(std::string& out, const Digits& d, bool int_suffix) {
    if (d.exp >= 0) {
        int whole = d.exp + 1;
        if (d.len <= whole) {
            out.append(d.buf, static_cast<std::size_t>(d.len));
            out.append(static_cast<std::size_t>(whole - d.len), '0');
            if (int_suffix) out += ".0";
        } else {
            out.append(d.buf, static_cast<std::size_t>(whole));
            out += '.';
            out.append(d.buf + whole, static_cast<std::size_t>(d.len - whole));
        }
    } else {
        out += "0.";
        out.append(static_cast<std::size_t>(-d.exp - 1), '0');
        out.append(d.buf, static_cast<std::size_t>(d.len));
    }
}

void push_csv_field(std::string& out, std::string_view text) {
    if (text.find_first_of(",\"\n\r") == std::string_view::npos) {
        out += text;
        return;
    }
    out += '"';
    std::size_t from = 0;
    for (std::size_t at = text.find('"'); at != std::string_view::npos; at = text.find('"', at + 1)) {
        out.append(text.data() + from, at + 1 - from);
        out += '"';
        from = at + 1;
    }
    out.append(text.data() + from, text.size() - from);
    out += '"';
}

// The CSV and Markdown text of a cell.
void push_cell_text(std::string& out, const ParsedSheet& sheet, const CellValue& c, bool csv) {
    switch (c.kind) {
        case CellKind::Empty:
            break;
        case CellKind::Str:
        case CellKind::DateText:
            if (csv) {
                push_csv_field(out, sheet.text(c));
            } else {
                for (char ch : sheet.text(c)) {
                    if (ch == '|') out += "\\|";
                    else if (ch == '\n') out += ' ';
                    else out += ch;
                }
            }
            break;
        case CellKind::Float:
            push_plain_number(out, c.number);
            break;
        case CellKind::Bool:
            out += c.flag ? "TRUE" : "FALSE";
            break;
    }
}

// a + b and a * b, held at the largest value instead of wrapping.
uint64_t sat_add(uint64_t a, uint64_t b) {
    uint64_t r;
    return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}
uint64_t sat_mul(uint64_t a, uint64_t b) {
    uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

// More bytes than the address space of any machine this runs on (48 bits of virtual address) holds.
constexpr uint64_t UNHOLDABLE_TEXT = uint64_t{1} << 48;

// Reserves `n` bytes, so that a text too large to hold fails at once with std::bad_alloc rather
// than after filling memory; a size no machine can hold is refused without asking for it.
void reserve_text(std::string& out, uint64_t n) {
    if (n >= UNHOLDABLE_TEXT) throw std::bad_alloc();
    out.reserve(static_cast<std::size_t>(n));
}

// A rough size of the JSON text, so that large workbooks grow the buffer only a few times: stored
// rows and cells at `per_row` and `per_cell` bytes, the Empty cells before far columns at
// `per_gap` and the rows of empty runs at 3 ("[],").
uint64_t json_estimate(const ParsedWorkbook& book, uint64_t per_row, uint64_t per_cell, uint64_t per_gap) {
    uint64_t n = 64;
    for (const ParsedSheet& s : book.sheets) {
        n = sat_add(n, s.name.size() + 32);
        for (std::size_t i = 0; i < s.stored_rows(); ++i) {
            const std::span<const CellValue> row = s.row(i);
            const uint64_t gaps = ParsedSheet::width(row) - row.size();
            n = sat_add(n, s.repeats(i) == 1 ? per_row : sat_mul(s.repeats(i), 3));
            n = sat_add(n, sat_add(row.size() * per_cell, gaps * per_gap));
        }
    }
    return n;
}

// Calls `print_row(cells)` for every printed row of `sheet` in order (a run of empty rows once for
// each of its rows), appending `between` between two rows.
template <class F>
void print_rows(std::string& out, const ParsedSheet& sheet, std::string_view between, F&& print_row) {
    bool first = true;
    for (std::size_t i = 0; i < sheet.stored_rows(); ++i) {
        const std::span<const CellValue> row = sheet.row(i);
        for (uint32_t k = 0; k < sheet.repeats(i); ++k) {
            if (!first) out += between;
            first = false;
            print_row(row);
        }
    }
}

// Prints the cells of one row separated by commas: before each cell as many `blank` texts as the
// Empty cells it stands after, then the cell through `print_cell`.
template <class F>
void print_cells(std::string& out, std::span<const CellValue> row, std::string_view blank,
                 F&& print_cell) {
    bool first = true;
    for (const CellValue& c : row) {
        for (uint16_t g = 0; g < c.gap; ++g) {
            if (!first) out += ',';
            first = false;
            out += blank;
        }
        if (!first) out += ',';
        first = false;
        print_cell(c);
    }
}

void push_sheet_head(std::string& out, const ParsedSheet& sheet) {
    out += "{\"name\":";
    json::push_string(out, sheet.name);
    out += ",\"rows\":[";
}

// Integral values below 1e15 in magnitude: their decimal integer text, which is also their shortest
// round-trip digits. False for any other value.
bool push_small_integer(std::string& out, double v) {
    if (!(v > -1e15 && v < 1e15) || v != static_cast<double>(static_cast<int64_t>(v))) return false;
    char tmp[24];
    auto r = std::to_chars(tmp, tmp + sizeof tmp, static_cast<int64_t>(v));
    out.append(tmp, r.ptr);
    return true;
}

}  // namespace

void push_plain_number(std::string& out, double v) {
    if (std::isnan(v)) {
        out += "NaN";
        return;
    }
    if (std::signbit(v)) out += '-';
    if (std::isinf(v)) {
        out += "inf";
        return;
    }
    if (v == 0) {
        out += '0';
        return;
    }
    if (push_small_integer(out, std::fabs(v))) return;
    Digits d;
    shortest_digits(v, d);
    push_positional(out, d, false);
}

void push_json_number(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    if (std::signbit(v)) out += '-';
    if (v == 0) {
        out += "0.0";
        return;
    }
    if (push_small_integer(out, std::fabs(v))) {
        out += ".0";
        return;
    }
    Digits d;
    shortest_digits(v, d);
    if (d.exp >= -5 && d.exp <= 15) {
        push_positional(out, d, true);
        return;
    }
    out += d.buf[0];
    if (d.len > 1) {
        out += '.';
        out.append(d.buf + 1, static_cast<std::size_t>(d.len - 1));
    }
    out += d.exp < 0 ? "e-" : "e+";
    char tmp[8];
    auto r = std::to_chars(tmp, tmp + sizeof tmp, d.exp < 0 ? -d.exp : d.exp);
    out.append(tmp, r.ptr);
}

uint64_t printed_cells(const ParsedSheet& sheet, bool table) {
    uint64_t n = 0, widest = 0;
    for (std::size_t i = 0; i < sheet.stored_rows(); ++i) {
        const uint64_t width = ParsedSheet::width(sheet.row(i));
        widest = std::max(widest, width);
        n = sat_add(n, sat_mul(sheet.repeats(i), std::max<uint64_t>(width, 1)));
    }
    return table ? sat_mul(sheet.row_count(), std::max<uint64_t>(widest, 1)) : n;
}

uint64_t printed_cells(const ParsedWorkbook& book) {
    uint64_t n = 0;
    for (const ParsedSheet& s : book.sheets) n = sat_add(n, printed_cells(s, false));
    return n;
}

Status check_max_cells(uint64_t cells, uint64_t max_cells) {
    if (cells <= max_cells) return Ok{};
    std::string msg = "grid of ";
    msg += std::to_string(cells);
    msg += " cells exceeds max_cells=";
    msg += std::to_string(max_cells);
    return TessaryError{ErrorCode::SchemaViolation, std::move(msg)};
}

std::string to_json_grid(const ParsedWorkbook& book) {
    std::string out;
    reserve_text(out, json_estimate(book, 16, 12, 5));
    out += "{\"sheets\":[";
    bool first_sheet = true;
    for (const ParsedSheet& sheet : book.sheets) {
        if (!first_sheet) out += ',';
        first_sheet = false;
        push_sheet_head(out, sheet);
        print_rows(out, sheet, ",", [&](std::span<const CellValue> row) {
            out += '[';
            print_cells(out, row, "null", [&](const CellValue& c) {
                switch (c.kind) {
                    case CellKind::Empty: out += "null"; break;
                    case CellKind::Str:
                    case CellKind::DateText: json::push_string(out, sheet.text(c)); break;
                    case CellKind::Float: push_json_number(out, c.number); break;
                    case CellKind::Bool: out += c.flag ? "true" : "false"; break;
                }
            });
            out += ']';
        });
        out += "]}";
    }
    out += "]}";
    return out;
}

std::string to_json_typed(const ParsedWorkbook& book) {
    constexpr std::string_view BLANK = "{\"type\":\"blank\"}";
    std::string out;
    reserve_text(out, json_estimate(book, 16, 36, BLANK.size() + 1));
    out += "{\"schemaVersion\":\"1.0\",\"sheets\":[";
    bool first_sheet = true;
    for (const ParsedSheet& sheet : book.sheets) {
        if (!first_sheet) out += ',';
        first_sheet = false;
        push_sheet_head(out, sheet);
        print_rows(out, sheet, ",", [&](std::span<const CellValue> row) {
            out += "{\"cells\":[";
            print_cells(out, row, BLANK, [&](const CellValue& c) {
                switch (c.kind) {
                    case CellKind::Empty:
                        out += BLANK;
                        return;
                    case CellKind::Str:
                        out += "{\"type\":\"string\",\"value\":";
                        json::push_string(out, sheet.text(c));
                        break;
                    case CellKind::DateText:
                        out += "{\"type\":\"date\",\"value\":";
                        json::push_string(out, sheet.text(c));
                        break;
                    case CellKind::Float:
                        out += "{\"type\":\"number\",\"value\":";
                        push_json_number(out, c.number);
                        break;
                    case CellKind::Bool:
                        out += "{\"type\":\"boolean\",\"value\":";
                        out += c.flag ? "true" : "false";
                        break;
                }
                out += '}';
            });
            out += "]}";
        });
        out += "]}";
    }
    out += "]}";
    return out;
}

std::string to_csv(const ParsedSheet& sheet) {
    std::string out;
    // Every printed cell but a row's first takes a comma, and every row a line feed.
    reserve_text(out, printed_cells(sheet, false));
    print_rows(out, sheet, "", [&](std::span<const CellValue> row) {
        print_cells(out, row, "", [&](const CellValue& c) { push_cell_text(out, sheet, c, true); });
        out += '\n';
    });
    return out;
}

void md_row(std::string& out, const ParsedSheet& sheet, std::span<const CellValue> row,
            std::size_t width) {
    out += '|';
    std::size_t col = 0;
    for (const CellValue& c : row) {
        for (uint16_t g = 0; g < c.gap && col < width; ++g, ++col) out += "  |";
        if (col == width) break;
        out += ' ';
        push_cell_text(out, sheet, c, false);
        out += " |";
        ++col;
    }
    for (; col < width; ++col) out += "  |";
    out += '\n';
}

std::string to_markdown(const ParsedSheet& sheet) {
    std::string out;
    if (sheet.row_count() == 0) return out;
    uint64_t width = 0;
    for (std::size_t i = 0; i < sheet.stored_rows(); ++i)
        width = std::max(width, ParsedSheet::width(sheet.row(i)));
    // Every printed cell takes at least three bytes ("  |") and every line two.
    reserve_text(out, sat_add(sat_mul(sat_add(sheet.row_count(), 1), sat_add(sat_mul(width, 3), 2)),
                              sat_mul(width, 3)));
    bool header = true;
    for (std::size_t i = 0; i < sheet.stored_rows(); ++i) {
        for (uint32_t k = 0; k < sheet.repeats(i); ++k) {
            md_row(out, sheet, sheet.row(i), static_cast<std::size_t>(width));
            if (!header) continue;
            header = false;
            out += '|';
            for (uint64_t c = 0; c < width; ++c) out += " --- |";
            out += '\n';
        }
    }
    return out;
}

}  // namespace tessary::parse
