#include "cbor/binding/loads_text.h"

namespace py = pybind11;

// The codec error handlers that text may be decoded with (null: strict).
const char *text_errors(const std::string &str_errors) {
    if (str_errors == "strict") {
        return nullptr;
    }
    if (str_errors == "replace" || str_errors == "surrogateescape") {
        return str_errors.c_str();
    }
    throw py::value_error(
        "loads: str_errors must be 'strict', 'replace' or 'surrogateescape', not '" + str_errors +
        "'");
}

// Replaces the pending UnicodeDecodeError of text at `content_offset` by a
// ValueError saying where the input holds the fault.
void refuse_text(uint64_t item_offset, uint64_t content_offset) {
    PyObject *type = nullptr;
    PyObject *error = nullptr;
    PyObject *traceback = nullptr;
    PyErr_Fetch(&type, &error, &traceback);
    PyErr_NormalizeException(&type, &error, &traceback);
    Py_ssize_t start = 0;
    PyObject *reason = nullptr;
    if (error != nullptr && PyUnicodeDecodeError_GetStart(error, &start) == 0) {
        reason = PyUnicodeDecodeError_GetReason(error);
    }
    PyErr_Clear();
    if (reason != nullptr) {
        PyErr_Format(
            PyExc_ValueError, "invalid UTF-8 in the text string at byte %llu: %U at byte %llu",
            static_cast<unsigned long long>(item_offset), reason,
            static_cast<unsigned long long>(content_offset + static_cast<uint64_t>(start)));
    } else {
        PyErr_Restore(type, error, traceback);
        type = error = traceback = nullptr;
    }
    Py_XDECREF(reason);
    Py_XDECREF(type);
    Py_XDECREF(error);
    Py_XDECREF(traceback);
}
