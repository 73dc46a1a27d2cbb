// Frames, conversions and session calls from several threads at once: start,
// stop, callback changes and close while frames flow; conversions of many
// threads on one session.
#include <atomic>
#include <thread>

#include "frame_test_util.h"

using frametest::Session;
using frametest::World;

namespace {

struct DepthMap {
    std::vector<uint16_t> px;
    _QX3D_RGBD_IMAGE_DATA_ rec{};
    DepthMap(uint32_t w, uint32_t h, uint16_t value) : px(size_t(w) * h, value) {
        rec.nImageType = QX3D_RGBD_IMAGE_DEPTH_16U;
        rec.nWidth = w;
        rec.nHeight = h;
        rec.pData = reinterpret_cast<uint8_t*>(px.data());
        rec.nDataLen = w * h * 2;
    }
};

void* OpenFreeRunning(uint32_t transport, int* pId) {
    *pId = World::AddCamera(transport, 1, [](QXSIM_DEVICE_DESC* d) {
        d->free_run = 1;
        d->frame_rate = 120.0f;
    });
    EXPECT_GT(*pId, 0);
    return frametest::Open(*pId);
}

// Conversions of several threads on one session: sizes alternate, so the
// buffers grow and the calibration block is chosen again while others wait.
TEST(FrameConcurrency, ConversionsOfManyThreadsOnOneSession) {
    World world;
    const int id = World::AddCamera(QXSIM_TRANSPORT_GIGE);
    void* h = frametest::Open(id);
    ASSERT_NE(h, nullptr);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 6; ++i) {
                const uint32_t w = ((i + t) & 1) ? 1280 : 640;
                DepthMap d(w, w * 3 / 4, 1500);
                _QX3D_RGBD_IMAGE_DATA_ pts{}, reg = d.rec;
                const uint32_t r = (t & 1) ? QX3D_RGBD_MapDepthToPointCloud(h, &d.rec, &pts)
                                           : Session(h)->DepthMapConvert(&d.rec, &reg, nullptr);
                if (r != 0) ++failures;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    QX3D_RGBD_CloseDevice(&h);
}

struct Counter {
    std::atomic<int> frames{0};
    std::atomic<int> bad{0};
    void* handle = nullptr;
    bool locked_calls = false;
};

void CountingCallback(_QX3D_RGBD_FRAME_DATA_* f, void* user) {
    auto* c = static_cast<Counter*>(user);
    if (f->nImageCount < 1 || f->stImageData[0].pData == nullptr) ++c->bad;
    // The callback may call back into the library (refused once the close
    // has begun).
    _QX3D_RGBD_PARAM_ p{};
    const uint32_t r = QX3D_RGBD_GetParam(c->handle, "ImageAlign", &p);
    if (r != 0 && r != QX3D_RGBD_E_HANDLE) ++c->bad;
    // A locked call from the camera thread, while it holds the frame mutex:
    // RGBD output switches on and off between frames.
    if (c->locked_calls) {
        p.enParamType = QX3D_RGBD_PARAM_INT;
        p.ParamInfo.stIntValue.nCurValue = c->frames.load() & 1;
        const uint32_t s = QX3D_RGBD_SetParam(c->handle, "OutputRgbd", &p);
        if (s != 0 && s != QX3D_RGBD_E_HANDLE) ++c->bad;
    }
    ++c->frames;
}

// Start, stop, callback changes, conversions and finally the close while a
// camera delivers frames as fast as it can.
TEST(FrameConcurrency, StartStopAndCloseWhileFramesFlow) {
    for (uint32_t transport : {QXSIM_TRANSPORT_GIGE, QXSIM_TRANSPORT_USB}) {
        World world;
        int id = 0;
        void* h = OpenFreeRunning(transport, &id);
        ASSERT_NE(h, nullptr);
        Counter counter;
        counter.handle = h;
        ASSERT_EQ(frametest::SetKey(h, "OutputRgbd", 1), 0u);
        ASSERT_EQ(QX3D_RGBD_RegisterFrameCallBack(h, CountingCallback, &counter), 0u);
        std::atomic<bool> stop{false};
        void* const handle = h;  // the threads' copy; the close clears h
        std::thread converter([&] {
            DepthMap d(640, 480, 1200);
            while (!stop) {
                _QX3D_RGBD_IMAGE_DATA_ pts{};
                QX3D_RGBD_MapDepthToPointCloud(handle, &d.rec, &pts);
            }
        });
        std::thread switcher([&] {
            for (int i = 0; i < 20 && !stop; ++i) {
                QX3D_RGBD_RegisterFrameCallBack(handle, (i & 1) ? nullptr : CountingCallback, &counter);
                _QX3D_RGBD_FRAME_DATA_ f;
                QX3D_RGBD_FetchFrame(handle, &f, 5);  // allowed only while no callback is registered
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
            QX3D_RGBD_RegisterFrameCallBack(handle, CountingCallback, &counter);
        });
        for (int i = 0; i < 6; ++i) {
            QX3D_RGBD_Start(h);
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            QX3D_RGBD_Stop(h);
        }
        switcher.join();
        QX3D_RGBD_Start(h);
        frametest::WaitUntil([&] { return counter.frames.load() >= 3; });
        // Closed while grabbing and while conversions (which run without the
        // handle's lock) keep coming; those after the close are refused.
        EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u) << "closed while grabbing";
        stop = true;
        converter.join();
        EXPECT_GT(counter.frames.load(), 0);
        EXPECT_EQ(counter.bad.load(), 0);
        const int after = counter.frames.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(counter.frames.load(), after) << "no callback after the close";
    }
}

// The frame callback makes locked calls (which wait for the handle's mutex)
// while the application's thread converts and finally closes the session.
TEST(FrameConcurrency, LockedCallsFromTheCallbackWhileTheSessionCloses) {
    World world;
    int id = 0;
    void* h = OpenFreeRunning(QXSIM_TRANSPORT_GIGE, &id);
    ASSERT_NE(h, nullptr);
    Counter counter;
    counter.handle = h;
    counter.locked_calls = true;
    ASSERT_EQ(QX3D_RGBD_RegisterFrameCallBack(h, CountingCallback, &counter), 0u);
    ASSERT_EQ(QX3D_RGBD_Start(h), 0u);
    DepthMap d(640, 480, 1200);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (counter.frames.load() < 6 && std::chrono::steady_clock::now() < end) {
        _QX3D_RGBD_IMAGE_DATA_ pts{};
        EXPECT_EQ(QX3D_RGBD_MapDepthToPointCloud(h, &d.rec, &pts), 0u);
        _QX3D_RGBD_PARAM_ p{};
        EXPECT_EQ(QX3D_RGBD_GetParam(h, "OutputRgbd", &p), 0u);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
    EXPECT_GE(counter.frames.load(), 6);
    EXPECT_EQ(counter.bad.load(), 0);
}

// A thread polls while another closes the session.
TEST(FrameConcurrency, PollingWhileTheSessionCloses) {
    World world;
    int id = 0;
    void* h = OpenFreeRunning(QXSIM_TRANSPORT_GIGE, &id);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(QX3D_RGBD_Start(h), 0u);
    void* const handle = h;
    std::atomic<int> got{0}, bad{0};
    std::atomic<bool> closed{false};
    std::thread poller([&] {
        _QX3D_RGBD_FRAME_DATA_ f;
        for (;;) {
            const uint32_t r = QX3D_RGBD_FetchFrame(handle, &f, 20);
            if (r == 0) {
                ++got;
                if (f.nImageCount != 2 || f.stImageData[0].nDataLen != 640u * 480u * 2u) ++bad;
            }
            if (closed && r != 0) break;
        }
    });
    // Frames are slow under a sanitizer on a loaded machine: wait for them,
    // however long they take (the minute only ends a wait that never ends).
    frametest::WaitUntil([&] { return got.load() >= 5; });
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
    closed = true;
    poller.join();
    EXPECT_GE(got.load(), 5);
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
