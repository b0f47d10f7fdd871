#include "cbor/cbor_walk.h"

#include "core/memory.h"

namespace {

constexpr uint64_t FIRST_FRAMES = 16;

} // namespace

bool cbor_walk_grow(CborWalk *walk) {
    const uint64_t capacity = walk->frame_capacity == 0 ? FIRST_FRAMES : walk->frame_capacity * 2;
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

CborWalk *cbor_walk_new(const uint8_t *start, uint64_t length, uint64_t max_depth) {
    auto *walk = static_cast<CborWalk *>(core_alloc_zeroed(1, sizeof(CborWalk)));
    if (walk == nullptr) {
        return nullptr;
    }
    walk->start = start;
    walk->length = length;
    walk->max_depth = max_depth;
    return walk;
}

void cbor_walk_free(CborWalk *walk) {
    if (walk == nullptr) {
        return;
    }
    core_free(walk->frames);
    core_free(walk);
}
