// delta_patch over an arbitrary old value and delta, checked against a small
// independent reading of the delta format: the patch must give exactly the
// reference result, or fail exactly when the reference refuses the delta.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "delta/delta.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_reference.h"

namespace {

constexpr uint64_t MAX_RESULT = 2147483647u;

// The expected result of patching `old_value` with `delta`; false when the delta is refused.
bool reference_patch(const ByteBuffer &old_value, const ByteBuffer &delta, std::vector<uint8_t> &out) {
    if (delta.length == 1 && delta.data[0] == 0xF6) {
        out.assign(old_value.data, old_value.data + old_value.length);
        return true;
    }
    size_t position = 0;
    while (position < delta.length) {
        const RefItem item = read_item(delta.data + position, delta.length - position);
        if (!item.readable) {
            return false;
        }
        position += item.size;
        if (item.major == 0) {
            if (position >= delta.length) {
                return false;
            }
            const RefItem length = read_item(delta.data + position, delta.length - position);
            if (!length.readable || length.major != 0) {
                return false;
            }
            position += length.size;
            if (item.argument > old_value.length || length.argument > old_value.length - item.argument) {
                return false;
            }
            out.insert(out.end(), old_value.data + item.argument,
                       old_value.data + item.argument + length.argument);
        } else if (item.content_length > 0) {
            out.insert(out.end(), item.content, item.content + item.content_length);
        }
        if (out.size() > MAX_RESULT) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const FuzzPair input = fuzz_split(data, size);
    std::vector<uint8_t> expected;
    const bool accepted = reference_patch(input.first, input.second, expected);
    ByteBuffer *result = delta_patch(&input.first, &input.second);
    FUZZ_CHECK((result != nullptr) == accepted);
    if (result != nullptr) {
        FUZZ_CHECK(result->length == expected.size());
        FUZZ_CHECK(result->length <= result->capacity);
        FUZZ_CHECK(expected.empty() || std::memcmp(result->data, expected.data(), expected.size()) == 0);
    }
    byte_buffer_free(result);
    return 0;
}
