/*
 * Turns a failed CborWalk into a Python exception. raise_walk_error throws std::bad_alloc for the
 * out-of-memory code; for every other code it throws a ValueError whose text walk_message builds
 * from the walk's error code, error offset and detail. Offsets and input sizes add the walk's
 * origin, so a walk over windows reports positions in terms of the whole input.
 */
#include "cbor/binding/walk_errors.h"

#include <cstdio>
#include <new>
#include <string>

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace {

// Two uppercase hex digits of the low byte only, e.g. 0x1FF gives "FF"; three chars hold both
// digits and the terminator.
std::string hex_byte(uint64_t byte) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(byte & 0xFFu));
    return text;
}

// Any kind other than CBOR_TOKEN_BYTES is named a text string.
const char *string_kind(uint64_t kind) {
    return kind == CBOR_TOKEN_BYTES ? "byte string" : "text string";
}

std::string walk_message(const CborWalk &walk) {
    // Offsets in the input's terms: a walk over windows counts what earlier ones held.
    const std::string at = " at byte " + std::to_string(walk.origin + walk.error_offset);
    const std::string detail = std::to_string(walk.error_detail);
    const std::string input = " (" + std::to_string(walk.origin + walk.length) + " bytes)";
    // The byte at the error offset, or 0 when the offset is at or past the end, so the read stays
    // within the walk's bytes.
    const uint8_t initial = walk.error_offset < walk.length ? walk.start[walk.error_offset] : 0;
    switch (walk.error) {
    // An offset equal to the length means no byte of the next item exists; otherwise its head
    // began but was cut short.
    case CBOR_WALK_TRUNCATED:
        return walk.error_offset == walk.length ? "truncated CBOR: the input" + input + " ends" +
                                                      at + " where an item should start"
                                                : "truncated CBOR: the head of the item" + at +
                                                      " runs past the end of the input" + input;
    case CBOR_WALK_LENGTH_PAST_END:
        return "truncated CBOR: the string" + at + " announces " + detail +
               " bytes, more than the input" + input + " holds";
    // Major type is the top three bits of the initial byte: 0x85 >> 5 = 4 reads as an array, 0xA5
    // >> 5 = 5 as a map; any type other than 4 is called a map.
    case CBOR_WALK_COUNT_PAST_END:
        return std::string("truncated CBOR: the ") + (initial >> 5u == 4 ? "array" : "map") + at +
               " announces " + detail + (initial >> 5u == 4 ? " items" : " pairs") +
               ", more than the input" + input + " can hold";
    case CBOR_WALK_RESERVED:
        return "malformed CBOR: reserved additional information in the initial byte " +
               hex_byte(walk.error_detail) + at;
    case CBOR_WALK_NOT_INDEFINITE:
        return "malformed CBOR: the initial byte " + hex_byte(walk.error_detail) + at +
               " announces an indefinite length, which its major type does not have";
    case CBOR_WALK_UNSUPPORTED_SIMPLE:
        return "unsupported CBOR simple value: the initial byte " + hex_byte(walk.error_detail) +
               at;
    case CBOR_WALK_UNSUPPORTED_TAG:
        return "unsupported CBOR tag " + detail + at + " (only the bignum tags 2 and 3 are read)";
    case CBOR_WALK_BIGNUM_CONTENT:
        return "malformed CBOR: the bignum's content" + at + " is not a byte string";
    case CBOR_WALK_STRAY_BREAK:
        return "malformed CBOR: a break (FF)" + at + " outside any indefinite-length item";
    case CBOR_WALK_BAD_CHUNK:
        return std::string("malformed CBOR: the chunk") + at + " of an indefinite-length " +
               string_kind(walk.error_detail) + " is not a definite-length " +
               string_kind(walk.error_detail);
    case CBOR_WALK_MAP_IN_KEY:
        return "unsupported CBOR: a map used as a map key" + at;
    case CBOR_WALK_TOO_DEEP:
        return "CBOR nested deeper than max_depth " + detail + ": the item" + at;
    // Here detail counts the leftover bytes, and the offset is where they begin.
    case CBOR_WALK_TRAILING:
        return "trailing bytes: " + detail + " after the CBOR item, from byte " +
               std::to_string(walk.origin + walk.error_offset);
    case CBOR_WALK_BREAK_AFTER_KEY:
        return "malformed CBOR: the break" + at + " closes a map between a key and its value";
    // Codes without their own text still report the number and position.
    default:
        return "malformed CBOR: error code " + std::to_string(walk.error) + at;
    }
}

} // namespace

void raise_walk_error(const CborWalk &walk) {
    // Memory failure becomes std::bad_alloc, which the binding library raises as MemoryError
    // rather than ValueError.
    if (walk.error == CBOR_WALK_NO_MEMORY) {
        throw std::bad_alloc();
    }
    throw py::value_error(walk_message(walk));
}
