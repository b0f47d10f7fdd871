// loads: the Python value of one CBOR item. A CborWalk checks the input and hands
// out tokens; the builder here turns them into objects on a stack of its own, so
// no nesting reaches the C stack. The loop calls the interpreter's C API
// directly: every item costs one object, built from the input's bytes in place.
#include <algorithm>
#include <bit>
#include <string>
#include <vector>

#include "cbor/binding/decoding_entries.h"
#include "cbor/binding/held_input.h"
#include "cbor/binding/loads_text.h"
#include "cbor/binding/walk_errors.h"
#include "cbor/cbor_walk.h"

namespace py = pybind11;

namespace {

// Python hashes a tuple by hashing its items, recursively on the C stack, when a
// dict stores it: a key of arrays nested without limit would overflow that stack.
// Keys this deep are rare, and refused before any of their tuples is made.
constexpr int32_t MAX_KEY_DEPTH = 64;

// A definite array or map is made for at most this many items at once and grows as
// more arrive: a count only promises bytes still to come, which may be cut short.
constexpr Py_ssize_t MAX_PRESIZE = Py_ssize_t{1} << 16;

// One open array, map, indefinite string or bignum.
struct BuildFrame {
    PyObject *container; // list, dict, list of chunks, or a bignum's bytes (null until read)
    PyObject *key;       // a map's key waiting for its value
    Py_ssize_t index;    // items placed in an array; past its presized slots, appended
    int32_t kind;
    bool in_key;  // arrays in keys become tuples, which Python can hash
    uint64_t tag; // a bignum's tag, 2 or 3
};

class ValueBuilder {
public:
    ValueBuilder(CborWalk *walk, const char *errors) : walk_(walk), texts_(errors) {}
    ~ValueBuilder() {
        for (BuildFrame &frame : stack_) {
            Py_XDECREF(frame.container);
            Py_XDECREF(frame.key);
        }
        Py_XDECREF(result_);
    }
    ValueBuilder(const ValueBuilder &) = delete;
    ValueBuilder &operator=(const ValueBuilder &) = delete;

    // The value of the next item, a new reference; throws on any refusal. Null,
    // with `status` saying why, where the walk needs more bytes (the build goes on
    // where it stopped on the next call) or its sequence has no more items.
    PyObject *build(int32_t *status) {
        CborToken token{};
        for (;;) {
            const int32_t kind = cbor_walk_next(walk_, &token);
            if (kind < 0) {
                if (kind == CBOR_WALK_NEED_MORE) {
                    *status = kind;
                    return nullptr;
                }
                raise_walk_error(*walk_);
            }
            if (kind >= CBOR_TOKEN_DONE) {
                *status = kind;
                return kind == CBOR_TOKEN_DONE ? std::exchange(result_, nullptr) : nullptr;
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
        return texts_.make(content, length, token.in_key != 0, walk_->origin + token.offset,
                           walk_->origin + static_cast<uint64_t>(token.content - walk_->start));
    }

    // The frame is pushed before its container is made: a push that throws then
    // holds nothing, and a made container is always the stack's to free.
    bool open(const CborToken &token) {
        if (token.kind == CBOR_TOKEN_ARRAY && token.in_key != 0 &&
            ++key_depth_ > MAX_KEY_DEPTH) {
            PyErr_Format(PyExc_ValueError,
                         "unsupported CBOR: a map key nested deeper than %d arrays: the "
                         "array at byte %llu",
                         static_cast<int>(MAX_KEY_DEPTH),
                         static_cast<unsigned long long>(token.offset));
            return false;
        }
        stack_.push_back(
            BuildFrame{nullptr, nullptr, 0, token.kind, token.in_key != 0, token.argument});
        PyObject *&container = stack_.back().container;
        const Py_ssize_t presize =
            token.indefinite ? 0 : std::min(static_cast<Py_ssize_t>(token.argument), MAX_PRESIZE);
        if (token.kind == CBOR_TOKEN_ARRAY) {
            container = PyList_New(presize);
        } else if (token.kind == CBOR_TOKEN_MAP) {
            container = presize == 0 ? PyDict_New() : _PyDict_NewPresized(presize);
        } else if (token.kind != CBOR_TOKEN_BIGNUM) {
            container = PyList_New(0); // the chunks of an indefinite string
        }
        return container != nullptr || token.kind == CBOR_TOKEN_BIGNUM;
    }

    // The finished value of the innermost frame, a new reference (null on failure).
    PyObject *close() {
        BuildFrame frame = stack_.back();
        stack_.pop_back();
        key_depth_ -= frame.kind == CBOR_TOKEN_ARRAY && frame.in_key ? 1 : 0;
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
            // Appended items grow the list with the index: it never reaches back.
            if (frame.index++ < PyList_GET_SIZE(frame.container)) {
                PyList_SET_ITEM(frame.container, frame.index - 1, value);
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
    TextMaker texts_;
    std::vector<BuildFrame> stack_;
    int32_t key_depth_ = 0; // open arrays inside a map key
    PyObject *result_ = nullptr;
};

} // namespace

py::object loads(const py::buffer &data, unsigned long long max_depth,
                 const py::str &str_errors) {
    const char *errors = text_errors(str_errors);
    const HeldInput input(data, "loads");
    WalkHolder holder{cbor_walk_new(input.data(), input.length(), max_depth)};
    if (holder.walk == nullptr) {
        throw std::bad_alloc();
    }
    ValueBuilder builder(holder.walk, errors);
    int32_t status = 0;
    return py::reinterpret_steal<py::object>(builder.build(&status));
}

struct ItemBuilder {
    ValueBuilder builder;
};

ItemBuilder *item_builder_new(CborWalk *walk, const char *errors) {
    return new ItemBuilder{ValueBuilder(walk, errors)};
}

void item_builder_free(ItemBuilder *builder) {
    delete builder;
}

PyObject *item_builder_next(ItemBuilder *builder, int32_t *status) {
    return builder->builder.build(status);
}
