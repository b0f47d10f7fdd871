#include <gtest/gtest.h>

#include "alloc_failure_support.h"
#include "delta_test_support.h"

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/memory.h"
#include "delta/delta.h"
#include "delta/fast/fast_diff.h"

namespace {

using search_test::Bytes;
using search_test::bytes_of;
using search_test::edited;
using search_test::random_bytes;
using search_test::delta_of;
using search_test::patched;
using search_test::take;
using search_test::view_of;

// `value` cut in blocks of `block` bytes, the blocks in another order.
Bytes shuffled(std::mt19937 &random, const Bytes &value, size_t block) {
    std::vector<Bytes> blocks;
    for (size_t at = 0; at < value.size(); at += block) {
        blocks.emplace_back(value.begin() + static_cast<long>(at),
                            value.begin() + static_cast<long>(std::min(value.size(), at + block)));
    }
    std::shuffle(blocks.begin(), blocks.end(), random);
    Bytes out;
    for (const Bytes &piece : blocks) {
        out.insert(out.end(), piece.begin(), piece.end());
    }
    return out;
}

struct Pair {
    const char *name;
    Bytes old_value;
    Bytes new_value;
};

std::vector<Pair> pairs() {
    std::mt19937 random(31);
    const Bytes noise = random_bytes(random, 20000, 256);
    const Bytes letters = random_bytes(random, 20000, 4);
    Bytes zeros(30000, 0);
    Bytes zeros_changed = zeros;
    zeros_changed[12345] = 1;
    zeros_changed.insert(zeros_changed.begin() + 20000, 77, 0);
    return {
        {"hello world", bytes_of("hello world"), bytes_of("hello, world")},
        {"both empty", {}, {}},
        {"old empty", {}, bytes_of("something new")},
        {"new empty", bytes_of("something old"), {}},
        {"equal, one byte", bytes_of("a"), bytes_of("a")},
        {"equal, two bytes", bytes_of("ab"), bytes_of("ab")},
        {"equal, long", noise, noise},
        {"shorter than a key", bytes_of("abcdefg"), bytes_of("abcdxfg")},
        {"edited noise", noise, edited(random, noise, 30, 256)},
        {"edited letters", letters, edited(random, letters, 30, 4)},
        {"shuffled blocks", noise, shuffled(random, noise, 700)},
        {"unrelated", noise, random_bytes(random, 15000, 256)},
        {"runs", zeros, zeros_changed},
        {"run against noise", zeros, noise},
        {"appended", noise, Bytes(noise.begin(), noise.begin() + 9000)},
    };
}

// The replacement delta: one byte string holding the whole new value.
bool is_replacement(const Bytes &delta, const Bytes &new_value) {
    const size_t size = new_value.size();
    const size_t head = size < 24 ? 1 : size < 256 ? 2 : size < 65536 ? 3 : 5;
    return delta.size() == size + head &&
           std::equal(new_value.begin(), new_value.end(), delta.begin() + static_cast<long>(head));
}

TEST(FastDiff, DeltasPatchBackAndKeepTheSizeRule) {
    for (const Pair &pair : pairs()) {
        SCOPED_TRACE(pair.name);
        const Bytes delta = delta_of(delta_diff_fast, pair.old_value, pair.new_value);
        ASSERT_NE(delta, (Bytes{0xFF, 0xFF}));
        if (pair.old_value == pair.new_value) {
            EXPECT_EQ(delta, delta_of(delta_diff, pair.old_value, pair.new_value));
            continue;
        }
        EXPECT_EQ(patched(pair.old_value, delta), pair.new_value);
        EXPECT_TRUE(delta.size() < pair.new_value.size() || is_replacement(delta, pair.new_value));
    }
}

TEST(FastDiff, FindsTheCopiesOfEditedAndMovedData) {
    std::mt19937 random(5);
    const Bytes old_value = random_bytes(random, 50000, 256);
    Bytes long_run(50000, 0);
    Bytes run_changed(20000, 0);
    run_changed.push_back(1);
    run_changed.insert(run_changed.end(), 40000, 0);
    const struct {
        const char *name;
        Bytes old_value;
        Bytes new_value;
        size_t most; // bytes the delta may take
    } cases[] = {
        // At most 20 bytes an edit: a literal of up to 6 bytes and two copies.
        {"edited", old_value, edited(random, old_value, 20, 256), 20 * 20},
        // A copy (about 8 bytes) for each of the 72 blocks.
        {"shuffled", old_value, shuffled(random, old_value, 700), 72 * 9},
        // Two copies of the run and the changed byte. Copies that end where the old
        // run does must not creep on a few bytes at a time.
        {"run longer than the old one", long_run, run_changed, 16},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes delta = delta_of(delta_diff_fast, c.old_value, c.new_value);
        EXPECT_LE(delta.size(), c.most);
        EXPECT_EQ(patched(c.old_value, delta), c.new_value);
    }
}

TEST(FastDiff, TooLongValuesGiveNullBeforeAnythingIsRead) {
    uint8_t byte = 0x41;
    const ByteBuffer small{&byte, 1, 1};
    const ByteBuffer huge{&byte, DELTA_MAX_VALUE_LENGTH + 1, DELTA_MAX_VALUE_LENGTH + 1};
    const uint64_t allocations = core_alloc_count();
    EXPECT_EQ(delta_diff_fast(&huge, &small), nullptr);
    EXPECT_EQ(delta_diff_fast(&small, &huge), nullptr);
    EXPECT_EQ(delta_diff_fast(nullptr, &small), nullptr);
    EXPECT_EQ(core_alloc_count(), allocations);
}

// Only the last cut of the delta to its length may fail without harm (the delta
// keeps its block); every other failure gives null. Nothing leaks either way.
TEST(FastDiff, AllocationFailuresGiveNullOrTheSameDelta) {
    for (const Pair &pair : pairs()) {
        SCOPED_TRACE(pair.name);
        const Bytes expected = delta_of(delta_diff_fast, pair.old_value, pair.new_value);
        fail_each_allocation(
            [&](bool only_once) {
                const Bytes delta = delta_of(delta_diff_fast, pair.old_value, pair.new_value);
                if (delta == Bytes{0xFF, 0xFF}) {
                    return false;
                }
                // The matcher has no second way: whatever succeeds is the one delta.
                (void)only_once;
                EXPECT_EQ(delta, expected);
                return true;
            },
            false);
    }
}

// As the exact differ's test at the size limit: two values of 2147483645 bytes that
// differ in the last byte give the same 8-byte script, and no position sum wraps.
// About 6 GiB of memory: it runs only when QM_SLOW_TESTS is set (`make slow-tests`).
TEST(FastDiffSlow, LastByteChangedInValuesAtTheSizeLimit) {
    if (std::getenv("QM_SLOW_TESTS") == nullptr) {
        GTEST_SKIP() << "2 GiB values run with QM_SLOW_TESTS=1 (make slow-tests)";
    }
    const size_t length = 2147483645u;
    Bytes old_value(length, 0x5A);
    Bytes new_value = old_value;
    new_value.back() = 0x41;
    EXPECT_EQ(delta_of(delta_diff_fast, old_value, new_value),
              (Bytes{0x00, 0x1A, 0x7F, 0xFF, 0xFF, 0xFC, 0x41, 0x41}));
}

} // namespace
