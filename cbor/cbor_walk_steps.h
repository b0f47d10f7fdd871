// The steps of cbor_walk_next, inline so that a decoder's loop sees the whole
// walk: its checks then fold into the decoder's own dispatch on the token.
// Only cbor_walk.h includes this.
#pragma once

#include "cbor/cbor_head.h"
#include "cbor/cbor_reader.h"
#include "core/inline.h"

// Doubles the frame stack: false, with nothing changed, when memory runs out.
bool cbor_walk_grow(CborWalk *walk);

inline constexpr uint8_t CBOR_BREAK_BYTE = 0xFF;
inline constexpr unsigned CBOR_AI_INDEFINITE = 31;

// Records the error and returns it. Out of line: errors end a walk, once.
int32_t cbor_walk_fail(CborWalk *walk, int32_t error, uint64_t offset, uint64_t detail = 0);

QM_ALWAYS_INLINE CborWalkFrame *cbor_walk_top_frame(CborWalk *walk) {
    return walk->frame_count == 0 ? nullptr : &walk->frames[walk->frame_count - 1];
}

QM_ALWAYS_INLINE bool cbor_walk_push_frame(CborWalk *walk, const CborToken &token,
                                           uint64_t items) {
    if (walk->frame_count == walk->frame_capacity && !cbor_walk_grow(walk)) {
        return false;
    }
    CborWalkFrame &frame = walk->frames[walk->frame_count++];
    frame.left = items;
    frame.seen = 0;
    frame.kind = static_cast<uint8_t>(token.kind);
    frame.indefinite = token.indefinite;
    frame.in_key = token.in_key;
    if (token.kind == CBOR_TOKEN_ARRAY || token.kind == CBOR_TOKEN_MAP) {
        walk->depth += 1;
    }
    return true;
}

// Closes the innermost frame; the top item is complete once none is left.
QM_ALWAYS_INLINE int32_t cbor_walk_close_frame(CborWalk *walk, CborToken *token, uint64_t offset) {
    const CborWalkFrame frame = walk->frames[--walk->frame_count];
    if (frame.kind == CBOR_TOKEN_ARRAY || frame.kind == CBOR_TOKEN_MAP) {
        walk->depth -= 1;
    }
    *token = CborToken{};
    token->kind = CBOR_TOKEN_END;
    token->indefinite = frame.indefinite;
    token->closes = frame.kind;
    token->offset = offset;
    token->argument = frame.seen;
    walk->finished = walk->frame_count == 0;
    return CBOR_TOKEN_END;
}

// The item at the position may stand where the innermost frame puts it: a chunk
// of an indefinite string is a definite string of the same major type, a bignum
// holds a byte string. Then counts it as one of the frame's items.
QM_ALWAYS_INLINE int32_t cbor_walk_admit_item(CborWalk *walk, CborWalkFrame *frame,
                                              uint8_t initial, CborToken *token) {
    if (frame == nullptr) {
        return 0;
    }
    const unsigned major = initial >> 5u;
    const bool definite_string = cbor_is_definite_string(initial);
    if ((frame->kind == CBOR_TOKEN_BYTES || frame->kind == CBOR_TOKEN_TEXT) &&
        !(definite_string && major == frame->kind)) {
        return cbor_walk_fail(walk, CBOR_WALK_BAD_CHUNK, walk->position, frame->kind);
    }
    if (frame->kind == CBOR_TOKEN_BIGNUM && major != CBOR_TOKEN_BYTES) {
        return cbor_walk_fail(walk, CBOR_WALK_BIGNUM_CONTENT, walk->position);
    }
    token->in_key = frame->in_key || (frame->kind == CBOR_TOKEN_MAP && frame->seen % 2 == 0);
    frame->seen += 1;
    frame->left -= frame->indefinite ? 0 : 1;
    return 0;
}

// A break: closes an indefinite frame, or is refused.
QM_ALWAYS_INLINE int32_t cbor_walk_read_break(CborWalk *walk, CborToken *token) {
    const CborWalkFrame *frame = cbor_walk_top_frame(walk);
    if (frame == nullptr || !frame->indefinite) {
        return cbor_walk_fail(walk, CBOR_WALK_STRAY_BREAK, walk->position);
    }
    if (frame->kind == CBOR_TOKEN_MAP && frame->seen % 2 != 0) {
        return cbor_walk_fail(walk, CBOR_WALK_BREAK_AFTER_KEY, walk->position);
    }
    const uint64_t offset = walk->position;
    walk->position += 1;
    return cbor_walk_close_frame(walk, token, offset);
}

