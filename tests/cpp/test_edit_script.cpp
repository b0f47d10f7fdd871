/*
 * Checks the RunTracker, which takes match, insert and deletion reports from a search and folds
 * them into runs. It hands finished runs to a DeltaBuilder, which writes items into its output and
 * spends a budget as it does. run_script runs one tracker over a report list after
 * run_tracker_init and ends with run_tracker_finish, then collects the code, bytes, budget and
 * accepted count. The stream cases fix exact bytes and budgets. Further cases cover run
 * transitions, base offsets, head sizes, the literal-or-match cost test, lengths near 2 GiB and
 * every allocation failure.
 */
#include <gtest/gtest.h>

#include "alloc_failure_support.h"

#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "cbor/cbor_writer.h"
#include "core/memory.h"
#include "delta/delta_items.h"
#include "delta/edit_script.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One search report in the form the tracker is fed.
struct Report {
    char kind; // 'm' match (old position), 'i' insert (new position), 'd' deletion
    int32_t position;
    int32_t length;
};

// What one run produced: the code from a refusal or from finish, the builder's bytes and remaining
// budget, and its memory flag.
struct Outcome {
    int32_t code;
    Bytes output;
    int32_t budget;
    bool out_of_memory;
    size_t accepted; // reports that returned true
};

// A new value whose every window of a few bytes is distinct from its neighbours.
Bytes new_value_of(size_t length) {
    // i × 7 + 3 modulo 256, giving 3, 10, 17 for i = 0, 1, 2. The pattern repeats only after 256
    // bytes.
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    return bytes;
}

ByteBuffer view_of(const Bytes &bytes) {
    auto *data = const_cast<uint8_t *>(bytes.data());
    // An empty vector gets a null data pointer with length 0.
    return ByteBuffer{bytes.empty() ? nullptr : data, bytes.size(), bytes.size()};
}

bool report(RunTracker *tracker, const Report &r) {
    // Any kind other than 'm' or 'i' counts as a deletion, so 'd' needs no case of its own.
    switch (r.kind) {
    case 'm':
        return run_tracker_match(tracker, r.position, r.length);
    case 'i':
        return run_tracker_insert(tracker, r.position, r.length);
    default:
        return run_tracker_delete(tracker);
    }
}

