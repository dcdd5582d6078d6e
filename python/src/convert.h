// convert: Python objects into the core values a write takes: JSON values, the one-sheet input of
// write_rows and typed-column cells. Nothing here keeps a reference after it returns. Options are
// read by options, results go back to Python through results.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <string>
#include <vector>

#include "error.h"
#include "json.h"
#include "model.h"

namespace tessary::py {

// Imports collections.abc once (module initialisation); false with an exception set.
bool init_convert();

// Walks any Python object into `out`. False with an exception set: TessaryError SchemaViolation
// with the conversion message for a value that does not convert (an unsupported type, an int out
// of range, an Exception raised by the caller's objects, nesting deeper than json::MAX_DEPTH), or
// the caller's own exception, unchanged, when it is not an Exception or is a MemoryError
// (pending_is_fatal). A length an object reports is never reserved beyond a small bound: the value
// grows as its items arrive.
bool json_value_from_py(PyObject* obj, json::Value* out);

// Turns the pending Python exception into "{type name}: {text}" and clears it. Absent when reading
// its text raised an exception that pending_is_fatal: that one is left set instead.
std::optional<std::string> take_exception_text();

// The one-sheet input of write_rows: {sheetName?, locale?, columns?, rows?}; unknown keys ignored.
struct RowsInput {
    std::optional<std::string> sheet_name;
    std::optional<std::string> locale;
    std::vector<Column> columns;
    std::vector<Row> rows;
};

Result<RowsInput> rows_input_from_value(json::Value&& value);

// The parsed kind of one write_table column.
struct ColKind {
    enum class Tag { String, Boolean, Number, Currency, Percent, Date };
    Tag tag = Tag::String;
    std::optional<NumberFormat> number;
    CurrencyFormat currency;
    std::optional<uint32_t> decimals;
    std::optional<DateFormat> date;
};

// Reads one column spec. False with an exception set: TessaryError (SchemaViolation) for a spec
// without a usable "type", an unknown type or a bad currency spec; TypeError for a non-str "type".
bool parse_colspec(PyObject* spec, ColKind* out);

// Converts one bare value into a cell of the column's kind; None is always a blank cell. False
// with the conversion's own Python exception set.
bool cell_from_py(const ColKind& kind, PyObject* item, Cell* out);

}  // namespace tessary::py
