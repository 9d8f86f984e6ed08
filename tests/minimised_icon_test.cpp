// Where the minimised panel draws its icon, for a 32 x 32 icon and clients of several sizes.
#include <gtest/gtest.h>

#include "MinimisedIcon.h"

namespace {

struct Case {
    LONG client, expected;
};

// Lets gtest label each failing case by its client size and expected offset rather than by raw
// bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << "client " << c.client << " -> " << c.expected; }

class MinimisedIcon : public ::testing::TestWithParam<Case> {};

TEST_P(MinimisedIcon, CentresTheIconTruncatingTowardZero) {
    // Client and icon are both square, so x and y must land on the same expected value.
    const POINT at = MinimisedIconPosition(SIZE{GetParam().client, GetParam().client}, SIZE{32, 32});
    EXPECT_EQ(at.x, GetParam().expected);
    EXPECT_EQ(at.y, GetParam().expected);
}

// The expected offsets are half of client minus icon plus one, truncated toward zero. For example,
// client 0 gives (0 - 32 + 1) / 2 = -15, and client 35 gives 4 / 2 = 2.
INSTANTIATE_TEST_SUITE_P(Clients, MinimisedIcon,
                         ::testing::Values(Case{0, -15}, Case{1, -15}, Case{2, -14}, Case{31, 0}, Case{32, 0},
                                           Case{33, 1}, Case{34, 1}, Case{35, 2}, Case{160, 64}));

TEST(MinimisedIconSides, TakesWidthAndHeightApart) {
    // Width and height differ here, so each axis must use its own pair. For x, (160 - 32 + 1) / 2
    // = 64; for y, (0 - 48 + 1) / 2 = -23.
    const POINT at = MinimisedIconPosition(SIZE{160, 0}, SIZE{32, 48});
    EXPECT_EQ(at.x, 64);
    EXPECT_EQ(at.y, -23);
}

}  // namespace
