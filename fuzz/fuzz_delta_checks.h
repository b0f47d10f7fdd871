// Checks shared by the round-trip targets of both differs: a new value derived
// from the old one, and the form every delta must have (the unchanged delta for
// equal values of 2 bytes or more, else shorter than the new value or the
// replacement, and an edit script that keeps the writers' promises: shortest
// heads, lengths of at least 1, no two byte strings in a row).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "delta/byte_buffer.h"
#include "delta/delta.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_reference.h"

inline constexpr size_t MAX_NEW_LENGTH = 1 << 14;

// A new value made from `recipe` over `old_value`, so that the pair shares long runs:
// a byte with the top bit set copies a range of the old value (two bytes of offset, one
// of repetition), any other byte is followed by up to 128 literal bytes.
inline std::vector<uint8_t> derive_new_value(const ByteBuffer &old_value,
                                             const ByteBuffer &recipe) {
    std::vector<uint8_t> out;
    const uint8_t *r = recipe.data;
    size_t i = 0;
    while (i < recipe.length && out.size() < MAX_NEW_LENGTH) {
        const uint8_t op = r[i++];
        if ((op & 0x80) != 0 && old_value.length > 0 && recipe.length - i >= 3) {
            const uint64_t offset = (uint64_t{r[i]} | uint64_t{r[i + 1]} << 8) % old_value.length;
            const uint64_t wanted = uint64_t{r[i + 2] + 1u} * ((op & 0x7Fu) + 1u);
            const uint64_t count =
                wanted < old_value.length - offset ? wanted : old_value.length - offset;
            out.insert(out.end(), old_value.data + offset, old_value.data + offset + count);
            i += 3;
        } else {
            const size_t count =
                (op & 0x7Fu) + 1u < recipe.length - i ? (op & 0x7Fu) + 1u : recipe.length - i;
            out.insert(out.end(), r + i, r + i + count);
            i += count;
        }
    }
    return out;
}

// The new value: `second` itself, or (bit 0 of `flags` set) derived from the old
// value with `second` as the recipe, kept in `derived`.
inline ByteBuffer pick_new_value(uint8_t flags, const ByteBuffer &old_value,
                                 const ByteBuffer &second, std::vector<uint8_t> *derived) {
    if ((flags & 1) == 0) {
        return second;
    }
    derived->reserve(1); // a view always has storage, even when empty
    *derived = derive_new_value(old_value, second);
    return fuzz_view(derived->data(), derived->size());
}

inline bool is_replacement(const ByteBuffer &delta, const ByteBuffer &new_value) {
    if (delta.length == 0) {
        return false;
    }
    const RefItem item = read_item(delta.data, delta.length);
    return item.readable && item.major == 2 && (delta.data[0] & 0x1F) < 28 &&
           item.size == delta.length && item.content_length == new_value.length &&
           has_shortest_head(item) &&
           (new_value.length == 0 ||
            std::memcmp(item.content, new_value.data, new_value.length) == 0);
}

inline void check_edit_script(const ByteBuffer &delta) {
    size_t position = 0;
    bool after_insert = false;
    while (position < delta.length) {
        const RefItem item = read_item(delta.data + position, delta.length - position);
        FUZZ_CHECK(item.readable && (item.major == 0 || item.major == 2));
        FUZZ_CHECK((delta.data[position] & 0x1F) < 28 && has_shortest_head(item));
        position += item.size;
        if (item.major == 2) {
            FUZZ_CHECK(!after_insert && item.content_length >= 1);
            after_insert = true;
            continue;
        }
        FUZZ_CHECK(position < delta.length);
        const RefItem length = read_item(delta.data + position, delta.length - position);
        FUZZ_CHECK(length.readable && length.major == 0 && length.argument >= 1);
        FUZZ_CHECK((delta.data[position] & 0x1F) < 28 && has_shortest_head(length));
        position += length.size;
        after_insert = false;
    }
}

inline void check_form(const ByteBuffer &old_value, const ByteBuffer &new_value,
                const ByteBuffer &delta) {
    const bool equal = old_value.length == new_value.length &&
                       (new_value.length == 0 ||
                        std::memcmp(old_value.data, new_value.data, new_value.length) == 0);
    if (equal && new_value.length >= 2) {
        FUZZ_CHECK(delta.length == 1 && delta.data[0] == 0xF6);
        return;
    }
    if (delta.length >= new_value.length) {
        FUZZ_CHECK(is_replacement(delta, new_value));
        return;
    }
    check_edit_script(delta);
}

// The delta has its form, and patch turns the old value into the new one with it.
inline void check_delta(const ByteBuffer &old_value, const ByteBuffer &new_value,
                        const ByteBuffer &delta) {
    check_form(old_value, new_value, delta);
    ByteBuffer *patched = delta_patch(&old_value, &delta);
    FUZZ_CHECK(patched != nullptr && patched->length == new_value.length);
    FUZZ_CHECK(new_value.length == 0 ||
               std::memcmp(patched->data, new_value.data, new_value.length) == 0);
    byte_buffer_free(patched);
}
