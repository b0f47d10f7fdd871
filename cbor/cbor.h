// The CBOR codec's procedural core: writer, float encoding and item reader.
#pragma once

#include "cbor/cbor_float.h"
#include "cbor/cbor_reader.h"
#include "cbor/cbor_writer.h"
