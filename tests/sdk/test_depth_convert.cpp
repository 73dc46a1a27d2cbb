// Depth conversion (registration into the colour camera, point clouds) and
// the calibration read-out, on sessions of virtual cameras.
#include <cmath>
#include <fstream>
#include <set>
#include <atomic>
#include <thread>

#include "frame_test_util.h"

using frametest::CountOf;
using frametest::Session;
using frametest::World;

namespace {

// A calibration file written by the test. Block b (1 or 2) has depth
// intrinsics {fx_b, fy, cx_b, cy}: fx 500/1000 and cx 300/600, so a point
// cloud tells which block served it. `omit` names elements left out
// ("RGBD_2", "Camera", "Left_correct", "Left_correct/Intrins", ...) and
// `drop_attr` attributes left out ("TVec.t2").
struct CalibSpec {
    // Width written into block 1's Camera element; block 2 always names the other of 640 and 1280,
    // so 640 (the default) gives block 2 a width of 1280.
    int img_w = 640;
    // Matched against bare element names, so "Camera", "RotMat", "TVec" and the like drop that
    // element from both blocks, while "RGBD_1" or "RGBD_2" skips a whole block.
    std::set<std::string> omit;
    std::set<std::string> drop_attr;
    // Only block 1's focal length follows this field; block 2 keeps 1000. Setting it to 0 writes
    // fx="0", which the read-out must treat as incomplete.
    float fx1 = 500.0f;
};

// Returns the attribute with its leading space, e.g. Attr(s, "TVec", "t0", -50) gives ` t0="-50"`,
// or an empty string when "elem.name" is in drop_attr, so the element is written without it. The
// colour Intrins is written as fixed text, so "Intrins.*" in drop_attr only reaches the depth
// intrinsics.
std::string Attr(const CalibSpec& s, const std::string& elem, const char* name, float value) {
    if (s.drop_attr.count(elem + "." + name)) return "";
    char b[64];
    std::snprintf(b, sizeof b, " %s=\"%g\"", name, static_cast<double>(value));
    return b;
}

// Writes the blocks in order 1 then 2 inside one Calib root, one line per block, leaving out
// whatever the spec omits; with a default spec the file holds both complete blocks.
std::string CalibXml(const CalibSpec& s) {
    std::string x = "<?xml version=\"1.0\"?>\n<Calib>\n";
    for (int b = 1; b <= 2; ++b) {
        const std::string blk = "RGBD_" + std::to_string(b);
        if (s.omit.count(blk)) continue;
        // Block 1 uses fx1 and cx 300, block 2 fx 1000 and cx 600; fy 500 and cy 240 are shared by
        // both blocks.
        const float fx = b == 1 ? s.fx1 : 1000.0f, cx = b == 1 ? 300.0f : 600.0f;
        auto has = [&](const char* e) { return !s.omit.count(e); };
        x += "<" + blk + ">";
        // Block 2 names the other of 640 and 1280.
        const int w = b == 1 ? s.img_w : (s.img_w == 1280 ? 640 : 1280);
        // The width in Camera is what a conversion compares with the map's width to choose a
        // block.
        if (has("Camera")) x += "<Camera img_w=\"" + std::to_string(w) + "\"/>";
        if (has("Left_correct")) {
            x += "<Left_correct>";
            if (has("Left_correct/Intrins"))
                x += "<Intrins" + Attr(s, "Intrins", "fx", fx) + Attr(s, "Intrins", "fy", 500) +
                     Attr(s, "Intrins", "cx", cx) + Attr(s, "Intrins", "cy", 240) + "/>";
            x += "</Left_correct>";
        }
        if (has("Left_correct_2_RGB")) {
            x += "<Left_correct_2_RGB>";
            // An identity rotation, so registration moves depth points only by the TVec
            // translation.
            if (has("RotMat"))
                x += "<RotMat r00=\"1\" r01=\"0\" r02=\"0\" r10=\"0\" r11=\"1\" r12=\"0\" r20=\"0\" r21=\"0\" "
                     "r22=\"1\"/>";
            if (has("TVec"))
                x += "<TVec" + Attr(s, "TVec", "t0", -50) + Attr(s, "TVec", "t1", 1) + Attr(s, "TVec", "t2", 7) + "/>";
            x += "</Left_correct_2_RGB>";
        }
        if (has("RGB")) {
            x += "<RGB>";
            // Fixed colour intrinsics and distortion; CalibInfo compares the read-out against
            // exactly these numbers.
            if (has("RGB/Intrins")) x += "<Intrins fx=\"520\" fy=\"521\" cx=\"322\" cy=\"239\"/>";
            if (has("Distort")) x += "<Distort k1=\"0.1\" k2=\"-0.2\" p1=\"0.003\" p2=\"0.004\" k3=\"0.5\"/>";
            x += "</RGB>";
        }
        x += "</" + blk + ">\n";
    }
    x += "</Calib>\n";
    return x;
}

// Replaces the session's downloaded calibration (read at its next load).
void WriteLocalCalib(int id, const std::string& xml) {
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the next conversion reads it.
    std::ofstream("RGBDSensorCali_" + frametest::SerialOf(id) + ".xml") << xml;
}

// Holds the pixels together with a record that points into them, so px must not be resized once
// Fill has run.
struct DepthMap {
    uint32_t w, h;
    std::vector<uint16_t> px;
    _QX3D_RGBD_IMAGE_DATA_ rec;
    // Members are initialised in declaration order (w, h, px), so px already has its w*h pixels
    // when Fill takes its address.
    DepthMap(uint32_t w_, uint32_t h_, uint16_t value) : w(w_), h(h_), px(size_t(w_) * h_, value) { Fill(); }
    void Fill() {
        // Zeroing first leaves every field that Fill does not set at 0.
        std::memset(&rec, 0, sizeof rec);
        rec.nImageType = QX3D_RGBD_IMAGE_DEPTH_16U;
        rec.nWidth = w;
        rec.nHeight = h;
        rec.pData = reinterpret_cast<uint8_t*>(px.data());
        // Length in bytes at 2 per pixel: 640 x 480 gives 614400, the figure the one-byte-short
        // case expects in its log line.
        rec.nDataLen = w * h * 2;
        // A marker value that tests check survives into the converted output record.
        rec.nFrameNum = 77;
    }
};

// X of the point at pixel (0, 0) of a constant-depth map: -cx * d / fx.
float FirstPointX(void* h, uint32_t w, uint32_t hgt, uint32_t* pRet) {
    // With constant depth 1000 mm, pixel (0, 0) maps to X = -cx * 1000 / fx of whichever block
    // served the map.
    DepthMap d(w, hgt, 1000);
    _QX3D_RGBD_IMAGE_DATA_ pts;
    std::memset(&pts, 0, sizeof pts);
    *pRet = QX3D_RGBD_MapDepthToPointCloud(h, &d.rec, &pts);
    // Returns NaN on failure, so callers must check *pRet before comparing the value.
    if (*pRet != 0) return NAN;
    // Points are stored as three floats (x, y, z) per pixel, so float 0 is the X of pixel (0, 0).
    return reinterpret_cast<const float*>(pts.pData)[0];
}

// Each test gets one opened GigE virtual camera. Tests that Close and reopen test h_ for null, and
// TearDown closes only a handle that is still set.
class DepthConvert : public ::testing::Test {
protected:
    void SetUp() override {
        id_ = World::AddCamera(QXSIM_TRANSPORT_GIGE);
        ASSERT_GT(id_, 0);
        h_ = frametest::Open(id_);
        ASSERT_NE(h_, nullptr);
    }
    void TearDown() override {
        if (h_) QX3D_RGBD_CloseDevice(&h_);
    }
    void Close() { QX3D_RGBD_CloseDevice(&h_); }
    // The world's log is read by the tests only after Close.
    World world_;
    int id_ = 0;
    void* h_ = nullptr;
};

// Each case damages one field of an otherwise valid 640x480 map; the conversion must refuse it
// with a parameter error, leave the output's pData null, and write that case's line to the log.
TEST_F(DepthConvert, InputChecksRefuseWithBadParameterAndOneLine) {
    DepthMap ok(640, 480, 1000);
    _QX3D_RGBD_IMAGE_DATA_ out;
    struct Case {
        const char* what;
        void (*shape)(DepthMap&);
        const char* line;
    } cases[] = {
        {"one byte short", [](DepthMap& d) { d.rec.nDataLen -= 1; },
         "nWidth 640  len (614399) not match Imagelen(614400)"},
        {"point-cloud type", [](DepthMap& d) { d.rec.nImageType = QX3D_RGBD_IMAGE_POINT_32F; },
         "enPixelType invalid[0x26000c0]"},
        {"null data", [](DepthMap& d) { d.rec.pData = nullptr; }, "pImageData is null"},
        {"zero width", [](DepthMap& d) { d.rec.nWidth = 0; }, "nWidth or nImageSize is 0"},
        {"zero length", [](DepthMap& d) { d.rec.nDataLen = 0; }, "nWidth or nImageSize is 0"},
        // 40000 x 53688 x 2 wraps to 72704 in 32 bits.
        {"size beyond the converter, length wrapping in 32 bits",
         [](DepthMap& d) {
             // 40000 x 53688 x 2 is 4295040000, which less 2^32 leaves 72704, so the length agrees
             // with the wrapped product and only the size limit can refuse the map.
             d.rec.nWidth = 40000;
             d.rec.nHeight = 53688;
             d.rec.nDataLen = 72704;
         },
         "above 4000 x 3000"},
        {"4001 wide",
         [](DepthMap& d) {
             // A single row of 4001 pixels with its exact length of 8002 bytes, so the width alone
             // exceeds the limit.
             d.rec.nWidth = 4001;
             d.rec.nHeight = 1;
             d.rec.nDataLen = 8002;
         },
         "above 4000 x 3000"},
    };
    for (const Case& c : cases) {
        // A fresh map for each case, so damage from one case never carries over to the next.
        DepthMap d(640, 480, 1000);
        c.shape(d);
        // Clearing out means a non-null pData afterwards can only have been written by the refused
        // call.
        std::memset(&out, 0, sizeof out);
        EXPECT_EQ(QX3D_RGBD_MapDepthToPointCloud(h_, &d.rec, &out), QX3D_RGBD_E_PARAMETER) << c.what;
        EXPECT_EQ(out.pData, nullptr) << c.what;
    }
    // Neither output is asked for.
    EXPECT_EQ(Session(h_)->DepthMapConvert(&ok.rec, nullptr, nullptr), QX3D_RGBD_E_PARAMETER);
    // No input record.
    EXPECT_EQ(Session(h_)->DepthMapConvert(nullptr, &out, nullptr), QX3D_RGBD_E_PARAMETER);
    // The undamaged map still converts, so the refusals come from the damaged fields rather than
    // from the session.
    EXPECT_EQ(QX3D_RGBD_MapDepthToPointCloud(h_, &ok.rec, &out), 0u);
    // Closing before reading the log; every case's line must then be present.
    Close();
    const std::string log = world_.Log();
    for (const Case& c : cases) EXPECT_NE(log.find(c.line), std::string::npos) << c.what;
}

// Block 1 names width 320 (block 2 then names 1280), so block selection succeeds and the 320x240
// map reaches the engine, which fails it with an algorithm error.
TEST_F(DepthConvert, MapBelowEngineMinimumFailsInTheEngine) {
    CalibSpec s;
    s.img_w = 320;  // a block for the width, so the map reaches the engine
    WriteLocalCalib(id_, CalibXml(s));
    DepthMap d(320, 240, 1000);
    _QX3D_RGBD_IMAGE_DATA_ out;
    std::memset(&out, 0, sizeof out);
    EXPECT_EQ(QX3D_RGBD_MapDepthToPointCloud(h_, &d.rec, &out), QX3D_RGBD_E_ALGORITHM);
}

// Point clouds of the scene's depth map lie on the scene's surfaces.
TEST_F(DepthConvert, PointCloudLiesOnTheSceneGeometry) {
    // Pixels start at 0 and the render fills them; any pixel left at 0 has no depth.
    DepthMap d(640, 480, 0);
    ASSERT_EQ(QXSIM_RenderDepth(id_, 640, d.px.data()), 0);
    _QX3D_RGBD_IMAGE_DATA_ pts;
    std::memset(&pts, 0, sizeof pts);
    ASSERT_EQ(QX3D_RGBD_MapDepthToPointCloud(h_, &d.rec, &pts), 0u);
    EXPECT_EQ(pts.nImageType, QX3D_RGBD_IMAGE_POINT_32F);
    // 12 bytes per point: three 4-byte floats for each of the 640 x 480 pixels.
    EXPECT_EQ(pts.nDataLen, 640u * 480u * 12u);
    EXPECT_EQ(pts.nFrameNum, 77u);
    const float* p = reinterpret_cast<const float*>(pts.pData);
    int on = 0, valid = 0;
    for (int i = 0; i < 640 * 480; ++i) {
        const double z = d.px[i];
        // A pixel without depth must give a point whose Z is 0.
        if (z == 0) {
            EXPECT_EQ(p[3 * i + 2], 0.0f);
            continue;
        }
        ++valid;
        const double x = p[3 * i], y = p[3 * i + 1];
        // At z 2000 the tolerance is 0.004 * 2000 + 1 = 9 mm.
        const double tol = 0.004 * z + 1.0;  // depth is rounded to whole millimetres
        // Sphere centred at (-250, 50, 1300) with radius 250, in point coordinates.
        const double sx = x + 250, sy = y - 50, sz = p[3 * i + 2] - 1300;
        // Wall at depth 2000, floor at y 500, box spanning x 100..400, y -200..100 and z
        // 1000..1200.
        const bool wall = std::fabs(z - 2000) < tol;
        const bool floor = std::fabs(y - 500) < tol;
        const bool sphere = std::fabs(std::sqrt(sx * sx + sy * sy + sz * sz) - 250) < tol;
        const bool box =
            x > 100 - tol && x < 400 + tol && y > -200 - tol && y < 100 + tol && z > 1000 - tol && z < 1200 + tol;
        if (wall || floor || sphere || box) ++on;
    }
    // At least 256000 of the 307200 pixels must carry depth, so that the surface check covers most
    // of the image.
    ASSERT_GT(valid, 640 * 400);
    // At most 0.5% of valid points may miss every surface: with 300000 valid points, 1500 may be
    // off.
    EXPECT_GE(on, valid - valid / 200) << "points off every surface";
}

// Registration into the colour camera against the scene's truth seen by it.
TEST_F(DepthConvert, RegisteredDepthMatchesColourCameraTruth) {
    DepthMap d(640, 480, 0);
    ASSERT_EQ(QXSIM_RenderDepth(id_, 640, d.px.data()), 0);
    std::vector<uint16_t> truth(640 * 480);
    ASSERT_EQ(QXSIM_GroundTruthColourDepth(id_, 640, truth.data()), 0);
    // The input record is copied and then used as both input and output; the output replaces pData
    // but must keep the other fields.
    _QX3D_RGBD_IMAGE_DATA_ reg = d.rec;
    ASSERT_EQ(Session(h_)->DepthMapConvert(&reg, &reg, nullptr), 0u);
    // The registered map is written to the session's own depth buffer, not to the caller's pixels.
    EXPECT_EQ(reg.pData, CManagerTestAccess::DepthBuffer(Session(h_)));
    EXPECT_EQ(reg.nFrameNum, 77u) << "the output record keeps the input's other fields";
    int valid = 0;
    const double share =
        frametest::RegisteredAgreement(reinterpret_cast<const uint16_t*>(reg.pData), truth.data(), 640, 480, &valid);
    // At least 192000 pixels must be compared, and 95% of them must agree with what the colour
    // camera sees.
    EXPECT_GT(valid, 640 * 300);
    EXPECT_GE(share, 0.95);
    // A point cloud afterwards leaves the registered map alone.
    std::vector<uint8_t> before(reg.pData, reg.pData + reg.nDataLen);
    _QX3D_RGBD_IMAGE_DATA_ pts;
    std::memset(&pts, 0, sizeof pts);
    ASSERT_EQ(QX3D_RGBD_MapDepthToPointCloud(h_, &d.rec, &pts), 0u);
    EXPECT_EQ(std::memcmp(before.data(), CManagerTestAccess::DepthBuffer(Session(h_)), before.size()), 0);
}

// Each output lives in its own buffer, which only a conversion asking for
// that output replaces: a larger map converted for the other output leaves
// an earlier registered map, or an earlier point cloud, in place and intact
// (a frame callback or RGBD step may still be reading it).
TEST_F(DepthConvert, LargerMapForTheOtherOutputLeavesAnEarlierOutputInPlace) {
    // Runs once with registration first and once with a point cloud first; SCOPED_TRACE labels
    // each failure with its order.
    for (bool registerFirst : {true, false}) {
        SCOPED_TRACE(registerFirst);
        // The previous pass ended with Close, so each order starts from a freshly opened session.
        if (!h_) h_ = frametest::Open(id_);
        // The large map has four times the pixels, so a shared or undersized buffer would have to
        // grow.
        DepthMap small(640, 480, 0), large(1280, 960, 0);
        ASSERT_EQ(QXSIM_RenderDepth(id_, 640, small.px.data()), 0);
        ASSERT_EQ(QXSIM_RenderDepth(id_, 1280, large.px.data()), 0);
        _QX3D_RGBD_IMAGE_DATA_ first = small.rec, second;
        std::memset(&second, 0, sizeof second);
        CManager* s = Session(h_);
        if (registerFirst) {
            ASSERT_EQ(s->DepthMapConvert(&first, &first, nullptr), 0u);
        } else {
            ASSERT_EQ(s->DepthMapConvert(&small.rec, nullptr, &first), 0u);
        }
        // A copy of the first output, to check it is still intact after the larger conversion.
        const std::vector<uint8_t> before(first.pData, first.pData + first.nDataLen);
        if (registerFirst) {
            ASSERT_EQ(s->DepthMapConvert(&large.rec, nullptr, &second), 0u);
            // The registered map's pointer must still be the session's depth buffer, i.e. it was
            // not reallocated or moved.
            ASSERT_EQ(first.pData, CManagerTestAccess::DepthBuffer(s));
        } else {
            ASSERT_EQ(s->DepthMapConvert(&large.rec, &second, nullptr), 0u);
            ASSERT_EQ(first.pData, reinterpret_cast<uint8_t*>(CManagerTestAccess::PointBuffer(s)));
        }
        EXPECT_EQ(std::memcmp(before.data(), first.pData, before.size()), 0);
        // Closing ends the pass, so the next pass reopens through the check at the top of the
        // loop.
        Close();
    }
}

// The block is chosen by the map's width, and chosen again when it changes.
TEST_F(DepthConvert, CalibrationBlockFollowsTheWidth) {
    // Each step converts a constant-depth map of the given width and compares the return code and,
    // on success, the X of pixel (0, 0).
    struct Step {
        uint32_t width;
        uint32_t ret;
        float x;  // -cx * 1000 / fx of the expected block
    };
    struct Case {
        const char* what;
        CalibSpec spec;
        std::vector<Step> steps;
    };
    CalibSpec full, no2, wide;
    no2.omit = {"RGBD_2"};
    wide.img_w = 1280;  // RGBD_1 names 1280: a 640 map takes RGBD_2
    // Expected X under block 1 and under block 2, from each block's cx and fx at depth 1000.
    const float b1 = -300.0f * 1000 / 500, b2 = -600.0f * 1000 / 1000;
    const Case cases[] = {
        {"640 then 1280 then 640", full, {{640, 0, b1}, {1280, 0, b2}, {640, 0, b1}}},
        {"1280 first", full, {{1280, 0, b2}, {640, 0, b1}}},
        {"no RGBD_2",
         no2,
         {{1280, QX3D_RGBD_E_NODATA, 0},
          {640, 0, b1},
          {1280, QX3D_RGBD_E_NODATA, 0},
          {1280, QX3D_RGBD_E_NODATA, 0},
          {640, 0, b1}}},
        {"RGBD_1 for 1280", wide, {{640, 0, b2}, {1280, 0, b1}}},
    };
    for (const Case& c : cases) {
        // Each case uses a session opened before its file is written and before any conversion
        // takes place.
        if (!h_) h_ = frametest::Open(id_);
        WriteLocalCalib(id_, CalibXml(c.spec));
        for (const Step& s : c.steps) {
            uint32_t ret = 0;
            // Height is three quarters of the width: 480 for 640 and 960 for 1280.
            const float x = FirstPointX(h_, s.width, s.width * 3 / 4, &ret);
            EXPECT_EQ(ret, s.ret) << c.what << " width " << s.width;
            // X is compared only for steps expected to succeed, since FirstPointX returns NaN
            // otherwise.
            if (s.ret == 0) {
                EXPECT_NEAR(x, s.x, 0.01) << c.what << " width " << s.width;
            }
        }
        Close();
    }
}

// Each case leaves one element or one attribute out of an otherwise full file; a 640 conversion
// must fail with no data, and the log must hold the case's line. One session serves every case,
// since a failed load is retried on the next conversion.
TEST_F(DepthConvert, MissingCalibrationElementsAreNoData) {
    struct Case {
        const char* omit;
        const char* attr;
        const char* line;
    } cases[] = {
        {"RGBD_1", nullptr, "[DepthMapConvert] pRGBD_2 is null."},
        {"Camera", nullptr, "[DepthMapConvert] camera is null."},
        {"Left_correct", nullptr, "[DepthMapConvert] Left_correct is null."},
        {"Left_correct/Intrins", nullptr, "[DepthMapConvert] ty is null."},
        {"Left_correct_2_RGB", nullptr, "[DepthMapConvert] Left_correct is null."},
        {"RotMat", nullptr, "[DepthMapConvert] pRotMat is null."},
        {"TVec", nullptr, "[DepthMapConvert] pTVec is null."},
        {"RGB", nullptr, "[DepthMapConvert] pRGB is null."},
        {"RGB/Intrins", nullptr, "[DepthMapConvert] pRgbData is null."},
        {"Distort", nullptr, "[DepthMapConvert] pRgbDistort is null."},
        {nullptr, "Intrins.fx", "[DepthMapConvert] calibration fx or fy is not positive."},
        {nullptr, "Intrins.fy", "[DepthMapConvert] calibration fx or fy is not positive."},
    };
    for (const Case& c : cases) {
        CalibSpec s;
        if (c.omit) s.omit = {c.omit};
        if (c.attr) s.drop_attr = {c.attr};
        WriteLocalCalib(id_, CalibXml(s));
        uint32_t ret = 0;
        FirstPointX(h_, 640, 480, &ret);
        EXPECT_EQ(ret, QX3D_RGBD_E_NODATA) << (c.omit ? c.omit : c.attr);
    }
    // No first element at all, and no file.
    WriteLocalCalib(id_, "<?xml version=\"1.0\"?>\n");
    uint32_t ret = 0;
    FirstPointX(h_, 640, 480, &ret);
    EXPECT_EQ(ret, QX3D_RGBD_E_NODATA);
    // With the file removed, the cfg_file line is expected.
    std::remove(("RGBDSensorCali_" + frametest::SerialOf(id_) + ".xml").c_str());
    FirstPointX(h_, 640, 480, &ret);
    EXPECT_EQ(ret, QX3D_RGBD_E_NODATA);
    // A failed load is retried: the next conversion with a good file works.
    WriteLocalCalib(id_, CalibXml(CalibSpec()));
    FirstPointX(h_, 640, 480, &ret);
    EXPECT_EQ(ret, 0u);
    Close();
    const std::string log = world_.Log();
    for (const Case& c : cases) EXPECT_NE(log.find(c.line), std::string::npos) << c.line;
    EXPECT_NE(log.find("[DepthMapConvert] pArithConfig is null."), std::string::npos);
    EXPECT_NE(log.find("[DepthMapConvert] cfg_file is not exist."), std::string::npos);
}

// Without t2 the translation's Z reads 0 rather than 7, while t0 and t1 keep -50 and 1.
TEST_F(DepthConvert, MissingTranslationAttributeReadsZero) {
    CalibSpec s;
    s.drop_attr = {"TVec.t2"};
    WriteLocalCalib(id_, CalibXml(s));
    DepthMap d(640, 480, 1000);
    _QX3D_RGBD_IMAGE_DATA_ reg = d.rec;
    ASSERT_EQ(Session(h_)->DepthMapConvert(&d.rec, &reg, nullptr), 0u);
    // Indexed as a 4x4 row-major matrix: elements 3, 7 and 11 hold the translation and element 15
    // holds the homogeneous 1.
    const float* t = CManagerTestAccess::DepthToColour(Session(h_));
    EXPECT_EQ(t[3], -50.0f);
    EXPECT_EQ(t[7], 1.0f);
    EXPECT_EQ(t[11], 0.0f);
    EXPECT_EQ(t[15], 1.0f);
}

// ------------------------------------------------------------ read-out

// Two USB cameras whose serials share the first 16 characters (all that the
// public record keeps) each convert with their own calibration, whichever
// opened last.
void LongSerial1(QXSIM_DEVICE_DESC* d) {
    // The first 16 characters, "QXU-LONG-SERIAL-", are the same in both serials; only the trailing
    // digits differ.
    std::snprintf(d->serial, sizeof d->serial, "%s", "QXU-LONG-SERIAL-0001");
    // Index 0 of depth_intrinsics is fx (index 2 is cx, as the checks below use it); a different
    // fx for each camera gives each a different X.
    d->depth_intrinsics[0] = 500.0f;
}
void LongSerial2(QXSIM_DEVICE_DESC* d) {
    std::snprintf(d->serial, sizeof d->serial, "%s", "QXU-LONG-SERIAL-0002");
    d->depth_intrinsics[0] = 800.0f;
}

TEST(DepthConvertSerials, CamerasSharingASerialPrefixKeepTheirOwnCalibration) {
    World world;
    const int id1 = World::AddCamera(QXSIM_TRANSPORT_USB, 1, LongSerial1);
    const int id2 = World::AddCamera(QXSIM_TRANSPORT_USB, 2, LongSerial2);
    ASSERT_GT(id1, 0);
    ASSERT_GT(id2, 0);
    void* h1 = frametest::Open(id1);
    // Both sessions are opened before either converts, so a calibration looked up by the truncated
    // serial would give one of them the other's values.
    void* h2 = frametest::Open(id2);
    ASSERT_NE(h1, nullptr);
    ASSERT_NE(h2, nullptr);
    QXSIM_DEVICE_DESC d1, d2;
    ASSERT_EQ(QXSIM_GetCamera(id1, &d1), 0);
    ASSERT_EQ(QXSIM_GetCamera(id2, &d2), 0);
    uint32_t r1 = 1, r2 = 1;
    const float x1 = FirstPointX(h1, 640, 480, &r1);
    const float x2 = FirstPointX(h2, 640, 480, &r2);
    ASSERT_EQ(r1, 0u);
    ASSERT_EQ(r2, 0u);
    // The expected X comes from each camera's own description, -cx * 1000 / fx.
    EXPECT_NEAR(x1, -d1.depth_intrinsics[2] * 1000.0f / d1.depth_intrinsics[0], 0.01f);
    EXPECT_NEAR(x2, -d2.depth_intrinsics[2] * 1000.0f / d2.depth_intrinsics[0], 0.01f);
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&h1), 0u);
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&h2), 0u);
}

