// The value encoder behind cbor.dumps: a Python value, converted to DumpsValue,
// written into one CborWriter.
//
// Item conversion: exact built-in types (None, bool, int, float, str, bytes,
// list, tuple, dict) are recognised by their type alone; everything else goes
// through pybind11's two-pass variant conversion. Both roads give the same
// alternative for the same object, because for these exact types the strict
// pass stops at the alternative that the type check picks, and none of them
// runs Python code on the way.
//
// Output: small items are encoded into `staged` and handed to the writer in
// large cbor_write_raw appends, so the exact-size writer is resized once per
// chunk rather than once per byte. The bytes are the same as item-by-item
// writes would give.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "cbor/cbor_writer.h"

// The thirteen alternatives, in the order the conversion tries them.
using DumpsValue =
    std::variant<pybind11::bool_, pybind11::float_, pybind11::int_, pybind11::list,
                 pybind11::tuple, pybind11::dict, pybind11::bytes, pybind11::str, pybind11::none,
                 bool, unsigned long long, long long, std::string_view>;

// The binding library's fixed text for a value that fits no alternative.
inline constexpr const char *CAST_ERROR_MESSAGE =
    "Unable to cast Python instance to C++ type (#define PYBIND11_DETAILED_ERROR_MESSAGES or "
    "compile in debug mode for details)";

// cbor.dumps: the whole run, from the converted value to the result bytes.
pybind11::bytes dumps(const DumpsValue &value, bool indefinite, unsigned long long max_depth);

// str() of `object` in UTF-8, or "failed with " and the error's text, cut to at
// most `excerpt_limit` bytes without splitting a UTF-8 character.
std::string value_excerpt(pybind11::handle object, uint64_t excerpt_limit);

struct CborWriterRelease {
    void operator()(CborWriter *writer) const { cbor_writer_free(writer); }
};
using OwnedCborWriter = std::unique_ptr<CborWriter, CborWriterRelease>;

// Shortest head for a major type and argument, as cbor_write_major appends it;
// returns its size (1 to 9 bytes).
inline size_t encode_cbor_head(uint8_t *out, uint8_t major_type, uint64_t argument) {
    const auto initial = static_cast<uint8_t>(major_type << 5);
    if (argument < 24) {
        out[0] = static_cast<uint8_t>(initial | argument);
        return 1;
    }
    size_t size = 8;
    uint8_t info = 27;
    if (argument <= 0xFF) {
        size = 1;
        info = 24;
    } else if (argument <= 0xFFFF) {
        size = 2;
        info = 25;
    } else if (argument <= 0xFFFFFFFF) {
        size = 4;
        info = 26;
    }
    out[0] = static_cast<uint8_t>(initial | info);
    for (size_t i = 0; i < size; ++i) {
        out[1 + i] = static_cast<uint8_t>(argument >> (8 * (size - 1 - i)));
    }
    return 1 + size;
}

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
        staged_length += encode_cbor_head(stage_room(9), major_type, argument);
    }
    void write_uint(uint64_t value) { write_head(0, value); }
    void write_negint(int64_t value) { write_head(1, ~static_cast<uint64_t>(value)); }
    // A definite byte (2) or text (3) string.
    void write_string(uint8_t major_type, const char *source, uint64_t length) {
        if (length > SHORT_STRING) {
            write_long_string(major_type, source, length);
            return;
        }
        uint8_t *out = stage_room(9 + length);
        const size_t head = encode_cbor_head(out, major_type, length);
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
            const Py_ssize_t value = PyUnstable_Long_CompactValue(number);
            if (value >= 0) {
                write_uint(static_cast<uint64_t>(value));
            } else {
                write_negint(value);
            }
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
    // Collects the encodings of a run of floats (see write_float).
    OwnedCborWriter float_writer;
    const uint64_t excerpt_limit = 40;

private:
    static constexpr size_t STAGE_SIZE = 16384;
    // Longer strings go to the writer directly instead of being copied twice.
    static constexpr size_t SHORT_STRING = 4096;
    // A float writer that holds this many bytes is replaced before the next float,
    // so its block stays small (a float takes at most 9 bytes).
    static constexpr uint64_t FLOAT_WRITER_LIMIT = 24;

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

// One encoder per dumps call. `Indefinite` picks the container heads,
// `Limited` whether `depth` is counted against `max_depth`.
template <bool Indefinite, bool Limited> class ValueEncoder : public ValueOutput {
public:
    ValueEncoder(OwnedCborWriter owned_writer, uint64_t max_depth_limit)
        : ValueOutput(std::move(owned_writer)), max_depth(max_depth_limit) {}

    // Visits of the converted alternatives.
    void operator()(const pybind11::bool_ &value) {
        write_simple(value.ptr() == Py_True ? 0xF5 : 0xF4);
    }
    void operator()(const pybind11::float_ &value) { write_float(static_cast<double>(value)); }
    void operator()(const pybind11::int_ &value) { write_int_object(value.ptr()); }
    void operator()(const pybind11::list &value) { write_list(value.ptr()); }
    void operator()(const pybind11::tuple &value) { write_tuple(value.ptr()); }
    void operator()(const pybind11::dict &value) { write_dict(value.ptr()); }
    void operator()(const pybind11::bytes &value) { write_bytes_object(value.ptr()); }
    void operator()(const pybind11::str &value) { write_str_object(value.ptr()); }
    void operator()(const pybind11::none &) { write_simple(0xF6); }
    void operator()(bool value) { write_simple(value ? 0xF5 : 0xF4); }
    void operator()(unsigned long long value) { write_uint(value); }
    void operator()(long long value);
    void operator()(std::string_view value) { write_string(3, value.data(), value.size()); }

    // Converts one container item and writes it.
    void write_item(PyObject *item);

    uint64_t depth = 0;
    const uint64_t max_depth;

private:
    void write_converted(PyObject *item);
    void write_list(PyObject *list);
    void write_tuple(PyObject *tuple);
    void write_dict(PyObject *dict);
    // The head of an array (major type 4) or map (5) of `count` items, one level deeper.
    void open_container(uint8_t major_type, Py_ssize_t count);
    // One level up, and the break of an indefinite container.
    void close_container();
    // Raises the depth error when items one level below `depth` are too deep.
    void check_item_level() const;
};

extern template class ValueEncoder<true, true>;
extern template class ValueEncoder<true, false>;
extern template class ValueEncoder<false, true>;
extern template class ValueEncoder<false, false>;
