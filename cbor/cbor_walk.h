// CborWalk: a checked walk over exactly one CBOR item (RFC 8949), one token per
// call, for decoders that build values (loads) or text (the diagnostic form); or,
// in sequence mode, over items that follow one another (RFC 8742), one at a time.
//
// The walk keeps the nesting on a heap stack of frames, so no input depth can
// reach the C stack. It hands out every item start, every string as a view into
// the input (never a copy), and one END token per array, map, indefinite string
// and tag, so a builder needs no counts of its own. Everything the input can get
// wrong is refused here, before the builder sees it: a length is checked against
// the unread input, and a count against what the unread input holds beyond the
// least that the open frames still need, before any token announces them. So the
// counts of all open containers together never exceed the input's length, and no
// caller allocates for bytes that are not there. Errors are stable negative codes
// with the offset of the byte at fault; cbor/binding/ turns them into messages.
//
// Resumable mode, for input that arrives in pieces (files): the walk sees a window
// of the input, and where a token would run past the window's end it returns
// CBOR_WALK_NEED_MORE with `needed`, the bytes the window must grow by at least,
// and changes nothing; the caller hands it a longer window (cbor_walk_feed) and
// calls again. Lengths and counts are then checked against the window, so nothing
// is announced before the bytes that back it are held. Only the last window's end
// is the input's end, where a cut item is the truncated error.
#pragma once

#include <cstdint>

#include "core/inline.h"

enum CborTokenKind : int32_t {
    CBOR_TOKEN_UINT = 0,   // argument: the value
    CBOR_TOKEN_NEGINT = 1, // argument: n of the value -1 - n
    CBOR_TOKEN_BYTES = 2,  // a definite string or chunk: content, argument (length);
    CBOR_TOKEN_TEXT = 3,   //   or the start of an indefinite one (indefinite set)
    CBOR_TOKEN_ARRAY = 4,  // argument: element count (0 when indefinite)
    CBOR_TOKEN_MAP = 5,    // argument: pair count (0 when indefinite)
    CBOR_TOKEN_BIGNUM = 6, // tag 2 or 3 (argument); its byte string follows
    CBOR_TOKEN_FLOAT = 7,  // argument: the value's double bits; width: 2, 4 or 8
    CBOR_TOKEN_SIMPLE = 8, // argument: 20 false, 21 true, 22 null, 23 undefined
    CBOR_TOKEN_END = 9,    // closes the innermost array, map, indefinite string or tag:
                           //   closes (its kind), indefinite, argument (items it held)
    CBOR_TOKEN_DONE = 10,  // the one item is complete and no byte follows it
                           //   (sequence mode: an item is complete)
    CBOR_TOKEN_NO_ITEM = 11, // sequence mode: the input ends between items
};

enum CborWalkError : int32_t {
    CBOR_WALK_TRUNCATED = -1,          // the input ends inside an item or its head
    CBOR_WALK_LENGTH_PAST_END = -2,    // a string's length exceeds the unread input
    CBOR_WALK_COUNT_PAST_END = -3,     // an array's or map's count exceeds the unread input
    CBOR_WALK_RESERVED = -4,           // additional information 28 to 30
    CBOR_WALK_NOT_INDEFINITE = -5,     // 1F, 3F, DF: no indefinite form exists
    CBOR_WALK_UNSUPPORTED_SIMPLE = -6, // E0 to F3 and F8
    CBOR_WALK_UNSUPPORTED_TAG = -7,    // detail: the tag number
    CBOR_WALK_BIGNUM_CONTENT = -8,     // tag 2 or 3 around something other than bytes
    CBOR_WALK_STRAY_BREAK = -9,        // FF outside an indefinite array, map or string
    CBOR_WALK_BAD_CHUNK = -10,         // an indefinite string's chunk of another kind
    CBOR_WALK_MAP_IN_KEY = -11,        // a map as (or inside) a map key
    CBOR_WALK_TOO_DEEP = -12,          // detail: the limit
    CBOR_WALK_TRAILING = -13,          // detail: how many bytes follow the item
    CBOR_WALK_BREAK_AFTER_KEY = -14,   // an indefinite map closed between key and value
    CBOR_WALK_NO_MEMORY = -15,
    CBOR_WALK_NEED_MORE = -16, // resumable mode: not an error, nothing changed; the
                               //   window must grow by `needed` bytes at least
};

