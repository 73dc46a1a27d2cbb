// The device layer fed hostile data: calibration files with extreme but
// finite values, binary configuration files, frames whose headers disagree
// with their payloads, and entry points called with hostile arguments.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "QxPlatform.h"
#include "frame_test_util.h"
#include "qx_test_simd.h"

using frametest::CalibText;
using frametest::World;

namespace {

class HostileInput : public frametest::GigeWorldTest {};

// ------------------------------------------------------------ point clouds

// Calibration values that are finite but so extreme that the points of a
// deep map leave the float range: the conversion either refuses the map or
// gives finite points, never infinities with success.
TEST_F(HostileInput, PointCloudOfExtremeCalibrationIsFiniteOrRefused) {
    struct Case {
        const char* what;
        const char* name;
        const char* text;
        const char* name2;
        const char* text2;
        bool works;  // the points stay far inside the float range
    } cases[] = {
        {"cx near the float limit", "cx", "3e38", nullptr, nullptr, false},
        {"cy hugely negative", "cy", "-1e35", nullptr, nullptr, false},
        {"large cx over a tiny fx", "cx", "1e30", "fx", "1e-30", false},
        {"large cy over a tiny fy", "cy", "1e27", "fy", "1e-37", false},
        {"principal point far off the map", "cx", "1e20", "cy", "-1e20", true},
        {"tiny focal lengths", "fx", "1e-20", "fy", "1e-20", true},
    };
    for (const Case& c : cases) {
        const std::string xml = CalibText([&](int b, const std::string& e, const std::string& n) {
            if (b != 1 || e != "Depth") return std::string();
            if (n == c.name) return std::string(c.text);
            if (c.name2 != nullptr && n == c.name2) return std::string(c.text2);
            return std::string();
        });
        void* h = frametest::Open(gige_);
        ASSERT_NE(h, nullptr);
        std::ofstream("RGBDSensorCali_" + frametest::SerialOf(gige_) + ".xml") << xml;
        std::vector<uint16_t> depth(640 * 480, 65535);
        _QX3D_RGBD_IMAGE_DATA_ in = frametest::DepthImage640(depth.data()), pts{};
        const uint32_t r = QX3D_RGBD_MapDepthToPointCloud(h, &in, &pts);
        if (c.works) {
            EXPECT_EQ(r, 0u) << c.what;
        }
        if (r == 0) {
            ASSERT_NE(pts.pData, nullptr) << c.what;
            const float* p = reinterpret_cast<const float*>(pts.pData);
            size_t bad = 0;
            for (size_t i = 0; i < size_t{640} * 480 * 3; ++i) bad += std::isfinite(p[i]) ? 0 : 1;
            EXPECT_EQ(bad, 0u) << c.what << ": values that are not finite, reported as success";
        } else {
            EXPECT_EQ(r, QX3D_RGBD_E_NODATA) << c.what;
            EXPECT_EQ(pts.pData, nullptr) << c.what;
        }
        EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
    }
}

// Registration into the colour camera (the frame path, "ImageAlign" 1) and
// the RGBD image with extreme but finite colour intrinsics, distortion and
// extrinsics: no pixel lands outside the map and no value is converted out
// of its range; every delivered image holds what its size says.
TEST_F(HostileInput, RegistrationWithExtremeCalibrationStaysInsideItsMap) {
    struct Case {
        const char* elem;
        const char* name;
        const char* text;
    } cases[] = {
        {"Colour", "fx", "3e38"}, {"Colour", "cx", "-3e38"}, {"Colour", "fy", "1e-37"}, {"Colour", "cy", "3e38"},
        {"Dist", "k1", "3e38"},   {"Dist", "p2", "-3e38"},   {"R", "r00", "3e38"},      {"R", "r22", "-3e38"},
        {"T", "t2", "3e38"},      {"T", "t0", "-3e38"},      {"Depth", "cx", "3e38"},   {"Depth", "fx", "3e38"},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.elem) + "." + c.name + "=" + c.text;
        const std::string xml = CalibText([&](int b, const std::string& e, const std::string& n) {
            return b == 1 && e == c.elem && n == c.name ? std::string(c.text) : std::string();
        });
        void* h = frametest::Open(gige_);
        ASSERT_NE(h, nullptr);
        std::ofstream("RGBDSensorCali_" + frametest::SerialOf(gige_) + ".xml") << xml;
        ASSERT_EQ(frametest::SetKey(h, "OutputRgbd", 1), 0u);
        ASSERT_EQ(QX3D_RGBD_Start(h), 0u);
        ASSERT_EQ(QXSIM_EmitFrames(gige_, 1), 0);
        _QX3D_RGBD_FRAME_DATA_ f;
        // The frame comes: depth (registered), colour and RGBD images.
        ASSERT_EQ(QX3D_RGBD_FetchFrame(h, &f, 60000), 0u) << what;
        EXPECT_EQ(f.nImageCount, 3u) << what;
        for (uint32_t i = 0; i < f.nImageCount; ++i) {
            const auto& im = f.stImageData[i];
            const uint64_t bpp = im.nImageType == QX3D_RGBD_IMAGE_RGBD_40BIT ? 5 : ((im.nImageType >> 16) & 0xFF) / 8;
            ASSERT_GE(im.nDataLen, uint64_t{im.nWidth} * im.nHeight * bpp) << what;
            volatile uint8_t sink = 0;  // every byte is readable
            for (uint32_t k = 0; k < im.nDataLen; ++k) sink = sink ^ im.pData[k];
        }
        EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u) << what;
    }
}

