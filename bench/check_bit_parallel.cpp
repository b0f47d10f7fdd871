// Exactness harness of the bit-parallel middle-snake search: every region is
// searched three times on one store, by find_middle_snake itself, by the
// recording loop (snake_by_visits) and by bit_parallel_snake, all on the
// scalar kernel. The recording loop must give find_middle_snake's result,
// events and scheduled steps (so its records can be trusted); the bit-parallel
// search must give the recording loop's whole decision record (outcome,
// iteration, pass, diagonal, snake ends, every check's outcome, the final
// limit, the fallback's best points), result, events and steps. Any
// difference is a fault of the bit-parallel search.
//
//   check_bit_parallel [SCALE]   SCALE multiplies the number of regions (1)
//
// Exit status 0 when nothing differs, 1 otherwise.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bit_parallel/bit_parallel_snake.h"
#include "bit_parallel/region_makers.h"
#include "dataset_files.h"
#include "delta/byte_buffer.h"
#include "delta/search/diff_search.h"
#include "delta/search/kernels/search_kernels.h"

namespace {

// What a search left behind besides its record: the last event and the steps
// it scheduled.
struct Trace {
    bool result = false;
    int32_t event[3] = {-1, 0, 0};
    std::vector<SearchTask> tasks;
};

bool no_report(void *, int32_t, int32_t) {
    return true;
}
bool no_skip(void *) {
    return true;
}
void keep_event(void *context, int32_t kind, int32_t first, int32_t second) {
    auto *trace = static_cast<Trace *>(context);
    trace->event[0] = kind;
    trace->event[1] = first;
    trace->event[2] = second;
}

bool traces_equal(const Trace &a, const Trace &b) {
    return a.result == b.result && std::memcmp(a.event, b.event, sizeof(a.event)) == 0 &&
           a.tasks.size() == b.tasks.size() &&
           (a.tasks.empty() ||
            std::memcmp(a.tasks.data(), b.tasks.data(), a.tasks.size() * sizeof(SearchTask)) == 0);
}

struct Case {
    std::string family;
    Bytes old_bytes;
    Bytes new_bytes;
    int32_t limit;
    int32_t store_limit;
};

struct Tally {
    uint64_t regions = 0;
    uint64_t by_grid = 0; // decided (up to the hand-over) from the grids
    uint64_t reference_faults = 0;
    uint64_t differences = 0;
    uint64_t meets = 0;
    uint64_t fallbacks = 0;
    uint64_t refused = 0;
    uint64_t checks_lowered = 0;
};

int popcount_all(const uint64_t *words) {
    int total = 0;
    for (int32_t w = 0; w < SNAKE_CHECK_WORDS; ++w) {
        total += __builtin_popcountll(words[w]);
    }
    return total;
}

void describe(const char *who, const SnakeDecision &d) {
    std::printf("    %-10s outcome %d iteration %d pass %d k %d snake %d..%d limit %d checks %d "
                "lowered %d best (%d,%d) (%d,%d)\n",
                who, d.outcome, d.iteration, d.pass, d.k, d.start, d.end, d.limit, d.checks,
                popcount_all(d.lowered), d.forward_best.x, d.forward_best.y, d.backward_best.x,
                d.backward_best.y);
}

// Runs one case three ways; counts what differs.
void check_case(const Case &c, BitParallelEngine *engine, Tally &tally) {
    ByteBuffer old_view = view_of(c.old_bytes);
    ByteBuffer new_view = view_of(c.new_bytes);
    Trace trace[3];
    SnakeDecision decision[2]{};
    const auto n = static_cast<int32_t>(c.old_bytes.size());
    const auto m = static_cast<int32_t>(c.new_bytes.size());
    const uint64_t grid_before = engine->stats.grid_cells;
    for (int32_t way = 0; way < 3; ++way) {
        const SearchSink sink{no_report, no_report, no_skip, keep_event, &trace[way], false};
        const RegionEngine visits = visits_engine();
        DiffSearch *search =
            diff_search_new(&old_view, &new_view, &sink, &visits, c.store_limit, 10000);
        if (way == 0) {
            trace[way].result = find_middle_snake(search, 0, n, 0, m, c.limit);
        } else if (way == 1) {
            trace[way].result = snake_by_visits(search, 0, n, 0, m, c.limit, &decision[0]);
        } else {
            trace[way].result =
                bit_parallel_snake(engine, search, 0, n, 0, m, c.limit, &decision[1]);
        }
        trace[way].tasks.assign(search->tasks.items, search->tasks.items + search->tasks.count);
        diff_search_free(search);
    }
    tally.regions += 1;
    tally.by_grid += engine->stats.grid_cells != grid_before ? 1 : 0;
    tally.meets += decision[0].outcome == SNAKE_MEET ? 1 : 0;
    tally.fallbacks += decision[0].outcome == SNAKE_FALLBACK ? 1 : 0;
    tally.refused += decision[0].outcome == SNAKE_STORE_REFUSED ? 1 : 0;
    tally.checks_lowered += static_cast<uint64_t>(popcount_all(decision[0].lowered));
    const bool reference_ok = traces_equal(trace[0], trace[1]);
    const bool same =
        snake_decisions_equal(decision[0], decision[1]) && traces_equal(trace[1], trace[2]);
    if (!reference_ok) {
        tally.reference_faults += 1;
    }
    if (!same) {
        tally.differences += 1;
    }
    if ((!reference_ok || !same) && tally.differences + tally.reference_faults <= 10) {
        std::printf("  DIFFERENCE in %s: n %d m %d limit %d store limit %d (recording loop %s)\n",
                    c.family.c_str(), n, m, c.limit, c.store_limit,
                    reference_ok ? "agrees" : "DISAGREES with find_middle_snake");
        describe("visits", decision[0]);
        describe("grid", decision[1]);
    }
}

struct Totals {
    uint64_t regions = 0;
    uint64_t by_grid = 0;
    uint64_t differences = 0;
};
Totals totals;
int32_t scale = 1;

constexpr int32_t DEFAULT_STORE = 2147483647;
constexpr int32_t LIMITS[] = {0,   1,   2,   7,   8,   63,   64,   65,
                              100, 127, 128, 129, 500, 1000, 5000, 10000};

int32_t any_limit(std::mt19937_64 &rng) {
    std::uniform_int_distribution<size_t> pick(0, std::size(LIMITS) - 1);
    std::uniform_int_distribution<int32_t> coin(0, 3);
    return coin(rng) == 0 ? LIMITS[pick(rng)] : 10000;
}

void run_family(const char *family, int32_t count, BitParallelEngine *engine, std::mt19937_64 &rng,
                Case (*make)(std::mt19937_64 &, int32_t)) {
    Tally tally;
    const BitParallelStats before = engine->stats;
    for (int32_t index = 0; index < count; ++index) {
        Case c = make(rng, index);
        c.family = family;
        if (c.old_bytes.empty() || c.new_bytes.empty()) {
            continue;
        }
        check_case(c, engine, tally);
    }
    const BitParallelStats &s = engine->stats;
    std::printf(
        "%-14s regions %6llu  grid %6llu  meet %6llu fallback %5llu refused %4llu "
        "lowered checks %7llu | handed at meet %llu limit %llu check %llu store %llu edge %llu "
        "near %llu "
        "| by visits: small %llu similar %llu untrimmed %llu large %llu | differences %llu "
        "(recording loop faults %llu)\n",
        family, (unsigned long long)tally.regions, (unsigned long long)tally.by_grid,
        (unsigned long long)tally.meets, (unsigned long long)tally.fallbacks,
        (unsigned long long)tally.refused, (unsigned long long)tally.checks_lowered,
        (unsigned long long)(s.handed_meet - before.handed_meet),
        (unsigned long long)(s.handed_limit - before.handed_limit),
        (unsigned long long)(s.handed_check - before.handed_check),
        (unsigned long long)(s.handed_store - before.handed_store),
        (unsigned long long)(s.handed_edge - before.handed_edge),
        (unsigned long long)(s.handed_near - before.handed_near),
        (unsigned long long)(s.by_visits_small - before.by_visits_small),
        (unsigned long long)(s.by_visits_similar - before.by_visits_similar),
        (unsigned long long)(s.by_visits_untrimmed - before.by_visits_untrimmed),
        (unsigned long long)(s.by_visits_large - before.by_visits_large),
        (unsigned long long)tally.differences, (unsigned long long)tally.reference_faults);
    std::fflush(stdout);
    totals.differences += tally.differences + tally.reference_faults;
    totals.regions += tally.regions;
    totals.by_grid += tally.by_grid;
}

int32_t scaled(int32_t count) {
    return count * scale;
}

// The families. Each maker gives one case from the generator and its index.

Case random_region(std::mt19937_64 &rng, int32_t) {
    constexpr int32_t ALPHABETS[] = {2, 3, 4, 8, 16, 32, 64, 128, 256};
    std::uniform_int_distribution<size_t> pick(0, std::size(ALPHABETS) - 1);
    const int32_t alphabet = ALPHABETS[pick(rng)];
    Case c{"", random_bytes(rng, side_length(rng, 8192), alphabet),
           random_bytes(rng, side_length(rng, 8192), alphabet), any_limit(rng), DEFAULT_STORE};
    make_trimmed(c.old_bytes, c.new_bytes);
    return c;
}

Case square_region(std::mt19937_64 &rng, int32_t index) {
    constexpr int32_t ALPHABETS[] = {2, 4, 16, 256};
    const int32_t alphabet = ALPHABETS[index % 4];
    const int32_t side = side_length(rng, 16384);
    std::uniform_int_distribution<int32_t> jitter(-side / 16, side / 16);
    Case c{"", random_bytes(rng, side, alphabet),
           random_bytes(rng, std::max(1, side + jitter(rng)), alphabet), 10000, DEFAULT_STORE};
    make_trimmed(c.old_bytes, c.new_bytes);
    return c;
}

Case text_region(std::mt19937_64 &rng, int32_t index) {
    const int32_t words = index % 2 == 0 ? 300 : 3000;
    Case c{"", text_bytes(rng, side_length(rng, 16384), words),
           text_bytes(rng, side_length(rng, 16384), words), any_limit(rng), DEFAULT_STORE};
    make_trimmed(c.old_bytes, c.new_bytes);
    return c;
}

// Edited copies: small distances, where checks find good progress and the
// meeting comes early.
Case similar_region(std::mt19937_64 &rng, int32_t index) {
    constexpr double RATES[] = {0.001, 0.01, 0.05, 0.2, 0.5};
    const int32_t alphabet = index % 3 == 0 ? 4 : 256;
    Bytes base = index % 2 == 0 ? random_bytes(rng, side_length(rng, 16384), alphabet)
                                : text_bytes(rng, side_length(rng, 16384), 500);
    Case c{"", base, edited_copy(rng, base, RATES[index % 5], alphabet), any_limit(rng),
           DEFAULT_STORE};
    make_trimmed(c.old_bytes, c.new_bytes);
    return c;
}

// One long side and one short: the reach reflects on the short side, values
// freeze there, and snakes run off the short side's end.
Case thin_region(std::mt19937_64 &rng, int32_t index) {
    const int32_t alphabet = index % 4 == 0 ? 2 : (index % 4 == 1 ? 4 : 256);
    Bytes wide = random_bytes(rng, 256 + side_length(rng, 65536 - 256), alphabet);
    Bytes narrow = random_bytes(rng, side_length(rng, 200), alphabet);
    Case c{"", index % 2 == 0 ? wide : narrow, index % 2 == 0 ? narrow : wide, any_limit(rng),
           DEFAULT_STORE};
    make_trimmed(c.old_bytes, c.new_bytes);
    return c;
}

// Delta = n - m with all of 0xB1 set (the overlap tested forward) or not.
Case overlap_region(std::mt19937_64 &rng, int32_t index) {
    constexpr int32_t DELTAS[] = {-1, 0xB1, 0x1B1, 0x3F1, -0x4F, 0, 1, 2, 0xB0, -2, 0x31};
    const int32_t delta = DELTAS[static_cast<size_t>(index) % std::size(DELTAS)];
    const int32_t alphabet = index % 3 == 0 ? 2 : (index % 3 == 1 ? 8 : 256);
    const int32_t m = 1100 + side_length(rng, 4000);
    Case c{"", random_bytes(rng, m + delta, alphabet), random_bytes(rng, m, alphabet),
           any_limit(rng), DEFAULT_STORE};
    make_trimmed(c.old_bytes, c.new_bytes);
    return c;
}

// Limits all over 0 to 10000 on a region that meets after about 1,700
// iterations, and a few near the checks and the meeting.
Case limit_region(std::mt19937_64 &rng, int32_t index) {
    std::uniform_int_distribution<int32_t> any(0, 10000);
    std::uniform_int_distribution<int32_t> near(-3, 3);
    int32_t limit = any(rng);
    if (index % 3 == 1) {
        limit = 64 * (1 + index % 40) + near(rng);
    } else if (index % 3 == 2) {
        limit = 1700 + 40 * near(rng) + near(rng);
    }
    Case c{"", random_bytes(rng, 2000, 256), random_bytes(rng, 1900, 256), limit, DEFAULT_STORE};
    make_trimmed(c.old_bytes, c.new_bytes);
    return c;
}

// Small store limits: the store refuses an iteration before the meeting.
Case store_region(std::mt19937_64 &rng, int32_t index) {
    std::uniform_int_distribution<int32_t> store(43, 20000);
    Case c{"", random_bytes(rng, side_length(rng, 4096), index % 2 == 0 ? 256 : 4),
           random_bytes(rng, side_length(rng, 4096), index % 2 == 0 ? 256 : 4), any_limit(rng),
           store(rng)};
    make_trimmed(c.old_bytes, c.new_bytes);
    return c;
}

// Equal first or last bytes, as a fallback's middle may have: run by visits.
Case untrimmed_region(std::mt19937_64 &rng, int32_t index) {
    Bytes old_bytes = random_bytes(rng, side_length(rng, 4096), 16);
    Bytes new_bytes = random_bytes(rng, side_length(rng, 4096), 16);
    if (index % 2 == 0) {
        new_bytes.front() = old_bytes.front();
    } else {
        new_bytes.back() = old_bytes.back();
    }
    return Case{"", old_bytes, new_bytes, any_limit(rng), DEFAULT_STORE};
}

// Runs of one byte with a few others: long snakes that reach the region's
// end early, so many values lie past it.
Case run_region(std::mt19937_64 &rng, int32_t index) {
    std::uniform_int_distribution<int32_t> rare(0, 30);
    auto runs = [&](int32_t length) {
        Bytes bytes(static_cast<size_t>(length));
        for (uint8_t &byte : bytes) {
            byte = rare(rng) == 0 ? static_cast<uint8_t>(1 + rare(rng) % 3) : 0;
        }
        return bytes;
    };
    const int32_t side = side_length(rng, 8192);
    Case c{"", runs(side), runs(index % 2 == 0 ? side : side_length(rng, 8192)), any_limit(rng),
           DEFAULT_STORE};
    make_trimmed(c.old_bytes, c.new_bytes);
    return c;
}

// The largest sides: 64 KiB against up to 30 KiB (the grids of a square
// 64 KiB region would take 2 GiB).
Case large_region(std::mt19937_64 &rng, int32_t index) {
    const int32_t alphabet = index % 2 == 0 ? 256 : 4;
    Bytes wide = random_bytes(rng, 65536, alphabet);
    Bytes other = random_bytes(rng, 1024 + side_length(rng, 30 * 1024 - 1024), alphabet);
    Case c{"", index % 4 < 2 ? wide : other, index % 4 < 2 ? other : wide, 10000, DEFAULT_STORE};
    make_trimmed(c.old_bytes, c.new_bytes);
    return c;
}

} // namespace

