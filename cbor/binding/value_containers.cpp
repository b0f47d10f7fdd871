// Item conversion, arrays and maps, and the depth limit of the four encoder variants.
#include <stdexcept>
#include <string>

#include "cbor/binding/value_encoder.h"

namespace py = pybind11;

namespace {

// Every container passes the interpreter's recursion guard, as json.dumps does,
// so deep or self-containing values raise RecursionError before the native
// stack runs out.
class RecursionGuard {
public:
    RecursionGuard() {
        if (Py_EnterRecursiveCall(" while encoding a CBOR item") != 0) {
            throw py::error_already_set();
        }
    }
    ~RecursionGuard() { Py_LeaveRecursiveCall(); }
    RecursionGuard(const RecursionGuard &) = delete;
    RecursionGuard &operator=(const RecursionGuard &) = delete;
};

} // namespace

template <bool Indefinite, bool Limited>
void ValueEncoder<Indefinite, Limited>::write_item(PyObject *item) {
    // Exact built-in types only: a subclass may carry Python code in its
    // conversion, so it takes the full conversion below.
    PyTypeObject *type = Py_TYPE(item);
    if (type == &PyLong_Type) {
        write_exact_int(item);
    } else if (type == &PyUnicode_Type) {
        write_str_object(item);
    } else if (type == &PyFloat_Type) {
        write_float(PyFloat_AS_DOUBLE(item));
    } else if (type == &PyBool_Type) {
        write_simple(item == Py_True ? 0xF5 : 0xF4);
    } else if (item == Py_None) {
        write_simple(0xF6);
    } else if (type == &PyDict_Type) {
        write_dict(item);
    } else if (type == &PyList_Type) {
        write_list(item);
    } else if (type == &PyBytes_Type) {
        write_bytes_object(item);
    } else if (type == &PyTuple_Type) {
        write_tuple(item);
    } else {
        write_converted(item);
    }
}

// Kept out of line so that the caster's storage stays off the frames of the
// common recursion through write_item.
template <bool Indefinite, bool Limited>
[[gnu::noinline]] void ValueEncoder<Indefinite, Limited>::write_converted(PyObject *item) {
    py::detail::make_caster<DumpsValue> caster;
    if (!caster.load(item, true)) {
        throw py::cast_error(CAST_ERROR_MESSAGE);
    }
    std::visit(*this, py::detail::cast_op<DumpsValue &>(caster));
}

template <bool Indefinite, bool Limited>
void ValueEncoder<Indefinite, Limited>::check_item_level() const {
    if constexpr (Limited) {
        if (depth + 1 > max_depth) {
            throw std::runtime_error("Exceeded recursion limit:" + std::to_string(max_depth));
        }
    }
}

template <bool Indefinite, bool Limited>
void ValueEncoder<Indefinite, Limited>::open_container(uint8_t major_type, Py_ssize_t count) {
    if constexpr (Indefinite) {
        write_simple(major_type == 4 ? 0x9F : 0xBF);
    } else {
        write_head(major_type, static_cast<uint64_t>(count));
    }
    if constexpr (Limited) {
        ++depth;
    }
}

template <bool Indefinite, bool Limited>
void ValueEncoder<Indefinite, Limited>::close_container() {
    if constexpr (Limited) {
        --depth;
    }
    if constexpr (Indefinite) {
        write_simple(0xFF);
    }
}

// All items of one container share a level, so the limit is checked once, before
// the first item (an empty container has no item to check).
template <bool Indefinite, bool Limited>
void ValueEncoder<Indefinite, Limited>::write_list(PyObject *list) {
    const Py_ssize_t count = PyList_GET_SIZE(list);
    if (count > 0) {
        check_item_level();
    }
    RecursionGuard guard;
    open_container(4, count);
    for (Py_ssize_t i = 0; i < count; ++i) {
        // Converting an item can run Python code that shrinks or grows the list.
        if (PyList_GET_SIZE(list) != count) {
            throw std::runtime_error("list changed size during encoding");
        }
        PyObject *item = PyList_GET_ITEM(list, i);
        // Writing a float runs no Python code, so the list keeps it alive.
        if (Py_IS_TYPE(item, &PyFloat_Type)) {
            write_float(PyFloat_AS_DOUBLE(item));
            continue;
        }
        const auto held = py::reinterpret_borrow<py::object>(item);
        write_item(held.ptr());
    }
    if (PyList_GET_SIZE(list) != count) {
        throw std::runtime_error("list changed size during encoding");
    }
    close_container();
}

template <bool Indefinite, bool Limited>
void ValueEncoder<Indefinite, Limited>::write_tuple(PyObject *tuple) {
    // A tuple cannot change, and the caller holds it, so its items stay alive.
    const Py_ssize_t count = PyTuple_GET_SIZE(tuple);
    if (count > 0) {
        check_item_level();
    }
    RecursionGuard guard;
    open_container(4, count);
    for (Py_ssize_t i = 0; i < count; ++i) {
        write_item(PyTuple_GET_ITEM(tuple, i));
    }
    close_container();
}

template <bool Indefinite, bool Limited>
void ValueEncoder<Indefinite, Limited>::write_dict(PyObject *dict) {
    const Py_ssize_t count = PyDict_GET_SIZE(dict);
    if (count > 0) {
        check_item_level();
    }
    RecursionGuard guard;
    open_container(5, count);
    Py_ssize_t position = 0;
    Py_ssize_t written = 0;
    PyObject *key = nullptr;
    PyObject *value = nullptr;
    while (PyDict_Next(dict, &position, &key, &value) != 0) {
        // A pair beyond the count, or a new size, means Python code changed the dict.
        if (written == count || PyDict_GET_SIZE(dict) != count) {
            throw std::runtime_error("dict changed size during encoding");
        }
        ++written;
        // Writing the key may drop the pair from the dict; hold both.
        const auto held_key = py::reinterpret_borrow<py::object>(key);
        const auto held_value = py::reinterpret_borrow<py::object>(value);
        write_item(held_key.ptr());
        write_item(held_value.ptr());
    }
    if (written != count || PyDict_GET_SIZE(dict) != count) {
        throw std::runtime_error("dict changed size during encoding");
    }
    close_container();
}

template class ValueEncoder<true, true>;
template class ValueEncoder<true, false>;
template class ValueEncoder<false, true>;
template class ValueEncoder<false, false>;
