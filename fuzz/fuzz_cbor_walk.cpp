// The checked walk that loads and the diagnostic notation use, over arbitrary
// bytes (the first byte, when there is one, sets max_depth to 0..7 and, by its
// bit 8, sequence mode). Every token must lie inside the input and move forward,
// every string's content must lie inside it, opens and ENDs must pair up, DONE
// must come only once the whole input is read, and an error must name an offset
// inside the input. The diagnostic writer must fail with the same error on the
// same bytes, and leak nothing. In resumable mode the input arrives in windows:
// cut in two at every position, and grown by exactly the bytes the walk asks for;
// each must give the one-window tokens, status and error, with every window a
// fresh copy so that a token pointing into an old one is caught.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cbor/cbor_diagnose.h"
#include "cbor/cbor_walk.h"
#include "fuzz/fuzz_input.h"

namespace {

struct Mode {
    uint64_t max_depth;
    bool sequence;
};

CborWalk *new_walk(const uint8_t *data, uint64_t size, Mode mode) {
    CborWalk *walk = cbor_walk_new(data, size, mode.max_depth);
    FUZZ_CHECK(walk != nullptr);
    if (mode.sequence) {
        cbor_walk_set_sequence(walk);
    }
    return walk;
}

// What a walk hands out, with offsets in the input's terms and string contents
// compared byte for byte.
struct Seen {
    int32_t kind;
    uint8_t width;
    uint8_t indefinite;
    uint8_t in_key;
    uint8_t closes;
    uint64_t offset;
    uint64_t argument;
    uint64_t content; // input offset of a definite string's content
};

bool same(const Seen &a, const Seen &b) {
    return a.kind == b.kind && a.width == b.width && a.indefinite == b.indefinite &&
           a.in_key == b.in_key && a.closes == b.closes && a.offset == b.offset &&
           a.argument == b.argument && a.content == b.content;
}

bool definite_string(const CborToken &token) {
    return (token.kind == CBOR_TOKEN_BYTES || token.kind == CBOR_TOKEN_TEXT) && !token.indefinite;
}

Seen seen_of(const CborWalk *walk, const CborToken &token, const uint8_t *input) {
    Seen seen{token.kind,  token.width, token.indefinite, token.in_key, token.closes,
              walk->origin + token.offset, token.argument, 0};
    if (definite_string(token)) {
        seen.content = walk->origin + static_cast<uint64_t>(token.content - walk->start);
        FUZZ_CHECK(std::memcmp(token.content, input + seen.content, token.argument) == 0);
    }
    return seen;
}

struct Outcome {
    std::vector<Seen> tokens;
    int32_t status;
    uint64_t error_offset;
    uint64_t error_detail;
};

bool ended(int32_t status, Mode mode) {
    return status < 0 || status == CBOR_TOKEN_NO_ITEM ||
           (status == CBOR_TOKEN_DONE && !mode.sequence);
}

Outcome whole_outcome(const uint8_t *data, uint64_t size, Mode mode) {
    CborWalk *walk = new_walk(data, size, mode);
    Outcome outcome{};
    CborToken token{};
    while (!ended(outcome.status = cbor_walk_next(walk, &token), mode)) {
        outcome.tokens.push_back(seen_of(walk, token, data));
    }
    outcome.error_offset = walk->error_offset;
    outcome.error_detail = walk->error_detail;
    cbor_walk_free(walk);
    return outcome;
}

// A heap copy of input bytes [from, to): the walk's next window.
uint8_t *window_copy(const uint8_t *data, uint64_t from, uint64_t to) {
    auto *window = static_cast<uint8_t *>(std::malloc(to - from + 1));
    FUZZ_CHECK(window != nullptr);
    if (to > from) {
        std::memcpy(window, data + from, to - from);
    }
    return window;
}

// The input in windows: the first ends at `cut` (0: grown by what the walk asks
// for alone); each next one starts at the walk's position and reaches `needed`
// further, to the input's end at most.
bool cut_error(int32_t status) {
    return status == CBOR_WALK_TRUNCATED || status == CBOR_WALK_LENGTH_PAST_END ||
           status == CBOR_WALK_COUNT_PAST_END;
}

Outcome windowed_outcome(const uint8_t *data, uint64_t size, Mode mode, uint64_t cut,
                         int32_t whole_status) {
    CborWalk *walk = new_walk(data, size, mode);
    uint64_t end = cut < size ? cut : size;
    uint8_t *window = window_copy(data, 0, end);
    cbor_walk_feed(walk, window, end, end == size);
    Outcome outcome{};
    CborToken token{};
    for (;;) {
        outcome.status = cbor_walk_next(walk, &token);
        if (outcome.status == CBOR_WALK_NEED_MORE) {
            FUZZ_CHECK(walk->needed > 0 && walk->error == 0 && walk->partial != 0);
            // Never more than the token needs: where the input cannot give it,
            // the whole walk ends in a cut there.
            const uint64_t have = size - (walk->origin + walk->length);
            FUZZ_CHECK(walk->needed <= have || cut_error(whole_status));
            const uint64_t from = walk->origin + walk->position;
            end = cut == 0 && walk->needed < size - end ? end + walk->needed : size;
            std::free(window);
            window = window_copy(data, from, end);
            cbor_walk_feed(walk, window, end - from, end == size);
            continue;
        }
        if (ended(outcome.status, mode)) {
            break;
        }
        outcome.tokens.push_back(seen_of(walk, token, data));
    }
    outcome.error_offset = walk->origin + walk->error_offset;
    outcome.error_detail = walk->error_detail;
    std::free(window);
    cbor_walk_free(walk);
    return outcome;
}

void check_same(const Outcome &whole, const Outcome &windowed) {
    FUZZ_CHECK(windowed.status == whole.status);
    FUZZ_CHECK(windowed.tokens.size() == whole.tokens.size());
    for (size_t i = 0; i < whole.tokens.size(); ++i) {
        FUZZ_CHECK(same(windowed.tokens[i], whole.tokens[i]));
    }
    if (whole.status < 0) {
        FUZZ_CHECK(windowed.error_offset == whole.error_offset);
        FUZZ_CHECK(windowed.error_detail == whole.error_detail);
    }
}

void check_windows(const uint8_t *data, uint64_t size, Mode mode) {
    const Outcome whole = whole_outcome(data, size, mode);
    check_same(whole, windowed_outcome(data, size, mode, 0, whole.status));
    for (uint64_t cut = 1; cut <= size; ++cut) {
        check_same(whole, windowed_outcome(data, size, mode, cut, whole.status));
    }
}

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
    const bool sequence = size > 0 && (data[0] & 8u) != 0;
    const uint8_t *item = size > 0 ? data + 1 : data;
    const uint64_t length = size > 0 ? size - 1 : 0;
    check_windows(item, length, Mode{max_depth, sequence});
    if (sequence) {
        return 0;
    }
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
