// The limits and tuning constants of a diff (the search, its effort modes and
// its parts on threads), kept together so that the heuristics can be read
// (and reasoned about) in one place. Changing any of them changes which script
// is reported, never whether it is valid.
#pragma once

#include <cstdint>

// The overlap of the two searches is tested in the forward pass when all of
// these bits are set in (N - M) taken as an unsigned number, else in the
// backward pass. Both choices give a shortest script; the mask only decides
// which of several shortest scripts is reported.
inline constexpr uint32_t SEARCH_FORWARD_OVERLAP_BITS = 0xB1u;

// Every this many iterations the middle-snake search checks its progress.
inline constexpr int32_t SEARCH_PROGRESS_INTERVAL = 64;
// How far one poor progress check lowers the search's current limit.
inline constexpr int32_t SEARCH_PROGRESS_PENALTY = 48;

// A fallback middle is searched again only when both its sides have at least
// this many bytes and its area stays below N * N / 2 + SEARCH_RETRY_AREA_BIAS.
inline constexpr int32_t SEARCH_RETRY_MIN_SIDE = 8;
inline constexpr int64_t SEARCH_RETRY_AREA_BIAS = 0x1000000;
// The retried search gets at least this limit.
inline constexpr int32_t SEARCH_RETRY_MIN_LIMIT = 8;
// A cut point within 1/SEARCH_CORNER_FRACTION of a corner of the long side is
// moved to the middle of that side.
inline constexpr int32_t SEARCH_CORNER_FRACTION = 8;

// Store sizes: a store prepared for iteration R covers the diagonals up to
// R + 2 away from 0 (the neighbours of the next iteration included); a grown
// lane gets twice the need, so growth is rare.
inline constexpr int32_t STORE_REACH_BEYOND_ITERATION = 2;
inline constexpr uint32_t STORE_INITIAL_LANE_LENGTH = 8;

// A part of a split goes to a worker only when the split was decided at this
// iteration or later (or by a fallback: the region passed its limit) and the
// part's old length times new length is at least PARTS_MIN_AREA. Splits of
// similar values come early and their parts cost less than handing them over:
// measured on 8 CPUs, a real pair of source versions (inspect.py, 3.11 against
// 3.12) splits at iterations from 2048 on and gains nothing from threads.
inline constexpr int32_t PARTS_MIN_SPLIT_ITERATION = 4096;
inline constexpr int64_t PARTS_MIN_AREA = int64_t{1} << 20;
// What workers' recordings may hold, per worker, in packed bytes. A recording
// that would pass it gives its part up, to be solved again in place, so the
// cap is set above what ordinary inputs record: packed and folded, a diff of
// 16 MiB unrelated values peaked under 2 MiB higher on 4 CPUs than on one.
inline constexpr int64_t PARTS_MEMORY_PER_WORKER = int64_t{32} << 20;

// The bit-parallel region engine (bit_parallel_engine.h): regions with a side
// below BIT_PARALLEL_MIN_SIDE bytes keep the visits (a grid's word holds 64
// old bytes); the others run SEARCH_PROGRESS_INTERVAL iterations by visits,
// then take the grids while the two searches together covered less than
// BIT_PARALLEL_MAX_PACE bytes of x + y per 4 iterations (unrelated random
// bytes go at about 8; the grids stopped paying on text at 12).
inline constexpr int32_t BIT_PARALLEL_MIN_SIDE = 64;
inline constexpr int32_t BIT_PARALLEL_MAX_PACE = 10;
// Grids sized to reach anti-diagonal S >= BIT_PARALLEL_SMALL_GRID are first
// built to S / 4, and grown when the frontier gets there.
inline constexpr int32_t BIT_PARALLEL_SMALL_GRID = 1024;

// The effort modes (search_effort.h).
// Modes 1 and 2 take the smallest of the limit and both lengths, m, and use
// m >> shift, but never less than the floor; the floor holds while m with its
// two low bits cleared is at most the cutoff.
inline constexpr int32_t EFFORT_QUARTER_FLOOR = 64;
inline constexpr int32_t EFFORT_QUARTER_SHIFT = 2;
inline constexpr int32_t EFFORT_SIXTEENTH_FLOOR = 16;
inline constexpr int32_t EFFORT_SIXTEENTH_SHIFT = 4;
inline constexpr int32_t EFFORT_SMALL_M_CUTOFF = 256;
inline constexpr int32_t EFFORT_ONE_ITERATION_LIMIT = 1;
// Mode 4 and unknown modes: the search falls back after its first iteration.
inline constexpr int32_t EFFORT_NO_SEARCH_LIMIT = -1;

// The lowest monitor load (0 to 256 by default) of each mode from 1 on.
inline constexpr int32_t EFFORT_LOAD_QUARTER = 128;
inline constexpr int32_t EFFORT_LOAD_SIXTEENTH = 166;
inline constexpr int32_t EFFORT_LOAD_ONE_ITERATION = 204;
inline constexpr int32_t EFFORT_LOAD_TRIM_ONLY = 243;

// The limits the driver passes for a plain diff.
inline constexpr int32_t SEARCH_DEFAULT_STORE_LIMIT = 2147483647;
inline constexpr int32_t SEARCH_DEFAULT_ITERATION_LIMIT = 10000;
