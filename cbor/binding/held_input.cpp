#include "cbor/binding/held_input.h"

#include <string>

namespace py = pybind11;

namespace {

[[noreturn]] void refuse(py::handle object, const char *function) {
    throw py::type_error(std::string(function) +
                         "() needs a C-contiguous bytes-like object of item size 1, not " +
                         Py_TYPE(object.ptr())->tp_name);
}

} // namespace

HeldInput::HeldInput(py::handle object, const char *function) {
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_C_CONTIGUOUS) != 0) {
        PyErr_Clear();
        view_ = Py_buffer{};
        refuse(object, function);
    }
    if (view_.itemsize != 1) {
        PyBuffer_Release(&view_);
        refuse(object, function);
    }
}
