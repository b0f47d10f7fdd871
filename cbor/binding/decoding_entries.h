// The cbor submodule's decoding entries: loads (CBOR to Python values) and
// _diagnose (CBOR to its diagnostic notation), both over one CborWalk.
#pragma once

#include <cstdint>
#include <string>

#include <pybind11/pybind11.h>

pybind11::object loads(const pybind11::buffer &data, unsigned long long max_depth,
                       const pybind11::str &str_errors);
pybind11::str diagnose(const pybind11::buffer &data);
