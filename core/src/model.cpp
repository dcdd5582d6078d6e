// model: reading the workbook records from JSON text and from JSON values. The record rules are
// written once, as templates over a source: TextSource drives the text reader token by token
// straight into the records, ValueSource walks a JSON value and moves its strings out. A cell is
// buffered whole (its keys in order, values as JSON values) and its variant read by the value rules.
#include "model.h"

#include <limits>
#include <span>
#include <utility>

#include "records.h"

namespace tessary {

namespace {

using namespace records;
using json::Value;

// ---- The value source ----

class ValueSource {
public:
    explicit ValueSource(Value* root) : cur_(root) {}

    bool fail(std::string message) {
        if (!failed_) {
            failed_ = true;
            error_ = std::move(message);
        }
        return false;
    }
    std::string take_error() { return std::move(error_); }

    bool colon() { return true; }
    bool duplicate_field(std::string_view name) { return fail(field_message("duplicate field", name)); }
    bool missing_field(std::string_view name) { return fail(field_message("missing field", name)); }
    bool unknown_field(std::string_view key, Names names) {
        return fail(json::unknown_field_message(key, names));
    }
    bool value_error(std::string message) { return fail(std::move(message)); }
    bool value_error_unplaced(std::string message) { return fail(std::move(message)); }

    int option() { return cur_->kind == Kind::Null ? 0 : 1; }

    bool read_string(std::string& out) {
        if (cur_->kind != Kind::String) return fail(json::invalid_type_message(*cur_, "a string"));
        out = std::move(cur_->s);
        return true;
    }
    bool number(Number& out, std::string_view expecting) {
        switch (cur_->kind) {
            case Kind::UInt: out.kind = Kind::UInt; out.u = cur_->u; return true;
            case Kind::Int: out.kind = Kind::Int; out.i = cur_->i; return true;
            case Kind::Double: out.kind = Kind::Double; out.d = cur_->d; return true;
            default: return fail(json::invalid_type_message(*cur_, expecting));
        }
    }
    bool read_bool(bool& out) {
        if (cur_->kind != Kind::Bool) return fail(json::invalid_type_message(*cur_, "a boolean"));
        out = cur_->b;
        return true;
    }
    bool read_enum(Names names, size_t& index) {
        auto variant = [&](std::string_view text) {
            for (size_t k = 0; k < names.size(); ++k) {
                if (names[k] == text) {
                    index = k;
                    return true;
                }
            }
            return fail(json::unknown_variant_message(text, names));
        };
        if (cur_->kind == Kind::String) return variant(cur_->s);
        if (cur_->kind == Kind::Object) {
            // The one-key form {"left": null}.
            if (cur_->obj.size() != 1) return fail("invalid value: map, expected map with a single key");
            if (!variant(cur_->obj[0].first)) return false;
            const Value& unit = cur_->obj[0].second;
            if (unit.kind != Kind::Null) return fail(json::invalid_type_message(unit, "unit"));
            return true;
        }
        return fail(json::invalid_type_message(*cur_, "string or map"));
    }

    template <class F>
    bool read_seq(std::string_view expecting, F&& element) {
        if (cur_->kind != Kind::Array) return fail(json::invalid_type_message(*cur_, expecting));
        Value* list = cur_;
        for (Value& item : list->arr) {
            cur_ = &item;
            if (!element()) return false;
        }
        return true;
    }

    // Where a positional record stands: its array and the next element.
    struct Cursor {
        Value* list;
        size_t next;
    };
    int next_positional(Cursor& at) {
        if (at.next == at.list->arr.size()) return 0;
        cur_ = &at.list->arr[at.next++];
        return 1;
    }

