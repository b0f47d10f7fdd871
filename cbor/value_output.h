// Output of the value encoder: the scalar writes shared by the four encoder
// variants, and the staging of small appends.
//
// Small items are encoded into `staged` and handed to the writer in large
// cbor_write_raw appends, so the exact-size writer is resized once per chunk
// rather than once per byte. The bytes are the same as item-by-item writes
// would give.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "cbor/cbor_head.h"
#include "cbor/cbor_writer.h"

// The binding library's fixed text for a value that fits no alternative.
inline constexpr const char *CAST_ERROR_MESSAGE =
    "Unable to cast Python instance to C++ type (#define PYBIND11_DETAILED_ERROR_MESSAGES or "
    "compile in debug mode for details)";

// str() of `object` in UTF-8, or "failed with " and the error's text, cut to at
// most `excerpt_limit` bytes without splitting a UTF-8 character.
std::string value_excerpt(pybind11::handle object, uint64_t excerpt_limit);

struct CborWriterRelease {
    void operator()(CborWriter *writer) const { cbor_writer_free(writer); }
};
using OwnedCborWriter = std::unique_ptr<CborWriter, CborWriterRelease>;

// Scalar writes, shared by the four encoder variants, and the staging of output.
class ValueOutput {
public:
    explicit ValueOutput(OwnedCborWriter owned_writer);

    // Hands the staged bytes to the writer; MemoryError when it cannot take them.
    void flush();
    // The finished encoding as a new bytes object.
    pybind11::bytes take_bytes();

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
        if (length > SHORT_STRING) {
            write_long_string(major_type, source, length);
            return;
        }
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

    OwnedCborWriter writer;
    const uint64_t excerpt_limit = 40;

private:
    static constexpr size_t STAGE_SIZE = 16384;
    // Longer strings go to the writer directly instead of being copied twice.
    static constexpr size_t SHORT_STRING = 4096;
    // Room for `count` (at most STAGE_SIZE) more bytes in the stage.
    uint8_t *stage_room(size_t count) {
        if (staged_length + count > STAGE_SIZE) {
            flush();
        }
        return staged + staged_length;
    }
    void write_long_string(uint8_t major_type, const char *source, uint64_t length);
    void write_wide_int(PyObject *object);
    void write_utf8_of(PyObject *object);
    [[noreturn]] void raise_out_of_range(PyObject *object) const;

    size_t staged_length = 0;
    uint8_t staged[STAGE_SIZE];
};

