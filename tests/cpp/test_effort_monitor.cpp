/*
 * Tests the effort monitor, which keeps busy milliseconds per time slot in a power-of-two ring and
 * turns the recent window into a load. The tests also cover the driver, which picks an effort mode
 * from that load. A fixture installs a hand-moved clock that counts its reads, so begin and end
 * land on chosen slots. Tests often write buckets and busy_total directly, then check that begin,
 * end and load keep busy_total equal to the bucket sum. Later tests run monitored diffs through
 * delta_diff_monitored, check that each delta patches back, and finish with a simulated load that
 * walks the modes up and down.
 */
#include <gtest/gtest.h>

#include "alloc_failure_support.h"

#include <cstdint>
#include <random>
#include <vector>

#include "core/memory.h"
#include "delta/delta.h"
#include "delta/diff_driver.h"
#include "delta/effort/effort_monitor.h"
#include "delta/effort/search_effort.h"

namespace {

// A clock the tests move by hand; it counts how often it is read.
uint64_t test_now = 0;
uint64_t clock_reads = 0;

// Returns the time the test last set; the read count lets tests prove how often the clock is
// consulted.
uint64_t test_clock() {
    ++clock_reads;
    return test_now;
}

// A realistic clock value on a 128-ms slot boundary, so slot arithmetic never wraps.
constexpr uint64_t BASE_MS = (1765000000000ull >> 7) << 7;

class EffortMonitorTest : public testing::Test {
protected:
    // Every test starts on the same slot boundary with a fresh read count. Passing nullptr in
    // TearDown returns to the real clock, as the real-clock test shows.
    void SetUp() override {
        test_now = BASE_MS;
        clock_reads = 0;
        effort_clock_set(test_clock);
    }
    void TearDown() override { effort_clock_set(nullptr); }
};

uint64_t bucket_sum(const EffortMonitor *monitor) {
    uint64_t sum = 0;
    // index_mask is the ring size minus one, so this visits every bucket of the ring, not just the
    // window.
    for (int32_t i = 0; i <= monitor->index_mask; ++i) {
        sum += monitor->buckets[i];
    }
    return sum;
}

std::vector<uint64_t> buckets(const EffortMonitor *monitor) {
    return {monitor->buckets, monitor->buckets + monitor->index_mask + 1};
}

// Fills every bucket with a distinct nonzero value, keeping busy_total their sum.
void fill_buckets(EffortMonitor *monitor) {
    for (int32_t i = 0; i <= monitor->index_mask; ++i) {
        // Values start at 10 and rise by one, so any cleared or overwritten bucket stands out from
        // the untouched ones.
        monitor->buckets[i] = 10 + static_cast<uint64_t>(i);
    }
    monitor->busy_total = bucket_sum(monitor);
}

uint32_t ring_index(const EffortMonitor *monitor, uint64_t slot) {
    // The ring size is a power of two, so masking maps an absolute slot to its bucket; in a ring
    // of 16, slot 35 lands in bucket 3.
    return static_cast<uint32_t>(slot & static_cast<uint32_t>(monitor->index_mask));
}

} // namespace

TEST(EffortModes, ThresholdLoadsGiveTheirModes) {
    // The mode steps at loads 128, 166, 204 and 243. Anything below 128, negative loads included,
    // is mode 0, and anything from 243 up is mode 4.
    const int32_t loads[] = {INT32_MIN, -1, 0, 127, 128, 165, 166, 203, 204, 242, 243, INT32_MAX};
    const int32_t modes[] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4};
    for (size_t i = 0; i < std::size(loads); ++i) {
        EXPECT_EQ(effort_mode_for_load(loads[i]), modes[i]) << loads[i];
    }
}

