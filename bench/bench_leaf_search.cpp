// The cost of the small middle-snake searches (the leaves of the splits,
// regions with a side below 64 bytes) of a 64 KiB unrelated diff, and of
// whole diffs beside them, one thread:
//
//   bench_leaf_search [ROUNDS] [--kernel NAME] [FIGURE...]
//
// ROUNDS rounds (default 9); the searches on kernel NAME (scalar, avx2, avx512; default
// the best); only the figures whose names contain a FIGURE (default all).
//
// A first, untimed search of the 64 KiB pair records every region its engine
// decides. The leaves whose region lies inside no earlier leaf are the roots
// of the subtrees of leaves; "leaf searches" then times those subtrees again
// on the same search, each one run from its root's decision (its descendants'
// trimming, work stack, store resets and passes included; the root's own
// trimming, which its parent schedules, is not), and divides by the searches
// counted through the sink's events. The whole searches and diffs beside it
// show that nothing else got slower. Each figure is the fastest round; the
// hash folds a figure's reports (searches) or its delta's bytes (diffs), so
// that two builds' figures can be seen to do the same work.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "dataset_files.h"
#include "kernel_choice.h"
#include "delta/delta.h"
#include "delta/diff_driver.h"
#include "delta/search/diff_search.h"
#include "delta/search/kernels/search_kernels.h"
#include "delta/search/search_limits.h"
#include "delta/search/search_run.h"
#include "delta/search/search_steps.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// A leaf: a region with a side below this many bytes.
constexpr int32_t LEAF_SIDE = 64;

struct Region {
    int32_t x0;
    int32_t n;
    int32_t y0;
    int32_t m;
    int32_t limit;
};

// Reports and searches counted, the reports folded into a hash so that runs
// can be compared whole.
struct Tally {
    uint64_t hash = 1469598103934665603ull;
    uint64_t reports = 0;
    uint64_t searches = 0;
};

void fold(Tally *tally, uint64_t kind, int32_t a, int32_t b) {
    for (uint64_t word : {kind, uint64_t{static_cast<uint32_t>(a)},
                          uint64_t{static_cast<uint32_t>(b)}}) {
        tally->hash = (tally->hash ^ word) * 1099511628211ull;
    }
    tally->reports += 1;
}
bool tally_match(void *c, int32_t position, int32_t length) {
    fold(static_cast<Tally *>(c), 1, position, length);
    return true;
}
bool tally_insert(void *c, int32_t position, int32_t length) {
    fold(static_cast<Tally *>(c), 2, position, length);
    return true;
}
bool tally_skip(void *c) {
    fold(static_cast<Tally *>(c), 3, 0, 0);
    return true;
}
// Every middle-snake search ends in one meeting or one fallback event.
void tally_event(void *c, int32_t kind, int32_t, int32_t) {
    if (kind == SEARCH_EVENT_MEET || kind == SEARCH_EVENT_FALLBACK) {
        static_cast<Tally *>(c)->searches += 1;
    }
}

// The untimed first search's engine: the visits, every region recorded.
struct Recorder {
    RegionEngine visits;
    std::vector<Region> regions;
};
bool recording_decide(void *context, DiffSearch *search, const SearchRegion &region,
                      int32_t limit) {
    auto *recorder = static_cast<Recorder *>(context);
    recorder->regions.push_back(Region{region.x0, region.n, region.y0, region.m, limit});
    return recorder->visits.decide(recorder->visits.context, search, region, limit);
}

bool is_leaf(const Region &r) {
    return std::min(r.n, r.m) < LEAF_SIDE;
}
bool inside(const Region &inner, const Region &outer) {
    return inner.x0 >= outer.x0 && inner.x0 + inner.n <= outer.x0 + outer.n &&
           inner.y0 >= outer.y0 && inner.y0 + inner.m <= outer.y0 + outer.m;
}

// The leaves that lie inside no earlier leaf. The search runs depth first, so
// a leaf's descendants follow it before any region outside it.
std::vector<Region> leaf_roots(const std::vector<Region> &regions, uint64_t *leaves) {
    std::vector<Region> roots;
    *leaves = 0;
    for (const Region &r : regions) {
        if (!is_leaf(r)) {
            continue;
        }
        *leaves += 1;
        if (roots.empty() || !inside(r, roots.back())) {
            roots.push_back(r);
        }
    }
    return roots;
}

struct Workload {
    ByteBuffer old_view;
    ByteBuffer new_view;
    DiffSearch *search;
    Tally tally;
};

