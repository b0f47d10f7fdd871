// The work-stack search against a plain recursive transcription of the same
// algorithm: identical reports and identical search outcomes on many pairs,
// limits and store limits, on every kernel this machine runs. The
// transcription compares byte by byte and goes through the store's checked
// accessors only; it shares the heuristics' constants with the search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "delta/search/diagonal_store.h"
#include "delta/search/search_limits.h"
#include "search_test_support.h"

namespace {

using namespace search_test;

// A position inside the current rectangle: x in the old value, y in the new, both from its origin.
struct Point {
    int32_t x;
    int32_t y;
};

// Plain recursion over the same steps as the work-stack search, reporting through `reports` and
// recording decisions in `events` in the order they are made.
class RecursiveSearch {
public:
    // Only references to the values are kept, so they must outlive the object; the store is made
    // with `store_limit` diagonals.
    RecursiveSearch(const Bytes &old_value, const Bytes &new_value, int32_t store_limit,
                    int32_t limit)
        : a_(old_value), b_(new_value), limit_(limit),
          store_(diagonal_store_new(static_cast<uint32_t>(store_limit))) {}
    ~RecursiveSearch() { diagonal_store_free(store_); }
    // Copies are deleted because the destructor frees `store_`; a copy would free it twice.
    RecursiveSearch(const RecursiveSearch &) = delete;
    RecursiveSearch &operator=(const RecursiveSearch &) = delete;

    std::vector<Report> reports;
    std::vector<Event> events;

    // Reports the common prefix, even when empty, then trims the suffix and searches what is left
    // between them.
    bool solve(int32_t x0, int32_t n, int32_t y0, int32_t m) {
        int32_t p = prefix(x0, n, y0, m);
        return report({REPORT_MATCH, x0, p}) && trim_suffix(x0, n, y0, m, p, limit_);
    }

private:
    const Bytes &a_;
    const Bytes &b_;
    int32_t limit_;
    DiagonalStore *store_;

    // Always succeeds; the && chains stop at the first false, which only a refused store advance
    // in `middle` produces.
    bool report(Report r) {
        reports.push_back(r);
        return true;
    }
    // at() throws on an index outside the value instead of reading past it.
    uint8_t a(int64_t i) const { return a_.at(static_cast<size_t>(i)); }
    uint8_t b(int64_t i) const { return b_.at(static_cast<size_t>(i)); }
    // Reflects the diagonal bound once i passes l: l = 3, i = 5 gives 1.
    static int32_t reach(int32_t i, int32_t l) { return i <= l ? i : 2 * l - i; }

