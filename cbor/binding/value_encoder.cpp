// The run of cbor.dumps: choose the encoder variant, write, take the bytes.
#include "cbor/binding/value_encoder.h"

namespace py = pybind11;

namespace {

template <bool Indefinite, bool Limited>
py::bytes run_encoder(const DumpsValue &value, uint64_t max_depth) {
    ValueEncoder<Indefinite, Limited> encoder(max_depth);
    std::visit(encoder, value);
    return encoder.take_bytes();
}

} // namespace

py::bytes dumps(const DumpsValue &value, bool indefinite, unsigned long long max_depth) {
    if (indefinite) {
        return max_depth != 0 ? run_encoder<true, true>(value, max_depth)
                              : run_encoder<true, false>(value, 0);
    }
    return max_depth != 0 ? run_encoder<false, true>(value, max_depth)
                          : run_encoder<false, false>(value, 0);
}
