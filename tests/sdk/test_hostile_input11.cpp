// The device layer's process-wide state under several application threads
// calling different entry points at once: enumeration, accessibility,
// opens and closes, the IP configuration's short session, parameters, point
// clouds and the calibration read-out of other sessions.
#include <atomic>
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "frame_test_util.h"

namespace {

class HostileInput11 : public ::testing::Test {
protected:
    frametest::World world_;
};

// Enumeration, accessibility, opens and closes of two cameras, the IP
// configuration's short session of a third, and the calibration read-out,
// point clouds and parameter reads of a fourth camera's session, all at once
// on six threads: every call succeeds (TSan checks the process-wide state:
// loader, factory, log writer, enumeration).
TEST_F(HostileInput11, DifferentEntryPointsOnSeveralThreadsAtOnce) {
    const int a = frametest::World::AddCamera(QXSIM_TRANSPORT_GIGE, 1);
    const int b = frametest::World::AddCamera(QXSIM_TRANSPORT_GIGE, 2);
    const int c = frametest::World::AddCamera(QXSIM_TRANSPORT_USB, 3);
    const int d = frametest::World::AddCamera(QXSIM_TRANSPORT_GIGE, 4);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    ASSERT_GT(c, 0);
    ASSERT_GT(d, 0);
    void* ha = frametest::Open(a);
    ASSERT_NE(ha, nullptr);
    const std::string sb = frametest::SerialOf(b), sc = frametest::SerialOf(c), sd = frametest::SerialOf(d);
    std::vector<uint16_t> depth(640 * 480);
    for (size_t i = 0; i < depth.size(); ++i) depth[i] = static_cast<uint16_t>(500 + (i * 7) % 3000);
    std::atomic<int> failures{0};
    const int kRounds = 20;
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds * 5; ++i) {
            uint32_t n = 0;
            if (QX3D_RGBD_GetDeviceNumber(3, &n) != 0 || n != 4) ++failures;
            _QX3D_RGBD_DEVICE_INFO_ list[8];
            uint32_t got = 0;
            if (QX3D_RGBD_GetDeviceList(3, list, 8, &got) != 0 || got != 4) ++failures;
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds * 5; ++i) {
            _QX3D_RGBD_DEVICE_INFO_ info{};
            std::memcpy(info.chSerialNumber, sc.data(), std::min(sc.size(), sizeof info.chSerialNumber));
            info.nDeviceType = QX3D_RGBD_DEVICE_USB;
            QX3D_RGBD_CamIsAccessible(&info, 1);
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            void* h = nullptr;
            if (QX3D_RGBD_OpenDeviceBySerialNumber(&h, sb.c_str()) != 0) {
                ++failures;
                continue;
            }
            _QX3D_RGBD_PARAM_ p{};
            if (QX3D_RGBD_GetParam(h, "Width", &p) != 0) ++failures;
            _QX3D_RGBD_IMAGE_DATA_ in = frametest::DepthImage640(depth.data()), pts{};
            if (QX3D_RGBD_MapDepthToPointCloud(h, &in, &pts) != 0) ++failures;
            if (QX3D_RGBD_CloseDevice(&h) != 0) ++failures;
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            void* h = nullptr;
            if (QX3D_RGBD_OpenDeviceBySerialNumber(&h, sc.c_str()) != 0) {
                ++failures;
                continue;
            }
            if (QX3D_RGBD_CloseDevice(&h) != 0) ++failures;
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            _QX3D_RGBD_IP_CONFIG_ cfg{};
            cfg.nMode = QX3D_RGBD_IPCFG_DHCP;
            if (QX3D_RGBD_SetIpConfig(sd.c_str(), &cfg) != 0) ++failures;
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            _QX3D_RGBD_CALIB_INFO_ info;
            if (QX3D_RGBD_GetCalibInfo(ha, QX3D_RGBD_COORDINATE_COLOR, &info) != 0) ++failures;
            _QX3D_RGBD_IMAGE_DATA_ in = frametest::DepthImage640(depth.data()), pts{};
            if (QX3D_RGBD_MapDepthToPointCloud(ha, &in, &pts) != 0) ++failures;
            _QX3D_RGBD_VERSION_INFO_ v;
            QX3D_RGBD_GetSDKVersion(&v);
        }
    });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&ha), 0u);
}

// The sound calibration of frametest::CalibText with its first block naming
// width w.
std::string CalibForWidth(uint32_t w) {
    std::string x = frametest::CalibText([](int, const std::string&, const std::string&) { return std::string(); });
    const std::string from = "img_w=\"640\"";
    x.replace(x.find(from), from.size(), "img_w=\"" + std::to_string(w) + "\"");
    return x;
}

// Depth maps of odd widths (every remainder of the conversion's row chunks)
// and odd heights, each with a calibration block of its width: the point
// cloud equals the pinhole reference of the block's values point for point,
// and the registration of the same map succeeds.
TEST_F(HostileInput11, PointCloudsOfOddSizesFollowThePinholeReference) {
    const int a = frametest::World::AddCamera(QXSIM_TRANSPORT_GIGE, 1);
    for (uint32_t w : {641u, 643u, 655u, 657u, 671u, 673u, 1001u, 1279u, 1281u}) {
        for (uint32_t h : {481u, 483u}) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
            const std::string xml = CalibForWidth(w);
            ASSERT_EQ(QXSIM_SetDeviceFile(a, "RGBDSensorCali", xml.data(), xml.size()), 0);
            void* hd = frametest::Open(a);
            ASSERT_NE(hd, nullptr);
            std::vector<uint16_t> depth(size_t{w} * h);
            for (size_t i = 0; i < depth.size(); ++i) depth[i] = static_cast<uint16_t>((i * 37) % 9000);
            _QX3D_RGBD_IMAGE_DATA_ in{}, pts{};
            in.nImageType = QX3D_RGBD_IMAGE_DEPTH_16U;
            in.nWidth = w;
            in.nHeight = h;
            in.pData = reinterpret_cast<uint8_t*>(depth.data());
            in.nDataLen = w * h * 2;
            const uint32_t r = QX3D_RGBD_MapDepthToPointCloud(hd, &in, &pts);
            if (r == 0) {
                EXPECT_EQ(frametest::CloudMismatches(reinterpret_cast<const float*>(pts.pData), depth.data(), w, h,
                                                     500.0 + FLT_EPSILON, 500.0 + FLT_EPSILON, 320, 240),
                          0u);
            } else {
                ADD_FAILURE() << "status " << std::hex << r;
            }
            _QX3D_RGBD_IMAGE_DATA_ reg = in;
            const uint32_t r2 = frametest::Session(hd)->DepthMapConvert(&reg, &reg, nullptr);
            EXPECT_EQ(r2, 0u);
            EXPECT_EQ(QX3D_RGBD_CloseDevice(&hd), 0u);
        }
    }
}

}  // namespace
