// The bytes a decoding entry reads: any C-contiguous buffer of one-byte items,
// held through the buffer protocol for the whole call and never copied.
#pragma once

#include <cstdint>

#include <pybind11/pybind11.h>

class HeldInput {
public:
    // Throws TypeError naming `function` when `object` offers no such buffer.
    HeldInput(pybind11::handle object, const char *function);
    ~HeldInput() { PyBuffer_Release(&view_); }
    HeldInput(const HeldInput &) = delete;
    HeldInput &operator=(const HeldInput &) = delete;

    const uint8_t *data() const { return static_cast<const uint8_t *>(view_.buf); }
    uint64_t length() const { return static_cast<uint64_t>(view_.len); }

private:
    Py_buffer view_{};
};
