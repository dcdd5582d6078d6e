// results: the file is copied into its bytes object piece by piece, each piece released once
// copied; lints become a list of {"code", "message"} dicts in the order they arose.
#include "results.h"

#include <string_view>
#include <vector>

#include "bind.h"

namespace tessary::py {

PyObject* bytes_from(Chain&& data) {
    PyObject* out = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(data.size()));
    if (out == nullptr) return nullptr;
    // The new object is not shared yet, so its buffer may still be filled in.
    std::move(data).drain_to(PyBytes_AsString(out));
    return out;
}

PyObject* result_to_tuple(WriteResult&& result) {
    Ref bytes(bytes_from(std::move(result.bytes)));
    if (!bytes) return nullptr;
    std::vector<Lint> lints = result.lints.take();
    Ref list(PyList_New(static_cast<Py_ssize_t>(lints.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < lints.size(); ++i) {
        std::string_view code = lint_name(lints[i].code);
        Ref dict(PyDict_New());
        Ref code_obj(PyUnicode_FromStringAndSize(code.data(), static_cast<Py_ssize_t>(code.size())));
        Ref msg(PyUnicode_FromStringAndSize(lints[i].message.data(),
                                            static_cast<Py_ssize_t>(lints[i].message.size())));
        if (!dict || !code_obj || !msg || PyDict_SetItemString(dict.get(), "code", code_obj.get()) < 0 ||
            PyDict_SetItemString(dict.get(), "message", msg.get()) < 0) {
            return nullptr;
        }
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), dict.release());  // steals
    }
    return PyTuple_Pack(2, bytes.get(), list.get());
}

}  // namespace tessary::py
