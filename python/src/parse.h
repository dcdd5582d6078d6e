// parse: the module function parse(), which reads the bytes of an .xlsx back into grid JSON, typed
// JSON, CSV or Markdown through the core's workbook reader and read-outs.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace tessary::py {

inline constexpr const char* PARSE_DOC =
    "parse(data, format=None, sheet=None, typed=False, max_cells=None)\n--\n\n"
    "Read an `.xlsx` into JSON / CSV / Markdown (`tessary-parse` build only).\n"
    "`format` = `\"json\"` (default) / `\"csv\"` / `\"md\"`; `typed` selects the\n"
    "round-trippable typed JSON; `sheet` picks a sheet by name for csv/md.\n"
    "`max_cells` (a non-negative int) refuses, with `TessaryError` SchemaViolation\n"
    "and before any text is made, a workbook whose text would print more cells:\n"
    "every sheet for JSON, the chosen one for csv/md, counting the empty cells\n"
    "before a far cell, an empty row as one, and for md every row as wide as the\n"
    "widest.";

// parse(data, format=None, sheet=None, typed=False, max_cells=None) -> str. TypeError for the shape
// of an argument, ValueError for a negative max_cells; TessaryError "SchemaViolation" for an
// unreadable package, an unknown format, a missing sheet or a text past max_cells.
PyObject* py_parse(PyObject* self, PyObject* args, PyObject* kwargs);

}  // namespace tessary::py
