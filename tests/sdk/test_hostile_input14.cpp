// Long sequences on one process: sessions whose resolution, image mode,
// chunk mode and session keys change between and during acquisitions, with
// point clouds and calibration read-outs in between, must give for every
// frame (polled or handed to the callback) what a fresh session gives for
// the same camera state; cameras unplugged and plugged in again give a fresh
// session's frames; sessions opened and closed many times leave no file,
// thread or scaling handle behind. Round trips: static addresses through the
// device list, and registered frames of turned rigs against the stand-in's
// rendering from the colour camera.
#include <dirent.h>

#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "framix_control.h"
#include "frame_test_util.h"
#include "qx_test_rotation.h"

using frametest::Frame;
using frametest::World;

namespace {

// What decides a frame's assembly: the camera's width and image mode and
// the session keys.
struct Mode {
    int64_t width;
    int64_t imageMode;  // 1 Mono8, 2 Depth16
    int64_t align;
    int64_t resolution;
    int64_t rgbd;
    uint32_t chunks = 1;  // ChunkModeActive
    bool operator<(const Mode& o) const {
        return std::tie(width, imageMode, align, resolution, rgbd, chunks) <
               std::tie(o.width, o.imageMode, o.align, o.resolution, o.rgbd, o.chunks);
    }
};

std::string Describe(const Mode& m) {
    return "width " + std::to_string(m.width) + " mode " + std::to_string(m.imageMode) + " align " +
           std::to_string(m.align) + " res " + std::to_string(m.resolution) + " rgbd " + std::to_string(m.rgbd) +
           " chunks " + std::to_string(m.chunks);
}

void SetKeys(void* h, const Mode& m) {
    ASSERT_EQ(frametest::SetKey(h, "ImageAlign", m.align), 0u);
    ASSERT_EQ(frametest::SetKey(h, "ResolutionAlign", m.resolution), 0u);
    ASSERT_EQ(frametest::SetKey(h, "OutputRgbd", m.rgbd), 0u);
}

void SetCameraMode(void* h, const Mode& m) {
    ASSERT_EQ(frametest::SetKey(h, "Width", m.width), 0u);
    ASSERT_EQ(frametest::SetEnumKey(h, "ImageMode", static_cast<uint32_t>(m.imageMode)), 0u);
    _QX3D_RGBD_PARAM_ p;
    std::memset(&p, 0, sizeof p);
    p.enParamType = QX3D_RGBD_PARAM_BOOL;
    p.ParamInfo.nBoolWord = m.chunks;
    ASSERT_EQ(QX3D_RGBD_SetParam(h, "ChunkModeActive", &p), 0u);
}

Frame Fetch(void* h, int id) {
    QXSIM_EmitFrames(id, 1);
    _QX3D_RGBD_FRAME_DATA_ f;
    std::memset(&f, 0, sizeof f);
    EXPECT_EQ(QX3D_RGBD_FetchFrame(h, &f, 60000), 0u);
    return frametest::CopyFrame(&f);
}

// The frame a fresh session on camera `id` gives in mode m.
Frame FreshFrame(int id, const Mode& m) {
    void* h = frametest::Open(id);
    EXPECT_NE(h, nullptr);
    if (h == nullptr) return {};
    SetCameraMode(h, m);
    SetKeys(h, m);
    EXPECT_EQ(QX3D_RGBD_Start(h), 0u);
    Frame f = Fetch(h, id);
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
    return f;
}

class HostileInput14 : public ::testing::Test {
protected:
    void SetUp() override { QXFRAMIX_Reset(); }
    void TearDown() override { QXFRAMIX_Reset(); }
    World world_;
};

// One session walks through widths, image modes and session keys in a
// scrambled order (the keys changed while streaming, the camera's modes
// between a stop and a start), with point clouds of both widths and
// calibration read-outs in between: every frame equals the first frame of a
// fresh session in the same state.
TEST_F(HostileInput14, FramesOfALongSequenceEqualThoseOfFreshSessions) {
    for (uint32_t transport : {QXSIM_TRANSPORT_GIGE, QXSIM_TRANSPORT_USB}) {
        const int id = World::AddCamera(transport, 1);
        ASSERT_GT(id, 0);
        std::vector<Mode> modes;
        for (int64_t w : {640, 1280})
            for (int64_t im : {2, 1})
                for (int k = 0; k < 16; ++k)
                    modes.push_back({w, im, k & 1, (k >> 1) & 1, (k >> 2) & 1, static_cast<uint32_t>(1 - (k >> 3))});
        std::map<Mode, Frame> fresh;
        for (const Mode& m : modes) fresh[m] = FreshFrame(id, m);
        ASSERT_FALSE(HasFailure());

        std::vector<uint16_t> depth1280(1280 * 960);
        for (size_t i = 0; i < depth1280.size(); ++i) depth1280[i] = static_cast<uint16_t>(400 + (i * 13) % 5000);
        void* h = frametest::Open(id);
        ASSERT_NE(h, nullptr);
        uint32_t seed = 12345;
        Mode current{640, 2, 1, 1, 0};
        bool grabbing = false;
        for (int step = 0; step < 120; ++step) {
            seed = seed * 1103515245u + 12345u;
            const Mode& next = modes[(seed >> 8) % modes.size()];
            if (next.width != current.width || next.imageMode != current.imageMode || next.chunks != current.chunks ||
                !grabbing) {
                if (grabbing) {
                    ASSERT_EQ(QX3D_RGBD_Stop(h), 0u);
                }
                SetCameraMode(h, next);
                if ((seed >> 20) & 1) SetKeys(h, next);
                ASSERT_EQ(QX3D_RGBD_Start(h), 0u);
                grabbing = true;
            }
            SetKeys(h, next);
            current = next;
            if ((seed >> 24) % 3 == 0) {
                // A point cloud of the other width and a read-out in between.
                _QX3D_RGBD_IMAGE_DATA_ in{}, pts{};
                in.nImageType = QX3D_RGBD_IMAGE_DEPTH_16U;
                in.nWidth = (seed >> 26) & 1 ? 1280 : 640;
                in.nHeight = in.nWidth * 3 / 4;
                in.nDataLen = in.nWidth * in.nHeight * 2;
                in.pData = reinterpret_cast<uint8_t*>(depth1280.data());
                ASSERT_EQ(QX3D_RGBD_MapDepthToPointCloud(h, &in, &pts), 0u);
                _QX3D_RGBD_CALIB_INFO_ info{};
                ASSERT_EQ(QX3D_RGBD_GetCalibInfo(h, 2, &info), 0u);
            }
            frametest::ExpectSameImages(
                fresh[current], Fetch(h, id),
                "transport " + std::to_string(transport) + " step " + std::to_string(step) + " " + Describe(current));
            if (HasFailure()) break;
            if ((seed >> 28) % 5 == 0) {
                ASSERT_EQ(QX3D_RGBD_Stop(h), 0u);
                grabbing = false;
            }
        }
        EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
        ASSERT_EQ(QXSIM_RemoveCamera(id), 0);
        if (HasFailure()) return;
    }
}

size_t EntriesOf(const char* dir) {
    size_t n = 0;
    if (DIR* d = opendir(dir)) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}

// Sessions of three cameras opened, used and closed 150 times: the number
// of open files and of threads is what it was after the first round.
TEST_F(HostileInput14, ManyOpenCloseCyclesLeaveNoFilesOrThreads) {
    const int ids[3] = {World::AddCamera(QXSIM_TRANSPORT_GIGE, 1), World::AddCamera(QXSIM_TRANSPORT_USB, 2),
                        World::AddCamera(QXSIM_TRANSPORT_GIGE, 3, [](QXSIM_DEVICE_DESC* d) { d->depth_width = 1280; })};
    for (int id : ids) ASSERT_GT(id, 0);
    size_t files = 0, threads = 0;
    std::vector<uint16_t> depth(640 * 480, 1000);
    for (int round = 0; round < 150; ++round) {
        const int id = ids[round % 3];
        void* h = frametest::Open(id);
        ASSERT_NE(h, nullptr) << round;
        ASSERT_EQ(frametest::SetKey(h, "OutputRgbd", round & 1), 0u);
        ASSERT_EQ(QX3D_RGBD_Start(h), 0u);
        EXPECT_GT(Fetch(h, id).images.size(), 0u) << round;
        _QX3D_RGBD_IMAGE_DATA_ in = frametest::DepthImage640(depth.data()), pts{};
        EXPECT_EQ(QX3D_RGBD_MapDepthToPointCloud(h, &in, &pts), 0u) << round;
        _QX3D_RGBD_CALIB_INFO_ info{};
        EXPECT_EQ(QX3D_RGBD_GetCalibInfo(h, 1, &info), 0u) << round;
        if (round % 2 == 0) {
            ASSERT_EQ(QX3D_RGBD_Stop(h), 0u);
        }
        ASSERT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
        if (round == 2) {
            files = EntriesOf("/proc/self/fd");
            threads = EntriesOf("/proc/self/task");
        }
    }
    EXPECT_EQ(EntriesOf("/proc/self/fd"), files);
    EXPECT_EQ(EntriesOf("/proc/self/task"), threads);
    EXPECT_EQ(QXFRAMIX_LiveHandles(), 0);
}

// The callback way through the same walk: every frame handed to the
// callback equals the polled frame of a fresh session in the same state, and
// the calibration read-out equals a fresh session's for the current width.
TEST_F(HostileInput14, CallbackFramesAndReadOutsOfALongSequenceEqualFreshOnes) {
    const int id = World::AddCamera(QXSIM_TRANSPORT_GIGE, 1);
    ASSERT_GT(id, 0);
    std::vector<Mode> modes;
    for (int64_t w : {640, 1280})
        for (int k = 0; k < 8; ++k) modes.push_back({w, 2, k & 1, (k >> 1) & 1, (k >> 2) & 1});
    std::map<Mode, Frame> fresh;
    for (const Mode& m : modes) fresh[m] = FreshFrame(id, m);
    std::map<int64_t, std::vector<_QX3D_RGBD_CALIB_INFO_>> freshCalib;
    for (int64_t w : {640, 1280}) {
        void* h = frametest::Open(id);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(frametest::SetKey(h, "Width", w), 0u);
        for (int type : {1, 2}) {
            _QX3D_RGBD_CALIB_INFO_ info;
            std::memset(&info, 0, sizeof info);
            ASSERT_EQ(QX3D_RGBD_GetCalibInfo(h, type, &info), 0u);
            freshCalib[w].push_back(info);
        }
        ASSERT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
    }
    ASSERT_FALSE(HasFailure());

    void* h = frametest::Open(id);
    ASSERT_NE(h, nullptr);
    frametest::Collector collector;
    ASSERT_EQ(QX3D_RGBD_RegisterFrameCallBack(h, &frametest::Collector::Callback, &collector), 0u);
    uint32_t seed = 777;
    int64_t width = 640;
    size_t expected = 0;
    std::vector<Mode> asked;
    for (int step = 0; step < 80 && !HasFailure(); ++step) {
        seed = seed * 1103515245u + 12345u;
        const Mode& next = modes[(seed >> 8) % modes.size()];
        if (next.width != width || step == 0) {
            if (step != 0) {
                ASSERT_EQ(QX3D_RGBD_Stop(h), 0u);
            }
            ASSERT_EQ(frametest::SetKey(h, "Width", next.width), 0u);
            width = next.width;
            for (int type : {1, 2}) {
                _QX3D_RGBD_CALIB_INFO_ info;
                std::memset(&info, 0, sizeof info);
                ASSERT_EQ(QX3D_RGBD_GetCalibInfo(h, type, &info), 0u);
                EXPECT_EQ(0, std::memcmp(&info, &freshCalib[width][type - 1], sizeof info)) << step << " " << type;
            }
            ASSERT_EQ(QX3D_RGBD_Start(h), 0u);
        }
        SetKeys(h, next);
        ASSERT_EQ(QXSIM_EmitFrames(id, 1), 0);
        ++expected;
        ASSERT_TRUE(collector.WaitFor(expected)) << step;
        asked.push_back(next);
    }
    const std::vector<Frame> got = collector.Frames();
    ASSERT_EQ(got.size(), asked.size());
    for (size_t i = 0; i < got.size(); ++i) {
        frametest::ExpectSameImages(fresh[asked[i]], got[i], "frame " + std::to_string(i) + " " + Describe(asked[i]));
    }
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
}

}  // namespace