TEST_F(EffortMonitorTest, CreationChecksItsParameters) {
    struct Case {
        uint64_t window;
        uint32_t ring_size;
        uint32_t slot_shift;
        uint32_t load_shift;
        bool valid;
    };
    // The rows show the rules. The ring size must be a nonzero power of two below 2^31, and the
    // window must run from 1 up to the ring size. The slot shift must be below 64 and the load
    // shift below 32.
    const Case cases[] = {
        {8, 8, 7, 2, true},         {1, 1, 0, 0, true},   {3, 16, 10, 31, true},
        {8, 0, 7, 2, false},        {6, 6, 7, 2, false},  {0, 8, 7, 2, false},
        {9, 8, 7, 2, false},        {8, 8, 64, 2, false}, {8, 8, 7, 32, false},
        {8, 1u << 31, 7, 2, false},
    };
    for (const Case &c : cases) {
        EffortMonitor *monitor =
            effort_monitor_new(c.window, c.ring_size, c.slot_shift, 100, c.load_shift);
        EXPECT_EQ(monitor != nullptr, c.valid) << c.window << " " << c.ring_size;
        if (monitor != nullptr) {
            EXPECT_EQ(monitor->index_mask, static_cast<int32_t>(c.ring_size - 1));
            EXPECT_EQ(bucket_sum(monitor), 0u);
            EXPECT_EQ(monitor->mode, 0);
        }
        effort_monitor_free(monitor);
    }
    // Freeing nullptr must be harmless.
    effort_monitor_free(nullptr);
}

TEST_F(EffortMonitorTest, CreationFailsCleanlyWithoutMemory) {
    // Creation is retried with each allocation failing in turn. Any failure part-way must return
    // null, and the lambda frees whatever was made.
    const uint64_t needed = fail_each_allocation(
        [](bool) {
            EffortMonitor *monitor = effort_monitor_new_default();
            const bool made = monitor != nullptr;
            effort_monitor_free(monitor);
            return made;
        },
        true);
    EXPECT_EQ(needed, 2u); // the record and its ring
}

TEST_F(EffortMonitorTest, FirstBeginClearsTheWindowUpToTheCurrentSlot) {
    EffortMonitor *monitor = effort_monitor_new(8, 16, 7, 128, 0);
    // Filling first shows what begin clears. With a window of 8 in a ring of 16, only the eight
    // slots ending at the current one are zeroed, and the other eight keep their values.
    fill_buckets(monitor);
    // Being 17 ms into a slot shows that start_ms keeps the exact time, while last_slot holds the
    // time shifted right by 7.
    test_now = BASE_MS + 5u * 128u + 17;
    const uint64_t slot = test_now >> 7;
    std::vector<uint64_t> expected = buckets(monitor);
    for (uint64_t t = slot - 7; t <= slot; ++t) {
        expected[ring_index(monitor, t)] = 0;
    }
    effort_monitor_begin(monitor);
    EXPECT_EQ(buckets(monitor), expected);
    EXPECT_EQ(monitor->busy_total, bucket_sum(monitor));
    EXPECT_EQ(monitor->last_slot, slot);
    EXPECT_EQ(monitor->start_ms, test_now);
    effort_monitor_free(monitor);
}

TEST_F(EffortMonitorTest, LaterBeginsRetireOnlyTheSlotsEnteredSince) {
    EffortMonitor *monitor = effort_monitor_new(8, 16, 7, 128, 0);
    effort_monitor_begin(monitor);
    const uint64_t first = monitor->last_slot;
    fill_buckets(monitor);
    struct Step {
        uint64_t slots_later;
        uint64_t cleared_from; // slots after `first` (inclusive) that become 0
    };
    // Same slot: nothing. Three slots on: those three. Far on: only the window.
    const Step steps[] = {{0, 1}, {3, 1}, {100, 100 - 7}};
    for (const Step &step : steps) {
        SCOPED_TRACE(step.slots_later);
        fill_buckets(monitor);
        // Resetting last_slot measures each step from the same slot, so only slots entered since
        // then are cleared. At 100 slots on, that is first+93 through first+100, never more than
        // the window.
        monitor->last_slot = first;
        test_now = (first + step.slots_later) << 7;
        std::vector<uint64_t> expected = buckets(monitor);
        for (uint64_t t = first + step.cleared_from; t <= first + step.slots_later; ++t) {
            expected[ring_index(monitor, t)] = 0;
        }
        effort_monitor_begin(monitor);
        EXPECT_EQ(buckets(monitor), expected);
        EXPECT_EQ(monitor->busy_total, bucket_sum(monitor));
    }
    effort_monitor_free(monitor);
}

