// Floats in the shortest of half, single and double width that keeps the value,
// decided by writing all three candidates and reading them back. The experiment
// runs on a writer and a reader over a buffer on the stack: it needs no heap and
// cannot fail, so every value is written in its shortest form.
#pragma once

#include <cstddef>

#include "cbor/cbor_writer.h"

// The longest float item: FB and 8 bytes.
inline constexpr size_t CBOR_FLOAT_MAX = 9;

// 0 for a fixed form (NaN, infinities), 1 for a candidate form, -1 when the
// write to `writer` fails (nothing of it is then kept).
int32_t cbor_write_float(CborWriter *writer, double value);
// Each appends its initial byte and argument bytes as one append: 1 on success,
// -1 on failure (nothing appended).
int32_t cbor_write_half(CborWriter *writer, double value);
int32_t cbor_write_single(CborWriter *writer, double value);
int32_t cbor_write_double(CborWriter *writer, double value);
