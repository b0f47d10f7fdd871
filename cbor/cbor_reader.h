// CborReader: pull reader over a byte range, one item head per call, dispatched
// on the initial byte through a table of 256 handlers. Flat: array and map heads
// give their counts and their elements follow as items of their own.
#pragma once

#include <array>
#include <cstdint>

struct CborReader {
    const uint8_t *start;
    uint64_t length;
    const uint8_t *cursor;
    int32_t in_indefinite;
};

union CborItemValue {
    uint64_t uint;  // major type 0: the argument
    int64_t sint;   // major type 1: the bitwise complement of the argument
    double real;    // floats, decoded
    uint8_t *bytes; // definite strings: owned heap copy (text gets a trailing 0)
};

struct CborItem {
    uint8_t initial_byte;
    int32_t major_type;
    CborItemValue value;
    uint64_t length; // string bytes, array elements, map pairs; all ones when indefinite
};

CborReader *cbor_reader_new(const uint8_t *start, uint64_t length);
void cbor_reader_free(CborReader *reader);
// Next item, owned by the caller, or null at the end of the input, when the item
// at the cursor cannot be read, or when memory runs out.
CborItem *cbor_reader_next(CborReader *reader);
// Unread bytes, counted in 64 bits.
uint64_t cbor_reader_remaining(const CborReader *reader);
void cbor_item_free(CborItem *item);

// Reads the rest of the item whose initial byte is at the cursor into `item`,
// moving the cursor past what it consumed: 0 on success, -1 on failure.
using CborReadHandler = int32_t (*)(CborReader *reader, CborItem *item);
// One handler per initial byte; constant, built at compile time.
extern const std::array<CborReadHandler, 256> cbor_read_table;
