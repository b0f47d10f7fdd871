/*
 * Reads the items of a CBOR sequence either from a held bytes-like object or from a binary file
 * that is read into a growing window. Each call to next asks the item builder, or the diagnostic
 * writer, for one item. When the walk reports it needs more bytes, refill moves the unread tail to
 * the window's front, reads from the file and feeds the walk again. Any exception releases the
 * stream, so it is finished from then on. The registration installs iterate_next as the type's C
 * iterator slot.
 */
#include "cbor/binding/stream_entries.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

#include "cbor/binding/loads_text.h"
#include "cbor/binding/value_encoder.h"
#include "cbor/binding/walk_errors.h"
#include "cbor/cbor_diagnose.h"
#include "cbor/cbor_walk.h"

namespace py = pybind11;

namespace {

// iter_load's reads; load starts smaller and doubles up to it, so that loading a
// sequence's small items one call at a time does not read far past each.
constexpr uint64_t CHUNK = 65536;
// Load's reads go 512, 1024, 2048 and so on, doubling in read_into_window until they reach CHUNK
// (65536) after seven reads.
constexpr uint64_t FIRST_LOAD_CHUNK = 512;
// The most one read asks for: a length from the input only says what to expect.
constexpr uint64_t MAX_READ = uint64_t{16} << 20;

// The file methods' names, made once: load is called once per item, and a name
// made per call, and a bound method per call, cost more than the item.
PyObject *method_name(const char *name) {
    // The result is kept in a function-local static, so a throw here leaves that static unset and
    // the next call tries again.
    PyObject *made = PyUnicode_InternFromString(name);
    if (made == nullptr) {
        throw py::error_already_set();
    }
    return made;
}

// fp.name(arguments...), through no bound method object.
template <typename... Arguments>
py::object call_method(const py::object &fp, PyObject *name, Arguments... arguments) {
    // Slot 0 is fp as self, followed by the borrowed arguments, which the caller keeps alive; the
    // offset flag lets the callee overwrite slot 0 for the length of the call.
    PyObject *objects[] = {fp.ptr(), arguments...};
    PyObject *result = PyObject_VectorcallMethod(
        name, objects, (1 + sizeof...(Arguments)) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
    if (result == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(result);
}

bool has_method(const py::object &fp, PyObject *name) {
    // PyObject_HasAttr reports a lookup that raises as absent, so no error stays pending.
    return PyObject_HasAttr(fp.ptr(), name) != 0;
}

PyObject *read_name() {
    static PyObject *const name = method_name("read");
    return name;
}

PyObject *seek_name() {
    static PyObject *const name = method_name("seek");
    return name;
}

bool file_seekable(const py::object &fp) {
    static PyObject *const name = method_name("seekable");
    // A file with no seekable method counts as unable to seek, and the result's truth value is
    // taken through bool.
    return has_method(fp, name) && py::bool_(call_method(fp, name));
}

[[noreturn]] void refuse_file(const py::handle &fp, const char *function) {
    throw py::type_error(std::string(function) +
                         "() needs a binary file object with a read method, not " +
                         Py_TYPE(fp.ptr())->tp_name);
}

// Marks a stream at work for the length of a call.
class Running {
public:
    // The flag is checked before it is set, so a nested call fails without clearing the outer
    // call's mark.
    explicit Running(bool &flag) : flag_(flag) {
        if (flag_) {
            // A file's read can run Python code that reaches this stream again, as
            // a generator can be called from inside itself: refused the same way.
            throw py::value_error("the CBOR item iterator is already running");
        }
        flag_ = true;
    }
    // The destructor clears the flag on the exception path too, so a stream that raised can still
    // be closed.
    ~Running() { flag_ = false; }
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;

private:
    bool &flag_;
};

} // namespace

ItemStream::ItemStream(py::handle data, unsigned long long max_depth,
                       const std::string &str_errors)
    : function_("iter_loads"), str_errors_(str_errors) {
    // The handler's name is kept here: text_errors hands back a pointer into it.
    const char *errors = text_errors(str_errors_);
    // No fp_ is set for this stream, so read_ahead gives 0 and close never seeks.
    input_ = std::make_unique<HeldInput>(data, function_);
    start(max_depth, errors);
}

ItemStream::ItemStream(py::object fp, const char *function, unsigned long long max_depth,
                       const std::string &str_errors, bool one_item)
    : fp_(std::move(fp)), function_(function), str_errors_(str_errors) {
    const char *errors = text_errors(str_errors_);
    if (!has_method(fp_, read_name())) {
        refuse_file(fp_, function_);
    }
    // Only a load from a file that cannot seek reads exactly what the walk asks for: chunk_ stays
    // 1, so each read asks only target minus held and never goes past the item.
    seekable_ = file_seekable(fp_);
    exact_ = one_item && !seekable_;
    chunk_ = exact_ ? 1 : one_item ? FIRST_LOAD_CHUNK : CHUNK;
    start(max_depth, errors);
    // Only the file constructor calls this; the bytes constructor's walk is given its whole input
    // in start.
    cbor_walk_set_partial(walk_);
}

void ItemStream::start(unsigned long long max_depth, const char *errors) {
    // A file stream's walk starts over no bytes; its first next gets NEED_MORE and refill supplies
    // the window.
    const uint8_t *data = input_ != nullptr ? input_->data() : nullptr;
    walk_ = cbor_walk_new(data, input_ != nullptr ? input_->length() : 0, max_depth);
    if (walk_ == nullptr) {
        throw std::bad_alloc();
    }
    cbor_walk_set_sequence(walk_);
    builder_ = item_builder_new(walk_, errors);
}

ItemStream::~ItemStream() {
    release();
}

void ItemStream::release() {
    // Release runs from next's catch and again from the destructor; each pointer is nulled, so the
    // second run finds nothing left to free.
    finished_ = true;
    item_builder_free(builder_);
    builder_ = nullptr;
    cbor_writer_free(notation_out_);
    notation_out_ = nullptr;
    cbor_walk_free(walk_);
    walk_ = nullptr;
    input_.reset();
    fp_ = py::object();
    // Swapping with an empty vector frees the window's capacity, which clear would keep.
    std::vector<uint8_t>().swap(window_);
}

PyObject *ItemStream::next(bool end_refused) {
    if (finished_) {
        return nullptr;
    }
    // The guard is made outside the try, so a re-entry refusal propagates without releasing the
    // stream that is still running.
    const Running running(running_);
    try {
        for (;;) {
            int32_t status = 0;
            PyObject *value = notation_ ? next_notation(&status)
                                        : item_builder_next(builder_, &status);
            if (value != nullptr) {
                return value;
            }
            // NEED_MORE reads more and tries the same item again; any other status that comes with
            // a null value is the end between items.
            if (status == CBOR_WALK_NEED_MORE) {
                refill();
            } else if (end_refused) {
                // Load sets end_refused, so a file with no item raises the truncated error instead
                // of giving null.
                raise_empty();
            } else {
                release(); // the sequence ends between items
                return nullptr;
            }
        }
    } catch (...) {
        // After any error the stream is finished, so later next calls return null, which the
        // iterator turns into StopIteration.
        release();
        throw;
    }
}

PyObject *ItemStream::next_notation(int32_t *status) {
    // The writer is made lazily and kept across NEED_MORE returns while an item is under way; it
    // is freed once the item's text is made.
    if (notation_out_ == nullptr && (notation_out_ = cbor_writer_new()) == nullptr) {
        throw std::bad_alloc();
    }
    const int32_t result = cbor_diagnose(walk_, notation_out_);
    // NO_ITEM goes up as the status, and next takes it as the end of the sequence.
    if (result == CBOR_WALK_NEED_MORE || result == CBOR_TOKEN_NO_ITEM) {
        *status = result;
        return nullptr;
    }
    if (result == CBOR_WALK_NO_MEMORY) {
        throw std::bad_alloc();
    }
    if (result != 0) {
        raise_walk_error(*walk_);
    }
    // Invalid UTF-8 inside a text string shows as \x escapes, as in _diagnose.
    PyObject *text =
        PyUnicode_DecodeUTF8(reinterpret_cast<const char *>(notation_out_->data),
                             static_cast<Py_ssize_t>(notation_out_->length), "backslashreplace");
    cbor_writer_free(notation_out_);
    notation_out_ = nullptr;
    if (text == nullptr) {
        throw py::error_already_set();
    }
    *status = CBOR_TOKEN_DONE;
    return text;
}

uint64_t ItemStream::read_ahead() const {
    // Position to length of the walk is the bytes read but not yet taken; iter_loads has no fp_
    // and gives 0.
    return walk_ == nullptr || !fp_ ? 0 : walk_->length - walk_->position;
}

void ItemStream::close() {
    const Running running(running_);
    // Once finished, release has dropped the walk, so nothing is ahead.
    const uint64_t ahead = finished_ ? 0 : read_ahead();
    if (ahead > 0 && seekable_) {
        const py::int_ back(-static_cast<long long>(ahead));
        const py::int_ from_here(1);
        // Seeking relative to the current position (whence 1) steps back over the unread bytes.
        // For example, with 65536 bytes read and the walk at 100, the call is seek(-65436, 1).
        call_method(fp_, seek_name(), back.ptr(), from_here.ptr());
    }
    release();
}

void ItemStream::raise_empty() {
    // The error is put at the walk's position, where the missing item would start, and then raised
    // like any other walk error.
    cbor_walk_fail(walk_, CBOR_WALK_TRUNCATED, walk_->position);
    raise_walk_error(*walk_);
}

// The next window: the walk's unread bytes, then reads until the walk's need is met
// or the file ends.
void ItemStream::refill() {
    const uint64_t from = walk_->position;
    const uint64_t kept = walk_->length - from;
    // Without bytes already taken, or without bytes kept, the window already starts where it
    // should.
    if (kept > 0 && from > 0) {
        std::memmove(window_.data(), window_.data() + from, kept);
    }
    // The target saturates at UINT64_MAX instead of wrapping. For example, with 5536 bytes kept
    // and 10000 needed, the target is 15536.
    const uint64_t target = walk_->needed > UINT64_MAX - kept ? UINT64_MAX : kept + walk_->needed;
    const uint64_t held = read_into_window(kept, target);
    // at_end_ tells the walk whether a shortfall in these bytes is final.
    cbor_walk_feed(walk_, window_.data(), held, at_end_);
}

uint64_t ItemStream::read_into_window(uint64_t held, uint64_t target) {
    while (held < target && !at_end_) {
        const uint64_t wanted = std::min(target - held, MAX_READ);
        // A read asks for at least chunk_, and the need counts for at most 16 MiB. For example,
        // with 3 bytes needed and a chunk of 65536 it asks for 65536; with exact_ it asks for 3.
        const uint64_t ask = std::max(wanted, chunk_);
        chunk_ = std::min(chunk_ * 2, exact_ ? uint64_t{1} : CHUNK);
        const py::int_ size(ask);
        const py::object got = call_method(fp_, read_name(), size.ptr());
        Py_buffer view{};
        // Any object exporting a contiguous buffer (bytes, bytearray, memoryview) is accepted;
        // anything else, a str from a text-mode file for example, is turned into a TypeError.
        if (PyObject_GetBuffer(got.ptr(), &view, PyBUF_C_CONTIGUOUS) != 0) {
            PyErr_Clear();
            throw py::type_error(std::string(function_) +
                                 "() needs a file opened in binary mode: its read() gave " +
                                 Py_TYPE(got.ptr())->tp_name);
        }
        const auto count = static_cast<uint64_t>(view.len);
        if (count > 0) {
            if (held + count > window_.size()) {
                // The window at least doubles, so growing it costs amortised constant time per
                // byte.
                window_.resize(std::max<uint64_t>(held + count, window_.size() * 2));
            }
            std::memcpy(window_.data() + held, view.buf, count);
        }
        PyBuffer_Release(&view);
        // Only an empty read marks the end; a short read just loops for more.
        at_end_ = count == 0;
        held += count;
    }
    return held;
}

namespace {

constexpr const char *ITER_LOADS_DOC =
    "\n"
    "        Iterate over the items of a CBOR sequence in a bytes-like object\n"
    "\n"
    "        Each item is decoded as loads decodes it alone; an empty input yields\n"
    "        nothing. A refusal, a truncated last item included, raises loads'\n"
    "        ValueError with the byte offset in the input, after the items before it\n"
    "        were yielded. The iterator holds the buffer until it is exhausted or\n"
    "        closed.\n"
    "        ";

constexpr const char *LOAD_DOC =
    "\n"
    "        Load the Python value of one CBOR item from a binary file object\n"
    "\n"
    "        The item is decoded as loads decodes it, and the file is left just\n"
    "        after it, so that calling load again reads the next item of a\n"
    "        sequence (a file that cannot seek is read no further than the item).\n"
    "        The end of the file before or inside the item raises loads' truncated\n"
    "        CBOR ValueError, offsets counted from where the call began reading.\n"
    "        ";

constexpr const char *ITER_LOAD_DOC =
    "\n"
    "        Iterate over the items of a CBOR sequence in a binary file object\n"
    "\n"
    "        The file is read in chunks: memory is bounded by the largest item and a\n"
    "        chunk, never the whole file. The end of the file before an item ends\n"
    "        the iteration; inside one it raises loads' truncated CBOR ValueError,\n"
    "        offsets counted from where the iteration began. Closing the iterator\n"
    "        early leaves a file that can seek just after the last item yielded.\n"
    "        ";

constexpr const char *DUMP_DOC =
    "\n"
    "        Dump a Python object to a binary file object as cbor\n"
    "\n"
    "        Writes what dumps returns, through the file's write method a chunk at\n"
    "        a time, so that no bytes object of the whole encoding is built. On an\n"
    "        error the chunks before it are written already.\n"
    "        ";

constexpr const char *ITER_DIAGNOSE_DOC =
    "\n"
    "        CBOR diagnostic notation of each item of a sequence in a binary file\n"
    "        ";

constexpr const char *ITERATOR_DOC = "\n"
                                     "        Items of a CBOR sequence, one per step\n"
                                     "        ";

// Used for explicit __next__ calls; loops and list() go through iterate_next.
py::object next_item(ItemStream &stream) {
    PyObject *value = stream.next();
    if (value == nullptr) {
        throw py::stop_iteration();
    }
    return py::reinterpret_steal<py::object>(value);
}

py::object load(const py::object &fp, unsigned long long max_depth,
                const std::string &str_errors) {
    ItemStream stream(fp, "load", max_depth, str_errors, true);
    PyObject *value = stream.next(true);
    // The value is owned here before close, so if the seek in close raises, the value is still
    // released.
    py::object item = py::reinterpret_steal<py::object>(value);
    stream.close();
    return item;
}

// The iterator slot itself, which list() and for loops call without looking up
// __next__ and going through the binding's argument dispatch: a third of a small
// item's time here. Null without an error set is the end.
PyObject *iterate_next(PyObject *self) {
    // The slot gets the raw Python object, so the ItemStream is found through pybind11's instance
    // layout.
    auto *instance = reinterpret_cast<py::detail::instance *>(self);
    auto *stream = static_cast<ItemStream *>(instance->get_value_and_holder().value_ptr());
    // The value pointer is null when no ItemStream was placed in the instance.
    if (stream == nullptr) {
        PyErr_SetString(PyExc_TypeError, "_ItemIterator: not made by iter_loads or iter_load");
        return nullptr;
    }
    try {
        // At the end this gives null with no error set, which tp_iternext callers read as
        // exhaustion.
        return stream->next();
    } catch (py::error_already_set &error) {
        error.restore();
    } catch (py::builtin_exception &error) {
        error.set_error();
    } catch (const std::bad_alloc &) {
        PyErr_NoMemory();
    } catch (const std::exception &error) { // nothing may leave a C slot
        PyErr_SetString(PyExc_RuntimeError, error.what());
    }
    return nullptr;
}

} // namespace

void register_cbor_streams(py::module_ &cbor) {
    py::class_<ItemStream> iterator(cbor, "_ItemIterator", ITERATOR_DOC);
    iterator
        // Itself: the binding finds the object that holds it (a reference_internal
        // policy would tie the object to itself, never to be freed).
        .def("__iter__", [](ItemStream &stream) -> ItemStream & { return stream; },
             py::return_value_policy::reference)
        .def("__next__", &next_item)
        .def("close", &ItemStream::close);
    // The slot is replaced after pybind11 has built the type, and PyType_Modified drops cached
    // lookups that would still point at the old slot.
    reinterpret_cast<PyTypeObject *>(iterator.ptr())->tp_iternext = iterate_next;
    PyType_Modified(reinterpret_cast<PyTypeObject *>(iterator.ptr()));
    cbor.def(
        "iter_loads",
        [](const py::buffer &data, unsigned long long max_depth, const std::string &str_errors) {
            // The unique_ptr is taken as the Python object's holder, so the stream lives as long
            // as the iterator object.
            return std::make_unique<ItemStream>(data, max_depth, str_errors);
        },
        ITER_LOADS_DOC, py::arg("data"), py::arg("max_depth") = 0,
        py::arg("str_errors") = "strict");
    cbor.def("load", &load, LOAD_DOC, py::arg("fp"), py::arg("max_depth") = 0,
             py::arg("str_errors") = "strict");
    cbor.def(
        "iter_load",
        [](const py::object &fp, unsigned long long max_depth, const std::string &str_errors) {
            return std::make_unique<ItemStream>(fp, "iter_load", max_depth, str_errors, false);
        },
        ITER_LOAD_DOC, py::arg("fp"), py::arg("max_depth") = 0, py::arg("str_errors") = "strict");
    cbor.def("dump", &dump, DUMP_DOC, py::arg("value"), py::arg("fp"),
             py::arg("indefinite") = true, py::arg("max_depth") = 0);
    cbor.def(
        "_iter_diagnose",
        [](const py::object &fp) {
            // The diagnostic iterator keeps depth unlimited and uses strict text handling;
            // give_notation must come before the first next.
            auto stream = std::make_unique<ItemStream>(fp, "_iter_diagnose", 0, "strict", false);
            stream->give_notation();
            return stream;
        },
        ITER_DIAGNOSE_DOC, py::arg("fp"));
}