// Feeds the reports as the search would (stopping at the first false) and finishes.
Outcome run_script(const Bytes &new_value, int32_t old_length,
                   const std::vector<Report> &reports) {
    // The old value is zero-filled; only its length is used, for the view and for finish.
    const Bytes old_value(static_cast<size_t>(old_length));
    const ByteBuffer old_view = view_of(old_value);
    const ByteBuffer new_view = view_of(new_value);
    DeltaBuilder *builder = delta_builder_new(&old_view, &new_view);
    if (builder == nullptr) {
        // A failed builder allocation is returned like any other memory failure.
        return {SCRIPT_NO_MEMORY, {}, 0, true, 0};
    }
    RunTracker tracker;
    run_tracker_init(&tracker, builder, 0, 0);
    // -100 marks that no report was refused, so finish still has to run.
    int32_t code = -100;
    size_t accepted = 0;
    for (const Report &r : reports) {
        if (!report(&tracker, r)) {
            // A refused report means either memory ran out or the budget was spent, and the
            // builder's flag tells which.
            code = builder->out_of_memory ? SCRIPT_NO_MEMORY : SCRIPT_REPLACE;
            break;
        }
        ++accepted;
    }
    if (code == -100) {
        code = run_tracker_finish(&tracker, old_length, static_cast<int32_t>(new_value.size()));
    }
    const ByteBuffer *output = builder->output;
    // The output is copied before the builder is freed.
    Outcome outcome{code, Bytes(output->data, output->data + output->length), builder->budget,
                    builder->out_of_memory, accepted};
    delta_builder_free(builder);
    return outcome;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

Bytes slice(const Bytes &bytes, size_t start, size_t end) {
    // The bytes from start up to but not including end.
    return {bytes.begin() + static_cast<ptrdiff_t>(start),
            bytes.begin() + static_cast<ptrdiff_t>(end)};
}

struct StreamCase {
    const char *name;
    size_t new_length;
    int32_t old_length;
    std::vector<Report> reports;
    int32_t code;
    // Builds the expected output from the new value, since literals copy bytes of it.
    Bytes (*expected)(const Bytes &new_value);
    // The builder's budget after the run.
    int32_t budget;
};

// In each SCRIPT_BUILT case the budget is the new length minus the output size. For example, 211 -
// (4 + 11 + 5) = 191 in the first case and 90 - (5 + 30) = 55 for back-to-back matches.
const StreamCase stream_cases[] = {
    {"one-byte match between inserts joins them",
     211,
     400,
     {{'m', 0, 100}, {'i', 100, 5}, {'m', 200, 1}, {'i', 106, 5}, {'m', 300, 100}},
     SCRIPT_BUILT,
     [](const Bytes &v) {
         // The one-byte match at old 200 covers new byte 105, so the literal spans new bytes
         // 100..110: 5 + 1 + 5 = 11 bytes.
         return concat(
             {{0x00, 0x18, 0x64, 0x4B}, slice(v, 100, 111), {0x19, 0x01, 0x2C, 0x18, 0x64}});
     },
     191},
    {"short match merged only when the next insert is handed over",
     77,
     200,
     {{'i', 0, 22}, {'m', 5, 2}, {'i', 24, 3}, {'m', 100, 50}},
     SCRIPT_BUILT,
     [](const Bytes &v) {
         // The two-byte match at old 5 sits between inserts of 22 and 3 bytes, so the literal
         // takes 22 + 2 + 3 = 27 bytes.
         return concat({{0x58, 0x1B}, slice(v, 0, 27), {0x18, 0x64, 0x18, 0x32}});
     },
     44},
    {"whole old value matched from its start",
     50,
     50,
     {{'m', 0, 50}},
     SCRIPT_UNCHANGED,
     [](const Bytes &) { return Bytes{}; },
     50},
    {"whole new value one insert",
     30,
     10,
     {{'d', 0, 0}, {'i', 0, 30}},
     SCRIPT_REPLACE,
     [](const Bytes &) { return Bytes{}; },
     30},
    {"single match not from the start",
     3,
     4,
     {{'m', 1, 3}},
     SCRIPT_BUILT,
     [](const Bytes &) {
         // Unlike the whole-value match from offset 0, which gives SCRIPT_UNCHANGED, a match
         // starting at old 1 is written as a script.
         return Bytes{0x01, 0x03};
     },
     1},
    {"emission that reaches the new length",
     2,
     3,
     {{'m', 0, 2}, {'d', 0, 0}},
     SCRIPT_REPLACE,
     [](const Bytes &) { return Bytes{}; },
     0},
    {"no reports, empty old value",
     0,
     0,
     {},
     SCRIPT_UNCHANGED,
     [](const Bytes &) { return Bytes{}; },
     0},
    {"deletion only", 0, 5, {{'d', 0, 0}}, SCRIPT_BUILT, [](const Bytes &) { return Bytes{}; }, 0},
    {"inserts around deletions form one insert",
     37,
     100,
     {{'i', 0, 3}, {'d', 0, 0}, {'d', 0, 0}, {'i', 3, 4}, {'m', 50, 30}},
     SCRIPT_BUILT,
     [](const Bytes &v) {
         // The two deletions do not break the insert run, so 3 + 4 = 7 bytes form one literal.
         return concat({{0x47}, slice(v, 0, 7), {0x18, 0x32, 0x18, 0x1E}});
     },
     25},
    {"a deletion separates two matches",
     90,
     100,
     {{'m', 0, 30}, {'d', 0, 0}, {'m', 40, 30}, {'i', 60, 30}},
     SCRIPT_BUILT,
     [](const Bytes &v) {
         // The deletion closes the first match, so two matches of 30 are written, the second from
         // old 40.
         return concat({{0x00, 0x18, 0x1E, 0x18, 0x28, 0x18, 0x1E, 0x58, 0x1E}, slice(v, 60, 90)});
     },
     51},
    {"matches reported back to back are one run",
     90,
     100,
     {{'m', 0, 30}, {'m', 40, 30}, {'i', 60, 30}},
     SCRIPT_BUILT,
     [](const Bytes &v) {
         // With no deletion between them, the two matches of 30 are written as one run, although
         // the second was reported at old 40.
         return concat({{0x00, 0x18, 0x3C, 0x58, 0x1E}, slice(v, 60, 90)});
     },
     55},
    {"short match before an insert becomes the literal's start",
     66,
     300,
     {{'m', 0, 30}, {'d', 0, 0}, {'m', 100, 1}, {'i', 31, 5}, {'m', 200, 30}},
     SCRIPT_BUILT,
     [](const Bytes &v) {
         // The one-byte match at old 100 after the deletion is absorbed into the following insert,
         // giving a literal of new bytes 30..35.
         return concat({{0x00, 0x18, 0x1E, 0x46}, slice(v, 30, 36), {0x18, 0xC8, 0x18, 0x1E}});
     },
     52},
    {"reports of length 0 or less change nothing",
     50,
     50,
     {{'i', 0, 0}, {'m', 0, 50}, {'i', 50, 0}, {'i', 50, -3}, {'m', 9, 0}},
     SCRIPT_UNCHANGED,
     [](const Bytes &) { return Bytes{}; },
     50},
    {"budget spent by a report",
     3,
     10,
     {{'m', 0, 1}, {'d', 0, 0}, {'m', 1, 1}, {'d', 0, 0}, {'m', 2, 1}, {'d', 0, 0}},
     SCRIPT_REPLACE,
     [](const Bytes &) { return Bytes{}; },
     -1},
};

} // namespace