    int32_t prefix(int32_t x0, int32_t n, int32_t y0, int32_t m) const {
        int32_t t = 0;
        while (t < std::min(n, m) && a(x0 + t) == b(y0 + t)) {
            ++t;
        }
        return t;
    }
    // Start in the old value of the common suffix, with the ends aligned by n - m. The floor keeps
    // both sides at or above the prefix `e`, so the suffix never overlaps it.
    int32_t suffix_start(int32_t x0, int32_t n, int32_t y0, int32_t m, int32_t e) const {
        int32_t delta = n - m;
        int32_t floor = std::max(delta, 0) + e;
        if (n <= floor) {
            return n;
        }
        int32_t x = n;
        while (x > floor && a(x0 + x - 1) == b(y0 + x - delta - 1)) {
            --x;
        }
        return x;
    }
    // Old "abXcd" against new "abcd", e = 2: the suffix start g is 3 and its new start mm is 2 =
    // e, so one delete, then the match of "cd" at 3.
    bool trim_suffix(int32_t x0, int32_t n, int32_t y0, int32_t m, int32_t e, int32_t limit) {
        int32_t g = suffix_start(x0, n, y0, m, e);
        int32_t mm = g - (n - m);
        bool ok;
        if (e == g) {
            ok = report({REPORT_INSERT, y0 + e, mm - e});
        } else if (e == mm) {
            ok = report({REPORT_DELETE, 0, 0});
        } else {
            ok = middle(x0 + e, g - e, y0 + e, mm - e, limit);
        }
        // The suffix match is reported even when empty, as the search does.
        return ok && report({REPORT_MATCH, x0 + g, n - g});
    }
    // Mirrors trim_suffix from the front: the prefix match first, then an insert, a delete or a
    // search of the rest.
    bool trim_prefix(int32_t x0, int32_t n, int32_t y0, int32_t m, int32_t limit) {
        int32_t f = prefix(x0, n, y0, m);
        if (!report({REPORT_MATCH, x0, f})) {
            return false;
        }
        if (f == n) {
            return report({REPORT_INSERT, y0 + f, m - f});
        }
        if (f == m) {
            return report({REPORT_DELETE, 0, 0});
        }
        return middle(x0 + f, n - f, y0 + f, m - f, limit);
    }
    // Splits around the snake on diagonal k from old s to e: the part before it, the snake as one
    // match, then the part after. Both parts get the full `limit_`, not the reduced one.
    bool split_snake(int32_t x0, int32_t n, int32_t y0, int32_t m, int32_t s, int32_t e,
                     int32_t k) {
        return trim_suffix(x0, s, y0, s + k, 0, limit_) && report({REPORT_MATCH, x0 + s, e - s}) &&
               trim_prefix(x0 + e, n - e, y0 + e + k, m - e - k, limit_);
    }
    // Forward and backward searches over the diagonals, one iteration each per pass, until they
    // overlap (a meet), the store refuses to grow, or the limit sends the rectangle into
    // `fallback`.
    bool middle(int32_t x0, int32_t n, int32_t y0, int32_t m, int32_t limit) {
        diagonal_store_reset(store_, 1);
        forward_set(store_, 0, 0);
        backward_set(store_, 0, n);
        int32_t delta = n - m;
        // The bits of n - m choose whether the forward or the backward pass tests for overlap;
        // exactly one of them does.
        bool forward_rule = (static_cast<uint32_t>(delta) & SEARCH_FORWARD_OVERLAP_BITS) ==
                            SEARCH_FORWARD_OVERLAP_BITS;
        for (int32_t i = 1;; ++i) {
            // Forward diagonals k, where y = x + k, reflected at the rectangle's sides by `reach`.
            for (int32_t k = -reach(i, n); k <= reach(i, m); k += 2) {
                int32_t x = forward_next(store_, k);
                int32_t y = x + k;
                int32_t s = 0;
                while (s < std::min(n - x, m - y) && a(x0 + x + s) == b(y0 + y + s)) {
                    ++s;
                }
                // The backward diagonal index that lies on the same line as forward diagonal k.
                int32_t j = k + delta;
                // A meet once this snake's end reaches the backward search's furthest point on
                // that line.
                if (forward_rule && std::abs(j) < i && x + s >= backward_get(store_, j)) {
                    events.push_back({SEARCH_EVENT_MEET, i, limit});
                    return split_snake(x0, n, y0, m, x, x + s, k);
                }
                forward_set(store_, k, x + s);
            }
            // Backward diagonals j count from the end corner; k is the same line in forward terms.
            for (int32_t j = -reach(i, m); j <= reach(i, n); j += 2) {
                int32_t k = j - delta;
                // The floor stops the slide at the rectangle's edge: xs >= -k keeps y = xs + k >=
                // 0.
                int32_t floor = std::max(-k, 0);
                int32_t x = backward_next(store_, j);
                int32_t xs = x;
                while (xs > floor && a(x0 + xs - 1) == b(y0 + xs + k - 1)) {
                    --xs;
                }
                // The backward test admits |k| equal to i, the forward one only below it.
                if (!forward_rule && std::abs(k) <= i && xs <= forward_get(store_, k)) {
                    events.push_back({SEARCH_EVENT_MEET, i, limit});
                    return split_snake(x0, n, y0, m, xs, x, k);
                }
                backward_set(store_, j, xs);
            }
            bool skip = false;
            // Progress check: `factor` doubles once for each base-4 digit of i, so i = 16 needs 8
            // x 16 = 128 bytes covered and i = 64 needs 16 x 64 = 1024. Falling short costs
            // SEARCH_PROGRESS_PENALTY off the limit and skips this iteration's limit check.
            if (i % SEARCH_PROGRESS_INTERVAL == 0) {
                Point f = best_forward(n, m, reach(i, n), reach(i, m));
                Point bp = best_backward(n, m, reach(i, n), reach(i, m));
                // Summed in 64 bits so long sides cannot overflow.
                uint64_t covered = uint64_t{static_cast<uint32_t>(n + m - bp.x - bp.y)} +
                                   uint64_t{static_cast<uint32_t>(f.x + f.y)};
                uint64_t factor = 1;
                for (int32_t g = i; g != 0; g >>= 2) {
                    factor *= 2;
                }
                if (covered < factor * static_cast<uint64_t>(i)) {
                    limit -= SEARCH_PROGRESS_PENALTY;
                    skip = true;
                }
            }
            if (!skip && i > limit) {
                events.push_back({SEARCH_EVENT_FALLBACK, i, limit});
                return fallback(x0, n, y0, m, reach(i, n), reach(i, m), limit);
            }
            // A refused advance ends the search unsolved, as the small store limits do in the
            // tests below.
            if (!diagonal_store_advance(store_, static_cast<uint32_t>(i + 1))) {
                return false;
            }
        }
    }
    // Furthest forward point by x + y, clamped inside the rectangle; ties keep the first found.
    Point best_forward(int32_t n, int32_t m, int32_t ra, int32_t rb) const {
        Point best{0, 0};
        for (int32_t k = -ra; k <= rb; k += 2) {
            int32_t x = std::min({forward_get(store_, k), n, m - k});
            if (x + x + k > best.x + best.y) {
                best = {x, x + k};
            }
        }
        return best;
    }
    // Furthest backward point, the smallest x + y, clamped at x >= 0 and y >= 0.
    Point best_backward(int32_t n, int32_t m, int32_t ra, int32_t rb) const {
        Point best{n, m};
        for (int32_t j = -rb; j <= ra; j += 2) {
            int32_t k = j - (n - m);
            int32_t x = std::max({backward_get(store_, j), 0, -k});
            if (x + x + k < best.x + best.y) {
                best = {x, x + k};
            }
        }
        return best;
    }
    bool fallback(int32_t x0, int32_t n, int32_t y0, int32_t m, int32_t ra, int32_t rb,
                  int32_t limit) {
        Point f = best_forward(n, m, ra, rb);
        Point bp = best_backward(n, m, ra, rb);
        // The two points bound a box with the forward one before the backward one on both axes.
        if (f.x < bp.x && f.y < bp.y) {
            int32_t dx = bp.x - f.x;
            int32_t dy = bp.y - f.y;
            // Retry the box as a new search only if its sides are not too short and its area stays
            // under about half of n squared.
            bool retry = std::min(dx, dy) >= SEARCH_RETRY_MIN_SIDE &&
                         int64_t{dx} * dy < int64_t{n} * n / 2 + SEARCH_RETRY_AREA_BIAS;
            // The event is recorded before any report of the box, matching when the search decides
            // it.
            if (!retry && limit <= 0) {
                events.push_back({SEARCH_EVENT_QUARTER_CUT, dx, dy}); // heard when decided
            }
            // What lies before the forward point is finished with the full limit.
            if (!trim_suffix(x0, f.x, y0, f.y, 0, limit_)) {
                return false;
            }
            bool ok;
            if (retry) {
                ok = middle(x0 + f.x, dx, y0 + f.y, dy, std::max(limit, SEARCH_RETRY_MIN_LIMIT));
            } else if (limit > 0) {
                // Split the box at its centre, halving the limit.
                ok = split_point(x0 + f.x, dx / 2, dx, y0 + f.y, dy / 2, dy, limit / 2);
            } else {
                // With no limit left the box is cut into quarters: dx = 8, dy = 12 gives an insert
                // of 3, a delete, a search of old [2,6) against new [3,9), an insert of the last 3
                // and a delete.
                int32_t qx = dx / 4, qy = dy / 4, hx = dx / 2, hy = dy / 2;
                ok = report({REPORT_INSERT, y0 + f.y, qy}) && report({REPORT_DELETE, 0, 0});
                if (ok) {
                    int32_t p = prefix(x0 + f.x + qx, hx, y0 + f.y + qy, hy);
                    ok = report({REPORT_MATCH, x0 + f.x + qx, p}) &&
                         trim_suffix(x0 + f.x + qx, hx, y0 + f.y + qy, hy, p, limit_) &&
                         report({REPORT_INSERT, y0 + f.y + qy + hy, dy - qy - hy}) &&
                         report({REPORT_DELETE, 0, 0});
                }
            }
            // What lies after the backward point is finished with the full limit.
            return ok && trim_prefix(x0 + bp.x, n - bp.x, y0 + bp.y, m - bp.y, limit_);
        }
        // No box: cut at whichever point covered more of the rectangle; a tie goes to the forward
        // point.
        Point cut = (n - bp.x) + (m - bp.y) > f.x + f.y ? bp : f;
        int32_t part_limit = limit_;
        // A cut on the long side's edge, close to a corner, would leave one part nearly whole, so
        // the cut moves to the middle of the long side and the parts get half the limit.
        if (n > m) {
            if ((cut.y == 0 || cut.y == m) &&
                SEARCH_CORNER_FRACTION * std::min(cut.x, n - cut.x) <= n) {
                cut.x = n / 2;
                part_limit = limit / 2;
            }
        } else if ((cut.x == 0 || cut.x == n) &&
                   SEARCH_CORNER_FRACTION * std::min(cut.y, m - cut.y) <= m) {
            cut.y = m / 2;
            part_limit = limit / 2;
        }
        return split_point(x0, cut.x, n, y0, cut.y, m, part_limit);
    }
    // Both halves of a cut at (sx, sy): the first searched from its end, the second from its
    // start.
    bool split_point(int32_t x0, int32_t sx, int32_t n, int32_t y0, int32_t sy, int32_t m,
                     int32_t limit) {
        return trim_suffix(x0, sx, y0, sy, 0, limit) &&
               trim_prefix(x0 + sx, n - sx, y0 + sy, m - sy, limit);
    }
};

// `base` with `substitutions` bytes replaced, then bytes removed or inserted
// at random places until it is `length` bytes long: N - M comes out exactly.
Bytes reshaped(std::mt19937 &rng, Bytes bytes, size_t length, size_t substitutions,
               uint32_t alphabet) {
    // Substitutions come first, so lengths and edits stay independent.
    for (size_t i = 0; i < substitutions && !bytes.empty(); ++i) {
        bytes[rng() % bytes.size()] = static_cast<uint8_t>('a' + rng() % alphabet);
    }
    while (bytes.size() > length) {
        bytes.erase(bytes.begin() + static_cast<ptrdiff_t>(rng() % bytes.size()));
    }
    while (bytes.size() < length) {
        bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(rng() % (bytes.size() + 1)),
                     static_cast<uint8_t>('a' + rng() % alphabet));
    }
    return bytes;
}

