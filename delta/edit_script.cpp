#include "delta/edit_script.h"

#include <cstdint>

#include "cbor/cbor_head.h"
#include "core/memory.h"
#include "core/numbers.h"
#include "delta/delta_items.h"

namespace {

// Takes `cost` from the budget. Reports false when nothing would be left, so that a
// written script always stays strictly shorter than the new value.
bool charge(DeltaBuilder *builder, int64_t cost) {
    // The budget never exceeds 2^31 - 1 and the cost is charged only while the budget
    // is positive, so the exact difference fits 32 bits whenever it is stored.
    const int64_t left = static_cast<int64_t>(builder->budget) - cost;
    builder->budget = left < INT32_MIN ? INT32_MIN : static_cast<int32_t>(left);
    return left > 0;
}

// Appends `head_size` bytes of heads to the output, then `count` bytes of
// `content` (none for a match). Reports false, with `out_of_memory` set, when the
// output could not grow.
bool append_item(DeltaBuilder *builder, const uint8_t *heads, size_t head_size,
                 const uint8_t *content, uint64_t count) {
    int32_t status = byte_buffer_append(builder->output, heads, head_size);
    if (status == 0) {
        status = byte_buffer_append(builder->output, content, count);
    }
    if (status != 0) {
        builder->out_of_memory = true;
        return false;
    }
    return true;
}

// Writes the pending insert as one byte string of the new value's bytes: the head
// by the head rule, the content straight from the new value.
bool write_insert(DeltaBuilder *builder) {
    const uint8_t *bytes =
        byte_buffer_at(builder->new_view, builder->insert_start, builder->insert_length);
    if (bytes == nullptr) {
        return false; // an insert outside the new value: no script can be built from it
    }
    const auto length = static_cast<uint64_t>(builder->insert_length);
    uint8_t head[DELTA_ITEM_HEADS_MAX];
    return append_item(builder, head, delta_put_literal_head(head, length), bytes, length);
}

// Writes the pending match as two unsigned integers: offset, then length.
bool write_match(DeltaBuilder *builder) {
    uint8_t heads[DELTA_ITEM_HEADS_MAX];
    const size_t size = delta_put_copy(heads, static_cast<uint64_t>(builder->match_start),
                                       static_cast<uint64_t>(builder->match_length));
    return append_item(builder, heads, size, nullptr, 0);
}

// Hands a finished match run (start S, length L) to the builder.
bool flush_match(DeltaBuilder *builder, int32_t start, int32_t length) {
    if (builder->match_start != -1) {
        if (!delta_builder_emit(builder)) {
            return false;
        }
    } else if (builder->insert_start != -1 &&
               literal_is_cheaper(start, length, builder->insert_length)) {
        // The match follows the pending insert directly: its bytes join the literal.
        builder->insert_length = wrapping_add32(builder->insert_length, length);
        return true;
    }
    builder->match_start = start;
    builder->match_length = length;
    return true;
}

// Hands a finished insert run (start S, length L) to the builder.
bool flush_insert(DeltaBuilder *builder, int32_t start, int32_t length) {
    if (builder->match_start != -1) {
        const int32_t match_length = builder->match_length;
        if (literal_is_cheaper(builder->match_start, match_length, length)) {
            // The match directly precedes the run: it becomes literal bytes.
            builder->match_start = -1;
            if (builder->insert_start != -1) {
                builder->insert_length =
                    wrapping_add32(wrapping_add32(builder->insert_length, match_length), length);
            } else {
                builder->insert_start = wrapping_add32(start, -match_length);
                builder->insert_length = wrapping_add32(match_length, length);
            }
            return true;
        }
        if (!delta_builder_emit(builder)) {
            return false;
        }
    }
    if (builder->insert_start != -1) {
        builder->insert_length = wrapping_add32(builder->insert_length, length);
    } else {
        builder->insert_start = start;
        builder->insert_length = length;
    }
    return true;
}

// A match or insert of no bytes leaves the tracker as it is.
bool ignored_length(int32_t length) {
    return length <= 0;
}

// Starts a new run of `kind` unless the current run is of that kind already.
bool report_run(RunTracker *tracker, int32_t kind, int32_t start, int32_t length) {
    if (ignored_length(length)) {
        return true;
    }
    if (tracker->run_kind == kind) {
        // The search reports the pieces of one run back to back: no position check.
        tracker->run_length = wrapping_add32(tracker->run_length, length);
        return true;
    }
    if (!run_tracker_flush(tracker)) {
        return false;
    }
    tracker->run_kind = kind;
    tracker->run_start = start;
    tracker->run_length = length;
    return true;
}

// cbor_head_size for a sum of two 32-bit values, which may pass 2^31 - 1.
int64_t head_size64(int64_t value) {
    const uint64_t magnitude =
        value < 0 ? 0u - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    return static_cast<int64_t>(cbor_head_length(magnitude));
}

} // namespace

