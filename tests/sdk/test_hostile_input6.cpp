// The device layer's thin entry points under hostile arguments (register
// memory at the edges of its address range, buffer-node counts and control
// time-outs at their limits, hostile model names), and two sessions that
// assemble frames at the same time.
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frame_test_util.h"

using frametest::Collector;
using frametest::Frame;
using frametest::World;

namespace {

class HostileInput6 : public frametest::OpenGigeTest {};

// The stand-in's register space: 64 KiB whose byte i holds i * 7 + camera id.
constexpr int64_t kRegisterBytes = 0x10000;

// Register memory: a read or write that would leave the register space,
// however the address and length combine (sums beyond 64 bits included), is
// refused and touches no byte of the caller's buffer, which ends at the end
// of its own allocation; one that fits moves exactly its bytes.
TEST_F(HostileInput6, RegisterMemoryAtTheEdgesOfItsRange) {
    struct Case {
        int64_t address, length;
        bool fits;
    } cases[] = {
        {0, 1, true},
        {kRegisterBytes - 1, 1, true},
        {kRegisterBytes - 16, 16, true},
        {kRegisterBytes - 1, 2, false},
        {kRegisterBytes, 1, false},
        {INT64_MAX, 1, false},
        {1, INT64_MAX, false},
        {INT64_MAX, INT64_MAX, false},
        {INT64_MAX - 8, 16, false},
        {0, kRegisterBytes + 1, false},
        {0, 0, false},
        {0, -1, false},
        {-1, 1, false},
        {INT64_MIN, 1, false},
        {0, INT64_MIN, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.address) + " + " + std::to_string(c.length));
        // Room for at most 16 bytes, at the end of its allocation.
        const size_t room = c.fits ? static_cast<size_t>(c.length) : 16;
        std::unique_ptr<uint8_t[]> buf(new uint8_t[room]);
        std::memset(buf.get(), 0xA5, room);
        const uint32_t r = QX3D_RGBD_ReadAddressMem(handle_, buf.get(), c.address, c.length);
        if (!c.fits) {
            EXPECT_EQ(r, QX3D_RGBD_E_PARAMETER);
            for (size_t i = 0; i < room; ++i) ASSERT_EQ(buf[i], 0xA5) << i;
            EXPECT_EQ(QX3D_RGBD_WriteAddressMem(handle_, buf.get(), c.address, c.length), QX3D_RGBD_E_PARAMETER);
            continue;
        }
        ASSERT_EQ(r, 0u);
        for (int64_t i = 0; i < c.length; ++i)
            ASSERT_EQ(buf[i], static_cast<uint8_t>((c.address + i) * 7 + gige_)) << i;
        for (size_t i = 0; i < room; ++i) buf[i] = static_cast<uint8_t>(~buf[i]);
        ASSERT_EQ(QX3D_RGBD_WriteAddressMem(handle_, buf.get(), c.address, c.length), 0u);
        std::unique_ptr<uint8_t[]> back(new uint8_t[room]);
        ASSERT_EQ(QX3D_RGBD_ReadAddressMem(handle_, back.get(), c.address, c.length), 0u);
        EXPECT_EQ(std::memcmp(back.get(), buf.get(), room), 0);
        for (size_t i = 0; i < room; ++i) buf[i] = static_cast<uint8_t>(~buf[i]);  // as it was
        ASSERT_EQ(QX3D_RGBD_WriteAddressMem(handle_, buf.get(), c.address, c.length), 0u);
    }
}

// Buffer-node counts and control time-outs at and beyond their limits: what
// is refused changes nothing, what is taken reads back; the counts cannot
// change while frames flow.
TEST_F(HostileInput6, NodeCountsAndTimeoutsAtTheirLimits) {
    struct NodeCase {
        uint32_t n;
        uint32_t want;
    } nodes[] = {{0, QX3D_RGBD_E_PARAMETER},
                 {1, 0},
                 {64, 0},
                 {65, QX3D_RGBD_E_PARAMETER},
                 {UINT32_MAX, QX3D_RGBD_E_PARAMETER},
                 {INT32_MAX + 1u, QX3D_RGBD_E_PARAMETER}};
    for (const NodeCase& c : nodes) EXPECT_EQ(QX3D_RGBD_SetImageNodeNum(handle_, c.n), c.want) << c.n;

    uint32_t ms = 12345;
    for (uint32_t t : {0u, 1u, 10000u}) {
        ASSERT_EQ(QX3D_RGBD_SetGvcpTimeout(handle_, t), 0u) << t;
        ASSERT_EQ(QX3D_RGBD_GetGvcpTimeout(handle_, &ms), 0u);
        EXPECT_EQ(ms, t);
    }
    for (uint32_t t : {10001u, 0x80000000u, UINT32_MAX}) {
        EXPECT_EQ(QX3D_RGBD_SetGvcpTimeout(handle_, t), QX3D_RGBD_E_PARAMETER) << t;
        ASSERT_EQ(QX3D_RGBD_GetGvcpTimeout(handle_, &ms), 0u);
        EXPECT_EQ(ms, 10000u) << "a refused time-out changes nothing";
    }

    ASSERT_EQ(QX3D_RGBD_Start(handle_), 0u);
    EXPECT_EQ(QX3D_RGBD_SetImageNodeNum(handle_, 8), QX3D_RGBD_E_CALLORDER);
    EXPECT_EQ(QX3D_RGBD_InvalidateNodes(handle_), 0u);
    Qx3dRgbdAccessMode mode{};
    EXPECT_EQ(QX3D_RGBD_XML_GetNodeAccessMode(handle_, "Width", &mode), 0u);
    EXPECT_EQ(QX3D_RGBD_SoftTrigger(handle_), 0u);
    EXPECT_EQ(QX3D_RGBD_Stop(handle_), 0u);
    EXPECT_EQ(QX3D_RGBD_SetImageNodeNum(handle_, 8), 0u);
}

