// The entries that solve a region on the search's work stack: each pushes the
// region's first step and runs the stack (diff_search_run) until it is empty
// or a step fails. They sit above the steps (search_steps.h, search_fallback.h)
// that the stack runs.
#pragma once

#include <cstdint>

#include "delta/search/diff_search.h"

// Reports a script for the whole region: its common prefix, then the rest with
// the configured limit. True when everything was reported. False when a report
// refused, the store refused an iteration (`max_iteration`), or memory ran out
// (then diff_search_out_of_memory holds). As long as no middle-snake search
// passes its limit the script is a shortest one.
bool diff_search_solve(DiffSearch *search, int32_t x0, int32_t n, int32_t y0, int32_t m);

// Effort mode 4's script: the common prefix, all differing new bytes inserted,
// all differing old bytes deleted, then the common suffix, by the trimming
// steps of the search with no search between them. Same truth value as
// diff_search_solve.
bool trim_only_script(DiffSearch *search, int32_t x0, int32_t n, int32_t y0, int32_t m);

// Solves the region in effort `mode`: the search's configured limit becomes
// the mode's (effort_iteration_limit), then mode 4 reports trim_only_script
// and every other mode diff_search_solve. Same truth value as diff_search_solve.
bool effort_solve(DiffSearch *search, int32_t mode, int32_t x0, int32_t n, int32_t y0, int32_t m);

// Runs the work stack until it is empty; the same truth value as above. A
// failed step drops every pending one.
bool diff_search_run(DiffSearch *search);
