// The device layer under conditions the application sets after the open:
// the working folder changed between the open (which downloads the camera's
// calibration) and the first depth conversion.
#include <sys/stat.h>
#include <unistd.h>

#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frame_test_util.h"

namespace {

class HostileInput10 : public frametest::GigeWorldTest {};

// Changes the working folder for the life of the object.
class ScopedChdir {
public:
    explicit ScopedChdir(const std::string& folder) {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) != nullptr) old_ = cwd;
        mkdir(folder.c_str(), 0755);
        ok_ = chdir(folder.c_str()) == 0;
    }
    ~ScopedChdir() {
        if (!old_.empty()) {
            EXPECT_EQ(chdir(old_.c_str()), 0);
        }
    }
    ScopedChdir(const ScopedChdir&) = delete;
    ScopedChdir& operator=(const ScopedChdir&) = delete;
    bool ok() const { return ok_; }

private:
    std::string old_;
    bool ok_ = false;
};

// The open downloads the camera's calibration into the working folder, and
// the depth conversion read it back by that relative name at its first use.
// An application that changes its working folder after the open (a capture
// program moving into the folder of each recording) lost the calibration it
// had downloaded: every point cloud failed with 0x80060006, and every
// registered frame was dropped (no callback, FetchFrame failing), although
// the file was still where the open had put it. The session reads the file
// it downloaded, wherever the working folder is now: the point cloud equals
// the pinhole reference of the file's values, registered frames come. A
// working folder moved away under its name still finds the file in it.
TEST_F(HostileInput10, ConversionsFindTheOpensCalibrationAfterTheWorkingFolderChanged) {
    const std::string xml = frametest::CalibText([](int b, const std::string& e, const std::string& a) -> std::string {
        if (b == 1 && e == "Depth" && a == "fx") return "512.5";
        if (b == 1 && e == "Depth" && a == "cx") return "319.25";
        return "";
    });
    ASSERT_EQ(QXSIM_SetDeviceFile(gige_, "RGBDSensorCali", xml.data(), xml.size()), 0);
    const uint32_t w = 640, h = 480;
    std::vector<uint16_t> depth(size_t{w} * h);
    for (size_t i = 0; i < depth.size(); ++i) depth[i] = static_cast<uint16_t>((i * 53) % 7000);
    const double fx = static_cast<double>(512.5f + FLT_EPSILON), fy = static_cast<double>(500.0f + FLT_EPSILON);

    // Point clouds: a map of each block's width, so that the second one picks
    // its block after the folder changed too.
    {
        void* hd = frametest::Open(gige_);
        ASSERT_NE(hd, nullptr);
        {
            ScopedChdir elsewhere("elsewhere");
            ASSERT_TRUE(elsewhere.ok());
            _QX3D_RGBD_IMAGE_DATA_ in = frametest::DepthImage640(depth.data()), pts{};
            ASSERT_EQ(QX3D_RGBD_MapDepthToPointCloud(hd, &in, &pts), 0u);
            ASSERT_EQ(pts.nDataLen, w * h * 12);
            EXPECT_EQ(frametest::CloudMismatches(reinterpret_cast<const float*>(pts.pData), depth.data(), w, h, fx, fy,
                                                 319.25, 240.0),
                      0u);
            std::vector<uint16_t> wide(size_t{1280} * 960, 1000);
            _QX3D_RGBD_IMAGE_DATA_ in2 = in;
            in2.nWidth = 1280;
            in2.nHeight = 960;
            in2.pData = reinterpret_cast<uint8_t*>(wide.data());
            in2.nDataLen = 1280 * 960 * 2;
            ASSERT_EQ(QX3D_RGBD_MapDepthToPointCloud(hd, &in2, &pts), 0u);
            EXPECT_EQ(frametest::CloudMismatches(reinterpret_cast<const float*>(pts.pData), wide.data(), 1280, 960,
                                                 static_cast<double>(500.0f + FLT_EPSILON), fy, 320.0, 240.0),
                      0u);
        }
        EXPECT_EQ(QX3D_RGBD_CloseDevice(&hd), 0u);
    }

    // The working folder itself moved away under its name (the process stays
    // in it): the file is still found there, as it was before.
    {
        void* hd = frametest::Open(gige_);
        ASSERT_NE(hd, nullptr);
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        const std::string here = cwd, moved = here + ".moved";
        ASSERT_EQ(rename(here.c_str(), moved.c_str()), 0);
        _QX3D_RGBD_IMAGE_DATA_ in = frametest::DepthImage640(depth.data()), pts{};
        const uint32_t ret = QX3D_RGBD_MapDepthToPointCloud(hd, &in, &pts);
        ASSERT_EQ(rename(moved.c_str(), here.c_str()), 0);
        ASSERT_EQ(ret, 0u);
        EXPECT_EQ(frametest::CloudMismatches(reinterpret_cast<const float*>(pts.pData), depth.data(), w, h, fx, fy,
                                             319.25, 240.0),
                  0u);
        EXPECT_EQ(QX3D_RGBD_CloseDevice(&hd), 0u);
    }

    // Registered frames, by callback and by polling.
    for (const bool polling : {false, true}) {
        SCOPED_TRACE(polling ? "polling" : "callback");
        void* hd = frametest::Open(gige_);
        ASSERT_NE(hd, nullptr);
        ScopedChdir elsewhere(polling ? "elsewhere2" : "elsewhere3");
        ASSERT_TRUE(elsewhere.ok());
        frametest::Collector got;
        if (!polling) {
            ASSERT_EQ(QX3D_RGBD_RegisterFrameCallBack(hd, frametest::Collector::Callback, &got), 0u);
        }
        ASSERT_EQ(QX3D_RGBD_Start(hd), 0u);
        ASSERT_EQ(QXSIM_EmitFrames(gige_, 2), 0);
        std::vector<frametest::Frame> frames;
        if (polling) {
            for (int i = 0; i < 2; ++i) {
                _QX3D_RGBD_FRAME_DATA_ f;
                std::memset(&f, 0, sizeof f);
                ASSERT_EQ(QX3D_RGBD_FetchFrame(hd, &f, 5000), 0u);
                frames.push_back(frametest::CopyFrame(&f));
            }
        } else {
            EXPECT_TRUE(got.WaitFor(2, 5000));
            frames = got.Frames();
        }
        EXPECT_EQ(QX3D_RGBD_Stop(hd), 0u);
        ASSERT_EQ(frames.size(), 2u);
        for (const frametest::Frame& f : frames) {
            ASSERT_FALSE(f.images.empty());
            EXPECT_EQ(f.images[0].rec.nImageType, QX3D_RGBD_IMAGE_DEPTH_16U);
            EXPECT_EQ(f.images[0].rec.nDataLen, w * h * 2);
        }
        EXPECT_EQ(QX3D_RGBD_CloseDevice(&hd), 0u);
    }
}

}  // namespace
