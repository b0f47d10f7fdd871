// loads: the Python value of one CBOR item. A CborWalk checks the input and hands
// out tokens; the builder here turns them into objects on a stack of its own, so
// no nesting reaches the C stack. The loop calls the interpreter's C API
// directly: every item costs one object, built from the input's bytes in place.
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "cbor/cbor_walk.h"
#include "module/cbor_decoding.h"
#include "module/cbor_input.h"
#include "module/cbor_walk_errors.h"

namespace py = pybind11;

namespace {

// One open array, map, indefinite string or bignum.
struct BuildFrame {
    PyObject *container; // list, dict, list of chunks, or a bignum's bytes (null until read)
    PyObject *key;       // a map's key waiting for its value
    Py_ssize_t index;    // next slot of a definite array
    int32_t kind;
    bool indefinite;
    bool in_key;  // arrays in keys become tuples, which Python can hash
    uint64_t tag; // a bignum's tag, 2 or 3
};

// The codec error handlers that text may be decoded with (null: strict).
const char *text_errors(const std::string &str_errors) {
    if (str_errors == "strict") {
        return nullptr;
    }
    if (str_errors == "replace" || str_errors == "surrogateescape") {
        return str_errors.c_str();
    }
    throw py::value_error(
        "loads: str_errors must be 'strict', 'replace' or 'surrogateescape', not '" + str_errors +
        "'");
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

// Map keys repeat (records, documents), and so do tiny strings: short ASCII ones
// are decoded once per call and shared, as marshal shares its strings. Slots are picked by a hash
// of the bytes and hold one string each; a miss decodes and takes the slot.
class KeyCache {
public:
    static constexpr Py_ssize_t LONGEST = 32;
    static constexpr Py_ssize_t TINY = 4;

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

class ValueBuilder {
public:
    ValueBuilder(CborWalk *walk, const char *errors) : walk_(walk), errors_(errors) {}
    ~ValueBuilder() {
        for (BuildFrame &frame : stack_) {
            Py_XDECREF(frame.container);
            Py_XDECREF(frame.key);
        }
        Py_XDECREF(result_);
    }
    ValueBuilder(const ValueBuilder &) = delete;
    ValueBuilder &operator=(const ValueBuilder &) = delete;

    // The value, a new reference; throws on any refusal.
    PyObject *build() {
        CborToken token{};
        for (;;) {
            const int32_t kind = cbor_walk_next(walk_, &token);
            if (kind < 0) {
                raise_walk_error(*walk_);
            }
            if (kind == CBOR_TOKEN_DONE) {
                return std::exchange(result_, nullptr);
            }
            if (!step(token)) {
                throw py::error_already_set();
            }
        }
    }

private:
    bool step(const CborToken &token) {
        switch (token.kind) {
        case CBOR_TOKEN_ARRAY:
        case CBOR_TOKEN_MAP:
        case CBOR_TOKEN_BIGNUM:
            return open(token);
        case CBOR_TOKEN_END:
            return add(close());
        case CBOR_TOKEN_BYTES:
        case CBOR_TOKEN_TEXT:
            if (token.indefinite) {
                return open(token);
            }
            return add(string(token));
        default:
            return add(scalar(token));
        }
    }

    PyObject *scalar(const CborToken &token) const {
        switch (token.kind) {
        case CBOR_TOKEN_UINT:
            // The signed call has the interpreter's fast path for one-digit ints.
            return token.argument <= static_cast<uint64_t>(INT64_MAX)
                       ? PyLong_FromLongLong(static_cast<long long>(token.argument))
                       : PyLong_FromUnsignedLongLong(token.argument);
        case CBOR_TOKEN_NEGINT:
            return negative(token.argument);
        case CBOR_TOKEN_FLOAT:
            return PyFloat_FromDouble(std::bit_cast<double>(token.argument));
        default: // the simple values false, true, null and undefined
            return Py_NewRef(token.argument == 20   ? Py_False
                             : token.argument == 21 ? Py_True
                                                    : Py_None);
        }
    }

    // -1 - n: a long long while it fits, else the complement of n as a Python int.
    static PyObject *negative(uint64_t n) {
        if (n <= static_cast<uint64_t>(INT64_MAX)) {
            return PyLong_FromLongLong(-1 - static_cast<long long>(n));
        }
        PyObject *magnitude = PyLong_FromUnsignedLongLong(n);
        if (magnitude == nullptr) {
            return nullptr;
        }
        PyObject *value = PyNumber_Invert(magnitude);
        Py_DECREF(magnitude);
        return value;
    }

    PyObject *string(const CborToken &token) {
        const auto *content = reinterpret_cast<const char *>(token.content);
        const auto length = static_cast<Py_ssize_t>(token.argument);
        if (token.kind == CBOR_TOKEN_BYTES) {
            return PyBytes_FromStringAndSize(content, length);
        }
        size_t slot = 0;
        // Keys repeat, and so do tiny strings (tags, codes): both are shared.
        const bool key = length <= KeyCache::TINY || (token.in_key && length <= KeyCache::LONGEST);
        if (key) {
            if (PyObject *held = keys_.find(content, length, &slot)) {
                return held;
            }
        }
        PyObject *text = short_ascii(content, length)
                             ? ascii_text(content, length)
                             : PyUnicode_DecodeUTF8(content, length, errors_);
        if (key && text != nullptr) {
            keys_.keep(slot, text);
        }
        if (text == nullptr && PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) {
            refuse_text(token.offset, static_cast<uint64_t>(
                                          content - reinterpret_cast<const char *>(walk_->start)));
        }
        return text;
    }

    // Short ASCII text is copied into a new string at once: the interpreter's
    // decoder would find the same, through more calls.
    static constexpr Py_ssize_t SHORT_TEXT = 64;

    static bool short_ascii(const char *content, Py_ssize_t length) {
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

    static PyObject *ascii_text(const char *content, Py_ssize_t length) {
        if (length == 1) {
            return PyUnicode_FromOrdinal(static_cast<unsigned char>(content[0])); // shared
        }
        PyObject *text = PyUnicode_New(length, 127);
        if (text != nullptr && length > 0) {
            std::memcpy(PyUnicode_1BYTE_DATA(text), content, static_cast<size_t>(length));
        }
        return text;
    }

    bool open(const CborToken &token) {
        PyObject *container = nullptr;
        const auto count = static_cast<Py_ssize_t>(token.argument);
        if (token.kind == CBOR_TOKEN_ARRAY) {
            container = PyList_New(token.indefinite ? 0 : count);
        } else if (token.kind == CBOR_TOKEN_MAP) {
            container = token.indefinite ? PyDict_New() : _PyDict_NewPresized(count);
        } else if (token.kind != CBOR_TOKEN_BIGNUM) {
            container = PyList_New(0); // the chunks of an indefinite string
        }
        if (container == nullptr && token.kind != CBOR_TOKEN_BIGNUM) {
            return false;
        }
        stack_.push_back(BuildFrame{container, nullptr, 0, token.kind, token.indefinite != 0,
                                    token.in_key != 0, token.argument});
        return true;
    }

    // The finished value of the innermost frame, a new reference (null on failure).
    PyObject *close() {
        BuildFrame frame = stack_.back();
        stack_.pop_back();
        switch (frame.kind) {
        case CBOR_TOKEN_ARRAY:
            return frame.in_key ? tuple_of(frame.container) : frame.container;
        case CBOR_TOKEN_MAP:
            return frame.container;
        case CBOR_TOKEN_BIGNUM:
            return bignum(frame.container, frame.tag);
        default:
            return joined(frame.container, frame.kind);
        }
    }

    static PyObject *tuple_of(PyObject *list) {
        PyObject *tuple = PyList_AsTuple(list);
        Py_DECREF(list);
        return tuple;
    }

    // Tag 2: the unsigned big-endian number; tag 3: -1 minus it.
    static PyObject *bignum(PyObject *bytes, uint64_t tag) {
        PyObject *magnitude = _PyLong_FromByteArray(
            reinterpret_cast<const unsigned char *>(PyBytes_AS_STRING(bytes)),
            static_cast<size_t>(PyBytes_GET_SIZE(bytes)), 0, 0);
        Py_DECREF(bytes);
        if (magnitude == nullptr || tag == 2) {
            return magnitude;
        }
        PyObject *value = PyNumber_Invert(magnitude);
        Py_DECREF(magnitude);
        return value;
    }

    static PyObject *joined(PyObject *chunks, int32_t kind) {
        PyObject *empty = kind == CBOR_TOKEN_BYTES ? PyBytes_FromStringAndSize(nullptr, 0)
                                                   : PyUnicode_FromStringAndSize(nullptr, 0);
        PyObject *value = nullptr;
        if (empty != nullptr) {
            value = kind == CBOR_TOKEN_BYTES ? _PyBytes_Join(empty, chunks)
                                             : PyUnicode_Join(empty, chunks);
        }
        Py_XDECREF(empty);
        Py_DECREF(chunks);
        return value;
    }

    // Places `value` (a new reference, or null on failure) in the innermost frame,
    // or makes it the result.
    bool add(PyObject *value) {
        if (value == nullptr) {
            return false;
        }
        if (stack_.empty()) {
            result_ = value;
            return true;
        }
        BuildFrame &frame = stack_.back();
        switch (frame.kind) {
        case CBOR_TOKEN_ARRAY:
            if (!frame.indefinite) {
                PyList_SET_ITEM(frame.container, frame.index++, value);
                return true;
            }
            return append(frame.container, value);
        case CBOR_TOKEN_MAP:
            return put_in_map(frame, value);
        case CBOR_TOKEN_BIGNUM:
            frame.container = value;
            return true;
        default:
            return append(frame.container, value);
        }
    }

    static bool append(PyObject *list, PyObject *value) {
        const int status = PyList_Append(list, value);
        Py_DECREF(value);
        return status == 0;
    }

    // A key waits for its value; a repeated key keeps the last value, as dict() does.
    static bool put_in_map(BuildFrame &frame, PyObject *value) {
        if (frame.key == nullptr) {
            frame.key = value;
            return true;
        }
        const int status = PyDict_SetItem(frame.container, frame.key, value);
        Py_DECREF(value);
        Py_CLEAR(frame.key);
        return status == 0;
    }

    CborWalk *walk_;
    const char *errors_;
    std::vector<BuildFrame> stack_;
    PyObject *result_ = nullptr;
    KeyCache keys_;
};

// Owns a walk for the length of one call.
struct WalkHolder {
    CborWalk *walk;
    ~WalkHolder() { cbor_walk_free(walk); }
};

} // namespace

py::object loads(const py::buffer &data, unsigned long long max_depth,
                 const std::string &str_errors) {
    const char *errors = text_errors(str_errors);
    const HeldInput input(data, "loads");
    WalkHolder holder{cbor_walk_new(input.data(), input.length(), max_depth)};
    if (holder.walk == nullptr) {
        throw std::bad_alloc();
    }
    ValueBuilder builder(holder.walk, errors);
    return py::reinterpret_steal<py::object>(builder.build());
}
