/*
 * Applies a delta to an old value after checking it whole. delta_patch_checked puts an empty view
 * in place of a null old value or delta, answers the single byte F6 with a copy of the old value,
 * and otherwise lets delta_walk_check validate every item and sum the result size before
 * delta_walk_fill writes into one block reserved at exactly that size.
 */
#include "delta/delta_patch.h"

#include "delta/delta_format.h"

namespace {

ByteBuffer *patch_unchanged(const ByteBuffer *old_value, PatchError *error) {
    // The copy is the result, so it meets the same length limit as any patched value.
    if (old_value->length > DELTA_MAX_VALUE_LENGTH) {
        error->code = PATCH_TOO_LONG;
        error->length = old_value->length;
        return nullptr;
    }
    ByteBuffer *result = byte_buffer_copy(old_value);
    if (result == nullptr) {
        error->code = PATCH_NO_MEMORY;
    }
    return result;
}

ByteBuffer *patch_items(const ByteBuffer *old_value, const ByteBuffer *delta, PatchError *error) {
    DeltaWalkReport report{};
    if (!delta_walk_check(old_value->length, delta, DELTA_WALK_PRINT_UNIMPLEMENTED, &report)) {
        *error = report.fault;
        return nullptr;
    }
    const uint64_t total = report.new_size;
    ByteBuffer *result = byte_buffer_new();
    if (result == nullptr || byte_buffer_reserve(result, total) != 0) {
        byte_buffer_free(result);
        error->code = PATCH_NO_MEMORY;
        return nullptr;
    }
    // An empty result gets no storage block, since reserving 0 leaves data null, so the fill is
    // skipped; e.g. an empty delta gives an empty buffer.
    if (total > 0) {
        delta_walk_fill(old_value, delta, result->data);
    }
    result->length = total;
    return result;
}

} // namespace

ByteBuffer *delta_patch_checked(const ByteBuffer *old_value, const ByteBuffer *delta,
                                PatchError *error) {
    PatchError local = {PATCH_OK, 0, 0, 0};
    // Points at the caller's record or a local one, so the helpers below write it without null
    // checks.
    PatchError *report = error != nullptr ? error : &local;
    *report = local;
    const ByteBuffer empty = {nullptr, 0, 0};
    const ByteBuffer *old_view = old_value != nullptr ? old_value : &empty;
    const ByteBuffer *delta_view = delta != nullptr ? delta : &empty;
    if (delta_view->length == 1 && delta_view->data[0] == UNCHANGED_DELTA) {
        return patch_unchanged(old_view, report);
    }
    return patch_items(old_view, delta_view, report);
}

ByteBuffer *delta_patch(const ByteBuffer *old_value, const ByteBuffer *delta) {
    return delta_patch_checked(old_value, delta, nullptr);
}