TEST_F(EffortMonitorTest, LoadCountsThePreviousSlotInPlaceOfTheCurrent) {
    EffortMonitor *monitor = effort_monitor_new(4, 4, 7, 128, 0);
    effort_monitor_begin(monitor);
    const uint64_t slot = monitor->last_slot;
    monitor->buckets[ring_index(monitor, slot - 2)] = 30;
    monitor->buckets[ring_index(monitor, slot - 1)] = 50;
    monitor->buckets[ring_index(monitor, slot)] = 7;
    monitor->busy_total = bucket_sum(monitor);
    // The window spans slot-3 to slot, and slot-3 is 0. The current slot's 7 is replaced by the
    // previous slot's 50, giving 30 + 50 + 50 = 130.
    EXPECT_EQ(effort_monitor_load(monitor), 30 + 50 + 50);
    monitor->load_shift = 1;
    // A load shift of 1 halves it: 130 >> 1 is 65.
    EXPECT_EQ(effort_monitor_load(monitor), 65);
    // Only the low 32 bits count, as a signed sum: 2^32 more changes nothing, 2^31 more
    // turns the sum negative, and the shift keeps the sign.
    monitor->buckets[ring_index(monitor, slot - 2)] = 0x100000000ull + 30;
    monitor->busy_total = bucket_sum(monitor);
    EXPECT_EQ(effort_monitor_load(monitor), 65);
    monitor->buckets[ring_index(monitor, slot - 2)] = 0x80000000ull + 30;
    monitor->busy_total = bucket_sum(monitor);
    // With 2^31 added, the low 32 bits read as INT32_MIN + 130, and halving keeps the sign.
    EXPECT_EQ(effort_monitor_load(monitor), (INT32_MIN + 130) / 2);
    effort_monitor_free(monitor);
}

TEST_F(EffortMonitorTest, ShortDiffGoesToTheSlotItBeganIn) {
    EffortMonitor *monitor = effort_monitor_new(8, 8, 7, 128, 0);
    // The diff begins 120 ms into a slot and its 127 ms end 119 ms into the next. All of it is
    // still credited to the starting slot because it stays below the cap.
    test_now = BASE_MS + 120;
    effort_monitor_begin(monitor);
    const uint64_t slot = monitor->last_slot;
    test_now += 127; // into the next slot, still below the cap
    effort_monitor_end(monitor);
    EXPECT_EQ(monitor->buckets[ring_index(monitor, slot)], 127u);
    EXPECT_EQ(monitor->busy_total, 127u);
    effort_monitor_free(monitor);
}

TEST_F(EffortMonitorTest, DiffOfAtLeastTheCapFillsEverySlotItSpanned) {
    struct Case {
        uint64_t elapsed;
        uint64_t slots_filled; // from the begin's slot on, within the window
    };
    // 128 from mid-slot ends in the next slot; 3 slots; longer than the window: only 8.
    const Case cases[] = {{128, 2}, {300, 3}, {20u * 128u, 8}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.elapsed);
        EffortMonitor *monitor = effort_monitor_new(8, 16, 7, 128, 0);
        test_now = BASE_MS + 64;
        effort_monitor_begin(monitor);
        // Filling after begin shows that end writes only the spanned slots. It sets them to 128
        // rather than adding to them, and every other bucket keeps its fill value.
        fill_buckets(monitor);
        const uint64_t now_slot = (test_now + c.elapsed) >> 7;
        std::vector<uint64_t> expected = buckets(monitor);
        // Beginning 64 ms into a slot, 300 ms ends 108 ms into the slot two on, so three slots get
        // 128. 2560 ms ends twenty slots on, and only the last eight are written.
        for (uint64_t t = now_slot + 1 - c.slots_filled; t <= now_slot; ++t) {
            expected[ring_index(monitor, t)] = 128;
        }
        test_now += c.elapsed;
        effort_monitor_end(monitor);
        EXPECT_EQ(buckets(monitor), expected);
        EXPECT_EQ(monitor->busy_total, bucket_sum(monitor));
        effort_monitor_free(monitor);
    }
}