    // A record: an object read key by key, or an array read by `positional`.
    template <class F, class G, class P>
    bool read_struct(std::string_view expecting, F&& on_key, G&& on_end, P&& positional) {
        if (cur_->kind == Kind::Array) {
            Cursor at{cur_, 0};
            if (!positional(at)) return false;
            if (at.next != at.list->arr.size()) {
                std::string msg = "invalid length ";
                msg += std::to_string(at.list->arr.size());
                msg += ", expected fewer elements in array";
                return fail(std::move(msg));
            }
            return true;
        }
        if (cur_->kind != Kind::Object) return fail(json::invalid_type_message(*cur_, expecting));
        Value* record = cur_;
        for (auto& entry : record->obj) {
            cur_ = &entry.second;
            if (!on_key(std::string_view(entry.first))) return false;
        }
        return on_end();
    }

    bool read_cell(Cell& cell);

    // The fields of the cell being read, in order ("type" among them or not).
    void set_cell_fields(std::span<std::pair<std::string, Value>> fields) { cell_fields_ = fields; }
    template <class F>
    bool cell_fields(F&& on_field) {
        for (auto& entry : cell_fields_) {
            cur_ = &entry.second;
            if (!on_field(std::string_view(entry.first))) return false;
        }
        return true;
    }
    bool skip_field() { return true; }
    bool read_date_value(DateValue& out) {
        switch (cur_->kind) {
            case Kind::UInt: out = static_cast<double>(cur_->u); return true;
            case Kind::Int: out = static_cast<double>(cur_->i); return true;
            case Kind::Double: out = cur_->d; return true;
            case Kind::String: out = std::move(cur_->s); return true;
            default: return fail(std::string(DATE_VALUE_MISMATCH));
        }
    }

private:
    Value* cur_;
    std::span<std::pair<std::string, Value>> cell_fields_;
    bool failed_ = false;
    std::string error_;
};

// ---- The text source ----

class TextSource {
public:
    explicit TextSource(json::Reader& reader) : r_(reader) {}

    bool colon() { return r_.colon(); }
    bool duplicate_field(std::string_view name) { return r_.custom(field_message("duplicate field", name)); }
    bool missing_field(std::string_view name) { return r_.custom(field_message("missing field", name)); }
    bool unknown_field(std::string_view key, Names names) {
        return r_.custom(json::unknown_field_message(key, names));
    }
    bool value_error(std::string message) {
        r_.custom(std::move(message));
        r_.fix_position();
        return false;
    }
    // An error placed by the enclosing list's end.
    bool value_error_unplaced(std::string message) { return r_.custom(std::move(message)); }

    int option() { return r_.read_option(); }

    bool read_string(std::string& out) {
        std::string_view text;
        if (!r_.read_str(text, "a string")) return false;
        out.assign(text);
        return true;
    }
    bool number(Number& out, std::string_view expecting) { return r_.read_number(out, expecting); }
    bool read_bool(bool& out) { return r_.read_bool(out, "a boolean"); }
    bool read_enum(Names names, size_t& index) { return r_.read_enum(names, index); }

    template <class F>
    bool read_seq(std::string_view expecting, F&& element) {
        if (!r_.begin_seq(expecting)) return false;
        bool first = true;
        bool ok = true;
        for (;;) {
            const int more = r_.next_elem(first);
            if (more <= 0) {
                ok = more == 0;
                break;
            }
            if (!element()) {
                ok = false;
                break;
            }
        }
        return r_.end_seq(ok);
    }

    struct Cursor {
        bool first;
    };
    int next_positional(Cursor& at) { return r_.next_elem(at.first); }

    template <class F, class G, class P>
    bool read_struct(std::string_view expecting, F&& on_key, G&& on_end, P&& positional) {
        if (r_.skip_blanks() == '[') {
            if (!r_.begin_seq(expecting)) return false;
            Cursor at{true};
            // Elements beyond the record's fields are left for the closing bracket to report.
            return r_.end_seq(positional(at));
        }
        if (!r_.begin_map(expecting)) return false;
        bool first = true;
        bool ok = true;
        for (;;) {
            std::string_view key;
            const int more = r_.next_key(first, key);
            if (more <= 0) {
                ok = more == 0;
                break;
            }
            if (!on_key(key)) {
                ok = false;
                break;
            }
        }
        if (ok) ok = on_end();
        return r_.end_map(ok);
    }

