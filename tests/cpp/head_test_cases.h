// The thresholds of the shortest-head rule on both sides, with the head each
// argument takes under major type 0 (other major types differ only in the top
// three bits of the first byte). The writer's and the head rule's tests share it.
#pragma once

#include <cstdint>
#include <vector>

#include "bytes_test_support.h"

struct HeadCase {
    uint64_t argument;
    Bytes major0;
};

inline const std::vector<HeadCase> &shortest_head_cases() {
    static const std::vector<HeadCase> cases = {
        {0, {0x00}},
        {23, {0x17}},
        {24, {0x18, 0x18}},
        {255, {0x18, 0xFF}},
        {256, {0x19, 0x01, 0x00}},
        {65535, {0x19, 0xFF, 0xFF}},
        {65536, {0x1A, 0x00, 0x01, 0x00, 0x00}},
        {4294967295u, {0x1A, 0xFF, 0xFF, 0xFF, 0xFF}},
        {4294967296u, {0x1B, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}},
        {0x0123456789ABCDEFu, {0x1B, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
        {UINT64_MAX, {0x1B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    return cases;
}
