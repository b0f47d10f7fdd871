// The limits and tuning constants of a diff (the search, its effort modes and
// its parts on threads), kept together so that the heuristics can be read
// (and reasoned about) in one place. Changing any of them changes which script
// is reported, never whether it is valid.
#pragma once

#include <cstddef>
#include <cstdint>

// The overlap of the two searches is tested in the forward pass when all of
// these bits are set in (N - M) taken as an unsigned number, else in the
// backward pass. Both choices give a shortest script; the mask only decides
// which of several shortest scripts is reported.
inline constexpr uint32_t SEARCH_FORWARD_OVERLAP_BITS = 0xB1u;

// Regions with a side below this many bytes run the narrow lanes
// iterations (search_steps.cpp), whose passes inline into the loop.
inline constexpr int32_t NARROW_REGION_SIDE = 64;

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

// A part of a split goes to a worker only when the work it is expected to hold
// is at least PARTS_MIN_WORK and its old length times new length is at least
// PARTS_MIN_AREA. The work is the square of the edits the part is expected to
// hold: a half of a split at iteration i holds about i edits, a part of a
// fallback (as dissimilar as its region) about its bytes, and no part more. Handing a part
// over costs a few microseconds and its recording; measured on 4 CPUs (the
// 1 MiB text with 1 % of words changed, a real documentation pair, 64 KiB
// unrelated), parts of less work than this gain nothing from a worker.
inline constexpr int64_t PARTS_MIN_WORK = int64_t{1} << 22;
inline constexpr int64_t PARTS_MIN_AREA = int64_t{1} << 20;
// What workers' recordings may hold, per worker, in packed bytes. A recording
// that would pass it gives its part up, to be solved again in place, so the
// cap is set above what ordinary inputs record: packed and folded, a diff of
// 16 MiB unrelated values peaked under 2 MiB higher on 4 CPUs than on one.
inline constexpr int64_t PARTS_MEMORY_PER_WORKER = int64_t{32} << 20;

// The native stack of a diff's worker threads. The search keeps its own work
// stack, so its native one stays flat (a thread with this much diffs and
// patches any input, tests/cpp/test_small_stack.cpp); the system's default
// would reserve megabytes of address space per worker.
inline constexpr size_t WORKER_STACK_BYTES = size_t{512} << 10;

// Under an address-space limit, the caller's own search keeps this much
// beside its output and grids when the workers' room is counted (its store
// and work stack stay far below it at the default limits).
inline constexpr int64_t THREADS_CALLER_SLACK = int64_t{8} << 20;

// The bit-parallel region engine (bit_parallel_engine.h): regions with a side
// below BIT_PARALLEL_MIN_SIDE bytes keep the visits (a grid's word holds 64
// old bytes); the others run BIT_PARALLEL_VISITS_FIRST iterations by visits,
// then take the grids while the two searches together covered less than
// BIT_PARALLEL_MAX_PACE bytes of x + y per 4 iterations. Two checks' worth of
// visits, not one: regions around a moved block speed up once their snakes
// start, and meet soon after. The measurements behind both values are in
// docs/bit-parallel-middle-snake.md ("How the constants were chosen").
inline constexpr int32_t BIT_PARALLEL_MIN_SIDE = 64;
inline constexpr int32_t BIT_PARALLEL_VISITS_FIRST = 2 * SEARCH_PROGRESS_INTERVAL;
inline constexpr int32_t BIT_PARALLEL_MAX_PACE = 16;
// Grids sized to reach anti-diagonal S >= BIT_PARALLEL_SMALL_GRID are first
// built to S / 16, and grown when the frontier gets there.
inline constexpr int32_t BIT_PARALLEL_SMALL_GRID = 1024;

// The caller's search, while it is a diff's only work, runs its wide
// iterations in bands of diagonals over the waiting workers
// (threads/search_bands.h) when its region is at least BAND_MIN_AREA (small
// values start no thread), from BAND_MIN_WIDTH diagonals per pass on, in
// blocks of at most BAND_BLOCK iterations. A band is at least
// BAND_WIDTH_PER_BLOCK times the block's iterations wide, so that the edges it
// computes again for its neighbours (about the block's iterations on each
// side) stay near an eighth of its work; there are up to BANDS_PER_THREAD per
// thread, taken in order, so that a slow CPU holds the others less, and at
// most BAND_MAX_COUNT. The threads start at the first block worth cutting, so
// a search of small edits that meets before (10 + 10 moved blocks in 1 MiB
// meet near iteration 1,000) starts none. A worker with no band to take
// checks for the next round BAND_SPIN_CHECKS times before it sleeps. The
// statistics tell the visits of the first BAND_TALLY_THREADS threads apart.
// Measured on 8 CPUs (the documentation pair, 1 MiB text with 1 % of words
// changed): blocks of 64 iterations beat 32 (fewer agreements outweigh the
// longer edges), and from 1,024 diagonals per pass beat 512 and 2,048.
inline constexpr int64_t BAND_MIN_AREA = int64_t{1} << 24;
inline constexpr int32_t BAND_MIN_WIDTH = 1024;
inline constexpr int32_t BAND_BLOCK = 64;
inline constexpr int32_t BAND_WIDTH_PER_BLOCK = 8;
inline constexpr int32_t BANDS_PER_THREAD = 3;
inline constexpr int32_t BAND_MAX_COUNT = 128;
inline constexpr int32_t BAND_SPIN_CHECKS = 1 << 13;
inline constexpr int32_t BAND_TALLY_THREADS = 16;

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
