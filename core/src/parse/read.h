// read: the workbook parser. Turns the bytes of an .xlsx package into named sheets of typed cell
// values, with shared strings resolved and numeric cells under a date style rendered as ISO 8601
// text. Formulas, formatting, merges and hidden states are not read; apart from a missing workbook
// part nothing in the XML makes it fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "parse/unzip.h"

namespace tessary::parse {

enum class CellKind : uint8_t { Empty, Str, Float, Bool, DateText };

// One stored cell of a parsed sheet, 16 bytes. Texts (Str, DateText) are slices of a text arena that
// the sheet owns: its own, or the workbook's shared-string arena when `shared` is set. `gap` counts
// the Empty cells before this one in its row that are not stored: the columns a far reference
// skipped (at most 16,383, the last column of the format).
struct CellValue {
    CellKind kind = CellKind::Empty;
    bool shared = false;
    uint16_t gap = 0;
    uint32_t len = 0;    // text length in bytes
    union {
        double number;
        uint64_t offset;  // text start in its arena
        bool flag;        // the value of a Bool
    };

    CellValue() : offset(0) {}
    static CellValue empty() { return CellValue(); }
    static CellValue boolean(bool v) { CellValue c; c.kind = CellKind::Bool; c.flag = v; return c; }
    static CellValue num(double v) { CellValue c; c.kind = CellKind::Float; c.number = v; return c; }
};
static_assert(sizeof(CellValue) == 16);

// One worksheet: its name and ragged rows of cells. What a file leaves out is held as counts, so a
// sheet's memory follows the cells that are really there: a run of empty rows (a row numbered far
// past the one before) is one stored entry, and the Empty cells before a far column are a count on
// the next cell; both are printed in full when the text is made. Sheets that read the same part
// share one body of cells, as copies of a sheet do.
class ParsedSheet {
public:
    std::string name;

    // Rows as printed, the empty rows of every run included.
    uint64_t row_count() const { return body_->rows_total; }
    // Stored row entries, in order: each is one row, or a run of empty rows.
    std::size_t stored_rows() const { return body_->rows.size(); }
    // How many printed rows entry i stands for: 1, or more for a run of empty rows.
    uint32_t repeats(std::size_t i) const { return body_->rows[i].repeats; }
    // The stored cells of entry i; each may stand after `gap` Empty cells.
    std::span<const CellValue> row(std::size_t i) const {
        const std::vector<RowEntry>& rows = body_->rows;
        const std::size_t begin = i == 0 ? 0 : rows[i - 1].end;
        return {body_->cells.data() + begin, rows[i].end - begin};
    }
    // The printed length of a row: its cells and the Empty cells before them.
    static uint64_t width(std::span<const CellValue> row) {
        uint64_t n = row.size();
        for (const CellValue& c : row) n += c.gap;
        return n;
    }
    // The text of a Str or DateText cell of this sheet; empty for the other kinds.
    std::string_view text(const CellValue& c) const {
        if (c.kind != CellKind::Str && c.kind != CellKind::DateText) return {};
        const std::string& arena = c.shared ? *body_->shared : body_->text;
        return std::string_view(arena).substr(c.offset, c.len);
    }

    // Building, used by the parser and by tests.
    // The next cell pushed stands after `n` Empty cells (at most 16,383).
    void skip_cells(uint16_t n) { body_->pending_gap = n; }
    void push_cell(CellValue c);
    // Appends a Str (or DateText) cell whose text is copied into the sheet's own arena.
    void push_text(CellKind kind, std::string_view text);
    // Appends a Str cell that refers to `len` bytes at `offset` of the shared arena.
    void push_shared(uint64_t offset, uint32_t len);
    // Ends the row under construction (possibly empty).
    void end_row();
    // Appends a run of `n` empty rows; the row under construction must have no cells.
    void push_empty_rows(uint32_t n);
    // Drops the cells pushed since the last row ended.
    void drop_open_row();
    // The printed length of the row under construction.
    uint64_t open_row_len() const { return body_->open_len; }
    void set_shared(std::shared_ptr<const std::string> arena) { body_->shared = std::move(arena); }
    void reserve_cells(std::size_t n) { body_->cells.reserve(n); }
    // Makes this sheet print the cells of `other` (two sheets that read one part).
    void share_cells(const ParsedSheet& other) { body_ = other.body_; }

private:
    struct RowEntry {
        uint64_t end;      // one past the entry's last cell
        uint32_t repeats;  // printed rows: 1, or the length of a run of empty rows
    };
    struct Body {
        std::vector<CellValue> cells;
        std::vector<RowEntry> rows;
        uint64_t rows_total = 0;
        std::string text;
        std::shared_ptr<const std::string> shared = std::make_shared<const std::string>();
        uint64_t open_len = 0;  // printed length of the row under construction
        uint16_t pending_gap = 0;
    };
    std::shared_ptr<Body> body_ = std::make_shared<Body>();
};

struct ParsedWorkbook {
    std::vector<ParsedSheet> sheets;
};

// Reads every worksheet the workbook part lists, in its order; sheets that name one part share its
// cells, which are read once. BadZip from the package's directory, BadDeflate from a part that is
// read, NotXlsx without a member "xl/workbook.xml", UnsupportedEncoding for a part in an encoding
// other than UTF-8 and UTF-16; nothing else fails. Members the reader does not use are never
// inflated. The result owns all its texts and does not refer to `bytes`.
Result<ParsedWorkbook, ReadError> parse(std::span<const uint8_t> bytes);

// A cell's number text: a binary64 in the forms spreadsheet XML writes (optional sign, digits,
// fraction, exponent; "inf", "infinity", "nan" in any case). False for anything else.
bool parse_number(std::string_view text, double* out);

// Appends `text` with every `_xHHHH_` run (ECMA-376 Part 1, 22.9.2.19 ST_Xstring) decoded to the
// character it names; a surrogate pair written as two runs becomes one character, a lone surrogate
// run stays as written.
void push_xstring(std::string& out, std::string_view text);

// Whether the custom number-format code formats dates: it holds y, d or "h:" (ASCII case ignored)
// outside quoted text, bracketed sections and backslash escapes.
bool is_date_code(std::string_view code);

}  // namespace tessary::parse
