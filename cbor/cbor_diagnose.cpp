#include "cbor/cbor_diagnose.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/memory.h"

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";
// "-18446744073709551616" and the longest shortest form of a double fit.
constexpr size_t NUMBER_ROOM = 40;

// The notation as it grows, in a block that doubles when full: a long notation
// costs copying in proportion to its length, whatever a resize of the block does
// (an allocator that moves every resized block would make exact resizes, one per
// token, quadratic). The caller's writer gets it in one write at the end.
struct Notation {
    char *data;
    uint64_t length;
    uint64_t capacity;
};

constexpr uint64_t FIRST_NOTATION_BYTES = 256;

bool put(Notation *out, const char *text, size_t count) {
    if (count == 0) {
        return true;
    }
    if (count > out->capacity - out->length) {
        if (count > UINT64_MAX / 4 - out->length) {
            return false;
        }
        const uint64_t capacity = std::max(2 * (out->length + count), FIRST_NOTATION_BYTES);
        void *grown = core_realloc(out->data, static_cast<size_t>(capacity));
        if (grown == nullptr) {
            return false;
        }
        out->data = static_cast<char *>(grown);
        out->capacity = capacity;
    }
    std::memcpy(out->data + out->length, text, count);
    out->length += count;
    return true;
}

bool put(Notation *out, const char *text) {
    return put(out, text, std::strlen(text));
}

bool put_unsigned(Notation *out, uint64_t value) {
    char digits[NUMBER_ROOM];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    return put(out, digits, static_cast<size_t>(written.ptr - digits));
}

// -1 - n over the whole 65-bit range: n + 1 overflows only for n = 2^64 - 1.
bool put_negative(Notation *out, uint64_t n) {
    if (n == UINT64_MAX) {
        return put(out, "-18446744073709551616");
    }
    return put(out, "-") && put_unsigned(out, n + 1);
}

// The shortest decimal that reads back as the same double, as Python's repr
// writes it (plain from 1e-4 up to 1e16, else with an exponent), always with a
// fraction ("1.0", "1.0e+300") and the exponent without leading zeros ("e-8").
bool put_double(Notation *out, uint64_t bits) {
    const double value = std::bit_cast<double>(bits);
    if (value != value) {
        return put(out, "NaN");
    }
    if (value == INFINITY || value == -INFINITY) {
        return put(out, value > 0 ? "Infinity" : "-Infinity");
    }
    char digits[NUMBER_ROOM];
    const char *begin = digits;
    auto written =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::scientific);
    const char *exponent = std::find(begin, static_cast<const char *>(written.ptr), 'e');
    int power = 0;
    std::from_chars(exponent + 1 + (exponent[1] == '+'), written.ptr, power);
    if (power >= -4 && power < 16) {
        written = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed);
        exponent = written.ptr;
    }
    const bool has_point = std::find(begin, exponent, '.') != exponent;
    if (!put(out, begin, static_cast<size_t>(exponent - begin)) ||
        (!has_point && !put(out, ".0"))) {
        return false;
    }
    if (exponent == written.ptr) {
        return true;
    }
    const char *power_digits = exponent + 2; // past "e" and the sign
    while (power_digits + 1 < written.ptr && *power_digits == '0') {
        ++power_digits;
    }
    return put(out, exponent, 2) &&
           put(out, power_digits, static_cast<size_t>(written.ptr - power_digits));
}

bool put_hex(Notation *out, const uint8_t *bytes, uint64_t length) {
    for (uint64_t i = 0; i < length; ++i) {
        const char pair[2] = {HEX_DIGITS[bytes[i] >> 4u], HEX_DIGITS[bytes[i] & 0xFu]};
        if (!put(out, pair, 2)) {
            return false;
        }
    }
    return true;
}

// Text between quotes; runs of plain bytes are copied at once.
bool put_text(Notation *out, const uint8_t *bytes, uint64_t length) {
    uint64_t plain = 0;
    for (uint64_t i = 0; i < length; ++i) {
        const uint8_t byte = bytes[i];
        if (byte >= 0x20 && byte != '"' && byte != '\\') {
            continue;
        }
        char escape[7] = {'\\', static_cast<char>(byte), 0};
        if (byte < 0x20) {
            std::memcpy(escape, "\\u00", 4);
            escape[4] = HEX_DIGITS[byte >> 4u];
            escape[5] = HEX_DIGITS[byte & 0xFu];
        }
        if (!put(out, reinterpret_cast<const char *>(bytes + plain), i - plain) ||
            !put(out, escape)) {
            return false;
        }
        plain = i + 1;
    }
    return put(out, reinterpret_cast<const char *>(bytes + plain), length - plain);
}

bool put_string(Notation *out, const CborToken &token) {
    if (token.kind == CBOR_TOKEN_BYTES) {
        return put(out, "h'") && put_hex(out, token.content, token.argument) && put(out, "'");
    }
    return put(out, "\"") && put_text(out, token.content, token.argument) && put(out, "\"");
}

