// Floats in the shortest of half, single and double width that keeps the value,
// decided by writing all three candidates and reading them back.
#pragma once

#include "cbor/cbor_writer.h"

// 0 for a fixed form (NaN, infinities), 1 for a candidate form, -1 on failure.
int32_t cbor_write_float(CborWriter *writer, double value);
// Each appends its initial byte and argument bytes: 1 on success, -1 on failure.
int32_t cbor_write_half(CborWriter *writer, double value);
int32_t cbor_write_single(CborWriter *writer, double value);
int32_t cbor_write_double(CborWriter *writer, double value);
