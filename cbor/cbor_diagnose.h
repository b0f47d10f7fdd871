// CBOR diagnostic notation (RFC 8949, section 8) of the one item a CborWalk
// walks: floats carry their encoding width (_1 half, _2 single, _3 double),
// indefinite items are marked with _, byte strings are written h'..', bignums
// keep their tag, 2(h'..'). Text strings are written as JSON strings would be,
// their bytes unchanged apart from the escapes of '"', '\' and control bytes, so
// invalid UTF-8 stays visible to the caller that turns the output into text.
#pragma once

#include <cstdint>

#include "cbor/cbor_walk.h"
#include "cbor/cbor_writer.h"

// Appends the notation of the walk's item to `out` (a heap writer), in one write
// once it is complete: 0, the walk's error (walk->error says what and where; `out`
// is left as it was), or CBOR_WALK_NO_MEMORY when memory runs out. In sequence
// mode CBOR_TOKEN_NO_ITEM where the input ends before an item; in resumable mode
// CBOR_WALK_NEED_MORE, after which a call with the next window goes on appending.
int32_t cbor_diagnose(CborWalk *walk, CborWriter *out);
