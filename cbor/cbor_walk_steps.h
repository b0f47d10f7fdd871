// The steps of cbor_walk_next, inline so that a decoder's loop sees the whole
// walk: its checks then fold into the decoder's own dispatch on the token. The
// common item (a scalar or a definite string in an array or map) takes one table
// look-up for every refusal its initial byte alone decides, and one branch for the
// frames whose items are restricted. Only cbor_walk.h includes this.
#pragma once

#include <array>

#include "cbor/cbor_head.h"
#include "cbor/cbor_reader.h"
#include "core/inline.h"

inline constexpr uint8_t CBOR_BREAK_BYTE = 0xFF;
inline constexpr unsigned CBOR_AI_INDEFINITE = 31;
inline constexpr uint64_t CBOR_WALK_UNCOUNTED = 0xFFFFFFFFFFFFFFFFull;

// Doubles the frame stack: false, with nothing changed, when memory runs out.
bool cbor_walk_grow(CborWalk *walk);
// Records the error and returns it. Out of line: errors end a walk, once.
int32_t cbor_walk_fail(CborWalk *walk, int32_t error, uint64_t offset, uint64_t detail = 0);
// The input's item is complete: DONE, or the error for bytes after it.
int32_t cbor_walk_finish(CborWalk *walk, CborToken *token);
// A token that runs past the window's end: in resumable mode NEED_MORE for the
// `wanted` bytes from `offset` (the window's end lies `have` bytes after it), with
// the innermost frame's count taken back when the item was `counted` in it; else the
// error. Out of line: met once per window.
int32_t cbor_walk_cut(CborWalk *walk, int32_t error, uint64_t offset, uint64_t detail,
                      uint64_t wanted, uint64_t have, bool counted);
// The window ends where an item should start: NO_ITEM at a sequence's end, else cut.
int32_t cbor_walk_window_end(CborWalk *walk, CborToken *token);
// The checks of an item inside an indefinite string or a bignum: 0 or the error.
int32_t cbor_walk_check_restricted(CborWalk *walk, const CborWalkFrame *frame, uint8_t initial);

// The refusals that an initial byte decides alone (0: none): reserved additional
// information, an indefinite length where the major type has none, and the simple
// values other than false, true, null and undefined (floats and the break aside).
constexpr std::array<int8_t, 256> cbor_walk_make_refusals() {
    std::array<int8_t, 256> refusals{};
    for (unsigned initial = 0; initial < 256; ++initial) {
        const unsigned major = initial >> 5u;
        const unsigned info = initial & 0x1Fu;
        if (info >= 28 && info <= 30) {
            refusals[initial] = CBOR_WALK_RESERVED;
        } else if (info == CBOR_AI_INDEFINITE && (major == 0 || major == 1 || major == 6)) {
            refusals[initial] = CBOR_WALK_NOT_INDEFINITE;
        } else if (major == 7 && (info < 20 || info == CBOR_AI_ONE_BYTE)) {
            refusals[initial] = CBOR_WALK_UNSUPPORTED_SIMPLE;
        }
    }
    return refusals;
}
inline constexpr std::array<int8_t, 256> cbor_walk_refusals = cbor_walk_make_refusals();

QM_ALWAYS_INLINE bool cbor_walk_push_frame(CborWalk *walk, const CborToken &token,
                                           uint64_t items) {
    if (walk->frame_count == walk->frame_capacity && !cbor_walk_grow(walk)) {
        return false;
    }
    CborWalkFrame &frame = walk->frames[walk->frame_count++];
    const bool container = token.kind == CBOR_TOKEN_ARRAY || token.kind == CBOR_TOKEN_MAP;
    frame.left = token.indefinite ? CBOR_WALK_UNCOUNTED : items;
    frame.seen = 0;
    frame.kind = static_cast<uint8_t>(token.kind);
    frame.indefinite = token.indefinite;
    frame.in_key = token.in_key;
    frame.is_map = token.kind == CBOR_TOKEN_MAP;
    frame.restricted = !container;
    walk->depth += container ? 1 : 0;
    walk->pending += token.indefinite ? 1 : items;
    return true;
}

QM_ALWAYS_INLINE int32_t cbor_walk_close_frame(CborWalk *walk, CborToken *token, uint64_t offset) {
    const CborWalkFrame &frame = walk->frames[--walk->frame_count];
    walk->depth -= frame.restricted ? 0 : 1;
    walk->pending -= frame.indefinite; // its break is read
    *token = CborToken{};
    token->kind = CBOR_TOKEN_END;
    token->indefinite = frame.indefinite;
    token->closes = frame.kind;
    token->offset = offset;
    token->argument = frame.seen;
    return CBOR_TOKEN_END;
}

