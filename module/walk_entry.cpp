/*
 * Implements `delta._walk`. It views any byte buffer as a delta and runs delta_walk_check against
 * an optional old length, asking for both the past-old check and odd items. It then turns the
 * report into a dict of counts and labels. Fault entries reuse patch_error_message, so their words
 * match what patch would raise for the same delta.
 */
#include "module/walk_entry.h"

#include "delta/delta_walk.h"
#include "module/patch_messages.h"

namespace py = pybind11;

// The docstring that lists the dict's keys; walk_entry fills every one of them.
const char *const WALK_DOC =
    "\n    The walk patch makes over 'diff', as a dict: form ('edit script', 'replacement'\n"
    "    or 'unchanged'); copies, copy_bytes, literals, literal_bytes, skipped,\n"
    "    skipped_bytes, new_size, least_old_size; unimplemented and first_unimplemented\n"
    "    (None when there is none); odd: (position, kind) of the first item diff never\n"
    "    writes, or None; fault: (position, message) of the first fault, in patch's\n"
    "    words, or None; outside: (position, message) of the first copy outside an old\n"
    "    value of 'old_length' bytes, or None. The counts stop at the fault.\n    ";

namespace {

// DELTA_REPLACEMENT and DELTA_UNCHANGED have their own names; any other form value reads as "edit
// script".
const char *form_name(int32_t form) {
    switch (form) {
    case DELTA_REPLACEMENT:
        return "replacement";
    case DELTA_UNCHANGED:
        return "unchanged";
    default:
        return "edit script";
    }
}

// Any kind not listed, including DELTA_ODD_NONE, maps to "empty literal". walk_entry drops that
// tuple when the kind is DELTA_ODD_NONE.
const char *odd_name(int32_t kind) {
    switch (kind) {
    case DELTA_ODD_SKIPPED:
        return "skipped";
    case DELTA_ODD_TEXT_STRING:
        return "text string";
    case DELTA_ODD_LONG_HEAD:
        return "long head";
    case DELTA_ODD_EMPTY_COPY:
        return "empty copy";
    default:
        return "empty literal";
    }
}

// PATCH_OK gives None; otherwise a (position, message) tuple in patch's words.
py::object fault_of(const PatchError &error, uint64_t old_length, uint64_t delta_length) {
    if (error.code == PATCH_OK) {
        return py::none();
    }
    return py::make_tuple(error.position, patch_error_message(error, old_length, delta_length));
}

// The bytes of a buffer, which must be one row of single bytes.
ByteBuffer buffer_view(const py::buffer_info &info) {
    // Only a single row of one-byte items passes; a stride is checked only when there is more than
    // one item, since stride does not matter for 0 or 1 bytes.
    if (info.ndim != 1 || info.itemsize != 1 || (info.size > 1 && info.strides[0] != 1)) {
        throw py::type_error("_walk(): diff must be a contiguous buffer of bytes");
    }
    const auto length = static_cast<uint64_t>(info.size);
    return ByteBuffer{static_cast<uint8_t *>(info.ptr), length, length};
}

} // namespace

py::dict walk_entry(const py::buffer &diff, const py::object &old_length) {
    const py::buffer_info info = diff.request();
    const ByteBuffer delta = buffer_view(info);
    // None becomes UINT64_MAX; a value that does not convert to uint64_t raises a conversion error
    // from pybind11.
    const uint64_t old = old_length.is_none() ? UINT64_MAX : old_length.cast<uint64_t>();
    DeltaWalkReport report{};
    delta_walk_check(old, &delta, DELTA_WALK_PAST_OLD | DELTA_WALK_ODD_ITEMS, &report);
    py::dict found;
    found["form"] = form_name(report.form);
    found["copies"] = report.copies;
    found["copy_bytes"] = report.copy_bytes;
    found["literals"] = report.literals;
    found["literal_bytes"] = report.literal_bytes;
    found["skipped"] = report.skipped;
    found["skipped_bytes"] = report.skipped_bytes;
    found["new_size"] = report.new_size;
    found["least_old_size"] = report.least_old_size;
    found["unimplemented"] = report.unimplemented;
    found["first_unimplemented"] =
        report.unimplemented > 0 ? py::object(py::int_(report.first_unimplemented)) : py::none();
    const py::object odd = py::make_tuple(report.odd_position, odd_name(report.odd_item));
    found["odd"] = report.odd_item == DELTA_ODD_NONE ? py::none() : odd;
    // Both messages use `old`, so with `old_length` None they print UINT64_MAX as the old value's
    // size.
    found["fault"] = fault_of(report.fault, old, delta.length);
    found["outside"] = fault_of(report.outside, old, delta.length);
    return found;
}
