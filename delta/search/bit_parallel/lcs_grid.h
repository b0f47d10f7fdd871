// LcsGrid: the insert/delete distance D(x, y) between the first x old bytes
// and the first y new bytes of a region, for every cell of the region, by the
// bit-parallel LCS method (Allison-Dix, Hyyro): one column of the grid per new
// byte, 64 old bytes per word, a handful of word operations per word.
//
// Column y keeps a bit vector over x: bit t is set when LCS(t + 1, y) =
// LCS(t, y) + 1, so LCS(x, y) is the popcount of the lowest x bits and
// D(x, y) = x + y - 2 LCS(x, y). Beside each word it keeps the LCS below the
// word. A column has n / 64 + 1 words, so that x = n always has a word.
//
// While building, it also finds for every distance c up to `distance_limit`
// an upper bound of the largest x + y over the cells with D(x, y) <= c, which
// the engine's bounds read (`sum_bound`).
//
// A grid stops at the anti-diagonal x + y = `sum_limit`: column y keeps only
// the words up to row sum_limit - y (the words below a row never depend on
// the ones above it), and columns past sum_limit none. Cells past that line
// are not computed; the readers keep to the ones that are.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "core/cpu_features.h"

struct LcsGrid {
    int32_t n;              // old bytes: the bits of a column
    int32_t m;              // new bytes: columns 0 to m
    int32_t words;          // words of a whole column: n / 64 + 1
    int32_t stride;         // words column 0 keeps, the most any column does: the
                            // match table's and the working vector's
    int32_t sum_limit;      // cells with x + y up to this are computed
    int32_t columns;        // columns computed: 0 to columns - 1
    size_t *start;          // per column: the index of its word 0
    int32_t *kept;          // per column: the words it keeps
    uint64_t *bits;         // the columns' words, one after another
    uint32_t *below;        // LCS (64 w, y)
    int32_t distance_limit; // sum_bound holds distances 0 to this
    int32_t *sum_bound;     // per distance c: the bound of the largest x + y within c
    uint64_t *match;        // 256 * words: old positions holding each byte value
    uint64_t *column;       // the working vector of the recurrence
    size_t cell_capacity;
    size_t word_capacity;
    size_t column_capacity;
    size_t distance_capacity;
};

// An empty grid; lcs_grid_prepare gives it its size. Null when memory runs out.
LcsGrid *lcs_grid_new();
void lcs_grid_free(LcsGrid *grid);

// Bytes the grid's arrays hold now (they keep their size between regions).
int64_t lcs_grid_held_bytes(const LcsGrid *grid);
// Bytes they will hold once prepared for n old and m new bytes, cells up to
// x + y = sum_limit and bounds up to distance_limit.
int64_t lcs_grid_bytes_prepared(const LcsGrid *grid, int32_t n, int32_t m, int32_t sum_limit,
                                int32_t distance_limit);

// Sizes the grid, growing its arrays only when they are too small (a grid
// serves many regions). False when memory runs out; the grid is then empty
// and may be prepared again.
bool lcs_grid_prepare(LcsGrid *grid, int32_t n, int32_t m, int32_t sum_limit,
                      int32_t distance_limit);

// Both grids of a region at once, a[0..n) against b[0..m) forward and
// reversed (prepared alike): the two carry chains of a column run side by
// side, which a core overlaps. Counts bits by the instruction: the engine
// runs where the CPU has one (cpu_has_popcnt).
QM_TARGET_POPCNT void lcs_grid_build_pair(LcsGrid *forward, LcsGrid *backward, const uint8_t *a,
                         const uint8_t *b);

// D(x, y) for 0 <= x <= n, 0 <= y <= m, x + y <= sum_limit.
QM_TARGET_POPCNT inline int32_t lcs_grid_distance(const LcsGrid *grid, int32_t x, int32_t y) {
    const size_t at = grid->start[y] + static_cast<size_t>(x / 64);
    const uint64_t low = (uint64_t{1} << (x % 64)) - 1;
    const int32_t lcs =
        static_cast<int32_t>(grid->below[at]) + std::popcount(grid->bits[at] & low);
    return x + y - 2 * lcs;
}

// An upper bound of the largest x + y over the cells with D <= c.
inline int64_t lcs_grid_sum_bound(const LcsGrid *grid, int32_t c) {
    return grid->sum_bound[c < grid->distance_limit ? c : grid->distance_limit];
}
