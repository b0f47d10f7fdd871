/*
 * Decodes CBOR items one at a time from a byte range, dispatching on the initial byte through a
 * 256-entry handler table built at compile time. cbor_reader_next allocates each item and copies
 * string content, while cbor_reader_view fills a caller's item and sets borrow_strings so strings
 * point into the input. Every handler starts at the initial byte, moves the cursor past what it
 * consumes, and returns 0 or -1. Template families reuse the five argument readers for the
 * unsigned, negative, string and count rows. The unimplemented flags are derived from the same
 * table builder.
 */
#include "cbor/cbor_reader.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "core/memory.h"

namespace {

// Stands for an indefinite length in item->length.
constexpr uint64_t ALL_ONES = 0xFFFFFFFFFFFFFFFFull;

// The unread bytes of a reader that is not null; kept inline for the handlers.
inline uint64_t unread(const CborReader *reader) {
    // Relies on the cursor staying within start..start+length; past that the unsigned result would
    // wrap to a huge count.
    return reader->length - static_cast<uint64_t>(reader->cursor - reader->start);
}

// The `count` bytes at `bytes`, most significant first.
uint64_t big_endian(const uint8_t *bytes, unsigned count) {
    // Example: bytes 01 F4 with count 2 give 0x01F4, that is 500.
    uint64_t result = 0;
    for (unsigned i = 0; i < count; ++i) {
        result = (result << 8) | bytes[i];
    }
    return result;
}

// Steps over the initial byte, then takes `count` argument bytes into `argument`.
// On missing bytes the cursor stays just past the initial byte.
int32_t read_argument(CborReader *reader, unsigned count, uint64_t *argument) {
    // Steps over the initial byte first, so the check below counts only argument bytes; callers
    // have already made sure that one byte is there.
    reader->cursor += 1;
    if (unread(reader) < count) {
        return -1;
    }
    *argument = big_endian(reader->cursor, count);
    reader->cursor += count;
    return 0;
}

int32_t cbor_read_uint_imm(CborReader *reader, CborItem *item) {
    // Arguments 0..23 sit in the low five bits: 0x17 gives 23.
    item->value.uint = item->initial_byte & 0x1Fu;
    reader->cursor += 1;
    return 0;
}

int32_t cbor_read_uint8(CborReader *reader, CborItem *item) {
    return read_argument(reader, 1, &item->value.uint);
}

int32_t cbor_read_uint16(CborReader *reader, CborItem *item) {
    return read_argument(reader, 2, &item->value.uint);
}

int32_t cbor_read_uint32(CborReader *reader, CborItem *item) {
    return read_argument(reader, 4, &item->value.uint);
}

int32_t cbor_read_uint64(CborReader *reader, CborItem *item) {
    return read_argument(reader, 8, &item->value.uint);
}

template <CborReadHandler read_argument_of_row>
int32_t cbor_read_negint(CborReader *reader, CborItem *item) {
    if (read_argument_of_row(reader, item) != 0) {
        return -1;
    }
    // CBOR's negative integer is -1 - argument, and ~argument is that value in two's complement:
    // argument 9 becomes 0xFFFFFFFFFFFFFFF6, which is -10 as a signed 64-bit value.
    item->value.uint = ~item->value.uint;
    return 0;
}

// Reads the head's argument through a scratch item, so that `item` keeps a null
// value until a copy exists.
template <CborReadHandler read_argument_of_row>
int32_t read_length(CborReader *reader, const CborItem *item, uint64_t *length) {
    CborItem scratch{};
    scratch.initial_byte = item->initial_byte;
    scratch.major_type = item->major_type;
    if (read_argument_of_row(reader, &scratch) != 0) {
        return -1;
    }
    *length = scratch.value.uint;
    return 0;
}

// Copies the string content after the head; text gets one extra byte 0. A
// borrowing read only points at the content.
int32_t copy_content(CborReader *reader, CborItem *item, uint64_t terminator_size) {
    // Since the length is at most the unread count, length plus the terminator below cannot wrap.
    if (item->length > unread(reader)) {
        return -1;
    }
    if (reader->borrow_strings != 0) {
        // Borrowed content is not copied and gets no terminator, so it stays valid only as long as
        // the input does.
        item->value.view = reader->cursor;
        reader->cursor += item->length;
        return 0;
    }
    auto *copy = static_cast<uint8_t *>(core_alloc(item->length + terminator_size));
    if (copy == nullptr) {
        return -1;
    }
    if (item->length > 0) {
        std::memcpy(copy, reader->cursor, item->length);
    }
    if (terminator_size > 0) {
        // The extra byte lets copied text be used as a C string.
        copy[item->length] = 0;
    }
    item->value.bytes = copy;
    // The cursor moves past the content only on success; on failure it stays just after the head.
    reader->cursor += item->length;
    return 0;
}

template <CborReadHandler read_argument_of_row>
int32_t cbor_read_bytes(CborReader *reader, CborItem *item) {
    if (read_length<read_argument_of_row>(reader, item, &item->length) != 0) {
        return -1;
    }
    return copy_content(reader, item, 0);
}

template <CborReadHandler read_argument_of_row>
int32_t cbor_read_text(CborReader *reader, CborItem *item) {
    if (read_length<read_argument_of_row>(reader, item, &item->length) != 0) {
        return -1;
    }
    return copy_content(reader, item, 1);
}

template <CborReadHandler read_argument_of_row>
int32_t cbor_read_count(CborReader *reader, CborItem *item) {
    // Arrays and maps consume only their head; the length counts elements or pairs, which are read
    // afterwards as items of their own.
    return read_length<read_argument_of_row>(reader, item, &item->length);
}

int32_t cbor_read_indefinite(CborReader *reader, CborItem *item) {
    item->length = ALL_ONES;
    reader->cursor += 1;
    // The flag is set here and cleared only by the break byte 0xFF.
    reader->in_indefinite = 1;
    return 0;
}

int32_t cbor_read_break(CborReader *reader, CborItem *) {
    reader->cursor += 1;
    reader->in_indefinite = 0;
    return 0;
}

int32_t cbor_read_skip(CborReader *reader, CborItem *) {
    // Tags, simple values F4..F7 and reserved bytes take only their initial byte, so a tag's
    // content is read as the next item.
    reader->cursor += 1;
    return 0;
}

int32_t cbor_read_unimplemented(CborReader *reader, CborItem *item) {
    cbor_print_unimplemented(item->initial_byte);
    reader->cursor += 1;
    // Returning 0 lets reading go on past such a byte.
    return 0;
}

constexpr uint64_t DOUBLE_SIGN = 0x8000000000000000ull;
constexpr uint64_t DOUBLE_INFINITY = 0x7FF0000000000000ull;
constexpr uint64_t DOUBLE_QUIET_NAN = 0x7FF8000000000000ull;

// 2^exponent for the small exponents of half precision, exactly.
double power_of_two(int exponent) {
    // Builds the double from its biased exponent and a zero mantissa: -24 gives biased exponent
    // 999, exactly 2^-24.
    return std::bit_cast<double>(static_cast<uint64_t>(exponent + 1023) << 52);
}

// Half precision as RFC 8949 Appendix D decodes it; a NaN loses its payload.
// Scaling by a power of two is exact, so no rounding enters.
uint64_t half_to_double_bits(uint64_t half) {
    const unsigned exponent = (half >> 10) & 0x1Fu;
    const uint64_t mantissa = half & 0x3FFu;
    uint64_t bits = 0;
    // Subnormal: mantissa * 2^-24, so half 0x0001 decodes to 2^-24.
    if (exponent == 0) {
        bits = std::bit_cast<uint64_t>(static_cast<double>(mantissa) * power_of_two(-24));
    } else if (exponent < 31) {
        // Normal: the implicit bit is added as 1024 before scaling. Half 0x3C00 has exponent 15
        // and mantissa 0, so 1024 * 2^(15 - 25) = 1.0.
        const double significand = static_cast<double>(mantissa + 1024);
        bits =
            std::bit_cast<uint64_t>(significand * power_of_two(static_cast<int>(exponent) - 25));
    } else {
        // Exponent 31: infinity when the mantissa is 0, otherwise the canonical quiet NaN.
        bits = mantissa == 0 ? DOUBLE_INFINITY : DOUBLE_QUIET_NAN;
    }
    if ((half & 0x8000u) != 0) {
        // Flipping bit 63 also turns half 0x8000 into -0.0.
        bits ^= DOUBLE_SIGN;
    }
    return bits;
}

uint64_t single_to_double_bits(uint64_t single) {
    if (single == 0x7F800000u) {
        return DOUBLE_INFINITY;
    }
    // This NaN maps to the canonical double quiet NaN instead of whatever payload the widening
    // cast carries over.
    if (single == 0x7FFC0000u) {
        return DOUBLE_QUIET_NAN;
    }
    const float narrow = std::bit_cast<float>(static_cast<uint32_t>(single));
    // Widening float to double is exact.
    return std::bit_cast<uint64_t>(static_cast<double>(narrow));
}

int32_t cbor_read_half(CborReader *reader, CborItem *item) {
    uint64_t half = 0;
    if (read_argument(reader, 2, &half) != 0) {
        return -1;
    }
    // The double's bits go into value.uint; float users read them back as value.real.
    item->value.uint = half_to_double_bits(half);
    return 0;
}

int32_t cbor_read_single(CborReader *reader, CborItem *item) {
    uint64_t single = 0;
    if (read_argument(reader, 4, &single) != 0) {
        return -1;
    }
    item->value.uint = single_to_double_bits(single);
    return 0;
}

int32_t cbor_read_double(CborReader *reader, CborItem *item) {
    // A double's argument bits are already its final value.
    return read_argument(reader, 8, &item->value.uint);
}

// Fills the 29 rows of one major type that carry an argument: 0..23 in the initial
// byte, then 1, 2, 4 and 8 argument bytes.
template <template <CborReadHandler> class Family>
constexpr void fill_argument_rows(std::array<CborReadHandler, 256> &table, unsigned major) {
    // Example: major 2 gives base 0x40 and fills 0x40..0x5B; additional information 28..31 keeps
    // what the table held before.
    const unsigned base = major << 5;
    for (unsigned ai = 0; ai < 24; ++ai) {
        table[base + ai] = Family<cbor_read_uint_imm>::handler;
    }
    table[base + 24] = Family<cbor_read_uint8>::handler;
    table[base + 25] = Family<cbor_read_uint16>::handler;
    table[base + 26] = Family<cbor_read_uint32>::handler;
    table[base + 27] = Family<cbor_read_uint64>::handler;
}

// Adapters that let one filler serve the four families and the plain argument readers.
template <CborReadHandler read_argument_of_row> struct UintFamily {
    // The plain family hands back the row reader itself, for unsigned integers.
    static constexpr CborReadHandler handler = read_argument_of_row;
};
template <CborReadHandler read_argument_of_row> struct NegintFamily {
    static constexpr CborReadHandler handler = cbor_read_negint<read_argument_of_row>;
};
template <CborReadHandler read_argument_of_row> struct BytesFamily {
    static constexpr CborReadHandler handler = cbor_read_bytes<read_argument_of_row>;
};
template <CborReadHandler read_argument_of_row> struct TextFamily {
    static constexpr CborReadHandler handler = cbor_read_text<read_argument_of_row>;
};
template <CborReadHandler read_argument_of_row> struct CountFamily {
    static constexpr CborReadHandler handler = cbor_read_count<read_argument_of_row>;
};

constexpr std::array<CborReadHandler, 256> make_read_table() {
    std::array<CborReadHandler, 256> table{};
    // Tags, reserved additional information and the rest are consumed as one byte.
    for (CborReadHandler &entry : table) {
        // The order matters: the default comes first, then the argument rows, then the single-byte
        // overrides below replace entries.
        entry = cbor_read_skip;
    }
    fill_argument_rows<UintFamily>(table, 0);
    fill_argument_rows<NegintFamily>(table, 1);
    fill_argument_rows<BytesFamily>(table, 2);
    fill_argument_rows<TextFamily>(table, 3);
    fill_argument_rows<CountFamily>(table, 4);
    fill_argument_rows<CountFamily>(table, 5);
    // Additional information 31 of majors 2 to 5: indefinite strings, arrays and maps.
    table[0x5F] = cbor_read_indefinite;
    table[0x7F] = cbor_read_indefinite;
    table[0x9F] = cbor_read_indefinite;
    table[0xBF] = cbor_read_indefinite;
    for (unsigned code = 0xE0; code <= 0xF3; ++code) {
        table[code] = cbor_read_unimplemented;
    }
    table[0xF8] = cbor_read_unimplemented;
    table[0xF9] = cbor_read_half;
    table[0xFA] = cbor_read_single;
    table[0xFB] = cbor_read_double;
    table[0xFF] = cbor_read_break;
    return table;
}

} // namespace

