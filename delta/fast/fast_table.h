// FastTable: where the 8-byte strings of the old value start, for the fast
// matcher. One cache line per bucket: 12 positions and a tag byte for each, so a
// lookup costs one line and touches the old value only for tags that agree.
//
// Sized to the old value: one bucket per FAST_POSITIONS_PER_BUCKET old bytes, so
// the table takes 64 / 32 = 2 bytes per old byte (plus one line of alignment),
// small enough to stay mostly in the cache. A full bucket gives a new position a
// slot picked by the position's hash, so what it keeps is spread over the old
// value, until it is flooded (a key that recurs all through periodic data): then
// it keeps the first positions it took. Where the key repeats (a run of one byte)
// only the run's first position is inserted. What a bucket forgets costs
// matches, never correctness: every candidate is compared with the new value
// before it is used.
#pragma once

#include <cstdint>

#include "core/byte_order.h"

inline constexpr int32_t FAST_BUCKET_SLOTS = 12;
inline constexpr int32_t FAST_POSITIONS_PER_BUCKET = 32;
// Every third old position is inserted: a third of the inserts, and a match of 10
// bytes or more (a copy far away costs 6 to 10 bytes of heads) still has a key in
// the table.
inline constexpr int32_t FAST_INSERT_STEP = 3;
// Bytes hashed and compared before a candidate is extended.
inline constexpr int32_t FAST_KEY_BYTES = 8;

struct FastBucket {
    uint32_t positions[FAST_BUCKET_SLOTS];
    uint8_t tags[FAST_BUCKET_SLOTS];
    uint32_t inserted; // positions ever inserted; the first 12 fill the slots in order
};
static_assert(sizeof(FastBucket) == 64, "a bucket is one cache line");

struct FastTable {
    FastBucket *buckets; // cache-line aligned, inside `block`
    void *block;
    uint64_t bucket_count;
};

// The 8 bytes at `at` as a little-endian number: the same key on every platform.
inline uint64_t fast_key(const uint8_t *at) {
    return core_load_little_endian<uint64_t>(at);
}

// The key's hash: its high 32 bits pick the bucket, the 8 below them the tag.
inline uint64_t fast_hash(uint64_t key) {
    return key * 0x9E3779B185EBCA87u;
}

inline FastBucket *fast_table_bucket(const FastTable *table, uint64_t hash) {
    return table->buckets + (((hash >> 32u) * table->bucket_count) >> 32u);
}

inline uint8_t fast_tag(uint64_t hash) {
    return static_cast<uint8_t>(hash >> 24u);
}

// The table over the `old_length` bytes at `old_data` (at most 2147483647), every
// position whose 8 bytes lie inside the value inserted in ascending order. Null when
// memory runs out. The bytes are only read, and only while the table is built.
FastTable *fast_table_new(const uint8_t *old_data, int32_t old_length);
// Releases the buckets, then the record; null is ignored.
void fast_table_free(FastTable *table);
