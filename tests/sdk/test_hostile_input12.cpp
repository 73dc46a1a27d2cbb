// Results that must not depend on what memory held before a call: frames
// assembled after the session's own buffers were overwritten, records the
// caller hands in filled with 0xFF, and sessions opened, used and closed on
// several threads while other sessions' frames flow.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "framix_control.h"
#include "frame_test_util.h"

using frametest::Frame;
using frametest::Session;
using frametest::World;

namespace {

class HostileInput12 : public ::testing::Test {
protected:
    void SetUp() override { QXFRAMIX_Reset(); }
    void TearDown() override {
        if (h_ != nullptr) {
            EXPECT_EQ(QX3D_RGBD_CloseDevice(&h_), 0u);
        }
        QXFRAMIX_Reset();
    }
    // Polls one frame into a record filled with `fill` first.
    Frame Fetch(uint8_t fill) {
        QXSIM_EmitFrames(id_, 1);
        _QX3D_RGBD_FRAME_DATA_ f;
        std::memset(&f, fill, sizeof f);
        EXPECT_EQ(QX3D_RGBD_FetchFrame(h_, &f, 60000), 0u);
        return frametest::CopyFrame(&f);
    }
    World world_;
    int id_ = 0;
    void* h_ = nullptr;
};

// GigE frames with registered depth, colour rescaled up and down (or kept)
// and the RGBD image: a second frame assembled after every session buffer
// and the caller's record were filled with 0xFF equals the first.
TEST_F(HostileInput12, GigeFramesDoNotDependOnWhatTheBuffersHeld) {
    for (uint32_t cw : {16u, 320u, 640u, 1280u, 2560u}) {
        static uint32_t s_nColourWidth;
        s_nColourWidth = cw;
        id_ = World::AddCamera(QXSIM_TRANSPORT_GIGE, 1, [](QXSIM_DEVICE_DESC* d) {
            d->colour_width = s_nColourWidth;
            d->colour_height = s_nColourWidth * 3 / 4;
        });
        ASSERT_GT(id_, 0);
        h_ = frametest::Open(id_);
        ASSERT_NE(h_, nullptr);
        ASSERT_EQ(frametest::SetKey(h_, "OutputRgbd", 1), 0u);
        ASSERT_EQ(QX3D_RGBD_Start(h_), 0u);
        const Frame first = Fetch(0x00);
        ASSERT_EQ(first.images.size(), 3u) << cw;
        CManager* m = Session(h_);
        std::memset(CManagerTestAccess::ImageBuffer(m), 0xFF, 640 * 480 * 2);
        std::memset(CManagerTestAccess::DepthBuffer(m), 0xFF, 640 * 480 * 2);
        std::memset(CManagerTestAccess::ExtendBuffer(m), 0xFF, size_t{cw} * (cw * 3 / 4) * 3);
        if (CManagerTestAccess::RescaleBuffer(m) != nullptr) {
            std::memset(CManagerTestAccess::RescaleBuffer(m), 0xFF, 640 * 480 * 3);
        }
        std::memset(CManagerTestAccess::RgbdBuffer(m), 0xFF, 640 * 480 * 5);
        const Frame second = Fetch(0xFF);
        frametest::ExpectSameImages(first, second, "colour width " + std::to_string(cw));
        ASSERT_EQ(QX3D_RGBD_CloseDevice(&h_), 0u);
        ASSERT_EQ(QXSIM_RemoveCamera(id_), 0);
    }
}

// USB frames (depth, colour, two half images) alike.
TEST_F(HostileInput12, UsbFramesDoNotDependOnWhatTheBuffersHeld) {
    id_ = World::AddCamera(QXSIM_TRANSPORT_USB, 1);
    ASSERT_GT(id_, 0);
    h_ = frametest::Open(id_);
    ASSERT_NE(h_, nullptr);
    ASSERT_EQ(QX3D_RGBD_Start(h_), 0u);
    const Frame first = Fetch(0x00);
    ASSERT_EQ(first.images.size(), 4u);
    CManager* m = Session(h_);
    std::memset(CManagerTestAccess::ImageBuffer(m), 0xFF, first.images[0].bytes.size());
    std::memset(CManagerTestAccess::ExtendBuffer(m), 0xFF, first.images[1].bytes.size());
    std::memset(CManagerTestAccess::DemaBuffer(m), 0xFF, first.images[2].bytes.size() * 2);
    frametest::ExpectSameImages(first, Fetch(0xFF), "usb");
}

// Size of the part of a parameter record's value area that a get defines.
size_t DefinedValueBytes(const _QX3D_RGBD_PARAM_& p) {
    switch (p.enParamType) {
        case QX3D_RGBD_PARAM_INT:
            return sizeof(_QX3D_RGBD_INTPARAM_);
        case QX3D_RGBD_PARAM_FLOAT:
            return sizeof(_QX3D_RGBD_FLOATPARAM_);
        case QX3D_RGBD_PARAM_BOOL:
            return sizeof(uint32_t);
        case QX3D_RGBD_PARAM_ENUM:
            return 8 + 4 * size_t{p.ParamInfo.stEnumValue.nSupportedNum};
        default:
            return sizeof(_QX3D_RGBD_STRINGPARAM_);
    }
}

// Parameter reads of every value kind, the calibration read-out of both
// cameras, the device record and the device list: a record filled with 0xFF
// before the call comes back as one filled with zeros does.
TEST_F(HostileInput12, ReadsDoNotDependOnWhatTheCallersRecordHeld) {
    id_ = World::AddCamera(QXSIM_TRANSPORT_GIGE, 1);
    ASSERT_GT(World::AddCamera(QXSIM_TRANSPORT_USB, 2), 0);
    h_ = frametest::Open(id_);
    ASSERT_NE(h_, nullptr);
    for (const char* key : {"Width", "ExposureTime", "Gain", "PixelFormat", "DeviceUserID", "ChunkModeActive",
                            "ImageAlign", "TriggerMode", "DeviceModelName"}) {
        _QX3D_RGBD_PARAM_ a, b;
        std::memset(&a, 0x00, sizeof a);
        std::memset(&b, 0xFF, sizeof b);
        const uint32_t ra = QX3D_RGBD_GetParam(h_, key, &a);
        ASSERT_EQ(QX3D_RGBD_GetParam(h_, key, &b), ra) << key;
        if (ra != 0) continue;
        EXPECT_EQ(a.enParamType, b.enParamType) << key;
        EXPECT_EQ(0, std::memcmp(&a.ParamInfo, &b.ParamInfo, DefinedValueBytes(a))) << key;
    }
    for (uint32_t type : {1u, 2u}) {
        _QX3D_RGBD_CALIB_INFO_ a, b;
        std::memset(&a, 0x00, sizeof a);
        std::memset(&b, 0xFF, sizeof b);
        ASSERT_EQ(QX3D_RGBD_GetCalibInfo(h_, type, &a), 0u);
        ASSERT_EQ(QX3D_RGBD_GetCalibInfo(h_, type, &b), 0u);
        EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a)) << type;
    }
    // The spare bytes at the record's end are not written.
    const size_t nDefined = offsetof(_QX3D_RGBD_DEVICE_INFO_, nReserved);
    _QX3D_RGBD_DEVICE_INFO_ da, db;
    std::memset(&da, 0x00, sizeof da);
    std::memset(&db, 0xFF, sizeof db);
    ASSERT_EQ(QX3D_RGBD_GetDeviceInfo(h_, &da), 0u);
    ASSERT_EQ(QX3D_RGBD_GetDeviceInfo(h_, &db), 0u);
    EXPECT_EQ(0, std::memcmp(&da, &db, nDefined));
    _QX3D_RGBD_DEVICE_INFO_ la[4], lb[4];
    std::memset(la, 0x00, sizeof la);
    std::memset(lb, 0xFF, sizeof lb);
    uint32_t na = 0, nb = 0;
    ASSERT_EQ(QX3D_RGBD_GetDeviceList(3, la, 4, &na), 0u);
    ASSERT_EQ(QX3D_RGBD_GetDeviceList(3, lb, 4, &nb), 0u);
    ASSERT_EQ(na, 2u);
    ASSERT_EQ(nb, na);
    for (uint32_t i = 0; i < na; ++i) EXPECT_EQ(0, std::memcmp(&la[i], &lb[i], nDefined)) << i;
}