// One round of the random comparisons: a pair (unrelated or edited, of
// alphabets from 2 to 256 letters) and the limits to search it with.
struct RandomRound {
    Bytes old_value;
    Bytes new_value;
    int32_t limit;
    int32_t store_limit;
};

// Draws from `rng` in a fixed order, so two tests seeded alike get the same rounds.
RandomRound random_round(std::mt19937 &rng, int round) {
    const int32_t limits[] = {10000, 100, 20, 8, 3, 1, 0, -1};
    // Three of five rounds leave the store unbounded; 200 and 43 let it refuse some searches.
    const int32_t store_limits[] = {2147483647, 2147483647, 2147483647, 200, 43};
    uint32_t alphabet = std::vector<uint32_t>{2, 3, 8, 256}[static_cast<size_t>(round % 4)];
    // Every tenth round goes up to 3000 bytes, the rest up to 300.
    size_t length = rng() % (round % 10 == 0 ? 3000 : 300);
    Bytes old_value = random_bytes(rng, length, alphabet);
    // Every third new value is unrelated; the rest are edits of the old one.
    Bytes new_value = round % 3 == 0 ? random_bytes(rng, rng() % 300, alphabet)
                                     : edited(rng, old_value, 1 + rng() % 25, alphabet);
    int32_t limit = limits[rng() % std::size(limits)];
    int32_t store_limit = store_limits[rng() % std::size(store_limits)];
    return RandomRound{std::move(old_value), std::move(new_value), limit, store_limit};
}

