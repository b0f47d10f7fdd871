// delta._walk: what a delta holds and its first fault, from the walk patch makes,
// for the command-line tool. Private: it writes nothing to standard error.
#pragma once

#include <pybind11/pybind11.h>

// A dict of the walk over `diff` (any buffer of bytes: bytes, PythonOutBuf, a
// memoryview) against an old value of `old_length` bytes (None: as long as can be).
// Its keys are told in WALK_DOC.
pybind11::dict walk_entry(const pybind11::buffer &diff, const pybind11::object &old_length);

extern const char *const WALK_DOC;
