#include "module/buffers.h"
#include "module/registrations.h"
#include "module/walk_entry.h"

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

constexpr const char *DIFF_DOC = "\n    Diff between 'old_value' and 'new_value'\n    ";
constexpr const char *PATCH_DOC = "\n    Apply 'diff' to 'old_value'\n    ";
constexpr const char *DIFF_FAST_DOC =
    "\n    Fast diff between 'old_value' and 'new_value': a delta in diff's format,\n"
    "    found by a hash matcher in about linear time; not the minimal edit script\n    ";

} // namespace

// Registers the `delta` submodule. The buffer classes come first, then the implicit conversion
// from bytes, then the documented `diff` and `patch`. The version follows, and after it
// `diff_fast` and the private `_walk`.
void init_delta(py::module_ &module) {
    py::module_ delta = module.def_submodule("delta");
    delta.attr("__doc__") = DELTA_DOC;
    // Both classes come first: the signature lines of diff and patch name them,
    // and the conversion attaches to the registered PythonInBuf.
    py::class_<PythonOutBuffer>(delta, "PythonOutBuf", py::buffer_protocol())
        .def_buffer(&out_buffer_info);
    // PythonInBuf can be built only from bytes, through the constructor that pybind11 wraps.
    py::class_<PythonInBuffer>(delta, "PythonInBuf").def(py::init<py::bytes>());
    // Lets a plain bytes argument convert to PythonInBuffer, so `diff(b"a", b"b")` works without
    // constructing PythonInBuf.
    py::implicitly_convertible<py::bytes, PythonInBuffer>();
    // The py::arg names allow keyword calls such as `diff(old_value=..., new_value=...)`.
    delta.def("diff", &diff_entry, py::arg("old_value"), py::arg("new_value"), DIFF_DOC);
    delta.def("patch", &patch_entry, py::arg("old_value"), py::arg("diff"), PATCH_DOC);
    delta.attr("__version__") = "dev";
    // Additions after the documented entries: the fast differ, then the tool's private walk.
    delta.def("diff_fast", &diff_fast_entry, py::arg("old_value"), py::arg("new_value"),
              DIFF_FAST_DOC);
    // `old_length` defaults to None, which walk_entry reads as an old value of the largest
    // possible length.
    delta.def("_walk", &walk_entry, py::arg("diff"), py::arg("old_length") = py::none(), WALK_DOC);
}