struct CborToken {
    int32_t kind;
    uint8_t initial_byte;
    uint8_t width;      // argument bytes of the head: 0, 1, 2, 4 or 8
    uint8_t indefinite; // an indefinite array, map or string starts
    uint8_t in_key;     // the item is a map key or lies inside one
    uint8_t closes;     // END: the kind of token that opened what it closes
    uint64_t offset;    // of the initial byte (END: of the break, or where the item ended)
    uint64_t argument;
    const uint8_t *content; // definite strings: their bytes in the input
};

// One open array, map, indefinite string or tag. The stack's first frame stands for
// the input itself, which holds one item: no step needs to ask whether a frame is open.
struct CborWalkFrame {
    uint64_t left; // items still to come; all ones for an indefinite frame, which
                   // never counts down to 0 (no input holds that many items)
    uint64_t seen; // items begun so far (a map's keys are the even ones)
    uint8_t kind;  // the token kind that opened it (CBOR_TOKEN_DONE: the input)
    uint8_t indefinite;
    uint8_t in_key; // the frame is a map key or lies inside one
    uint8_t is_map;
    uint8_t restricted; // an indefinite string or a bignum: its items are checked
};

struct CborWalk {
    const uint8_t *start;  // the window: the whole input, unless resumable
    uint64_t length;
    uint64_t position;     // next unread byte
    uint64_t max_depth;    // arrays and maps an item may lie in; 0: no limit
    uint64_t depth_limit;  // max_depth, or all ones for no limit
    uint64_t depth;        // open arrays and maps
    uint64_t pending;      // bytes the open frames still need at least: one per item
                           // still to come in a definite frame, one per indefinite
                           // frame for its break
    CborWalkFrame *frames; // frames[0] is the input's
    uint64_t frame_count;
    uint64_t frame_capacity;
    int32_t error; // the error returned, 0 while none
    uint64_t error_offset;
    uint64_t error_detail;
    uint64_t origin;  // the input's offset of start[0]: bytes earlier windows held
    uint64_t needed;  // after CBOR_WALK_NEED_MORE
    uint8_t sequence; // DONE after each item, NO_ITEM where the input ends between them
    uint8_t partial;  // more input may follow the window (resumable mode)
};

// A walk over `length` bytes at `start`, which must outlive it; null when memory
// runs out.
CborWalk *cbor_walk_new(const uint8_t *start, uint64_t length, uint64_t max_depth);
void cbor_walk_free(CborWalk *walk);
// Sequence mode: items follow one another; each ends in DONE, and the input's end
// before the first byte of an item is NO_ITEM (the truncated error inside one).
void cbor_walk_set_sequence(CborWalk *walk);
// Resumable mode: the window's end is not the input's. Positions and offsets stay
// relative to the window; `origin` turns them into the input's.
void cbor_walk_set_partial(CborWalk *walk);
// The next window, which starts with the current window's unread bytes (from
// `position`) and may hold more; `last`: it ends where the input ends.
void cbor_walk_feed(CborWalk *walk, const uint8_t *start, uint64_t length, bool last);
// No item is begun: the walk stands before a sequence's next item (or before the
// one item).
bool cbor_walk_between_items(const CborWalk *walk);
// The next token into `token`: its kind (0 or more), or a CborWalkError, which
// the walk keeps returning from then on (error, error_offset, error_detail say
// what and where). After CBOR_TOKEN_DONE it keeps returning CBOR_TOKEN_DONE.
// (Inline, in cbor/cbor_walk_steps.h.)
QM_ALWAYS_INLINE int32_t cbor_walk_next(CborWalk *walk, CborToken *token);

#include "cbor/cbor_walk_steps.h"
