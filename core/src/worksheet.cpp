// worksheet: the worksheet frame and the row renderer. Text goes straight into the caller's buffers
// through small stack arrays; the only heap work per cell is growing the sheet buffer, except for
// cells with a style of their own.
#include "worksheet.h"

#include <cmath>
#include <cstring>
#include <unordered_set>

#include "dates.h"
#include "numfmt.h"
#include "style.h"
#include "xml.h"

namespace tessary {

namespace {

// Every worksheet part begins with this declaration, written once by sheet_prefix.
constexpr std::string_view XML_DECLARATION =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view NS_MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// Freeze splits, column widths and outline levels beyond these limits are clamped with a lint
// rather than rejected.
constexpr uint32_t MAX_FREEZE = 16384;
constexpr double MAX_COLUMN_WIDTH = 255;
constexpr uint32_t MAX_OUTLINE_LEVEL = 7;

// Clamps an outline level to 7, reporting "outline level {0} clamped to 7".
uint32_t clamp_outline(uint32_t level, Diagnostics& lints) {
    // Example: level 9 pushes "outline level 9 clamped to 7" and returns 7. Level 0 passes
    // through, and callers treat it as no level.
    if (level <= MAX_OUTLINE_LEVEL) return level;
    std::string msg = "outline level ";
    push_uint(msg, level);
    msg += " clamped to 7";
    lints.push(LintCode::ClampedOutlineLevel, std::move(msg));
    return MAX_OUTLINE_LEVEL;
}

uint32_t clamp_freeze(uint32_t split, Diagnostics& lints) {
    // Same rule as clamp_outline: a split of 20000 becomes 16384 and adds a ClampedFreeze lint.
    if (split <= MAX_FREEZE) return split;
    std::string msg = "freeze split ";
    push_uint(msg, split);
    msg += " clamped to 16384";
    lints.push(LintCode::ClampedFreeze, std::move(msg));
    return MAX_FREEZE;
}

// dimension: the used range from A1 to the last column and row.
void write_dimension(std::string& out, uint32_t rows, uint32_t max_cells) {
    out += "<dimension ref=\"A1";
    // With no rows the range is the single cell A1. Otherwise it ends at the zero-based column
    // index max_cells - 1 (0 when no row has cells) and at row rows, so rows 3 and max_cells 5
    // pass index 4 and row 3.
    if (rows != 0) {
        out += ":";
        push_col_letters(out, max_cells == 0 ? 0 : max_cells - 1);
        push_uint(out, rows);
    }
    out += "\"/>";
}

// sheetViews: one view; a frozen pane splits it at the top-left cell of the scrolling pane.
void write_sheet_views(std::string& out, const std::optional<Freeze>& freeze, Diagnostics& lints) {
    out += "<sheetViews><sheetView workbookViewId=\"0\">";
    if (freeze) {
        // A missing count means no split on that axis. Each count is clamped separately, so both
        // may add a lint.
        uint32_t r = clamp_freeze(freeze->rows.value_or(0), lints);
        uint32_t c = clamp_freeze(freeze->cols.value_or(0), lints);
        // When both splits are 0, no pane is written and the view stays unfrozen.
        if (r != 0 || c != 0) {
            std::string top_left;
            // The first scrolling cell is at column index c and row r + 1. Freezing one row and no
            // columns gives column index 0 and row 2, with ySplit 1 and no xSplit.
            push_col_letters(top_left, c);
            push_uint(top_left, uint64_t{r} + 1);
            out += "<pane";
            if (c != 0) {
                out += " xSplit=\"";
                push_uint(out, c);
                out += '"';
            }
            if (r != 0) {
                out += " ySplit=\"";
                push_uint(out, r);
                out += '"';
            }
            out += " topLeftCell=\"";
            out += top_left;
            out += "\" activePane=\"bottomRight\" state=\"frozen\"/>";
            out += "<selection pane=\"bottomRight\" activeCell=\"";
            out += top_left;
            out += "\" sqref=\"";
            out += top_left;
            out += "\"/>";
        }
    }
    out += "</sheetView></sheetViews>";
}

// col: one element per specification, each covering exactly one column.
void write_col(std::string& out, const Column& column, uint64_t n, bool collapsed,
               Diagnostics& lints) {
    // min and max are both n, the 1-based column number, so each element covers exactly one
    // column.
    out += "<col min=\"";
    push_uint(out, n);
    out += "\" max=\"";
    push_uint(out, n);
    out += '"';
    if (!column.width) {
        // A column without a width gets 8.43 and no customWidth flag.
        out += " width=\"8.43\"";
    } else {
        double width = *column.width;
        // Example: width -3 becomes 0 and 300 becomes 255. Each case reports both values in a
        // ClampedColumnWidth lint.
        if (width < 0 || width > MAX_COLUMN_WIDTH) {
            double clamped = width < 0 ? 0 : MAX_COLUMN_WIDTH;
            std::string msg = "column width ";
            push_num(msg, width);
            msg += " clamped to ";
            push_num(msg, clamped);
            lints.push(LintCode::ClampedColumnWidth, std::move(msg));
            width = clamped;
        }
        out += " width=\"";
        push_num(out, width);
        out += "\" customWidth=\"1\"";
    }
    // An absent outline level and level 0 both write no outlineLevel attribute.
    uint32_t level = column.outline_level ? clamp_outline(*column.outline_level, lints) : 0;
    if (level != 0) {
        out += " outlineLevel=\"";
        push_uint(out, level);
        out += '"';
    }
    // A collapsed column outline hides only the columns that have a nonzero level. Columns marked
    // hidden are hidden either way.
    if (column.hidden.value_or(false) || (collapsed && level != 0)) out += " hidden=\"1\"";
    out += "/>";
}

}  // namespace

std::string sheet_prefix(const Sheet& sheet, uint32_t rows, uint32_t max_cells,
                         Diagnostics& lints) {
    // The returned text ends inside an open sheetData, so the caller appends the rows next and
    // closes the part with sheet_suffix.
    std::string out;
    // The reservation allows 512 bytes for the fixed elements plus 64 per col element.
    out.reserve(512 + sheet.columns.size() * 64);
    out += XML_DECLARATION;
    out += "<worksheet xmlns=\"";
    out += NS_MAIN;
    out += "\">";
    // Elements go out in the sequence the SpreadsheetML schema requires: sheetPr, dimension,
    // sheetViews, sheetFormatPr, cols, sheetData.
    if (sheet.outline) out += "<sheetPr><outlinePr summaryBelow=\"1\" summaryRight=\"1\"/></sheetPr>";
    write_dimension(out, rows, max_cells);
    write_sheet_views(out, sheet.freeze, lints);
    out += "<sheetFormatPr defaultRowHeight=\"15\"/>";
    if (!sheet.columns.empty()) {
        // The collapsed flag is read once for all columns; a sheet with no outline collapses
        // nothing.
        bool collapsed = sheet.outline && sheet.outline->columns_collapsed.value_or(false);
        out += "<cols>";
        for (size_t i = 0; i < sheet.columns.size(); ++i) {
            // i is zero-based, while the col element takes the 1-based column number.
            write_col(out, sheet.columns[i], uint64_t{i} + 1, collapsed, lints);
        }
        out += "</cols>";
    }
    out += "<sheetData>";
    return out;
}

Result<std::string> sheet_suffix(const std::vector<std::string>& merges, Diagnostics& lints) {
    // This closes the sheetData opened by sheet_prefix; mergeCells has to follow it.
    std::string out = "</sheetData>";
    if (!merges.empty()) {
        // A valid range holds only uppercase letters, digits and one colon, so its upper-cased text
        // is the text itself and the kept set can hold the ranges as listed.
        std::unordered_set<std::string_view> kept_set;
        // kept holds the ranges in the order first seen. The views point into merges, which lives
        // for the whole call.
        std::vector<std::string_view> kept;
        kept_set.reserve(merges.size());
        for (const std::string& range : merges) {
            std::string_view text = range;
            size_t colon = text.find(':');
            // Both ends must parse as cell references. The first invalid range fails the whole
            // suffix with BadCellRef, and no text is returned.
            if (colon == std::string_view::npos || !parse_cell_ref(text.substr(0, colon)) ||
                !parse_cell_ref(text.substr(colon + 1))) {
                std::string msg = "invalid merge range ";
                quote_into(msg, text);
                return TessaryError{ErrorCode::BadCellRef, std::move(msg)};
            }
            // Duplicates are compared by exact text: "A1:B2" listed twice keeps the first copy and
            // lints the second.
            if (!kept_set.insert(text).second) {
                std::string msg = "duplicate merge ";
                msg += text;
                msg += " dropped";
                lints.push(LintCode::DroppedDuplicateMerge, std::move(msg));
                continue;
            }
            kept.push_back(text);
        }
        out += "<mergeCells count=\"";
        // The count covers only kept ranges, so three listed ranges with one duplicate write count
        // 2.
        push_uint(out, kept.size());
        out += "\">";
        for (std::string_view text : kept) {
            out += "<mergeCell ref=\"";
            escape_into(out, text);
            out += "\"/>";
        }
        out += "</mergeCells>";
    }
    out += "</worksheet>";
    return out;
}

void write_open_tag(std::string& out, uint64_t row_number, uint32_t col, uint32_t style,
                    std::string_view type_attr) {
    // The buffer's worst case is 6 for "<c r=\"", 7 column letters, 20 row digits, 1 quote, 4 for
    // " s=\"", 10 style digits and 1 quote. That totals 49 bytes, within 64.
    char buf[64];
    char* p = buf;
    std::memcpy(p, "<c r=\"", 6);
    p += 6;
    p = col_letters_chars(p, col);
    p = uint_chars(p, row_number);
    *p++ = '"';
    // Style 0 writes no s attribute. The tag is left open after type_attr for the caller to finish
    // the cell.
    if (style != 0) {
        std::memcpy(p, " s=\"", 4);
        p += 4;
        p = uint_chars(p, style);
        *p++ = '"';
    }
    out.append(buf, static_cast<size_t>(p - buf));
    out += type_attr;
}


namespace {

constexpr std::string_view TYPE_BOOLEAN = " t=\"b\"";
constexpr std::string_view TYPE_INLINE_STRING = " t=\"inlineStr\"";
// xml:space="preserve" keeps leading and trailing spaces of the text when the file is read.
constexpr std::string_view INLINE_STRING_OPEN = "><is><t xml:space=\"preserve\">";
constexpr std::string_view INLINE_STRING_CLOSE = "</t></is></c>";

// Every power of ten up to 1e22 is exact in a double, so these divisors add no rounding of their
// own. Larger decimal counts fall back to std::pow.
constexpr double POW10_EXACT[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A currency amount in minor units as the displayed amount: divided by 10^decimals, or by 100.
double currency_amount(const CurrencyCell& cell) {
    // Example: value 12345 with no decimals set divides by 1e2 and gives 123.45; with decimals 0
    // it stays 12345.
    uint32_t decimals = cell.currency->decimals.value_or(2);
    double divisor = decimals < std::size(POW10_EXACT) ? POW10_EXACT[decimals]
                                                       : std::pow(10.0, static_cast<double>(decimals));
    return static_cast<double>(cell.value) / divisor;
}

bool same_number_format(const std::optional<NumberFormat>& a, const Boxed<NumberFormat>& b) {
    // Two absent formats match; an absent format never matches a present one.
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    return a->decimals == b->decimals && a->grouped == b->grouped && a->negative == b->negative &&
           a->raw == b->raw;
}

bool same_currency_format(const CurrencyFormat& a, const CurrencyFormat& b) {
    return a.code == b.code && a.locale == b.locale && a.decimals == b.decimals &&
           a.negative == b.negative && a.symbol == b.symbol;
}

// The cell's own style, or nullptr.
const CellStyle* cell_style(const Cell& cell) {
    // Every cell alternative has a style member, and get() returns null when the cell has no style
    // of its own.
    return std::visit([](const auto& c) { return c.style.get(); }, cell);
}

// Most bytes of a cell's opening tag: "<c r=\"", column letters (7), row digits (10), "\"",
// " s=\"", style digits (10), "\"", a type attribute (14).
constexpr size_t CELL_HEAD_MAX = 64;

// Writes the opening of a cell: <c r=".." s=".."{type}.
inline char* cell_head(char* p, std::string_view row_digits, uint32_t col, uint32_t style,
                       std::string_view type_attr) {
    std::memcpy(p, "<c r=\"", 6);
    p += 6;
    // Columns A to Z, the common case, skip the general letters routine.
    if (col < 26) {
        *p++ = static_cast<char>('A' + col);
    } else {
        p = col_letters_chars(p, col);
    }
    // The row digits are formatted once per row and copied into each cell.
    std::memcpy(p, row_digits.data(), row_digits.size());
    p += row_digits.size();
    *p++ = '"';
    if (style != 0) {
        std::memcpy(p, " s=\"", 4);
        p = uint_chars(p + 4, style);
        *p++ = '"';
    }
    // An empty view may carry a null data pointer, and memcpy from null is undefined even for zero
    // bytes.
    if (!type_attr.empty()) std::memcpy(p, type_attr.data(), type_attr.size());
    return p + type_attr.size();
}

// What a cell writes, once its kind and value are known.
enum class Content { Number, Boolean, Text, Empty };

struct CellPlan {
    // content decides which of number, flag and text write reads; the other fields keep their
    // defaults.
    Content content = Content::Empty;
    double number = 0;
    bool flag = false;
    // text views a string owned by the cell, so a plan must not outlive the row.
    std::string_view text;
};

// The row renderer's state for one call.
class RowRenderer {
public:
    RowRenderer(TextBuf& out, const std::vector<Column>& columns, const Row& row,
                uint32_t row_index, std::string_view locale, StyleTable& styles, ColCache& cache)
        : out_(out), columns_(columns), locale_(locale), styles_(styles),
          cache_(cache), total_(row.is_total.value_or(false)) {
        // row_index is zero-based, so index 0 writes "1". Twenty chars hold any uint64 in decimal,
        // and uint_chars returns the end pointer, so the difference is the digit count.
        row_len_ = static_cast<size_t>(uint_chars(row_digits_, uint64_t{row_index} + 1) - row_digits_);
    }

    std::string_view row_digits() const { return {row_digits_, row_len_}; }

    Status cell(size_t i, const Cell& cell) {
        // Cells beyond the last column specification get no column style.
        const CellStyle* column_style =
            i < columns_.size() && columns_[i].style ? &*columns_[i].style : nullptr;
        const CellStyle* own = cell_style(cell);
        CellPlan plan;
        uint32_t style = 0;
        // Only a cell outside a total row with no style of its own uses the cache, because its
        // style then depends only on the column style and the cell's format.
        if (!total_ && !own) {
            ColCache::Slot& slot = cache_.slot(i);
            // A slot is tied to the column style's address. When the address changes, the cached
            // indexes were interned under another style, so all of them are dropped.
            if (slot.base != column_style) {
                slot = ColCache::Slot{};
                slot.base = column_style;
            }
            TESSARY_TRY(cached_style(slot, column_style, cell, plan, style));
        } else {
            TESSARY_TRY(merged_style(column_style, own, cell, plan, style));
        }
        write(static_cast<uint32_t>(i), style, plan);
        return Ok{};
    }

private:
    // The style index of `key` under the column's style (an empty one when the column has none).
    Result<uint32_t> column_index(const CellStyle* column_style, const NumFmtKey& key) {
        // Columns with no style or an empty one share the plain-format map, so equal formats in
        // unstyled columns get one index.
        if (column_style == nullptr || is_empty_style(*column_style)) {
            return styles_.intern_plain(key);
        }
        return styles_.intern_record(*column_style, key);
    }

    // Cached lookup of a built-in format's index in one of the slot's fixed places.
    Status builtin_index(uint32_t& place, const CellStyle* column_style, uint32_t id,
                         uint32_t& style) {
        // NONE marks a place not yet filled. The first cell interns the format, and later cells of
        // the same column reuse the stored index.
        if (place == ColCache::Slot::NONE) {
            Result<uint32_t> r = column_index(column_style, NumFmtKey::builtin(id));
            if (!r.ok()) return std::move(r.error());
            place = r.value();
        }
        style = place;
        return Ok{};
    }

    // A cell that takes its column's style unchanged: the index comes from the column's slot, and
    // on a miss from interning the column's style (or the plain-format map) with the cell's key.
    Status cached_style(ColCache::Slot& slot, const CellStyle* column_style, const Cell& cell,
                        CellPlan& plan, uint32_t& style) {
        // Alternatives 1 to 4 are number, currency, percent and date cells; every other
        // alternative goes through other_plan.
        switch (cell.index()) {
            case 1: {
                const NumberCell& c = std::get<1>(cell);
                plan = {Content::Number, c.value, false, {}};
                // The slot holds one entry, for the latest numeric kind and format. A cell of
                // another kind or format misses, interns and replaces that entry.
                if (slot.entry && slot.entry->kind == ColEntry::Kind::Number &&
                    same_number_format(slot.entry->number, c.format)) {
                    style = slot.entry->style;
                    return Ok{};
                }
                Result<uint32_t> r =
                    column_index(column_style, c.format ? number(*c.format) : NumFmtKey());
                if (!r.ok()) return std::move(r.error());
                style = r.value();
                slot.entry = ColEntry{ColEntry::Kind::Number,
                                      c.format ? std::optional(*c.format) : std::nullopt, std::nullopt, std::nullopt,
                                      style};
                return Ok{};
            }
            case 2: {
                const CurrencyCell& c = std::get<2>(cell);
                plan = {Content::Number, currency_amount(c), false, {}};
                // Currency entries compare every format field. The amount is not part of the
                // style, so it is not compared.
                if (slot.entry && slot.entry->kind == ColEntry::Kind::Currency &&
                    same_currency_format(*slot.entry->currency, *c.currency)) {
                    style = slot.entry->style;
                    return Ok{};
                }
                Result<uint32_t> r = column_index(column_style, currency(*c.currency, locale_));
                if (!r.ok()) return std::move(r.error());
                style = r.value();
                slot.entry = ColEntry{ColEntry::Kind::Currency, std::nullopt, *c.currency,
                                      std::nullopt, style};
                return Ok{};
            }
            case 3: {
                const PercentCell& c = std::get<3>(cell);
                plan = {Content::Number, c.value, false, {}};
                // Decimals compare as optionals, so absent and 2 are separate cache entries even
                // though both intern percent(2).
                if (slot.entry && slot.entry->kind == ColEntry::Kind::Percent &&
                    slot.entry->decimals == c.decimals) {
                    style = slot.entry->style;
                    return Ok{};
                }
                Result<uint32_t> r = column_index(column_style, percent(c.decimals.value_or(2)));
                if (!r.ok()) return std::move(r.error());
                style = r.value();
                slot.entry = ColEntry{ColEntry::Kind::Percent, std::nullopt, std::nullopt,
                                      c.decimals, style};
                return Ok{};
            }
            case 4: {
                const DateCell& c = std::get<4>(cell);
                // A date whose text does not parse is written as text with the general format. It
                // shares the slot's general index with strings, booleans and blanks.
                if (!date_plan(c, plan)) {
                    return builtin_index(slot.general, column_style, GENERAL_NUMFMT_ID, style);
                }
                if (c.format && c.format->raw) {
                    // A raw date format is cached by its text in a place of its own, separate from
                    // the built-in date kinds.
                    if (!slot.date_raw || *slot.date_raw != *c.format->raw) {
                        Result<uint32_t> r =
                            column_index(column_style, NumFmtKey::custom(*c.format->raw));
                        if (!r.ok()) return std::move(r.error());
                        slot.date_raw = *c.format->raw;
                        slot.date_raw_style = r.value();
                    }
                    style = slot.date_raw_style;
                    return Ok{};
                }
                // A cell with no format, or a format with no kind, is treated as DateKind::Date.
                switch (c.format ? c.format->kind.value_or(DateKind::Date) : DateKind::Date) {
                    case DateKind::Date:
                        return builtin_index(slot.date14, column_style, DATE_NUMFMT_ID, style);
                    case DateKind::Datetime:
                        return builtin_index(slot.date22, column_style, DATETIME_NUMFMT_ID, style);
                    case DateKind::MonthYear:
                        return builtin_index(slot.date17, column_style, MONTH_YEAR_NUMFMT_ID,
                                             style);
                }
                return Ok{};
            }
            default:
                other_plan(cell, plan);
                return builtin_index(slot.general, column_style, GENERAL_NUMFMT_ID, style);
        }
    }

    // A cell of a total row or with a style of its own: the column style, then the total-row
    // style, then the cell's style, interned with the cell's key.
    Status merged_style(const CellStyle* column_style, const CellStyle* own,
                        const Cell& cell, CellPlan& plan, uint32_t& style) {
        // The default key means no number format. It applies to text, booleans, blanks,
        // unformatted numbers and unparsed dates.
        NumFmtKey key;
        switch (cell.index()) {
            case 1: {
                const NumberCell& c = std::get<1>(cell);
                plan = {Content::Number, c.value, false, {}};
                if (c.format) key = number(*c.format);
                break;
            }
            case 2: {
                const CurrencyCell& c = std::get<2>(cell);
                plan = {Content::Number, currency_amount(c), false, {}};
                key = currency(*c.currency, locale_);
                break;
            }
            case 3: {
                const PercentCell& c = std::get<3>(cell);
                plan = {Content::Number, c.value, false, {}};
                key = percent(c.decimals.value_or(2));
                break;
            }
            case 4: {
                const DateCell& c = std::get<4>(cell);
                // The format pointer passed to date_key is null when the cell has no format.
                if (date_plan(c, plan)) key = date_key(c.format.get());
                break;
            }
            default:
                other_plan(cell, plan);
                break;
        }
        const CellStyle* effective = own;
        CellStyle merged;
        // Merging is needed only for a total row, or when both a column style and an own style
        // exist. An own style alone is used as it is.
        if (total_ || (column_style != nullptr && own)) {
            if (column_style != nullptr) merged = *column_style;
            if (total_) {
                CellStyle total_style;
                total_style.font = Font{};
                total_style.font->bold = true;
                total_style.border = Border{};
                total_style.border->top = BorderEdge{BorderStyle::Thin, std::nullopt};
                // Layers are applied in the order column style, then the total-row bold font and
                // thin top border, then the cell's own style.
                overlay(merged, total_style);
            }
            if (own) overlay(merged, *own);
            // effective is never null here: outside a total row this function is reached only with
            // an own style.
            effective = &merged;
        }
        // A result that adds nothing falls back to the plain map, just as column_index does.
        if (is_empty_style(*effective)) {
            style = styles_.intern_plain(key);
            return Ok{};
        }
        Result<uint32_t> r = styles_.intern_record(*effective, key);
        if (!r.ok()) return std::move(r.error());
        style = r.value();
        return Ok{};
    }

    // A date cell's content: its serial, or its text when the text is not a date.
    static bool date_plan(const DateCell& c, CellPlan& plan) {
        // The value holds either a serial number or a string; a string is tried with date_serial.
        if (const double* serial = std::get_if<double>(&c.value)) {
            plan = {Content::Number, *serial, false, {}};
            return true;
        }
        const std::string& text = std::get<std::string>(c.value);
        if (std::optional<double> serial = date_serial(text)) {
            plan = {Content::Number, *serial, false, {}};
            return true;
        }
        // Returning false tells both callers to use the general format for this text.
        plan = {Content::Text, 0, false, text};
        return false;
    }

    // Strings, booleans and blanks, which all take the general format.
    static void other_plan(const Cell& cell, CellPlan& plan) {
        // Anything that is neither a string nor a boolean becomes an empty cell that keeps its
        // style.
        if (const StringCell* s = std::get_if<StringCell>(&cell)) {
            plan = {Content::Text, 0, false, s->value};
        } else if (const BooleanCell* b = std::get_if<BooleanCell>(&cell)) {
            plan = {Content::Boolean, 0, b->value, {}};
        } else {
            plan = {Content::Empty, 0, false, {}};
        }
    }

    void write(uint32_t col, uint32_t style, const CellPlan& plan) {
        const std::string_view digits = row_digits();
        switch (plan.content) {
            case Content::Number: {
                // room reserves the worst case: the head, "><v>" (4), the number and "</v></c>"
                // (8). commit then keeps only the bytes up to p.
                char* p = out_.room(CELL_HEAD_MAX + 4 + NUM_CHARS + 8);
                p = cell_head(p, digits, col, style, {});
                std::memcpy(p, "><v>", 4);
                p = num_chars(p + 4, plan.number);
                std::memcpy(p, "</v></c>", 8);
                out_.commit(p + 8);
                return;
            }
            case Content::Boolean: {
                // The 14 bytes reserved cover the 13-byte "><v>1</v></c>" tail.
                char* p = out_.room(CELL_HEAD_MAX + 14);
                p = cell_head(p, digits, col, style, TYPE_BOOLEAN);
                std::memcpy(p, plan.flag ? "><v>1</v></c>" : "><v>0</v></c>", 13);
                out_.commit(p + 13);
                return;
            }
            case Content::Text: {
                // Escaping grows each byte by at most MAX_ESCAPE_GROWTH, so this reservation
                // bounds the whole cell whatever the text holds.
                char* p = out_.room(CELL_HEAD_MAX + INLINE_STRING_OPEN.size() +
                                    MAX_ESCAPE_GROWTH * plan.text.size() +
                                    INLINE_STRING_CLOSE.size());
                p = cell_head(p, digits, col, style, TYPE_INLINE_STRING);
                std::memcpy(p, INLINE_STRING_OPEN.data(), INLINE_STRING_OPEN.size());
                p = escape_cell_text_chars(p + INLINE_STRING_OPEN.size(), plan.text);
                std::memcpy(p, INLINE_STRING_CLOSE.data(), INLINE_STRING_CLOSE.size());
                out_.commit(p + INLINE_STRING_CLOSE.size());
                return;
            }
            case Content::Empty: {
                char* p = out_.room(CELL_HEAD_MAX + 2);
                p = cell_head(p, digits, col, style, {});
                std::memcpy(p, "/>", 2);
                out_.commit(p + 2);
                return;
            }
        }
    }

    TextBuf& out_;
    const std::vector<Column>& columns_;
    std::string_view locale_;
    StyleTable& styles_;
    ColCache& cache_;
    bool total_;
    char row_digits_[20];
    size_t row_len_ = 0;
};

}  // namespace

// row: the row number, its optional height and outline level, then its cells in column order.
Status row_xml(TextBuf& out, const std::vector<Column>& columns, const Row& row,
               uint32_t row_index, std::string_view locale, StyleTable& styles, Diagnostics& lints,
               ColCache& cache) {
    // The buffer size and lint count are recorded so that a failing cell can undo the whole row.
    const size_t out_size = out.size();
    const size_t lint_count = lints.lints().size();
    RowRenderer renderer(out, columns, row, row_index, locale, styles, cache);
    // <row r="n" ht="h" customHeight="1" outlineLevel="l">
    char* p = out.room(64 + NUM_CHARS);
    std::memcpy(p, "<row r=\"", 8);
    p += 8;
    const std::string_view digits = renderer.row_digits();
    std::memcpy(p, digits.data(), digits.size());
    p += digits.size();
    *p++ = '"';
    if (row.height) {
        std::memcpy(p, " ht=\"", 5);
        p = num_chars(p + 5, *row.height);
        constexpr std::string_view CUSTOM = "\" customHeight=\"1\"";
        std::memcpy(p, CUSTOM.data(), CUSTOM.size());
        p += CUSTOM.size();
    }
    if (row.outline_level) {
        uint32_t level = clamp_outline(*row.outline_level, lints);
        // A level that is 0 after clamping writes no attribute.
        if (level != 0) {
            std::memcpy(p, " outlineLevel=\"", 15);
            p = uint_chars(p + 15, level);
            *p++ = '"';
        }
    }
    *p++ = '>';
    // commit keeps only the bytes written up to p out of the reserved room.
    out.commit(p);
    if (!row.cells.empty()) cache.slot(row.cells.size() - 1);
    for (size_t i = 0; i < row.cells.size(); ++i) {
        Status s = renderer.cell(i, row.cells[i]);
        // A failing cell cuts out back to where this row began and removes the lints added since,
        // outline clamping included. out and lints are left as they were before the call.
        if (!s.ok()) {
            out.cut(out_size);
            std::vector<Lint>& list = lints.lints();
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(lint_count), list.end());
            return std::move(s.error());
        }
    }
    out.append("</row>");
    return Ok{};
}

Status row_xml(std::string& out, const std::vector<Column>& columns, const Row& row,
               uint32_t row_index, std::string_view locale, StyleTable& styles, Diagnostics& lints,
               ColCache& cache) {
    // The string is moved into a TextBuf for the buffered overload and moved back afterwards, on
    // failure as well, so out always ends up holding the text.
    TextBuf buf(std::move(out));
    Status s = row_xml(buf, columns, row, row_index, locale, styles, lints, cache);
    out = std::move(buf).take();
    return s;
}

}  // namespace tessary
