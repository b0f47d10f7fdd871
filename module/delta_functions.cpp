/*
 * Python-facing glue for the delta functions. Each entry takes PythonInBuffer pointers and passes
 * them through bound, which refuses a null one. Diffs then go through diff_with, and patches
 * through patch_buffers. Each of these calls the core and wraps its heap result in a
 * PythonOutBuffer that releases it with byte_buffer_free. C++ exceptions thrown here reach Python
 * through pybind11's translation: bad_alloc becomes MemoryError, and value_error and type_error
 * become ValueError and TypeError. bytes_view borrows a bytes object's storage, out_buffer_info
 * exposes a result through the buffer protocol, and refuse_if_unbuilt rejects instances whose
 * holder was never constructed.
 */
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "delta/delta.h"
#include "delta/fast/fast_diff.h"
#include "module/buffers.h"
#include "module/patch_messages.h"

namespace py = pybind11;

namespace {

// Rejects a value longer than DELTA_MAX_VALUE_LENGTH before any differ runs, so a later null
// result can only mean missing memory.
void check_diff_input(const char *function, const char *name, const ByteBuffer &value) {
    if (value.length > DELTA_MAX_VALUE_LENGTH) {
        // The message names the Python function and argument, for example "diff: new_value is N
        // bytes long; at most M are allowed".
        throw py::value_error(std::string(function) + ": " + name + " is " +
                              std::to_string(value.length) + " bytes long; at most " +
                              std::to_string(DELTA_MAX_VALUE_LENGTH) + " are allowed");
    }
}

// Turns a null argument into an exception (RuntimeError on the Python side); otherwise gives the
// referenced buffer.
const PythonInBuffer &bound(const PythonInBuffer *argument) {
    if (argument == nullptr) {
        throw std::runtime_error("");
    }
    return *argument;
}

// The delta `differ` gives for the two values, checked as `function` (its Python name).
PythonOutBuffer diff_with(ByteBuffer *(*differ)(const ByteBuffer *, const ByteBuffer *),
                          const char *function, const PythonInBuffer &old_value,
                          const PythonInBuffer &new_value) {
    // Both inputs are checked before the differ is called, so nothing is allocated for an input
    // that is too long.
    check_diff_input(function, "old_value", old_value.view);
    check_diff_input(function, "new_value", new_value.view);
    // The PythonOutBuffer takes ownership at once, so the result is released with byte_buffer_free
    // even if later code throws.
    PythonOutBuffer out{byte_buffer_free, differ(&old_value.view, &new_value.view)};
    if (out.buffer == nullptr) {
        throw std::bad_alloc(); // the lengths are in range, so only memory can be missing
    }
    return out;
}

} // namespace

PythonOutBuffer diff_buffers(const PythonInBuffer &old_value, const PythonInBuffer &new_value) {
    return diff_with(delta_diff, "diff", old_value, new_value);
}

PythonOutBuffer diff_fast_buffers(const PythonInBuffer &old_value,
                                  const PythonInBuffer &new_value) {
    return diff_with(delta_diff_fast, "diff_fast", old_value, new_value);
}

// A view that borrows the storage of `source`, with capacity equal to length. It stays usable only
// while `source` is alive and unchanged.
ByteBuffer bytes_view(const py::bytes &source) {
    char *data = nullptr;
    Py_ssize_t size = 0;
    // A non-bytes object makes the call fail; the pending Python error is cleared before the C++
    // exception is thrown.
    if (PyBytes_AsStringAndSize(source.ptr(), &data, &size) != 0) {
        PyErr_Clear();
        throw std::exception();
    }
    const auto length = static_cast<uint64_t>(size);
    return ByteBuffer{reinterpret_cast<uint8_t *>(data), length, length};
}

PythonOutBuffer patch_buffers(const PythonInBuffer &old_value, const PythonInBuffer &diff) {
    // Zero-initialised, so `error` holds only what delta_patch_checked writes into it.
    PatchError error{};
    PythonOutBuffer out{byte_buffer_free,
                        delta_patch_checked(&old_value.view, &diff.view, &error)};
    if (out.buffer != nullptr) {
        return out;
    }
    if (error.code == PATCH_NO_MEMORY) {
        throw std::bad_alloc();
    }
    // A one-byte delta holding UNCHANGED_DELTA copies the whole old value, so a too-long result
    // here is caused by the old value's own length.
    const bool unchanged_delta = diff.view.length == 1 && diff.view.data[0] == UNCHANGED_DELTA;
    if (error.code == PATCH_TOO_LONG && unchanged_delta) {
        throw py::value_error(
            "patched value too long: the unchanged delta copies an old value of " +
            std::to_string(old_value.view.length) + " bytes; at most " +
            std::to_string(DELTA_MAX_VALUE_LENGTH) + " are allowed");
    }
    // Every other code, including too-long results of ordinary deltas, gets the shared wording of
    // patch_error_message.
    throw py::value_error(patch_error_message(error, old_value.view.length, diff.view.length));
}

PythonOutBuffer diff_entry(const PythonInBuffer *old_value, const PythonInBuffer *new_value) {
    return diff_buffers(bound(old_value), bound(new_value));
}

PythonOutBuffer patch_entry(const PythonInBuffer *old_value, const PythonInBuffer *diff) {
    return patch_buffers(bound(old_value), bound(diff));
}

PythonOutBuffer diff_fast_entry(const PythonInBuffer *old_value, const PythonInBuffer *new_value) {
    return diff_fast_buffers(bound(old_value), bound(new_value));
}

// Does nothing for a null handle, for an unregistered type, or for an object that is not an
// instance of it.
void refuse_if_unbuilt(py::handle object, const std::type_info &type) {
    const py::detail::type_info *info = py::detail::get_type_info(type);
    if (!object || info == nullptr || !PyObject_TypeCheck(object.ptr(), info->type)) {
        return;
    }
    auto *instance = reinterpret_cast<py::detail::instance *>(object.ptr());
    const py::detail::value_and_holder part = instance->get_value_and_holder(info, false);
    // An instance made by `__new__` without `__init__` has no constructed holder; using it would
    // reach an unbuilt C++ value, so it is refused with TypeError.
    if (!part || !part.holder_constructed()) {
        throw py::type_error(std::string(Py_TYPE(object.ptr())->tp_name) +
                             " object was never initialised: it was made by __new__ alone");
    }
}

py::buffer_info out_buffer_info(PythonOutBuffer &out) {
    // A valid address for views of length 0; nothing is ever read or written there.
    static uint8_t empty_storage = 0;
    const ByteBuffer *buffer = out.buffer;
    // A missing buffer or missing data falls back to the static byte, so Python always receives a
    // non-null address.
    uint8_t *data = buffer != nullptr && buffer->data != nullptr ? buffer->data : &empty_storage;
    const auto length = buffer != nullptr ? static_cast<py::ssize_t>(buffer->length) : 0;
    // One dimension of `length` items, each one byte with format "b" and stride 1, and marked
    // writable (the last argument is false).
    return py::buffer_info(data, 1, "b", 1, {length}, {py::ssize_t{1}}, false);
}
