// LcsGrid: the insert/delete distance D(x, y) between the first x old bytes
// and the first y new bytes of a region, for every cell of the region, by the
// bit-parallel LCS method (Allison-Dix, Hyyro): one column of the grid per new
// byte, 64 old bytes per word, a handful of word operations per word.
//
// Column y keeps a bit vector over x: bit t is set when LCS(t + 1, y) =
// LCS(t, y) + 1, so LCS(x, y) is the popcount of the lowest x bits and
// D(x, y) = x + y - 2 LCS(x, y). Beside each word it keeps the LCS below the
// word and a lower bound of D over the word and every word above it (the
// suffix minimum of D(64 w) - popcount(word)), which the progress-check bound
// reads. A column has n / 64 + 1 words, so that x = n always has a word.
//
// Memory is 16 bytes a word: (n / 64 + 1) * (m + 1) * 16 bytes.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

struct LcsGrid {
    int32_t n;         // old bytes: the bits of a column
    int32_t m;         // new bytes: columns 0 to m
    int32_t words;     // words per column: n / 64 + 1
    uint64_t *bits;    // (m + 1) * words
    uint32_t *below;   // LCS (64 w, y)
    int32_t *floor_up; // min over words w' >= w of D (64 w', y) - popcount (word w')
    uint64_t *match;   // 256 * words: old positions holding each byte value
    uint64_t *column;  // the working vector of the LCS recurrence
    size_t cell_capacity;
    size_t word_capacity;
};

inline void lcs_grid_free(LcsGrid *grid) {
    if (grid == nullptr) {
        return;
    }
    std::free(grid->bits);
    std::free(grid->below);
    std::free(grid->floor_up);
    std::free(grid->match);
    std::free(grid->column);
    std::free(grid);
}

// An empty grid; lcs_grid_prepare gives it its size. Null when memory runs out.
inline LcsGrid *lcs_grid_new() {
    return static_cast<LcsGrid *>(std::calloc(1, sizeof(LcsGrid)));
}

// Sizes the grid for n old and m new bytes, growing its arrays only when they
// are too small (a grid serves many searches). False when memory runs out.
inline bool lcs_grid_prepare(LcsGrid *grid, int32_t n, int32_t m) {
    const size_t words = static_cast<size_t>(n / 64 + 1);
    const size_t cells = words * static_cast<size_t>(m + 1);
    if (cells > grid->cell_capacity) {
        std::free(grid->bits);
        std::free(grid->below);
        std::free(grid->floor_up);
        grid->bits = static_cast<uint64_t *>(std::malloc(cells * sizeof(uint64_t)));
        grid->below = static_cast<uint32_t *>(std::malloc(cells * sizeof(uint32_t)));
        grid->floor_up = static_cast<int32_t *>(std::malloc(cells * sizeof(int32_t)));
        grid->cell_capacity = cells;
    }
    if (words > grid->word_capacity) {
        std::free(grid->match);
        std::free(grid->column);
        grid->match = static_cast<uint64_t *>(std::malloc(256 * words * sizeof(uint64_t)));
        grid->column = static_cast<uint64_t *>(std::malloc(words * sizeof(uint64_t)));
        grid->word_capacity = words;
    }
    if (grid->bits == nullptr || grid->below == nullptr || grid->floor_up == nullptr ||
        grid->match == nullptr || grid->column == nullptr) {
        grid->cell_capacity = 0;
        grid->word_capacity = 0;
        return false;
    }
    grid->n = n;
    grid->m = m;
    grid->words = n / 64 + 1;
    return true;
}

// Column y's word w, its LCS below and its bound, at one index.
inline size_t lcs_grid_index(const LcsGrid *grid, int32_t y, int32_t w) {
    return static_cast<size_t>(y) * static_cast<size_t>(grid->words) + static_cast<size_t>(w);
}

// Fills one finished column: the LCS below each word, then the bounds from
// the top word down.
inline void lcs_grid_finish_column(LcsGrid *grid, int32_t y) {
    const size_t base = lcs_grid_index(grid, y, 0);
    uint32_t count = 0;
    for (int32_t w = 0; w < grid->words; ++w) {
        grid->below[base + static_cast<size_t>(w)] = count;
        count += static_cast<uint32_t>(std::popcount(grid->bits[base + static_cast<size_t>(w)]));
    }
    int32_t floor = INT32_MAX;
    for (int32_t w = grid->words - 1; w >= 0; --w) {
        const size_t at = base + static_cast<size_t>(w);
        const int32_t start = 64 * w + y - 2 * static_cast<int32_t>(grid->below[at]);
        const int32_t bound = start - std::popcount(grid->bits[at]);
        floor = bound < floor ? bound : floor;
        grid->floor_up[at] = floor;
    }
}

// Computes every column for old bytes a[0..n) and new bytes b[0..m), read in
// the order `step` gives (+1 from the start, -1 from the end: a and b then
// point one past their last byte), so one grid type serves both searches.
inline void lcs_grid_build(LcsGrid *grid, const uint8_t *a, const uint8_t *b, int32_t step) {
    const int32_t n = grid->n;
    const size_t words = static_cast<size_t>(grid->words);
    std::memset(grid->match, 0, 256 * words * sizeof(uint64_t));
    for (int32_t x = 0; x < n; ++x) {
        const uint8_t byte = step > 0 ? a[x] : a[-1 - x];
        grid->match[byte * words + static_cast<size_t>(x / 64)] |= uint64_t{1} << (x % 64);
    }
    // The recurrence keeps the complement: a zero bit marks an LCS step.
    for (size_t w = 0; w < words; ++w) {
        grid->column[w] = ~uint64_t{0};
        grid->bits[w] = 0;
    }
    lcs_grid_finish_column(grid, 0);
    for (int32_t y = 0; y < grid->m; ++y) {
        const uint8_t byte = step > 0 ? b[y] : b[-1 - y];
        const uint64_t *match = grid->match + byte * words;
        uint64_t *out = grid->bits + lcs_grid_index(grid, y + 1, 0);
        uint64_t carry = 0;
        for (size_t w = 0; w < words; ++w) {
            const uint64_t v = grid->column[w];
            const uint64_t u = v & match[w];
            const uint64_t sum = v + u;
            const uint64_t total = sum + carry;
            carry = static_cast<uint64_t>(sum < v) | static_cast<uint64_t>(total < sum);
            const uint64_t next = total | (v & ~match[w]);
            grid->column[w] = next;
            out[w] = ~next;
        }
        // Bits past n come from the carry, not from the region: cleared, so
        // that the top word's bound counts only steps of the region.
        out[words - 1] &= (uint64_t{1} << (n % 64)) - 1;
        lcs_grid_finish_column(grid, y + 1);
    }
}

// D(x, y) for 0 <= x <= n, 0 <= y <= m.
inline int32_t lcs_grid_distance(const LcsGrid *grid, int32_t x, int32_t y) {
    const size_t at = lcs_grid_index(grid, y, x / 64);
    const uint64_t low = (uint64_t{1} << (x % 64)) - 1;
    const int32_t lcs =
        static_cast<int32_t>(grid->below[at]) + std::popcount(grid->bits[at] & low);
    return x + y - 2 * lcs;
}
