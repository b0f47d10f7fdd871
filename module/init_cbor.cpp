/*
 * Registers the `cbor` submodule. It sets the module docstring, then defines `dumps`, `loads` and
 * `_diagnose` with their keyword names and defaults. The stream types are then added by
 * register_cbor_streams, and the version is set last.
 */
#include "cbor/binding/value_encoder.h"
#include "cbor/binding/decoding_entries.h"
#include "cbor/binding/stream_entries.h"
#include "module/registrations.h"

namespace py = pybind11;

namespace {

// Sphinx reStructuredText: the currentmodule and autosummary directives list `dumps` for generated
// API pages. The leading newline and indentation are part of the text.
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

// Docstring for `loads`, describing the type mapping, the max_depth limit and the str_errors
// choices that the decoder exposes.
constexpr const char *LOADS_DOC =
    "\n"
    "        Load the Python value of one CBOR item from a bytes-like object\n"
    "\n"
    "        Integers (bignums included) become int, floats float, byte strings\n"
    "        bytes, text strings str, arrays list (tuple as a map key), maps dict\n"
    "        (a repeated key keeps its last value), false/true bool, null and\n"
    "        undefined None. Indefinite-length items are read too. Anything else,\n"
    "        bytes after the item, and nesting deeper than max_depth (0: no limit)\n"
    "        raise ValueError with the byte offset; str_errors ('strict',\n"
    "        'replace' or 'surrogateescape') handles text that is not UTF-8.\n"
    "        ";

constexpr const char *DIAGNOSE_DOC = "\n"
                                     "        CBOR diagnostic notation of one CBOR item\n"
                                     "        ";

} // namespace

void init_cbor(py::module_ &module) {
    py::module_ cbor = module.def_submodule("cbor");
    cbor.attr("__doc__") = CBOR_DOC;
    // `indefinite` defaults to true and `max_depth` to 0, which the `loads` docstring describes as
    // "no limit".
    cbor.def("dumps", &dumps, "\n        Dump a Python object to cbor\n        ", py::arg("value"),
             py::arg("indefinite") = true, py::arg("max_depth") = 0);
    // The defaults are max_depth 0 and str_errors "strict", which matches the three modes listed
    // in LOADS_DOC.
    cbor.def("loads", &loads, LOADS_DOC, py::arg("data"), py::arg("max_depth") = 0,
             py::arg("str_errors") = "strict");
    // The leading underscore marks `_diagnose` as outside the public, documented entries; it takes
    // only `data`.
    cbor.def("_diagnose", &diagnose, DIAGNOSE_DOC, py::arg("data"));
    // Stream types go into the same `cbor` submodule after the functions.
    register_cbor_streams(cbor);
    cbor.attr("__version__") = "dev";
}
