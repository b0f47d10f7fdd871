#include "cbor/cbor_head.h"

namespace {

// Argument bytes after `initial_byte`, by the reader's table.
unsigned argument_size(uint8_t initial_byte) {
    const unsigned major = initial_byte >> 5u;
    const unsigned info = initial_byte & 0x1Fu;
    if (major <= 5) {
        return info >= CBOR_AI_ONE_BYTE && info <= CBOR_AI_EIGHT_BYTES
                   ? 1u << (info - CBOR_AI_ONE_BYTE)
                   : 0;
    }
    if (major == 7 && info >= CBOR_AI_TWO_BYTES && info <= CBOR_AI_EIGHT_BYTES) {
        return 1u << (info - CBOR_AI_ONE_BYTE); // half, single, double
    }
    return 0; // tags, simple values, F8
}

} // namespace

bool cbor_head_decode(const uint8_t *at, uint64_t remaining, CborHead *head) {
    const uint8_t initial = at[0];
    const unsigned info = initial & 0x1Fu;
    head->initial_byte = initial;
    head->major_type = static_cast<uint8_t>(initial >> 5u);
    head->argument = 0;
    head->content = 0;
    const unsigned size = argument_size(initial);
    if (size > remaining - 1) {
        head->size = 1;
        return false;
    }
    head->size = static_cast<uint8_t>(1 + size);
    if (size > 0) {
        for (unsigned i = 1; i <= size; ++i) {
            head->argument = (head->argument << 8u) | at[i];
        }
    } else if (head->major_type <= 5 && info < CBOR_AI_ONE_BYTE) {
        head->argument = info;
    }
    if ((head->major_type == 2 || head->major_type == 3) && info <= CBOR_AI_EIGHT_BYTES) {
        head->content = head->argument;
        return head->content <= remaining - head->size;
    }
    return true;
}

uint64_t cbor_item_size(const uint8_t *at, uint64_t remaining) {
    CborHead head{};
    if (remaining == 0 || !cbor_head_decode(at, remaining, &head)) {
        return 0;
    }
    return head.size + head.content;
}
