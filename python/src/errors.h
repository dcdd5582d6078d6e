// errors: the module's exception class TessaryError and the conversion of core errors into it.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "error.h"

namespace tessary::py {

// Creates the exception type once; returns a new reference or NULL with an exception set.
PyObject* make_error_type();

// The one TessaryError type object of the process (borrowed).
PyObject* error_type();

// Builds the exception instance for a core error; NULL with an exception set when that fails.
PyObject* from_core(const TessaryError& err);

// Raises a core error as TessaryError; always returns NULL for the caller to pass on.
PyObject* raise_core(const TessaryError& err);

// Raises TessaryError with code SchemaViolation and `message`; returns NULL.
PyObject* raise_schema(std::string_view message);

// True when the pending exception is one that no conversion may turn into an error of the data or
// swallow: an exception that is not an Exception (KeyboardInterrupt, SystemExit, GeneratorExit, ...)
// or a MemoryError. Such an exception stays set for the caller to pass on unchanged.
bool pending_is_fatal();

// Clears the pending exception unless pending_is_fatal; false (the exception left set) when it is.
bool clear_unless_fatal();

}  // namespace tessary::py
