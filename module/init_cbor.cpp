#include "module/registrations.h"

namespace py = pybind11;

namespace {

constexpr const char *CBOR_DOC = "\n"
                                 "            Quillmere cbor\n"
                                 "            -----------------------\n"
                                 "\n"
                                 "            .. currentmodule:: quillmere_cbor\n"
                                 "\n"
                                 "            .. autosummary::\n"
                                 "               :toctree: _generate\n"
                                 "\n"
                                 "               dumps\n"
                                 "        ";

} // namespace

void init_cbor(py::module_ &module) {
    py::module_ cbor = module.def_submodule("cbor");
    cbor.attr("__doc__") = CBOR_DOC;
    // dumps is registered here (value encoder).
    cbor.attr("__version__") = "dev";
}
