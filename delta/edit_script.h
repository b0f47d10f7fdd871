// RunTracker and DeltaBuilder: turn the search's reports (match runs, insert
// runs, deletions, in the order of the new value) into the edit-script delta,
// merging short matches into literals and charging a byte budget.
#pragma once

#include <cstdint>

#include "delta/byte_buffer.h"

enum RunKind : int32_t { RUN_INSERT = 0, RUN_MATCH = 1, RUN_NONE = 2 };

// Script result codes, shared by the builder, the search entry and the driver.
enum ScriptResult : int32_t {
    SCRIPT_NO_MEMORY = -2, // an allocation failed; the diff has no result
    SCRIPT_BAD_RANGE = -1,
    SCRIPT_BUILT = 0,
    SCRIPT_REPLACE = 1,
    SCRIPT_UNCHANGED = 2,
};

struct DeltaBuilder {
    int32_t insert_start; // -1: no pending insert
    int32_t insert_length;
    int32_t match_start; // -1: no pending match
    int32_t match_length;
    const ByteBuffer *old_view;
    const ByteBuffer *new_view;
    int32_t budget;
    ByteBuffer *output;
    bool out_of_memory; // set when `output` could not grow; the search then stops
};

struct RunTracker {
    DeltaBuilder *builder;
    int32_t old_base;
    int32_t new_base;
    int32_t run_kind;
    int32_t run_start;
    int32_t run_length;
    bool single_run;
};

// A builder for the two views: no pending items, budget = the new value's length
// (assumed at most 2147483647), empty output. Null when memory runs out.
DeltaBuilder *delta_builder_new(const ByteBuffer *old_view, const ByteBuffer *new_view);
// Releases the output, then the record; null is ignored.
void delta_builder_free(DeltaBuilder *builder);

// Sets up a tracker for one search whose ranges start at `old_base` and `new_base`.
void run_tracker_init(RunTracker *tracker, DeltaBuilder *builder, int32_t old_base,
                      int32_t new_base);
// Reports, in the order of the new value. Assumes that two match reports with no
// deletion or insert between them continue each other (positions are not compared)
// and that every insert lies inside the new value. A length of 0 or less changes
// nothing. Each returns false when the budget is spent or memory ran out (then
// `out_of_memory` is set): the search must stop at once and report nothing more.
bool run_tracker_match(RunTracker *tracker, int32_t old_position, int32_t length);
bool run_tracker_insert(RunTracker *tracker, int32_t new_position, int32_t length);
bool run_tracker_delete(RunTracker *tracker);
// A report as a run tracker takes it, for whoever keeps reports to hand on
// later: a match (first = old position, second = length), an insert (first =
// new position, second = length) or a deletion.
enum TrackerReportKind : int32_t { TRACKER_MATCH = 0, TRACKER_INSERT = 1, TRACKER_DELETE = 2 };
struct TrackerReport {
    int32_t kind;
    int32_t first;
    int32_t second;
};
// The tracker's folding rule. With `pending` null: whether the tracker ignores
// `report` altogether. Else `*pending` is the report before it, with nothing
// between them: folds `report` into it and returns true when the tracker ends
// in the same state and builds the same script from the one left as from the
// two (the rules of the report functions above: lengths of 0 or less ignored,
// pieces of a run joined while the length fits, an insert's run kept across
// deletions, and no run after a deletion, as an insert's first flush leaves it).
bool run_tracker_fold(TrackerReport *pending, const TrackerReport &report);
// Hands the current run to the builder, merging a short match into a neighbouring
// insert when the literal is no longer; leaves the tracker's run fields as they are.
bool run_tracker_flush(RunTracker *tracker);
// After a search whose reports all returned true: SCRIPT_BUILT (the script is in
// the builder's output, strictly shorter than the new value), SCRIPT_REPLACE (the
// whole new value is one insert, or the budget ran out) or SCRIPT_UNCHANGED (one
// match of the whole old value from its start, or no runs and an empty old value);
// SCRIPT_NO_MEMORY when the output could not grow. `new_length` is not used.
int32_t run_tracker_finish(RunTracker *tracker, int32_t old_length, int32_t new_length);

// Writes the pending insert, then the pending match, each charged to the budget
// first. False, with nothing more written, when the budget would reach 0 or memory
// runs out (`out_of_memory` set); the builder is not used again after that.
bool delta_builder_emit(DeltaBuilder *builder);
// True when writing a match's bytes into the neighbouring insert of `insert_length`
// costs no more than the match's own two integers (a tie goes to the literal).
bool literal_is_cheaper(int32_t match_start, int32_t match_length, int32_t insert_length);
