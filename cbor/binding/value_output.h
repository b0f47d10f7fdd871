// Output of the value encoder: the scalar writes shared by the four encoder
// variants, and the stage they write into.
//
// Items are encoded straight into the stage: first a buffer inside the encoder,
// then, for output that outgrows it, the storage of the result bytes object
// itself, which doubles as it fills and is cut to its length at the end. So
// output is copied at most once more however large it grows (an exact-size
// block resized per chunk copies everything written so far on each resize),
// and a small result is one copy of the buffer. Writing to a file (a sink), the
// stage is handed to the file's write method whenever it fills instead, so
// memory stays at the stage and the largest single string. Floats are written by the CBOR
// float encoding through a fixed CborWriter over room in the stage. The bytes
// are the same as item-by-item writes into one CborWriter would give.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "cbor/cbor_head.h"

// The binding library's fixed text for a value that fits no alternative.
inline constexpr const char *CAST_ERROR_MESSAGE =
    "Unable to cast Python instance to C++ type (#define PYBIND11_DETAILED_ERROR_MESSAGES or "
    "compile in debug mode for details)";

// str() of `object` in UTF-8, or "failed with " and the error's text, cut to at
// most `excerpt_limit` bytes without splitting a UTF-8 character.
std::string value_excerpt(pybind11::handle object, uint64_t excerpt_limit);

// Scalar writes, shared by the four encoder variants, and the staging of output.
class ValueOutput {
public:
    ValueOutput() = default;
    ValueOutput(const ValueOutput &) = delete;
    ValueOutput &operator=(const ValueOutput &) = delete;
    ~ValueOutput() { Py_XDECREF(grown); }

    // The finished encoding as a bytes object.
    pybind11::bytes take_bytes();
    // From now on a full stage goes to `write` (a file's write method, borrowed).
    void set_sink(PyObject *write) { sink = write; }
    // Hands the staged bytes to the sink.
    void flush_to_sink();

    void write_simple(uint8_t byte) {
        *stage_room(1) = byte;
        ++staged_length;
    }
    void write_head(uint8_t major_type, uint64_t argument) {
        staged_length += cbor_head_encode(stage_room(CBOR_HEAD_MAX), major_type, argument);
    }
    void write_uint(uint64_t value) { write_head(0, value); }
    // Major type 0 for 0 and up, else major type 1 carrying -1 - value.
    void write_int64(int64_t value) {
        if (value >= 0) {
            write_uint(static_cast<uint64_t>(value));
        } else {
            write_head(1, ~static_cast<uint64_t>(value));
        }
    }
    // A definite byte (2) or text (3) string.
    void write_string(uint8_t major_type, const char *source, uint64_t length) {
        uint8_t *out = stage_room(CBOR_HEAD_MAX + length);
        const size_t head = cbor_head_encode(out, major_type, length);
        std::memcpy(out + head, source, length);
        staged_length += head + length;
    }
    void write_float(double value);
    // The integer rule: unsigned attempt, then signed, else the out-of-range error.
    void write_int_object(PyObject *object);
    // An object known to be exactly `int`: the integer rule without Python calls.
    void write_exact_int(PyObject *object) {
        auto *number = reinterpret_cast<PyLongObject *>(object);
        if (PyUnstable_Long_IsCompact(number)) {
            write_int64(PyUnstable_Long_CompactValue(number));
            return;
        }
        write_wide_int(object);
    }
    // UTF-8 form of a str (or subclass); a lone surrogate is a cast error.
    void write_str_object(PyObject *object) {
        // Compact ASCII text is its own UTF-8 form.
        if (PyUnicode_IS_COMPACT_ASCII(object)) {
            write_string(3, static_cast<const char *>(PyUnicode_DATA(object)),
                         static_cast<uint64_t>(PyUnicode_GET_LENGTH(object)));
            return;
        }
        write_utf8_of(object);
    }
    void write_bytes_object(PyObject *object) {
        write_string(2, PyBytes_AS_STRING(object),
                     static_cast<uint64_t>(PyBytes_GET_SIZE(object)));
    }

    const uint64_t excerpt_limit = 40;

private:
    static constexpr size_t LOCAL_SIZE = 16384;

    // Room for `count` more bytes in the stage; MemoryError when it cannot grow.
    uint8_t *stage_room(uint64_t count) {
        if (count > capacity - staged_length) {
            grow(count);
        }
        return stage + staged_length;
    }
    void grow(uint64_t count);
    void write_wide_int(PyObject *object);
    void write_utf8_of(PyObject *object);
    [[noreturn]] void raise_out_of_range(PyObject *object) const;

    uint8_t local[LOCAL_SIZE];
    uint8_t *stage = local; // `local`, or the storage of `grown`
    size_t capacity = LOCAL_SIZE;
    size_t staged_length = 0;
    PyObject *grown = nullptr; // the result bytes object, once `local` is outgrown
    PyObject *sink = nullptr;  // a file's write method, or null: output kept whole
};
