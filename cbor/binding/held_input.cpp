#include "cbor/binding/held_input.h"

#include <string>

namespace py = pybind11;

namespace {

[[noreturn]] void refuse(py::handle object, const char *function) {
    throw py::type_error(std::string(function) +
                         "() needs a C-contiguous bytes-like object of item size 1, not " +
                         Py_TYPE(object.ptr())->tp_name);
}

// A released memoryview offers no buffer, whatever its shape was: it is named as
// released, as the interpreter names it, not as a layout it never had.
bool released_view(py::handle object) {
    return PyMemoryView_Check(object.ptr()) &&
           (reinterpret_cast<PyMemoryViewObject *>(object.ptr())->flags &
            _Py_MEMORYVIEW_RELEASED) != 0;
}

} // namespace

HeldInput::HeldInput(py::handle object, const char *function) {
    if (released_view(object)) {
        throw py::value_error(std::string(function) + "() cannot read a released memoryview");
    }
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