TEST_F(EffortMonitorTest, DefaultLoadIsTheBusyShareOnA256Scale) {
    struct Case {
        uint64_t busy_ms_per_slot; // of 128
        int32_t load;
        int32_t mode;
    };
    // Each row keeps every slot busy for the given share of its 128 ms, and the load doubles it.
    // So 64 busy ms gives 128, mode 1, and a fully busy slot gives 256, mode 4.
    const Case cases[] = {{0, 0, 0}, {32, 64, 0}, {64, 128, 1}, {96, 192, 2}, {128, 256, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.busy_ms_per_slot);
        EffortMonitor *monitor = effort_monitor_new_default();
        test_now = BASE_MS;
        for (int slot = 0; slot < 20; ++slot) {
            effort_monitor_begin(monitor);
            test_now += c.busy_ms_per_slot;
            effort_monitor_end(monitor);
            test_now += 128 - c.busy_ms_per_slot;
        }
        effort_monitor_begin(monitor);
        const int32_t load = effort_monitor_load(monitor);
        EXPECT_EQ(load, c.load);
        EXPECT_EQ(effort_mode_for_load(load), c.mode);
        effort_monitor_free(monitor);
    }
}

TEST(EffortClock, RealClockIsMillisecondsSince1970) {
    // Passing nullptr restores the real clock. The bounds check it counts milliseconds since the
    // epoch, and the two reads must not go backwards.
    effort_clock_set(nullptr);
    const uint64_t first = clock_ms();
    const uint64_t second = clock_ms();
    EXPECT_GT(first, 1700000000000ull); // after November 2023
    EXPECT_LT(first, 4102444800000ull); // before 2100
    EXPECT_LE(first, second);
}

// ---- Monitored diffs through the driver ----

namespace {

using Bytes = std::vector<uint8_t>;

ByteBuffer view_of(const Bytes &bytes) {
    auto *data = const_cast<uint8_t *>(bytes.data());
    // An empty vector is passed as a null data pointer with zero length.
    return ByteBuffer{bytes.empty() ? nullptr : data, bytes.size(), bytes.size()};
}

Bytes take(ByteBuffer *buffer) {
    if (buffer == nullptr) {
        // A null result becomes a fixed two-byte value, so a failed diff or patch shows up as a
        // mismatch instead of a crash.
        return {0xFF, 0xFF};
    }
    Bytes bytes(buffer->data, buffer->data + buffer->length);
    // Each returned buffer is copied out and then freed here.
    byte_buffer_free(buffer);
    return bytes;
}

Bytes monitored_diff(EffortMonitor *monitor, const Bytes &old_value, const Bytes &new_value) {
    const ByteBuffer old_view = view_of(old_value);
    const ByteBuffer new_view = view_of(new_value);
    // The same limit arguments as the plain search tests; the monitor may be null, as a later test
    // uses.
    return take(delta_diff_monitored(monitor, &old_view, &new_view, 2147483647, 10000));
}

Bytes patched(const Bytes &old_value, const Bytes &delta) {
    const ByteBuffer old_view = view_of(old_value);
    const ByteBuffer delta_view = view_of(delta);
    return take(delta_patch(&old_view, &delta_view));
}

// A monitor whose load stays at `load` for every diff made at the test clock's
// current time: the load sits in a bucket two slots back, and diffs take no time.
EffortMonitor *monitor_at_load(int32_t load) {
    // With load shift 0 and a 4-slot window, the load is the raw sum. Slot-2 holds the load,
    // slot-1 and the current slot are 0, and the current slot's share is replaced by slot-1's 0.
    EffortMonitor *monitor = effort_monitor_new(4, 4, 7, 128, 0);
    effort_monitor_begin(monitor);
    monitor->buckets[ring_index(monitor, monitor->last_slot - 2)] = static_cast<uint64_t>(load);
    monitor->busy_total = static_cast<uint64_t>(load);
    return monitor;
}

// Two 400-byte values with two one-byte changes: the full search finds both, the
// prefix-and-suffix-only mode literally copies all between them.
struct Pair {
    Bytes old_value;
    Bytes new_value;
};

Pair two_changes() {
    Pair pair{Bytes(400), {}};
    for (size_t i = 0; i < pair.old_value.size(); ++i) {
        pair.old_value[i] = static_cast<uint8_t>(i * 37 + i / 7);
    }
    pair.new_value = pair.old_value;
    // The two flipped bytes, 200 positions apart, are the only differences; mode 4 must copy
    // everything between them literally.
    pair.new_value[100] ^= 0xFF;
    pair.new_value[300] ^= 0xFF;
    return pair;
}

} // namespace

