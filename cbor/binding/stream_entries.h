// The cbor submodule's entries for several items and for files: iter_loads over a
// CBOR sequence in a bytes-like object, load and iter_load over a binary file read
// in chunks, each item decoded as loads decodes it alone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "cbor/binding/decoding_entries.h"
#include "cbor/binding/held_input.h"
#include "cbor/cbor_writer.h"

// The items of a sequence, one per call. Memory: the bytes-like object is held,
// never copied; a file's bytes are held from the current item's first byte to the
// last chunk read, so at most the largest item and a chunk.
class ItemStream {
public:
    // Over the bytes-like `data` (iter_loads).
    ItemStream(pybind11::handle data, unsigned long long max_depth, const std::string &str_errors);
    // Over the binary file `fp` (load, iter_load); `one_item`: load's, which leaves
    // the file just after the item: a file that cannot seek back is read no further.
    ItemStream(pybind11::object fp, const char *function, unsigned long long max_depth,
               const std::string &str_errors, bool one_item);
    ~ItemStream();
    // From now on each item is its diagnostic notation (a str), not its value.
    void give_notation() { notation_ = true; }
    ItemStream(const ItemStream &) = delete;
    ItemStream &operator=(const ItemStream &) = delete;

    // The next item's value, or null at the sequence's end (`end_refused`: the
    // truncated error instead); throws ValueError on any refusal, after which the
    // stream is finished.
    PyObject *next(bool end_refused = false);
    // Lets go of the input; a file that can seek is left just after the last item.
    void close();
    // The file's read bytes after the last item taken.
    uint64_t read_ahead() const;

private:
    void start(unsigned long long max_depth, const char *errors);
    // The next item as its notation, as item_builder_next gives its value.
    PyObject *next_notation(int32_t *status);
    void refill();
    // Reads after the `held` bytes of the window until it holds `target` or the
    // file ends; returns what it holds.
    uint64_t read_into_window(uint64_t held, uint64_t target);
    [[noreturn]] void raise_empty();
    void release();

    std::unique_ptr<HeldInput> input_;
    pybind11::object fp_;
    const char *function_;
    std::string str_errors_;
    bool exact_ = false;
    bool seekable_ = false;
    uint64_t chunk_ = 0; // the least the next read asks for
    bool at_end_ = false; // the file's read gave no more bytes
    bool finished_ = false;
    bool notation_ = false;
    bool running_ = false; // inside next or close
    CborWriter *notation_out_ = nullptr; // the notation of the item under way
    std::vector<uint8_t> window_;
    CborWalk *walk_ = nullptr;
    ItemBuilder *builder_ = nullptr;
};

void register_cbor_streams(pybind11::module_ &cbor);
