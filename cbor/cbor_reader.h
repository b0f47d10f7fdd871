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
    int32_t borrow_strings; // set only while cbor_reader_view reads an item
};

union CborItemValue {
    uint64_t uint;       // major type 0: the argument
    int64_t sint;        // major type 1: the bitwise complement of the argument
    double real;         // floats, decoded
    uint8_t *bytes;      // definite strings from cbor_reader_next: owned heap copy
                         // (text gets a trailing 0)
    const uint8_t *view; // definite strings from cbor_reader_view: the content in the input
};

struct CborItem {
    uint8_t initial_byte;
    int32_t major_type;
    CborItemValue value;
    uint64_t length; // string bytes, array elements, map pairs; all ones when indefinite
};

CborReader *cbor_reader_new(const uint8_t *start, uint64_t length);
void cbor_reader_free(CborReader *reader);
// Sets up a reader in storage of the caller's (a stack record, never freed).
void cbor_reader_init(CborReader *reader, const uint8_t *start, uint64_t length);
// Next item, owned by the caller, or null at the end of the input, when the item
// at the cursor cannot be read, or when memory runs out.
CborItem *cbor_reader_next(CborReader *reader);
// Next item into the caller's `item`, through the same handlers but without any
// allocation: a definite string's `value.view` points at its content in the input
// (no terminator), valid while the input is. 0, or -1 at the end of the input or
// when the item at the cursor cannot be read. Never pass `item` to cbor_item_free.
int32_t cbor_reader_view(CborReader *reader, CborItem *item);
// Unread bytes, counted in 64 bits.
uint64_t cbor_reader_remaining(const CborReader *reader);
void cbor_item_free(CborItem *item);

// The initial bytes the reader does not implement: it writes a diagnostic line
// for each (cbor_print_unimplemented) and skips it. Exported for decoders that
// read heads without the reader (patch), so that they report the same bytes.
extern const std::array<bool, 256> cbor_unimplemented_bytes;
// The one diagnostic line, "Unimplemented CBOR code: %02x", on standard error.
void cbor_print_unimplemented(uint8_t initial_byte);

// Reads the rest of the item whose initial byte is at the cursor into `item`,
// moving the cursor past what it consumed: 0 on success, -1 on failure.
using CborReadHandler = int32_t (*)(CborReader *reader, CborItem *item);
// One handler per initial byte; constant, built at compile time.
extern const std::array<CborReadHandler, 256> cbor_read_table;
