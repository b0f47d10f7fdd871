// One registration function per area; each creates its submodule and fills it.
#pragma once

#include <pybind11/pybind11.h>

void init_cbor(pybind11::module_ &module);
void init_delta(pybind11::module_ &module);
