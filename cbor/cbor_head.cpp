#include "cbor/cbor_head.h"

namespace {

// Argument bytes after `initial_byte`, by the reader's table.
size_t argument_size(uint8_t initial_byte) {
    const unsigned major = initial_byte >> 5u;
    const unsigned info = initial_byte & 0x1Fu;
    // Half, single and double floats carry theirs; tags, simple values and F8 none.
    if (major <= 5 || (major == 7 && info >= CBOR_AI_TWO_BYTES)) {
        return cbor_argument_bytes(info);
    }
    return 0;
}

} // namespace

bool cbor_head_decode(const uint8_t *at, uint64_t remaining, CborHead *head) {
    const uint8_t initial = at[0];
    const unsigned info = initial & 0x1Fu;
    head->initial_byte = initial;
    head->major_type = static_cast<uint8_t>(initial >> 5u);
    head->argument = 0;
    head->content = 0;
    const size_t size = argument_size(initial);
    if (size > remaining - 1) {
        head->size = 1;
        return false;
    }
    head->size = static_cast<uint8_t>(1 + size);
    for (size_t i = 1; i <= size; ++i) {
        head->argument = (head->argument << 8u) | at[i];
    }
    if (head->major_type <= 5 && info < CBOR_AI_ONE_BYTE) {
        head->argument = info;
    }
    if (cbor_is_definite_string(initial)) {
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