// Indexed directly by the initial byte, so every byte value has a handler.
constexpr std::array<CborReadHandler, 256> cbor_read_table = make_read_table();

// Derived from the table, so the flags cannot leave out a row the table changes.
constexpr std::array<bool, 256> make_unimplemented_flags() {
    // Rebuilds the table and compares handler pointers, which is allowed in a constant expression.
    const std::array<CborReadHandler, 256> table = make_read_table();
    std::array<bool, 256> flags{};
    for (size_t code = 0; code < flags.size(); ++code) {
        flags[code] = table[code] == cbor_read_unimplemented;
    }
    return flags;
}

constexpr std::array<bool, 256> cbor_unimplemented_bytes = make_unimplemented_flags();

void cbor_print_unimplemented(uint8_t initial_byte) {
    std::fprintf(stderr, "Unimplemented CBOR code: %02x\n", unsigned{initial_byte});
}

CborReader *cbor_reader_new(const uint8_t *start, uint64_t length) {
    auto *reader = static_cast<CborReader *>(core_alloc_zeroed(1, sizeof(CborReader)));
    if (reader == nullptr) {
        return nullptr;
    }
    // Init sets every field, so the zeroing is not the only source of the starting state.
    cbor_reader_init(reader, start, length);
    return reader;
}

void cbor_reader_init(CborReader *reader, const uint8_t *start, uint64_t length) {
    reader->start = start;
    reader->length = length;
    reader->cursor = start;
    reader->in_indefinite = 0;
    reader->borrow_strings = 0;
}

