// The cbor submodule's decoding entries: loads (CBOR to Python values) and
// _diagnose (CBOR to its diagnostic notation), both over one CborWalk; and the
// value builder under loads, for the entries that read items one at a time.
#pragma once

#include <cstdint>
#include <string>

#include <pybind11/pybind11.h>

pybind11::object loads(const pybind11::buffer &data, unsigned long long max_depth,
                       const pybind11::str &str_errors);
pybind11::str diagnose(const pybind11::buffer &data);

struct CborWalk;
// Builds the items a walk hands out into Python values, as loads does.
struct ItemBuilder;
ItemBuilder *item_builder_new(CborWalk *walk, const char *errors);
void item_builder_free(ItemBuilder *builder);
// The next item's value, a new reference; throws ValueError on any refusal. Null,
// no error set, when the walk needs more bytes (`status` CBOR_WALK_NEED_MORE; the
// item goes on where it stopped on the next call) or its sequence ends
// (CBOR_TOKEN_NO_ITEM).
PyObject *item_builder_next(ItemBuilder *builder, int32_t *status);
