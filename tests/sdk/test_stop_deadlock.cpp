// QX3D_RGBD_Stop and QX3D_RGBD_Start from another thread while the frame
// callback keeps calling entry points that take the handle's mutex. The stop
// must not wait for the callback while it holds that mutex; once it returns
// no callback of the session may run. A watchdog ends the program instead of
// letting a deadlock hang the run.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "frame_test_util.h"
#include "qx_test_watchdog.h"

using frametest::World;
using Clock = std::chrono::steady_clock;

namespace {

using qxtest::Watchdog;

struct CallbackState {
    void* handle = nullptr;
    std::atomic<int> running{0};  // callbacks inside right now
    std::atomic<int> frames{0};
    std::atomic<int> bad{0};           // unexpected result of a call from the callback
    std::atomic<bool> stopped{false};  // set once a Stop returned 0, cleared before the next Start
    std::atomic<int> late{0};          // callbacks that began after a Stop returned
    std::atomic<bool> tryStop{false};  // the next callback calls Stop itself
    std::atomic<uint32_t> ownStop{0};
};

void LockedCallsCallback(_QX3D_RGBD_FRAME_DATA_*, void* user) {
    auto* s = static_cast<CallbackState*>(user);
    ++s->running;
    if (s->stopped.load()) ++s->late;
    if (s->tryStop.exchange(false)) s->ownStop = QX3D_RGBD_Stop(s->handle);
    // Locked calls for about 2 ms, so that a stop meets the callback.
    const auto until = Clock::now() + std::chrono::milliseconds(2);
    for (int i = 0; Clock::now() < until; ++i) {
        _QX3D_RGBD_PARAM_ p{};
        p.enParamType = QX3D_RGBD_PARAM_INT;
        p.ParamInfo.stIntValue.nCurValue = i & 1;
        if (QX3D_RGBD_SetParam(s->handle, "OutputRgbd", &p) != 0) ++s->bad;
        _QX3D_RGBD_DEVICE_INFO_ info{};
        if (QX3D_RGBD_GetDeviceInfo(s->handle, &info) != 0) ++s->bad;
    }
    ++s->frames;
    --s->running;
}

void IgnoreException(_QX3D_RGBD_EXCEPTION_INFO_*, void*) {}

void* OpenFast(int* pId) {
    *pId = World::AddCamera(QXSIM_TRANSPORT_GIGE, 1, [](QXSIM_DEVICE_DESC* d) {
        d->free_run = 1;
        d->frame_rate = 120.0f;
    });
    EXPECT_GT(*pId, 0);
    return frametest::Open(*pId);
}

// A fast free-running GigE camera, opened, with the callback that makes
// locked calls registered.
class StopDeadlock : public ::testing::Test {
protected:
    void SetUp() override {
        int id = 0;
        h = OpenFast(&id);
        ASSERT_NE(h, nullptr);
        s.handle = h;
        // No registration and no colour rescale before the callback: under a
        // sanitizer they would take most of each frame's time, and the stops
        // are meant to meet the application's callback.
        ASSERT_EQ(frametest::SetKey(h, "ImageAlign", 0), 0u);
        ASSERT_EQ(frametest::SetKey(h, "ResolutionAlign", 0), 0u);
        ASSERT_EQ(QX3D_RGBD_RegisterFrameCallBack(h, LockedCallsCallback, &s), 0u);
    }
    World world;
    CallbackState s;
    void* h = nullptr;
};

TEST_F(StopDeadlock, StopWhileCallbackCallsLockedEntryPoints) {
    Watchdog dog("Stop/Start while the callback calls locked entry points", std::chrono::seconds(180));
    int cycles = 0, stopsWithCallbackInside = 0;
    // About a second, longer when the build is slow or the machine loaded,
    // until enough stops met a running callback (the minute only ends a run
    // in which none ever does).
    const auto start = Clock::now();
    while (Clock::now() < start + std::chrono::milliseconds(1000) ||
           (stopsWithCallbackInside < 5 && Clock::now() < start + std::chrono::seconds(60))) {
        s.stopped = false;
        ASSERT_EQ(QX3D_RGBD_Start(h), 0u);
        // Mostly while a callback runs (at varying points of its loop),
        // sometimes at once.
        if (cycles % 4 != 0) {
            const auto until = Clock::now() + std::chrono::seconds(10);
            while (s.running.load() == 0 && Clock::now() < until)
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            std::this_thread::sleep_for(std::chrono::microseconds(300 * (cycles % 4)));
        }
        if (s.running.load() != 0) ++stopsWithCallbackInside;
        ASSERT_EQ(QX3D_RGBD_Stop(h), 0u);
        s.stopped = true;
        EXPECT_EQ(s.running.load(), 0) << "a callback runs after Stop returned";
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        ++cycles;
    }
    EXPECT_EQ(QX3D_RGBD_Stop(h), 0x80060003u);
    dog.Disarm();

    EXPECT_GT(stopsWithCallbackInside, 0);
    EXPECT_GT(s.frames.load(), 0);
    EXPECT_EQ(s.late.load(), 0) << "callbacks began after Stop returned";
    EXPECT_EQ(s.bad.load(), 0);
    std::printf("cycles %d, frames %d, stops that met a running callback %d\n", cycles, s.frames.load(),
                stopsWithCallbackInside);
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
}

// Two threads start and stop the same session while the callback makes
// locked calls: every call ends with a defined result and nothing hangs.
TEST_F(StopDeadlock, ConcurrentStartStopCallsAreSerialised) {
    Watchdog dog("concurrent Stop/Start", std::chrono::seconds(180));
    std::atomic<int> undefined{0};
    const auto end = Clock::now() + std::chrono::milliseconds(1000);
    auto worker = [&] {
        while (Clock::now() < end) {
            for (uint32_t r : {QX3D_RGBD_Start(h), QX3D_RGBD_Stop(h)})
                if (r != 0 && r != 0x80060003u) ++undefined;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    };
    std::thread a(worker), b(worker);
    a.join();
    b.join();
    // Whatever the interleaving, the session ends up in one of the two states.
    const uint32_t r = QX3D_RGBD_Stop(h);
    EXPECT_TRUE(r == 0 || r == 0x80060003u);
    const int running = s.running.load();
    dog.Disarm();
    EXPECT_EQ(running, 0);
    EXPECT_EQ(undefined.load(), 0);
    EXPECT_EQ(s.bad.load(), 0);
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
}

// Registering the frame and exception callbacks again while the frame
// callback makes locked calls: the registration must not wait for the
// running callback while it holds the handle's mutex either.
TEST_F(StopDeadlock, RegistrationsWhileCallbackCallsLockedEntryPoints) {
    ASSERT_EQ(QX3D_RGBD_Start(h), 0u);

    Watchdog dog("registrations while the callback calls locked entry points", std::chrono::seconds(180));
    int registrations = 0;
    const auto start = Clock::now();
    while (Clock::now() < start + std::chrono::milliseconds(1000) ||
           (s.frames.load() < 5 && Clock::now() < start + std::chrono::seconds(60))) {
        EXPECT_EQ(QX3D_RGBD_RegisterFrameCallBack(h, LockedCallsCallback, &s), 0u);
        EXPECT_EQ(QX3D_RGBD_RegisterExceptionCallBack(h, (registrations & 1) ? nullptr : IgnoreException, nullptr), 0u);
        ++registrations;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_EQ(QX3D_RGBD_Stop(h), 0u);
    EXPECT_EQ(s.running.load(), 0);
    dog.Disarm();
    EXPECT_GT(s.frames.load(), 0);
    EXPECT_EQ(s.bad.load(), 0);
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
}

// Stop from inside the session's own callback is refused like a close from
// there, and leaves the session grabbing.
TEST_F(StopDeadlock, StopFromOwnCallbackIsRefused) {
    Watchdog dog("Stop from the callback", std::chrono::seconds(180));
    s.tryStop = true;
    ASSERT_EQ(QX3D_RGBD_Start(h), 0u);
    frametest::WaitUntil([&] { return !s.tryStop.load(); });
    const int before = s.frames.load();
    frametest::WaitUntil([&] { return s.frames.load() >= before + 3; });
    EXPECT_EQ(s.ownStop.load(), 0x80060003u);
    EXPECT_GE(s.frames.load(), before + 3) << "frames keep coming";
    EXPECT_EQ(QX3D_RGBD_Stop(h), 0u);
    EXPECT_EQ(s.running.load(), 0);
    dog.Disarm();
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
}

}  // namespace
