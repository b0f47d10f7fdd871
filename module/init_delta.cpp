#include "module/registrations.h"

namespace py = pybind11;

namespace {

constexpr const char *DELTA_DOC = "\n"
                                  "        Quillmere Delta\n"
                                  "        -----------------------\n"
                                  "\n"
                                  "        .. currentmodule:: quillmere_delta\n"
                                  "\n"
                                  "        .. autosummary::\n"
                                  "           :toctree: _generate\n"
                                  "\n"
                                  "           diff\n"
                                  "    ";

} // namespace

void init_delta(py::module_ &module) {
    py::module_ delta = module.def_submodule("delta");
    delta.attr("__doc__") = DELTA_DOC;
    // PythonOutBuf, PythonInBuf, the conversion from bytes, diff and patch go here, in that order.
    delta.attr("__version__") = "dev";
}
