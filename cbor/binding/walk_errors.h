// A failed CborWalk as a Python exception: ValueError saying what is wrong and at
// which byte, MemoryError when the walk ran out of memory.
#pragma once

#include "cbor/cbor_walk.h"

[[noreturn]] void raise_walk_error(const CborWalk &walk);

// Owns a walk for the length of one call, so that an error is raised from the
// walk itself, before it is freed.
struct WalkHolder {
    CborWalk *walk;
    ~WalkHolder() { cbor_walk_free(walk); }
};
