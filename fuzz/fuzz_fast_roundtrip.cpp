// Round trip of the fast differ: two values from one input (the first byte says
// whether the second value is derived from the first, so that the pair shares long
// runs; the second byte is not used, so the exact differ's seeds serve here too),
// diff_fast, patch, and the result must be the new value exactly. The delta must
// have the form every delta has, and for equal values be the exact differ's.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "delta/delta.h"
#include "delta/fast/fast_diff.h"
#include "fuzz/fuzz_delta_checks.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const FuzzPair input = fuzz_split(data + 2, size - 2);
    const ByteBuffer &old_value = input.first;
    std::vector<uint8_t> derived;
    const ByteBuffer new_value = pick_new_value(data[0], old_value, input.second, &derived);
    ByteBuffer *delta = delta_diff_fast(&old_value, &new_value);
    FUZZ_CHECK(delta != nullptr);
    check_delta(old_value, new_value, *delta);
    byte_buffer_free(delta);
    return 0;
}
