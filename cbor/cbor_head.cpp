/*
 * Sizes the item at a pointer, head plus string content; 0 when nothing is readable or the item
 * runs past the end.
 */
#include "cbor/cbor_head.h"

uint64_t cbor_item_size(const uint8_t *at, uint64_t remaining) {
    CborHead head{};
    if (remaining == 0 || !cbor_head_decode(at, remaining, &head)) {
        return 0;
    }
    return head.size + head.content;
}
