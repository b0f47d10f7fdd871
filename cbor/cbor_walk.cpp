#include "cbor/cbor_walk.h"

#include "core/memory.h"

namespace {

constexpr uint64_t FIRST_FRAMES = 16;

} // namespace

bool cbor_walk_grow(CborWalk *walk) {
    const uint64_t capacity = walk->frame_capacity * 2;
    void *grown = core_realloc(walk->frames, capacity * sizeof(CborWalkFrame));
    if (grown == nullptr) {
        return false;
    }
    walk->frames = static_cast<CborWalkFrame *>(grown);
    walk->frame_capacity = capacity;
    return true;
}

int32_t cbor_walk_fail(CborWalk *walk, int32_t error, uint64_t offset, uint64_t detail) {
    walk->error = error;
    walk->error_offset = offset;
    walk->error_detail = detail;
    return error;
}

int32_t cbor_walk_finish(CborWalk *walk, CborToken *token) {
    *token = CborToken{};
    token->kind = CBOR_TOKEN_DONE;
    token->offset = walk->position;
    if (walk->position != walk->length) {
        return cbor_walk_fail(walk, CBOR_WALK_TRAILING, walk->position,
                              walk->length - walk->position);
    }
    return CBOR_TOKEN_DONE;
}

int32_t cbor_walk_check_restricted(CborWalk *walk, const CborWalkFrame *frame, uint8_t initial) {
    const unsigned major = initial >> 5u;
    const bool string_frame = frame->kind == CBOR_TOKEN_BYTES || frame->kind == CBOR_TOKEN_TEXT;
    if (string_frame && !(cbor_is_definite_string(initial) && major == frame->kind)) {
        return cbor_walk_fail(walk, CBOR_WALK_BAD_CHUNK, walk->position, frame->kind);
    }
    if (frame->kind == CBOR_TOKEN_BIGNUM && major != CBOR_TOKEN_BYTES) {
        return cbor_walk_fail(walk, CBOR_WALK_BIGNUM_CONTENT, walk->position);
    }
    const int32_t refusal = cbor_walk_refusals[initial];
    return refusal == 0 ? 0 : cbor_walk_fail(walk, refusal, walk->position, initial);
}

CborWalk *cbor_walk_new(const uint8_t *start, uint64_t length, uint64_t max_depth) {
    auto *walk = static_cast<CborWalk *>(core_alloc_zeroed(1, sizeof(CborWalk)));
    auto *frames = static_cast<CborWalkFrame *>(
        walk == nullptr ? nullptr : core_alloc_zeroed(FIRST_FRAMES, sizeof(CborWalkFrame)));
    if (frames == nullptr) {
        core_free(walk);
        return nullptr;
    }
    walk->start = start;
    walk->length = length;
    walk->max_depth = max_depth;
    walk->depth_limit = max_depth == 0 ? CBOR_WALK_UNCOUNTED : max_depth;
    walk->frames = frames;
    walk->frame_capacity = FIRST_FRAMES;
    // The input's own frame: one item, no break closes it.
    walk->frame_count = 1;
    frames[0].left = 1;
    frames[0].kind = CBOR_TOKEN_DONE;
    walk->pending = 1;
    return walk;
}

void cbor_walk_free(CborWalk *walk) {
    if (walk == nullptr) {
        return;
    }
    core_free(walk->frames);
    core_free(walk);
}