class CalibInfo : public DepthConvert {};

// The calibration is provided as the device's file and downloaded by the read. The record is
// pre-filled with 0x5A so that any byte the read leaves unwritten shows up in the checks.
TEST_F(CalibInfo, DepthAndColourCamerasOfTheCameraWidthBlock) {
    QXSIM_SetDeviceFile(id_, "RGBDSensorCali", CalibXml(CalibSpec()).data(), CalibXml(CalibSpec()).size());
    _QX3D_RGBD_CALIB_INFO_ info;
    std::memset(&info, 0x5A, sizeof info);
    ASSERT_EQ(QX3D_RGBD_GetCalibInfo(h_, QX3D_RGBD_COORDINATE_DEPTH, &info), 0u);
    // The intrinsic matrix as 3x3 row-major: fx, 0, cx / 0, fy, cy / 0, 0, 1, taken from block 1
    // of the default file.
    const float k1[9] = {500, 0, 300, 0, 500, 240, 0, 0, 1};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(info.fIntrinsic[i], k1[i]) << i;
    // The depth camera has no distortion, so all distortion terms and every reserved byte must be
    // zero.
    for (float f : info.fDistortion) EXPECT_EQ(f, 0.0f);
    for (uint8_t b : info.nReserved) EXPECT_EQ(b, 0);
    ASSERT_EQ(QX3D_RGBD_GetCalibInfo(h_, QX3D_RGBD_COORDINATE_COLOR, &info), 0u);
    const float k2[9] = {520, 0, 322, 0, 521, 239, 0, 0, 1};
    const float dist[5] = {0.1f, -0.2f, 0.003f, 0.004f, 0.5f};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(info.fIntrinsic[i], k2[i]) << i;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(info.fDistortion[i], dist[i]) << i;
    // The download is kept under the name without a serial, the one file that
    // TwoSessionsReadAtOnce shares between sessions.
    std::ifstream f("RGBDSensorCali.xml");
    EXPECT_TRUE(f.good()) << "downloaded to the shared local name";
    // Coordinate values 0 and 3 are refused as parameter errors.
    for (uint32_t bad : {0u, 3u}) EXPECT_EQ(QX3D_RGBD_GetCalibInfo(h_, bad, &info), QX3D_RGBD_E_PARAMETER);
}