    bool read_cell(Cell& cell);

    // A cell read straight from the text (see read_cell): its fields after the tag, in order.
    template <class F>
    bool cell_fields(F&& on_field) {
        for (;;) {
            std::string_view key;
            const int more = r_.next_key(direct_first_, key);
            if (more <= 0) return more == 0;
            // A second tag is the buffered reading's to report.
            if (same(key, "type") || !r_.colon() || !on_field(key)) return false;
        }
    }
    bool skip_field() {
        skipped_ = Value();
        return r_.read_any(skipped_);
    }
    bool read_date_value(DateValue& out) {
        const int c = r_.skip_blanks();
        if (c == '"') {
            std::string_view text;
            if (!r_.read_str(text, "a string")) return false;
            out = std::string(text);
            return true;
        }
        if (c != '-' && (c < '0' || c > '9')) return false;
        double serial = 0;
        if (!read_f64(*this, serial)) return false;
        out = serial;
        return true;
    }

private:
    bool direct_cell(Cell& cell);
    bool buffered_cell(Cell& cell);

    // The next entry of the cell buffer, its value emptied but its storage kept.
    Value& buffer_slot(std::string_view key) {
        if (used_ == buffer_.size()) buffer_.emplace_back();
        auto& slot = buffer_[used_++];
        slot.first.assign(key);
        Value& v = slot.second;
        v.kind = Kind::Null;
        v.s.clear();
        v.arr.clear();
        v.obj.clear();
        return v;
    }

