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
// A grid may stop at the anti-diagonal x + y = `sum_limit`: column y then
// keeps only the words up to row sum_limit - y (the words below a row never
// depend on the ones above it), and columns past sum_limit none. Cells past
// that line are not computed; the readers keep to the ones that are.
//
// Memory is 16 bytes a word kept: up to (n / 64 + 1) * (m + 1) * 16 bytes.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

struct LcsGrid {
    int32_t n;         // old bytes: the bits of a column
    int32_t m;         // new bytes: columns 0 to m
    int32_t words;     // words of a whole column: n / 64 + 1
    int32_t sum_limit; // cells with x + y up to this are computed
    int32_t columns;   // columns computed: 0 to columns - 1
    size_t *start;     // per column: the index of its word 0
    int32_t *kept;     // per column: the words it keeps
    uint64_t *bits;    // the columns' words, one after another
    uint32_t *below;   // LCS (64 w, y)
    int32_t *floor_up; // min over words w' >= w of D (64 w', y) - popcount (word w')
    uint64_t *match;   // 256 * words: old positions holding each byte value
    uint64_t *column;  // the working vector of the LCS recurrence
    size_t cell_capacity;
    size_t word_capacity;
    size_t column_capacity;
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
    std::free(grid->start);
    std::free(grid->kept);
    std::free(grid);
}

// An empty grid; lcs_grid_prepare gives it its size. Null when memory runs out.
inline LcsGrid *lcs_grid_new() {
    return static_cast<LcsGrid *>(std::calloc(1, sizeof(LcsGrid)));
}

// Words that column y keeps under the sum limit.
inline int32_t lcs_grid_column_words(int32_t n, int32_t sum_limit, int32_t y) {
    const int32_t top = (sum_limit - y < n ? sum_limit - y : n) / 64;
    return top + 1;
}

// Sizes the grid for n old and m new bytes and cells up to x + y = sum_limit,
// growing its arrays only when they are too small (a grid serves many
// searches). False when memory runs out.
inline bool lcs_grid_prepare(LcsGrid *grid, int32_t n, int32_t m, int32_t sum_limit) {
    const int32_t columns = (sum_limit < m ? sum_limit : m) + 1;
    const size_t words = static_cast<size_t>(n / 64 + 1);
    if (static_cast<size_t>(m) + 1 > grid->column_capacity) {
        std::free(grid->start);
        std::free(grid->kept);
        grid->start =
            static_cast<size_t *>(std::malloc((static_cast<size_t>(m) + 1) * sizeof(size_t)));
        grid->kept =
            static_cast<int32_t *>(std::malloc((static_cast<size_t>(m) + 1) * sizeof(int32_t)));
        grid->column_capacity = static_cast<size_t>(m) + 1;
        if (grid->start == nullptr || grid->kept == nullptr) {
            grid->column_capacity = 0;
            return false;
        }
    }
    size_t cells = 0;
    for (int32_t y = 0; y < columns; ++y) {
        grid->start[y] = cells;
        grid->kept[y] = lcs_grid_column_words(n, sum_limit, y);
        cells += static_cast<size_t>(grid->kept[y]);
    }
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
    grid->sum_limit = sum_limit;
    grid->columns = columns;
    return true;
}

// Words of the grid a region takes under a sum limit (what prepare allocates).
inline int64_t lcs_grid_words_needed(int32_t n, int32_t m, int32_t sum_limit) {
    const int32_t columns = (sum_limit < m ? sum_limit : m) + 1;
    int64_t total = 0;
    for (int32_t y = 0; y < columns; ++y) {
        total += lcs_grid_column_words(n, sum_limit, y);
    }
    return total;
}

// Column y's word w, its LCS below and its bound, at one index.
inline size_t lcs_grid_index(const LcsGrid *grid, int32_t y, int32_t w) {
    return grid->start[y] + static_cast<size_t>(w);
}

// Fills one finished column: the LCS below each word, then the bounds from
// the top word down.
inline void lcs_grid_finish_column(LcsGrid *grid, int32_t y) {
    const size_t base = lcs_grid_index(grid, y, 0);
    uint32_t count = 0;
    const int32_t kept = grid->kept[y];
    for (int32_t w = 0; w < kept; ++w) {
        grid->below[base + static_cast<size_t>(w)] = count;
        count += static_cast<uint32_t>(std::popcount(grid->bits[base + static_cast<size_t>(w)]));
    }
    int32_t floor = INT32_MAX;
    for (int32_t w = kept - 1; w >= 0; --w) {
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
    }
    for (int32_t w = 0; w < grid->kept[0]; ++w) {
        grid->bits[w] = 0;
    }
    lcs_grid_finish_column(grid, 0);
    for (int32_t y = 0; y + 1 < grid->columns; ++y) {
        const uint8_t byte = step > 0 ? b[y] : b[-1 - y];
        const uint64_t *match = grid->match + byte * words;
        uint64_t *out = grid->bits + lcs_grid_index(grid, y + 1, 0);
        const auto kept = static_cast<size_t>(grid->kept[y + 1]);
        uint64_t carry = 0;
        for (size_t w = 0; w < kept; ++w) {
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
        if (kept == words) {
            out[words - 1] &= (uint64_t{1} << (n % 64)) - 1;
        }
        lcs_grid_finish_column(grid, y + 1);
    }
}

// D(x, y) for 0 <= x <= n, 0 <= y <= m, x + y <= sum_limit.
inline int32_t lcs_grid_distance(const LcsGrid *grid, int32_t x, int32_t y) {
    const size_t at = lcs_grid_index(grid, y, x / 64);
    const uint64_t low = (uint64_t{1} << (x % 64)) - 1;
    const int32_t lcs =
        static_cast<int32_t>(grid->below[at]) + std::popcount(grid->bits[at] & low);
    return x + y - 2 * lcs;
}
