// Heap layer of the procedural core. Every allocation of cbor/ and delta/ goes
// through these four calls, so that a test can make the N-th allocation fail
// and check that each caller fails cleanly. They are the C heap's own calls,
// so the sanitized test run checks the allocation path that ships.
#pragma once

#include <cstddef>
#include <cstdint>

// Returns a block of `size` bytes, or null. A size of 0 still gives a unique block.
void *core_alloc(size_t size);
// Returns `count` * `size` zero-filled bytes, or null (also when the product overflows).
void *core_alloc_zeroed(size_t count, size_t size);
// Resizes `block` (null allowed) keeping its content; null on failure, with `block` untouched.
void *core_realloc(void *block, size_t size);
// Releases a block from the calls above; null is ignored.
void core_free(void *block);

// Test hook: the allocation after `successes` more successful ones fails, and
// every later one fails too until the hook is cleared with a negative value.
void core_alloc_fail_after(int64_t successes);
// Test hook: only the allocation after `successes` more successful ones fails; the
// ones after it succeed again, so a caller that goes on after a failure is seen.
void core_alloc_fail_once(int64_t successes);
// Number of allocations (alloc, alloc_zeroed, realloc) made since the process started.
uint64_t core_alloc_count();
