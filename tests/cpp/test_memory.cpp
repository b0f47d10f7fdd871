/*
 * Tests the core allocator (core_alloc, core_alloc_zeroed, core_realloc, core_free) together with
 * its failure hook, core_alloc_fail_after, which makes a chosen allocation and every later one
 * return null until it is reset with -1. The helpers write and check a byte pattern made from a
 * seed and each byte's position. That lets a test tell whether a block kept its content or was
 * overwritten by another block. Each test that sets the hook resets it before any assertion that
 * could end the test early.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "core/memory.h"

namespace {

// max_align_t gives the strictest fundamental alignment, so every block handed out is expected to
// meet it.
bool aligned(const void *block) {
    return reinterpret_cast<uintptr_t>(block) % alignof(std::max_align_t) == 0;
}

void fill(void *block, size_t size, uint8_t seed) {
    auto *bytes = static_cast<uint8_t *>(block);
    for (size_t i = 0; i < size; ++i) {
        // Byte i holds seed + 7i modulo 256. Because 7 is odd, the pattern repeats only every 256
        // bytes; seed 1, for example, gives 1, 8, 15, and so on.
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    }
}

// An empty block always holds its pattern, so zero-sized blocks pass without being read.
bool holds(const void *block, size_t size, uint8_t seed) {
    const auto *bytes = static_cast<const uint8_t *>(block);
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] != static_cast<uint8_t>(seed + i * 7)) {
            return false;
        }
    }
    return true;
}

} // namespace

TEST(CoreMemory, FailureHookFailsTheChosenAllocationAndAfter) {
    // With 2, the first two allocations succeed (the zeroed one counts once) and the third and
    // fourth fail, so a core_realloc from null counts as an allocation too.
    core_alloc_fail_after(2);
    void *first = core_alloc(8);
    void *second = core_alloc_zeroed(2, 4);
    void *third = core_alloc(8);
    void *fourth = core_realloc(nullptr, 8);
    core_alloc_fail_after(-1);
    void *fifth = core_alloc(8);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(third, nullptr);
    EXPECT_EQ(fourth, nullptr);
    EXPECT_NE(fifth, nullptr);
    core_free(first);
    core_free(second);
    core_free(fifth);
    // core_free must accept null.
    core_free(nullptr);
}

TEST(CoreMemory, ZeroedAllocationRefusesOverflowingProducts) {
    // SIZE_MAX / 2 times 4 overflows size_t, so the call must give null instead of allocating the
    // wrapped product.
    EXPECT_EQ(core_alloc_zeroed(SIZE_MAX / 2, 4), nullptr);
    EXPECT_EQ(core_alloc(SIZE_MAX), nullptr);
}

// A block resized up and down through tiny, small and large sizes keeps the
// bytes both sizes share, stays aligned, and is untouched by a failed resize.
TEST(CoreMemory, ResizeKeepsContentThroughEverySizeRange) {
    // The sizes cross 16, 32, 64 and 128 from both sides, going up and then down, and finally jump
    // from 0 to 5000 and back down to 3.
    const size_t sizes[] = {0,   1,   16,   17,  31,  32,  33, 64, 65, 96, 97, 127,  128,
                            129, 200, 4096, 300, 128, 127, 64, 33, 32, 1,  0,  5000, 3};
    // A zero-byte request still gives a block, so the first resize has a real block to start from.
    void *block = core_realloc(nullptr, 0);
    ASSERT_NE(block, nullptr);
    size_t size = 0;
    uint8_t seed = 0;
    for (size_t next : sizes) {
        SCOPED_TRACE("from " + std::to_string(size) + " to " + std::to_string(next));
        fill(block, size, ++seed);
        // A limit of 0 fails the very next allocation, so this resize must fail and leave the old
        // block and its bytes as they were.
        core_alloc_fail_after(0);
        EXPECT_EQ(core_realloc(block, next), nullptr);
        core_alloc_fail_after(-1);
        EXPECT_TRUE(holds(block, size, seed));
        void *resized = core_realloc(block, next);
        ASSERT_NE(resized, nullptr);
        EXPECT_TRUE(aligned(resized));
        // Only the bytes both sizes share survive; going from 4096 to 300, for example, the first
        // 300 bytes are kept.
        EXPECT_TRUE(holds(resized, size < next ? size : next, seed));
        block = resized;
        size = next;
    }
    core_free(block);
}

// Zero-filled blocks are zero even when they reuse a freed block of the same size.
TEST(CoreMemory, ZeroedBlocksAreZeroWhenReused) {
    // Each pair is a count and an element size; their products include 0, 16, 32, 33, 128, 129 and
    // 2000.
    const size_t shapes[][2] = {{0, 0},  {1, 1},   {1, 16},  {3, 8},    {1, 32}, {33, 1},
                                {4, 24}, {1, 128}, {129, 1}, {2, 1000}, {0, 24}};
    for (const auto &shape : shapes) {
        const size_t size = shape[0] * shape[1];
        SCOPED_TRACE(std::to_string(shape[0]) + " x " + std::to_string(shape[1]));
        for (int round = 0; round < 3; ++round) {
            // A dirty block of the same size is freed just before, so the zeroed allocation is
            // likely to reuse it and must clear the old pattern.
            void *dirty = core_alloc(size);
            ASSERT_NE(dirty, nullptr);
            fill(dirty, size, 0xA5);
            core_free(dirty);
            auto *zeroed = static_cast<uint8_t *>(core_alloc_zeroed(shape[0], shape[1]));
            ASSERT_NE(zeroed, nullptr);
            EXPECT_TRUE(aligned(zeroed));
            size_t nonzero = 0;
            for (size_t i = 0; i < size; ++i) {
                nonzero += zeroed[i] != 0;
            }
            EXPECT_EQ(nonzero, 0u);
            core_free(zeroed);
        }
    }
}

// Many live blocks of every small size, freed and taken again in waves, never
// share bytes: each keeps its own pattern.
TEST(CoreMemory, LiveBlocksNeverOverlap) {
    struct Live {
        void *block;
        size_t size;
        uint8_t seed;
    };
    std::vector<Live> blocks(300, Live{nullptr, 0, 0});
    for (size_t wave = 0; wave < 4; ++wave) {
        for (size_t i = 0; i < blocks.size(); ++i) {
            if (blocks[i].block == nullptr) {
                // (13i + wave) mod 150 spreads sizes from 0 to 149 over the slots, and a slot
                // taken again in a later wave gets a different size.
                const size_t size = (i * 13 + wave) % 150;
                blocks[i] = Live{core_alloc(size), size, static_cast<uint8_t>(i * 3 + wave)};
                ASSERT_NE(blocks[i].block, nullptr);
                fill(blocks[i].block, size, blocks[i].seed);
            }
        }
        size_t intact = 0;
        for (const Live &live : blocks) {
            intact += holds(live.block, live.size, live.seed);
        }
        EXPECT_EQ(intact, blocks.size()) << "wave " << wave;
        // Every other block is freed and taken again next wave.
        for (size_t i = wave % 2; i < blocks.size(); i += 2) {
            core_free(blocks[i].block);
            blocks[i].block = nullptr;
        }
    }
    // Slots freed in the last wave are null here, which core_free accepts.
    for (const Live &live : blocks) {
        core_free(live.block);
    }
}

// Threads allocate, resize and free small blocks at once, and blocks made on
// one thread are freed on another; every block keeps its content throughout.
TEST(CoreMemory, ThreadsShareTheHeapSafely) {
    constexpr size_t THREADS = 4;
    constexpr size_t BLOCKS = 2000;
    struct Kept {
        void *block;
        size_t size;
    };
    for (int round = 0; round < 3; ++round) {
        std::vector<std::vector<Kept>> kept(THREADS);
        std::vector<size_t> broken(THREADS, 0);
        std::vector<std::thread> workers;
        for (size_t t = 0; t < THREADS; ++t) {
            // Each worker writes only its own kept[t] and broken[t], so no lock is needed, and
            // join makes their results visible to the main thread.
            workers.emplace_back([&kept, &broken, t] {
                const auto seed = static_cast<uint8_t>(t);
                for (size_t i = 0; i < BLOCKS; ++i) {
                    const size_t size = (i * 7 + t) % 120;
                    // The block is allocated at half its size and then grown, so core_realloc must
                    // carry the first half into the larger block.
                    void *block = core_alloc(size / 2);
                    if (block == nullptr) {
                        ++broken[t];
                        continue;
                    }
                    fill(block, size / 2, seed);
                    void *grown = core_realloc(block, size);
                    if (grown == nullptr) {
                        ++broken[t];
                        core_free(block);
                        continue;
                    }
                    broken[t] += !holds(grown, size / 2, seed);
                    // The seed + 100 refill marks content written after the resize, and that is
                    // what the main thread checks later.
                    fill(grown, size, static_cast<uint8_t>(seed + 100));
                    if (i % 3 == 0) {
                        // One block in three outlives its worker and is freed by the main thread,
                        // so it is freed on a different thread from the one that made it.
                        kept[t].push_back(Kept{grown, size});
                    } else {
                        core_free(grown);
                    }
                }
            });
        }
        for (std::thread &worker : workers) {
            worker.join();
        }
        for (size_t t = 0; t < THREADS; ++t) {
            EXPECT_EQ(broken[t], 0u) << "thread " << t;
            size_t intact = 0;
            for (const Kept &item : kept[t]) {
                intact += holds(item.block, item.size, static_cast<uint8_t>(t + 100));
                core_free(item.block);
            }
            EXPECT_EQ(intact, kept[t].size()) << "thread " << t;
        }
    }
}
