// Every kernel against the scalar reference: the same values in every lane of
// the store after every pass, the same meeting, and byte-identical deltas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "delta/delta.h"
#include "delta/search/diagonal_store.h"
#include "delta/search/diff_search.h"
#include "core/cpu_features.h"
#include "delta/search/kernels/search_kernels.h"
#include "delta/search/search_limits.h"
#include "delta/search/middle_snake_loop.h"
#include "delta/search/search_steps.h"
#include "search_test_support.h"

namespace {

using namespace search_test;

// Pairs that reach what the vector kernels treat apart: regions of fewer
// than 4 bytes on a side, snakes of 1 to 5 bytes and longer ones, snakes that
// end at the region's ends, both overlap rules, and passes of every length
// (whole vectors and the diagonals left over).
std::vector<std::pair<Bytes, Bytes>> kernel_pairs() {
    std::mt19937 rng(1214);
    std::vector<std::pair<Bytes, Bytes>> pairs;
    for (size_t old_length : {1u, 2u, 3u, 4u, 5u, 9u, 17u}) {
        for (size_t new_length : {1u, 3u, 4u, 8u, 33u}) {
            for (uint32_t alphabet : {2u, 256u}) {
                pairs.emplace_back(random_bytes(rng, old_length, alphabet),
                                   random_bytes(rng, new_length, alphabet));
            }
        }
    }
    for (int round = 0; round < 160; ++round) {
        const uint32_t alphabets[] = {2, 3, 4, 8, 26, 256};
        uint32_t alphabet = alphabets[round % 6];
        size_t length = 1 + rng() % (round % 8 == 0 ? 2500 : 400);
        Bytes old_value = random_bytes(rng, length, alphabet);
        Bytes new_value = round % 3 == 0 ? random_bytes(rng, 1 + rng() % 400, alphabet)
                                         : edited(rng, old_value, 1 + rng() % 30, alphabet);
        if (new_value.empty()) {
            new_value.push_back('a');
        }
        pairs.emplace_back(std::move(old_value), std::move(new_value));
    }
    // Repeats of a short word: snakes of every length, many reaching the ends.
    for (size_t period : {1u, 3u, 4u, 5u, 7u}) {
        Bytes old_value(300);
        Bytes new_value(280);
        for (size_t i = 0; i < old_value.size(); ++i) {
            old_value[i] = static_cast<uint8_t>('a' + i % period);
        }
        for (size_t i = 0; i < new_value.size(); ++i) {
            new_value[i] = static_cast<uint8_t>('a' + (i * 3 + i / 50) % (period + 1));
        }
        pairs.emplace_back(old_value, new_value);
    }
    return pairs;
}

bool same_lanes(const DiagonalStore *a, const DiagonalStore *b) {
    return a->slot_count == b->slot_count &&
           std::memcmp(a->slots, b->slots, size_t{a->slot_count} * sizeof(int32_t)) == 0;
}

// Runs the iterations of one middle-snake search over the whole values with
// `kernel` and with the scalar reference side by side, up to `iterations` or
// the meeting; every pass must give the same meeting and leave the same store.
void expect_same_passes(const SearchKernel *kernel, const Bytes &old_value, const Bytes &new_value,
                        int32_t iterations) {
    const SearchKernel *reference = search_kernel_get(SEARCH_KERNEL_SCALAR);
    const auto n = static_cast<int32_t>(old_value.size());
    const auto m = static_cast<int32_t>(new_value.size());
    const SnakeRegion region{old_value.data(), new_value.data(), n, m, n - m};
    DiagonalStore *stores[2] = {diagonal_store_new(2147483647u), diagonal_store_new(2147483647u)};
    ASSERT_TRUE(stores[0] != nullptr && stores[1] != nullptr);
    for (DiagonalStore *store : stores) {
        ASSERT_TRUE(diagonal_store_reset(store, 1));
        forward_set(store, 0, 0);
        backward_set(store, 0, n);
    }
    const bool forward_rule = (static_cast<uint32_t>(region.delta) &
                               SEARCH_FORWARD_OVERLAP_BITS) == SEARCH_FORWARD_OVERLAP_BITS;
    for (int32_t i = 1; i <= iterations; ++i) {
        const int32_t reach_old = diagonal_reach(i, n);
        const int32_t reach_new = diagonal_reach(i, m);
        Meeting expected =
            reference->forward(region, stores[0], i, -reach_old, reach_new, forward_rule);
        Meeting got = kernel->forward(region, stores[1], i, -reach_old, reach_new, forward_rule);
        if (!expected.found) {
            expected =
                reference->backward(region, stores[0], i, -reach_new, reach_old, !forward_rule);
            got = kernel->backward(region, stores[1], i, -reach_new, reach_old, !forward_rule);
        }
        ASSERT_EQ(got.found, expected.found) << "iteration " << i;
        ASSERT_EQ(got.start, expected.start) << "iteration " << i;
        ASSERT_EQ(got.end, expected.end) << "iteration " << i;
        ASSERT_EQ(got.k, expected.k) << "iteration " << i;
        ASSERT_TRUE(same_lanes(stores[0], stores[1])) << "iteration " << i;
        if (expected.found) {
            break;
        }
        for (DiagonalStore *store : stores) {
            ASSERT_TRUE(diagonal_store_advance(store, static_cast<uint32_t>(i) + 1));
        }
    }
    diagonal_store_free(stores[0]);
    diagonal_store_free(stores[1]);
}

// Every pair's delta with `kernel`, on the caller's thread alone or on each
// worker count with parts and with split iterations in turn, against the
// scalar kernel's on one thread.
void expect_scalar_deltas(const SearchKernel *kernel, bool on_threads) {
    const SearchKernel *scalar = search_kernel_get(SEARCH_KERNEL_SCALAR);
    int compared = 0;
    for (const auto &[old_value, new_value] : kernel_pairs()) {
        for (int32_t limit : {10000, 20, 1}) {
            Bytes expected;
            {
                KernelScope scope(scalar);
                expected = delta_bytes(old_value, new_value, limit, 1);
            }
            search_kernel_use_for_tests(kernel);
            const auto turn = static_cast<size_t>(compared);
            const int32_t workers =
                on_threads ? WORKER_COUNTS[turn % std::size(WORKER_COUNTS)] : 1;
            const ThreadSettings parts =
                on_threads ? THREAD_VARIANTS[turn / std::size(WORKER_COUNTS) % 2]
                           : THREAD_SETTINGS_DEFAULT;
            ASSERT_FALSE(expected.empty());
            ASSERT_EQ(delta_bytes(old_value, new_value, limit, workers, parts), expected)
                << "old " << old_value.size() << " new " << new_value.size() << " limit " << limit
                << " workers " << workers;
            ++compared;
        }
    }
    EXPECT_GT(compared, 600);
}

class SearchKernels : public EachKernel {};
// Its tests on worker threads; the Parallel prefix puts them in the ThreadSanitizer run.
class ParallelSearchKernels : public EachKernel {};

TEST_P(SearchKernels, EveryPassLeavesTheStoreAsTheScalarOneDoes) {
    int met = 0;
    for (const auto &[old_value, new_value] : kernel_pairs()) {
        expect_same_passes(kernel_, old_value, new_value, 600);
        if (HasFatalFailure()) {
            FAIL() << "old " << old_value.size() << " new " << new_value.size();
        }
        ++met;
    }
    EXPECT_GT(met, 200);
}

TEST_P(SearchKernels, DeltasAreByteIdenticalToTheScalarOnes) {
    expect_scalar_deltas(kernel_, false);
}

// The scalar kernel's deltas again with every split's parts offered to workers.
TEST_P(ParallelSearchKernels, DeltasOnThreadsAreByteIdenticalToTheScalarOnes) {
    expect_scalar_deltas(kernel_, true);
}

// One pass of `kernel` and of the scalar reference on copies of `store`.
// Every slot is compared after the pass, so a write outside lo..hi shows.
void expect_same_pass(const SearchKernel *kernel, const SnakeRegion &region,
                      const DiagonalStore *store, bool forward, int32_t i, int32_t lo, int32_t hi,
                      bool test_overlap, Meeting *met) {
    const SearchKernel *reference = search_kernel_get(SEARCH_KERNEL_SCALAR);
    DiagonalStore *copies[2] = {diagonal_store_new(2147483647u), diagonal_store_new(2147483647u)};
    ASSERT_TRUE(copies[0] != nullptr && copies[1] != nullptr);
    for (DiagonalStore *copy : copies) {
        ASSERT_TRUE(diagonal_store_reserve(copy, store->prepared));
        ASSERT_EQ(copy->slot_count, store->slot_count);
        std::memcpy(copy->slots, store->slots, size_t{store->slot_count} * sizeof(int32_t));
    }
    const SearchPass expected_pass = forward ? reference->forward : reference->backward;
    const SearchPass pass = forward ? kernel->forward : kernel->backward;
    const Meeting expected = expected_pass(region, copies[0], i, lo, hi, test_overlap);
    const Meeting got = pass(region, copies[1], i, lo, hi, test_overlap);
    EXPECT_EQ(got.found, expected.found);
    EXPECT_EQ(got.start, expected.start);
    EXPECT_EQ(got.end, expected.end);
    EXPECT_EQ(got.k, expected.k);
    EXPECT_TRUE(same_lanes(copies[0], copies[1]));
    *met = expected;
    diagonal_store_free(copies[0]);
    diagonal_store_free(copies[1]);
}

// Passes of 1 to 40 diagonals from starts of both parities, over stores of
// arbitrary values: every length of a pass's last vector (8 lanes for AVX2,
// 16 for AVX-512), snakes handed over and meetings in every lane of it, the
// test range starting and ending at every lane, and values that leave the
// region near both ends.
TEST_P(SearchKernels, PassesOfEveryLengthMatchTheScalarOne) {
    std::mt19937 rng(2024);
    constexpr int32_t R = 80;
    constexpr int32_t WIDEST = 16;
    int last_vector_meetings[WIDEST] = {};
    for (int round = 0; round < 24; ++round) {
        const uint32_t alphabet = round % 3 == 0 ? 256u : 2u;
        // Lengths within 6 of each other: the test range (around -delta)
        // then crosses the passes, vectors wholly inside it included.
        const Bytes old_value = random_bytes(rng, 96 + rng() % 40, alphabet);
        const Bytes new_value = random_bytes(rng, old_value.size() - 6 + rng() % 13, alphabet);
        const auto n = static_cast<int32_t>(old_value.size());
        const auto m = static_cast<int32_t>(new_value.size());
        const SnakeRegion region{old_value.data(), new_value.data(), n, m, n - m};
        DiagonalStore *store = diagonal_store_new(2147483647u);
        ASSERT_TRUE(store != nullptr && diagonal_store_reset(store, R));
        // Any x a search could reach on each diagonal, ends included (the
        // neighbours of a pass then keep its points around the region).
        // Mostly the forward values low and the backward ones high, so that
        // meetings are rare and any lane may hold a pass's first.
        auto pick = [&rng](int32_t low, int32_t high, bool upward) {
            const auto span = static_cast<uint32_t>(high - low + 1);
            const auto step = static_cast<int32_t>(rng() % (rng() % 8 == 0 ? span : span / 4 + 1));
            return upward ? high - step : low + step;
        };
        for (int32_t d = -R - 2; d <= R + 2; ++d) {
            const int32_t k = d - region.delta;
            const int32_t forward_low = std::max(0, -d);
            const int32_t forward_high = std::min(n, m - d);
            const int32_t backward_low = std::max(0, -k);
            const int32_t backward_high = std::min(n, m - k);
            if (forward_low <= forward_high) {
                forward_set(store, d, pick(forward_low, forward_high, false));
            }
            if (backward_low <= backward_high) {
                backward_set(store, d, pick(backward_low, backward_high, true));
            }
        }
        for (int32_t count = 1; count <= 40; ++count) {
            for (int32_t lo : {-41, -40, -25, -9, -2, 1}) {
                const int32_t hi = lo + 2 * (count - 1);
                const auto i = static_cast<int32_t>(1 + rng() % 40);
                for (bool forward : {true, false}) {
                    for (bool test_overlap : {true, false}) {
                        Meeting met{};
                        expect_same_pass(kernel_, region, store, forward, i, lo, hi, test_overlap,
                                         &met);
                        if (HasFailure()) {
                            diagonal_store_free(store);
                            FAIL() << "round " << round << " lo " << lo << " count " << count
                                   << " i " << i << (forward ? " forward" : " backward")
                                   << (test_overlap ? " tested" : "");
                        }
                        const int32_t d = !met.found ? 0 : forward ? met.k : met.k + region.delta;
                        const int32_t index = (d - lo) / 2;
                        if (met.found && index >= (count - 1) / WIDEST * WIDEST) {
                            ++last_vector_meetings[index % WIDEST];
                        }
                    }
                }
            }
        }
        diagonal_store_free(store);
    }
    for (int lane = 0; lane < WIDEST; ++lane) {
        EXPECT_GT(last_vector_meetings[lane], 0) << "lane " << lane;
    }
}

INSTANTIATE_FOR_EACH_KERNEL(SearchKernels);
INSTANTIATE_FOR_EACH_KERNEL(ParallelSearchKernels);

TEST(SearchKernelChoice, TheBestKernelIsAvx2WhereTheCpuRunsIt) {
    const SearchKernel *scalar = search_kernel_get(SEARCH_KERNEL_SCALAR);
    ASSERT_NE(scalar, nullptr); // runs everywhere
    EXPECT_STREQ(scalar->name, "scalar");
    const SearchKernel *avx2 = search_kernel_get(SEARCH_KERNEL_AVX2);
    EXPECT_EQ(avx2 != nullptr, cpu_has_avx2());
    const SearchKernel *avx512 = search_kernel_get(SEARCH_KERNEL_AVX512);
    EXPECT_EQ(avx512 != nullptr, cpu_has_avx512());
    if (avx512 != nullptr) {
        EXPECT_STREQ(avx512->name, "avx512");
        EXPECT_NE(avx2, nullptr); // a CPU with AVX-512 has AVX2
    }
    EXPECT_EQ(search_kernel_best(), avx2 != nullptr ? avx2 : scalar);
    EXPECT_EQ(search_kernel_get(SEARCH_KERNEL_COUNT), nullptr);
    EXPECT_EQ(search_kernel_get(-1), nullptr);
}

TEST(SearchKernelChoice, ASearchKeepsTheKernelItWasCreatedWith) {
    const Bytes value = bytes_of("abc");
    ByteBuffer view = view_of(value);
    EXPECT_EQ(search_kernel_active(), search_kernel_best());
    const SearchKernel *scalar = search_kernel_get(SEARCH_KERNEL_SCALAR);
    DiffSearch *search = nullptr;
    {
        KernelScope scope(scalar);
        EXPECT_EQ(search_kernel_active(), scalar);
        Recorder recorder;
        search = recorded_search(&view, &view, recorder, 100, 10);
    }
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->kernel, scalar);
    EXPECT_EQ(search_kernel_active(), search_kernel_best());
    diff_search_free(search);
}

} // namespace
