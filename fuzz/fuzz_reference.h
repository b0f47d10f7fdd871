// An independent reading of CBOR item heads as the engine's reader sees them,
// for checking the engine's deltas and patches against.
#pragma once

#include <cstddef>
#include <cstdint>

// One item head as the reader sees it; `readable` false when it runs past the end.
struct RefItem {
    bool readable;
    int major;
    uint64_t argument;
    const uint8_t *content; // definite strings only
    uint64_t content_length;
    size_t size; // bytes the item takes, content included
};

inline size_t argument_width(int additional) {
    static const size_t widths[4] = {1, 2, 4, 8};
    return additional < 24 ? 0 : widths[additional - 24];
}

inline RefItem read_item(const uint8_t *data, size_t left) {
    RefItem item{true, data[0] >> 5, 0, nullptr, 0, 1};
    const int additional = data[0] & 0x1F;
    if (item.major == 7) {
        const size_t float_bytes = data[0] == 0xF9   ? 2
                                   : data[0] == 0xFA ? 4
                                   : data[0] == 0xFB ? 8
                                                     : 0;
        item.readable = float_bytes < left;
        item.size += float_bytes;
        return item;
    }
    if (item.major == 6 || additional >= 28) {
        return item;
    }
    const size_t width = argument_width(additional);
    if (width >= left) {
        item.readable = false;
        return item;
    }
    item.argument = width == 0 ? static_cast<uint64_t>(additional) : 0;
    for (size_t i = 1; i <= width; ++i) {
        item.argument = item.argument << 8 | data[i];
    }
    item.size += width;
    if (item.major == 2 || item.major == 3) {
        if (item.argument > left - item.size) {
            item.readable = false;
            return item;
        }
        item.content = data + item.size;
        item.content_length = item.argument;
        item.size += item.argument;
    }
    return item;
}

// True when `item` (major type 0 or 2) uses the shortest head for its argument.
inline bool has_shortest_head(const RefItem &item) {
    const size_t head = item.size - item.content_length;
    const uint64_t value = item.argument;
    const size_t shortest = value < 24             ? 1
                            : value <= 0xFF        ? 2
                            : value <= 0xFFFF      ? 3
                            : value <= 0xFFFFFFFFu ? 5
                                                   : 9;
    return head == shortest;
}
