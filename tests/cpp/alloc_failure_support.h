// The allocation-failure sweep that every C++ test uses: exhausted memory at
// every point of a run, in both ways the hooks of core/memory.h offer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "core/memory.h"

// Runs `attempt` once unhindered to count its allocations, then once for every
// failure point N in each of two ways:
// - every allocation from the N-th on fails: the run must report failure (when
//   `must_fail` is set), and once N covers every allocation it must succeed;
// - only the N-th fails, as a passing shortage would: a run that goes on after it
//   may succeed, but only with right output.
// `attempt` gets whether only one allocation fails, reports success and checks
// its own output (and must free what it made: the tests run under LeakSanitizer).
// Returns the number of allocations of the unhindered run.
inline uint64_t fail_each_allocation(const std::function<bool(bool only_once)> &attempt,
                                     bool must_fail) {
    const uint64_t before = core_alloc_count();
    EXPECT_TRUE(attempt(false)) << "the unhindered run";
    const uint64_t needed = core_alloc_count() - before;
    for (uint64_t n = 0; n <= needed; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(needed) +
                     " fails");
        core_alloc_fail_after(static_cast<int64_t>(n));
        const bool succeeded = attempt(false);
        core_alloc_fail_after(-1);
        if (n == needed) {
            EXPECT_TRUE(succeeded);
        } else if (must_fail) {
            EXPECT_FALSE(succeeded);
        }
        SCOPED_TRACE("only that one");
        core_alloc_fail_once(static_cast<int64_t>(n));
        attempt(true);
        core_alloc_fail_after(-1);
    }
    return needed;
}
