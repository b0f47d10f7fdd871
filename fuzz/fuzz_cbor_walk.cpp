// The checked walk that loads and the diagnostic notation use, over arbitrary
// bytes (the first byte, when there is one, sets max_depth to 0..7). Every token
// must lie inside the input and move forward, every string's content must lie
// inside it, opens and ENDs must pair up, DONE must come only once the whole input
// is read, and an error must name an offset inside the input. The diagnostic
// writer must fail with the same error on the same bytes, and leak nothing.
#include <cstddef>
#include <cstdint>

#include "cbor/cbor_diagnose.h"
#include "cbor/cbor_walk.h"
#include "fuzz/fuzz_input.h"

namespace {

bool opens(const CborToken &token) {
    return token.kind == CBOR_TOKEN_ARRAY || token.kind == CBOR_TOKEN_MAP ||
           token.kind == CBOR_TOKEN_BIGNUM || token.indefinite;
}

// Walks the input to its end or first error, checking each token; returns the
// last status.
int32_t walk_checked(const uint8_t *data, uint64_t size, uint64_t max_depth) {
    CborWalk *walk = cbor_walk_new(data, size, max_depth);
    FUZZ_CHECK(walk != nullptr);
    CborToken token{};
    uint64_t open = 0;
    uint64_t last_offset = 0;
    int32_t status = 0;
    while ((status = cbor_walk_next(walk, &token)) >= 0 && status != CBOR_TOKEN_DONE) {
        FUZZ_CHECK(token.offset >= last_offset && token.offset <= size);
        last_offset = token.offset;
        FUZZ_CHECK(walk->position <= size);
        FUZZ_CHECK(max_depth == 0 || walk->depth <= max_depth + 1);
        FUZZ_CHECK(walk->depth < walk->frame_count);
        if (token.kind == CBOR_TOKEN_END) {
            FUZZ_CHECK(open > 0);
            open -= 1;
        } else if (opens(token)) {
            open += 1;
        }
        const bool definite_string =
            (token.kind == CBOR_TOKEN_BYTES || token.kind == CBOR_TOKEN_TEXT) && !token.indefinite;
        if (definite_string) {
            FUZZ_CHECK(token.content > data + token.offset);
            FUZZ_CHECK(token.argument <= size - static_cast<uint64_t>(token.content - data));
        }
        FUZZ_CHECK(open + 1 == walk->frame_count); // frames[0] is the input's
    }
    if (status == CBOR_TOKEN_DONE) {
        FUZZ_CHECK(open == 0 && walk->position == size);
        FUZZ_CHECK(cbor_walk_next(walk, &token) == CBOR_TOKEN_DONE);
    } else {
        FUZZ_CHECK(walk->error == status && walk->error_offset <= size);
        FUZZ_CHECK(cbor_walk_next(walk, &token) == status); // an error stays
    }
    cbor_walk_free(walk);
    return status;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const uint64_t max_depth = size > 0 ? data[0] % 8 : 0;
    const uint8_t *item = size > 0 ? data + 1 : data;
    const uint64_t length = size > 0 ? size - 1 : 0;
    const int32_t status = walk_checked(item, length, max_depth);

    CborWalk *walk = cbor_walk_new(item, length, max_depth);
    CborWriter *out = cbor_writer_new();
    FUZZ_CHECK(walk != nullptr && out != nullptr);
    const int32_t diagnosed = cbor_diagnose(walk, out);
    FUZZ_CHECK(diagnosed == (status == CBOR_TOKEN_DONE ? 0 : status));
    FUZZ_CHECK(diagnosed != 0 || out->length > 0);
    cbor_writer_free(out);
    cbor_walk_free(walk);
    return 0;
}
