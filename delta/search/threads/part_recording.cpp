#include "delta/search/threads/part_recording.h"

#include <cstddef>

#include "core/memory.h"

namespace {

constexpr uint32_t INITIAL_RECORDING_CAPACITY = 256;

bool grow(PartRecording *recording) {
    uint32_t capacity =
        recording->capacity == 0 ? INITIAL_RECORDING_CAPACITY : 2 * recording->capacity;
    auto *reports = capacity <= recording->capacity
                        ? nullptr
                        : static_cast<PartReport *>(core_realloc(
                              recording->reports, size_t{capacity} * sizeof(PartReport)));
    if (reports == nullptr) {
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
    *recording = PartRecording{nullptr, 0, 0};
}

SearchSink part_recording_sink(PartRecording **recording) {
    return SearchSink{record_match, record_insert, record_delete, no_event, recording};
}
