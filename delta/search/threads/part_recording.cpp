/*
 * Packs a part's search reports into a growable byte buffer charged to a shared memory budget, and
 * reads them back in order. Matches and inserts store their position relative to the end of the
 * previous report of the same kind, with the kind in the low two bits of the first varint. A part
 * report resets both ends, so a reader may start right after one. An optional fold merges reports
 * into one pending report, which part_recording_finish must pack before the bytes are read.
 */
#include "delta/search/threads/part_recording.h"

#include <cstddef>

#include "core/memory.h"
#include "delta/search/threads/report_packing.h"

namespace {

constexpr uint32_t INITIAL_RECORDING_CAPACITY = 4096;
// Replays resume at a byte offset kept in 31 bits.
constexpr uint32_t MAX_RECORDING_CAPACITY = 0x40000000u;

bool grow(PartRecording *recording) {
    const uint32_t capacity =
        recording->capacity == 0 ? INITIAL_RECORDING_CAPACITY : 2 * recording->capacity;
    // Only the added bytes are charged: growing from 4096 to 8192 reserves 4096 more. They are
    // given back if realloc fails.
    const int64_t growth = int64_t{capacity} - recording->capacity;
    // Doubling past MAX_RECORDING_CAPACITY is refused before the budget is touched.
    if (capacity > MAX_RECORDING_CAPACITY || !memory_budget_reserve(recording->budget, growth)) {
        return false;
    }
    auto *bytes = static_cast<uint8_t *>(core_realloc(recording->bytes, capacity));
    if (bytes == nullptr) {
        memory_budget_give_back(recording->budget, growth);
        return false;
    }
    recording->bytes = bytes;
    recording->capacity = capacity;
    return true;
}

// Packs `report` after the others.
bool pack(PartRecording *recording, const PartReport &report) {
    // Room for the longest packed report is ensured before encoding, so varint_put writes inside
    // the buffer.
    if (recording->capacity - recording->size < PACKED_REPORT_MAX && !grow(recording)) {
        return false;
    }
    uint8_t *out = recording->bytes + recording->size;
    uint32_t size = 0;
    const auto kind = static_cast<uint64_t>(report.kind);
    switch (report.kind) {
    case PART_REPORT_MATCH:
    case PART_REPORT_INSERT: {
        // Matches are relative to the old side's end and inserts to the new side's. Example: a
        // match at 104 after one ending at 100 stores offset 4 and its length, and the next match
        // counts from 104 plus that length. Offsets can be negative, hence zigzag.
        int64_t &end = report.kind == PART_REPORT_MATCH ? recording->old_end : recording->new_end;
        size = varint_put(out, zigzag(report.first - end) << 2 | kind);
        size += varint_put(out + size, zigzag(report.second));
        // Kept in 64 bits so first + second cannot overflow int32.
        end = int64_t{report.first} + report.second;
        break;
    }
    case PART_REPORT_PART:
        // A replay may resume right after it, with nothing before it to be relative to.
        size = varint_put(out, static_cast<uint64_t>(static_cast<uint32_t>(report.first)) << 2 |
                                   kind);
        recording->old_end = 0;
        recording->new_end = 0;
        break;
    default:
        // A delete is its kind alone.
        size = varint_put(out, kind);
    }
    recording->size += size;
    return true;
}

bool pack_pending(PartRecording *recording) {
    if (!recording->has_pending) {
        return true;
    }
    recording->has_pending = false;
    return pack(recording, recording->pending);
}

PartRecording *target(void *context) {
    return *static_cast<PartRecording **>(context);
}

bool record_match(void *context, int32_t old_position, int32_t length) {
    return part_recording_add(target(context),
                              PartReport{PART_REPORT_MATCH, old_position, length});
}

bool record_insert(void *context, int32_t new_position, int32_t length) {
    return part_recording_add(target(context),
                              PartReport{PART_REPORT_INSERT, new_position, length});
}

bool record_delete(void *context) {
    return part_recording_add(target(context), PartReport{PART_REPORT_DELETE, 0, 0});
}

void no_event(void *, int32_t, int32_t, int32_t) {}

} // namespace

bool part_recording_add(PartRecording *recording, PartReport report) {
    // Without a fold every report is packed at once, after any pending one.
    if (recording->fold == nullptr || report.kind == PART_REPORT_PART) {
        // What comes before a part's reports is not known here: nothing folds across them.
        return pack_pending(recording) && pack(recording, report);
    }
    // The fold sees the pending report, or null when there is none, and returns true when the new
    // report needs no entry of its own. Otherwise the pending one is packed and the new one waits
    // in its place.
    if (recording->fold(recording->has_pending ? &recording->pending : nullptr, report)) {
        return true;
    }
    if (recording->has_pending && !pack(recording, recording->pending)) {
        return false;
    }
    recording->pending = report;
    recording->has_pending = true;
    return true;
}

bool part_recording_finish(PartRecording *recording) {
    return pack_pending(recording);
}

void part_recording_release(PartRecording *recording) {
    core_free(recording->bytes);
    // The whole capacity goes back to the budget. The budget and fold survive, so the recording
    // can be filled again.
    memory_budget_give_back(recording->budget, recording->capacity);
    PartRecording emptied{};
    emptied.budget = recording->budget;
    emptied.fold = recording->fold;
    *recording = emptied;
}

PartRecordingReader part_recording_reader(const PartRecording *recording, uint32_t offset) {
    // Both ends start at 0, so offset must be 0 or just after a part report, where the writer also
    // reset them.
    return PartRecordingReader{recording, offset, 0, 0};
}

bool part_recording_next(PartRecordingReader *reader, PartReport *report) {
    const PartRecording *recording = reader->recording;
    if (reader->offset >= recording->size) {
        return false;
    }
    const uint64_t head = varint_get(recording->bytes, &reader->offset);
    // Kinds fit the two low bits. The rest of the head is the zigzag offset or, for a part, its
    // index.
    report->kind = static_cast<int32_t>(head & 3);
    report->first = 0;
    report->second = 0;
    switch (report->kind) {
    case PART_REPORT_MATCH:
    case PART_REPORT_INSERT: {
        int64_t &end = report->kind == PART_REPORT_MATCH ? reader->old_end : reader->new_end;
        report->first = static_cast<int32_t>(end + unzigzag(head >> 2));
        const uint64_t length = varint_get(recording->bytes, &reader->offset);
        report->second = static_cast<int32_t>(unzigzag(length));
        end = int64_t{report->first} + report->second;
        break;
    }
    case PART_REPORT_PART:
        report->first = static_cast<int32_t>(head >> 2);
        // Resets in step with the writer.
        reader->old_end = 0;
        reader->new_end = 0;
        break;
    default:
        break;
    }
    return true;
}

bool recording_budget_spent(const MemoryBudget *budget) {
    // True when a recording's first buffer of INITIAL_RECORDING_CAPACITY bytes would not fit under
    // the limit beside what is held. The relaxed load is only a snapshot while other threads
    // charge the budget.
    return budget->held.load(std::memory_order_relaxed) + INITIAL_RECORDING_CAPACITY >
           budget->limit;
}

SearchSink part_recording_sink(PartRecording **recording) {
    // The context is the address of a recording pointer, read at each report, so the target
    // recording can change without a new sink. Other events are ignored.
    return SearchSink{record_match, record_insert, record_delete, no_event, recording, nullptr};
}