// A break: closes an indefinite frame, or is refused.
QM_ALWAYS_INLINE int32_t cbor_walk_read_break(CborWalk *walk, const CborWalkFrame *frame,
                                              CborToken *token) {
    if (!frame->indefinite) {
        return cbor_walk_fail(walk, CBOR_WALK_STRAY_BREAK, walk->position);
    }
    if (frame->is_map && frame->seen % 2 != 0) {
        return cbor_walk_fail(walk, CBOR_WALK_BREAK_AFTER_KEY, walk->position);
    }
    const uint64_t offset = walk->position;
    walk->position += 1;
    return cbor_walk_close_frame(walk, token, offset);
}

// Tags 2 and 3 open a bignum frame; every other tag is refused.
QM_ALWAYS_INLINE int32_t cbor_walk_read_tag(CborWalk *walk, CborToken *token, uint64_t unread) {
    const unsigned info = token->initial_byte & 0x1Fu;
    const size_t count = cbor_argument_bytes(info);
    if (count >= unread) {
        return cbor_walk_cut(walk, CBOR_WALK_TRUNCATED, token->offset, 0, count + 1, unread, true);
    }
    uint64_t tag = count == 0 ? info : 0;
    for (size_t i = 1; i <= count; ++i) {
        tag = (tag << 8u) | walk->start[walk->position + i];
    }
    if (tag != 2 && tag != 3) {
        return cbor_walk_fail(walk, CBOR_WALK_UNSUPPORTED_TAG, token->offset, tag);
    }
    token->kind = CBOR_TOKEN_BIGNUM;
    token->width = static_cast<uint8_t>(count);
    token->argument = tag;
    walk->position += 1 + count;
    if (!cbor_walk_push_frame(walk, *token, 1)) {
        return cbor_walk_fail(walk, CBOR_WALK_NO_MEMORY, token->offset);
    }
    return CBOR_TOKEN_BIGNUM;
}

// The indefinite starts 5F, 7F, 9F, BF.
QM_ALWAYS_INLINE int32_t cbor_walk_read_indefinite(CborWalk *walk, CborToken *token) {
    token->kind = static_cast<int32_t>(token->initial_byte >> 5u);
    token->indefinite = 1;
    if (token->kind == CBOR_TOKEN_MAP && token->in_key) {
        return cbor_walk_fail(walk, CBOR_WALK_MAP_IN_KEY, token->offset);
    }
    walk->position += 1;
    if (!cbor_walk_push_frame(walk, *token, 0)) {
        return cbor_walk_fail(walk, CBOR_WALK_NO_MEMORY, token->offset);
    }
    return token->kind;
}

// A definite array or map: its count fits the unread input beyond what the open
// frames still need (each element takes at least one byte, each pair two) before a
// frame is opened for it. Checked against the unread input alone, a count could be
// announced again at every level of a nest.
QM_ALWAYS_INLINE int32_t cbor_walk_open_container(CborWalk *walk, CborToken *token,
                                                  uint64_t after_head) {
    const bool map = token->kind == CBOR_TOKEN_MAP;
    const uint64_t spare = after_head > walk->pending ? after_head - walk->pending : 0;
    if (token->argument > (map ? spare / 2 : spare)) {
        // The least the elements take, a byte each and two a pair, beside what the
        // open frames still need (saturated).
        const uint64_t elements = map && token->argument > CBOR_WALK_UNCOUNTED / 2
                                      ? CBOR_WALK_UNCOUNTED
                                      : token->argument * (map ? 2 : 1);
        const uint64_t least = elements > CBOR_WALK_UNCOUNTED - walk->pending
                                   ? CBOR_WALK_UNCOUNTED
                                   : elements + walk->pending;
        return cbor_walk_cut(walk, CBOR_WALK_COUNT_PAST_END, token->offset, token->argument,
                             least, after_head, true);
    }
    if (map && token->in_key) {
        return cbor_walk_fail(walk, CBOR_WALK_MAP_IN_KEY, token->offset);
    }
    walk->position += token->width + 1u;
    // A map's count is at most half the unread input, so doubling it cannot overflow.
    if (!cbor_walk_push_frame(walk, *token, map ? token->argument * 2 : token->argument)) {
        return cbor_walk_fail(walk, CBOR_WALK_NO_MEMORY, token->offset);
    }
    return token->kind;
}

// A NaN of half or single width keeps its sign and payload: the payload moves to the
// top of the double's fraction and the quiet bit is set, as widening a single NaN in
// hardware does (the reader's half and single forms keep no payload).
QM_ALWAYS_INLINE uint64_t cbor_walk_nan_bits(uint64_t sign, uint64_t fraction) {
    return (sign << 63) | CBOR_DOUBLE_QUIET_NAN | fraction;
}

