// options: `opts` is read with plain dict lookups (no iteration, no attribute access), key by key in
// a fixed order, so the first wrong value decides the error.
#include "options.h"

#include "bind.h"

namespace tessary::py {

bool opt_str_item(PyObject* dict, const char* key, std::optional<std::string>* out) {
    Ref k(PyUnicode_FromString(key));
    if (!k) return false;
    PyObject* v = PyDict_GetItemWithError(dict, k.get());
    if (v == nullptr) {
        if (PyErr_Occurred()) return false;
        out->reset();
        return true;
    }
    if (!PyUnicode_Check(v)) return raise_cannot_convert(v, "PyString");
    std::string text;
    if (!utf8_copy(v, &text)) return false;
    *out = std::move(text);
    return true;
}

bool write_options(PyObject* opts, WriteOptions* out) {
    *out = WriteOptions{};
    if (opts == nullptr) return true;
    Ref key(PyUnicode_FromString("meta"));
    if (!key) return false;
    PyObject* meta = PyDict_GetItemWithError(opts, key.get());
    if (meta == nullptr && PyErr_Occurred()) return false;
    if (meta != nullptr) {
        if (!PyDict_Check(meta)) return raise_cannot_convert(meta, "PyDict");
        Py_INCREF(meta);
        Ref hold(meta);
        if (!opt_str_item(meta, "title", &out->meta.title) ||
            !opt_str_item(meta, "author", &out->meta.author) ||
            !opt_str_item(meta, "subject", &out->meta.subject) ||
            !opt_str_item(meta, "company", &out->meta.company)) {
            return false;
        }
    }
    return opt_str_item(opts, "password", &out->password);
}

}  // namespace tessary::py
