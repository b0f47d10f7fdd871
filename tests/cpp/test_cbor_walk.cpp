// The checked walk under loads and the diagnostic notation: the tokens it hands out
// for a small nested item (map keys marked), and exhausted memory at every point of a
// walk deep enough to grow its frame stack, with the diagnostic writer on top. In
// sequence mode, items one after another; in resumable mode, the bytes each cut
// token asks for.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "alloc_failure_support.h"
#include "cbor/cbor_diagnose.h"
#include "cbor/cbor_walk.h"
#include "core/memory.h"

namespace {

// What the tests record of each token; the defaulted == lets whole token lists be compared.
struct Seen {
    int32_t kind;
    uint64_t argument;
    bool in_key;
    bool indefinite;

    bool operator==(const Seen &) const = default;
};

// Walks one top-level item with flags 0 until DONE or a negative status, which is left in *last;
// only ordinary tokens are recorded.
std::vector<Seen> walk_all(const std::vector<uint8_t> &input, int32_t *last,
                           uint64_t *error_offset = nullptr) {
    CborWalk *walk = cbor_walk_new(input.data(), input.size(), 0);
    std::vector<Seen> seen;
    CborToken token{};
    while ((*last = cbor_walk_next(walk, &token)) >= 0 && *last != CBOR_TOKEN_DONE) {
        // END tokens are recorded with argument 0, so expected lists need not know what an END
        // carries.
        const uint64_t argument = token.kind == CBOR_TOKEN_END ? 0 : token.argument;
        seen.push_back({token.kind, argument, token.in_key != 0, token.indefinite != 0});
    }
    if (error_offset != nullptr) {
        *error_offset = walk->error_offset;
    }
    cbor_walk_free(walk);
    return seen;
}

// The key array [2] and its element are marked in_key, but the END closing that key is not. Both
// the start and the END of the indefinite array carry the indefinite flag. The map argument 1 is
// its pair count, and the text argument 1 is its length.
TEST(CborWalk, HandsOutEachItemAndOneEndPerContainerWithKeysMarked) {
    // [_ 1, {[2]: "a"}]
    const std::vector<uint8_t> input = {0x9F, 0x01, 0xA1, 0x81, 0x02, 0x61, 0x61, 0xFF};
    int32_t last = 0;
    const std::vector<Seen> expected = {
        {CBOR_TOKEN_ARRAY, 0, false, true}, {CBOR_TOKEN_UINT, 1, false, false},
        {CBOR_TOKEN_MAP, 1, false, false},  {CBOR_TOKEN_ARRAY, 1, true, false},
        {CBOR_TOKEN_UINT, 2, true, false},  {CBOR_TOKEN_END, 0, false, false},
        {CBOR_TOKEN_TEXT, 1, false, false}, {CBOR_TOKEN_END, 0, false, false},
        {CBOR_TOKEN_END, 0, false, true},
    };
    EXPECT_EQ(walk_all(input, &last), expected);
    EXPECT_EQ(last, CBOR_TOKEN_DONE);
}

TEST(CborWalk, AnErrorNamesItsByteAndStays) {
    const std::vector<uint8_t> input = {0x82, 0x01, 0xC1, 0x00};
    CborWalk *walk = cbor_walk_new(input.data(), input.size(), 0);
    CborToken token{};
    EXPECT_EQ(cbor_walk_next(walk, &token), CBOR_TOKEN_ARRAY);
    EXPECT_EQ(cbor_walk_next(walk, &token), CBOR_TOKEN_UINT);
    // 0xC1 is tag 1; the error gives the tag byte's offset 2, and error_detail is 1, the argument
    // of that byte.
    EXPECT_EQ(cbor_walk_next(walk, &token), CBOR_WALK_UNSUPPORTED_TAG);
    EXPECT_EQ(walk->error_offset, 2u);
    EXPECT_EQ(walk->error_detail, 1u);
    // The error stays: a further call returns it again rather than going on.
    EXPECT_EQ(cbor_walk_next(walk, &token), CBOR_WALK_UNSUPPORTED_TAG);
    cbor_walk_free(walk);
    cbor_walk_free(nullptr);
}

// A count must fit the bytes left after one per item that the enclosing frames still
// await (and one per open indefinite frame for its break): the exact fit is read, one
// more is refused at the container's byte.
TEST(CborWalk, ACountLeavesTheEnclosingFramesTheirBytes) {
    struct Case {
        std::vector<uint8_t> input;
        int32_t last;
        uint64_t offset;
    };
    // Worked example, [[0, 0], ...]: the inner 0x82 at byte 1 needs 2 bytes, 2 remain after it,
    // but the outer array still awaits one item, leaving 1, so it is refused at offset 1. In {0:
    // {0: 0}, 0: 0} cut by one byte, the outer map still awaits two items when 0xA1 is read at
    // byte 2, so 3 - 2 = 1 < 2 is refused at offset 2.
    const std::vector<Case> cases = {
        {{0x82, 0x81, 0x00, 0x00}, CBOR_TOKEN_DONE, 0},                    // [[0], 0]
        {{0x82, 0x82, 0x00, 0x00}, CBOR_WALK_COUNT_PAST_END, 1},           // [[0, 0], ...]
        {{0xA2, 0x00, 0xA1, 0x00, 0x00, 0x00, 0x00}, CBOR_TOKEN_DONE, 0},  // {0: {0: 0}, 0: 0}
        {{0xA2, 0x00, 0xA1, 0x00, 0x00, 0x00}, CBOR_WALK_COUNT_PAST_END, 2},
        {{0x9F, 0x82, 0x00, 0x00, 0xFF}, CBOR_TOKEN_DONE, 0},              // [_ [0, 0]]
        {{0x9F, 0x83, 0x00, 0x00, 0xFF}, CBOR_WALK_COUNT_PAST_END, 1},     // the break's byte
        {{0x5F, 0x41, 0x00, 0xFF}, CBOR_TOKEN_DONE, 0},                    // (_ h'00')
        {{0x81, 0x9F, 0x81, 0x00, 0xFF}, CBOR_TOKEN_DONE, 0},              // [[_ [0]]]
        {{0x81, 0x9F, 0x83, 0x00, 0x00, 0xFF}, CBOR_WALK_COUNT_PAST_END, 2},
    };
    for (const Case &c : cases) {
        int32_t last = 0;
        uint64_t offset = 0;
        walk_all(c.input, &last, &offset);
        EXPECT_EQ(last, c.last) << "the case failing at byte " << c.offset;
        EXPECT_EQ(offset, c.offset) << "the case failing at byte " << c.offset;
    }
}

// A long notation grows in a few doublings, not by one resize per token: 64 KiB of
// bytes are 64 Ki pairs of hex digits.
TEST(CborWalk, ALongNotationTakesFewAllocations) {
    // A byte string with a four-byte length of 0x10000, followed by that many 0xAB bytes.
    std::vector<uint8_t> input = {0x5A, 0x00, 0x01, 0x00, 0x00};
    input.resize(input.size() + 0x10000, 0xAB);
    CborWalk *walk = cbor_walk_new(input.data(), input.size(), 0);
    CborWriter *out = cbor_writer_new();
    const uint64_t before = core_alloc_count();
    ASSERT_EQ(cbor_diagnose(walk, out), 0);
    // The count starts after the walk and writer exist, so only the notation's growth is counted;
    // 40 is far below the tens of thousands of resizes one per token would take.
    EXPECT_LT(core_alloc_count() - before, 40u);
    // 0x20003 = 2 for "h'" + 2 × 0x10000 hex digits + 1 for the closing quote.
    ASSERT_EQ(out->length, 0x20003u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(out->data), 4), "h'ab");
    cbor_writer_free(out);
    cbor_walk_free(walk);
}

