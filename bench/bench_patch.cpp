// Benchmark of patch on two deltas made here, one per cost that patch has:
//
//   copies   200,000 small copies (8 bytes each) from a 4 MiB old value: the
//            decoding of the items dominates
//   literal  one 64 MiB literal: the copy of the content dominates
//
//   bench_patch [ROUNDS]   ROUNDS timed runs of each (default 15), after a warm-up
//
// Reports the fastest and the median run of each, in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "cbor/cbor_head.h"
#include "delta/byte_buffer.h"
#include "delta/delta.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr size_t COPY_OLD_LENGTH = size_t{4} << 20;
constexpr int COPY_COUNT = 200000;
constexpr uint64_t COPY_LENGTH = 8;
constexpr size_t LITERAL_LENGTH = size_t{64} << 20;

struct Case {
    const char *name;
    Bytes old_value;
    Bytes delta;
};

void put_head(Bytes *out, uint8_t major_type, uint64_t argument) {
    uint8_t head[CBOR_HEAD_MAX];
    const size_t size = cbor_head_encode(head, major_type, argument);
    for (size_t i = 0; i < size; ++i) {
        out->push_back(head[i]);
    }
}

Case copies_case() {
    Case c{"copies", Bytes(COPY_OLD_LENGTH), {}};
    std::mt19937 random(20261215);
    for (uint8_t &byte : c.old_value) {
        byte = static_cast<uint8_t>(random());
    }
    std::uniform_int_distribution<uint64_t> offsets(0, COPY_OLD_LENGTH - COPY_LENGTH);
    for (int i = 0; i < COPY_COUNT; ++i) {
        put_head(&c.delta, 0, offsets(random));
        put_head(&c.delta, 0, COPY_LENGTH);
    }
    return c;
}

Case literal_case() {
    const size_t head_size = cbor_head_length(LITERAL_LENGTH);
    Case c{"literal", {}, Bytes(head_size + LITERAL_LENGTH, 0x5A)};
    cbor_head_encode(c.delta.data(), 2, LITERAL_LENGTH);
    return c;
}

ByteBuffer view_of(const Bytes &bytes) {
    return ByteBuffer{const_cast<uint8_t *>(bytes.data()), bytes.size(), bytes.size()};
}

// One patch in milliseconds; exits when it fails, as no figure would mean anything.
double patch_ms(const Case &c) {
    const ByteBuffer old_view = view_of(c.old_value);
    const ByteBuffer delta_view = view_of(c.delta);
    const auto start = Clock::now();
    ByteBuffer *result = delta_patch(&old_view, &delta_view);
    const auto stop = Clock::now();
    if (result == nullptr) {
        std::fprintf(stderr, "bench_patch: the %s delta did not apply\n", c.name);
        std::exit(1);
    }
    byte_buffer_free(result);
    return std::chrono::duration<double, std::milli>(stop - start).count();
}

} // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    if (rounds < 1) {
        std::fprintf(stderr, "bench_patch: ROUNDS must be a positive number\n");
        return 2;
    }
    const Case cases[] = {copies_case(), literal_case()};
    std::printf("%-8s %10s %10s\n", "delta", "min_ms", "median_ms");
    for (const Case &c : cases) {
        patch_ms(c); // warm-up: page faults of the first result block
        std::vector<double> times;
        for (int i = 0; i < rounds; ++i) {
            times.push_back(patch_ms(c));
        }
        std::sort(times.begin(), times.end());
        std::printf("%-8s %10.3f %10.3f\n", c.name, times.front(), times[times.size() / 2]);
    }
    return 0;
}
