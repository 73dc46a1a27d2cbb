// The device layer against independent references, under conditions set
// outside the library: a numeric locale whose decimal point is a comma,
// another program writing the calibration read-out's file in the same
// working folder, and frames that keep coming while the application
// replaces its frame callback.
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frame_test_util.h"
#include "qx_test_locale.h"

// glibc's newlocale splits LOCPATH into a list it never frees (the
// made-up locale below is found through LOCPATH); LeakSanitizer would report
// those few bytes of the C library as this test's leak.
extern "C" const char* __lsan_default_suppressions() { return "leak:__argz_add_sep\n"; }

namespace {

class HostileInput9 : public frametest::GigeWorldTest {};

// One calibration block for 640-wide maps with the values as a calibration
// writes them, in the file's own notation ('.' as the decimal point).
std::string DecimalCalib() {
    return "<?xml version=\"1.0\"?>\n<Calib>\n<RGBD_1><Camera img_w=\"640\"/><Left_correct><Intrins fx=\"500.5\" "
           "fy=\"501.25\" cx=\"320.75\" cy=\"239.5\"/></Left_correct><Left_correct_2_RGB><RotMat r00=\"1\" r01=\"0\" "
           "r02=\"0\" r10=\"0\" r11=\"1\" r12=\"0\" r20=\"0\" r21=\"0\" r22=\"1\"/><TVec t0=\"-50.5\" t1=\"1.25\" "
           "t2=\"7.5\"/></Left_correct_2_RGB><RGB><Intrins fx=\"520.25\" fy=\"521.5\" cx=\"322.5\" cy=\"239.25\"/>"
           "<Distort k1=\"0.125\" k2=\"-0.0625\" p1=\"0.001\" p2=\"-2.5e-3\" k3=\"0.5\"/></RGB></RGBD_1>\n</Calib>\n";
}

// A calibration file holds its numbers with '.' as the decimal point,
// whatever locale the application runs in. They were read with the decimal
// point of the calling thread's numeric locale: an application that had set
// a locale such as de_DE (setlocale(LC_ALL, "") in a German session) got
// "500.5" read as 500 followed by a stray ".5", so every calibration with a
// fractional value was unusable (point clouds and the read-out gave 0x80060006,
// and every registered frame was dropped). Under a comma locale the point
// cloud equals the double-precision pinhole reference of the file's values
// and the read-out gives them bit for bit, as under the C locale.
TEST_F(HostileInput9, CalibrationNumbersReadTheSameInEveryNumericLocale) {
    const std::string xml = DecimalCalib();
    QXSIM_SetDeviceFile(gige_, "RGBDSensorCali", xml.data(), xml.size());
    locale_t comma = qxtest::CommaLocale();
    if (comma == nullptr) GTEST_SKIP() << "no locale with a decimal comma can be had here";
    const uint32_t w = 640, h = 480;
    std::vector<uint16_t> depth(size_t{w} * h);
    for (size_t i = 0; i < depth.size(); ++i) depth[i] = static_cast<uint16_t>((i * 37) % 9000);
    const double fx = static_cast<double>(500.5f + FLT_EPSILON), fy = static_cast<double>(501.25f + FLT_EPSILON);
    for (const bool inComma : {false, true}) {
        SCOPED_TRACE(inComma ? "decimal comma" : "C locale");
        void* hd = frametest::Open(gige_);
        ASSERT_NE(hd, nullptr);
        {
            qxtest::ThreadLocale scope(inComma ? comma : LC_GLOBAL_LOCALE);
            _QX3D_RGBD_IMAGE_DATA_ in = frametest::DepthImage640(depth.data()), pts{};
            ASSERT_EQ(QX3D_RGBD_MapDepthToPointCloud(hd, &in, &pts), 0u);
            ASSERT_EQ(pts.nDataLen, w * h * 12);
            EXPECT_EQ(frametest::CloudMismatches(reinterpret_cast<const float*>(pts.pData), depth.data(), w, h, fx, fy,
                                                 320.75, 239.5),
                      0u);
            _QX3D_RGBD_CALIB_INFO_ info;
            ASSERT_EQ(QX3D_RGBD_GetCalibInfo(hd, QX3D_RGBD_COORDINATE_COLOR, &info), 0u);
            const float k[9] = {520.25f, 0, 322.5f, 0, 521.5f, 239.25f, 0, 0, 1};
            const float dist[5] = {0.125f, -0.0625f, 0.001f, -2.5e-3f, 0.5f};
            EXPECT_EQ(std::memcmp(info.fIntrinsic, k, sizeof k), 0);
            EXPECT_EQ(std::memcmp(info.fDistortion, dist, sizeof dist), 0);
        }
        EXPECT_EQ(QX3D_RGBD_CloseDevice(&hd), 0u);
    }
    freelocale(comma);
}

// The read-out downloaded the camera's calibration to "RGBDSensorCali.xml"
// in the working folder and then read the values back from that name. Its
// lock keeps the calls of one process apart, but another program using the
// library in the same folder (a second capture program on a rig of cameras)
// writes the same name: whatever it put there between the download and the
// read came back with status 0 as this camera's calibration. Here a thread
// that only writes files stands in for that program, putting a calibration
// of other values under the name again and again; every read-out must give
// this camera's values, which it can only take from its own download.
TEST_F(HostileInput9, CalibrationReadOutGivesItsOwnDownloadWhileTheSharedFileIsReplaced) {
    const std::string ours = DecimalCalib();
    QXSIM_SetDeviceFile(gige_, "RGBDSensorCali", ours.data(), ours.size());
    std::string other = ours;
    for (const char* from : {"500.5", "501.25", "320.75", "239.5"}) {
        other.replace(other.find(from), std::strlen(from), "777");
    }
    void* hd = frametest::Open(gige_);
    ASSERT_NE(hd, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<long> replaced{0};
    std::thread writer([&] {
        while (!stop.load()) {
            FILE* f = std::fopen("other.tmp", "wb");
            if (f == nullptr) continue;
            std::fwrite(other.data(), 1, other.size(), f);
            std::fclose(f);
            if (std::rename("other.tmp", "RGBDSensorCali.xml") == 0) replaced.fetch_add(1);
        }
    });
    const float want[9] = {500.5f, 0, 320.75f, 0, 501.25f, 239.5f, 0, 0, 1};
    int failed = 0, wrong = 0;
    const int kCalls = 300;
    for (int i = 0; i < kCalls; ++i) {
        _QX3D_RGBD_CALIB_INFO_ info;
        std::memset(&info, 0, sizeof info);
        if (QX3D_RGBD_GetCalibInfo(hd, QX3D_RGBD_COORDINATE_DEPTH, &info) != 0) {
            ++failed;
        } else if (std::memcmp(info.fIntrinsic, want, sizeof want) != 0) {
            ++wrong;
        }
    }
    stop.store(true);
    writer.join();
    EXPECT_GT(replaced.load(), 0);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(wrong, 0) << "of " << kCalls << " read-outs";
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&hd), 0u);
}