TEST(CborWalk, ExhaustedMemoryAnywhereFailsCleanly) {
    // 40 nested indefinite arrays around a float: more frames than the first block holds.
    std::vector<uint8_t> input;
    for (int i = 0; i < 40; ++i) {
        input.push_back(0x9F);
    }
    // Half-precision 1.5; the notation writes it as "1.5_1", with the suffix that marks the
    // two-byte float encoding.
    static constexpr uint8_t ONE_AND_A_HALF[] = {0xF9, 0x3E, 0x00};
    for (const uint8_t byte : ONE_AND_A_HALF) {
        input.push_back(byte);
    }
    for (int i = 0; i < 40; ++i) {
        input.push_back(0xFF);
    }
    const std::string expected = [] {
        std::string text;
        for (int i = 0; i < 40; ++i) {
            text += "[_ ";
        }
        text += "1.5_1";
        return text + std::string(40, ']');
    }();
    // Each run must either produce the whole notation or report CBOR_WALK_NO_MEMORY; the lambda
    // returns whether the run completed.
    fail_each_allocation(
        [&](bool) {
            CborWalk *walk = cbor_walk_new(input.data(), input.size(), 0);
            CborWriter *out = cbor_writer_new();
            // Starts as NO_MEMORY, so a failed cbor_walk_new or cbor_writer_new counts as the
            // memory failure it is.
            int32_t status = CBOR_WALK_NO_MEMORY;
            if (walk != nullptr && out != nullptr) {
                status = cbor_diagnose(walk, out);
            }
            const bool done = status == 0;
            if (done) {
                EXPECT_EQ(std::string(reinterpret_cast<const char *>(out->data), out->length),
                          expected);
            } else {
                EXPECT_EQ(status, CBOR_WALK_NO_MEMORY);
            }
            // Both frees run on every path; they must accept the null that a failed constructor
            // left.
            cbor_writer_free(out);
            cbor_walk_free(walk);
            return done;
        },
        true);
}

