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
// the search's bounds read (lcs_grid_note_reach): one table of distances,
// written as the words are made.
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

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

struct LcsGrid {
    int32_t n;              // old bytes: the bits of a column
    int32_t m;              // new bytes: columns 0 to m
    int32_t words;          // words of a whole column: n / 64 + 1
    int32_t sum_limit;      // cells with x + y up to this are computed
    int32_t columns;        // columns computed: 0 to columns - 1
    size_t *start;          // per column: the index of its word 0
    int32_t *kept;          // per column: the words it keeps
    uint64_t *bits;         // the columns' words, one after another
    uint32_t *below;        // LCS (64 w, y)
    int32_t distance_limit; // sum_bound holds distances 0 to this
    int32_t *sum_bound;     // per distance c: the bound of the largest x + y within c
    uint64_t *match;        // 256 * words: old positions holding each byte value
    uint64_t *column;       // the working vector of the LCS recurrence
    size_t cell_capacity;
    size_t word_capacity;
    size_t column_capacity;
    size_t distance_capacity;
};

inline void lcs_grid_free(LcsGrid *grid) {
    if (grid == nullptr) {
        return;
    }
    std::free(grid->bits);
    std::free(grid->below);
    std::free(grid->sum_bound);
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

// Sizes the grid for n old and m new bytes, cells up to x + y = sum_limit and
// bounds up to distance_limit, growing its arrays only when they are too small
// (a grid serves many searches). False when memory runs out.
inline bool lcs_grid_prepare(LcsGrid *grid, int32_t n, int32_t m, int32_t sum_limit,
                             int32_t distance_limit) {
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
        grid->bits = static_cast<uint64_t *>(std::malloc(cells * sizeof(uint64_t)));
        grid->below = static_cast<uint32_t *>(std::malloc(cells * sizeof(uint32_t)));
        grid->cell_capacity = cells;
    }
    const size_t distances = static_cast<size_t>(distance_limit) + 1;
    if (distances > grid->distance_capacity) {
        std::free(grid->sum_bound);
        grid->sum_bound = static_cast<int32_t *>(std::malloc(distances * sizeof(int32_t)));
        grid->distance_capacity = distances;
    }
    if (words > grid->word_capacity) {
        std::free(grid->match);
        std::free(grid->column);
        // Zero from the start; each build clears again only what it set.
        grid->match = static_cast<uint64_t *>(std::calloc(256 * words, sizeof(uint64_t)));
        grid->column = static_cast<uint64_t *>(std::malloc(words * sizeof(uint64_t)));
        grid->word_capacity = words;
    }
    if (grid->bits == nullptr || grid->below == nullptr || grid->sum_bound == nullptr ||
        grid->match == nullptr || grid->column == nullptr) {
        grid->cell_capacity = 0;
        grid->word_capacity = 0;
        grid->distance_capacity = 0;
        return false;
    }
    for (size_t c = 0; c < distances; ++c) {
        grid->sum_bound[c] = -1;
    }
    grid->distance_limit = distance_limit;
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

// The reach bound of word w of column y: D(64 w, y) - popcount (word) bounds
// D over the word from below, so every c at or past it may reach the word's
// top cell. The table keeps, per c, the largest such reach; a prefix maximum
// over c at the end makes it a bound for every cell within c.
inline void lcs_grid_note_reach(LcsGrid *grid, int32_t w, int32_t y, int32_t bound) {
    if (bound > grid->distance_limit) {
        return;
    }
    const int32_t top = 64 * w + 63 < grid->n ? 64 * w + 63 : grid->n;
    int32_t *slot = grid->sum_bound + (bound > 0 ? bound : 0);
    *slot = top + y > *slot ? top + y : *slot;
}

// v + u + carry in, giving the carry out.
inline uint64_t lcs_grid_add(uint64_t v, uint64_t u, uint64_t *carry) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    unsigned long long total = 0;
    *carry = _addcarry_u64(static_cast<unsigned char>(*carry), v, u, &total);
    return total;
#else
    const uint64_t sum = v + u;
    const uint64_t total = sum + *carry;
    *carry = static_cast<uint64_t>(sum < v) | static_cast<uint64_t>(total < sum);
    return total;
#endif
}

