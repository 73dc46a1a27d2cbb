// The device layer's small exported utilities and its conversions at the
// edges of the double range, against independent references.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "CameraModule.h"

// The library's exported C++ round(double), called from a file that sees no
// math header (test_round_helper.cpp).
double CallQxRound(double x);

namespace {

uint64_t BitsOf(double x) {
    uint64_t n;
    std::memcpy(&n, &x, sizeof(n));
    return n;
}

// The round halves away from zero: every double gives the integer nearest to
// it, a tie the one farther from zero (std::round of the C library is the
// reference), and a zero result of a value that is not positive is -0.0. The
// values where adding 0.5 rounds up by itself are the ones that went wrong:
// the largest double below each half (0.49999999999999994 gave 1) and the
// odd integers from 2^52 to 2^53 (each gave the next even one). A result
// that x > 0 ? floor(x + 0.5) : ceil(x - 0.5) already gave right keeps its
// bits.
TEST(HostileRound, EveryDoubleRoundsToItsNearestIntegerHalvesAwayFromZero) {
    std::vector<double> values = {0.0,
                                  -0.0,
                                  0.5,
                                  -0.5,
                                  1.5,
                                  2.5,
                                  -2.5,
                                  std::nextafter(0.5, 0.0),
                                  std::nextafter(1.5, 0.0),
                                  std::nextafter(-0.5, 0.0),
                                  4503599627370497.0,   // 2^52 + 1
                                  -4503599627370497.0,  //
                                  9007199254740991.0,   // 2^53 - 1
                                  4503599627370495.5,   // 2^52 - 0.5: a tie
                                  DBL_MIN,
                                  -DBL_MIN,
                                  DBL_TRUE_MIN,
                                  DBL_MAX,
                                  -DBL_MAX,
                                  1e300,
                                  -1e-300,
                                  HUGE_VAL,
                                  -HUGE_VAL};
    for (int k = 0; k < 2000; ++k) {
        const double half = k + 0.5;
        values.push_back(std::nextafter(half, 0.0));
        values.push_back(-std::nextafter(half, 0.0));
        values.push_back(half);
        values.push_back(std::nextafter(half, HUGE_VAL));
    }
    for (int k = 0; k < 2000; ++k) {
        const double odd = 4503599627370496.0 + 2 * k + 1;  // odd integers above 2^52
        values.push_back(odd);
        values.push_back(-odd);
        values.push_back(9007199254740992.0 - 2 * k - 1);  // odd integers below 2^53
    }
    std::mt19937_64 rng(21);
    for (int k = 0; k < 20000; ++k) {
        double x;
        const uint64_t n = rng();
        std::memcpy(&x, &n, sizeof(x));
        if (!std::isnan(x)) values.push_back(x);
    }
    size_t wrong = 0;
    for (const double x : values) {
        const double r = CallQxRound(x);
        const double want = std::round(x);
        if (!(r == want) || (want == 0.0 && x <= 0.0 && !std::signbit(r))) {
            if (++wrong <= 8) ADD_FAILURE() << "round(" << x << ") gave " << r << ", want " << want;
            continue;
        }
        const double plain = x > 0 ? std::floor(x + 0.5) : std::ceil(x - 0.5);
        if (plain == want) {
            EXPECT_EQ(BitsOf(r), BitsOf(plain)) << x;
        }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_TRUE(std::isnan(CallQxRound(std::nan(""))));
}

// A dotted address text: each part is weighted from the left (2^24, 2^16,
// 2^8, 1), and a part of 256 or more adds nothing, also one at or beyond
// 2^32. Such a part was cut to its low 32 bits first, so "4294967297" (2^32
// + 1) added as 1 and the text read as another, valid-looking address with
// status 0.
TEST(HostileIpText, PartsOf256OrMoreAddNothingWhateverTheirSize) {
    const struct {
        const char* text;
        uint32_t want;
    } cases[] = {
        {"192.168.1.10", 0xC0A8010Au},   {"1.2.3.4", 0x01020304u},        {"1.2.3.256", 0x01020300u},
        {"1.2.300.4", 0x01020004u},      {"4294967297.2.3", 0x00020300u},  // 2^32 + 1
        {"1.2.4294967299", 0x01020000u},                                   // 2^32 + 3
        {"1.4294967551.3", 0x01000300u},                                   // 2^32 + 255
        {"8589934593.0.1", 0x00000100u},                                   // 2^33 + 1
        {"99999999999999", 0x00000000u},
    };
    for (const auto& c : cases) {
        char field[16] = {0};
        std::strncpy(field, c.text, sizeof(field) - 1);
        uint32_t got = 0xDEADBEEFu;
        const uint32_t ret = CCameraModule::GetIPVal(&got, field, sizeof(field));
        EXPECT_EQ(ret, 0u) << c.text;
        EXPECT_EQ(got, c.want) << c.text;
    }
}

}  // namespace