// Names that no camera has: empty, one byte past the model field, a very
// long one, one with format directives; none opens a camera, and the
// camera's own name still does.
TEST_F(HostileInput6, OpenByHostileNames) {
    QXSIM_DEVICE_DESC d;
    ASSERT_EQ(QXSIM_GetCamera(gige_, &d), 0);
    const std::string model = d.model;
    const std::string names[] = {
        "",
        model + "x",
        model.substr(0, model.size() - 1),
        std::string(4096, 'M'),
        "%s%s%s%n%n%n",
        std::string(model.c_str(), model.size()) + '\n',
    };
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&handle_), 0u);
    for (const std::string& name : names) {
        void* h = nullptr;
        EXPECT_EQ(QX3D_RGBD_OpenDeviceByName(&h, name.c_str()), QX3D_RGBD_E_PARAMETER) << name.substr(0, 40);
        EXPECT_EQ(h, nullptr);
    }
    EXPECT_EQ(QX3D_RGBD_OpenDeviceByName(&handle_, model.c_str()), 0u);
}

// ----------------------------------------------------- two sessions at once

// Each frame's images, byte for byte, without frame numbers and time stamps.
std::vector<std::vector<uint8_t>> Contents(const Frame& f) {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& im : f.images) {
        std::vector<uint8_t> b(reinterpret_cast<const uint8_t*>(&im.rec.nImageType),
                               reinterpret_cast<const uint8_t*>(&im.rec.nImageType) + 16);
        b.insert(b.end(), im.bytes.begin(), im.bytes.end());
        out.push_back(std::move(b));
    }
    return out;
}

// Two cameras that see the same scene through the same calibration, one
// session assembling by callback and one by polling, with registration,
// rescale and RGBD on; meanwhile other threads convert depth maps on both
// sessions. Every frame of either session equals the frame one session
// assembles alone.
TEST(HostileTwoSessions, FramesAssembledAtOnceEqualThoseAssembledAlone) {
    World world;
    const int ids[2] = {World::AddCamera(QXSIM_TRANSPORT_GIGE, 1), World::AddCamera(QXSIM_TRANSPORT_GIGE, 2)};
    ASSERT_GT(ids[0], 0);
    ASSERT_GT(ids[1], 0);
    void* h[2] = {frametest::Open(ids[0]), frametest::Open(ids[1])};
    ASSERT_NE(h[0], nullptr);
    ASSERT_NE(h[1], nullptr);
    Collector collector;
    for (void* s : h) ASSERT_EQ(frametest::SetKey(s, "OutputRgbd", 1), 0u);
    ASSERT_EQ(QX3D_RGBD_RegisterFrameCallBack(h[0], &Collector::Callback, &collector), 0u);
    for (void* s : h) ASSERT_EQ(QX3D_RGBD_Start(s), 0u);

    // The reference: one frame of the callback session, alone.
    ASSERT_EQ(QXSIM_EmitFrames(ids[0], 1), 0);
    ASSERT_TRUE(collector.WaitFor(1));
    const auto want = Contents(collector.Frames()[0]);
    ASSERT_EQ(want.size(), 3u);

    constexpr int kFrames = 2;
    std::atomic<int> bad{0};
    std::vector<Frame> polled;
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < kFrames; ++i) {
            QXSIM_EmitFrames(ids[1], 1);
            _QX3D_RGBD_FRAME_DATA_ f;
            if (QX3D_RGBD_FetchFrame(h[1], &f, 60000) != 0) {
                ++bad;
                continue;
            }
            polled.push_back(frametest::CopyFrame(&f));
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kFrames; ++i) QXSIM_EmitFrames(ids[0], 1);
    });
    for (int k = 0; k < 2; ++k)
        threads.emplace_back([&, k] {
            std::vector<uint16_t> depth(640 * 480, 1500);
            for (int i = 0; i < 3; ++i) {
                _QX3D_RGBD_IMAGE_DATA_ in = frametest::DepthImage640(depth.data()), pts{};
                if (QX3D_RGBD_MapDepthToPointCloud(h[k], &in, &pts) != 0 || pts.pData == nullptr) ++bad;
                _QX3D_RGBD_PARAM_ p{};
                if (QX3D_RGBD_GetParam(h[k], "OutputRgbd", &p) != 0) ++bad;
            }
        });
    threads[0].join();
    threads[1].join();
    EXPECT_TRUE(collector.WaitFor(1 + kFrames));
    for (size_t i = 2; i < threads.size(); ++i) threads[i].join();
    for (void* s : h) EXPECT_EQ(QX3D_RGBD_Stop(s), 0u);
    EXPECT_EQ(bad.load(), 0);
    const auto frames = collector.Frames();
    ASSERT_EQ(frames.size(), 1u + kFrames);
    ASSERT_EQ(polled.size(), size_t{kFrames});
    for (int i = 0; i < kFrames; ++i) {
        EXPECT_TRUE(Contents(frames[1 + i]) == want) << "callback frame " << i;
        EXPECT_TRUE(Contents(polled[i]) == want) << "polled frame " << i;
    }
    for (void*& s : h) EXPECT_EQ(QX3D_RGBD_CloseDevice(&s), 0u);
}