double time_ms(const std::function<bool()> &body, bool *ok) {
    const auto start = Clock::now();
    *ok = body() && *ok;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

Bytes random_bytes(std::mt19937_64 &rng, size_t length) {
    Bytes bytes(length);
    for (uint8_t &byte : bytes) {
        byte = static_cast<uint8_t>(rng());
    }
    return bytes;
}

// A copy of `value` with `count` bytes substituted at random places.
Bytes substituted(std::mt19937_64 &rng, const Bytes &value, int count) {
    Bytes changed = value;
    for (int c = 0; c < count; ++c) {
        changed[rng() % changed.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    }
    return changed;
}

// One thread's whole diff through the driver, its delta folded into `tally`
// a byte at a time; false when it failed.
bool whole_diff(const Bytes &old_value, const Bytes &new_value, Tally *tally) {
    const ByteBuffer old_view = view_of(old_value);
    const ByteBuffer new_view = view_of(new_value);
    ByteBuffer *delta = delta_diff_on_threads(&old_view, &new_view, 1);
    const bool ok = delta != nullptr;
    for (size_t at = 0; ok && at < delta->length; ++at) {
        tally->hash = (tally->hash ^ delta->data[at]) * 1099511628211ull;
    }
    byte_buffer_free(delta);
    return ok;
}

// Whether figure `name` runs: every figure when none was asked for.
bool chosen(const char *name, const std::vector<std::string> &wanted) {
    const auto named = [name](const std::string &w) {
        return std::string(name).find(w) != std::string::npos;
    };
    return wanted.empty() || std::any_of(wanted.begin(), wanted.end(), named);
}

} // namespace

int main(int argc, char **argv) {
    int rounds = 9;
    std::vector<std::string> wanted;
    for (int a = 1; a < argc; ++a) {
        if (std::strcmp(argv[a], "--kernel") == 0 && a + 1 < argc) {
            const SearchKernel *kernel = kernel_named(argv[++a]);
            if (kernel == nullptr) {
                std::fprintf(stderr, "bench_leaf_search: no kernel %s here\n", argv[a]);
                return 2;
            }
            search_kernel_use_for_tests(kernel);
        } else if (argv[a][0] >= '0' && argv[a][0] <= '9') {
            rounds = std::atoi(argv[a]);
        } else {
            wanted.emplace_back(argv[a]);
        }
    }
    if (rounds < 1) {
        std::fprintf(stderr, "usage: bench_leaf_search [ROUNDS] [--kernel NAME] [FIGURE...]\n");
        return 2;
    }
    std::mt19937_64 rng(2828);
    const Bytes old64 = random_bytes(rng, 64 << 10);
    const Bytes new64 = random_bytes(rng, 64 << 10);
    const Bytes big = random_bytes(rng, 1 << 20);
    const Bytes big_100 = substituted(rng, big, 100);
    const Bytes big_1 = substituted(rng, big, 1);

    Workload w{view_of(old64), view_of(new64), nullptr, {}};
    const SearchSink sink{tally_match, tally_insert, tally_skip, tally_event, &w.tally, nullptr};
    Recorder recorder{visits_engine(), {}};
    const RegionEngine recording{recording_decide, &recorder};
    DiffSearch *first = diff_search_new(&w.old_view, &w.new_view, &sink, &recording,
                                        SEARCH_DEFAULT_STORE_LIMIT, SEARCH_DEFAULT_ITERATION_LIMIT);
    const RegionEngine visits = visits_engine();
    w.search = diff_search_new(&w.old_view, &w.new_view, &sink, &visits,
                               SEARCH_DEFAULT_STORE_LIMIT, SEARCH_DEFAULT_ITERATION_LIMIT);
    if (first == nullptr || w.search == nullptr ||
        !diff_search_solve(first, 0, static_cast<int32_t>(old64.size()), 0,
                           static_cast<int32_t>(new64.size()))) {
        std::fprintf(stderr, "bench_leaf_search: the recording search failed\n");
        return 1;
    }
    diff_search_free(first);
    uint64_t leaves = 0;
    const std::vector<Region> roots = leaf_roots(recorder.regions, &leaves);
    std::printf("kernel %s; 64 KiB unrelated: %zu searches, %llu leaves in %zu subtrees\n",
                search_kernel_active()->name, recorder.regions.size(),
                static_cast<unsigned long long>(leaves), roots.size());

    const auto solve64 = [&] {
        return diff_search_solve(w.search, 0, static_cast<int32_t>(old64.size()), 0,
                                 static_cast<int32_t>(new64.size()));
    };
    const auto leaf_subtrees = [&] {
        for (const Region &r : roots) {
            if (!diff_search_push(w.search, middle_snake_task(SearchRegion{r.x0, r.n, r.y0, r.m}, r.limit)) ||
                !diff_search_run(w.search)) {
                return false;
            }
        }
        return true;
    };
    struct Figure {
        const char *name;
        std::function<bool()> body;
        double best_ms;
        Tally tally;
    };
    Figure figures[] = {
        {"leaf searches, 64 KiB unrelated", leaf_subtrees, 1e300, {}},
        {"search, 64 KiB unrelated", solve64, 1e300, {}},
        {"diff, 64 KiB unrelated", [&] { return whole_diff(old64, new64, &w.tally); }, 1e300,
         {}},
        {"diff, 1 MiB, 100 substitutions", [&] { return whole_diff(big, big_100, &w.tally); },
         1e300, {}},
        {"diff, 1 MiB, one byte changed", [&] { return whole_diff(big, big_1, &w.tally); }, 1e300,
         {}},
    };
    bool ok = true;
    for (int round = 0; round <= rounds; ++round) { // round 0 warms up
        for (Figure &f : figures) {
            if (!chosen(f.name, wanted)) {
                continue;
            }
            w.tally = Tally{};
            const double ms = time_ms(f.body, &ok);
            if (round > 0) {
                f.best_ms = std::min(f.best_ms, ms);
            }
            f.tally = w.tally;
        }
    }
    if (!ok) {
        std::fprintf(stderr, "bench_leaf_search: a search or diff failed\n");
        return 1;
    }
    std::printf("%-34s %12s %10s %16s\n", "figure", "min ms", "searches", "hash");
    for (const Figure &f : figures) {
        if (!chosen(f.name, wanted)) {
            continue;
        }
        std::printf("%-34s %12.3f %10llu %016llx\n", f.name, f.best_ms,
                    static_cast<unsigned long long>(f.tally.searches),
                    static_cast<unsigned long long>(f.tally.hash));
    }
    const Figure &leaf = figures[0];
    if (chosen(leaf.name, wanted)) {
        std::printf("ns per leaf search: %.1f\n", leaf.best_ms * 1e6 / double(leaf.tally.searches));
    }
    diff_search_free(w.search);
    return 0;
}
