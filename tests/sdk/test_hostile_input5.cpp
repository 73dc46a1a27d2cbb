// The device layer at the edges of its value ranges: point clouds of extreme
// depth intrinsics against a double-precision reference; parameter files
// read back bit for bit, and refused as a whole when damaged.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <iterator>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "frame_test_util.h"

using frametest::World;

namespace {

// A calibration file with one block per width (640 and 1280) whose depth
// intrinsics are the given texts; every other value is sound.
std::string CalibWithDepthIntrinsics(const char* fx, const char* fy, const char* cx, const char* cy) {
    return frametest::CalibText([&](int, const std::string& elem, const std::string& name) -> std::string {
        if (elem != "Depth") return "";
        return name == "fx" ? fx : name == "fy" ? fy : name == "cx" ? cx : cy;
    });
}

class HostileInput5 : public frametest::GigeWorldTest {};

// ------------------------------------------------------------ point clouds

// Depth intrinsics at the edges of what the conversion takes, over a map
// holding 0, 1, 65535 and values between: a conversion that succeeds gives,
// at every pixel, the point ((u - cx) d / (fx + e), (v - cy) d / (fy + e), d)
// of a double-precision reference, finite (e is the float epsilon the
// conversion adds to a focal length); intrinsics whose points would leave
// the float range, or with a focal length that is not positive, are refused
// as no data.
TEST_F(HostileInput5, PointCloudAtTheEdgesOfTheIntrinsicsIsTrueOrRefused) {
    struct Case {
        const char *fx, *fy, *cx, *cy;
        bool works;
    } cases[] = {
        {"500", "500", "320", "240", true},
        {"1e-20", "1e-20", "320", "240", true},   // the focal length is all epsilon
        {"500", "500", "1e20", "-1e20", true},    // principal point far off the map
        {"1e30", "1e30", "-1e30", "1e30", true},  // u - cx rounds to -cx in float
        {"0.5", "2e-7", "319.5", "239.5", true},  // fy and epsilon of one size
        {"-500", "500", "320", "240", false},     // focal lengths must be positive
        {"500", "-480.5", "319.5", "239.5", false},
        {"-0", "500", "320", "240", false},
    };
    const uint32_t w = 640, h = 480;
    std::vector<uint16_t> depth(size_t{w} * h);
    for (size_t i = 0; i < depth.size(); ++i) {
        static const uint16_t kValues[] = {0, 1, 65535, 1000, 65534, 37, 4096};
        depth[i] = kValues[(i * 7 + i / w) % std::size(kValues)];
    }
    for (const Case& c : cases) {
        const std::string what = std::string("fx ") + c.fx + " fy " + c.fy + " cx " + c.cx + " cy " + c.cy;
        void* hd = frametest::Open(gige_);
        ASSERT_NE(hd, nullptr);
        std::ofstream("RGBDSensorCali_" + frametest::SerialOf(gige_) + ".xml")
            << CalibWithDepthIntrinsics(c.fx, c.fy, c.cx, c.cy);
        _QX3D_RGBD_IMAGE_DATA_ in = frametest::DepthImage640(depth.data()), pts{};
        const uint32_t r = QX3D_RGBD_MapDepthToPointCloud(hd, &in, &pts);
        if (c.works) {
            EXPECT_EQ(r, 0u) << what;
        }
        if (r != 0) {
            EXPECT_EQ(r, QX3D_RGBD_E_NODATA) << what;
            EXPECT_EQ(pts.pData, nullptr) << what;
        } else {
            ASSERT_NE(pts.pData, nullptr) << what;
            ASSERT_EQ(pts.nDataLen, w * h * 12) << what;
            const double k[4] = {std::strtod(c.fx, nullptr), std::strtod(c.fy, nullptr), std::strtod(c.cx, nullptr),
                                 std::strtod(c.cy, nullptr)};
            // The file's values as the float attributes they are read into;
            // the focal lengths with the epsilon added in float.
            const double fx = static_cast<float>(k[0]) + FLT_EPSILON, fy = static_cast<float>(k[1]) + FLT_EPSILON;
            const double cx = static_cast<float>(k[2]), cy = static_cast<float>(k[3]);
            const float* p = reinterpret_cast<const float*>(pts.pData);
            size_t notFinite = 0, wrong = 0;
            for (uint32_t v = 0; v < h; ++v) {
                for (uint32_t u = 0; u < w; ++u) {
                    const size_t i = size_t{v} * w + u;
                    const double d = depth[i];
                    const double ref[3] = {(u - cx) * d / fx, (v - cy) * d / fy, d};
                    for (int a = 0; a < 3; ++a) {
                        const double got = p[3 * i + a];
                        if (!std::isfinite(got)) {
                            ++notFinite;
                        } else if (!(std::fabs(got - ref[a]) <= 1e-5 * std::fabs(ref[a]) + 1e-3)) {
                            if (wrong++ < 3)
                                ADD_FAILURE() << what << ": pixel (" << u << ", " << v << ") axis " << a << " got "
                                              << got << ", reference " << ref[a];
                        }
                    }
                }
            }
            EXPECT_EQ(notFinite, 0u) << what << ": values that are not finite, reported as success";
            EXPECT_EQ(wrong, 0u) << what;
        }
        EXPECT_EQ(QX3D_RGBD_CloseDevice(&hd), 0u);
    }
}

// ------------------------------------------------------------ parameter files

class HostileParamFiles : public frametest::OpenGigeTest {
protected:
    static std::string Read(const char* path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void Write(const char* path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    // Every stored value of the camera, as the camera saves them, and the
    // user name of its list record (which a saved text also sets).
    std::string State() {
        EXPECT_EQ(QX3D_RGBD_ExportAllParam(handle_, "state.txt"), 0u);
        _QX3D_RGBD_DEVICE_INFO_ info{};
        EXPECT_EQ(QX3D_RGBD_GetDeviceInfo(handle_, &info), 0u);
        return Read("state.txt") + "|" + std::string(info.chUserDefinedName, strnlen(info.chUserDefinedName, 16));
    }
    float Float(const char* key) {
        _QX3D_RGBD_PARAM_ p{};
        EXPECT_EQ(QX3D_RGBD_GetParam(handle_, key, &p), 0u) << key;
        return p.ParamInfo.stFloatValue.fCurValue;
    }
};

// Values unlike the defaults in every kind of node, the chunk switches and
// floats whose lowest mantissa bit is set.
const char kStateA[] =
    "QxCameraFeatures 1\n"
    "AcquisitionFrameRate=29.9999981\nExposureTime=100.000008\nGain=15.9999981\nUserDefinedValue=-1099511627776\n"
    "GevSCPSPacketSize=8996\nGevHeartbeatTimeout=59999\nWidth=1280\nTriggerMode=1\nTriggerSource=7\n"
    "DeviceUserID=abcdefghijklmno\nChunkModeActive=0\nChunkSelector=24\nChunkEnable=0\n";
// The same nodes at other values.
const char kStateB[] =
    "QxCameraFeatures 1\n"
    "AcquisitionFrameRate=10\nExposureTime=20000\nGain=2\nUserDefinedValue=3\nGevSCPSPacketSize=1500\n"
    "GevHeartbeatTimeout=3000\nWidth=640\nTriggerMode=0\nTriggerSource=0\nDeviceUserID=other\n"
    "ChunkModeActive=1\nChunkSelector=24\nChunkEnable=1\n";

// A saved file read back gives every value bit for bit; a file with a bad
// value anywhere is refused and leaves every value as it was, also those
// its sound lines before and after the bad one name.
TEST_F(HostileParamFiles, RoundTripIsExactAndAFileWithABadLineChangesNothing) {
    Write("a.txt", kStateA);
    ASSERT_EQ(QX3D_RGBD_ImportAllParam(handle_, "a.txt"), 0u);
    const std::string a = State();
    const float fGain = Float("Gain"), fRate = Float("AcquisitionFrameRate");
    ASSERT_EQ(QX3D_RGBD_ExportAllParam(handle_, "saved.txt"), 0u);
    Write("b.txt", kStateB);
    ASSERT_EQ(QX3D_RGBD_ImportAllParam(handle_, "b.txt"), 0u);
    const std::string b = State();
    ASSERT_NE(a, b);
    ASSERT_EQ(QX3D_RGBD_ImportAllParam(handle_, "saved.txt"), 0u);
    EXPECT_EQ(State(), a);
    EXPECT_EQ(std::memcmp(&fGain, &(const float&)Float("Gain"), 4), 0);
    EXPECT_EQ(std::memcmp(&fRate, &(const float&)Float("AcquisitionFrameRate"), 4), 0);

    const char* bad[] = {"TriggerMode=abc",    "Gain=99", "Width=1000", "ChunkSelector=5", "UserDefinedValue=1.5",
                         "ChunkModeActive=yes"};
    const std::string body = std::string(kStateA).substr(std::string("QxCameraFeatures 1\n").size());
    for (const char* line : bad) {
        for (int at = 0; at < 3; ++at) {  // first, middle, last line
            std::string text = body;
            const size_t pos = at == 0 ? 0 : at == 2 ? text.size() : text.find("Width=");
            text.insert(pos, std::string(line) + "\n");
            ASSERT_EQ(QX3D_RGBD_ImportAllParam(handle_, "b.txt"), 0u);
            Write("bad.txt", "QxCameraFeatures 1\n" + text);
            EXPECT_NE(QX3D_RGBD_ImportAllParam(handle_, "bad.txt"), 0u) << line << " at " << at;
            EXPECT_TRUE(State() == b) << line << " at " << at << ": a refused file changed the camera";
        }
    }
}

// A saved file cut short at any byte: a cut inside a line is refused and
// changes nothing (its last value would otherwise be taken with digits
// missing); a cut at a line end is a shorter file of whole lines.
TEST_F(HostileParamFiles, FileCutInsideALineIsRefusedAndChangesNothing) {
    Write("a.txt", kStateA);
    ASSERT_EQ(QX3D_RGBD_ImportAllParam(handle_, "a.txt"), 0u);
    ASSERT_EQ(QX3D_RGBD_ExportAllParam(handle_, "saved.txt"), 0u);
    const std::string saved = Read("saved.txt");
    Write("b.txt", kStateB);
    ASSERT_EQ(QX3D_RGBD_ImportAllParam(handle_, "b.txt"), 0u);
    const std::string b = State();
    // In every line: after its first character, after its '=' and before
    // its line feed.
    std::vector<size_t> cuts;
    for (size_t begin = 0, end; (end = saved.find('\n', begin)) != std::string::npos; begin = end + 1) {
        const size_t eq = saved.find('=', begin);
        cuts.push_back(begin + 1);
        if (eq < end) cuts.push_back(eq + 1);
        cuts.push_back(end);
    }
    size_t taken = 0;
    for (size_t len : cuts) {
        Write("cut.txt", saved.substr(0, len));
        const uint32_t r = QX3D_RGBD_ImportAllParam(handle_, "cut.txt");
        if (r == 0) ++taken;
        const std::string now = State();
        if (now != b) {
            ADD_FAILURE() << "cut at " << len << " (result " << r << ") changed the camera: ..."
                          << saved.substr(len > 20 ? len - 20 : 0, len > 20 ? 20 : len);
            ASSERT_EQ(QX3D_RGBD_ImportAllParam(handle_, "b.txt"), 0u);
        }
    }
    EXPECT_EQ(taken, 0u) << "files cut inside a line were taken";
}

}  // namespace