QM_ALWAYS_INLINE uint64_t cbor_walk_half_bits(uint64_t half) {
    if ((half & 0x7C00u) == 0x7C00u && (half & 0x3FFu) != 0) {
        return cbor_walk_nan_bits(half >> 15, (half & 0x3FFu) << 42);
    }
    return cbor_half_to_double_bits(half);
}

QM_ALWAYS_INLINE uint64_t cbor_walk_single_bits(uint64_t single) {
    if ((single & 0x7F800000u) == 0x7F800000u && (single & 0x7FFFFFu) != 0) {
        return cbor_walk_nan_bits(single >> 31, (single & 0x7FFFFFu) << 29);
    }
    return cbor_single_to_double_bits(single);
}

// Major type 7 past the refusals: false, true, null, undefined and the floats.
QM_ALWAYS_INLINE int32_t cbor_walk_simple_or_float(CborToken *token, const CborHead &head) {
    const unsigned info = token->initial_byte & 0x1Fu;
    if (info < CBOR_AI_TWO_BYTES) {
        token->kind = CBOR_TOKEN_SIMPLE;
        token->argument = info;
        return CBOR_TOKEN_SIMPLE;
    }
    token->kind = CBOR_TOKEN_FLOAT;
    if (info == CBOR_AI_TWO_BYTES) {
        token->argument = cbor_walk_half_bits(head.argument);
    } else if (info == CBOR_AI_FOUR_BYTES) {
        token->argument = cbor_walk_single_bits(head.argument);
    }
    return CBOR_TOKEN_FLOAT;
}

// Integers, definite strings, definite arrays and maps, and major type 7, from the
// head rule's decoding.
QM_ALWAYS_INLINE int32_t cbor_walk_read_headed(CborWalk *walk, CborToken *token, uint64_t unread) {
    CborHead head;
    const bool whole = cbor_head_decode(walk->start + walk->position, unread, &head);
    token->kind = head.major_type;
    token->width = static_cast<uint8_t>(head.size - 1);
    token->argument = head.argument;
    if (!whole) {
        const uint64_t argument_bytes = cbor_head_argument_bytes(token->initial_byte);
        if (head.size == 1 && argument_bytes > 0) {
            return cbor_walk_cut(walk, CBOR_WALK_TRUNCATED, token->offset, 0, 1 + argument_bytes,
                                 unread, true);
        }
        return cbor_walk_cut(walk, CBOR_WALK_LENGTH_PAST_END, token->offset, head.content,
                             head.content, unread - head.size, true);
    }
    if (head.major_type == CBOR_TOKEN_ARRAY || head.major_type == CBOR_TOKEN_MAP) {
        return cbor_walk_open_container(walk, token, unread - head.size);
    }
    token->content = walk->start + walk->position + head.size;
    walk->position += head.size + head.content;
    return head.major_type == 7 ? cbor_walk_simple_or_float(token, head) : token->kind;
}

// The item starting at the position, inside `frame`.
QM_ALWAYS_INLINE int32_t cbor_walk_read_item(CborWalk *walk, CborWalkFrame *frame,
                                             CborToken *token) {
    const uint64_t unread = walk->length - walk->position;
    const uint8_t initial = walk->start[walk->position];
    *token = CborToken{};
    token->initial_byte = initial;
    token->offset = walk->position;
    if (initial == CBOR_BREAK_BYTE) {
        return cbor_walk_read_break(walk, frame, token);
    }
    if (cbor_walk_refusals[initial] != 0 || frame->restricted) {
        const int32_t status = cbor_walk_check_restricted(walk, frame, initial);
        if (status != 0) {
            return status;
        }
    }
    token->in_key = static_cast<uint8_t>(frame->in_key | (frame->is_map & ~frame->seen & 1u));
    frame->seen += 1;
    frame->left -= 1;
    walk->pending -= 1u - frame->indefinite;
    if (walk->depth > walk->depth_limit) {
        return cbor_walk_fail(walk, CBOR_WALK_TOO_DEEP, token->offset, walk->max_depth);
    }
    const unsigned major = initial >> 5u;
    if (major == 6) {
        return cbor_walk_read_tag(walk, token, unread);
    }
    if ((initial & 0x1Fu) == CBOR_AI_INDEFINITE) {
        return cbor_walk_read_indefinite(walk, token);
    }
    return cbor_walk_read_headed(walk, token, unread);
}

QM_ALWAYS_INLINE int32_t cbor_walk_next(CborWalk *walk, CborToken *token) {
    if (walk->error != 0) {
        return walk->error;
    }
    CborWalkFrame *frame = &walk->frames[walk->frame_count - 1];
    if (frame->left == 0) {
        return walk->frame_count == 1 ? cbor_walk_finish(walk, token)
                                      : cbor_walk_close_frame(walk, token, walk->position);
    }
    if (walk->position == walk->length) {
        return cbor_walk_window_end(walk, token);
    }
    return cbor_walk_read_item(walk, frame, token);
}
