// The CBOR head rule (RFC 8949): how long the shortest head for an argument is,
// its bytes, and how far the item at a pointer reaches by the reader's rules.
// The writer, the value encoder's staging, the edit-script costs and patch all
// use these, so there is one home for the thresholds 24, 0xFF, 0xFFFF, 0xFFFFFFFF.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/byte_order.h"
#include "core/inline.h"

// The longest head: the initial byte and an 8-byte argument.
inline constexpr size_t CBOR_HEAD_MAX = 9;

// Additional information values that announce 1, 2, 4 or 8 argument bytes.
inline constexpr uint8_t CBOR_AI_ONE_BYTE = 24;
inline constexpr uint8_t CBOR_AI_TWO_BYTES = 25;
inline constexpr uint8_t CBOR_AI_FOUR_BYTES = 26;
inline constexpr uint8_t CBOR_AI_EIGHT_BYTES = 27;

// Argument bytes that additional information `info` announces: 1, 2, 4 or 8 for
// 24 to 27, else none.
constexpr size_t cbor_argument_bytes(unsigned info) {
    return info >= CBOR_AI_ONE_BYTE && info <= CBOR_AI_EIGHT_BYTES
               ? size_t{1} << (info - CBOR_AI_ONE_BYTE)
               : 0;
}

// A byte or text string (major type 2 or 3) of definite length: its head's
// argument counts the content bytes that follow. An indefinite string's head
// (additional information 31) carries none.
constexpr bool cbor_is_definite_string(uint8_t initial_byte) {
    const unsigned major = initial_byte >> 5u;
    return (major == 2 || major == 3) && (initial_byte & 0x1Fu) <= CBOR_AI_EIGHT_BYTES;
}

// Size of the shortest head carrying `argument`: 1, 2, 3, 5 or 9 bytes.
constexpr size_t cbor_head_length(uint64_t argument) {
    if (argument < CBOR_AI_ONE_BYTE) {
        return 1;
    }
    if (argument <= 0xFFu) {
        return 2;
    }
    if (argument <= 0xFFFFu) {
        return 3;
    }
    if (argument <= 0xFFFFFFFFu) {
        return 5;
    }
    return 9;
}

// Writes `initial_byte`, then the low `size` (0, 1, 2, 4 or 8) bytes of
// `argument`, most significant first, to `out`; returns 1 + `size`.
QM_ALWAYS_INLINE size_t cbor_head_put(uint8_t *out, uint8_t initial_byte, uint64_t argument,
                                      size_t size) {
    out[0] = initial_byte;
    switch (size) {
    case 1:
        out[1] = static_cast<uint8_t>(argument);
        break;
    case 2:
        core_store_big_endian(out + 1, static_cast<uint16_t>(argument));
        break;
    case 4:
        core_store_big_endian(out + 1, static_cast<uint32_t>(argument));
        break;
    case 8:
        core_store_big_endian(out + 1, argument);
        break;
    default:
        break;
    }
    return 1 + size;
}

// Writes the shortest head of `major_type` (0 to 7) carrying `argument` to `out`,
// which has room for CBOR_HEAD_MAX bytes; returns its size.
inline size_t cbor_head_encode(uint8_t *out, uint8_t major_type, uint64_t argument) {
    const auto initial = static_cast<uint8_t>(major_type << 5);
    if (argument < CBOR_AI_ONE_BYTE) {
        out[0] = static_cast<uint8_t>(initial | argument);
        return 1;
    }
    if (argument <= 0xFFu) {
        return cbor_head_put(out, static_cast<uint8_t>(initial | CBOR_AI_ONE_BYTE), argument, 1);
    }
    if (argument <= 0xFFFFu) {
        return cbor_head_put(out, static_cast<uint8_t>(initial | CBOR_AI_TWO_BYTES), argument, 2);
    }
    if (argument <= 0xFFFFFFFFu) {
        return cbor_head_put(out, static_cast<uint8_t>(initial | CBOR_AI_FOUR_BYTES), argument, 4);
    }
    return cbor_head_put(out, static_cast<uint8_t>(initial | CBOR_AI_EIGHT_BYTES), argument, 8);
}