// The big-endian argument of `count` bytes at `at`.
QM_ALWAYS_INLINE uint64_t cbor_walk_argument_at(const uint8_t *at, size_t count) {
    uint64_t value = 0;
    for (size_t i = 0; i < count; ++i) {
        value = (value << 8u) | at[i];
    }
    return value;
}

// Tags 2 and 3 open a bignum frame; every other tag is refused.
QM_ALWAYS_INLINE int32_t cbor_walk_read_tag(CborWalk *walk, CborToken *token, uint64_t unread) {
    const unsigned info = token->initial_byte & 0x1Fu;
    const size_t count = cbor_argument_bytes(info);
    if (count >= unread) {
        return cbor_walk_fail(walk, CBOR_WALK_TRUNCATED, token->offset);
    }
    const uint64_t tag =
        count == 0 ? info : cbor_walk_argument_at(walk->start + walk->position + 1, count);
    if (tag != 2 && tag != 3) {
        return cbor_walk_fail(walk, CBOR_WALK_UNSUPPORTED_TAG, token->offset, tag);
    }
    token->kind = CBOR_TOKEN_BIGNUM;
    token->width = static_cast<uint8_t>(count);
    token->argument = tag;
    walk->position += 1 + count;
    return 0;
}

// Major type 7: the simple values false, true, null, undefined and the floats.
QM_ALWAYS_INLINE int32_t cbor_walk_read_simple_or_float(CborWalk *walk, CborToken *token,
                                                        const CborHead &head) {
    const unsigned info = token->initial_byte & 0x1Fu;
    if (info >= 20 && info <= 23) {
        token->kind = CBOR_TOKEN_SIMPLE;
        token->argument = info;
        return 0;
    }
    if (info < CBOR_AI_TWO_BYTES) {
        return cbor_walk_fail(walk, CBOR_WALK_UNSUPPORTED_SIMPLE, token->offset,
                              token->initial_byte);
    }
    token->kind = CBOR_TOKEN_FLOAT;
    if (info == CBOR_AI_TWO_BYTES) {
        token->argument = cbor_half_to_double_bits(head.argument);
    } else if (info == CBOR_AI_FOUR_BYTES) {
        token->argument = cbor_single_to_double_bits(head.argument);
    }
    return 0;
}

// Integers, strings, arrays, maps and major type 7, from the head rule's decoding.
QM_ALWAYS_INLINE int32_t cbor_walk_read_headed(CborWalk *walk, CborToken *token, uint64_t unread) {
    CborHead head{};
    const bool whole = cbor_head_decode(walk->start + walk->position, unread, &head);
    if (!whole && head.size == 1 && cbor_head_argument_bytes(token->initial_byte) > 0) {
        return cbor_walk_fail(walk, CBOR_WALK_TRUNCATED, token->offset);
    }
    token->kind = head.major_type;
    token->width = static_cast<uint8_t>(head.size - 1);
    token->argument = head.argument;
    if (!whole) {
        return cbor_walk_fail(walk, CBOR_WALK_LENGTH_PAST_END, token->offset, head.content);
    }
    const uint64_t after_head = unread - head.size;
    // Each element takes at least one byte, each pair two.
    const bool map = head.major_type == CBOR_TOKEN_MAP;
    if ((head.major_type == CBOR_TOKEN_ARRAY && head.argument > after_head) ||
        (map && head.argument > after_head / 2)) {
        return cbor_walk_fail(walk, CBOR_WALK_COUNT_PAST_END, token->offset, head.argument);
    }
    if (head.major_type == 7) {
        const int32_t status = cbor_walk_read_simple_or_float(walk, token, head);
        if (status != 0) {
            return status;
        }
    }
    token->content = walk->start + walk->position + head.size;
    walk->position += head.size + head.content;
    return 0;
}

// The indefinite starts 5F, 7F, 9F, BF.
QM_ALWAYS_INLINE void cbor_walk_read_indefinite(CborWalk *walk, CborToken *token) {
    token->kind = static_cast<int32_t>(token->initial_byte >> 5u);
    token->indefinite = 1;
    walk->position += 1;
}