struct SequenceCase {
    const char *name;
    std::vector<uint8_t> input;
    int dones;       // items completed
    int32_t last;    // NO_ITEM or the error
    uint64_t offset; // of the error
};

TEST(CborWalk, SequenceModeEndsEachItemAndTheInputBetweenItems) {
    // "many" is 0x01, [2, 3], {} and [_ ], four DONEs. "truncated last" leaves 0x9F unclosed,
    // failing at offset 3, the end of the input. In "count past the end", 0x82 at byte 1 needs two
    // items with one byte left.
    const std::vector<SequenceCase> cases = {
        {"empty", {}, 0, CBOR_TOKEN_NO_ITEM, 0},
        {"one", {0x01}, 1, CBOR_TOKEN_NO_ITEM, 0},
        {"many", {0x01, 0x82, 0x02, 0x03, 0xA0, 0x9F, 0xFF}, 4, CBOR_TOKEN_NO_ITEM, 0},
        {"truncated last", {0x01, 0x9F, 0x02}, 1, CBOR_WALK_TRUNCATED, 3},
        {"count past the end", {0x01, 0x82, 0x02}, 1, CBOR_WALK_COUNT_PAST_END, 1},
        {"break between items", {0x01, 0xFF, 0x02}, 1, CBOR_WALK_STRAY_BREAK, 1},
    };
    for (const SequenceCase &c : cases) {
        CborWalk *walk = cbor_walk_new(c.input.data(), c.input.size(), 0);
        cbor_walk_set_sequence(walk);
        CborToken token{};
        int dones = 0;
        int32_t status = 0;
        // Stops at NO_ITEM (input used up between items) or at the first negative status.
        while ((status = cbor_walk_next(walk, &token)) >= 0 && status != CBOR_TOKEN_NO_ITEM) {
            dones += status == CBOR_TOKEN_DONE ? 1 : 0;
        }
        EXPECT_EQ(dones, c.dones) << c.name;
        EXPECT_EQ(status, c.last) << c.name;
        if (status < 0) {
            EXPECT_EQ(walk->error_offset, c.offset) << c.name;
        }
        cbor_walk_free(walk);
    }
}

// first_window is how many bytes the walk sees at first; needed is how many more it must ask for.
struct CutCase {
    const char *name;
    std::vector<uint8_t> input; // one item
    uint64_t first_window;
    uint64_t needed;
};

