// delta_patch_checked over an arbitrary old value and delta, checked against a small
// independent reading of the delta format: the patch must give exactly the
// reference result, or fail for the reason the reference gives.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "delta/delta.h"
#include "delta/delta_format.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_reference.h"

namespace {

// The expected result of patching `old_value` with `delta`, or the code of the
// reason why the delta is refused.
int32_t reference_patch(const ByteBuffer &old_value, const ByteBuffer &delta,
                        std::vector<uint8_t> &out) {
    if (delta.length == 1 && delta.data[0] == UNCHANGED_DELTA) {
        out.assign(old_value.data, old_value.data + old_value.length);
        return PATCH_OK;
    }
    size_t position = 0;
    while (position < delta.length) {
        const RefItem item = read_item(delta.data + position, delta.length - position);
        if (!item.readable) {
            return PATCH_TRUNCATED;
        }
        position += item.size;
        if (item.major == 0) {
            if (position >= delta.length) {
                return PATCH_MISSING_LENGTH;
            }
            const RefItem length = read_item(delta.data + position, delta.length - position);
            if (!length.readable) {
                return PATCH_TRUNCATED;
            }
            if (length.major != 0) {
                return PATCH_MISSING_LENGTH;
            }
            position += length.size;
            if (item.argument > old_value.length ||
                length.argument > old_value.length - item.argument) {
                return PATCH_RANGE_OUTSIDE_OLD;
            }
            out.insert(out.end(), old_value.data + item.argument,
                       old_value.data + item.argument + length.argument);
        } else if (item.content_length > 0) {
            out.insert(out.end(), item.content, item.content + item.content_length);
        }
        if (out.size() > DELTA_MAX_VALUE_LENGTH) {
            return PATCH_TOO_LONG;
        }
    }
    return PATCH_OK;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const FuzzPair input = fuzz_split(data, size);
    std::vector<uint8_t> expected;
    const int32_t expected_code = reference_patch(input.first, input.second, expected);
    PatchError error{};
    ByteBuffer *result = delta_patch_checked(&input.first, &input.second, &error);
    FUZZ_CHECK(error.code == expected_code);
    FUZZ_CHECK((result != nullptr) == (expected_code == PATCH_OK));
    if (result != nullptr) {
        FUZZ_CHECK(result->length == expected.size());
        FUZZ_CHECK(result->length <= result->capacity);
        FUZZ_CHECK(expected.empty() ||
                   std::memcmp(result->data, expected.data(), expected.size()) == 0);
    }
    byte_buffer_free(result);
    return 0;
}