bool put_float(Notation *out, const CborToken &token) {
    const char *suffix = token.width == 2 ? "_1" : token.width == 4 ? "_2" : "_3";
    return put_double(out, token.argument) && put(out, suffix);
}

bool put_simple(Notation *out, uint64_t value) {
    static const char *const NAMES[] = {"false", "true", "null", "undefined"};
    return put(out, NAMES[value - 20]);
}

// What opens an array, a map or a bignum.
bool put_opening(Notation *out, const CborToken &token) {
    switch (token.kind) {
    case CBOR_TOKEN_ARRAY:
        return put(out, token.indefinite ? "[_ " : "[");
    case CBOR_TOKEN_MAP:
        return put(out, token.indefinite ? "{_ " : "{");
    default:
        return put_unsigned(out, token.argument) && put(out, "("); // a bignum's tag
    }
}

bool put_closing(Notation *out, const CborToken &token) {
    switch (token.closes) {
    case CBOR_TOKEN_ARRAY:
        return put(out, "]");
    case CBOR_TOKEN_MAP:
        return put(out, "}");
    case CBOR_TOKEN_BIGNUM:
        return put(out, ")");
    default:
        return true; // an indefinite string: closed with its opening when empty
    }
}

// An indefinite string's opening waits for its first chunk: the empty one is
// written ''_ or ""_ whole.
bool put_string_end(Notation *out, const CborToken &token) {
    if (token.argument == 0) {
        return put(out, token.closes == CBOR_TOKEN_BYTES ? "''_" : "\"\"_");
    }
    return put(out, ")");
}

bool put_scalar(Notation *out, const CborToken &token) {
    switch (token.kind) {
    case CBOR_TOKEN_UINT:
        return put_unsigned(out, token.argument);
    case CBOR_TOKEN_NEGINT:
        return put_negative(out, token.argument);
    case CBOR_TOKEN_FLOAT:
        return put_float(out, token);
    case CBOR_TOKEN_SIMPLE:
        return put_simple(out, token.argument);
    default:
        return put_string(out, token);
    }
}

bool opens_frame(const CborToken &token) {
    return token.kind == CBOR_TOKEN_ARRAY || token.kind == CBOR_TOKEN_MAP ||
           token.kind == CBOR_TOKEN_BIGNUM || token.indefinite;
}

// ", " between items, ": " between a key and its value, nothing before the first
// item or inside a bignum's parentheses.
bool put_separator(Notation *out, const CborWalk *walk, const CborToken &token) {
    // frames[0] stands for the input: an item directly in it is the top item.
    const uint64_t enclosing = walk->frame_count - 1 - (opens_frame(token) ? 1 : 0);
    if (enclosing == 0) {
        return true;
    }
    const CborWalkFrame &frame = walk->frames[enclosing];
    const bool string_frame = frame.kind == CBOR_TOKEN_BYTES || frame.kind == CBOR_TOKEN_TEXT;
    if (string_frame && frame.seen == 1) {
        return put(out, "(_ ");
    }
    if (frame.kind == CBOR_TOKEN_BIGNUM || frame.seen == 1) {
        return true;
    }
    return put(out, frame.is_map && frame.seen % 2 == 0 ? ": " : ", ");
}

bool put_token(Notation *out, const CborWalk *walk, const CborToken &token) {
    if (token.kind == CBOR_TOKEN_END) {
        const bool string_end =
            token.closes == CBOR_TOKEN_BYTES || token.closes == CBOR_TOKEN_TEXT;
        return string_end ? put_string_end(out, token) : put_closing(out, token);
    }
    if (!put_separator(out, walk, token)) {
        return false;
    }
    const bool string_start =
        token.indefinite && (token.kind == CBOR_TOKEN_BYTES || token.kind == CBOR_TOKEN_TEXT);
    if (string_start) {
        return true;
    }
    return opens_frame(token) ? put_opening(out, token) : put_scalar(out, token);
}

} // namespace

int32_t cbor_diagnose(CborWalk *walk, CborWriter *out) {
    Notation notation{};
    CborToken token{};
    int32_t status = 0;
    for (;;) {
        const int32_t kind = cbor_walk_next(walk, &token);
        if (kind < 0 || kind >= CBOR_TOKEN_DONE) {
            status = kind == CBOR_TOKEN_DONE ? 0 : kind; // NO_ITEM: a sequence's end
            break;
        }
        if (!put_token(&notation, walk, token)) {
            status = CBOR_WALK_NO_MEMORY;
            break;
        }
    }
    // What a window held before the walk asked for more is handed over too: the
    // call with the next window goes on after it.
    const bool keeps = status == 0 || status == CBOR_WALK_NEED_MORE;
    if (keeps && notation.length > 0 &&
        cbor_write_raw(out, notation.data, notation.length) != 0) {
        status = CBOR_WALK_NO_MEMORY;
    }
    core_free(notation.data);
    return status;
}