TEST(EditScript, ExampleStreamsGiveExactBytesAndBudget) {
    for (const StreamCase &c : stream_cases) {
        SCOPED_TRACE(c.name);
        const Bytes new_value = new_value_of(c.new_length);
        const Outcome outcome = run_script(new_value, c.old_length, c.reports);
        EXPECT_EQ(outcome.code, c.code);
        // Bytes are compared only for SCRIPT_BUILT, since the other codes leave no script to
        // check.
        if (c.code == SCRIPT_BUILT) {
            EXPECT_EQ(outcome.output, c.expected(new_value));
        }
        EXPECT_EQ(outcome.budget, c.budget);
        EXPECT_FALSE(outcome.out_of_memory);
    }
    // Only the last case runs out inside the reports; the others decide at finish.
    const StreamCase &last = stream_cases[std::size(stream_cases) - 1];
    // The last report drops the budget to -1 and is refused, so one report fewer is accepted.
    EXPECT_EQ(run_script(new_value_of(last.new_length), last.old_length, last.reports).accepted,
              last.reports.size() - 1);
}

TEST(EditScript, RunKindTransitions) {
    struct Transition {
        int32_t current;
        char report;
        int32_t next;
        bool flushed; // the current run went to the builder
        int32_t run_length;
    };
    // From RUN_NONE a deletion stays RUN_NONE. Inside an insert run a deletion keeps RUN_INSERT,
    // while after a match it closes the run. A second match joins the first even from old 500.
    const Transition table[] = {
        {RUN_NONE, 'm', RUN_MATCH, false, 100},    {RUN_NONE, 'i', RUN_INSERT, false, 100},
        {RUN_NONE, 'd', RUN_NONE, false, 0},       {RUN_MATCH, 'm', RUN_MATCH, false, 200},
        {RUN_MATCH, 'i', RUN_INSERT, true, 100},   {RUN_MATCH, 'd', RUN_NONE, true, 100},
        {RUN_INSERT, 'm', RUN_MATCH, true, 100},   {RUN_INSERT, 'i', RUN_INSERT, false, 200},
        {RUN_INSERT, 'd', RUN_INSERT, false, 100},
    };
    const Bytes new_value = new_value_of(1000);
    const Bytes old_value(1000);
    const ByteBuffer old_view = view_of(old_value);
    const ByteBuffer new_view = view_of(new_value);
    // Each row gets a fresh builder, so no state carries over between rows.
    for (const Transition &t : table) {
        SCOPED_TRACE(testing::Message() << t.current << " " << t.report);
        DeltaBuilder *builder = delta_builder_new(&old_view, &new_view);
        ASSERT_NE(builder, nullptr);
        RunTracker tracker;
        run_tracker_init(&tracker, builder, 0, 0);
        if (t.current == RUN_MATCH) {
            ASSERT_TRUE(run_tracker_match(&tracker, 0, 100));
        } else if (t.current == RUN_INSERT) {
            ASSERT_TRUE(run_tracker_insert(&tracker, 0, 100));
        }
        // Matches go to old 500 so they do not continue 0..100 in the old value. Inserts go to new
        // 100, right after the first insert.
        const Report next{t.report, t.report == 'm' ? 500 : 100, 100};
        ASSERT_TRUE(report(&tracker, next));
        EXPECT_EQ(tracker.run_kind, t.next);
        EXPECT_EQ(tracker.run_length, t.run_length);
        // A flushed run leaves a pending start in the builder, which holds it rather than writing
        // it.
        EXPECT_EQ(builder->insert_start != -1 || builder->match_start != -1, t.flushed);
        // single_run stays true until the first run is handed to the builder.
        EXPECT_EQ(tracker.single_run, !t.flushed);
        EXPECT_EQ(builder->output->length, 0u); // a single flush never writes
        delta_builder_free(builder);
    }
}