class SearchReference : public EachKernel {};
// Its tests on worker threads; the Parallel prefix puts them in the ThreadSanitizer run.
class ParallelSearchReference : public EachKernel {};

TEST_P(SearchReference, SameReportsAsTheRecursiveForm) {
    std::mt19937 rng(31337);
    int compared = 0;
    int fell_back = 0;
    int refused = 0;
    int quartered = 0;
    for (int round = 0; round < 1500; ++round) {
        const auto [old_value, new_value, limit, store_limit] = random_round(rng, round);

        RecursiveSearch reference(old_value, new_value, store_limit, limit);
        bool reference_solved = reference.solve(0, static_cast<int32_t>(old_value.size()), 0,
                                                static_cast<int32_t>(new_value.size()));
        Recorder recorder;
        SearchOutcome outcome = solve_recorded(old_value, new_value, recorder, limit, store_limit);
        // The truth value, the reports and the event sequence must all match.
        ASSERT_EQ(outcome.solved, reference_solved) << "round " << round;
        ASSERT_EQ(recorder.reports, reference.reports) << "round " << round;
        ASSERT_EQ(recorder.events, reference.events) << "round " << round;
        ++compared;
        fell_back += recorder.fell_back() ? 1 : 0;
        refused += reference_solved ? 0 : 1;
        quartered += static_cast<int>(
            std::count_if(recorder.events.begin(), recorder.events.end(), [](const Event &event) {
                return event.kind == SEARCH_EVENT_QUARTER_CUT;
            }));
    }
    EXPECT_EQ(compared, 1500);
    EXPECT_GT(fell_back, 300);
    // Each counter shows that one path was exercised, not only the plain search.
    EXPECT_GT(refused, 20); // small store limits refused some searches
    EXPECT_GT(quartered, 50);
}

