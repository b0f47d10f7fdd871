// A worker's recording: packed reports read back exactly, from the start or
// from after a part report; folded reports leave a run tracker in the state,
// and with the script, that the reports one by one leave.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "delta/byte_buffer.h"
#include "delta/edit_script.h"
#include "delta/search/threads/part_recording.h"

// Found by the standard algorithms' lookup: PartReport is in the global namespace.
static bool operator==(const PartReport &a, const PartReport &b) {
    // The comparison covers all three fields, so comparing vectors of reports checks kind, first
    // and second for every report.
    return a.kind == b.kind && a.first == b.first && a.second == b.second;
}

namespace {

PartReport match(int32_t position, int32_t length) {
    return {PART_REPORT_MATCH, position, length};
}
PartReport insert(int32_t position, int32_t length) {
    return {PART_REPORT_INSERT, position, length};
}
// A deletion carries no operands, and a part report carries its index in first.
PartReport deletion() {
    return {PART_REPORT_DELETE, 0, 0};
}
PartReport part(int32_t index) {
    return {PART_REPORT_PART, index, 0};
}

// Records `reports`; false when a report could not be kept.
bool record(PartRecording *recording, const std::vector<PartReport> &reports) {
    for (const PartReport &report : reports) {
        // Recording stops at the first refused report, so finish runs only after every report has
        // been kept.
        if (!part_recording_add(recording, report)) {
            return false;
        }
    }
    return part_recording_finish(recording);
}

std::vector<PartReport> read_from(const PartRecording *recording, uint32_t offset) {
    // The offset is either 0 or a reader's offset taken after some report, which lets a read
    // resume from that point.
    PartRecordingReader reader = part_recording_reader(recording, offset);
    std::vector<PartReport> reports;
    PartReport report{};
    while (part_recording_next(&reader, &report)) {
        reports.push_back(report);
    }
    return reports;
}

TEST(PartRecording, UnfoldedReportsReadBackExactlyFromEveryResumePoint) {
    // The cases include empty input, zero and negative lengths, repeated deletes, the int32
    // extremes and part reports at the start, middle and end, so every 32-bit operand must survive
    // packing.
    const std::vector<std::vector<PartReport>> cases = {
        {},
        {deletion()},
        {match(0, 0), insert(0, -1), deletion(), deletion(), match(5, 3), match(8, 2)},
        {match(INT32_MAX, INT32_MAX), match(INT32_MIN, INT32_MIN), insert(INT32_MIN, 1),
         insert(INT32_MAX, INT32_MIN)},
        {insert(100, 4), match(50, 7), part(0), match(3, 1), insert(90, 2), part(INT32_MAX),
         part(7)},
        {part(3), match(1000000, 1), insert(999999, 5), match(10, 1), deletion()},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        // The recording is value-initialized, so fold is null and the reports are kept exactly as
        // given.
        PartRecording recording{};
        ASSERT_TRUE(record(&recording, cases[c]));
        EXPECT_EQ(read_from(&recording, 0), cases[c]) << c;
        // A replay resumes after each part report with the reports after it.
        PartRecordingReader reader = part_recording_reader(&recording, 0);
        PartReport report{};
        for (size_t r = 0; part_recording_next(&reader, &report); ++r) {
            if (report.kind == PART_REPORT_PART) {
                // r counts the reports read so far, so r + 1 indexes the report just after this
                // part report, and reader.offset at this moment is where the replay resumes.
                const auto next = cases[c].begin() + static_cast<ptrdiff_t>(r + 1);
                const std::vector<PartReport> rest(next, cases[c].end());
                EXPECT_EQ(read_from(&recording, reader.offset), rest) << c << " " << r;
            }
        }
        part_recording_release(&recording);
    }
}

struct TrackedScript {
    // finished and script are set only when accepted stays true.
    bool accepted; // every report returned true
    RunTracker tracker;
    int32_t finished;
    std::vector<uint8_t> script;
};

// Hands `reports` to a fresh tracker, as the caller's search does, and builds.
TrackedScript track(const std::vector<PartReport> &reports, const ByteBuffer *old_view,
                    const ByteBuffer *new_view) {
    DeltaBuilder *builder = delta_builder_new(old_view, new_view);
    TrackedScript result{true, {}, 0, {}};
    run_tracker_init(&result.tracker, builder, 0, 0);
    for (const PartReport &report : reports) {
        // Any kind other than match or insert is treated as a delete; random_reports only makes
        // these three kinds.
        result.accepted =
            report.kind == PART_REPORT_MATCH    ? run_tracker_match(&result.tracker, report.first,
                                                                    report.second)
            : report.kind == PART_REPORT_INSERT ? run_tracker_insert(&result.tracker, report.first,
                                                                     report.second)
                                                : run_tracker_delete(&result.tracker);
        // On a refused report, the comparison later checks only that both runs refused.
        if (!result.accepted) {
            break;
        }
    }
    if (result.accepted) {
        result.finished =
            run_tracker_finish(&result.tracker, static_cast<int32_t>(old_view->length),
                               static_cast<int32_t>(new_view->length));
        const ByteBuffer *output = builder->output;
        result.script.assign(output->data, output->data + output->length);
    }
    // The builder pointer is cleared before the builder is freed, so the returned tracker does not
    // point at freed memory.
    result.tracker.builder = nullptr;
    delta_builder_free(builder);
    return result;
}

// Runs of short reports of every kind, lengths of 0 and less among them.
std::vector<PartReport> random_reports(std::mt19937 &rng, int32_t new_length) {
    // Each case has between 1 and 40 reports.
    std::vector<PartReport> reports(1 + rng() % 40);
    for (PartReport &report : reports) {
        const auto draw = rng() % 3;
        // Lengths run from -1 to 3, so zero and negative lengths are common.
        const auto length = static_cast<int32_t>(rng() % 5) - 1;
        // Positions run from 0 to new_length - 9; with a length of 30, that is 0 to 21.
        const auto at = static_cast<int32_t>(rng() % static_cast<uint32_t>(new_length - 8));
        report = draw == 0 ? match(at, length) : draw == 1 ? insert(at, length) : deletion();
    }
    return reports;
}

TEST(PartRecording, FoldedReportsLeaveARunTrackerAsTheReportsOneByOne) {
    std::mt19937 rng(2027);
    std::vector<uint8_t> old_bytes(300, 'o');
    std::vector<uint8_t> new_bytes(300, 'n');
    const ByteBuffer old_view{old_bytes.data(), old_bytes.size(), old_bytes.size()};
    for (size_t new_length : {size_t{300}, size_t{30}}) { // 30: the budget often runs out
        const ByteBuffer new_view{new_bytes.data(), new_length, new_length};
        size_t folded_bytes = 0;
        size_t unfolded_bytes = 0;
        for (int round = 0; round < 4000; ++round) {
            const std::vector<PartReport> reports =
                random_reports(rng, static_cast<int32_t>(new_length));
            PartRecording folded{};
            // With run_tracker_fold, reports are merged as they are recorded; replaying the merged
            // reports must leave the same run state, finish result and script as the raw reports.
            folded.fold = run_tracker_fold;
            PartRecording unfolded{};
            ASSERT_TRUE(record(&folded, reports));
            ASSERT_TRUE(record(&unfolded, reports));
            folded_bytes += folded.size;
            unfolded_bytes += unfolded.size;
            const TrackedScript expected = track(reports, &old_view, &new_view);
            const TrackedScript replayed = track(read_from(&folded, 0), &old_view, &new_view);
            // This is an ASSERT because the tracker fields are compared only when both runs
            // accepted every report.
            ASSERT_EQ(replayed.accepted, expected.accepted) << round;
            if (expected.accepted) {
                EXPECT_EQ(replayed.tracker.run_kind, expected.tracker.run_kind) << round;
                EXPECT_EQ(replayed.tracker.run_start, expected.tracker.run_start) << round;
                EXPECT_EQ(replayed.tracker.run_length, expected.tracker.run_length) << round;
                EXPECT_EQ(replayed.tracker.single_run, expected.tracker.single_run) << round;
                EXPECT_EQ(replayed.finished, expected.finished) << round;
                ASSERT_EQ(replayed.script, expected.script) << round;
            }
            part_recording_release(&folded);
            part_recording_release(&unfolded);
        }
        EXPECT_LT(folded_bytes, unfolded_bytes); // zero lengths and repeated deletes went
    }
}

// Pieces whose joined length would pass 2^31 - 1 stay apart: the tracker would
// take a wrapped length for none.
TEST(PartRecording, PiecesTooLongToJoinStayApart) {
    for (int32_t kind : {PART_REPORT_MATCH, PART_REPORT_INSERT}) {
        // INT32_MAX - 1 plus 1 is exactly INT32_MAX, so the first two reports join into one piece
        // at position 0, while adding the third would wrap, so it stays a separate piece.
        const std::vector<PartReport> reports = {{kind, 0, INT32_MAX - 1}, {kind, 9, 1},
                                                 {kind, 4, 1}};
        PartRecording folded{};
        folded.fold = run_tracker_fold;
        ASSERT_TRUE(record(&folded, reports));
        const std::vector<PartReport> kept = {{kind, 0, INT32_MAX}, {kind, 4, 1}};
        EXPECT_EQ(read_from(&folded, 0), kept) << kind;
        part_recording_release(&folded);
    }
}

} // namespace
