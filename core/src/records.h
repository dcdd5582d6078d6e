// records: how the workbook's records are read, one template per record over a source, so that
// JSON text, JSON values and any other source are read by exactly the same rules and messages; the
// model module instantiates them for text and values. A source provides:
//   colon(), option() (0 for null or absent, 1 for a value, -1 on error), read_string(std::string&),
//   number(json::Number&, expecting), read_bool(bool&), read_enum(names, index),
//   read_seq(expecting, element), read_struct(expecting, on_key, on_end, positional) with a Cursor
//   type and next_positional(Cursor&), read_cell(Cell&);
//   duplicate_field(name), missing_field(name), unknown_field(key, names), value_error(message),
//   value_error_unplaced(message), each recording the error and returning false;
// and for a cell's fields, read by read_cell_variant from the cell's buffered or native form:
//   cell_fields(on_field) (each field in order, the source placed on its value), skip_field() for a
//   field the variant does not know, read_date_value(DateValue&) and fail(message).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "json.h"
#include "model.h"

namespace tessary::records {

using json::Kind;
using json::Number;
using json::Value;
using Names = std::span<const std::string_view>;

// Key comparison on the hot path: lengths first, then the bytes.
inline bool same(std::string_view a, std::string_view b) {
    // Lengths are compared first, so keys of different length never reach the byte comparison.
    return a.size() == b.size() && __builtin_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Builds the head, a space and the name in backticks, e.g. head "missing field" and name "code"
// give "missing field `code`".
inline std::string field_message(std::string_view head, std::string_view name) {
    std::string msg(head);
    msg += " `";
    msg += name;
    msg += '`';
    return msg;
}

// ---- Field names and spellings, in declaration order ----

inline constexpr std::string_view WORKBOOK_FIELDS[] = {"schemaVersion", "locale", "sheets"};
inline constexpr std::string_view SHEET_FIELDS[] = {"name", "columns", "rows", "merges", "freeze", "outline"};
inline constexpr std::string_view COLUMN_FIELDS[] = {"key", "width", "outlineLevel", "hidden", "style"};
inline constexpr std::string_view ROW_FIELDS[] = {"cells", "outlineLevel", "height", "isTotal"};
inline constexpr std::string_view FREEZE_FIELDS[] = {"rows", "cols"};
inline constexpr std::string_view OUTLINE_FIELDS[] = {"columnsCollapsed"};
inline constexpr std::string_view STYLE_FIELDS[] = {"font", "fill", "align", "border"};
inline constexpr std::string_view FONT_FIELDS[] = {"bold", "italic", "size", "color", "name"};
inline constexpr std::string_view ALIGN_FIELDS[] = {"horizontal", "vertical", "wrap"};
inline constexpr std::string_view BORDER_FIELDS[] = {"top", "bottom", "left", "right"};
inline constexpr std::string_view EDGE_FIELDS[] = {"style", "color"};
inline constexpr std::string_view NUMFMT_FIELDS[] = {"decimals", "grouped", "negative", "raw"};
inline constexpr std::string_view CURRENCY_FIELDS[] = {"code", "locale", "decimals", "negative", "symbol"};
inline constexpr std::string_view DATEFMT_FIELDS[] = {"kind", "raw"};

// read_enum_as casts the matched index straight to the enum, so each list must follow the
// declaration order of its enum.
inline constexpr std::string_view HALIGN_NAMES[] = {"left", "center", "right"};
inline constexpr std::string_view VALIGN_NAMES[] = {"top", "middle", "bottom"};
inline constexpr std::string_view BORDER_STYLE_NAMES[] = {"thin", "medium", "thick", "double"};
inline constexpr std::string_view DATE_KIND_NAMES[] = {"date", "datetime", "month-year"};
inline constexpr std::string_view NEGATIVE_NAMES[] = {"red", "parens", "minus", "red-parens"};
// The index of a type here is the tag that read_cell_variant switches on; "blank", at index 6,
// falls to that switch's default case.
inline constexpr std::string_view CELL_TYPES[] = {"string", "number", "currency", "percent",
                                           "date", "boolean", "blank"};

// The fields of each cell variant, in the order of CELL_TYPES.
inline constexpr std::string_view STRING_CELL[] = {"value", "style"};
// Index 0 of each variant list is the field that variant_fields treats as the required value,
// except in BLANK_CELL, which has no value and is read with value_required false.
inline constexpr std::string_view NUMBER_CELL[] = {"value", "format", "style"};
inline constexpr std::string_view CURRENCY_CELL[] = {"value", "currency", "style"};
inline constexpr std::string_view PERCENT_CELL[] = {"value", "decimals", "style"};
inline constexpr std::string_view DATE_CELL[] = {"value", "format", "style"};
inline constexpr std::string_view BOOLEAN_CELL[] = {"value", "style"};
inline constexpr std::string_view BLANK_CELL[] = {"style"};

// ---- Field kinds ----

template <class S>
bool read_f64(S& s, double& out) {
    // Any numeric kind is accepted and widened to double. Only the source's own number() can fail
    // here.
    Number n;
    if (!s.number(n, "f64")) return false;
    out = n.kind == Kind::UInt ? static_cast<double>(n.u)
          : n.kind == Kind::Int ? static_cast<double>(n.i)
                                : n.d;
    return true;
}

// Copies the number into a json::Value so push_unexpected can describe it the way other value
// errors are described, giving e.g. "invalid type: <number>, expected u32".
inline std::string integer_message(std::string_view head, const Number& n, std::string_view expecting) {
    Value v;
    v.kind = n.kind;
    v.u = n.u;
    v.i = n.i;
    v.d = n.d;
    std::string msg(head);
    json::push_unexpected(msg, v);
    msg += ", expected ";
    msg += expecting;
    return msg;
}

// A Double is a type error even when it has no fraction. An Int-kind number, or a UInt above
// 4294967295, is a value error: for example 4294967296 gives "invalid value: …, expected u32".
template <class S>
bool read_u32(S& s, uint32_t& out) {
    Number n;
    if (!s.number(n, "u32")) return false;
    if (n.kind == Kind::Double) return s.value_error(integer_message("invalid type: ", n, "u32"));
    if (n.kind == Kind::Int || n.u > std::numeric_limits<uint32_t>::max())
        return s.value_error(integer_message("invalid value: ", n, "u32"));
    out = static_cast<uint32_t>(n.u);
    return true;
}

// A UInt is accepted up to 9223372036854775807 and converted; one above that is a value error. An
// Int is taken as it is, and a Double is a type error.
template <class S>
bool read_i64(S& s, int64_t& out) {
    Number n;
    if (!s.number(n, "i64")) return false;
    if (n.kind == Kind::Double) return s.value_error(integer_message("invalid type: ", n, "i64"));
    if (n.kind == Kind::UInt) {
        if (n.u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return s.value_error(integer_message("invalid value: ", n, "i64"));
        out = static_cast<int64_t>(n.u);
        return true;
    }
    out = n.i;
    return true;
}

// The index is written to out only after read_enum succeeds, so on failure out keeps its previous
// value.
template <class S, class E, size_t N>
bool read_enum_as(S& s, const std::string_view (&names)[N], E& out) {
    size_t index = 0;
    if (!s.read_enum(Names(names), index)) return false;
    out = static_cast<E>(index);
    return true;
}

// An optional field (a std::optional or a Boxed): null or absent is not given; anything else is
// read by `read`.
template <class S, class Holder, class F>
bool opt(S& s, Holder& out, F&& read) {
    // The three-way result of option() is kept distinct: -1 stops with the error already recorded,
    // 0 clears any earlier value, and 1 emplaces a fresh default before reading into it.
    const int present = s.option();
    if (present < 0) return false;
    if (present == 0) {
        out.reset();
        return true;
    }
    return read(out.emplace());
}

template <class S>
bool opt_string(S& s, std::optional<std::string>& out) {
    return opt(s, out, [&](std::string& v) { return s.read_string(v); });
}
template <class S>
bool opt_bool(S& s, std::optional<bool>& out) {
    return opt(s, out, [&](bool& v) { return s.read_bool(v); });
}
template <class S>
bool opt_f64(S& s, std::optional<double>& out) {
    return opt(s, out, [&](double& v) { return read_f64(s, v); });
}
template <class S>
bool opt_u32(S& s, std::optional<uint32_t>& out) {
    return opt(s, out, [&](uint32_t& v) { return read_u32(s, v); });
}
template <class S, class E, size_t N>
bool opt_enum(S& s, const std::string_view (&names)[N], std::optional<E>& out) {
    return opt(s, out, [&](E& v) { return read_enum_as(s, names, v); });
}

// A record: every key must be one of `names`, each at most once; `read_field` reads the value
// of field k; `on_end` checks the required fields after the closing brace. The positional form
// is an array of the field values in declaration order; a missing element is an error except for
// the fields in `defaulted` (bit k for field k), which keep their default.
template <class S, size_t N, class F, class G>
bool record(S& s, std::string_view expecting, const std::string_view (&names)[N], bool (&seen)[N],
            F&& read_field, G&& on_end, unsigned defaulted = 0) {
    // Both the keyed form and the positional form go through the same read_field and the same seen
    // flags. Index k therefore means the same field whether it was found by name or by position.
    return s.read_struct(
        expecting,
        [&](std::string_view key) {
            // Linear scan: each record has at most six fields, so this stays short.
            size_t k = 0;
            while (k < N && !same(names[k], key)) ++k;
            if (k == N) return s.unknown_field(key, Names(names));
            // The field is marked seen before its colon and value are read, so a second occurrence
            // is reported as a duplicate even if the first value failed partway.
            if (seen[k]) return s.duplicate_field(names[k]);
            seen[k] = true;
            return s.colon() && read_field(k);
        },
        on_end,
        [&](typename S::Cursor& at) {
            for (size_t k = 0; k < N; ++k) {
                // next_positional gives -1 on error, 0 when the array has run out, and 1 when an
                // element is ready for read_field.
                const int more = s.next_positional(at);
                if (more < 0) return false;
                if (more == 0) {
                    // A missing element whose bit is set keeps the field's default and leaves
                    // seen[k] false, so on_end logic that checks seen treats it as absent. For
                    // example, a Font array holding one element fails at k=1 with "invalid length
                    // 1, expected struct Font with 5 elements".
                    if (defaulted & (1u << k)) continue;
                    std::string msg = "invalid length ";
                    msg += std::to_string(k);
                    msg += ", expected ";
                    msg += expecting;
                    msg += " with ";
                    msg += std::to_string(N);
                    msg += N == 1 ? " element" : " elements";
                    return s.value_error_unplaced(std::move(msg));
                }
                seen[k] = true;
                if (!read_field(k)) return false;
            }
            return true;
        });
}

// The two-argument form is for records with no required fields: its on_end always succeeds and
// nothing is defaulted positionally.
template <class S, size_t N, class F>
bool record(S& s, std::string_view expecting, const std::string_view (&names)[N], bool (&seen)[N],
            F&& read_field) {
    return record(s, expecting, names, seen, read_field, [] { return true; });
}

// ---- Records ----

template <class S>
bool read_font(S& s, Font& f) {
    // Every Font field is optional, so a record that is empty or null in every field yields a Font
    // with nothing set.
    bool seen[5] = {};
    return record(s, "struct Font", FONT_FIELDS, seen, [&](size_t k) {
        switch (k) {
            case 0: return opt_bool(s, f.bold);
            case 1: return opt_bool(s, f.italic);
            case 2: return opt_f64(s, f.size);
            case 3: return opt_string(s, f.color);
            default: return opt_string(s, f.name);
        }
    });
}

template <class S>
bool read_align(S& s, Align& a) {
    bool seen[3] = {};
    return record(s, "struct Align", ALIGN_FIELDS, seen, [&](size_t k) {
        switch (k) {
            case 0: return opt_enum(s, HALIGN_NAMES, a.horizontal);
            case 1: return opt_enum(s, VALIGN_NAMES, a.vertical);
            default: return opt_bool(s, a.wrap);
        }
    });
}

template <class S>
bool read_edge(S& s, BorderEdge& e) {
    bool seen[2] = {};
    return record(s, "struct BorderEdge", EDGE_FIELDS, seen, [&](size_t k) {
        if (k == 0) return opt_enum(s, BORDER_STYLE_NAMES, e.style);
        return opt_string(s, e.color);
    });
}

template <class S>
bool read_border(S& s, Border& b) {
    bool seen[4] = {};
    return record(s, "struct Border", BORDER_FIELDS, seen, [&](size_t k) {
        // Index k maps to top, bottom, left and right, in the order of BORDER_FIELDS. The chained
        // conditional picks the optional to fill.
        std::optional<BorderEdge>& edge = k == 0 ? b.top : k == 1 ? b.bottom : k == 2 ? b.left : b.right;
        return opt(s, edge, [&](BorderEdge& v) { return read_edge(s, v); });
    });
}

template <class S>
bool read_style(S& s, CellStyle& st) {
    bool seen[4] = {};
    // Font, align and border are nested records, each read only when present. A null or absent one
    // resets the optional.
    return record(s, "struct CellStyle", STYLE_FIELDS, seen, [&](size_t k) {
        switch (k) {
            case 0: return opt(s, st.font, [&](Font& v) { return read_font(s, v); });
            case 1: return opt_string(s, st.fill);
            case 2: return opt(s, st.align, [&](Align& v) { return read_align(s, v); });
            default: return opt(s, st.border, [&](Border& v) { return read_border(s, v); });
        }
    });
}

// This overload and the next differ only in the holder, std::optional or Boxed; opt needs only
// reset() and emplace() from either.
template <class S>
bool opt_style(S& s, std::optional<CellStyle>& out) {
    return opt(s, out, [&](CellStyle& v) { return read_style(s, v); });
}

template <class S>
bool opt_style(S& s, Boxed<CellStyle>& out) {
    return opt(s, out, [&](CellStyle& v) { return read_style(s, v); });
}

template <class S>
bool read_number_format(S& s, NumberFormat& f) {
    bool seen[4] = {};
    return record(s, "struct NumberFormat", NUMFMT_FIELDS, seen, [&](size_t k) {
        switch (k) {
            case 0: return opt_u32(s, f.decimals);
            case 1: return opt_bool(s, f.grouped);
            case 2: return opt_enum(s, NEGATIVE_NAMES, f.negative);
            default: return opt_string(s, f.raw);
        }
    });
}

// Only code is required: it is read with read_string directly rather than through opt, and on_end
// reports it when seen[0] stays false.
template <class S>
bool read_currency_format(S& s, CurrencyFormat& f) {
    bool seen[5] = {};
    return record(
        s, "struct CurrencyFormat", CURRENCY_FIELDS, seen,
        [&](size_t k) {
            switch (k) {
                case 0: return s.read_string(f.code);
                case 1: return opt_string(s, f.locale);
                case 2: return opt_u32(s, f.decimals);
                case 3: return opt_enum(s, NEGATIVE_NAMES, f.negative);
                default: return opt_bool(s, f.symbol);
            }
        },
        [&] { return seen[0] || s.missing_field("code"); });
}

template <class S>
bool read_date_format(S& s, DateFormat& f) {
    bool seen[2] = {};
    return record(s, "struct DateFormat", DATEFMT_FIELDS, seen, [&](size_t k) {
        if (k == 0) return opt_enum(s, DATE_KIND_NAMES, f.kind);
        return opt_string(s, f.raw);
    });
}

// Both fields share one reader; k picks rows (0) or cols (1).
template <class S>
bool read_freeze(S& s, Freeze& f) {
    bool seen[2] = {};
    return record(s, "struct Freeze", FREEZE_FIELDS, seen,
                  [&](size_t k) { return opt_u32(s, k == 0 ? f.rows : f.cols); });
}

template <class S>
bool read_outline(S& s, Outline& o) {
    bool seen[1] = {};
    return record(s, "struct Outline", OUTLINE_FIELDS, seen,
                  [&](size_t) { return opt_bool(s, o.columns_collapsed); });
}

template <class S>
bool read_column(S& s, Column& c) {
    bool seen[5] = {};
    return record(s, "struct Column", COLUMN_FIELDS, seen, [&](size_t k) {
        switch (k) {
            case 0: return opt_string(s, c.key);
            case 1: return opt_f64(s, c.width);
            case 2: return opt_u32(s, c.outline_level);
            case 3: return opt_bool(s, c.hidden);
            default: return opt_style(s, c.style);
        }
    });
}

// Rows of a sheet are usually equally wide: the cell list starts with the previous row's width.
template <class S>
bool read_row(S& s, Row& row, size_t width_hint = 0) {
    bool seen[4] = {};
    return record(
        s, "struct Row", ROW_FIELDS, seen,
        [&](size_t k) {
            switch (k) {
                case 0:
                    // Reserving 0 for the first row does nothing, so the first row grows normally.
                    row.cells.reserve(width_hint);
                    return s.read_seq("a sequence", [&] {
                        row.cells.emplace_back();
                        return s.read_cell(row.cells.back());
                    });
                case 1: return opt_u32(s, row.outline_level);
                case 2: return opt_f64(s, row.height);
                default: return opt_bool(s, row.is_total);
            }
        },
        [&] { return seen[0] || s.missing_field("cells"); });
}

template <class S>
bool read_sheet(S& s, Sheet& sheet) {
    bool seen[6] = {};
    return record(
        s, "struct Sheet", SHEET_FIELDS, seen,
        [&](size_t k) {
            switch (k) {
                case 0: return s.read_string(sheet.name);
                case 1:
                    return s.read_seq("a sequence", [&] {
                        sheet.columns.emplace_back();
                        return read_column(s, sheet.columns.back());
                    });
                case 2:
                    return s.read_seq("a sequence", [&] {
                        // The hint is read before emplace_back adds the new row, so it is the
                        // width of the row just finished, or 0 when this is the first row.
                        const size_t hint = sheet.rows.empty() ? 0 : sheet.rows.back().cells.size();
                        sheet.rows.emplace_back();
                        return read_row(s, sheet.rows.back(), hint);
                    });
                case 3:
                    return s.read_seq("a sequence", [&] {
                        sheet.merges.emplace_back();
                        return s.read_string(sheet.merges.back());
                    });
                case 4: return opt(s, sheet.freeze, [&](Freeze& v) { return read_freeze(s, v); });
                default: return opt(s, sheet.outline, [&](Outline& v) { return read_outline(s, v); });
            }
        },
        [&] { return seen[0] || s.missing_field("name"); }, 0b1110);
}

// schemaVersion and locale are optional. on_end requires sheets, so a workbook object without that
// key is rejected even if the rest is valid.
template <class S>
bool read_workbook(S& s, Workbook& book) {
    bool seen[3] = {};
    return record(
        s, "struct Workbook", WORKBOOK_FIELDS, seen,
        [&](size_t k) {
            switch (k) {
                case 0: return opt_string(s, book.schema_version);
                case 1: return opt_string(s, book.locale);
                default:
                    return s.read_seq("a sequence", [&] {
                        book.sheets.emplace_back();
                        return read_sheet(s, book.sheets.back());
                    });
            }
        },
        [&] { return seen[2] || s.missing_field("sheets"); });
}

// ---- Cells ----

inline bool cell_tag(std::string_view text, size_t& tag) {
    // Exact, case-sensitive match against the seven names. When nothing matches, the result is
    // false and tag is left untouched.
    for (size_t k = 0; k < std::size(CELL_TYPES); ++k) {
        if (same(CELL_TYPES[k], text)) {
            tag = k;
            return true;
        }
    }
    return false;
}

// The fields of a cell variant: keys the variant does not know (the tag among them) are skipped, a
// known key twice is a duplicate, then the required value.
template <class S, size_t N, class F>
bool variant_fields(S& s, const std::string_view (&names)[N], bool value_required, F&& read_field) {
    // Unlike record(), an unknown key is skipped rather than reported, and there is no positional
    // form. The source places itself on each field's value, so no colon is read here.
    bool seen[N] = {};
    const bool ok = s.cell_fields([&](std::string_view key) {
        size_t k = 0;
        while (k < N && !same(names[k], key)) ++k;
        if (k == N) return s.skip_field();
        if (seen[k]) return s.duplicate_field(names[k]);
        seen[k] = true;
        return read_field(k);
    });
    if (!ok) return false;
    // The missing-value check runs only after every field has been read, so a duplicate or a bad
    // field is reported before a missing value.
    if (value_required && !seen[0]) return s.missing_field("value");
    return true;
}

// The variant `tag` (an index of CELL_TYPES) of a cell, from the fields the source holds.
template <class S>
bool read_cell_variant(S& s, size_t tag, Cell& cell) {
    // Each case emplaces its alternative first, replacing whatever the cell held before, and then
    // fills it in place.
    switch (tag) {
        case 0: {
            StringCell& c = cell.emplace<StringCell>();
            return variant_fields(s, STRING_CELL, true, [&](size_t k) {
                return k == 0 ? s.read_string(c.value) : opt_style(s, c.style);
            });
        }
        case 1: {
            NumberCell& c = cell.emplace<NumberCell>();
            return variant_fields(s, NUMBER_CELL, true, [&](size_t k) {
                if (k == 0) return read_f64(s, c.value);
                if (k == 1)
                    return opt(s, c.format, [&](NumberFormat& v) { return read_number_format(s, v); });
                return opt_style(s, c.style);
            });
        }
        case 2: {
            CurrencyCell& c = cell.emplace<CurrencyCell>();
            // variant_fields only knows to require "value", so the currency field is tracked here.
            // A cell missing both fields reports "value" first.
            bool have_currency = false;
            if (!variant_fields(s, CURRENCY_CELL, true, [&](size_t k) {
                    // A currency value must be an integer: a number with a fraction, or any
                    // Double, is rejected by read_i64.
                    if (k == 0) return read_i64(s, c.value);
                    if (k == 1) {
                        have_currency = true;
                        // The currency field is read as a full record through
                        // read_currency_format, not through opt.
                        return read_currency_format(s, *c.currency);
                    }
                    return opt_style(s, c.style);
                }))
                return false;
            return have_currency || s.missing_field("currency");
        }
        case 3: {
            PercentCell& c = cell.emplace<PercentCell>();
            return variant_fields(s, PERCENT_CELL, true, [&](size_t k) {
                if (k == 0) return read_f64(s, c.value);
                if (k == 1) return opt_u32(s, c.decimals);
                return opt_style(s, c.style);
            });
        }
        case 4: {
            DateCell& c = cell.emplace<DateCell>();
            return variant_fields(s, DATE_CELL, true, [&](size_t k) {
                // DateValue is untagged: a number first, then a string.
                if (k == 0) return s.read_date_value(c.value);
                if (k == 1)
                    return opt(s, c.format, [&](DateFormat& v) { return read_date_format(s, v); });
                return opt_style(s, c.style);
            });
        }
        case 5: {
            BooleanCell& c = cell.emplace<BooleanCell>();
            return variant_fields(s, BOOLEAN_CELL, true, [&](size_t k) {
                return k == 0 ? s.read_bool(c.value) : opt_style(s, c.style);
            });
        }
        default: {
            BlankCell& c = cell.emplace<BlankCell>();
            // A blank cell has no required field, and its only known key is "style", so k is
            // always 0 here.
            return variant_fields(s, BLANK_CELL, false,
                                  [&](size_t) { return opt_style(s, c.style); });
        }
    }
}

// Shared message for sources whose read_date_value finds neither a number nor a string.
inline constexpr std::string_view DATE_VALUE_MISMATCH =
    "data did not match any variant of untagged enum DateValue";

}  // namespace tessary::records