void IgnoreFrame(_QX3D_RGBD_FRAME_DATA_*, void*) {}

// One camera opened and closed over and over while another thread uses
// whatever handle it last saw (point clouds, parameter reads, calibration
// read-out), and two other cameras' frames flow while their callbacks come
// and go, their session keys change and polling tries them: nothing but
// refusals, and both sessions close (TSan checks the shared state).
TEST_F(HostileInput12, SessionsOpenedAndClosedWhileOthersFramesFlow) {
    const int a = World::AddCamera(QXSIM_TRANSPORT_GIGE, 1);
    const int b = World::AddCamera(QXSIM_TRANSPORT_GIGE, 2);
    const int c = World::AddCamera(QXSIM_TRANSPORT_USB, 3);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    ASSERT_GT(c, 0);
    void* hb = frametest::Open(b);
    void* hc = frametest::Open(c);
    ASSERT_NE(hb, nullptr);
    ASSERT_NE(hc, nullptr);
    QXSIM_SetFreeRun(b, 1, 120.0f);
    QXSIM_SetFreeRun(c, 1, 120.0f);
    ASSERT_EQ(QX3D_RGBD_Start(hb), 0u);
    ASSERT_EQ(QX3D_RGBD_Start(hc), 0u);
    std::atomic<void*> ha{nullptr};
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::vector<uint16_t> depth(640 * 480);
    for (size_t i = 0; i < depth.size(); ++i) depth[i] = static_cast<uint16_t>(500 + (i * 7) % 3000);
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < 30; ++i) {
            void* h = nullptr;
            if (QX3D_RGBD_OpenDeviceBySerialNumber(&h, frametest::SerialOf(a).c_str()) != 0) {
                ++failures;
                continue;
            }
            ha.store(h);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ha.store(nullptr);
            if (QX3D_RGBD_CloseDevice(&h) != 0) ++failures;
        }
        stop = true;
    });
    threads.emplace_back([&] {
        while (!stop) {
            void* h = ha.load();
            _QX3D_RGBD_IMAGE_DATA_ in = frametest::DepthImage640(depth.data()), pts{};
            QX3D_RGBD_MapDepthToPointCloud(h, &in, &pts);
            _QX3D_RGBD_PARAM_ p{};
            QX3D_RGBD_GetParam(h, "Width", &p);
            _QX3D_RGBD_CALIB_INFO_ info{};
            QX3D_RGBD_GetCalibInfo(h, 1, &info);
            if (QX3D_RGBD_MapDepthToPointCloud(hb, &in, &pts) != 0) ++failures;
        }
    });
    threads.emplace_back([&] {
        for (int k = 0; !stop; ++k) {
            QX3D_RGBD_RegisterFrameCallBack(hb, (k & 1) != 0 ? &IgnoreFrame : nullptr, nullptr);
            frametest::SetKey(hb, "OutputRgbd", k & 1);
            frametest::SetKey(hb, "ImageAlign", (k >> 1) & 1);
            frametest::SetKey(hb, "ResolutionAlign", (k >> 2) & 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    threads.emplace_back([&] {
        while (!stop) {
            _QX3D_RGBD_FRAME_DATA_ f;
            QX3D_RGBD_FetchFrame(hb, &f, 5);
            QX3D_RGBD_FetchFrame(hc, &f, 5);
        }
    });
    threads.emplace_back([&] {
        for (int k = 0; !stop; ++k) {
            QX3D_RGBD_RegisterFrameCallBack(hc, (k & 1) != 0 ? &IgnoreFrame : nullptr, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&hb), 0u);
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&hc), 0u);
}

}  // namespace