// A GigE and a USB session with frames flowing to their callbacks while other
// threads make every kind of call on both: calibration read-outs (which share
// one local file), point clouds, node reads and writes, commands, register
// memory, device information. Every call succeeds and every frame arrives
// whole.
TEST(HostileTwoSessions, EveryKindOfCallOnTwoSessionsWhileFramesFlow) {
    World world;
    const int ids[2] = {World::AddCamera(QXSIM_TRANSPORT_GIGE), World::AddCamera(QXSIM_TRANSPORT_USB)};
    ASSERT_GT(ids[0], 0);
    ASSERT_GT(ids[1], 0);
    void* h[2] = {frametest::Open(ids[0]), frametest::Open(ids[1])};
    ASSERT_NE(h[0], nullptr);
    ASSERT_NE(h[1], nullptr);
    Collector collectors[2];
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(QX3D_RGBD_RegisterFrameCallBack(h[k], &Collector::Callback, &collectors[k]), 0u);
        ASSERT_EQ(QX3D_RGBD_Start(h[k]), 0u);
    }
    constexpr int kFrames = 2;
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < 2; ++k) {
        threads.emplace_back([&, k] {
            for (int i = 0; i < kFrames; ++i) QXSIM_EmitFrames(ids[k], 1);
        });
        threads.emplace_back([&, k] {
            std::vector<uint16_t> depth(640 * 480, 1200);
            uint8_t regs[64];
            for (int i = 0; i < 3; ++i) {
                auto check = [&](uint32_t r) {
                    if (r != 0) ++bad;
                };
                _QX3D_RGBD_CALIB_INFO_ calib;
                check(QX3D_RGBD_GetCalibInfo(h[k], QX3D_RGBD_COORDINATE_COLOR, &calib));
                _QX3D_RGBD_IMAGE_DATA_ in = frametest::DepthImage640(depth.data()), pts{};
                check(QX3D_RGBD_MapDepthToPointCloud(h[k], &in, &pts));
                check(frametest::SetKey(h[k], "OutputRgbd", 1));
                _QX3D_RGBD_PARAM_ p{};
                check(QX3D_RGBD_GetParam(h[k], "AcquisitionFrameRate", &p));
                check(QX3D_RGBD_SetParam(h[k], "AcquisitionFrameRate", &p));
                check(QX3D_RGBD_InvalidateNodes(h[k]));
                check(QX3D_RGBD_SoftTrigger(h[k]));
                Qx3dRgbdAccessMode mode{};
                check(QX3D_RGBD_XML_GetNodeAccessMode(h[k], "TriggerMode", &mode));
                check(QX3D_RGBD_ReadAddressMem(h[k], regs, 0x100, sizeof regs));
                _QX3D_RGBD_DEVICE_INFO_ info;
                check(QX3D_RGBD_GetDeviceInfo(h[k], &info));
                QX3D_RGBD_Initialize();
                QX3D_RGBD_Release();
            }
        });
    }
    for (int k = 0; k < 2; ++k) EXPECT_TRUE(collectors[k].WaitFor(kFrames)) << k;
    for (auto& t : threads) t.join();
    EXPECT_EQ(bad.load(), 0);
    for (int k = 0; k < 2; ++k) {
        for (const Frame& f : collectors[k].Frames()) {
            ASSERT_GE(f.images.size(), 1u);
            for (const auto& im : f.images) EXPECT_EQ(im.bytes.size(), im.rec.nDataLen);
        }
    }
    for (void*& s : h) EXPECT_EQ(QX3D_RGBD_CloseDevice(&s), 0u);
}

}  // namespace
