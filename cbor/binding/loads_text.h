// Python str objects from CBOR text, for loads: short ASCII text copied in at once,
// keys and tiny strings shared within a call, the rest through the interpreter's
// UTF-8 decoder with the caller's error handler.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include <pybind11/pybind11.h>

// The codec error handler named by loads' str_errors: null for "strict", the
// name for "replace" and "surrogateescape"; ValueError for any other.
const char *text_errors(const pybind11::str &str_errors);

// Replaces the pending UnicodeDecodeError of the text item at `item_offset`, whose
// content starts at `content_offset`, by a ValueError naming the input's byte.
void refuse_text(uint64_t item_offset, uint64_t content_offset);

// Map keys repeat (records, documents), and so do tiny strings: short ASCII ones
// are decoded once per call and shared, as marshal shares its strings. Slots are picked by a hash
// of the bytes and hold one string each; a miss decodes and takes the slot.
class KeyCache {
public:
    static constexpr Py_ssize_t LONGEST = 32;
    static constexpr Py_ssize_t TINY = 4;
    static constexpr Py_ssize_t SHORT_VALUE = 16;

    KeyCache() = default;
    ~KeyCache() {
        for (PyObject *slot : slots_) {
            Py_XDECREF(slot);
        }
    }
    KeyCache(const KeyCache &) = delete;
    KeyCache &operator=(const KeyCache &) = delete;

    // A new reference to the key with these bytes, or null when none is held.
    PyObject *find(const char *content, Py_ssize_t length, size_t *slot_index) const {
        size_t hash = static_cast<size_t>(length);
        for (Py_ssize_t i = 0; i < length; ++i) {
            hash = hash * 31 + static_cast<unsigned char>(content[i]);
        }
        *slot_index = hash % SLOTS;
        PyObject *held = slots_[*slot_index];
        if (held != nullptr && PyUnicode_GET_LENGTH(held) == length &&
            std::memcmp(PyUnicode_DATA(held), content, static_cast<size_t>(length)) == 0) {
            return Py_NewRef(held);
        }
        return nullptr;
    }

    // Keeps `text` in the slot when it is ASCII (its bytes are then its data).
    void keep(size_t slot_index, PyObject *text) {
        if (PyUnicode_IS_ASCII(text)) {
            Py_XSETREF(slots_[slot_index], Py_NewRef(text));
        }
    }

private:
    static constexpr size_t SLOTS = 512;
    PyObject *slots_[SLOTS] = {};
};

// Short ASCII text is copied into a new string at once: the interpreter's
// decoder would find the same, through more calls.
inline constexpr Py_ssize_t SHORT_TEXT = 64;

inline bool short_ascii(const char *content, Py_ssize_t length) {
    if (length > SHORT_TEXT) {
        return false;
    }
    uint64_t high_bits = 0;
    Py_ssize_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word = 0;
        std::memcpy(&word, content + i, 8);
        high_bits |= word;
    }
    for (; i < length; ++i) {
        high_bits |= static_cast<unsigned char>(content[i]);
    }
    return (high_bits & 0x8080808080808080ull) == 0;
}

inline PyObject *ascii_text(const char *content, Py_ssize_t length) {
    if (length == 1) {
        return PyUnicode_FromOrdinal(static_cast<unsigned char>(content[0])); // shared
    }
    PyObject *text = PyUnicode_New(length, 127);
    if (text != nullptr && length > 0) {
        std::memcpy(PyUnicode_1BYTE_DATA(text), content, static_cast<size_t>(length));
    }
    return text;
}

class TextMaker {
public:
    explicit TextMaker(const char *errors) : errors_(errors) {}

    // A new reference to the text of `length` bytes at `content`, or null with an
    // error set (a ValueError for text that is not UTF-8 under the strict handler).
    PyObject *make(const char *content, Py_ssize_t length, bool in_key, uint64_t item_offset,
                   uint64_t content_offset) {
        size_t slot = 0;
        // Keys repeat, and so do tiny strings (tags, codes): both are shared. Short
        // values are shared too while that pays: once misses far outnumber hits
        // (values all different), they are decoded without looking.
        const bool shared = in_key ? length <= KeyCache::LONGEST
                                   : length <= KeyCache::TINY ||
                                         (length <= KeyCache::SHORT_VALUE && sharing_values_);
        if (shared) {
            if (PyObject *held = keys_.find(content, length, &slot)) {
                value_hits_ += in_key ? 0 : 1;
                return held;
            }
            if (!in_key && length > KeyCache::TINY && ++value_misses_ > 2 * value_hits_ + 256) {
                sharing_values_ = false;
            }
        }
        PyObject *text = short_ascii(content, length)
                             ? ascii_text(content, length)
                             : PyUnicode_DecodeUTF8(content, length, errors_);
        if (shared && text != nullptr) {
            keys_.keep(slot, text);
        }
        if (text == nullptr && PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) {
            refuse_text(item_offset, content_offset);
        }
        return text;
    }

private:
    const char *errors_;
    KeyCache keys_;
    bool sharing_values_ = true;
    uint64_t value_hits_ = 0;
    uint64_t value_misses_ = 0;
};