int main(int argc, char **argv) {
    scale = argc > 1 ? std::atoi(argv[1]) : 1;
    if (scale < 1) {
        std::fprintf(stderr, "usage: check_bit_parallel [SCALE]\n");
        return 2;
    }
    search_kernel_use_for_tests(search_kernel_get(SEARCH_KERNEL_SCALAR));
    // Two settings: every region that it can takes the grids from iteration 1
    // (grids up to 2^32 cells, 1 GiB); then the benchmark's settings, where
    // the first visits decide and small or similar regions keep the visits.
    for (int32_t setting = 0; setting < 2; ++setting) {
        BitParallelEngine *engine =
            setting == 0 ? bit_parallel_engine_new(1, 0, 0, int64_t{1} << 32)
                         : bit_parallel_engine_new(BENCH_MIN_SIDE, BENCH_VISITS_FIRST,
                                                   BENCH_SIMILAR_PACE, int64_t{1} << 32);
        if (engine == nullptr) {
            std::fprintf(stderr, "out of memory\n");
            return 1;
        }
        std::printf("%s\n", setting == 0 ? "grids from iteration 1:"
                                         : "the benchmark's settings (first visits decide):");
        std::mt19937_64 rng(21);
        run_family("random", scaled(1500), engine, rng, random_region);
        run_family("square", scaled(60), engine, rng, square_region);
        run_family("text", scaled(300), engine, rng, text_region);
        run_family("similar", scaled(300), engine, rng, similar_region);
        run_family("thin", scaled(300), engine, rng, thin_region);
        run_family("overlap", scaled(330), engine, rng, overlap_region);
        run_family("limits", scaled(300), engine, rng, limit_region);
        run_family("store", scaled(300), engine, rng, store_region);
        run_family("untrimmed", scaled(100), engine, rng, untrimmed_region);
        run_family("runs", scaled(300), engine, rng, run_region);
        run_family("large", scaled(8), engine, rng, large_region);
        bit_parallel_engine_free(engine);
    }
    std::printf("total: %llu regions, %llu decided from the grids, %llu differences\n",
                (unsigned long long)totals.regions, (unsigned long long)totals.by_grid,
                (unsigned long long)totals.differences);
    return totals.differences == 0 ? 0 : 1;
}
