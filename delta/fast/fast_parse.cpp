#include "delta/fast/fast_parse.h"

#include <cstdint>

#include "core/numbers.h"
#include "core/prefetch.h"
#include "delta/delta_items.h"
#include "delta/equal_runs.h"

namespace {

struct FastMatch {
    int32_t new_start;
    int32_t old_start;
    int32_t length; // 0: no match
    int32_t gain;
};

constexpr FastMatch NO_MATCH{0, 0, 0, INT32_MIN};

// Buckets asked for ahead of the scan.
constexpr int32_t FAST_PREFETCH_DISTANCE = 4;

// The state of one parse. Bytes before `covered` are written; `pending` is the
// last copy chosen, held back because the next one may cut it.
struct FastParse {
    const FastTable *table;
    const uint8_t *old_data;
    int32_t old_length;
    const uint8_t *new_data;
    int32_t new_length;
    FastWriter *writer;
    FastMatch pending;
    int32_t covered;
    int32_t displacements[FAST_DISPLACEMENTS];
    int32_t displacement_count;
    int32_t misses; // positions tried since the last copy that gained FAST_RESET_GAIN
    int32_t anchor; // displacement of the last copy of FAST_ANCHOR_LENGTH bytes or more
    bool anchored;
    bool after_copy; // no miss since the last copy
};

// What a copy of `length` bytes from `old_start` costs in the delta.
int32_t copy_cost(int32_t old_start, int32_t length) {
    return static_cast<int32_t>(
        delta_copy_size(static_cast<uint64_t>(old_start), static_cast<uint64_t>(length)));
}

// First new position not yet taken by a copy: the pending literal starts there.
int32_t literal_start(const FastParse *parse) {
    return parse->pending.length > 0 ? parse->pending.new_start + parse->pending.length
                                     : parse->covered;
}

// How far back a copy may reach: into the pending copy, of which one byte stays,
// by at most FAST_SWALLOW_REACH bytes, so that no byte is compared again and again
// (a copy that ends where the old value does, inside a long run, would otherwise
// reach back over the whole run at every step).
int32_t backward_floor(const FastParse *parse) {
    if (parse->pending.length == 0) {
        return parse->covered;
    }
    return larger(parse->pending.new_start + 1, literal_start(parse) - FAST_SWALLOW_REACH);
}

// The step after a miss.
int64_t skip_step(const FastParse *parse) {
    return 1 + ((int64_t{parse->misses} + 1) >> FAST_SKIP_SHIFT);
}

// The position after `at` that a miss there leads to; at most the new value's
// length, so that no sum near 2^31 wraps.
int32_t next_after_miss(const FastParse *parse, int32_t at) {
    return static_cast<int32_t>(smaller<int64_t>(at + skip_step(parse), parse->new_length));
}

// Extends the candidate old position `old_at` for new position `at` both ways and
// keeps it in `best` when it gains more (on a tie, when it is longer).
void consider(const FastParse *parse, FastMatch *best, int32_t at, int32_t old_at) {
    const int32_t forward =
        equal_run_forward(parse->new_data + at, parse->old_data + old_at,
                          smaller(parse->old_length - old_at, parse->new_length - at));
    if (forward == 0) {
        return;
    }
    const int32_t backward = equal_run_backward(parse->new_data + at, parse->old_data + old_at,
                                                smaller(at - backward_floor(parse), old_at));
    const int32_t fresh = forward + smaller(backward, at - literal_start(parse));
    const int32_t length = forward + backward;
    const int32_t gain = fresh - copy_cost(old_at - backward, length);
    if (gain > best->gain || (gain == best->gain && length > best->length)) {
        *best = FastMatch{at - backward, old_at - backward, length, gain};
    }
}

// The byte that a candidate must match to reach past the best's forward end
// differs: it cannot be longer forward, so it is not extended.
bool falls_short(const FastParse *parse, const FastMatch *best, int32_t at, uint32_t old_at) {
    const int32_t reach = best->length - (at - best->new_start);
    if (best->length == 0 || reach <= 0) {
        return false;
    }
    const int64_t old_end = int64_t{old_at} + reach;
    return old_end >= parse->old_length || at + reach >= parse->new_length ||
           parse->old_data[old_end] != parse->new_data[at + reach];
}

void consider_table(const FastParse *parse, FastMatch *best, int32_t at) {
    const uint64_t key = fast_key(parse->new_data + at);
    const uint64_t hash = fast_hash(key);
    const FastBucket *bucket = fast_table_bucket(parse->table, hash);
    const uint8_t tag = fast_tag(hash);
    const uint32_t filled = smaller(bucket->inserted, static_cast<uint32_t>(FAST_BUCKET_SLOTS));
    for (uint32_t slot = 0; slot < filled; ++slot) {
        if (bucket->tags[slot] != tag) {
            continue;
        }
        const uint32_t old_at = bucket->positions[slot];
        if (fast_key(parse->old_data + old_at) != key || falls_short(parse, best, at, old_at)) {
            continue;
        }
        consider(parse, best, at, static_cast<int32_t>(old_at));
    }
}

// Just after a copy, the old positions around the anchor's displacement: an edit
// that changed a few bytes' length moves the displacement by as much, and in
// repetitive data the positions a bucket keeps for a key may all lie elsewhere
// (short copies from there must not lead the scan away).
void consider_resync(const FastParse *parse, FastMatch *best, int32_t at) {
    if (!parse->anchored || !parse->after_copy) {
        return;
    }
    const int64_t expected = int64_t{at} + parse->anchor;
    const uint8_t wanted = parse->new_data[at];
    for (int32_t shift = -FAST_RESYNC_REACH; shift <= FAST_RESYNC_REACH; ++shift) {
        const int64_t old_at = expected + shift;
        if (shift != 0 && old_at >= 0 && old_at < parse->old_length &&
            parse->old_data[old_at] == wanted) {
            consider(parse, best, at, static_cast<int32_t>(old_at));
        }
    }
}

// Asks for the bucket of new position `at`, when its 8 bytes lie inside the value.
void prefetch_bucket(const FastParse *parse, int64_t at) {
    if (at <= parse->new_length - FAST_KEY_BYTES) {
        core_prefetch(fast_table_bucket(parse->table, fast_hash(fast_key(parse->new_data + at))));
    }
}

// The best copy found for new position `at` (whose 8 bytes lie inside the value).
// The bucket FAST_PREFETCH_DISTANCE misses ahead is asked for: by the time the
// scan gets there it is in the cache.
FastMatch find(const FastParse *parse, int32_t at) {
    prefetch_bucket(parse, at + FAST_PREFETCH_DISTANCE * skip_step(parse));
    FastMatch best = NO_MATCH;
    for (int32_t i = 0; i < parse->displacement_count; ++i) {
        const int64_t old_at = int64_t{at} + parse->displacements[i];
        if (old_at >= 0 && old_at < parse->old_length) {
            consider(parse, &best, at, static_cast<int32_t>(old_at));
        }
    }
    consider_resync(parse, &best, at);
    // A copy reaching far ahead at a recent displacement is the common case inside changed code
    // or text: the table, a cache miss, is asked only when that fails.
    if (best.length - (at - best.new_start) < FAST_GOOD_ENOUGH) {
        consider_table(parse, &best, at);
    }
    return best;
}

// Moves the copy's displacement to the front of the recent ones.
void remember_displacement(FastParse *parse, const FastMatch &copy) {
    const int32_t displacement = copy.old_start - copy.new_start;
    int32_t found = 0;
    while (found < parse->displacement_count && parse->displacements[found] != displacement) {
        ++found;
    }
    if (found == parse->displacement_count) {
        if (parse->displacement_count < FAST_DISPLACEMENTS) {
            parse->displacement_count += 1;
        }
        found = parse->displacement_count - 1;
    }
    for (; found > 0; --found) {
        parse->displacements[found] = parse->displacements[found - 1];
    }
    parse->displacements[0] = displacement;
}

// Writes the pending copy and the literal before it.
bool flush_pending(FastParse *parse) {
    const FastMatch &copy = parse->pending;
    if (copy.length == 0) {
        return true;
    }
    if (copy.new_start > parse->covered &&
        !fast_writer_literal(parse->writer, parse->new_data + parse->covered,
                             static_cast<uint64_t>(copy.new_start - parse->covered))) {
        return false;
    }
    if (!fast_writer_copy(parse->writer, static_cast<uint64_t>(copy.old_start),
                          static_cast<uint64_t>(copy.length))) {
        return false;
    }
    parse->covered = copy.new_start + copy.length;
    parse->pending = NO_MATCH;
    return true;
}

// Takes `copy`: cuts the pending copy where `copy` reaches back into it (dropping
// it when what is left no longer pays for its heads), writes it, holds `copy`.
bool take(FastParse *parse, const FastMatch &copy) {
    FastMatch &pending = parse->pending;
    if (pending.length > 0 && copy.new_start < pending.new_start + pending.length) {
        pending.length = copy.new_start - pending.new_start;
        if (pending.length - copy_cost(pending.old_start, pending.length) < 1) {
            pending = NO_MATCH;
        }
    }
    if (!flush_pending(parse)) {
        return false;
    }
    pending = copy;
    remember_displacement(parse, copy);
    if (copy.length >= FAST_ANCHOR_LENGTH) {
        parse->anchor = copy.old_start - copy.new_start;
        parse->anchored = true;
    }
    // The scan goes on at the copy's end: the buckets of its first positions
    // are fetched together, before the scan waits for the first of them.
    const int32_t end = copy.new_start + copy.length;
    for (int32_t ahead = 0; ahead < FAST_PREFETCH_DISTANCE; ++ahead) {
        prefetch_bucket(parse, int64_t{end} + ahead);
    }
    // A copy that barely pays is likely chance (bytes in common inside unrelated
    // data): it does not slow the skipping down.
    if (copy.gain >= FAST_RESET_GAIN) {
        parse->misses = 0;
    }
    parse->after_copy = true;
    return true;
}

// A better copy one position on: then it is taken instead.
bool later_is_better(const FastParse *parse, int32_t at, const FastMatch &current,
                     FastMatch *later) {
    if (at + 1 > parse->new_length - FAST_KEY_BYTES) {
        return false;
    }
    *later = find(parse, at + 1);
    return later->gain > current.gain;
}

} // namespace

