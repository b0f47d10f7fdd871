#include "cbor/binding/loads_text.h"

namespace py = pybind11;

// The codec error handlers that text may be decoded with (null: strict). The name
// is quoted whole in the refusal, as its repr: a NUL inside cannot cut it short.
// (Only a str reaches here: the binding refuses bytes for a str argument.)
const char *text_errors(const py::str &str_errors) {
    for (const char *name : {"replace", "surrogateescape"}) {
        if (PyUnicode_CompareWithASCIIString(str_errors.ptr(), name) == 0) {
            return name;
        }
    }
    if (PyUnicode_CompareWithASCIIString(str_errors.ptr(), "strict") == 0) {
        return nullptr;
    }
    PyErr_Format(PyExc_ValueError,
                 "loads: str_errors must be 'strict', 'replace' or 'surrogateescape', not %R",
                 str_errors.ptr());
    throw py::error_already_set();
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
