// parse: binds parse()'s arguments, reads the package with the core's parser, picks the read-out
// and, for CSV and Markdown, the sheet, holds the cells it would print to max_cells, and hands the
// text back as a new str.
#include "parse.h"

#include <exception>
#include <new>
#include <optional>
#include <stdexcept>
#include <span>
#include <string>
#include <string_view>

#include "bind.h"
#include "error.h"
#include "errors.h"
#include "parse/read.h"
#include "parse/serialize.h"

namespace tessary::py {
namespace {

// The sheet a CSV or Markdown read-out prints: the first one named exactly `name`, or the first
// sheet when no name is given. NULL with TessaryError set when there is none.
const parse::ParsedSheet* parse_pick(const parse::ParsedWorkbook& book,
                                     const std::optional<std::string>& name) {
    if (name) {
        for (const parse::ParsedSheet& s : book.sheets) {
            if (s.name == *name) return &s;
        }
        std::string msg = "no sheet named ";
        quote_into(msg, *name);
        raise_schema(msg);
        return nullptr;
    }
    if (book.sheets.empty()) {
        raise_schema("workbook has no sheets");
        return nullptr;
    }
    return &book.sheets.front();
}

// `max_cells`: NULL or None for no limit, else a non-negative integer (an int or an object with
// __index__; bool refused); values past 2^64 - 1 are that. False with TypeError or ValueError set.
bool max_cells_arg(PyObject* obj, uint64_t* out) {
    *out = UINT64_MAX;
    if (obj == nullptr || obj == Py_None) return true;
    if (PyBool_Check(obj) || !PyIndex_Check(obj))
        return raise_cannot_convert(obj, "PyLong", "argument 'max_cells': ");
    Ref index(PyNumber_Index(obj));
    if (!index) return false;
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    if (v == -1 && overflow == 0 && PyErr_Occurred()) return false;
    if (overflow < 0 || (overflow == 0 && v < 0)) {
        PyErr_Format(PyExc_ValueError,
                     "argument 'max_cells': must be None or a non-negative integer, not %S", index.get());
        return false;
    }
    if (overflow == 0) {
        *out = static_cast<uint64_t>(v);
    } else {
        // Past 2^63 - 1: within 64 bits the value itself, beyond them no count can reach it.
        const unsigned long long u = PyLong_AsUnsignedLongLong(index.get());
        if (u == static_cast<unsigned long long>(-1) && PyErr_Occurred()) PyErr_Clear();
        else *out = u;
    }
    return true;
}

PyObject* run(PyObject* args, PyObject* kwargs) {
    static const char* const NAMES[] = {"data", "format", "sheet", "typed", "max_cells"};
    PyObject* bound[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    if (!bind_args("parse()", NAMES, 1, args, kwargs, bound)) return nullptr;
    std::string_view data;
    std::optional<std::string> format;
    std::optional<std::string> sheet;
    bool typed = false;
    uint64_t max_cells = UINT64_MAX;
    if (!bytes_arg("data", bound[0], &data)) return nullptr;
    if (!opt_str_arg("format", bound[1], &format)) return nullptr;
    if (!opt_str_arg("sheet", bound[2], &sheet)) return nullptr;
    if (!bool_arg("typed", bound[3], false, &typed)) return nullptr;
    if (!max_cells_arg(bound[4], &max_cells)) return nullptr;

    auto read = parse::parse(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
    if (!read.ok()) return raise_schema(parse::message(read.error()));
    const parse::ParsedWorkbook& book = read.value();

    // The cells the text will print are counted against the limit before it is built: JSON prints
    // every sheet, CSV and Markdown the chosen one (Markdown as wide as its widest row).
    std::string out;
    std::string_view fmt = format ? std::string_view(*format) : std::string_view("json");
    if (fmt == "json") {
        Status within = parse::check_max_cells(parse::printed_cells(book), max_cells);
        if (!within.ok()) return raise_core(within.error());
        out = typed ? parse::to_json_typed(book) : parse::to_json_grid(book);
    } else if (fmt == "csv" || fmt == "md" || fmt == "markdown") {
        const parse::ParsedSheet* picked = parse_pick(book, sheet);
        if (picked == nullptr) return nullptr;
        const bool csv = fmt == "csv";
        Status within = parse::check_max_cells(parse::printed_cells(*picked, !csv), max_cells);
        if (!within.ok()) return raise_core(within.error());
        out = csv ? parse::to_csv(*picked) : parse::to_markdown(*picked);
    } else {
        std::string msg = "unknown parse format ";
        quote_into(msg, fmt);
        return raise_schema(msg);
    }
    return PyUnicode_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
}

}  // namespace

PyObject* py_parse(PyObject* /*self*/, PyObject* args, PyObject* kwargs) {
    try {
        return run(args, kwargs);
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (const std::length_error&) {
        return PyErr_NoMemory();  // a text asked to grow past what an allocation can be
    } catch (const std::exception& e) {
        PyErr_Format(PyExc_RuntimeError, "internal error: %s", e.what());
        return nullptr;
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "internal error");
        return nullptr;
    }
}

}  // namespace tessary::py
