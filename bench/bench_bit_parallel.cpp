// Speed of the bit-parallel middle-snake search against the visits of the
// best kernel (AVX2 where the CPU has it), in one run, A and B alternating:
//
//   bench_bit_parallel [ROUNDS]        every figure below (ROUNDS, default 5)
//   bench_bit_parallel ROUNDS NAME...  only the figures whose names contain a NAME
//
// Figures: one search on random regions of 1, 4 and 16 KiB (the region as the
// search is handed it: first and last bytes differ), and whole searches of
// 64 KiB and 4 MiB unrelated random values and of a 1 MiB text with a tenth of
// its lines rewritten. A whole search is diff_search_solve with the visits
// engine against diff_search_solve with the bit-parallel region engine; both
// feed the same hashing sink, and the reports of the two must be equal. Each figure is
// the median over the rounds; the ratio is visits / bit-parallel.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bit_parallel/bit_parallel_snake.h"
#include "bit_parallel/engine_solve.h"
#include "bit_parallel/region_makers.h"
#include "dataset_files.h"
#include "delta/search/diff_search.h"
#include "delta/search/kernels/search_kernels.h"
#include "delta/search/search_limits.h"
#include "delta/search/search_run.h"
#include "delta/search/search_steps.h"

namespace {

using Clock = std::chrono::steady_clock;

// Reports folded into one number, so two searches can be compared whole.
struct ReportHash {
    uint64_t hash = 1469598103934665603ull;
    uint64_t count = 0;
};

void fold(ReportHash *h, uint64_t kind, int32_t a, int32_t b) {
    const uint64_t words[3] = {kind, static_cast<uint32_t>(a), static_cast<uint32_t>(b)};
    for (uint64_t word : words) {
        h->hash = (h->hash ^ word) * 1099511628211ull;
    }
    h->count += 1;
}
bool hash_match(void *c, int32_t position, int32_t length) {
    fold(static_cast<ReportHash *>(c), 1, position, length);
    return true;
}
bool hash_insert(void *c, int32_t position, int32_t length) {
    fold(static_cast<ReportHash *>(c), 2, position, length);
    return true;
}
bool hash_skip(void *c) {
    fold(static_cast<ReportHash *>(c), 3, 0, 0);
    return true;
}
void no_event(void *, int32_t, int32_t, int32_t) {}

struct Pair {
    std::string name;
    Bytes old_bytes;
    Bytes new_bytes;
    bool one_search; // time one find_middle_snake of the whole region, not a whole search
};

// Lines of text, then a tenth of them replaced by fresh lines.
Pair rewritten_text(std::mt19937_64 &rng) {
    Bytes text = text_bytes(rng, 1 << 20, 3000);
    Bytes fresh = text_bytes(rng, 1 << 20, 3000);
    std::vector<std::pair<size_t, size_t>> lines, fresh_lines;
    auto split = [](const Bytes &bytes, std::vector<std::pair<size_t, size_t>> &out) {
        size_t start = 0;
        for (size_t at = 0; at < bytes.size(); ++at) {
            if (bytes[at] == '\n') {
                out.emplace_back(start, at + 1);
                start = at + 1;
            }
        }
    };
    split(text, lines);
    split(fresh, fresh_lines);
    std::uniform_int_distribution<int32_t> tenth(0, 9);
    Bytes changed;
    size_t next_fresh = 0;
    for (const auto &[start, end] : lines) {
        const bool rewrite = tenth(rng) == 0 && next_fresh < fresh_lines.size();
        const Bytes &from = rewrite ? fresh : text;
        const auto [s, e] = rewrite ? fresh_lines[next_fresh++] : std::make_pair(start, end);
        changed.insert(changed.end(), from.begin() + static_cast<std::ptrdiff_t>(s),
                       from.begin() + static_cast<std::ptrdiff_t>(e));
    }
    return Pair{"text1m-tenth-lines", text, changed, false};
}

std::vector<Pair> make_pairs() {
    std::mt19937_64 rng(2121);
    std::vector<Pair> pairs;
    for (int32_t kib : {1, 4, 16}) {
        Pair pair{"search-" + std::to_string(kib) + "k", random_bytes(rng, kib << 10, 256),
                  random_bytes(rng, kib << 10, 256), true};
        make_trimmed(pair.old_bytes, pair.new_bytes);
        pairs.push_back(pair);
    }
    pairs.push_back(Pair{"unrelated-64k", random_bytes(rng, 64 << 10, 256),
                         random_bytes(rng, 64 << 10, 256), false});
    pairs.push_back(Pair{"unrelated-4m", random_bytes(rng, 4 << 20, 256),
                         random_bytes(rng, 4 << 20, 256), false});
    pairs.push_back(rewritten_text(rng));
    return pairs;
}

// One timed run: the visits (engine null) or the bit-parallel search.
double run_once(const Pair &pair, BitParallelEngine *engine, ReportHash *hash) {
    ByteBuffer old_view = view_of(pair.old_bytes);
    ByteBuffer new_view = view_of(pair.new_bytes);
    *hash = ReportHash{};
    const SearchSink sink{hash_match, hash_insert, hash_skip, no_event, hash};
    const RegionEngine region_engine =
        engine == nullptr ? visits_engine() : bit_parallel_region_engine(engine);
    DiffSearch *search = diff_search_new(&old_view, &new_view, &sink, &region_engine,
                                         SEARCH_DEFAULT_STORE_LIMIT,
                                         SEARCH_DEFAULT_ITERATION_LIMIT);
    const auto n = static_cast<int32_t>(pair.old_bytes.size());
    const auto m = static_cast<int32_t>(pair.new_bytes.size());
    const auto start = Clock::now();
    bool ok = false;
    if (pair.one_search) {
        SnakeDecision decision;
        ok = engine == nullptr
                 ? find_middle_snake(search, 0, n, 0, m, SEARCH_DEFAULT_ITERATION_LIMIT)
                 : bit_parallel_snake(engine, search, 0, n, 0, m, SEARCH_DEFAULT_ITERATION_LIMIT,
                                      &decision);
        // The steps it scheduled stand for the reports of a whole search.
        for (uint32_t t = 0; t < search->tasks.count; ++t) {
            const SearchTask &task = search->tasks.items[t];
            fold(hash, static_cast<uint64_t>(task.kind), task.x0 ^ task.n, task.y0 ^ task.m);
        }
    } else {
        ok = diff_search_solve(search, 0, n, 0, m);
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    diff_search_free(search);
    return ok ? ms : -1.0;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool selected(const std::string &name, int argc, char **argv) {
    if (argc <= 2) {
        return true;
    }
    for (int a = 2; a < argc; ++a) {
        if (name.find(argv[a]) != std::string::npos) {
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    if (rounds < 1) {
        std::fprintf(stderr, "usage: bench_bit_parallel [ROUNDS [NAME...]]\n");
        return 2;
    }
    BitParallelEngine *engine = bit_parallel_engine_new(BENCH_MIN_SIDE, BENCH_VISITS_FIRST,
                                                        BENCH_SIMILAR_PACE, BENCH_MAX_CELLS);
    if (engine == nullptr) {
        std::fprintf(stderr, "out of memory\n");
        return 1;
    }
    std::printf("kernel of the visits: %s; %d rounds, medians\n", search_kernel_active()->name,
                rounds);
    std::printf("%-20s %12s %12s %8s %9s %9s  %s\n", "pair", "visits ms", "bit-par ms", "ratio",
                "reports", "identical",
                "bit-parallel searches (grid / handed at meet, limit, "
                "check, edge, near / by visits: small, untrimmed, large)");
    int status = 0;
    for (const Pair &pair : make_pairs()) {
        if (!selected(pair.name, argc, argv)) {
            continue;
        }
        std::vector<double> visits_ms, grid_ms;
        ReportHash visits_hash, grid_hash;
        // A first untimed run of each warms the caches and grows the grids.
        run_once(pair, nullptr, &visits_hash);
        run_once(pair, engine, &grid_hash);
        engine->stats = BitParallelStats{};
        for (int round = 0; round < rounds; ++round) {
            visits_ms.push_back(run_once(pair, nullptr, &visits_hash));
            grid_ms.push_back(run_once(pair, engine, &grid_hash));
        }
        const bool identical =
            visits_hash.hash == grid_hash.hash && visits_hash.count == grid_hash.count;
        status |= identical ? 0 : 1;
        const BitParallelStats &s = engine->stats;
        const auto per_round = [&](uint64_t count) {
            return static_cast<unsigned long long>(count / static_cast<uint64_t>(rounds));
        };
        std::printf(
            "%-20s %12.2f %12.2f %8.2f %9llu %9s  %llu / %llu, %llu, %llu, %llu, %llu / %llu, "
            "%llu, "
            "%llu\n",
            pair.name.c_str(), median(visits_ms), median(grid_ms),
            median(visits_ms) / median(grid_ms),
            static_cast<unsigned long long>(visits_hash.count), identical ? "yes" : "NO",
            per_round(s.searches - s.by_visits_small - s.by_visits_untrimmed - s.by_visits_large),
            per_round(s.handed_meet), per_round(s.handed_limit), per_round(s.handed_check),
            per_round(s.handed_edge), per_round(s.handed_near), per_round(s.by_visits_small),
            per_round(s.by_visits_untrimmed), per_round(s.by_visits_large));
        const auto ms = [&](uint64_t ns) {
            return static_cast<double>(ns) / 1e6 / static_cast<double>(rounds);
        };
        std::printf("%-20s bit-parallel ms per run: grids %.2f, checks %.2f, store fill %.2f, "
                    "visits after the hand-over %.2f; grid cells %.3g, iterations skipped %llu\n",
                    "", ms(s.build_ns), ms(s.checks_ns), ms(s.fill_ns), ms(s.visits_ns),
                    static_cast<double>(s.grid_cells) / rounds, per_round(s.handed_iterations));
        std::printf("%-20s searches by visits for similar bytes: %llu; ms per run in the "
                    "middle-snake searches: %.2f, of which by visits only %.2f\n",
                    "", per_round(s.by_visits_similar), ms(s.total_ns),
                    ms(s.total_ns - s.build_ns - s.checks_ns - s.fill_ns - s.visits_ns));
        std::fflush(stdout);
    }
    bit_parallel_engine_free(engine);
    return status;
}
