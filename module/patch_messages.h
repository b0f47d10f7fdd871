// The words of patch's refusals, shared by patch and the walk's report, so that
// both say the same of the same delta.
#pragma once

#include <cstdint>
#include <string>

#include "delta/delta_walk.h"

// The message of `error` for a delta of `delta_length` bytes applied to an old
// value of `old_length` bytes.
std::string patch_error_message(const PatchError &error, uint64_t old_length,
                                uint64_t delta_length);