// A depth map in a byte buffer at an odd address (the record's data is a
// byte pointer): the same points as from an aligned copy, at every vector
// level, and no misaligned 16-bit read.
TEST_F(HostileInput, PointCloudOfAMapAtAnOddAddress) {
    using qx::common::SimdLevel;
    void* h = frametest::Open(gige_);
    ASSERT_NE(h, nullptr);
    std::vector<uint16_t> depth(640 * 480);
    ASSERT_EQ(QXSIM_RenderDepth(gige_, 640, depth.data()), 0);
    std::vector<uint8_t> odd(depth.size() * 2 + 1);
    std::memcpy(odd.data() + 1, depth.data(), depth.size() * 2);
    auto cloud = [&](uint8_t* data, std::vector<float>* out) {
        _QX3D_RGBD_IMAGE_DATA_ in = frametest::DepthImage640(data), pts{};
        const uint32_t r = QX3D_RGBD_MapDepthToPointCloud(h, &in, &pts);
        if (r == 0) {
            const float* p = reinterpret_cast<const float*>(pts.pData);
            out->assign(p, p + size_t{640} * 480 * 3);
        }
        return r;
    };
    for (SimdLevel level :
         qxtest::simdLevelsRun({SimdLevel::kPlain, SimdLevel::kSse42, SimdLevel::kAvx2, SimdLevel::kAvx512})) {
        qx::common::setSimdLevelCap(level);
        std::vector<float> aligned, shifted;
        ASSERT_EQ(cloud(reinterpret_cast<uint8_t*>(depth.data()), &aligned), 0u);
        ASSERT_EQ(cloud(odd.data() + 1, &shifted), 0u) << qxtest::simdLevelName(level);
        EXPECT_EQ(std::memcmp(aligned.data(), shifted.data(), aligned.size() * sizeof(float)), 0)
            << qxtest::simdLevelName(level);
    }
    qx::common::setSimdLevelCap(SimdLevel::kAvx512);
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
}

// A point cloud handed back by the session and passed in again as the bytes
// of a depth map (of the same size, and of a larger one, for which the
// session's point buffer grows): the points are those of a copy of these
// bytes, and the map is never read after it was freed or overwritten.
TEST_F(HostileInput, PointCloudBufferPassedBackAsTheDepthMap) {
    void* h = frametest::Open(gige_);
    ASSERT_NE(h, nullptr);
    std::vector<uint16_t> depth(640 * 480);
    ASSERT_EQ(QXSIM_RenderDepth(gige_, 640, depth.data()), 0);
    auto record = [](uint8_t* data, uint32_t w) {
        _QX3D_RGBD_IMAGE_DATA_ in{};
        in.nImageType = QX3D_RGBD_IMAGE_DEPTH_16U;
        in.nWidth = w;
        in.nHeight = w * 3 / 4;
        in.pData = data;
        in.nDataLen = w * (w * 3 / 4) * 2;
        return in;
    };
    for (uint32_t w : {640u, 1280u}) {
        _QX3D_RGBD_IMAGE_DATA_ in = record(reinterpret_cast<uint8_t*>(depth.data()), 640), pts{};
        ASSERT_EQ(QX3D_RGBD_MapDepthToPointCloud(h, &in, &pts), 0u);
        // The cloud's first bytes, read as a map of width w.
        _QX3D_RGBD_IMAGE_DATA_ again = record(pts.pData, w);
        ASSERT_LE(again.nDataLen, pts.nDataLen);
        std::vector<uint8_t> bytes(pts.pData, pts.pData + again.nDataLen);
        ASSERT_EQ(QX3D_RGBD_MapDepthToPointCloud(h, &again, &again), 0u) << w;
        const size_t n = size_t{w} * (w * 3 / 4) * 3;
        const std::vector<float> got(reinterpret_cast<const float*>(again.pData),
                                     reinterpret_cast<const float*>(again.pData) + n);
        _QX3D_RGBD_IMAGE_DATA_ copy = record(bytes.data(), w), expected{};
        ASSERT_EQ(QX3D_RGBD_MapDepthToPointCloud(h, &copy, &expected), 0u) << w;
        EXPECT_EQ(std::memcmp(got.data(), expected.pData, n * sizeof(float)), 0) << w;
    }
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
}

// ------------------------------------------------------------- ini files

void WriteBytes(const char* path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A binary line (a NUL inside) longer than the read buffer: its tail is part
// of that line and never read as a line of its own, as for a text line.
TEST(HostileIni, TailOfALongBinaryLineIsNotALine) {
    qxtest::ScopedTempDir dir;
    const std::string filler(253, 'y');
    struct Case {
        const char* what;
        std::string text;
        const char* section;
        int expected;
    } cases[] = {
        {"key in the tail", "[a]\nx" + std::string(1, '\0') + filler + "k=5\nk=6\n", "a", 6},
        {"section in the tail", "x" + std::string(1, '\0') + filler + "[a]\nk=5\n[a]\nk=6\n", "a", 6},
        {"text line for comparison", "[a]\nx" + std::string(1, 'z') + filler + "k=5\nk=6\n", "a", 6},
    };
    for (const Case& c : cases) {
        WriteBytes("cfg.ini", c.text);
        EXPECT_EQ(Linux_GetPrivateProfileInt(c.section, "k", -7, "cfg.ini"), c.expected) << c.what;
        char buf[16];
        EXPECT_EQ(Linux_GetPrivateProfileString(c.section, "k", "d", buf, sizeof buf, "cfg.ini"), 1u) << c.what;
        EXPECT_STREQ(buf, "6") << c.what;
    }
}

}  // namespace
