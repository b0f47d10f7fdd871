/*
 * The out-of-line steps of the walk whose inline loop is in cbor_walk_steps.h, plus creation,
 * freeing and the mode setters. Every error is stored by cbor_walk_fail, and cbor_walk_next
 * returns that stored error on every later call. In resumable mode, cbor_walk_cut instead gives
 * back the count that cbor_walk_read_item took. The same item is then read again from its initial
 * byte once cbor_walk_feed supplies a longer window.
 */
#include "cbor/cbor_walk.h"

#include "core/memory.h"

namespace {

// With the input's frame plus 16 open ones the stack is full, so opening a seventeenth frame makes
// cbor_walk_grow double it to 32.
constexpr uint64_t FIRST_FRAMES = 16;

} // namespace

bool cbor_walk_grow(CborWalk *walk) {
    // The walk is left untouched on failure, so the caller can still report CBOR_WALK_NO_MEMORY.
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
    // Sequence mode re-arms the input's frame for one more item and restores the pending byte that
    // item stands for. The next call then reads the next item or reports NO_ITEM.
    if (walk->sequence != 0) {
        walk->frames[0].left = 1; // the next item, if any
        walk->pending += 1;
        return CBOR_TOKEN_DONE;
    }
    // Wanted is one more than have, so NEED_MORE asks for one byte past the window. Only a last
    // window, where cbor_walk_feed clears partial, decides between DONE and TRAILING.
    if (walk->partial != 0) {
        // How many bytes follow the item only the input's end tells.
        return cbor_walk_cut(walk, CBOR_WALK_TRUNCATED, walk->position, 0,
                             walk->length - walk->position + 1, walk->length - walk->position,
                             false);
    }
    // The detail is the count of leftover bytes: in a 10-byte input whose item ends at 7, TRAILING
    // carries detail 3.
    if (walk->position != walk->length) {
        return cbor_walk_fail(walk, CBOR_WALK_TRAILING, walk->position,
                              walk->length - walk->position);
    }
    return CBOR_TOKEN_DONE;
}

int32_t cbor_walk_cut(CborWalk *walk, int32_t error, uint64_t offset, uint64_t detail,
                      uint64_t wanted, uint64_t have, bool counted) {
    // Outside resumable mode, the window's end is the input's end, so the cut is the error itself.
    if (walk->partial == 0) {
        return cbor_walk_fail(walk, error, offset, detail);
    }
    // Undoes cbor_walk_read_item's seen, left and pending steps for this item, so the next call
    // rereads it. An indefinite frame never took a pending byte, and its all-ones left returns to
    // all ones.
    if (counted) {
        CborWalkFrame &frame = walk->frames[walk->frame_count - 1];
        frame.seen -= 1;
        frame.left += 1;
        walk->pending += 1u - frame.indefinite;
    }
    // Example: a 0x19 head with 1 of its 3 bytes in the window gives wanted 3, have 1, needed 2.
    walk->needed = wanted - have;
    return CBOR_WALK_NEED_MORE;
}

int32_t cbor_walk_window_end(CborWalk *walk, CborToken *token) {
    // NO_ITEM needs a final window that ends where a fresh item would start. A window ending
    // inside an item, or before the single item, is cut: NEED_MORE for one byte in resumable mode,
    // TRUNCATED otherwise.
    if (walk->sequence != 0 && walk->partial == 0 && cbor_walk_between_items(walk)) {
        *token = CborToken{};
        token->kind = CBOR_TOKEN_NO_ITEM;
        token->offset = walk->position;
        return CBOR_TOKEN_NO_ITEM;
    }
    return cbor_walk_cut(walk, CBOR_WALK_TRUNCATED, walk->position, 0, 1, 0, false);
}

int32_t cbor_walk_check_restricted(CborWalk *walk, const CborWalkFrame *frame, uint8_t initial) {
    const unsigned major = initial >> 5u;
    const bool string_frame = frame->kind == CBOR_TOKEN_BYTES || frame->kind == CBOR_TOKEN_TEXT;
    // The BYTES and TEXT kind values equal their major types, so a chunk must be a definite string
    // of the frame's own major type.
    if (string_frame && !(cbor_is_definite_string(initial) && major == frame->kind)) {
        return cbor_walk_fail(walk, CBOR_WALK_BAD_CHUNK, walk->position, frame->kind);
    }
    // A bignum takes only major type 2, so its byte string may be definite or indefinite.
    if (frame->kind == CBOR_TOKEN_BIGNUM && major != CBOR_TOKEN_BYTES) {
        return cbor_walk_fail(walk, CBOR_WALK_BIGNUM_CONTENT, walk->position);
    }
    // cbor_walk_read_item sends every byte with a table refusal here, so those refusals apply
    // inside restricted frames too.
    const int32_t refusal = cbor_walk_refusals[initial];
    return refusal == 0 ? 0 : cbor_walk_fail(walk, refusal, walk->position, initial);
}

CborWalk *cbor_walk_new(const uint8_t *start, uint64_t length, uint64_t max_depth) {
    // Both blocks start zeroed, so position, depth, error and the mode flags begin at 0. Frames
    // are not allocated when walk is null, so one test covers both failures.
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
    // With a limit of all ones, depth > depth_limit can never hold, so no-limit needs no test of
    // its own.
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

void cbor_walk_set_sequence(CborWalk *walk) {
    walk->sequence = 1;
}

void cbor_walk_set_partial(CborWalk *walk) {
    walk->partial = 1;
}

void cbor_walk_feed(CborWalk *walk, const uint8_t *start, uint64_t length, bool last) {
    // The new window begins at the old window's first unread byte. Example: after 60 of 100 bytes,
    // origin grows by 60 and position restarts at 0.
    walk->origin += walk->position;
    walk->start = start;
    walk->length = length;
    walk->position = 0;
    walk->partial = last ? 0 : 1;
}

bool cbor_walk_between_items(const CborWalk *walk) {
    // Only the input's frame is open, and its one item is not yet begun.
    return walk->frame_count == 1 && walk->frames[0].left == 1;
}