    json::Reader& r_;
    json::Object buffer_;  // the entries of the cell being read, reused from cell to cell
    size_t used_ = 0;
    bool direct_first_ = false;
    Value skipped_;
};

bool ValueSource::read_cell(Cell& cell) {
    if (cur_->kind != Kind::Object)
        return fail(json::invalid_type_message(*cur_, "internally tagged enum Cell"));
    json::Object& fields = cur_->obj;
    bool have_tag = false;
    size_t tag = 0;
    for (const auto& entry : fields) {
        if (!same(entry.first, "type")) continue;
        if (have_tag) return duplicate_field("type");
        if (entry.second.kind != Kind::String)
            return fail(json::invalid_type_message(entry.second, "variant identifier"));
        if (!cell_tag(entry.second.s, tag))
            return fail(json::unknown_variant_message(entry.second.s, Names(CELL_TYPES)));
        have_tag = true;
    }
    if (!have_tag) return missing_field("type");
    set_cell_fields(fields);
    return read_cell_variant(*this, tag, cell);
}

// A cell is read from its buffered form, so that the whole object is read as JSON before its
// variant is, and the variant's errors follow the value rules. Most cells name their type first
// and are valid: such a cell is read straight into the model, and any other (a later tag, a
// repeated field, any error at all) is read again from its start the buffered way, which then
// finds exactly what it would have found alone. Read either way, a valid cell gives the same
// model.
bool TextSource::read_cell(Cell& cell) {
    const int c = r_.skip_blanks();
    if (c < 0) return r_.peek_error("EOF while parsing a value");
    if (c != '{') return r_.invalid_type("internally tagged enum Cell");
    const json::Reader::Mark start = r_.mark();
    if (direct_cell(cell)) return true;
    r_.rewind(start);
    return buffered_cell(cell);
}

bool TextSource::direct_cell(Cell& cell) {
    if (!r_.begin_map("internally tagged enum Cell")) return false;
    direct_first_ = true;
    std::string_view key;
    if (r_.next_key(direct_first_, key) != 1 || !same(key, "type") || !r_.colon()) return false;
    std::string_view text;
    size_t tag = 0;
    if (!r_.read_str(text, "variant identifier") || !cell_tag(text, tag)) return false;
    return read_cell_variant(*this, tag, cell) && r_.end_map(true);
}

bool TextSource::buffered_cell(Cell& cell) {
    if (!r_.begin_map("internally tagged enum Cell")) return false;
    used_ = 0;
    bool have_tag = false;
    size_t tag = 0;
    bool first = true;
    bool ok = true;
    for (;;) {
        std::string_view key;
        const int more = r_.next_key(first, key);
        if (more <= 0) {
            ok = more == 0;
            break;
        }
        if (same(key, "type")) {
            if (have_tag) {
                ok = r_.custom(field_message("duplicate field", "type"));
                break;
            }
            std::string_view text;
            if (!r_.colon() || !r_.read_str(text, "variant identifier")) {
                ok = false;
                break;
            }
            if (!cell_tag(text, tag)) {
                r_.custom(json::unknown_variant_message(text, Names(CELL_TYPES)));
                r_.fix_position();
                ok = false;
                break;
            }
            have_tag = true;
            continue;
        }
        Value& slot = buffer_slot(key);
        if (!r_.colon() || !r_.read_any(slot)) {
            ok = false;
            break;
        }
    }
    if (ok && !have_tag) ok = r_.custom(field_message("missing field", "type"));
    if (!r_.end_map(ok)) return false;
    // The variant is read from the buffered form by the value rules; its errors take the
    // position of the enclosing list.
    ValueSource values(nullptr);
    values.set_cell_fields(std::span(buffer_.data(), used_));
    if (!read_cell_variant(values, tag, cell)) return r_.custom(values.take_error());
    return true;
}

template <class T, class F>
Result<T> from_value(Value&& value, F&& read) {
    ValueSource s(&value);
    T out;
    if (!read(s, out)) return TessaryError{ErrorCode::SchemaViolation, s.take_error()};
    return out;
}

}  // namespace

Result<Workbook> from_json_str(std::string_view text) {
    json::Reader reader(text);
    TextSource s(reader);
    Workbook book;
    if (!read_workbook(s, book) || !reader.end()) return reader.take_error(false);
    return book;
}

Result<std::vector<Row>> rows_from_json_str(std::string_view text) {
    json::Reader reader(text);
    TextSource s(reader);
    std::vector<Row> rows;
    const bool ok = s.read_seq("a sequence", [&] {
        const size_t hint = rows.empty() ? 0 : rows.back().cells.size();
        rows.emplace_back();
        return read_row(s, rows.back(), hint);
    });
    if (!ok || !reader.end()) return reader.take_error(true);
    return rows;
}

Result<Workbook> from_json_value(json::Value&& value) {
    return from_value<Workbook>(std::move(value), [](ValueSource& s, Workbook& b) { return read_workbook(s, b); });
}

Result<Sheet> sheet_from_value(json::Value&& value) {
    return from_value<Sheet>(std::move(value), [](ValueSource& s, Sheet& v) { return read_sheet(s, v); });
}

Result<Row> row_from_value(json::Value&& value) {
    return from_value<Row>(std::move(value), [](ValueSource& s, Row& v) { return read_row(s, v); });
}

Result<Column> column_from_value(json::Value&& value) {
    return from_value<Column>(std::move(value), [](ValueSource& s, Column& v) { return read_column(s, v); });
}

Result<CellStyle> cell_style_from_value(json::Value&& value) {
    return from_value<CellStyle>(std::move(value), [](ValueSource& s, CellStyle& v) { return read_style(s, v); });
}

Result<CurrencyFormat> currency_format_from_value(json::Value&& value) {
    return from_value<CurrencyFormat>(std::move(value),
                                      [](ValueSource& s, CurrencyFormat& v) { return read_currency_format(s, v); });
}

}  // namespace tessary
