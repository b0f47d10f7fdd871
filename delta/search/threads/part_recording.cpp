#include "delta/search/threads/part_recording.h"

#include <cstddef>

#include "core/memory.h"

namespace {

constexpr uint32_t INITIAL_RECORDING_CAPACITY = 256;

int64_t bytes_of(uint32_t capacity) {
    return int64_t{capacity} * int64_t{sizeof(PartReport)};
}

bool reserve(RecordingBudget *budget, int64_t bytes) {
    if (budget == nullptr) {
        return true;
    }
    const int64_t held = budget->held.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    if (held > budget->limit) {
        budget->held.fetch_sub(bytes, std::memory_order_relaxed);
        budget->refused.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    int64_t peak = budget->peak.load(std::memory_order_relaxed);
    while (held > peak &&
           !budget->peak.compare_exchange_weak(peak, held, std::memory_order_relaxed)) {
    }
    return true;
}

void give_back(RecordingBudget *budget, int64_t bytes) {
    if (budget != nullptr) {
        budget->held.fetch_sub(bytes, std::memory_order_relaxed);
    }
}

bool grow(PartRecording *recording) {
    uint32_t capacity =
        recording->capacity == 0 ? INITIAL_RECORDING_CAPACITY : 2 * recording->capacity;
    const int64_t growth = bytes_of(capacity) - bytes_of(recording->capacity);
    if (capacity <= recording->capacity || !reserve(recording->budget, growth)) {
        return false;
    }
    auto *reports = static_cast<PartReport *>(
        core_realloc(recording->reports, size_t{capacity} * sizeof(PartReport)));
    if (reports == nullptr) {
        give_back(recording->budget, growth);
        return false;
    }
    recording->reports = reports;
    recording->capacity = capacity;
    return true;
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
    if (recording->count == recording->capacity && !grow(recording)) {
        return false;
    }
    recording->reports[recording->count++] = report;
    return true;
}

void part_recording_release(PartRecording *recording) {
    core_free(recording->reports);
    give_back(recording->budget, bytes_of(recording->capacity));
    *recording = PartRecording{nullptr, 0, 0, recording->budget};
}

bool recording_budget_spent(const RecordingBudget *budget) {
    return budget->held.load(std::memory_order_relaxed) + bytes_of(INITIAL_RECORDING_CAPACITY) >
           budget->limit;
}

SearchSink part_recording_sink(PartRecording **recording) {
    return SearchSink{record_match, record_insert, record_delete, no_event, recording};
}