TEST(CborWalk, ResumableModeAsksForWhatTheCutTokenNeedsAndChangesNothing) {
    // Worked needs: 0x19 has a 3-byte head, so a window of 2 lacks 1; 0x63 needs 1 + 3 bytes and
    // has 2; 0x83 with only its byte needs one byte for each of its three items; 0xA2 needs 1 + 4
    // bytes and has 3; 0xFB needs 9 bytes and has 5.
    const std::vector<CutCase> cases = {
        {"empty window", {0x01}, 0, 1},
        {"head", {0x19, 0x01, 0x00}, 2, 1},
        {"string content", {0x63, 0x61, 0x62, 0x63}, 2, 2},
        {"array count", {0x83, 0x01, 0x02, 0x03}, 1, 3},
        {"map count", {0xA2, 0x01, 0x02, 0x03, 0x04}, 3, 2},
        {"tag head", {0xD8, 0x02, 0x40}, 1, 1},
        {"float", {0xFB, 0, 0, 0, 0, 0, 0, 0, 0}, 5, 4},
    };
    for (const CutCase &c : cases) {
        CborWalk *walk = cbor_walk_new(c.input.data(), c.first_window, 0);
        cbor_walk_set_sequence(walk);
        cbor_walk_set_partial(walk);
        CborToken token{};
        int32_t status = 0;
        while ((status = cbor_walk_next(walk, &token)) >= 0) {
        }
        EXPECT_EQ(status, CBOR_WALK_NEED_MORE) << c.name;
        EXPECT_EQ(walk->needed, c.needed) << c.name;
        // Needing more is not recorded as an error.
        EXPECT_EQ(walk->error, 0) << c.name;
        // The rest of the input, from where the walk stood: the item ends.
        const uint64_t from = walk->position;
        cbor_walk_feed(walk, c.input.data() + from, c.input.size() - from, true);
        while ((status = cbor_walk_next(walk, &token)) >= 0 && status != CBOR_TOKEN_DONE) {
        }
        EXPECT_EQ(status, CBOR_TOKEN_DONE) << c.name;
        EXPECT_EQ(walk->origin + walk->position, c.input.size()) << c.name;
        EXPECT_EQ(cbor_walk_next(walk, &token), CBOR_TOKEN_NO_ITEM) << c.name;
        cbor_walk_free(walk);
    }
}

TEST(CborWalk, ResumableModeFedByteByByteGivesTheOneBufferTokens) {
    // [_ 1, {[2]: "a"}]
    const std::vector<uint8_t> input = {0x9F, 0x01, 0xA1, 0x81, 0x02, 0x61, 0x61, 0xFF};
    int32_t last = 0;
    const std::vector<Seen> whole = walk_all(input, &last);
    // No sequence mode here, so the walk ends at DONE as walk_all does; it starts with an empty
    // window.
    CborWalk *walk = cbor_walk_new(input.data(), 0, 0);
    cbor_walk_set_partial(walk);
    std::vector<Seen> seen;
    CborToken token{};
    uint64_t end = 0;
    while ((last = cbor_walk_next(walk, &token)) != CBOR_TOKEN_DONE &&
           (last >= 0 || last == CBOR_WALK_NEED_MORE)) {
        if (last == CBOR_WALK_NEED_MORE) {
            // Each NEED_MORE gets a window from the walk's place in the whole input to one byte
            // further than before, flagged final only when it reaches the end.
            const uint64_t from = walk->origin + walk->position;
            end += 1;
            cbor_walk_feed(walk, input.data() + from, end - from, end == input.size());
            continue;
        }
        const uint64_t argument = token.kind == CBOR_TOKEN_END ? 0 : token.argument;
        seen.push_back({token.kind, argument, token.in_key != 0, token.indefinite != 0});
    }
    EXPECT_EQ(last, CBOR_TOKEN_DONE);
    // Cutting at every byte must not change, drop or repeat any token.
    EXPECT_EQ(seen, whole);
    cbor_walk_free(walk);
}

} // namespace
