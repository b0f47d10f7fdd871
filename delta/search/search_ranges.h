// Entry of the difference search: reports a shortest edit script between two
// ranges (bounded by the iteration limit and the effort mode) to a RunTracker
// set up for `builder`, and returns a ScriptResult code.
//
// SCRIPT_BAD_RANGE when a range does not lie inside its value or there is no
// builder (nothing is created or reported); SCRIPT_NO_MEMORY when the search context, its store,
// its work stack or the builder's output could not get memory; SCRIPT_REPLACE
// when the budget ran out or the store refused an iteration (store limit);
// else what the tracker's finish gives. Reports already made stay in the
// builder whatever the result; the caller discards them on failure.
#pragma once

#include <cstdint>

#include "delta/byte_buffer.h"
#include "delta/edit_script.h"
#include "delta/search/search_settings.h"

// With the default settings for everything its arguments do not give: on
// every usable CPU.
int32_t search_ranges(const ByteBuffer *old_view, int32_t x0, int32_t n,
                      const ByteBuffer *new_view, int32_t y0, int32_t m, DeltaBuilder *builder,
                      int32_t store_limit, int32_t iteration_limit, int32_t effort_mode);

// The same with every setting from `settings`. The reports, and so the
// script, are the same for every worker count.
int32_t search_ranges_with_settings(const ByteBuffer *old_view, int32_t x0, int32_t n,
                                    const ByteBuffer *new_view, int32_t y0, int32_t m,
                                    DeltaBuilder *builder, const DiffSettings *settings);
