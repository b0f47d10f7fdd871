// The reports of one part of a search solved by a worker, kept in order so
// that the search can hand them to its tracker later, at the part's place in
// the order of the new value. A report may also stand for another part, one
// that a second worker took while this one was being solved: its reports
// belong at that point of the sequence.
//
// Unrelated values make a report per few bytes, and a worker records faster
// than the caller replays, so recordings are kept small: each report is packed
// as a varint of its kind and its position relative to the end of the last
// report of its kind, then a varint of its length (report_packing.h). When the
// caller's sink folds (a run tracker's rule, run_tracker_fold), the reports
// that leave its state as it is are left out and the pieces of one run are
// joined.
#pragma once

#include <cstdint>

#include "core/memory_budget.h"
#include "delta/edit_script.h"
#include "delta/search/diff_search.h"

// A tracker's report (edit_script.h), or a stand-in for a part's reports.
enum PartReportKind : int32_t {
    PART_REPORT_MATCH = TRACKER_MATCH,   // match (first = old position, second = length)
    PART_REPORT_INSERT = TRACKER_INSERT, // insert (first = new position, second = length)
    PART_REPORT_DELETE = TRACKER_DELETE,
    PART_REPORT_PART = 3, // the reports of part `first`
};

using PartReport = TrackerReport;

// Packed reports, grown by doubling, and the last report, held back until the
// next one shows whether they fold into one. A report that could not be kept
// (no memory, or the budget spent) fails the part's solve, which gives the part
// up: its reports are then incomplete and it is solved again.
struct PartRecording {
    uint8_t *bytes;
    uint32_t size;
    uint32_t capacity;
    MemoryBudget *budget; // the diff's, shared with the workers' grids; null: no cap
    // The consumer's folding rule (SearchSink::fold); null: every report kept.
    bool (*fold)(TrackerReport *pending, const TrackerReport &report);
    bool has_pending;
    PartReport pending;
    int64_t old_end; // where the last match ended: the next one is packed relative to it
    int64_t new_end; // where the last insert ended
};

// Reads a finished recording from a point that one of its part reports left
// (0 = its start).
struct PartRecordingReader {
    const PartRecording *recording;
    uint32_t offset;
    int64_t old_end;
    int64_t new_end;
};

// True when a new recording could not even take its first storage: workers
// then take no new part.
bool recording_budget_spent(const MemoryBudget *budget);

// Appends one report; false when the storage cannot grow.
bool part_recording_add(PartRecording *recording, PartReport report);
// Packs the report held back; call once the part is solved. False as for add.
bool part_recording_finish(PartRecording *recording);
// Releases the storage, gives it back to the budget and empties the record
// (which keeps its budget and its folding rule).
void part_recording_release(PartRecording *recording);

// A reader from `offset`, which is 0 or the `offset` a reader had right after
// reading a part report.
PartRecordingReader part_recording_reader(const PartRecording *recording, uint32_t offset);
// The next report into *report; false at the end.
bool part_recording_next(PartRecordingReader *reader, PartReport *report);

// A sink whose reports go to `*recording` (the pointer is read at every report,
// so its owner may point it at the next part's recording); events go nowhere.
SearchSink part_recording_sink(PartRecording **recording);
