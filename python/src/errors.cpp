// errors: TessaryError carries the core's stable code and message; str(e) is the message alone.
#include "errors.h"

namespace tessary::py {

namespace {
// The process-wide TessaryError type, null until make_error_type runs; it holds its own reference,
// so error_type, from_core and raise_core never need the module to keep the class alive.
PyObject* g_error_type = nullptr;
}

PyObject* make_error_type() {
    g_error_type = PyErr_NewExceptionWithDoc(
        "tessary.TessaryError",
        "Fatal validate/write fault. Carries `.code` (stable string) and `.message`.",
        PyExc_Exception, nullptr);
    if (g_error_type == nullptr) return nullptr;
    Py_INCREF(g_error_type);  // one reference for the module attribute, one kept here
    return g_error_type;
}

PyObject* error_type() { return g_error_type; }

PyObject* from_core(const TessaryError& err) {
    PyObject* msg = PyUnicode_FromStringAndSize(err.message.data(),
                                                static_cast<Py_ssize_t>(err.message.size()));
    if (msg == nullptr) return nullptr;
    // The type is called with the message as its only argument, so str(e) and e.args[0] are the
    // message text alone.
    PyObject* exc = PyObject_CallFunctionObjArgs(g_error_type, msg, nullptr);
    if (exc == nullptr) {
        Py_DECREF(msg);
        return nullptr;
    }
    std::string_view name = code_name(err.code);
    PyObject* code = PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
    // The `message` attribute is the same str object passed to the constructor; any failure here
    // drops all three references and returns NULL with that failure set.
    if (code == nullptr || PyObject_SetAttrString(exc, "code", code) < 0 ||
        PyObject_SetAttrString(exc, "message", msg) < 0) {
        Py_XDECREF(code);
        Py_DECREF(msg);
        Py_DECREF(exc);
        return nullptr;
    }
    Py_DECREF(code);
    Py_DECREF(msg);
    return exc;
}

PyObject* raise_core(const TessaryError& err) {
    PyObject* exc = from_core(err);
    if (exc == nullptr) return nullptr;
    // Raised as an instance rather than a type plus value, so the `code` and `message` attributes
    // set by from_core survive; when from_core failed, its own exception is the one left pending.
    PyErr_SetObject(g_error_type, exc);
    Py_DECREF(exc);
    return nullptr;
}

PyObject* raise_schema(std::string_view message) {
    return raise_core(TessaryError{ErrorCode::SchemaViolation, std::string(message)});
}

// False when nothing is pending, so clear_unless_fatal then just clears nothing and returns true.
bool pending_is_fatal() {
    return PyErr_Occurred() != nullptr &&
           (!PyErr_ExceptionMatches(PyExc_Exception) || PyErr_ExceptionMatches(PyExc_MemoryError));
}

bool clear_unless_fatal() {
    if (pending_is_fatal()) return false;
    PyErr_Clear();
    return true;
}

}  // namespace tessary::py