// One item's head as the reader consumes it.
struct CborHead {
    uint8_t initial_byte;
    uint8_t major_type;
    uint8_t size;      // bytes of the head: the initial byte and its argument bytes
    uint64_t argument; // the argument (0 for heads that carry none, 0..23 inline)
    uint64_t content;  // bytes after the head that belong to the item: a definite
                       // string's length, else 0
};

// Argument bytes after `initial_byte`, by the reader's table: 1, 2, 4 or 8 for
// additional information 24 to 27 of major types 0 to 5, 2, 4 or 8 for the
// half, single and double floats; tags, simple values and F8 carry none.
constexpr size_t cbor_head_argument_bytes(uint8_t initial_byte) {
    const unsigned major = initial_byte >> 5u;
    const unsigned info = initial_byte & 0x1Fu;
    if (major <= 5 || (major == 7 && info >= CBOR_AI_TWO_BYTES)) {
        return cbor_argument_bytes(info);
    }
    return 0;
}

// The same for every initial byte, and the argument a head of no argument bytes
// carries (0..23 of major types 0 to 5, else 0): looked up, not worked out, by a
// decoder that reads heads of mixed widths.
struct CborHeadShape {
    uint8_t argument_bytes;
    uint8_t inline_argument;
};
constexpr std::array<CborHeadShape, 256> cbor_make_head_shapes() {
    std::array<CborHeadShape, 256> shapes{};
    for (unsigned initial = 0; initial < 256; ++initial) {
        const auto byte = static_cast<uint8_t>(initial);
        const unsigned info = initial & 0x1Fu;
        shapes[initial].argument_bytes = static_cast<uint8_t>(cbor_head_argument_bytes(byte));
        shapes[initial].inline_argument =
            static_cast<uint8_t>((initial >> 5u) <= 5 && info < CBOR_AI_ONE_BYTE ? info : 0);
    }
    return shapes;
}
inline constexpr std::array<CborHeadShape, 256> cbor_head_shapes = cbor_make_head_shapes();

// Decodes the item at `at`, of which `remaining` (at least 1) bytes are readable,
// by the reader's table: tags, F8, reserved additional information and simple
// values are their initial byte alone, floats carry 2, 4 or 8 bytes, and only
// definite byte and text strings have content. False when the head's argument or
// the string's content runs past `remaining`; `head` is then partly filled.
// Inline: patch decodes every item of a delta with it, twice, and loads once.
inline bool cbor_head_decode(const uint8_t *at, uint64_t remaining, CborHead *head) {
    const uint8_t initial = at[0];
    const CborHeadShape shape = cbor_head_shapes[initial];
    const size_t size = shape.argument_bytes;
    head->initial_byte = initial;
    head->major_type = static_cast<uint8_t>(initial >> 5u);
    head->argument = shape.inline_argument;
    head->content = 0;
    if (size > remaining - 1) {
        head->size = 1;
        return false;
    }
    head->size = static_cast<uint8_t>(1 + size);
    if (remaining >= CBOR_HEAD_MAX) {
        // One 8-byte load shifted down to the argument's bytes: heads of mixed
        // widths cost no branch on the width.
        const uint64_t wide = core_load_big_endian<uint64_t>(at + 1);
        const uint64_t shifted = wide >> ((64 - 8 * size) & 63u);
        head->argument = size == 0 ? head->argument : shifted;
    } else {
        switch (size) {
        case 1:
            head->argument = at[1];
            break;
        case 2:
            head->argument = core_load_big_endian<uint16_t>(at + 1);
            break;
        case 4:
            head->argument = core_load_big_endian<uint32_t>(at + 1);
            break;
        case 8:
            head->argument = core_load_big_endian<uint64_t>(at + 1);
            break;
        default:
            break;
        }
    }
    if (cbor_is_definite_string(initial)) {
        head->content = head->argument;
        return head->content <= remaining - head->size;
    }
    return true;
}

// Bytes of the item at `at` (head and content), or 0 when it runs past `remaining`.
uint64_t cbor_item_size(const uint8_t *at, uint64_t remaining);