TEST_F(EffortMonitorTest, DriverMapsTheLoadToTheMode) {
    const Pair pair = two_changes();
    // Each pair of loads sits on either side of a threshold, so every boundary is checked through
    // the driver, and each delta must still patch back.
    const int32_t loads[] = {127, 128, 165, 166, 203, 204, 242, 243};
    const int32_t modes[] = {0, 1, 1, 2, 2, 3, 3, 4};
    for (size_t i = 0; i < std::size(loads); ++i) {
        EffortMonitor *monitor = monitor_at_load(loads[i]);
        const Bytes delta = monitored_diff(monitor, pair.old_value, pair.new_value);
        EXPECT_EQ(monitor->mode, modes[i]) << loads[i];
        EXPECT_EQ(patched(pair.old_value, delta), pair.new_value);
        effort_monitor_free(monitor);
    }
}

TEST_F(EffortMonitorTest, WithoutAMonitorNothingIsMeasuredAndTheSearchIsFull) {
    const Pair pair = two_changes();
    EffortMonitor *idle = monitor_at_load(0);
    // 255 is above the 243 threshold, so this monitor runs mode 4 and copies the bytes between the
    // changes, making its delta larger.
    EffortMonitor *busy = monitor_at_load(255);
    const Bytes full = monitored_diff(idle, pair.old_value, pair.new_value);
    const Bytes trimmed = monitored_diff(busy, pair.old_value, pair.new_value);
    ASSERT_NE(full, trimmed); // the pair tells the modes apart
    EXPECT_LT(full.size(), trimmed.size());

    // The count restarts here. Neither delta_diff nor a null monitor reads the clock, and both
    // give the same bytes as mode 0.
    clock_reads = 0;
    const ByteBuffer old_view = view_of(pair.old_value);
    const ByteBuffer new_view = view_of(pair.new_value);
    EXPECT_EQ(take(delta_diff(&old_view, &new_view)), full);
    EXPECT_EQ(monitored_diff(nullptr, pair.old_value, pair.new_value), full);
    EXPECT_EQ(clock_reads, 0u);
    EXPECT_EQ(monitored_diff(idle, pair.old_value, pair.new_value), full);
    EXPECT_EQ(clock_reads, 2u); // one begin and one end per monitored diff
    effort_monitor_free(idle);
    effort_monitor_free(busy);
}

