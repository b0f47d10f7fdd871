// delta_walk: the one reading of a delta's items, shared by patch and by the
// report that tells what a delta holds.
//
// Items, read one at a time: an unsigned integer is a copy offset and must be
// followed by an unsigned integer length (a range of the old value); a byte or
// text string of definite length is literal output; everything else, the heads
// of indefinite strings included, adds nothing. One decoder (the head rule of
// cbor_head.h, which follows the reader's table) turns the items into steps.
//
// delta_walk_check passes over the whole delta and sums it up: patch's first
// pass, and the report. Asked to, it notes the first item that the driver never
// writes, so that a caller can tell a delta from other bytes that patch would
// still take. delta_walk_fill is patch's second pass.
#pragma once

#include <cstdint>

#include "delta/byte_buffer.h"

// Why a patch failed. Stable values; PATCH_OK is the only non-error.
enum PatchErrorCode : int32_t {
    PATCH_OK = 0,
    PATCH_NO_MEMORY = -1,         // an allocation failed
    PATCH_TRUNCATED = -2,         // an item's head or content runs past the end of the delta
    PATCH_MISSING_LENGTH = -3,    // an offset not followed by an unsigned integer length
    PATCH_RANGE_OUTSIDE_OLD = -4, // offset + length > the old value's length
    PATCH_TOO_LONG = -5,          // the result would exceed DELTA_MAX_VALUE_LENGTH bytes
};

struct PatchError {
    int32_t code;      // a PatchErrorCode
    uint64_t position; // byte offset in the delta of the item at fault
    uint64_t offset;   // PATCH_RANGE_OUTSIDE_OLD: the copy's offset
    uint64_t length;   // PATCH_RANGE_OUTSIDE_OLD: the copy's length;
                       // PATCH_TOO_LONG: output size reached, or the old length for F6
};

// One item of a delta as patch applies it: a copy of an old range, or literal bytes.
struct DeltaStep {
    uint64_t position;      // offset in the delta of the item
    uint64_t offset;        // a copy's old offset
    uint64_t length;        // output bytes: the copy's length or the literal's
    const uint8_t *literal; // a literal's content in the delta; null for a copy
};

enum DeltaWalkFlags : uint32_t {
    // Each unimplemented initial byte gets the reader's diagnostic line (patch).
    DELTA_WALK_PRINT_UNIMPLEMENTED = 1,
    // A copy outside the old value is noted and the walk goes on (the report):
    // what is wrong with the delta itself, anywhere in it, comes first.
    DELTA_WALK_PAST_OLD = 2,
    // The first item the driver never writes is noted (the report; needs a report).
    DELTA_WALK_ODD_ITEMS = 4,
};

// The three forms of a delta.
enum DeltaForm : int32_t {
    DELTA_EDIT_SCRIPT = 0,
    DELTA_REPLACEMENT = 1, // one byte string that covers the whole delta
    DELTA_UNCHANGED = 2,   // the one byte F6
};

// Items the driver never writes; a walk names the first it meets.
enum DeltaOddItem : int32_t {
    DELTA_ODD_NONE = 0,
    DELTA_ODD_SKIPPED = 1,       // an item that adds nothing to the output
    DELTA_ODD_TEXT_STRING = 2,   // literals are written as byte strings
    DELTA_ODD_LONG_HEAD = 3,     // a head longer than its shortest form
    DELTA_ODD_EMPTY_COPY = 4,    // a copy of length 0
    DELTA_ODD_EMPTY_LITERAL = 5, // a literal of length 0, other than the whole delta 40
};

// What a walk found. The counts cover the items before the fault, if any.
struct DeltaWalkReport {
    int32_t form; // a DeltaForm
    uint64_t copies;
    uint64_t copy_bytes;
    uint64_t literals;
    uint64_t literal_bytes;
    uint64_t skipped;       // items that add nothing
    uint64_t skipped_bytes; // delta bytes they take
    uint64_t new_size;
    uint64_t least_old_size;     // the end of the furthest copy
    uint64_t unimplemented;      // items whose initial byte the reader does not implement
    uint8_t first_unimplemented; // the first of them
    int32_t odd_item;            // a DeltaOddItem: the first item the driver never writes
    uint64_t odd_position;       // its offset in the delta
    PatchError fault;            // the first fault that ends the walk; code PATCH_OK if none
    PatchError outside;          // DELTA_WALK_PAST_OLD: the first copy outside the old value
};

// A position in a delta, stepped by delta_walk_next.
struct DeltaWalk {
    const uint8_t *start;
    const uint8_t *at;
    const uint8_t *end;
    uint64_t old_length;
    uint32_t flags;            // DeltaWalkFlags
    DeltaWalkReport *report; // tallies what is not a step; null: nothing to tally
};

// A walk over `delta` against an old value of `old_length` bytes.
DeltaWalk delta_walk_start(uint64_t old_length, const ByteBuffer *delta, uint32_t flags);

// The next copy or literal into `step`; false at the end of the delta or, with
// `error` set, for an item that runs past it or a copy that does not apply.
bool delta_walk_next(DeltaWalk *walk, DeltaStep *step, PatchError *error);

// Walks the whole of `delta` (the unchanged form is not walked: its counts stay
// 0) into `report`, which is always written. True when no fault ended the walk;
// a copy outside the old value is such a fault unless DELTA_WALK_PAST_OLD is set.
// Nothing is allocated.
bool delta_walk_check(uint64_t old_length, const ByteBuffer *delta, uint32_t flags,
                      DeltaWalkReport *report);

// Patch's second pass, over a delta that delta_walk_check has accepted against
// `old_value`: each step copied straight into `out`, which has room for all.
void delta_walk_fill(const ByteBuffer *old_value, const ByteBuffer *delta, uint8_t *out);
