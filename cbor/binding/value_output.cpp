// Scalar items and the staging of small appends, shared by every encoder variant.
#include "cbor/binding/value_output.h"

#include <cstring>
#include <stdexcept>
#include <type_traits>

#include "cbor/cbor_float.h"

namespace py = pybind11;

namespace {

// Python gets MemoryError when the stage cannot grow.
[[noreturn]] void raise_no_memory() {
    PyErr_NoMemory();
    throw py::error_already_set();
}

// One attempt of the integer rule: convert with the binding library's caster,
// make a new int from the result and ask Python whether it equals `object`.
// Every failure only makes the attempt fail.
template <typename Native> bool integer_attempt(PyObject *object, Native &result) {
    py::detail::make_caster<Native> caster;
    if (!caster.load(object, true)) {
        PyErr_Clear();
        return false;
    }
    const Native value = py::detail::cast_op<Native>(caster);
    PyObject *made = std::is_signed_v<Native>
                         ? PyLong_FromLongLong(static_cast<long long>(value))
                         : PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(value));
    if (made == nullptr) {
        PyErr_Clear();
        return false;
    }
    const int equal = PyObject_RichCompareBool(made, object, Py_EQ);
    Py_DECREF(made);
    if (equal < 0) {
        PyErr_Clear();
        return false;
    }
    result = value;
    return equal == 1;
}

[[noreturn]] void raise_no_result() {
    PyErr_SetString(PyExc_MemoryError, "Could not allocate bytes object!");
    throw py::error_already_set();
}

} // namespace

void ValueOutput::flush_to_sink() {
    size_t done = 0;
    while (done < staged_length) {
        // A copy, not a view of the stage: the file may keep what it is given.
        py::bytes chunk(reinterpret_cast<const char *>(stage) + done, staged_length - done);
        PyObject *written = PyObject_CallOneArg(sink, chunk.ptr());
        if (written == nullptr) {
            throw py::error_already_set();
        }
        // Raw files may take part of it; anything but a count means all of it.
        const Py_ssize_t count = PyLong_Check(written) ? PyLong_AsSsize_t(written) : -1;
        Py_DECREF(written);
        if (count == -1 && PyErr_Occurred()) {
            throw py::error_already_set();
        }
        if (count == 0) {
            throw py::value_error("dump(): the file's write method took no bytes");
        }
        done = count < 0 || static_cast<size_t>(count) >= staged_length - done
                   ? staged_length
                   : done + static_cast<size_t>(count);
    }
    staged_length = 0;
}

void ValueOutput::grow(uint64_t count) {
    if (sink != nullptr) {
        flush_to_sink();
        if (count <= capacity) {
            return;
        }
    }
    if (count > PY_SSIZE_T_MAX - staged_length) {
        raise_no_memory();
    }
    const size_t needed = staged_length + static_cast<size_t>(count);
    const size_t doubled = capacity <= PY_SSIZE_T_MAX / 2 ? capacity * 2 : PY_SSIZE_T_MAX;
    const size_t new_capacity = needed > doubled ? needed : doubled;
    if (grown == nullptr) {
        grown = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(new_capacity));
        if (grown == nullptr) {
            raise_no_result();
        }
        std::memcpy(PyBytes_AS_STRING(grown), local, staged_length);
    } else if (_PyBytes_Resize(&grown, static_cast<Py_ssize_t>(new_capacity)) != 0) {
        raise_no_memory(); // the object is gone and `grown` is null
    }
    stage = reinterpret_cast<uint8_t *>(PyBytes_AS_STRING(grown));
    capacity = new_capacity;
}

py::bytes ValueOutput::take_bytes() {
    if (grown == nullptr) {
        PyObject *result = PyBytes_FromStringAndSize(reinterpret_cast<const char *>(local),
                                                     static_cast<Py_ssize_t>(staged_length));
        if (result == nullptr) {
            raise_no_result();
        }
        return py::reinterpret_steal<py::bytes>(result);
    }
    PyObject *result = grown;
    grown = nullptr;
    stage = local;
    capacity = LOCAL_SIZE;
    if (_PyBytes_Resize(&result, static_cast<Py_ssize_t>(staged_length)) != 0) {
        raise_no_memory();
    }
    return py::reinterpret_steal<py::bytes>(result);
}

void ValueOutput::write_float(double value) {
    // The float encoding writes straight into the stage, through a fixed writer
    // over room for the longest float; it cannot fail there.
    CborWriter room;
    cbor_writer_init_fixed(&room, stage_room(CBOR_FLOAT_MAX), CBOR_FLOAT_MAX);
    cbor_write_float(&room, value);
    staged_length += room.length;
}

void ValueOutput::write_wide_int(PyObject *object) {
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(object, &overflow);
    if (overflow == 0) {
        write_int64(value);
        return;
    }
    if (overflow > 0) {
        const unsigned long long unsigned_value = PyLong_AsUnsignedLongLong(object);
        if (unsigned_value != static_cast<unsigned long long>(-1) || PyErr_Occurred() == nullptr) {
            write_uint(unsigned_value);
            return;
        }
        PyErr_Clear();
    }
    raise_out_of_range(object);
}

void ValueOutput::write_int_object(PyObject *object) {
    if (Py_IS_TYPE(object, &PyLong_Type)) {
        write_exact_int(object);
        return;
    }
    unsigned long long unsigned_value = 0;
    if (integer_attempt(object, unsigned_value)) {
        write_uint(unsigned_value);
        return;
    }
    long long signed_value = 0;
    if (integer_attempt(object, signed_value)) {
        write_int64(signed_value);
        return;
    }
    raise_out_of_range(object);
}

void ValueOutput::raise_out_of_range(PyObject *object) const {
    throw std::runtime_error(
        "dumps received an integer out of range for both int64_t and uint64_t" +
        value_excerpt(object, excerpt_limit));
}

void ValueOutput::write_utf8_of(PyObject *object) {
    Py_ssize_t length = 0;
    const char *text = PyUnicode_AsUTF8AndSize(object, &length);
    if (text == nullptr) {
        PyErr_Clear();
        throw py::cast_error(CAST_ERROR_MESSAGE);
    }
    write_string(3, text, static_cast<uint64_t>(length));
}

std::string value_excerpt(py::handle object, uint64_t excerpt_limit) {
    std::string text;
    try {
        text = static_cast<std::string>(py::str(object));
    } catch (const std::exception &error) {
        text = std::string("failed with ") + error.what();
    } catch (...) {
        text = "failed with unknown exception";
    }
    if (text.size() > excerpt_limit) {
        // Back up to the first byte of a character that the limit would split.
        auto cut = static_cast<size_t>(excerpt_limit);
        while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        text.resize(cut);
    }
    return text;
}
