#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "core/numbers.h"

namespace {

constexpr int32_t MAX32 = std::numeric_limits<int32_t>::max();
constexpr int32_t MIN32 = std::numeric_limits<int32_t>::min();

// The range checks rely on sums past 2^31 - 1 coming out negative, without the
// undefined overflow of a signed addition (the sanitized build would stop).
TEST(Numbers, ThirtyTwoBitSumsWrapAtTheSignedLimits) {
    const struct {
        int32_t a;
        int32_t b;
        int32_t sum;
    } cases[] = {
        {MAX32, 1, MIN32}, {MAX32, MAX32, -2}, {MIN32, -1, MAX32},
        {1, -1, 0},        {-5, 3, -2},        {0x40000000, 0x40000000, MIN32},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " + " << c.b);
        EXPECT_EQ(wrapping_add32(c.a, c.b), c.sum);
    }
}

TEST(Numbers, SixtyFourBitValuesKeepTheirLowThirtyTwoBits) {
    EXPECT_EQ(wrap32(int64_t{MAX32} + 1), MIN32);
    EXPECT_EQ(wrap32((int64_t{1} << 32) + 5), 5);
    EXPECT_EQ(wrap32(-1), -1);
    EXPECT_EQ(wrap32(int64_t{0xFFFFFFFF}), -1);
}

} // namespace