TEST(EditScript, RunStartsAreRelativeToTheBases) {
    const Bytes new_value = new_value_of(100);
    const Bytes old_value(100);
    const ByteBuffer old_view = view_of(old_value);
    const ByteBuffer new_view = view_of(new_value);
    DeltaBuilder *builder = delta_builder_new(&old_view, &new_view);
    RunTracker tracker;
    // Base 40 is subtracted from match positions and base 10 from insert positions: 45 - 40 = 5
    // and 50 - 10 = 40.
    run_tracker_init(&tracker, builder, 40, 10);
    ASSERT_TRUE(run_tracker_match(&tracker, 45, 30));
    EXPECT_EQ(tracker.run_start, 5);
    ASSERT_TRUE(run_tracker_insert(&tracker, 50, 30));
    EXPECT_EQ(tracker.run_start, 40);
    // The insert flushed the match to the builder, which keeps its relative start 5 pending.
    EXPECT_EQ(builder->match_start, 5);
    delta_builder_free(builder);
}

TEST(EditScript, HeadSizeMatchesTheWritersShortestHead) {
    // Values on each side of the head-size steps: 23/24, 255/256, 65535/65536, 2^24 and the
    // largest int32.
    const int32_t values[] = {0, 1, 23, 24, 255, 256, 65535, 65536, 1 << 24, INT32_MAX};
    for (int32_t value : values) {
        CborWriter *writer = cbor_writer_new();
        ASSERT_EQ(cbor_write_uint(writer, static_cast<uint64_t>(value)), 0);
        EXPECT_EQ(static_cast<uint64_t>(cbor_head_size(value)), writer->length) << value;
        // A negative value takes the same head size as its magnitude.
        EXPECT_EQ(cbor_head_size(-value), cbor_head_size(value)) << value;
        cbor_writer_free(writer);
    }
    EXPECT_EQ(cbor_head_size(INT32_MIN), 9);
}

TEST(EditScript, LiteralIsCheaperComparesExactCosts) {
    struct Case {
        int32_t match_start;
        int32_t match_length;
        int32_t insert_length;
        bool cheaper;
    };
    // The rows with match start 70000 show the cut-off moving with the match length: with 10
    // inserted bytes, lengths 5 and 6 pass and 7 does not.
    const Case cases[] = {
        {5, 2, 22, false}, // the literal would need a two-byte head
        {5, 2, 3, true},   // a tie goes to the literal
        {100, 1, 5, true},         {300, 3, 21, true},   {300, 4, 21, false},
        {70000, 5, 10, true},      {70000, 5, 19, true}, {70000, 6, 10, true},
        {70000, 7, 10, false},     {0, 23, 0, false},    {INT32_MAX, 23, 300, false},
        {INT32_MAX, 24, 0, false}, // 24 bytes or more never pass
    };
    for (const Case &c : cases) {
        EXPECT_EQ(literal_is_cheaper(c.match_start, c.match_length, c.insert_length), c.cheaper)
            << c.match_start << "," << c.match_length << "," << c.insert_length;
    }
}

// Near the 2 GiB limit the left side of the cost test passes 2^31 - 1; it must not
// wrap and call a long match cheaper as literal bytes.
TEST(EditScript, LiteralIsCheaperHoldsNoLongMatchNearTheSizeLimit) {
    struct Case {
        int32_t match_length;
        int32_t insert_length;
    };
    const Case cases[] = {
        {2147483643, 0},    {2147483644, 0}, {2147483644, 1},
        {INT32_MAX - 1, 1}, {INT32_MAX, 0},  {INT32_MAX, INT32_MAX},
    };
    for (const Case &c : cases) {
        // Each pair is tried at three match starts, from 0 to INT32_MAX, so the start's own head
        // size cannot tip the result.
        for (int32_t match_start : {0, 1 << 20, INT32_MAX}) {
            EXPECT_FALSE(literal_is_cheaper(match_start, c.match_length, c.insert_length))
                << match_start << "," << c.match_length << "," << c.insert_length;
        }
    }
}