TEST_F(CalibInfo, FailuresReportTheirCode) {
    // The camera's width cannot be read: its code, not the other block.
    ASSERT_EQ(QXSIM_InjectFault("QX_CC_GetIntValueEx", "Width", 1, 0x80000004u), 0);
    ASSERT_EQ(QXSIM_InjectFault("QX_CC_GetIntValue", "Width", 1, 0x80000004u), 0);
    _QX3D_RGBD_CALIB_INFO_ info;
    std::memset(&info, 0x5A, sizeof info);
    const uint32_t r = QX3D_RGBD_GetCalibInfo(h_, QX3D_RGBD_COORDINATE_DEPTH, &info);
    EXPECT_NE(r, 0u);
    // A failed width read returns before the record is written, so its first byte keeps the 0x5A
    // fill.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&info)[0], 0x5A) << "record untouched";
    QXSIM_ClearFaults();
    // Zero focal length: incomplete, record left cleared.
    CalibSpec s;
    // Block 1 is written with fx="0", so its depth intrinsics count as incomplete: no data, and
    // the record is left entirely zeroed.
    s.fx1 = 0;
    QXSIM_SetDeviceFile(id_, "RGBDSensorCali", CalibXml(s).data(), CalibXml(s).size());
    EXPECT_EQ(QX3D_RGBD_GetCalibInfo(h_, QX3D_RGBD_COORDINATE_DEPTH, &info), QX3D_RGBD_E_NODATA);
    for (size_t i = 0; i < sizeof info; ++i) ASSERT_EQ(reinterpret_cast<const uint8_t*>(&info)[i], 0) << i;
    // Missing colour distortion.
    s = CalibSpec();
    s.omit = {"Distort"};
    QXSIM_SetDeviceFile(id_, "RGBDSensorCali", CalibXml(s).data(), CalibXml(s).size());
    // Without distortion, the colour read fails, while the depth read, which needs no distortion,
    // still succeeds.
    EXPECT_EQ(QX3D_RGBD_GetCalibInfo(h_, QX3D_RGBD_COORDINATE_COLOR, &info), QX3D_RGBD_E_NODATA);
    EXPECT_EQ(QX3D_RGBD_GetCalibInfo(h_, QX3D_RGBD_COORDINATE_DEPTH, &info), 0u);
    // No device file: the download's code.
    QXSIM_SetDeviceFile(id_, "RGBDSensorCali", nullptr, 0);
    EXPECT_NE(QX3D_RGBD_GetCalibInfo(h_, QX3D_RGBD_COORDINATE_DEPTH, &info), 0u);
    Close();
    const std::string log = world_.Log();
    EXPECT_NE(log.find("[GetCalibInfo] CamGetIntValue Width fail nRet["), std::string::npos);
    EXPECT_NE(log.find("[GetCalibInfo] pRgbDistort is null."), std::string::npos);
    EXPECT_NE(log.find("[GetCalibInfo] Get FileAccessRead LSLSystemCali failed"), std::string::npos);
}