namespace {

// A camera unplugged while it streams and plugged in again (once as it was,
// once with another calibration and resolution): the session of the new
// plug gives what a fresh process-first session on that camera gives.
TEST_F(HostileInput14, ReplugGivesTheFramesOfAFreshSession) {
    static int s_nVariant;
    auto shape = [](QXSIM_DEVICE_DESC* d) {
        if (s_nVariant == 1) {
            d->depth_width = 1280;
            d->colour_intrinsics[0] = 610.0f;
            d->colour_intrinsics[2] = 300.5f;
            d->translation[0] = -42.0f;
        }
    };
    std::vector<Frame> fresh(2);
    std::vector<std::vector<uint8_t>> freshCloud(2);
    std::vector<uint16_t> depth(640 * 480);
    for (size_t i = 0; i < depth.size(); ++i) depth[i] = static_cast<uint16_t>(700 + (i * 11) % 4000);
    for (int v = 0; v < 2; ++v) {
        s_nVariant = v;
        const int id = World::AddCamera(QXSIM_TRANSPORT_GIGE, 1, shape);
        ASSERT_GT(id, 0);
        Mode m{v == 1 ? 1280 : 640, 2, 1, 1, 1};
        fresh[v] = FreshFrame(id, m);
        void* h = frametest::Open(id);
        ASSERT_NE(h, nullptr);
        _QX3D_RGBD_IMAGE_DATA_ in = frametest::DepthImage640(depth.data()), pts{};
        ASSERT_EQ(QX3D_RGBD_MapDepthToPointCloud(h, &in, &pts), 0u);
        freshCloud[v].assign(pts.pData, pts.pData + pts.nDataLen);
        ASSERT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
        ASSERT_EQ(QXSIM_RemoveCamera(id), 0);
    }
    for (int round = 0; round < 6; ++round) {
        const int v = round % 2;
        s_nVariant = v;
        const int id = World::AddCamera(QXSIM_TRANSPORT_GIGE, 1, shape);
        ASSERT_GT(id, 0);
        void* h = frametest::Open(id);
        ASSERT_NE(h, nullptr);
        SetKeys(h, Mode{0, 2, 1, 1, 1});
        ASSERT_EQ(frametest::SetKey(h, "Width", v == 1 ? 1280 : 640), 0u);
        ASSERT_EQ(QX3D_RGBD_Start(h), 0u);
        frametest::ExpectSameImages(fresh[v], Fetch(h, id), "round " + std::to_string(round));
        _QX3D_RGBD_IMAGE_DATA_ in = frametest::DepthImage640(depth.data()), pts{};
        ASSERT_EQ(QX3D_RGBD_MapDepthToPointCloud(h, &in, &pts), 0u);
        EXPECT_TRUE(std::vector<uint8_t>(pts.pData, pts.pData + pts.nDataLen) == freshCloud[v]) << round;
        // Unplugged while streaming; the session is closed afterwards.
        ASSERT_EQ(QXSIM_RemoveCamera(id), 0);
        _QX3D_RGBD_FRAME_DATA_ f;
        EXPECT_NE(QX3D_RGBD_FetchFrame(h, &f, 100), 0u);
        QX3D_RGBD_CloseDevice(&h);
        EXPECT_EQ(h, nullptr) << round;
    }
}

}  // namespace