TEST_F(EffortMonitorTest, TooLongValueNeverTouchesTheMonitor) {
    uint8_t byte = 0;
    // A length of 2^31 does not fit in an int32, so the diff is refused before begin and the clock
    // is never read.
    const ByteBuffer huge{&byte, 2147483648u, 2147483648u};
    EffortMonitor *monitor = effort_monitor_new_default();
    clock_reads = 0;
    EXPECT_EQ(delta_diff_monitored(monitor, &huge, &huge, 2147483647, 10000), nullptr);
    EXPECT_EQ(clock_reads, 0u);
    effort_monitor_free(monitor);
}

namespace {

// A clock for the simulated load: a diff begins at `arrival_ms` and the engine's
// second read, at its end, sees `arrival_ms` plus the diff's own duration.
uint64_t arrival_ms = 0;
uint64_t diff_duration_ms = 0;
uint64_t sim_reads = 0;

uint64_t simulated_clock() {
    // Even reads return the arrival time and odd reads the arrival plus duration. The pairing
    // holds because each monitored diff reads the clock exactly twice, at begin and at end.
    return sim_reads++ % 2 == 0 ? arrival_ms : arrival_ms + diff_duration_ms;
}

// Collapses repeated modes: 0 0 1 1 1 2 -> 0 1 2.
std::vector<int32_t> steps_of(const std::vector<int32_t> &modes) {
    std::vector<int32_t> steps;
    for (int32_t mode : modes) {
        if (steps.empty() || steps.back() != mode) {
            steps.push_back(mode);
        }
    }
    return steps;
}

} // namespace

TEST_F(EffortMonitorTest, SimulatedLoadStepsDownThroughTheModesAndBackUp) {
    effort_clock_set(simulated_clock);
    // Starting the count at zero keeps every begin on an even read.
    sim_reads = 0;
    // One diff every 16 ms (8 per 128-ms slot). Busy for 0, 9, 11, 13 or 16 of each
    // 16 ms puts the default monitor's load at 0, 144, 176, 208 and 256: modes 0 to 4.
    // Each share holds for 2 s (about two windows), rising and then falling.
    const uint64_t busy_per_16ms[] = {0, 9, 11, 13, 16, 13, 11, 9, 0};
    EffortMonitor *monitor = effort_monitor_new_default();
    std::mt19937 random(11);
    std::vector<int32_t> modes;
    uint64_t now = BASE_MS;
    size_t patched_count = 0;
    for (uint64_t busy : busy_per_16ms) {
        // 125 diffs 16 ms apart hold each busy share for 2000 ms.
        for (int diff = 0; diff < 125; ++diff, now += 16) {
            // Lengths of 300 to 499 bytes drawn from five values give many repeats. Each pair
            // differs by one changed byte and three bytes inserted in the first 100, so every mode
            // has work to do.
            Bytes old_value(300 + random() % 200);
            for (uint8_t &byte : old_value) {
                byte = static_cast<uint8_t>(random() % 5);
            }
            Bytes new_value = old_value;
            new_value[random() % new_value.size()] = 0x99;
            new_value.insert(new_value.begin() + static_cast<ptrdiff_t>(random() % 100), 3, 0x77);
            arrival_ms = now;
            diff_duration_ms = busy;
            const Bytes delta = monitored_diff(monitor, old_value, new_value);
            modes.push_back(monitor->mode);
            ASSERT_EQ(patched(old_value, delta), new_value) << "diff in mode " << monitor->mode;
            ++patched_count;
        }
    }
    // Collapsed, the modes must climb 0 to 4 and come back exactly, never skipping a level or
    // flickering between two.
    EXPECT_EQ(steps_of(modes), (std::vector<int32_t>{0, 1, 2, 3, 4, 3, 2, 1, 0}));
    EXPECT_EQ(patched_count, 9u * 125u);
    // After 1125 monitored diffs, the running total must still equal the bucket sum.
    EXPECT_EQ(monitor->busy_total, bucket_sum(monitor));
    effort_monitor_free(monitor);
}
