#include "cbor/binding/value_encoder.h"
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
    cbor.def("dumps", &dumps, "\n        Dump a Python object to cbor\n        ", py::arg("value"),
             py::arg("indefinite") = true, py::arg("max_depth") = 0);
    cbor.attr("__version__") = "dev";
}