namespace {

// Static addresses set through the IP configuration come back in the device
// list as they were given, and the camera opens by the new address.
TEST_F(HostileInput14, StaticAddressesRoundTripThroughTheDeviceList) {
    const int id = World::AddCamera(QXSIM_TRANSPORT_GIGE, 1);
    ASSERT_GT(id, 0);
    const std::string serial = frametest::SerialOf(id);
    struct Case {
        const char* ip;
        const char* mask;
        const char* gateway;
    };
    const Case cases[] = {
        {"10.0.0.5", "255.0.0.0", "10.0.0.1"},
        {"192.168.1.10", "255.255.255.0", "192.168.1.254"},
        {"172.16.5.200", "255.255.255.128", "172.16.5.129"},
        {"100.64.255.254", "255.192.0.0", "100.64.0.1"},
        {"223.255.255.1", "255.255.255.252", "223.255.255.2"},
        {"1.2.3.4", "255.255.255.255", "1.2.3.4"},
    };
    for (const Case& c : cases) {
        _QX3D_RGBD_IP_CONFIG_ cfg;
        std::memset(&cfg, 0, sizeof cfg);
        cfg.nMode = QX3D_RGBD_IPCFG_STATIC;
        std::strcpy(cfg.chCurrentIp, c.ip);
        std::strcpy(cfg.chCurrentSubNetMask, c.mask);
        std::strcpy(cfg.chDefaultGateWay, c.gateway);
        ASSERT_EQ(QX3D_RGBD_SetIpConfig(serial.c_str(), &cfg), 0u) << c.ip;
        _QX3D_RGBD_DEVICE_INFO_ list[4];
        std::memset(list, 0, sizeof list);
        uint32_t n = 0;
        ASSERT_EQ(QX3D_RGBD_GetDeviceList(3, list, 4, &n), 0u);
        ASSERT_EQ(n, 1u);
        const auto& g = list[0].stSpecialInfo.stGigEInfo;
        EXPECT_STREQ(g.chCurrentIp, c.ip);
        EXPECT_STREQ(g.chCurrentSubNetMask, c.mask);
        EXPECT_STREQ(g.chDefaultGateWay, c.gateway);
        void* h = nullptr;
        ASSERT_EQ(QX3D_RGBD_OpenDeviceByIp(&h, c.ip), 0u) << c.ip;
        _QX3D_RGBD_DEVICE_INFO_ info;
        std::memset(&info, 0, sizeof info);
        ASSERT_EQ(QX3D_RGBD_GetDeviceInfo(h, &info), 0u);
        EXPECT_EQ(0, std::memcmp(&info, &list[0], offsetof(_QX3D_RGBD_DEVICE_INFO_, nReserved))) << c.ip;
        ASSERT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
    }
}

}  // namespace

