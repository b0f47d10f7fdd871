// The extension's entry: version check, then the two submodules in order.
// PYBIND11_MODULE supplies the 3.12 check and turns failures into ImportError.
#include "module/registrations.h"

PYBIND11_MODULE(quillmere_core, module) {
    init_cbor(module);
    init_delta(module);
}