// The old bytes' positions per byte value, and column 0. Old bytes are read
// in the order `step` gives (+1 from the start, -1 from the end: `a` then
// points one past its last byte), so one grid type serves both searches.
inline void lcs_grid_start(LcsGrid *grid, const uint8_t *a, int32_t step) {
    const size_t words = static_cast<size_t>(grid->words);
    for (int32_t x = 0; x < grid->n; ++x) {
        const uint8_t byte = step > 0 ? a[x] : a[-1 - x];
        grid->match[byte * words + static_cast<size_t>(x / 64)] |= uint64_t{1} << (x % 64);
    }
    // The recurrence keeps the complement: a zero bit marks an LCS step.
    for (size_t w = 0; w < words; ++w) {
        grid->column[w] = ~uint64_t{0};
    }
    for (int32_t w = 0; w < grid->kept[0]; ++w) {
        grid->bits[w] = 0;
        grid->below[w] = 0;
        lcs_grid_note_reach(grid, w, 0, 64 * w);
    }
}

// Word w of column y from the previous column's: the recurrence, the bits
// kept, the LCS below and the reach bound. Returns the LCS below the next word.
inline uint32_t lcs_grid_word(LcsGrid *grid, const uint64_t *match, size_t base, int32_t w,
                              int32_t y, uint64_t *carry, uint32_t count) {
    const auto at = static_cast<size_t>(w);
    const uint64_t v = grid->column[at];
    const uint64_t total = lcs_grid_add(v, v & match[at], carry);
    const uint64_t next = total | (v & ~match[at]);
    grid->column[at] = next;
    // Bits past n come from the carry, not from the region: cleared.
    const uint64_t word =
        w + 1 == grid->words ? ~next & ((uint64_t{1} << (grid->n % 64)) - 1) : ~next;
    grid->bits[base + at] = word;
    grid->below[base + at] = count;
    const auto steps = static_cast<uint32_t>(std::popcount(word));
    lcs_grid_note_reach(
        grid, w, y, 64 * w + y - 2 * static_cast<int32_t>(count) - static_cast<int32_t>(steps));
    return count + steps;
}

// Clears the positions `lcs_grid_start` set (the table stays zero between
// builds) and makes the reach bounds cover every smaller distance too.
inline void lcs_grid_finish(LcsGrid *grid, const uint8_t *a, int32_t step) {
    const size_t words = static_cast<size_t>(grid->words);
    for (int32_t x = 0; x < grid->n; ++x) {
        const uint8_t byte = step > 0 ? a[x] : a[-1 - x];
        grid->match[byte * words + static_cast<size_t>(x / 64)] = 0;
    }
    for (int32_t c = 1; c <= grid->distance_limit; ++c) {
        const int32_t before = grid->sum_bound[c - 1];
        grid->sum_bound[c] = before > grid->sum_bound[c] ? before : grid->sum_bound[c];
    }
}

// Both grids of a region at once, a[0..n) against b[0..m) forward and
// reversed (prepared alike): the two carry chains of a column run side by
// side, which a core overlaps.
inline void lcs_grid_build_pair(LcsGrid *forward, LcsGrid *backward, const uint8_t *a,
                                const uint8_t *b) {
    const int32_t n = forward->n;
    const int32_t m = forward->m;
    const size_t words = static_cast<size_t>(forward->words);
    lcs_grid_start(forward, a, 1);
    lcs_grid_start(backward, a + n, -1);
    for (int32_t y = 1; y < forward->columns; ++y) {
        const uint64_t *ahead = forward->match + b[y - 1] * words;
        const uint64_t *behind = backward->match + b[m - y] * words;
        const size_t ahead_base = lcs_grid_index(forward, y, 0);
        const size_t behind_base = lcs_grid_index(backward, y, 0);
        const int32_t kept = forward->kept[y];
        uint64_t ahead_carry = 0;
        uint64_t behind_carry = 0;
        uint32_t ahead_count = 0;
        uint32_t behind_count = 0;
        for (int32_t w = 0; w < kept; ++w) {
            ahead_count =
                lcs_grid_word(forward, ahead, ahead_base, w, y, &ahead_carry, ahead_count);
            behind_count =
                lcs_grid_word(backward, behind, behind_base, w, y, &behind_carry, behind_count);
        }
    }
    lcs_grid_finish(forward, a, 1);
    lcs_grid_finish(backward, a + n, -1);
}

// D(x, y) for 0 <= x <= n, 0 <= y <= m, x + y <= sum_limit.
inline int32_t lcs_grid_distance(const LcsGrid *grid, int32_t x, int32_t y) {
    const size_t at = lcs_grid_index(grid, y, x / 64);
    const uint64_t low = (uint64_t{1} << (x % 64)) - 1;
    const int32_t lcs =
        static_cast<int32_t>(grid->below[at]) + std::popcount(grid->bits[at] & low);
    return x + y - 2 * lcs;
}
