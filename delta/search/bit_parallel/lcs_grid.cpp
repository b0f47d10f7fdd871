#include "delta/search/bit_parallel/lcs_grid.h"

#include "core/memory.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QM_LCS_ADD_CARRY 1
#endif

namespace {

// Words that column y keeps under the sum limit.
int32_t column_words(int32_t n, int32_t sum_limit, int32_t y) {
    const int32_t top = (sum_limit - y < n ? sum_limit - y : n) / 64;
    return top + 1;
}

int32_t column_count(int32_t m, int32_t sum_limit) {
    return (sum_limit < m ? sum_limit : m) + 1;
}

// Words of the grid a region takes under a sum limit.
int64_t words_needed(int32_t n, int32_t m, int32_t sum_limit) {
    int64_t total = 0;
    for (int32_t y = 0; y < column_count(m, sum_limit); ++y) {
        total += column_words(n, sum_limit, y);
    }
    return total;
}

void release_arrays(LcsGrid *grid) {
    core_free(grid->bits);
    core_free(grid->below);
    core_free(grid->sum_bound);
    core_free(grid->match);
    core_free(grid->column);
    core_free(grid->start);
    core_free(grid->kept);
    *grid = LcsGrid{};
}

// Replaces `*first` and `*second` by arrays of `count` elements when they
// hold fewer (`*capacity`); false when memory runs out.
template <typename T, typename U>
bool ensure_pair(T **first, U **second, size_t *capacity, size_t count, size_t second_scale) {
    if (count <= *capacity) {
        return true;
    }
    core_free(*first);
    core_free(*second);
    *first = static_cast<T *>(core_alloc_zeroed(count * second_scale, sizeof(T)));
    *second = static_cast<U *>(core_alloc(count * sizeof(U)));
    *capacity = *first == nullptr || *second == nullptr ? 0 : count;
    return *capacity != 0;
}

// The reach bound of word w of column y: D(64 w, y) - popcount (word) bounds
// D over the word from below, so every c at or past it may reach the word's
// top cell. The table keeps, per c, the largest such reach; a prefix maximum
// over c at the end makes it a bound for every cell within c.
void note_reach(LcsGrid *grid, int32_t w, int32_t y, int32_t bound) {
    if (bound > grid->distance_limit) {
        return;
    }
    const int32_t top = 64 * w + 63 < grid->n ? 64 * w + 63 : grid->n;
    int32_t *slot = grid->sum_bound + (bound > 0 ? bound : 0);
    *slot = top + y > *slot ? top + y : *slot;
}

// v + u + carry in, giving the carry out.
uint64_t add_with_carry(uint64_t v, uint64_t u, uint64_t *carry) {
#ifdef QM_LCS_ADD_CARRY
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

size_t larger_size(size_t a, size_t b) {
    return a > b ? a : b;
}

// The bytes of a grid's arrays at these capacities (lcs_grid_prepare's).
int64_t held_bytes(size_t columns, size_t cells, size_t words, size_t distances) {
    constexpr auto column_bytes = int64_t{sizeof(size_t) + sizeof(int32_t)};  // start, kept
    constexpr auto cell_bytes = int64_t{sizeof(uint64_t) + sizeof(uint32_t)}; // bits, below
    constexpr auto word_bytes = int64_t{257 * sizeof(uint64_t)};              // match, column
    return static_cast<int64_t>(columns) * column_bytes + static_cast<int64_t>(cells) * cell_bytes +
           static_cast<int64_t>(words) * word_bytes +
           static_cast<int64_t>(distances) * int64_t{sizeof(int32_t)};
}

uint8_t old_byte(const uint8_t *a, int32_t step, int32_t x) {
    return step > 0 ? a[x] : a[-1 - x];
}

// The old bytes whose rows some column keeps: no word past the stride is
// ever computed, so the match table holds only those.
int32_t rows_kept(const LcsGrid *grid) {
    const int64_t rows = int64_t{64} * grid->stride;
    return rows < grid->n ? static_cast<int32_t>(rows) : grid->n;
}

// The old bytes' positions per byte value, and column 0. Old bytes are read
// in the order `step` gives (+1 from the start, -1 from the end: `a` then
// points one past its last byte), so one grid type serves both directions.
void start_grid(LcsGrid *grid, const uint8_t *a, int32_t step) {
    const auto words = static_cast<size_t>(grid->stride);
    const int32_t rows = rows_kept(grid);
    for (int32_t x = 0; x < rows; ++x) {
        grid->match[old_byte(a, step, x) * words + static_cast<size_t>(x / 64)] |= uint64_t{1}
                                                                                   << (x % 64);
    }
    // The recurrence keeps the complement: a zero bit marks an LCS step.
    for (size_t w = 0; w < words; ++w) {
        grid->column[w] = ~uint64_t{0};
    }
    for (int32_t w = 0; w < grid->kept[0]; ++w) {
        grid->bits[w] = 0;
        grid->below[w] = 0;
        note_reach(grid, w, 0, 64 * w);
    }
}

// Word w of column y from the previous column's: the recurrence, the bits
// kept, the LCS below and the reach bound. Returns the LCS below the next word.
QM_TARGET_POPCNT uint32_t grid_word(LcsGrid *grid, const uint64_t *match, size_t base, int32_t w, int32_t y,
                   uint64_t *carry, uint32_t count) {
    const auto at = static_cast<size_t>(w);
    const uint64_t v = grid->column[at];
    const uint64_t total = add_with_carry(v, v & match[at], carry);
    const uint64_t next = total | (v & ~match[at]);
    grid->column[at] = next;
    // Bits past n come from the carry, not from the region: cleared.
    const uint64_t word =
        w + 1 == grid->words ? ~next & ((uint64_t{1} << (grid->n % 64)) - 1) : ~next;
    grid->bits[base + at] = word;
    grid->below[base + at] = count;
    const auto steps = static_cast<uint32_t>(std::popcount(word));
    note_reach(grid, w, y,
               64 * w + y - 2 * static_cast<int32_t>(count) - static_cast<int32_t>(steps));
    return count + steps;
}

// Clears the positions start_grid set (the table stays zero between builds)
// and makes the reach bounds cover every smaller distance too.
void finish_grid(LcsGrid *grid, const uint8_t *a, int32_t step) {
    const auto words = static_cast<size_t>(grid->stride);
    const int32_t rows = rows_kept(grid);
    for (int32_t x = 0; x < rows; ++x) {
        grid->match[old_byte(a, step, x) * words + static_cast<size_t>(x / 64)] = 0;
    }
    for (int32_t c = 1; c <= grid->distance_limit; ++c) {
        const int32_t before = grid->sum_bound[c - 1];
        grid->sum_bound[c] = before > grid->sum_bound[c] ? before : grid->sum_bound[c];
    }
}

} // namespace

LcsGrid *lcs_grid_new() {
    return static_cast<LcsGrid *>(core_alloc_zeroed(1, sizeof(LcsGrid)));
}

void lcs_grid_free(LcsGrid *grid) {
    if (grid == nullptr) {
        return;
    }
    release_arrays(grid);
    core_free(grid);
}

int64_t lcs_grid_held_bytes(const LcsGrid *grid) {
    return held_bytes(grid->column_capacity, grid->cell_capacity, grid->word_capacity,
                      grid->distance_capacity);
}

int64_t lcs_grid_bytes_prepared(const LcsGrid *grid, int32_t n, int32_t m, int32_t sum_limit,
                                int32_t distance_limit) {
    // Each array grows to what the region needs only when it holds less.
    const auto columns = static_cast<size_t>(column_count(m, sum_limit));
    const auto cells = static_cast<size_t>(words_needed(n, m, sum_limit));
    const auto stride = static_cast<size_t>(column_words(n, sum_limit, 0));
    const auto distances = static_cast<size_t>(distance_limit) + 1;
    return held_bytes(larger_size(grid->column_capacity, columns),
                      larger_size(grid->cell_capacity, cells),
                      larger_size(grid->word_capacity, stride),
                      larger_size(grid->distance_capacity, distances));
}

bool lcs_grid_prepare(LcsGrid *grid, int32_t n, int32_t m, int32_t sum_limit,
                      int32_t distance_limit) {
    const int32_t columns = column_count(m, sum_limit);
    const auto stride = static_cast<size_t>(column_words(n, sum_limit, 0));
    const auto distances = static_cast<size_t>(distance_limit) + 1;
    const auto cells = static_cast<size_t>(words_needed(n, m, sum_limit));
    // The match table is zero from the start; each build clears again only
    // what it set.
    if (!ensure_pair(&grid->start, &grid->kept, &grid->column_capacity,
                     static_cast<size_t>(columns), 1) ||
        !ensure_pair(&grid->bits, &grid->below, &grid->cell_capacity, cells, 1) ||
        !ensure_pair(&grid->match, &grid->column, &grid->word_capacity, stride, 256)) {
        release_arrays(grid);
        return false;
    }
    if (distances > grid->distance_capacity) {
        core_free(grid->sum_bound);
        grid->sum_bound = static_cast<int32_t *>(core_alloc(distances * sizeof(int32_t)));
        grid->distance_capacity = grid->sum_bound == nullptr ? 0 : distances;
        if (grid->sum_bound == nullptr) {
            release_arrays(grid);
            return false;
        }
    }
    for (size_t c = 0; c < distances; ++c) {
        grid->sum_bound[c] = -1;
    }
    size_t cell = 0;
    for (int32_t y = 0; y < columns; ++y) {
        grid->start[y] = cell;
        grid->kept[y] = column_words(n, sum_limit, y);
        cell += static_cast<size_t>(grid->kept[y]);
    }
    grid->distance_limit = distance_limit;
    grid->n = n;
    grid->m = m;
    grid->words = n / 64 + 1;
    grid->stride = static_cast<int32_t>(stride);
    grid->sum_limit = sum_limit;
    grid->columns = columns;
    return true;
}

QM_TARGET_POPCNT void lcs_grid_build_pair(LcsGrid *forward, LcsGrid *backward, const uint8_t *a,
                         const uint8_t *b) {
    const int32_t n = forward->n;
    const int32_t m = forward->m;
    const auto words = static_cast<size_t>(forward->stride);
    start_grid(forward, a, 1);
    start_grid(backward, a + n, -1);
    for (int32_t y = 1; y < forward->columns; ++y) {
        const uint64_t *ahead = forward->match + b[y - 1] * words;
        const uint64_t *behind = backward->match + b[m - y] * words;
        const size_t ahead_base = forward->start[y];
        const size_t behind_base = backward->start[y];
        const int32_t kept = forward->kept[y];
        uint64_t ahead_carry = 0;
        uint64_t behind_carry = 0;
        uint32_t ahead_count = 0;
        uint32_t behind_count = 0;
        for (int32_t w = 0; w < kept; ++w) {
            ahead_count = grid_word(forward, ahead, ahead_base, w, y, &ahead_carry, ahead_count);
            behind_count =
                grid_word(backward, behind, behind_base, w, y, &behind_carry, behind_count);
        }
    }
    finish_grid(forward, a, 1);
    finish_grid(backward, a + n, -1);
}
