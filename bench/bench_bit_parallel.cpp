// Whole diffs on one thread with the bit-parallel region engine off (A) and
// on (B), A and B alternating round by round; each figure is the minimum over
// the rounds, the ratio A / B. The two deltas must be identical.
//
//   bench_bit_parallel ROUNDS [NAME... | DIR/STEM...]
//
// NAMEs pick the generated pairs whose names contain them (all without any);
// an argument with a slash is a pair of files STEM.old and STEM.new.
// Generated: 64 KiB and 4 MiB unrelated random values, a 1 MiB text with a
// tenth of its lines rewritten, and a 1 MiB random value with 100 one-byte
// substitutions (small edits).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench_pairs.h"
#include "dataset_files.h"
#include "delta/byte_buffer.h"
#include "delta/delta.h"
#include "delta/diff_driver.h"
#include "delta/search/bit_parallel/bit_parallel_engine.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Pair {
    std::string name;
    Bytes old_value;
    Bytes new_value;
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
    return Pair{"text1m-tenth-lines", text, changed};
}

Pair small_edits(std::mt19937_64 &rng) {
    Pair pair{"small-edits-1m", random_bytes(rng, 1 << 20, 256), {}};
    pair.new_value = pair.old_value;
    std::uniform_int_distribution<size_t> at(0, pair.new_value.size() - 1);
    for (int edit = 0; edit < 100; ++edit) {
        pair.new_value[at(rng)] ^= 0x5A;
    }
    return pair;
}

std::vector<Pair> generated_pairs() {
    std::mt19937_64 rng(2121);
    std::vector<Pair> pairs;
    pairs.push_back(Pair{"unrelated-64k", random_bytes(rng, 64 << 10, 256),
                         random_bytes(rng, 64 << 10, 256)});
    pairs.push_back(Pair{"unrelated-4m", random_bytes(rng, 4 << 20, 256),
                         random_bytes(rng, 4 << 20, 256)});
    pairs.push_back(rewritten_text(rng));
    pairs.push_back(small_edits(rng));
    return pairs;
}

// One diff's milliseconds, its delta in `delta`; negative when it failed.
double diff_ms(const Pair &pair, int32_t engine_on, Bytes *delta, int64_t *grid_searches) {
    const ByteBuffer old_view = view_of(pair.old_value);
    const ByteBuffer new_view = view_of(pair.new_value);
    DiffSettings settings = diff_settings_default();
    settings.worker_count = 1;
    settings.engine = engine_on != 0 ? DIFF_ENGINE_BIT_PARALLEL : DIFF_ENGINE_VISITS;
    DiffStatistics statistics{};
    settings.statistics = &statistics;
    const auto start = Clock::now();
    ByteBuffer *out = delta_diff_with_settings(nullptr, &old_view, &new_view, &settings);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    *grid_searches += statistics.grid_searches;
    if (out == nullptr) {
        return -1.0;
    }
    delta->assign(out->data, out->data + out->length);
    byte_buffer_free(out);
    return ms;
}

// Runs A and B alternately; false when a diff failed or the deltas differ.
bool measure(const Pair &pair, int rounds) {
    double best[2] = {1e300, 1e300};
    Bytes delta[2];
    int64_t grid_searches = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int32_t engine_on = 0; engine_on < 2; ++engine_on) {
            const double ms = diff_ms(pair, engine_on, &delta[engine_on], &grid_searches);
            if (ms < 0) {
                std::printf("%-22s diff failed\n", pair.name.c_str());
                return false;
            }
            best[engine_on] = std::min(best[engine_on], ms);
        }
    }
    const bool identical = delta[0] == delta[1];
    const auto grids = static_cast<uint64_t>(grid_searches / rounds);
    std::printf("%-22s %12.2f %12.2f %7.3f %10zu %9s %12llu\n", pair.name.c_str(), best[0],
                best[1], best[0] / best[1], delta[0].size(), identical ? "yes" : "NO",
                static_cast<unsigned long long>(grids));
    std::fflush(stdout);
    return identical;
}

bool selected(const std::string &name, const std::vector<std::string> &names) {
    if (names.empty()) {
        return true;
    }
    return std::any_of(names.begin(), names.end(), [&](const std::string &wanted) {
        return name.find(wanted) != std::string::npos;
    });
}

} // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 0;
    if (rounds < 1) {
        std::fprintf(stderr, "usage: bench_bit_parallel ROUNDS [NAME... | DIR/STEM...]\n");
        return 2;
    }
    std::vector<std::string> names;
    std::vector<Pair> pairs;
    for (int a = 2; a < argc; ++a) {
        const std::string argument = argv[a];
        if (argument.find('/') == std::string::npos) {
            names.push_back(argument);
            continue;
        }
        Pair pair{argument.substr(argument.rfind('/') + 1), {}, {}};
        if (!read_file(argument + ".old", pair.old_value) ||
            !read_file(argument + ".new", pair.new_value)) {
            std::fprintf(stderr, "cannot read %s.old and %s.new\n", argument.c_str(),
                         argument.c_str());
            return 2;
        }
        pairs.push_back(std::move(pair));
    }
    if (pairs.empty() || !names.empty()) {
        for (Pair &pair : generated_pairs()) {
            if (selected(pair.name, names)) {
                pairs.push_back(std::move(pair));
            }
        }
    }
    std::printf("one thread, %d rounds alternating, minimum ms\n", rounds);
    std::printf("%-22s %12s %12s %7s %10s %9s %12s\n", "pair", "engine off", "engine on",
                "ratio", "delta", "identical", "grid searches");
    int status = 0;
    for (const Pair &pair : pairs) {
        status |= measure(pair, rounds) ? 0 : 1;
    }
    return status;
}
