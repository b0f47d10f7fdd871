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

DeltaBuilder *delta_builder_new(const ByteBuffer *old_view, const ByteBuffer *new_view);
void delta_builder_free(DeltaBuilder *builder);

void run_tracker_init(RunTracker *tracker, DeltaBuilder *builder, int32_t old_base,
                      int32_t new_base);
// Each returns false when the budget is spent (or memory ran out): stop at once.
bool run_tracker_match(RunTracker *tracker, int32_t old_position, int32_t length);
bool run_tracker_insert(RunTracker *tracker, int32_t new_position, int32_t length);
bool run_tracker_delete(RunTracker *tracker);
bool run_tracker_flush(RunTracker *tracker);
// SCRIPT_BUILT, SCRIPT_REPLACE or SCRIPT_UNCHANGED (SCRIPT_NO_MEMORY after a failed growth).
int32_t run_tracker_finish(RunTracker *tracker, int32_t old_length, int32_t new_length);

bool delta_builder_emit(DeltaBuilder *builder);
bool literal_is_cheaper(int32_t match_start, int32_t match_length, int32_t insert_length);
int32_t cbor_head_size(int32_t value);
