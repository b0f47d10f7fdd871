// The delta submodule's byte carriers and functions.
//
// PythonInBuf (InBuffer) is a read-only ByteBuffer view into a Python bytes
// object that it keeps alive; nothing is copied. PythonOutBuf (OutBuffer) owns
// a ByteBuffer made by the engine and lends its bytes through the buffer protocol.
#pragma once

#include <typeinfo>
#include <utility>

#include <pybind11/pybind11.h>

#include "delta/byte_buffer.h"

namespace quillmere {
// Tags that select the two template instances; nothing else of them is used.
struct InProxy {};
struct OutProxy {};
} // namespace quillmere

// A view of `source`'s storage (capacity = length). Throws a plain
// std::exception when the interpreter cannot give it.
ByteBuffer bytes_view(const pybind11::bytes &source);

template <typename Tag> struct InBuffer {
    pybind11::bytes source; // keeps the storage behind `view` alive
    ByteBuffer view;

    explicit InBuffer(pybind11::bytes bytes)
        : source(std::move(bytes)), view(bytes_view(source)) {}
    InBuffer(const InBuffer &) = delete;
    InBuffer &operator=(const InBuffer &) = delete;
    // The storage belongs to `source`: forget it, never free it.
    ~InBuffer() {
        view.data = nullptr;
        view.length = 0;
    }
};

// A unique owning pointer with a function-pointer deleter, the deleter first.
// `Bytes` names the Python type that a copy of the contents becomes.
template <typename Tag, typename Bytes> struct OutBuffer {
    using Release = void (*)(ByteBuffer *);

    Release release;
    ByteBuffer *buffer; // null when the engine gave no result

    OutBuffer(Release release_function, ByteBuffer *owned) noexcept
        : release(release_function), buffer(owned) {}
    OutBuffer(OutBuffer &&other) noexcept
        : release(other.release), buffer(std::exchange(other.buffer, nullptr)) {}
    OutBuffer &operator=(OutBuffer &&other) noexcept {
        if (this != &other) {
            reset();
            release = other.release;
            buffer = std::exchange(other.buffer, nullptr);
        }
        return *this;
    }
    OutBuffer(const OutBuffer &) = delete;
    OutBuffer &operator=(const OutBuffer &) = delete;
    ~OutBuffer() { reset(); }

private:
    void reset() noexcept {
        if (buffer != nullptr) {
            release(std::exchange(buffer, nullptr));
        }
    }
};

using PythonInBuffer = InBuffer<quillmere::InProxy>;
using PythonOutBuffer = OutBuffer<quillmere::OutProxy, pybind11::bytes>;

// Python can make an instance whose native part was never built: `T.__new__(T)`
// runs no constructor, and the binding library would then hand out uninitialised
// memory as the native object. TypeError for such an instance of T's class or of
// a subclass; nothing for any other object.
void refuse_if_unbuilt(pybind11::handle object, const std::type_info &type);

namespace pybind11::detail {
// The generic load, after the check above. Every PythonInBuf argument and every
// buffer export of a PythonOutBuf (whose failures the binding library reports as
// BufferError, with this TypeError as the cause) goes through it.
template <typename T> class built_only_caster : public type_caster_base<T> {
public:
    bool load(handle source, bool convert) {
        refuse_if_unbuilt(source, typeid(T));
        return type_caster_base<T>::load(source, convert);
    }
};
template <> class type_caster<PythonInBuffer> : public built_only_caster<PythonInBuffer> {};
template <> class type_caster<PythonOutBuffer> : public built_only_caster<PythonOutBuffer> {};
} // namespace pybind11::detail

// The delta from `old_value` to `new_value`. ValueError for a value longer than
// the engine allows, MemoryError when memory runs out.
PythonOutBuffer diff_buffers(const PythonInBuffer &old_value, const PythonInBuffer &new_value);
// As diff_buffers, with the fast matcher's delta.
PythonOutBuffer diff_fast_buffers(const PythonInBuffer &old_value,
                                  const PythonInBuffer &new_value);
// `diff` applied to `old_value`. ValueError, saying what and where, for a bad
// delta or a too long result; MemoryError when memory runs out.
PythonOutBuffer patch_buffers(const PythonInBuffer &old_value, const PythonInBuffer &diff);
// The registered entries of diff and patch. They take pointers so that None
// reaches them (as null): the binding library would otherwise turn None for a
// reference into its TypeError. None is refused with an empty RuntimeError.
PythonOutBuffer diff_entry(const PythonInBuffer *old_value, const PythonInBuffer *new_value);
PythonOutBuffer patch_entry(const PythonInBuffer *old_value, const PythonInBuffer *diff);
PythonOutBuffer diff_fast_entry(const PythonInBuffer *old_value, const PythonInBuffer *new_value);
// Buffer export: signed bytes, one dimension, writable; empty without a result.
pybind11::buffer_info out_buffer_info(PythonOutBuffer &out);