bool fast_parse(const FastTable *table, const ByteBuffer *old_value, const ByteBuffer *new_value,
                FastWriter *writer) {
    FastParse parse{};
    parse.table = table;
    parse.old_data = old_value->data;
    parse.old_length = static_cast<int32_t>(old_value->length);
    parse.new_data = new_value->data;
    parse.new_length = static_cast<int32_t>(new_value->length);
    parse.writer = writer;
    parse.pending = NO_MATCH;
    const int32_t last = parse.new_length - FAST_KEY_BYTES; // last position with a whole key
    int32_t at = 0;
    FastMatch current = at <= last ? find(&parse, at) : NO_MATCH;
    while (at <= last) {
        if (current.gain < FAST_MIN_GAIN) {
            at = next_after_miss(&parse, at);
            parse.misses += 1;
            parse.after_copy = false;
            current = at <= last ? find(&parse, at) : NO_MATCH;
            continue;
        }
        FastMatch later = NO_MATCH;
        if (later_is_better(&parse, at, current, &later)) {
            at += 1;
            current = later;
            continue;
        }
        if (!take(&parse, current)) {
            return false;
        }
        at = current.new_start + current.length;
        current = at <= last ? find(&parse, at) : NO_MATCH;
    }
    if (!flush_pending(&parse)) {
        return false;
    }
    return parse.covered == parse.new_length ||
           fast_writer_literal(writer, parse.new_data + parse.covered,
                               static_cast<uint64_t>(parse.new_length - parse.covered));
}
