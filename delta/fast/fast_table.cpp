#include "delta/fast/fast_table.h"

#include <cstdint>

#include "core/huge_pages.h"
#include "core/memory.h"
#include "core/prefetch.h"

namespace {

// Positions hashed ahead of the one inserted, so that its bucket is on its way.
constexpr int32_t INSERT_PREFETCH_DISTANCE = 32 * FAST_INSERT_STEP;

// Positions after which a bucket counts as flooded: far more than an old value
// of unrelated keys puts in one (FAST_POSITIONS_PER_BUCKET / FAST_INSERT_STEP on
// average).
constexpr uint32_t FAST_BUCKET_FLOOD = 64;

// A full bucket gives up a slot picked by the position's hash, so that what
// survives is spread over the old value. A flooded one gives up only its last
// slot: a key that recurs all through periodic data sends millions of positions
// to its bucket, and with every slot open the survivors would be its newest
// ones, near the old value's end, whose copies end at once, one short copy after
// another. Its first positions start the copies that reach furthest.
uint32_t slot_for(const FastBucket *bucket, int32_t position) {
    const uint32_t inserted = bucket->inserted;
    if (inserted < FAST_BUCKET_SLOTS) {
        return inserted;
    }
    const uint32_t hashed =
        ((static_cast<uint32_t>(position) * 2654435761u) >> 16u) % FAST_BUCKET_SLOTS;
    // A mask, not a branch: in text full of common words flooded and open buckets
    // alternate from one insert to the next, and a branch would mispredict.
    const auto flooded = static_cast<uint32_t>(
        static_cast<int32_t>(FAST_BUCKET_FLOOD - 1 - inserted) >> 31);
    return ((FAST_BUCKET_SLOTS - 1) & flooded) | (hashed & ~flooded);
}

void insert(FastTable *table, uint64_t hash, int32_t position) {
    FastBucket *bucket = fast_table_bucket(table, hash);
    const uint32_t slot = slot_for(bucket, position);
    bucket->positions[slot] = static_cast<uint32_t>(position);
    bucket->tags[slot] = fast_tag(hash);
    bucket->inserted += 1;
}

void insert_all(FastTable *table, const uint8_t *old_data, int32_t old_length) {
    const int32_t last = old_length - FAST_KEY_BYTES; // last position with a whole key
    uint64_t previous_key = 0;
    for (int32_t position = 0; position <= last; position += FAST_INSERT_STEP) {
        if (position + INSERT_PREFETCH_DISTANCE <= last) {
            const uint64_t ahead = fast_hash(fast_key(old_data + position + INSERT_PREFETCH_DISTANCE));
            core_prefetch(fast_table_bucket(table, ahead));
        }
        const uint64_t key = fast_key(old_data + position);
        // Inside a run every key is the same: its first position serves.
        if (position > 0 && key == previous_key) {
            continue;
        }
        previous_key = key;
        insert(table, fast_hash(key), position);
    }
}

} // namespace

FastTable *fast_table_new(const uint8_t *old_data, int32_t old_length) {
    auto *table = static_cast<FastTable *>(core_alloc_zeroed(1, sizeof(FastTable)));
    if (table == nullptr) {
        return nullptr;
    }
    const auto length = static_cast<uint64_t>(old_length > 0 ? old_length : 0);
    table->bucket_count = (length + FAST_POSITIONS_PER_BUCKET - 1) / FAST_POSITIONS_PER_BUCKET;
    if (table->bucket_count == 0) {
        table->bucket_count = 1;
    }
    // One spare line: the C heap aligns to 16 bytes, the buckets want 64.
    table->block = core_alloc_zeroed(table->bucket_count + 1, sizeof(FastBucket));
    if (table->block == nullptr) {
        fast_table_free(table);
        return nullptr;
    }
    core_advise_huge_pages(table->block, (table->bucket_count + 1) * sizeof(FastBucket));
    const auto address = reinterpret_cast<uintptr_t>(table->block);
    const uintptr_t aligned = (address + sizeof(FastBucket) - 1) & ~uintptr_t{sizeof(FastBucket) - 1};
    table->buckets = reinterpret_cast<FastBucket *>(aligned);
    insert_all(table, old_data, old_length);
    return table;
}

void fast_table_free(FastTable *table) {
    if (table == nullptr) {
        return;
    }
    core_free(table->block);
    core_free(table);
}
