#include "delta/delta_walk.h"

#include <cstring>

#include "cbor/cbor_head.h"
#include "cbor/cbor_reader.h"
#include "core/inline.h"
#include "delta/delta_format.h"

namespace {

bool fail(PatchError *error, int32_t code, uint64_t position) {
    error->code = code;
    error->position = position;
    return false;
}

uint64_t walk_position(const DeltaWalk *walk) {
    return static_cast<uint64_t>(walk->at - walk->start);
}

// Additional information 28 to 30 is reserved and 31 marks an indefinite
// length: no head of those is the shortest form of a value.
QM_ALWAYS_INLINE bool head_is_shortest(const CborHead &head) {
    return (head.initial_byte & 0x1Fu) <= CBOR_AI_EIGHT_BYTES &&
           head.size == cbor_head_length(head.argument);
}

// Only a walk that asks for them looks for odd items: patch has no use for them.
QM_ALWAYS_INLINE bool looks_for_odd_items(const DeltaWalk *walk) {
    return (walk->flags & DELTA_WALK_ODD_ITEMS) != 0 && walk->report->odd_item == DELTA_ODD_NONE;
}

QM_ALWAYS_INLINE void note_odd(DeltaWalk *walk, int32_t kind, uint64_t position) {
    if (looks_for_odd_items(walk)) {
        walk->report->odd_item = kind;
        walk->report->odd_position = position;
    }
}

// The first item that the driver never writes, among the copies' numbers and
// the literals (skipped items are noted where they are skipped).
QM_ALWAYS_INLINE void note_odd_head(DeltaWalk *walk, const CborHead &head, uint64_t position) {
    if (!looks_for_odd_items(walk)) {
        return;
    }
    if (head.major_type == 3) {
        note_odd(walk, DELTA_ODD_TEXT_STRING, position);
    } else if (!head_is_shortest(head)) {
        note_odd(walk, DELTA_ODD_LONG_HEAD, position);
    }
}

void tally_unimplemented(DeltaWalk *walk, uint8_t initial_byte) {
    if ((walk->flags & DELTA_WALK_PRINT_UNIMPLEMENTED) != 0) {
        cbor_print_unimplemented(initial_byte);
    }
    DeltaWalkReport *report = walk->report;
    if (report != nullptr) {
        if (report->unimplemented == 0) {
            report->first_unimplemented = initial_byte;
        }
        ++report->unimplemented;
    }
}

QM_ALWAYS_INLINE void tally_skipped(DeltaWalk *walk, const CborHead &head, uint64_t position) {
    if (walk->report != nullptr) {
        ++walk->report->skipped;
        walk->report->skipped_bytes += head.size;
        note_odd(walk, DELTA_ODD_SKIPPED, position);
    }
}

// Decodes the item at the walk's position and steps past it; false when its
// head or content runs past the end of the delta.
QM_ALWAYS_INLINE bool take_item(DeltaWalk *walk, CborHead *head) {
    if (cbor_unimplemented_bytes[*walk->at]) {
        tally_unimplemented(walk, *walk->at);
    }
    if (!cbor_head_decode(walk->at, static_cast<uint64_t>(walk->end - walk->at), head)) {
        return false;
    }
    walk->at += head->size + head->content;
    return true;
}

// A copy outside the old value: a fault, or with DELTA_WALK_PAST_OLD the first
// of them is noted and the copy counts as any other.
bool outside_old(DeltaWalk *walk, const DeltaStep *step, PatchError *error) {
    if ((walk->flags & DELTA_WALK_PAST_OLD) == 0) {
        error->offset = step->offset;
        error->length = step->length;
        return fail(error, PATCH_RANGE_OUTSIDE_OLD, step->position);
    }
    PatchError *outside = &walk->report->outside;
    if (outside->code == PATCH_OK) {
        *outside = PatchError{PATCH_RANGE_OUTSIDE_OLD, step->position, step->offset, step->length};
    }
    return true;
}

// An offset item has been taken: takes its length and checks the range.
QM_ALWAYS_INLINE bool take_copy(DeltaWalk *walk, uint64_t offset, DeltaStep *step,
                                PatchError *error) {
    if (walk->at == walk->end) {
        return fail(error, PATCH_MISSING_LENGTH, step->position);
    }
    const uint64_t length_position = walk_position(walk);
    CborHead length{};
    if (!take_item(walk, &length)) {
        return fail(error, PATCH_TRUNCATED, length_position);
    }
    if (length.major_type != 0) {
        return fail(error, PATCH_MISSING_LENGTH, step->position);
    }
    note_odd_head(walk, length, length_position);
    if (length.argument == 0) {
        note_odd(walk, DELTA_ODD_EMPTY_COPY, step->position);
    }
    step->offset = offset;
    step->length = length.argument;
    step->literal = nullptr;
    if (offset > walk->old_length || length.argument > walk->old_length - offset) {
        return outside_old(walk, step, error);
    }
    return true;
}

bool is_whole_empty_literal(const DeltaWalk *walk) {
    return walk->end - walk->start == 1 && walk->start[0] == 0x40;
}

} // namespace

