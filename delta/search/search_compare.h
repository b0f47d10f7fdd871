// Run lengths of equal bytes for the difference search: the snake extension's
// (equal_runs.h) and the prefix and suffix trimming's. long_equal_run_* serve the
// trimming, where runs may span whole values: past a head, memcmp, which the C
// library vectorizes, passes over equal chunks, and equal_run_* count inside the
// first chunk that differs. Each reads only inside the ranges equal_runs.h names.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/numbers.h"
#include "delta/equal_runs.h"

// long_equal_run_* count the first LONG_RUN_HEAD bytes as equal_run_* do, so
// that the runs of ordinary edits cost what they did; past that, memcmp takes
// LONG_RUN_CHUNK bytes a call, large enough that the call is noise and small
// enough that counting again inside the chunk that differs is too.
inline constexpr int32_t LONG_RUN_HEAD = 65536;
inline constexpr int32_t LONG_RUN_CHUNK = 4096;

// As equal_run_forward, for runs that may be long.
inline int32_t long_equal_run_forward(const uint8_t *a, const uint8_t *b, int32_t limit) {
    int32_t done = equal_run_forward(a, b, smaller(limit, LONG_RUN_HEAD));
    if (done < LONG_RUN_HEAD) {
        return done;
    }
    while (limit - done >= LONG_RUN_CHUNK &&
           std::memcmp(a + done, b + done, LONG_RUN_CHUNK) == 0) {
        done += LONG_RUN_CHUNK;
    }
    return done + equal_run_forward(a + done, b + done, limit - done);
}

// As equal_run_backward, for runs that may be long.
inline int32_t long_equal_run_backward(const uint8_t *a_end, const uint8_t *b_end, int32_t limit) {
    int32_t done = equal_run_backward(a_end, b_end, smaller(limit, LONG_RUN_HEAD));
    if (done < LONG_RUN_HEAD) {
        return done;
    }
    while (limit - done >= LONG_RUN_CHUNK &&
           std::memcmp(a_end - done - LONG_RUN_CHUNK, b_end - done - LONG_RUN_CHUNK,
                       LONG_RUN_CHUNK) == 0) {
        done += LONG_RUN_CHUNK;
    }
    return done + equal_run_backward(a_end - done, b_end - done, limit - done);
}
