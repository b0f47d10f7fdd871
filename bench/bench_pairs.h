// Pairs for the benchmarks: random bytes over an alphabet, low-similarity
// text, edited copies. All are deterministic in their seed.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline Bytes random_bytes(std::mt19937_64 &rng, int32_t length, int32_t alphabet) {
    Bytes bytes(static_cast<size_t>(length));
    std::uniform_int_distribution<int32_t> symbol(0, alphabet - 1);
    for (uint8_t &byte : bytes) {
        byte = static_cast<uint8_t>(symbol(rng));
    }
    return bytes;
}

// Words of two to nine letters from a vocabulary of `words`, drawn with a
// skew toward the first ones, separated by spaces and now and then a newline.
inline Bytes text_bytes(std::mt19937_64 &rng, int32_t length, int32_t words) {
    std::vector<std::string> vocabulary;
    std::mt19937_64 vocabulary_rng(7);
    std::uniform_int_distribution<int32_t> letter('a', 'z');
    std::uniform_int_distribution<int32_t> size(2, 9);
    for (int32_t w = 0; w < words; ++w) {
        std::string word;
        for (int32_t c = size(vocabulary_rng); c > 0; --c) {
            word.push_back(static_cast<char>(letter(vocabulary_rng)));
        }
        vocabulary.push_back(word);
    }
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Bytes bytes;
    int32_t on_line = 0;
    while (bytes.size() < static_cast<size_t>(length)) {
        const double u = unit(rng);
        const auto pick = static_cast<size_t>(u * u * static_cast<double>(words));
        for (char c : vocabulary[pick]) {
            bytes.push_back(static_cast<uint8_t>(c));
        }
        on_line += 1;
        bytes.push_back(on_line % 12 == 0 ? '\n' : ' ');
    }
    bytes.resize(static_cast<size_t>(length));
    return bytes;
}

// A copy of `base` with about rate * length edits: substitutions, insertions
// and deletions of one to eight bytes over the same alphabet.
inline Bytes edited_copy(std::mt19937_64 &rng, const Bytes &base, double rate, int32_t alphabet) {
    Bytes out;
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int32_t> kind(0, 2);
    std::uniform_int_distribution<int32_t> run(1, 8);
    std::uniform_int_distribution<int32_t> symbol(0, alphabet - 1);
    for (size_t at = 0; at < base.size();) {
        if (unit(rng) >= rate) {
            out.push_back(base[at++]);
            continue;
        }
        const int32_t length = run(rng);
        switch (kind(rng)) {
        case 0: // substitution
            for (int32_t t = 0; t < length && at < base.size(); ++t, ++at) {
                out.push_back(static_cast<uint8_t>(symbol(rng)));
            }
            break;
        case 1: // insertion
            for (int32_t t = 0; t < length; ++t) {
                out.push_back(static_cast<uint8_t>(symbol(rng)));
            }
            break;
        default: // deletion
            at += static_cast<size_t>(length);
            break;
        }
    }
    return out;
}

// Makes the region trimmed, as the search is handed it: the first and the last
// bytes of the two sides differ (when both sides have a byte).
inline void make_trimmed(Bytes &old_bytes, Bytes &new_bytes) {
    if (old_bytes.empty() || new_bytes.empty()) {
        return;
    }
    if (old_bytes.front() == new_bytes.front()) {
        new_bytes.front() = static_cast<uint8_t>(old_bytes.front() ^ 1u);
    }
    if (old_bytes.back() == new_bytes.back()) {
        new_bytes.back() = static_cast<uint8_t>(old_bytes.back() ^ 2u);
    }
    if (old_bytes.size() == 1 || new_bytes.size() == 1) {
        // One byte is both ends: the two changes above may undo each other.
        while (old_bytes.front() == new_bytes.front() || old_bytes.back() == new_bytes.back()) {
            new_bytes.front() = static_cast<uint8_t>(new_bytes.front() + 3u);
            new_bytes.back() = static_cast<uint8_t>(new_bytes.back() + 5u);
        }
    }
}

// A side length from 1 to `most`, spread evenly over the powers of two.
inline int32_t side_length(std::mt19937_64 &rng, int32_t most) {
    std::uniform_real_distribution<double> exponent(0.0, std::log2(static_cast<double>(most)));
    return static_cast<int32_t>(std::exp2(exponent(rng)));
}