// Refusals that the initial byte alone decides.
QM_ALWAYS_INLINE int32_t cbor_walk_check_initial(CborWalk *walk, const CborToken &token) {
    const unsigned info = token.initial_byte & 0x1Fu;
    const unsigned major = token.initial_byte >> 5u;
    if (info >= 28 && info <= 30) {
        return cbor_walk_fail(walk, CBOR_WALK_RESERVED, token.offset, token.initial_byte);
    }
    if (info == CBOR_AI_INDEFINITE && (major == 0 || major == 1 || major == 6)) {
        return cbor_walk_fail(walk, CBOR_WALK_NOT_INDEFINITE, token.offset, token.initial_byte);
    }
    if (major == 5 && token.in_key) {
        return cbor_walk_fail(walk, CBOR_WALK_MAP_IN_KEY, token.offset);
    }
    if (walk->max_depth != 0 && walk->depth > walk->max_depth) {
        return cbor_walk_fail(walk, CBOR_WALK_TOO_DEEP, token.offset, walk->max_depth);
    }
    return 0;
}

// Opens a frame for what holds further items: arrays, maps, indefinite strings, tags.
QM_ALWAYS_INLINE int32_t cbor_walk_open_frame(CborWalk *walk, const CborToken &token) {
    uint64_t items = 0;
    switch (token.kind) {
    case CBOR_TOKEN_ARRAY:
        items = token.argument;
        break;
    case CBOR_TOKEN_MAP:
        items = token.argument * 2; // at most the unread input, so no overflow
        break;
    case CBOR_TOKEN_BIGNUM:
        items = 1;
        break;
    case CBOR_TOKEN_BYTES:
    case CBOR_TOKEN_TEXT:
        if (token.indefinite) {
            break;
        }
        [[fallthrough]];
    default:
        walk->finished = walk->frame_count == 0;
        return 0;
    }
    if (!cbor_walk_push_frame(walk, token, items)) {
        return cbor_walk_fail(walk, CBOR_WALK_NO_MEMORY, token.offset);
    }
    return 0;
}

// The item starting at the position.
QM_ALWAYS_INLINE int32_t cbor_walk_read_item(CborWalk *walk, CborToken *token) {
    const uint64_t unread = walk->length - walk->position;
    const uint8_t initial = walk->start[walk->position];
    *token = CborToken{};
    token->initial_byte = initial;
    token->offset = walk->position;
    if (initial == CBOR_BREAK_BYTE) {
        return cbor_walk_read_break(walk, token);
    }
    CborWalkFrame *frame = cbor_walk_top_frame(walk);
    int32_t status = cbor_walk_admit_item(walk, frame, initial, token);
    if (status == 0) {
        status = cbor_walk_check_initial(walk, *token);
    }
    if (status != 0) {
        return status;
    }
    const unsigned major = initial >> 5u;
    if (major == 6) {
        status = cbor_walk_read_tag(walk, token, unread);
    } else if ((initial & 0x1Fu) == CBOR_AI_INDEFINITE) {
        cbor_walk_read_indefinite(walk, token);
    } else {
        status = cbor_walk_read_headed(walk, token, unread);
    }
    if (status == 0) {
        status = cbor_walk_open_frame(walk, *token);
    }
    return status != 0 ? status : token->kind;
}

QM_ALWAYS_INLINE int32_t cbor_walk_next(CborWalk *walk, CborToken *token) {
    if (walk->error != 0) {
        return walk->error;
    }
    if (walk->finished) {
        *token = CborToken{};
        token->kind = CBOR_TOKEN_DONE;
        token->offset = walk->position;
        if (walk->position != walk->length) {
            return cbor_walk_fail(walk, CBOR_WALK_TRAILING, walk->position,
                                  walk->length - walk->position);
        }
        return CBOR_TOKEN_DONE;
    }
    const CborWalkFrame *frame = cbor_walk_top_frame(walk);
    if (frame != nullptr && !frame->indefinite && frame->left == 0) {
        return cbor_walk_close_frame(walk, token, walk->position);
    }
    if (walk->position == walk->length) {
        return cbor_walk_fail(walk, CBOR_WALK_TRUNCATED, walk->position);
    }
    return cbor_walk_read_item(walk, token);
}
