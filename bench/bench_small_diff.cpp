// The cost of the smallest diffs that could use workers: two 1 KiB values one
// byte apart, and a 1 MiB value with one byte changed. Their areas reach the
// size from which a part may go to a worker, but their searches split at once
// and offer no part, so every worker count should cost what one thread costs.
//
//   bench_small_diff [ROUNDS]   ROUNDS rounds (default 9) of timed batches
//
// Reports, per pair and worker count (0 = every usable CPU, 1 = one thread),
// the fastest batch's time per diff in nanoseconds.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "delta/byte_buffer.h"
#include "delta/delta.h"
#include "delta/diff_driver.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

struct Pair {
    const char *name;
    Bytes old_value;
    Bytes new_value;
    int batch; // diffs per timed batch
};

Bytes random_bytes(std::mt19937_64 &rng, size_t length) {
    Bytes bytes(length);
    for (uint8_t &byte : bytes) {
        byte = static_cast<uint8_t>(rng());
    }
    return bytes;
}

Pair one_byte_apart(std::mt19937_64 &rng, const char *name, size_t length, int batch) {
    Pair pair{name, random_bytes(rng, length), {}, batch};
    pair.new_value = pair.old_value;
    pair.new_value[length / 2] ^= 1;
    return pair;
}

ByteBuffer view_of(const Bytes &bytes) {
    return ByteBuffer{const_cast<uint8_t *>(bytes.data()), bytes.size(), bytes.size()};
}

// Nanoseconds per diff of one batch; negative when a diff failed.
double batch_ns(const Pair &pair, int32_t workers) {
    const ByteBuffer old_view = view_of(pair.old_value);
    const ByteBuffer new_view = view_of(pair.new_value);
    const auto start = Clock::now();
    for (int d = 0; d < pair.batch; ++d) {
        ByteBuffer *delta = delta_diff_on_threads(&old_view, &new_view, workers);
        if (delta == nullptr) {
            return -1.0;
        }
        byte_buffer_free(delta);
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / pair.batch;
}

} // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
    if (rounds < 1) {
        std::fprintf(stderr, "usage: bench_small_diff [ROUNDS]\n");
        return 2;
    }
    std::mt19937_64 rng(2026);
    const Pair pairs[] = {one_byte_apart(rng, "1 KiB, one byte apart", 1024, 200000),
                          one_byte_apart(rng, "1 MiB, one byte changed", size_t{1} << 20, 400)};
    std::printf("%-26s %8s %14s\n", "pair", "workers", "min ns/diff");
    for (const Pair &pair : pairs) {
        for (int32_t workers : {0, 1}) {
            double best = batch_ns(pair, workers); // warm-up
            for (int round = 0; round < rounds; ++round) {
                const double ns = batch_ns(pair, workers);
                if (ns < 0 || best < 0) {
                    std::fprintf(stderr, "a diff failed\n");
                    return 1;
                }
                best = std::min(best, ns);
            }
            std::printf("%-26s %8d %14.1f\n", pair.name, workers, best);
        }
    }
    return 0;
}
