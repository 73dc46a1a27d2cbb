// The device layer against independent references: calibration files whose
// numbers carry the blanks and line breaks an XML writer may put around them.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "frame_test_util.h"

namespace {

class HostileInput8 : public frametest::GigeWorldTest {};

// A calibration file of two blocks: RGBD_1 names its width by the text
// width1 and has the depth intrinsics fx1 (fy alike) and principal point
// (320, 240); RGBD_2 has the Camera element camera2 (none when empty) and
// the depth intrinsics 1000, 1000, 100, 50. Everything else is sound.
std::string TwoBlockCalib(const std::string& width1, const std::string& fx1, const std::string& camera2 = "") {
    auto block = [](int b, const std::string& camera, const std::string& fx, const char* cx, const char* cy) {
        const std::string tag = "RGBD_" + std::to_string(b);
        return "<" + tag + ">" + camera + "<Left_correct><Intrins fx=\"" + fx + "\" fy=\"" + fx + "\" cx=\"" + cx +
               "\" cy=\"" + cy +
               "\"/></Left_correct><Left_correct_2_RGB><RotMat r00=\"1\" r01=\"0\" r02=\"0\" r10=\"0\" r11=\"1\" "
               "r12=\"0\" r20=\"0\" r21=\"0\" r22=\"1\"/><TVec t0=\"-50\" t1=\"1\" t2=\"7\"/></Left_correct_2_RGB>"
               "<RGB><Intrins fx=\"520\" fy=\"521\" cx=\"322\" cy=\"239\"/><Distort k1=\"0\" k2=\"0\" p1=\"0\" "
               "p2=\"0\" k3=\"0\"/></RGB></" +
               tag + ">\n";
    };
    return "<?xml version=\"1.0\"?>\n<Calib>\n" + block(1, "<Camera img_w=\"" + width1 + "\"/>", fx1, "320", "240") +
           block(2, camera2, "1000", "100", "50") + "</Calib>\n";
}

// The width of a block and its float values are numbers however an XML
// writer spaces them: blanks, tabs and line breaks before or after the
// digits (a line break inside an attribute reaches the reader as it stands).
// A width written " 640" or "640\n" was no width at all, so a 640-wide map
// silently took the other block (RGBD_2, calibrated for another size) and
// its points came back with status 0 under the wrong focal length and
// principal point; a focal length written "500\n" made the calibration
// unusable (no data). Each form gives the points of the double-precision
// pinhole reference of RGBD_1 ((u - cx) d / (fx + e), (v - cy) d / (fy + e),
// d, e the float epsilon) and the read-out of RGBD_1's depth camera. An
// RGBD_2 naming its width with blanks around it was refused as a block for
// another width (no data).
TEST_F(HostileInput8, NumbersWithBlanksAroundThemReadAsTheirValues) {
    const struct {
        const char* width;
        const char* fx;
    } cases[] = {
        {"640", "500"},         {" 640", "500\n"},  {"640 ", "\t500\t"},
        {"\t640\n", " 500 \n"}, {"\n640", "\n500"}, {"640\r\n", "500\r\n"},
    };
    const uint32_t w = 640, h = 480;
    std::vector<uint16_t> depth(size_t{w} * h);
    for (size_t i = 0; i < depth.size(); ++i) depth[i] = static_cast<uint16_t>(100 + (i * 13) % 5000);
    const double f = static_cast<double>(500.0f + FLT_EPSILON), cx = 320.0, cy = 240.0;
    for (const auto& c : cases) {
        std::string what = std::string("img_w \"") + c.width + "\" fx \"" + c.fx + "\"";
        for (char& ch : what) {
            if (ch == '\n') ch = 'N';
            if (ch == '\r') ch = 'R';
            if (ch == '\t') ch = 'T';
        }
        const std::string xml = TwoBlockCalib(c.width, c.fx);
        QXSIM_SetDeviceFile(gige_, "RGBDSensorCali", xml.data(), xml.size());
        void* hd = frametest::Open(gige_);
        ASSERT_NE(hd, nullptr);
        _QX3D_RGBD_IMAGE_DATA_ in = frametest::DepthImage640(depth.data()), pts{};
        EXPECT_EQ(QX3D_RGBD_MapDepthToPointCloud(hd, &in, &pts), 0u) << what;
        std::vector<float> got(size_t{w} * h * 3, NAN);
        if (pts.pData != nullptr && pts.nDataLen == w * h * 12) std::memcpy(got.data(), pts.pData, pts.nDataLen);
        const size_t wrong = frametest::CloudMismatches(got.data(), depth.data(), w, h, f, f, cx, cy);
        EXPECT_EQ(wrong, 0u) << what;
        _QX3D_RGBD_CALIB_INFO_ info;
        std::memset(&info, 0xFF, sizeof(info));
        EXPECT_EQ(QX3D_RGBD_GetCalibInfo(hd, QX3D_RGBD_COORDINATE_DEPTH, &info), 0u) << what;
        const float want[9] = {500, 0, 320, 0, 500, 240, 0, 0, 1};
        for (int k = 0; k < 9; ++k) EXPECT_EQ(info.fIntrinsic[k], want[k]) << what << " entry " << k;
        EXPECT_EQ(QX3D_RGBD_CloseDevice(&hd), 0u);
    }
    // RGBD_2 naming its own width with blanks around it serves a map of that
    // width (it was refused as a block for another width: no data).
    const uint32_t w2 = 1280, h2 = 960;
    std::vector<uint16_t> depth2(size_t{w2} * h2);
    for (size_t i = 0; i < depth2.size(); ++i) depth2[i] = static_cast<uint16_t>(100 + (i * 13) % 5000);
    const double f2 = static_cast<double>(1000.0f + FLT_EPSILON);
    for (const char* width2 : {"1280", " 1280 ", "\n1280\r\n"}) {
        const std::string xml = TwoBlockCalib("640", "500", std::string("<Camera img_w=\"") + width2 + "\"/>");
        QXSIM_SetDeviceFile(gige_, "RGBDSensorCali", xml.data(), xml.size());
        void* hd = frametest::Open(gige_);
        ASSERT_NE(hd, nullptr);
        _QX3D_RGBD_IMAGE_DATA_ in = frametest::DepthImage640(depth2.data()), pts{};
        in.nWidth = w2;
        in.nHeight = h2;
        in.nDataLen = w2 * h2 * 2;
        EXPECT_EQ(QX3D_RGBD_MapDepthToPointCloud(hd, &in, &pts), 0u) << "RGBD_2 img_w " << std::strlen(width2);
        if (pts.pData != nullptr && pts.nDataLen == w2 * h2 * 12) {
            const float* p = reinterpret_cast<const float*>(pts.pData);
            size_t wrong = 0;
            for (uint32_t v = 0; v < h2; ++v) {
                for (uint32_t u = 0; u < w2; ++u) {
                    const size_t i = size_t{v} * w2 + u;
                    const double d = depth2[i];
                    const double ref[3] = {(u - 100.0) * d / f2, (v - 50.0) * d / f2, d};
                    for (int a = 0; a < 3; ++a) {
                        if (!(std::fabs(p[3 * i + a] - ref[a]) <= 1e-5 * std::fabs(ref[a]) + 1e-3)) ++wrong;
                    }
                }
            }
            EXPECT_EQ(wrong, 0u) << "RGBD_2 img_w " << std::strlen(width2);
        }
        EXPECT_EQ(QX3D_RGBD_CloseDevice(&hd), 0u);
    }
}

}  // namespace
