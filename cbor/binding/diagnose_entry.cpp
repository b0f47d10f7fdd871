// _diagnose: the diagnostic notation of one CBOR item, written by the core.
#include <new>

#include "cbor/binding/decoding_entries.h"
#include "cbor/binding/held_input.h"
#include "cbor/binding/walk_errors.h"
#include "cbor/cbor_diagnose.h"

namespace py = pybind11;

py::str diagnose(const py::buffer &data) {
    const HeldInput input(data, "_diagnose");
    const WalkHolder holder{cbor_walk_new(input.data(), input.length(), 0)};
    CborWriter *out = cbor_writer_new();
    if (holder.walk == nullptr || out == nullptr) {
        cbor_writer_free(out);
        throw std::bad_alloc();
    }
    const int32_t status = cbor_diagnose(holder.walk, out);
    PyObject *text = nullptr;
    if (status == 0) {
        // Invalid UTF-8 inside a text string shows as \x escapes.
        text = PyUnicode_DecodeUTF8(reinterpret_cast<const char *>(out->data),
                                    static_cast<Py_ssize_t>(out->length), "backslashreplace");
    }
    cbor_writer_free(out);
    if (status != 0) {
        holder.walk->error = status; // the writer's failures are the walk's too
        raise_walk_error(*holder.walk);
    }
    if (text == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::str>(text);
}
