// The CBOR item reader over arbitrary bytes: every item it hands out must lie
// inside the input, string copies must equal the input bytes they came from,
// and the cursor only moves forward. A borrowing reader beside it must give the
// same items, its strings pointing at those bytes, and the head rule's item
// size must say exactly how far each item reaches (0 where the reader fails).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cbor/cbor_head.h"
#include "cbor/cbor_reader.h"
#include "fuzz/fuzz_input.h"

namespace {

constexpr uint64_t ALL_ONES = 0xFFFFFFFFFFFFFFFFull;

void check_string_copy(const CborItem *item, const uint8_t *cursor) {
    if (item->length == ALL_ONES) {
        FUZZ_CHECK(item->value.bytes == nullptr);
        return;
    }
    const uint8_t *content = cursor - item->length;
    FUZZ_CHECK(item->value.bytes != nullptr || item->length == 0);
    if (item->length > 0) {
        FUZZ_CHECK(std::memcmp(item->value.bytes, content, item->length) == 0);
    }
    if (item->major_type == 3 && item->value.bytes != nullptr) {
        FUZZ_CHECK(item->value.bytes[item->length] == 0);
    }
}

// The borrowing reader's next item equals `item`, and ends where `reader` ended.
void check_view(CborReader *viewer, const CborItem *item, const CborReader *reader) {
    CborItem view{};
    FUZZ_CHECK(cbor_reader_view(viewer, &view) == 0);
    FUZZ_CHECK(viewer->cursor - viewer->start == reader->cursor - reader->start);
    FUZZ_CHECK(view.initial_byte == item->initial_byte && view.length == item->length);
    const int additional = item->initial_byte & 0x1F;
    const bool definite_string =
        (item->major_type == 2 || item->major_type == 3) && additional < 28;
    if (definite_string) {
        FUZZ_CHECK(view.value.view == reader->cursor - item->length);
    } else {
        FUZZ_CHECK(view.value.uint == item->value.uint);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    CborReader *reader = cbor_reader_new(data, size);
    FUZZ_CHECK(reader != nullptr);
    CborReader viewer;
    cbor_reader_init(&viewer, data, size);
    const uint8_t *end = data + size;
    const uint8_t *previous = reader->cursor;
    while (CborItem *item = cbor_reader_next(reader)) {
        FUZZ_CHECK(reader->cursor > previous && reader->cursor <= end);
        FUZZ_CHECK(cbor_item_size(previous, static_cast<uint64_t>(end - previous)) ==
                   static_cast<uint64_t>(reader->cursor - previous));
        check_view(&viewer, item, reader);
        FUZZ_CHECK(item->major_type == item->initial_byte >> 5);
        FUZZ_CHECK(item->initial_byte == *previous);
        const int additional = item->initial_byte & 0x1F;
        const bool string_head = item->major_type == 2 || item->major_type == 3;
        if (string_head && (additional < 28 || additional == 31)) {
            check_string_copy(item, reader->cursor);
        }
        FUZZ_CHECK(cbor_reader_remaining(reader) == static_cast<uint64_t>(end - reader->cursor));
        previous = reader->cursor;
        cbor_item_free(item);
    }
    // A null either ends the input or leaves an unreadable item behind, never moves backwards.
    FUZZ_CHECK(reader->cursor >= previous && reader->cursor <= end);
    FUZZ_CHECK(cbor_item_size(previous, static_cast<uint64_t>(end - previous)) == 0);
    CborItem rest{};
    FUZZ_CHECK(cbor_reader_view(&viewer, &rest) == -1);
    cbor_reader_free(reader);
    return 0;
}