void cbor_reader_free(CborReader *reader) {
    core_free(reader);
}

uint64_t cbor_reader_remaining(const CborReader *reader) {
    // A null reader counts as empty, so cbor_reader_next returns null for it.
    return reader == nullptr ? 0 : unread(reader);
}

CborItem *cbor_reader_next(CborReader *reader) {
    if (cbor_reader_remaining(reader) == 0) {
        return nullptr;
    }
    // The caller owns the item and releases it with cbor_item_free, which also frees copied string
    // content.
    auto *item = static_cast<CborItem *>(core_alloc_zeroed(1, sizeof(CborItem)));
    if (item == nullptr) {
        return nullptr;
    }
    // Set before dispatch because handlers read item->initial_byte, for example the immediate
    // reader and the length readers.
    item->initial_byte = *reader->cursor;
    item->major_type = item->initial_byte >> 5;
    if (cbor_read_table[item->initial_byte](reader, item) != 0) {
        // On failure the cursor may already be past the initial byte; it is not rewound. The
        // item's string pointer is still zero from the zeroed allocation when no copy was made.
        cbor_item_free(item);
        return nullptr;
    }
    return item;
}

int32_t cbor_reader_view(CborReader *reader, CborItem *item) {
    if (reader == nullptr || item == nullptr) {
        return -1;
    }
    *item = CborItem{};
    if (unread(reader) == 0) {
        return -1;
    }
    item->initial_byte = *reader->cursor;
    item->major_type = item->initial_byte >> 5;
    // Borrowing is on only for this call, so cbor_reader_next still copies.
    reader->borrow_strings = 1;
    const int32_t status = cbor_read_table[item->initial_byte](reader, item);
    reader->borrow_strings = 0;
    return status;
}

void cbor_item_free(CborItem *item) {
    if (item == nullptr) {
        return;
    }
    // Only byte and text strings own content here; items filled by cbor_reader_view are the
    // caller's own and point into the input, so they do not belong here.
    if (item->major_type == 2 || item->major_type == 3) {
        core_free(item->value.bytes);
    }
    core_free(item);
}
