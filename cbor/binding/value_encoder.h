// The value encoder behind cbor.dumps: a Python value, converted to DumpsValue,
// written through a ValueOutput. Binding code, as module/ is: it works on
// pybind11 types and raises their exceptions, so cbor/binding/ is built into the
// extension alone and never into the procedural engine.
//
// Item conversion: exact built-in types (None, bool, int, float, str, bytes,
// list, tuple, dict) are recognised by their type alone; everything else goes
// through pybind11's two-pass variant conversion. Both roads give the same
// alternative for the same object, because for these exact types the strict
// pass stops at the alternative that the type check picks, and none of them
// runs Python code on the way.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <string_view>
#include <variant>

#include "cbor/binding/value_output.h"

// The thirteen alternatives, in the order the conversion tries them.
using DumpsValue =
    std::variant<pybind11::bool_, pybind11::float_, pybind11::int_, pybind11::list,
                 pybind11::tuple, pybind11::dict, pybind11::bytes, pybind11::str, pybind11::none,
                 bool, unsigned long long, long long, std::string_view>;

// cbor.dumps: the whole run, from the converted value to the result bytes.
pybind11::bytes dumps(const DumpsValue &value, bool indefinite, unsigned long long max_depth);
// cbor.dump: the same bytes, handed to `fp.write` a stage at a time.
void dump(const DumpsValue &value, const pybind11::object &fp, bool indefinite,
          unsigned long long max_depth);

// One encoder per dumps call. `Indefinite` picks the container heads,
// `Limited` whether `depth` is counted against `max_depth`.
template <bool Indefinite, bool Limited> class ValueEncoder : public ValueOutput {
public:
    explicit ValueEncoder(uint64_t max_depth_limit) : max_depth(max_depth_limit) {}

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
    void operator()(long long value) { write_int64(value); }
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
