// The device layer against independent references: its small exported
// utilities over the whole double range, address texts with parts beyond 32
// bits, and point clouds of focal lengths far below the float epsilon.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "CameraModule.h"
#include "frame_test_util.h"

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

class HostileInput7 : public frametest::GigeWorldTest {};

// The conversion divides by the focal length plus the float epsilon e, in
// float: every focal length below about 6e-15 gives the divisor e itself and
// so the same points, finite and true, as 1e-20 does. Focal lengths from
// 1e-32 down to the smallest subnormal were refused as calibrations "beyond
// the float range" (no data) while 1e-20 worked. Each gives the points of
// the double-precision reference ((u - cx) d / (fx + e), (v - cy) d /
// (fy + e), d), bit for bit those of 1e-20; a large principal point over
// such a focal length (points truly beyond the float range) is still refused.
TEST_F(HostileInput7, PointCloudOfFocalLengthsBelowTheEpsilonIsThatOfTheEpsilon) {
    const uint32_t w = 640, h = 480;
    std::vector<uint16_t> depth(size_t{w} * h);
    for (size_t i = 0; i < depth.size(); ++i) {
        static const uint16_t kValues[] = {0, 1, 65535, 1000, 65534, 37, 4096};
        depth[i] = kValues[(i * 7 + i / w) % std::size(kValues)];
    }
    // The points of one calibration, or an empty vector when it is refused.
    auto cloud = [&](const char* fx, const char* fy, const char* cx, const char* cy, uint32_t* ret) {
        const std::string xml = frametest::CalibText([&](int, const std::string& e, const std::string& n) {
            if (e != "Depth") return std::string();
            return std::string(n == "fx" ? fx : n == "fy" ? fy : n == "cx" ? cx : cy);
        });
        void* hd = frametest::Open(gige_);
        EXPECT_NE(hd, nullptr);
        std::ofstream("RGBDSensorCali_" + frametest::SerialOf(gige_) + ".xml") << xml;
        _QX3D_RGBD_IMAGE_DATA_ in = frametest::DepthImage640(depth.data()), pts{};
        *ret = QX3D_RGBD_MapDepthToPointCloud(hd, &in, &pts);
        std::vector<float> out;
        if (*ret == 0 && pts.pData != nullptr && pts.nDataLen == w * h * 12) {
            out.resize(size_t{w} * h * 3);
            std::memcpy(out.data(), pts.pData, pts.nDataLen);
        }
        EXPECT_EQ(QX3D_RGBD_CloseDevice(&hd), 0u);
        return out;
    };
    uint32_t ret = 0;
    const std::vector<float> base = cloud("1e-20", "1e-20", "319.5", "240", &ret);
    ASSERT_EQ(ret, 0u);
    ASSERT_EQ(base.size(), size_t{w} * h * 3);
    // The reference: the focal lengths are all epsilon.
    const double fe = static_cast<double>(1e-20f + FLT_EPSILON), cx = 319.5, cy = 240.0;
    const size_t wrong = frametest::CloudMismatches(base.data(), depth.data(), w, h, fe, fe, cx, cy);
    ASSERT_EQ(wrong, 0u);
    for (const char* f : {"1e-32", "1e-38", "1.5e-45"}) {
        const std::vector<float> got = cloud(f, f, "319.5", "240", &ret);
        EXPECT_EQ(ret, 0u) << "fx = fy = " << f;
        EXPECT_TRUE(got == base) << "fx = fy = " << f;
    }
    EXPECT_TRUE(cloud("1e-20", "1e-40", "319.5", "240", &ret) == base);
    EXPECT_EQ(ret, 0u);
    // 1e30 * 65535 / e is far beyond the float range.
    cloud("1e-38", "1e-38", "1e30", "240", &ret);
    EXPECT_EQ(ret, QX3D_RGBD_E_NODATA);
}

}  // namespace
