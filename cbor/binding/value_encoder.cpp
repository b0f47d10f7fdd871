// The runs of cbor.dumps and cbor.dump: choose the encoder variant, write, take
// the bytes or hand them to the file.
#include "cbor/binding/value_encoder.h"

#include <string>

namespace py = pybind11;

namespace {

// One encoder serves one run: the visit dispatches on the converted alternative, and take_bytes
// gives what was written.
template <bool Indefinite, bool Limited>
py::bytes run_encoder(const DumpsValue &value, uint64_t max_depth) {
    ValueEncoder<Indefinite, Limited> encoder(max_depth);
    std::visit(encoder, value);
    return encoder.take_bytes();
}

// The sink is set before anything is written; flush_to_sink runs only when the visit returns, so
// an exception skips it.
template <bool Indefinite, bool Limited>
void run_to_file(const DumpsValue &value, uint64_t max_depth, PyObject *write) {
    ValueEncoder<Indefinite, Limited> encoder(max_depth);
    encoder.set_sink(write);
    std::visit(encoder, value);
    encoder.flush_to_sink();
}

} // namespace

// A max_depth of 0 picks the unlimited variant, where depth is never counted; 3 picks the limited
// one, which checks against 3.
py::bytes dumps(const DumpsValue &value, bool indefinite, unsigned long long max_depth) {
    if (indefinite) {
        return max_depth != 0 ? run_encoder<true, true>(value, max_depth)
                              : run_encoder<true, false>(value, 0);
    }
    return max_depth != 0 ? run_encoder<false, true>(value, max_depth)
                          : run_encoder<false, false>(value, 0);
}

void dump(const DumpsValue &value, const py::object &fp, bool indefinite,
          unsigned long long max_depth) {
    // This is checked before any encoding, so a missing method raises before anything is written.
    if (!py::hasattr(fp, "write")) {
        throw py::type_error(std::string("dump() needs a binary file object with a write "
                                         "method, not ") +
                             Py_TYPE(fp.ptr())->tp_name);
    }
    // The bound write method is looked up once and held for the whole run.
    const py::object write = fp.attr("write");
    if (indefinite) {
        return max_depth != 0 ? run_to_file<true, true>(value, max_depth, write.ptr())
                              : run_to_file<true, false>(value, 0, write.ptr());
    }
    return max_depth != 0 ? run_to_file<false, true>(value, max_depth, write.ptr())
                          : run_to_file<false, false>(value, 0, write.ptr());
}
