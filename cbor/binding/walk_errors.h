// A failed CborWalk as a Python exception: ValueError saying what is wrong and at
// which byte, MemoryError when the walk ran out of memory.
#pragma once

#include "cbor/cbor_walk.h"

[[noreturn]] void raise_walk_error(const CborWalk &walk);