DeltaBuilder *delta_builder_new(const ByteBuffer *old_view, const ByteBuffer *new_view) {
    auto *builder = static_cast<DeltaBuilder *>(core_alloc_zeroed(1, sizeof(DeltaBuilder)));
    if (builder == nullptr) {
        return nullptr;
    }
    builder->output = byte_buffer_new();
    if (builder->output == nullptr) {
        core_free(builder);
        return nullptr;
    }
    builder->insert_start = -1;
    builder->match_start = -1;
    builder->old_view = old_view;
    builder->new_view = new_view;
    builder->budget = static_cast<int32_t>(new_view->length);
    return builder;
}

void delta_builder_free(DeltaBuilder *builder) {
    if (builder == nullptr) {
        return;
    }
    byte_buffer_free(builder->output);
    core_free(builder);
}

void run_tracker_init(RunTracker *tracker, DeltaBuilder *builder, int32_t old_base,
                      int32_t new_base) {
    tracker->builder = builder;
    tracker->old_base = old_base;
    tracker->new_base = new_base;
    tracker->run_kind = RUN_NONE;
    tracker->run_start = 0;
    tracker->run_length = 0;
    tracker->single_run = true;
}

bool run_tracker_match(RunTracker *tracker, int32_t old_position, int32_t length) {
    return report_run(tracker, RUN_MATCH, wrapping_add32(old_position, -tracker->old_base),
                      length);
}

bool run_tracker_insert(RunTracker *tracker, int32_t new_position, int32_t length) {
    return report_run(tracker, RUN_INSERT, wrapping_add32(new_position, -tracker->new_base),
                      length);
}

bool run_tracker_delete(RunTracker *tracker) {
    if (tracker->run_kind == RUN_INSERT) {
        // Inserts on both sides of a deletion stay one run.
        return true;
    }
    const bool flushed = run_tracker_flush(tracker);
    tracker->run_kind = RUN_NONE;
    return flushed;
}

bool run_tracker_flush(RunTracker *tracker) {
    switch (tracker->run_kind) {
    case RUN_MATCH:
        tracker->single_run = false;
        return flush_match(tracker->builder, tracker->run_start, tracker->run_length);
    case RUN_INSERT:
        tracker->single_run = false;
        return flush_insert(tracker->builder, tracker->run_start, tracker->run_length);
    default:
        return true;
    }
}

int32_t run_tracker_finish(RunTracker *tracker, int32_t old_length, int32_t /*new_length*/) {
    DeltaBuilder *builder = tracker->builder;
    if (builder->out_of_memory) {
        return SCRIPT_NO_MEMORY;
    }
    if (tracker->single_run) {
        if (tracker->run_kind == RUN_INSERT) {
            return SCRIPT_REPLACE; // the whole new value is one insert
        }
        if (tracker->run_start == 0 && tracker->run_length == old_length) {
            return SCRIPT_UNCHANGED; // one match of the whole old value, or nothing at all
        }
    }
    if (!run_tracker_flush(tracker) || !delta_builder_emit(builder)) {
        return builder->out_of_memory ? SCRIPT_NO_MEMORY : SCRIPT_REPLACE;
    }
    return SCRIPT_BUILT;
}

bool delta_builder_emit(DeltaBuilder *builder) {
    if (builder->insert_start != -1) {
        const int32_t length = builder->insert_length;
        if (!charge(builder, static_cast<int64_t>(length) + cbor_head_size(length)) ||
            !write_insert(builder)) {
            return false;
        }
        builder->insert_start = -1; // the length stays: only the start marks a pending item
    }
    if (builder->match_start != -1) {
        if (!charge(builder, cbor_head_size(builder->match_start) +
                                 cbor_head_size(builder->match_length)) ||
            !write_match(builder)) {
            return false;
        }
        builder->match_start = -1;
    }
    return true;
}

bool literal_is_cheaper(int32_t match_start, int32_t match_length, int32_t insert_length) {
    // Left: the match's bytes plus the growth of the literal's head.
    // Right: the head of the offset plus the one-byte head of a short length.
    // The sums are 64-bit: near the 2 GiB limit a 32-bit left side wraps negative
    // and a match of the whole value would turn into literal bytes.
    const int64_t combined = static_cast<int64_t>(match_length) + insert_length;
    const int64_t literal_cost =
        static_cast<int64_t>(match_length) + head_size64(combined) - cbor_head_size(insert_length);
    return literal_cost <= static_cast<int64_t>(cbor_head_size(match_start)) + 1;
}
bool run_tracker_fold(TrackerReport *pending, const TrackerReport &report) {
    if (report.kind != TRACKER_DELETE && ignored_length(report.second)) {
        return true;
    }
    if (pending == nullptr) {
        return false;
    }
    if (report.kind == TRACKER_DELETE) {
        // A deletion after an insert keeps its run; after a deletion, nothing changes.
        return pending->kind == TRACKER_INSERT || pending->kind == TRACKER_DELETE;
    }
    // Joined pieces whose length would pass 2^31 - 1 stay apart: the tracker
    // would take a wrapped length for none.
    if (pending->kind == report.kind && int64_t{pending->second} + report.second <= INT32_MAX) {
        pending->second += report.second;
        return true;
    }
    if (pending->kind == TRACKER_DELETE && report.kind == TRACKER_INSERT) {
        *pending = report;
        return true;
    }
    return false;
}
