// options: the write options of the module's functions, read from the `opts` dict: the document
// properties under "meta" and the password. Wrong types raise TypeError; nothing else is checked.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <string>

#include "lib.h"

namespace tessary::py {

// Reads `opts` (NULL, or a dict already checked by the binding) into WriteOptions: meta's title,
// author, subject and company, then password. False with TypeError set.
bool write_options(PyObject* opts, WriteOptions* out);

// The string rule of the options: a missing key is absent; a present value must be a str
// ("'{type}' object cannot be converted to 'PyString'" otherwise, None included).
bool opt_str_item(PyObject* dict, const char* key, std::optional<std::string>* out);

}  // namespace tessary::py