namespace {

// Registered frames of rigs with off-centre principal points, non-square
// pixels and a turned colour camera, at both resolutions, against the
// stand-in's own rendering of the scene seen from the colour camera.
TEST_F(HostileInput14, RegisteredFramesOfTurnedRigsFollowTheGroundTruth) {
    struct Rig {
        float depthK[4];
        float colourK[4];
        float ax, ay, az;  // rotation angles about x, y, z in radians
        float t[3];
    };
    const Rig rigs[] = {
        {{520, 540, 300, 250}, {600, 560, 350, 220}, 0.05f, -0.08f, 0.02f, {-50, 10, 5}},
        {{480, 480, 360.5f, 200}, {500, 530, 280, 260.25f}, -0.03f, 0.10f, -0.04f, {30, -20, -15}},
        {{560, 500, 330, 230}, {540, 540, 320, 240}, 0.0f, 0.0f, 0.15f, {-80, 0, 0}},
    };
    static Rig s_stRig;
    for (const Rig& rig : rigs) {
        s_stRig = rig;
        const int id = World::AddCamera(QXSIM_TRANSPORT_GIGE, 1, [](QXSIM_DEVICE_DESC* d) {
            std::memcpy(d->depth_intrinsics, s_stRig.depthK, sizeof s_stRig.depthK);
            std::memcpy(d->colour_intrinsics, s_stRig.colourK, sizeof s_stRig.colourK);
            double r[9];
            qxtest::turn(s_stRig.ax, s_stRig.ay, s_stRig.az, r);  // Rz Ry Rx
            for (int i = 0; i < 9; ++i) d->rotation[i] = static_cast<float>(r[i]);
            std::memcpy(d->translation, s_stRig.t, sizeof s_stRig.t);
        });
        ASSERT_GT(id, 0);
        for (int64_t w : {640, 1280}) {
            const int64_t hgt = w * 3 / 4;
            void* h = frametest::Open(id);
            ASSERT_NE(h, nullptr);
            SetCameraMode(h, Mode{w, 2, 1, 1, 0});
            ASSERT_EQ(QX3D_RGBD_Start(h), 0u);
            const Frame f = Fetch(h, id);
            ASSERT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
            ASSERT_GE(f.images.size(), 1u);
            ASSERT_EQ(f.images[0].bytes.size(), static_cast<size_t>(w * hgt * 2));
            std::vector<uint16_t> truth(static_cast<size_t>(w * hgt));
            ASSERT_EQ(QXSIM_GroundTruthColourDepth(id, static_cast<uint32_t>(w), truth.data()), 0);
            int valid = 0;
            EXPECT_GE(frametest::RegisteredAgreement(reinterpret_cast<const uint16_t*>(f.images[0].bytes.data()),
                                                     truth.data(), static_cast<int>(w), static_cast<int>(hgt), &valid),
                      0.95)
                << "rig " << (&rig - rigs) << " width " << w;
            EXPECT_GT(valid, static_cast<int>(w * hgt / 3)) << "rig " << (&rig - rigs) << " width " << w;
        }
        ASSERT_EQ(QXSIM_RemoveCamera(id), 0);
    }
}

}  // namespace