// One registration of the frame callback: whether the registration that
// replaced it has returned, and the calls it got.
struct Registration {
    std::atomic<bool> replaced{false};
    std::atomic<int> calls{0};
    std::atomic<int>* pCallsAfterReplaced = nullptr;
};

void CountingCallback(_QX3D_RGBD_FRAME_DATA_*, void* pUser) {
    auto* r = static_cast<Registration*>(pUser);
    if (r->replaced.load()) r->pCallsAfterReplaced->fetch_add(1);
    r->calls.fetch_add(1);
}

// "A registration returns once no callback of the old pair runs on another
// thread": an application may free the user data of a callback it has
// replaced. The session read the callback pair when a frame came in and
// stored the new pair only after the camera library's registration, which
// waits for frame callbacks in progress; a frame that came in between read
// the old pair and called it after the registration had returned (about one
// in a hundred cancellations while frames flow back to back). Each
// registration here is replaced (by a null callback) once it has had a
// frame; no registration may get a call after that.
TEST_F(HostileInput9, NoCallOfAReplacedFrameCallbackAfterItsReplacementReturns) {
    void* hd = frametest::Open(gige_);
    ASSERT_NE(hd, nullptr);
    ASSERT_EQ(frametest::SetKey(hd, "ImageAlign", 0), 0u);
    ASSERT_EQ(frametest::SetKey(hd, "ResolutionAlign", 0), 0u);
    ASSERT_EQ(QX3D_RGBD_Start(hd), 0u);
    std::atomic<int> late{0};
    std::atomic<bool> stop{false};
    std::thread trigger([&] {
        while (!stop.load()) {
            QXSIM_EmitFrames(gige_, 1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::vector<std::unique_ptr<Registration>> done;
    const int kRegistrations = 2000;
    for (int i = 0; i < kRegistrations; ++i) {
        auto r = std::make_unique<Registration>();
        r->pCallsAfterReplaced = &late;
        ASSERT_EQ(QX3D_RGBD_RegisterFrameCallBack(hd, CountingCallback, r.get()), 0u);
        ASSERT_TRUE(frametest::WaitUntil([&] { return r->calls.load() > 0; }));
        ASSERT_EQ(QX3D_RGBD_RegisterFrameCallBack(hd, nullptr, nullptr), 0u);
        r->replaced.store(true);
        done.push_back(std::move(r));
    }
    stop.store(true);
    trigger.join();
    EXPECT_EQ(QX3D_RGBD_Stop(hd), 0u);
    EXPECT_EQ(late.load(), 0) << "calls of replaced callbacks in " << kRegistrations << " replacements";
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&hd), 0u);
}

}  // namespace