DeltaWalk delta_walk_start(uint64_t old_length, const ByteBuffer *delta, uint32_t flags) {
    return DeltaWalk{delta->data, delta->data, delta->data + delta->length, old_length, flags,
                     nullptr};
}

bool delta_walk_next(DeltaWalk *walk, DeltaStep *step, PatchError *error) {
    while (walk->at < walk->end) {
        step->position = walk_position(walk);
        CborHead head{};
        if (!take_item(walk, &head)) {
            return fail(error, PATCH_TRUNCATED, step->position);
        }
        if (head.major_type == 0) {
            note_odd_head(walk, head, step->position);
            return take_copy(walk, head.argument, step, error);
        }
        // Only a definite string has content: an indefinite string's chunks
        // follow as items of their own, and its length of all ones is no count.
        if (cbor_is_definite_string(head.initial_byte)) {
            note_odd_head(walk, head, step->position);
            if (head.content == 0 && !is_whole_empty_literal(walk)) {
                note_odd(walk, DELTA_ODD_EMPTY_LITERAL, step->position);
            }
            step->offset = 0;
            step->length = head.content;
            step->literal = walk->at - head.content;
            return true;
        }
        tally_skipped(walk, head, step->position);
    }
    return false;
}

namespace {

int32_t delta_form(const ByteBuffer *delta) {
    if (delta->length == 1 && delta->data[0] == UNCHANGED_DELTA) {
        return DELTA_UNCHANGED;
    }
    CborHead head{};
    if (delta->length > 0 && cbor_is_definite_string(delta->data[0]) &&
        (delta->data[0] >> 5u) == 2 && cbor_head_decode(delta->data, delta->length, &head) &&
        head.size + head.content == delta->length) {
        return DELTA_REPLACEMENT;
    }
    return DELTA_EDIT_SCRIPT;
}

uint64_t saturating_sum(uint64_t a, uint64_t b) {
    return a + b < a ? UINT64_MAX : a + b;
}

QM_ALWAYS_INLINE void add_step(DeltaWalkReport *report, const DeltaStep &step) {
    report->new_size += step.length;
    if (step.literal != nullptr) {
        ++report->literals;
        report->literal_bytes += step.length;
        return;
    }
    ++report->copies;
    report->copy_bytes += step.length;
    const uint64_t reach = saturating_sum(step.offset, step.length);
    report->least_old_size = reach > report->least_old_size ? reach : report->least_old_size;
}

} // namespace

bool delta_walk_check(uint64_t old_length, const ByteBuffer *delta, uint32_t flags,
                      DeltaWalkReport *report) {
    *report = DeltaWalkReport{};
    report->form = delta_form(delta);
    if (report->form == DELTA_UNCHANGED) {
        return true;
    }
    DeltaWalk walk = delta_walk_start(old_length, delta, flags);
    walk.report = report;
    DeltaStep step{};
    while (delta_walk_next(&walk, &step, &report->fault)) {
        if (step.length > DELTA_MAX_VALUE_LENGTH - report->new_size) {
            report->fault.length = saturating_sum(report->new_size, step.length);
            return fail(&report->fault, PATCH_TOO_LONG, step.position);
        }
        add_step(report, step);
    }
    return report->fault.code == PATCH_OK;
}

void delta_walk_fill(const ByteBuffer *old_value, const ByteBuffer *delta, uint8_t *out) {
    DeltaWalk walk = delta_walk_start(old_value->length, delta, 0);
    DeltaStep step{};
    PatchError unused{};
    while (delta_walk_next(&walk, &step, &unused)) {
        if (step.length > 0) {
            const uint8_t *from =
                step.literal != nullptr ? step.literal : old_value->data + step.offset;
            std::memcpy(out, from, step.length);
            out += step.length;
        }
    }
}