namespace {

// The point cloud of a map follows the depth camera matrix that the
// calibration read-out reports for the camera at the map's width.
TEST_F(HostileInput14, PointCloudsFollowTheReadOutOfTheirWidth) {
    const int id = World::AddCamera(QXSIM_TRANSPORT_GIGE, 1, [](QXSIM_DEVICE_DESC* d) {
        const float k[4] = {512.5f, 498.25f, 301.75f, 255.5f};
        std::memcpy(d->depth_intrinsics, k, sizeof k);
    });
    ASSERT_GT(id, 0);
    void* h = frametest::Open(id);
    ASSERT_NE(h, nullptr);
    for (int64_t w : {1280, 640, 1280}) {
        const int64_t hgt = w * 3 / 4;
        ASSERT_EQ(frametest::SetKey(h, "Width", w), 0u);
        _QX3D_RGBD_CALIB_INFO_ info;
        std::memset(&info, 0, sizeof info);
        ASSERT_EQ(QX3D_RGBD_GetCalibInfo(h, 1, &info), 0u);
        std::vector<uint16_t> depth(static_cast<size_t>(w * hgt));
        for (size_t i = 0; i < depth.size(); ++i) depth[i] = static_cast<uint16_t>((i * 2654435761u) >> 16);
        _QX3D_RGBD_IMAGE_DATA_ in{}, pts{};
        in.nImageType = QX3D_RGBD_IMAGE_DEPTH_16U;
        in.nWidth = static_cast<uint32_t>(w);
        in.nHeight = static_cast<uint32_t>(hgt);
        in.nDataLen = static_cast<uint32_t>(w * hgt * 2);
        in.pData = reinterpret_cast<uint8_t*>(depth.data());
        ASSERT_EQ(QX3D_RGBD_MapDepthToPointCloud(h, &in, &pts), 0u);
        EXPECT_EQ(frametest::CloudMismatches(reinterpret_cast<const float*>(pts.pData), depth.data(),
                                             static_cast<uint32_t>(w), static_cast<uint32_t>(hgt), info.fIntrinsic[0],
                                             info.fIntrinsic[4], info.fIntrinsic[2], info.fIntrinsic[5]),
                  0u)
            << w;
    }
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
}

}  // namespace