// The same rounds with the parts of every split offered to workers, or with
// every search's iterations split over them: the
// reports and the truth value stay the recursive form's (events of parts that
// workers solved are not seen, so they are not compared).
TEST_P(ParallelSearchReference, SameReportsOnThreads) {
    // Seed 31337 as above, so these are the first 600 rounds of the one-thread test.
    std::mt19937 rng(31337);
    for (int round = 0; round < 600; ++round) {
        const auto [old_value, new_value, limit, store_limit] = random_round(rng, round);
        int32_t workers = WORKER_COUNTS[static_cast<size_t>(round) % std::size(WORKER_COUNTS)];

        RecursiveSearch reference(old_value, new_value, store_limit, limit);
        bool reference_solved = reference.solve(0, static_cast<int32_t>(old_value.size()), 0,
                                                static_cast<int32_t>(new_value.size()));
        Recorder recorder;
        // The thread variant switches every size(WORKER_COUNTS) rounds, so each variant meets
        // every worker count.
        const ThreadSettings &parts =
            THREAD_VARIANTS[static_cast<size_t>(round) / std::size(WORKER_COUNTS) % 2];
        SearchOutcome outcome =
            solve_recorded(old_value, new_value, recorder, limit, store_limit, workers, parts);
        ASSERT_EQ(outcome.solved, reference_solved) << "round " << round;
        ASSERT_EQ(recorder.reports, reference.reports) << "round " << round;
    }
}

// Pairs shaped to reach every kind of stretch that the passes split into:
// both overlap rules (N - M with and without all the bits of 0xB1), the other
// search's index changing sign inside a pass, the overlap range starting and
// ending inside one, bounds reflected once an iteration passes N or M, and
// searches long enough for progress checks and fallbacks.
TEST_P(SearchReference, SameReportsOnShapedPairs) {
    // 11 shapes, 3 alphabets, related or not, and 3 limits: 198 comparisons.
    const struct {
        size_t old_length;
        size_t new_length;
    } shapes[] = {
        {400, 223}, // N - M = 177 = 0xB1: overlap tested forward
        {300, 301}, // -1: forward
        {200, 279}, // -79 = 0xFFFFFFB1: forward
        {300, 300}, {300, 298}, {298, 300}, {420, 40}, {40, 420}, {1, 300}, {300, 1}, {700, 650},
    };
    const int32_t limits[] = {10000, 70, 5};
    std::mt19937 rng(4242);
    int long_searches = 0;
    int fell_back = 0;
    for (const auto &shape : shapes) {
        for (uint32_t alphabet : {2u, 4u, 256u}) {
            for (bool related : {false, true}) {
                Bytes old_value = random_bytes(rng, shape.old_length, alphabet);
                Bytes new_value = related
                                      ? reshaped(rng, old_value, shape.new_length, 12, alphabet)
                                      : random_bytes(rng, shape.new_length, alphabet);
                for (int32_t limit : limits) {
                    // The store is unbounded here, so only the limits change how a search ends.
                    RecursiveSearch reference(old_value, new_value, 2147483647, limit);
                    bool reference_solved =
                        reference.solve(0, static_cast<int32_t>(old_value.size()), 0,
                                        static_cast<int32_t>(new_value.size()));
                    Recorder recorder;
                    SearchOutcome outcome = solve_recorded(old_value, new_value, recorder, limit);
                    ASSERT_EQ(outcome.solved, reference_solved)
                        << shape.old_length << " " << shape.new_length << " " << alphabet;
                    ASSERT_EQ(recorder.reports, reference.reports)
                        << shape.old_length << " " << shape.new_length << " " << alphabet;
                    ASSERT_EQ(recorder.events, reference.events)
                        << shape.old_length << " " << shape.new_length << " " << alphabet;
                    // Events past iteration 64 come from searches long enough for progress checks.
                    long_searches += static_cast<int>(
                        std::count_if(recorder.events.begin(), recorder.events.end(),
                                      [](const Event &event) { return event.iteration > 64; }));
                    fell_back += recorder.fell_back() ? 1 : 0;
                }
            }
        }
    }
    EXPECT_GT(long_searches, 20); // progress checks ran
    EXPECT_GT(fell_back, 40);
}

INSTANTIATE_FOR_EACH_KERNEL(SearchReference);
INSTANTIATE_FOR_EACH_KERNEL(ParallelSearchReference);

} // namespace