// Two values of 2147483645 bytes that differ in the last byte: the match of all but
// that byte is written as a match when the insert after it is handed over. Only lengths are
// read, so the view covers no real bytes of that size.
TEST(EditScript, MatchBeforeTheLastByteOfA2GiBValueStaysAMatch) {
    const int32_t length = 2147483645;
    // A null data pointer with a large length works here because the tracker and builder read no
    // bytes.
    const ByteBuffer old_view{nullptr, static_cast<uint64_t>(length), 0};
    const ByteBuffer new_view{nullptr, static_cast<uint64_t>(length), 0};
    DeltaBuilder *builder = delta_builder_new(&old_view, &new_view);
    ASSERT_NE(builder, nullptr);
    RunTracker tracker;
    run_tracker_init(&tracker, builder, 0, 0);
    // A match of all but the last byte, then that byte as a one-byte insert.
    ASSERT_TRUE(run_tracker_match(&tracker, 0, length - 1));
    ASSERT_TRUE(run_tracker_insert(&tracker, length - 1, 1));
    // Flushing hands the insert to the builder, which then has to write the pending match.
    ASSERT_TRUE(run_tracker_flush(&tracker));
    // The match was written (offset 0, length 2147483644); the last byte waits as an insert.
    const Bytes match_heads = {0x00, 0x1A, 0x7F, 0xFF, 0xFF, 0xFC};
    EXPECT_EQ(Bytes(builder->output->data, builder->output->data + builder->output->length),
              match_heads);
    EXPECT_EQ(builder->match_start, -1);
    EXPECT_EQ(builder->insert_start, length - 1);
    EXPECT_EQ(builder->insert_length, 1);
    // The budget is the length minus the six bytes written.
    EXPECT_EQ(builder->budget, length - 6);
    delta_builder_free(builder);
}

// Exhausted memory at every point: the script ends as SCRIPT_NO_MEMORY with the
// builder marked, or is built whole. Items are written through writers on the
// stack, so the builder and its output's growth are the only allocations.
TEST(EditScript, MemoryFailureEndsTheScriptAsNoMemory) {
    for (const StreamCase &c : stream_cases) {
        SCOPED_TRACE(c.name);
        const Bytes new_value = new_value_of(c.new_length);
        const Bytes expected = c.expected(new_value);
        // fail_each_allocation returns the count checked against the bound below. Its last
        // argument is true only for cases that write bytes.
        const uint64_t needed = fail_each_allocation(
            [&](bool) {
                const Outcome outcome = run_script(new_value, c.old_length, c.reports);
                // A run cut short by an injected failure must end as SCRIPT_NO_MEMORY with the
                // flag set, never with another code.
                if (outcome.code == SCRIPT_NO_MEMORY) {
                    EXPECT_TRUE(outcome.out_of_memory);
                    return false;
                }
                EXPECT_EQ(outcome.code, c.code);
                if (c.code == SCRIPT_BUILT) {
                    EXPECT_EQ(outcome.output, expected);
                }
                EXPECT_FALSE(outcome.out_of_memory);
                return true;
            },
            c.code == SCRIPT_BUILT && !expected.empty());
        // The record, its output's record, and at most one growth per written item.
        EXPECT_LE(needed, 2 + 2 * c.reports.size());
    }
}

TEST(EditScript, FinishAfterAFailedGrowthReportsNoMemory) {
    const Bytes new_value = new_value_of(211);
    const Bytes old_value(400);
    const ByteBuffer old_view = view_of(old_value);
    const ByteBuffer new_view = view_of(new_value);
    DeltaBuilder *builder = delta_builder_new(&old_view, &new_view);
    RunTracker tracker;
    run_tracker_init(&tracker, builder, 0, 0);
    // After a match of 100 and an insert of 5, the match is pending in the builder and nothing has
    // been written yet.
    ASSERT_TRUE(run_tracker_match(&tracker, 0, 100));
    ASSERT_TRUE(run_tracker_insert(&tracker, 100, 5));
    core_alloc_fail_after(0);
    const bool reported = run_tracker_match(&tracker, 200, 50); // emits the first match
    core_alloc_fail_after(-1);
    EXPECT_FALSE(reported);
    EXPECT_TRUE(builder->out_of_memory);
    // The earlier failure sticks: finish returns SCRIPT_NO_MEMORY even though allocations work
    // again.
    EXPECT_EQ(run_tracker_finish(&tracker, 400, 211), SCRIPT_NO_MEMORY);
    delta_builder_free(builder);
}
