/*
 * Builds the text of patch's refusals from a PatchError and the two input lengths. It is used both
 * by patch's ValueError and by the walk's fault and outside entries. Each known code gets its own
 * sentence, and every message ends with the byte position within the delta.
 */
#include "module/patch_messages.h"

#include "delta/delta_format.h"

std::string patch_error_message(const PatchError &error, uint64_t old_length,
                                uint64_t delta_length) {
    // Shared suffix, for example " at byte 7 of the delta" when error.position is 7.
    const std::string at = " at byte " + std::to_string(error.position) + " of the delta";
    switch (error.code) {
    case PATCH_TRUNCATED:
        return "truncated delta: the item" + at + " runs past its end (" +
               std::to_string(delta_length) + " bytes)";
    case PATCH_MISSING_LENGTH:
        return "bad delta: the copy offset" + at +
               " is not followed by an unsigned integer length";
    case PATCH_RANGE_OUTSIDE_OLD:
        return "bad delta: the copy" + at + " (offset " + std::to_string(error.offset) +
               ", length " + std::to_string(error.length) + ") lies outside the old value (" +
               std::to_string(old_length) + " bytes)";
    case PATCH_TOO_LONG:
        return "patched value too long: the item" + at + " makes it " +
               std::to_string(error.length) + " bytes; at most " +
               std::to_string(DELTA_MAX_VALUE_LENGTH) + " are allowed";
    // Any code not listed above still gets a message, carrying its number and position.
    default:
        return "bad delta: error code " + std::to_string(error.code) + at;
    }
}