// Sessions of two cameras read their calibration at once: each gets its own
// camera's values although both go through the one local file.
TEST_F(CalibInfo, TwoSessionsReadAtOnce) {
    // A second GigE camera with fx 600, so each session's reads can be told apart from the other's
    // by fx.
    const int id2 =
        World::AddCamera(QXSIM_TRANSPORT_GIGE, 2, [](QXSIM_DEVICE_DESC* d) { d->depth_intrinsics[0] = 600.0f; });
    ASSERT_GT(id2, 0);
    void* h2 = frametest::Open(id2);
    ASSERT_NE(h2, nullptr);
    QXSIM_DEVICE_DESC d1, d2;
    QXSIM_GetCamera(id_, &d1);
    QXSIM_GetCamera(id2, &d2);
    std::atomic<int> wrong{0};
    // Each thread makes 20 reads on its own handle and counts every failure or wrong fx.
    auto reader = [&](void* h, float fx) {
        for (int i = 0; i < 20; ++i) {
            _QX3D_RGBD_CALIB_INFO_ info;
            if (QX3D_RGBD_GetCalibInfo(h, QX3D_RGBD_COORDINATE_DEPTH, &info) != 0 || info.fIntrinsic[0] != fx) ++wrong;
        }
    };
    // Both threads run at the same time; both are joined before the count is checked.
    std::thread a(reader, h_, d1.depth_intrinsics[0]), b(reader, h2, d2.depth_intrinsics[0]);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
    QX3D_RGBD_CloseDevice(&h2);
}

}  // namespace
