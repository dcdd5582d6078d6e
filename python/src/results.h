// results: core results back into new Python objects: the file bytes, copied in once, and the
// (bytes, lints) pair of the functions that report lints.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "lib.h"

namespace tessary::py {

// (bytes, [{"code": ..., "message": ...}, ...]); NULL with an exception set.
PyObject* result_to_tuple(WriteResult&& result);

// A new bytes object holding the bytes of `data`, copied in once; each piece of the chain is
// released as soon as it is copied, so the file is held about once, not twice.
PyObject* bytes_from(Chain&& data);

}  // namespace tessary::py
