// Grabbing under races: start/stop, callback (un)registration, close and
// reopen, exceptions, and calls made from the callback thread itself. After
// a stop, an unregistration, a close or a destroy returns, no callback may
// run. Built for ThreadSanitizer and AddressSanitizer runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "sim_test_util.h"

using namespace qxtest;
using Clock = std::chrono::steady_clock;

namespace {

const char* kUsb = "QXU0000000000001";

class GrabStress : public ::testing::Test {
protected:
    void SetUp() override {
        QXSIM_Reset(1);
        id_ = QXSIM_FindCamera(kUsb);
        // Free run is set before the bind, so frames flow as soon as grabbing starts; a failed
        // ASSERT here ends SetUp and gtest then skips the test body.
        ASSERT_EQ(QXSIM_SetFreeRun(id_, 1, 120.0f), 0);
        _QX_CC_DEVICE_INFO_ rec;
        ASSERT_TRUE(findRecord(kUsb, &rec));
        ASSERT_EQ(cam_.CreateHandle(&rec), 0u);
        ASSERT_EQ(cam_.Init(), 0u);
        // With chunks off, every frame has the plain image length that checkedCb compares against.
        ASSERT_EQ(cam_.SetBoolValue("ChunkModeActive", false), 0u);  // small frames
    }
    void TearDown() override { cam_.DeInit(); }
    // Keeps frames coming faster than the free run alone would.
    std::thread startPump(std::atomic<bool>& stop) {
        // The thread holds stop by reference, so the caller must keep that flag alive until it has
        // joined the returned thread.
        return std::thread([this, &stop] {
            while (!stop.load()) {
                QXSIM_EmitFrames(id_, 1);
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
    }
    qxtest::ScopedTempDir dir_;
    CCameraModule cam_;
    int id_ = 0;
};

// A registration's identity: dead once its unregistration returned.
struct Token {
    // Set only after the call that replaced this registration has returned, so a callback that
    // sees it true ran later than allowed.
    std::atomic<bool> dead{false};
};

std::atomic<bool> g_allowed{false};  // false once a stop returned (until the next start)
std::atomic<int> g_violations{0};
std::atomic<int> g_calls{0};

// A violation is counted when the call runs with no grab allowed, with a dead token, or with a
// frame that is not 640*480*2 = 614400 bytes long.
void checkedCb(unsigned char* data, _QX_FRAME_OUT_INFO_EX_* info, void* user) {
    if (!g_allowed.load()) ++g_violations;
    if (static_cast<Token*>(user)->dead.load()) ++g_violations;
    if (data == nullptr || info == nullptr || info->nFrameLen != 640u * 480 * 2) ++g_violations;
    ++g_calls;
    // The sleep widens the window in which a stop or a replacement races a call that is still
    // running.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    // Stop and replacement must wait for a running call, so finding both flags set after the sleep
    // means this call outlived a returned stop and a returned unregistration.
    if (!g_allowed.load() && static_cast<Token*>(user)->dead.load()) ++g_violations;
}

// For 1.2 s one thread opens 3 ms grab windows while another replaces the callback's token every
// 0.7 ms, and the pump adds frames throughout.
TEST_F(GrabStress, NoCallbackRunsAfterStopOrUnregisterReturns) {
    g_violations = 0;
    g_calls = 0;
    std::atomic<bool> stop{false};
    std::vector<std::unique_ptr<Token>> tokens;
    // Tokens live until the test ends, and unique_ptr keeps each one at a fixed address when the
    // vector grows, so a late call reads valid memory and is counted rather than crashing.
    tokens.emplace_back(new Token);
    ASSERT_EQ(cam_.RegisterImageCallBack(&checkedCb, tokens.back().get()), 0u);
    std::thread pump = startPump(stop);
    std::thread starter([&] {
        const auto end = Clock::now() + std::chrono::milliseconds(1200);
        while (Clock::now() < end) {
            // Raised before the start, so a frame delivered while StartGrabbing is still returning
            // is not counted.
            g_allowed = true;
            EXPECT_EQ(cam_.StartGrabbing(), 0u);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            EXPECT_EQ(cam_.StopGrabbing(), 0u);
            // Cleared only after StopGrabbing has returned; any call that begins after this point
            // is a violation.
            g_allowed = false;
        }
    });
    std::thread registrar([&] {
        const auto end = Clock::now() + std::chrono::milliseconds(1200);
        while (Clock::now() < end) {
            // Only this thread grows tokens, and the main thread reads the vector only after the
            // join.
            Token* old = tokens.back().get();
            tokens.emplace_back(new Token);
            EXPECT_EQ(cam_.RegisterImageCallBack(&checkedCb, tokens.back().get()), 0u);
            // Marked dead only once the new registration has returned, which is the point after
            // which the old pair may no longer be called.
            old->dead = true;  // replaced: its pair may no longer run
            std::this_thread::sleep_for(std::chrono::microseconds(700));
        }
    });
    starter.join();
    registrar.join();
    // Under heavy load the short grab windows above may all close before a
    // frame is delivered; one longer window shows that delivery works at all.
    if (g_calls.load() == 0) {
        g_allowed = true;
        EXPECT_EQ(cam_.StartGrabbing(), 0u);
        const auto end = Clock::now() + std::chrono::seconds(60);
        while (g_calls.load() == 0 && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(cam_.StopGrabbing(), 0u);
        g_allowed = false;
    }
    // The pump runs past the last stop, so frames keep arriving while grabbing is off, and they
    // must not reach the callback.
    stop = true;
    pump.join();
    EXPECT_EQ(g_violations.load(), 0);
    EXPECT_GT(g_calls.load(), 0);
}

// Any call after the flag is set counts as a violation; the flag is set only after DeInit has
// returned.
void plainCb(unsigned char*, _QX_FRAME_OUT_INFO_EX_*, void* user) {
    if (static_cast<std::atomic<bool>*>(user)->load()) ++g_violations;
    ++g_calls;
}

// Five threads loop for 1.2 s: start, stop, close and reopen, buffer polling, and node reads with
// exception raising. Return codes are ignored because these may fail against a closed device; only
// the DeInit boundary is checked, and the sanitizers catch the rest.
TEST_F(GrabStress, CloseReopenStartStopAndPollingRaceWithoutHarm) {
    g_violations = 0;
    g_calls = 0;
    std::atomic<bool> stop{false}, closed_for_good{false};
    ASSERT_EQ(cam_.RegisterImageCallBack(&plainCb, &closed_for_good), 0u);
    std::thread pump = startPump(stop);
    const auto end = Clock::now() + std::chrono::milliseconds(1200);
    // body is copied into each thread and everything else is captured by reference, so end and the
    // captured objects must outlive the joins below.
    auto loop = [&](auto body) {
        return std::thread([&, body] {
            while (Clock::now() < end) body();
        });
    };
    std::vector<std::thread> ts;
    ts.push_back(loop([&] {
        cam_.StartGrabbing();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }));
    ts.push_back(loop([&] {
        cam_.StopGrabbing();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }));
    ts.push_back(loop([&] {
        cam_.CloseDevice();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        cam_.Init();
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }));
    ts.push_back(loop([&] {
        _QX_FRAME_OUT_ out;
        std::memset(&out, 0, sizeof out);
        // The buffer is freed only when GetImageBuffer returned 0, so a failed poll has nothing to
        // release.
        if (cam_.GetImageBuffer(&out, 2) == 0) cam_.FreeImageBuffer(&out);
    }));
    ts.push_back(loop([&] {
        bool b;
        cam_.GetBoolValue("ChunkModeActive", &b);
        // No exception callback is registered in this test, so this only races exception delivery
        // against the node read and the closes.
        QXSIM_RaiseException(id_, 0x4001);
    }));
    for (auto& t : ts) t.join();
    stop = true;
    pump.join();
    cam_.DeInit();  // stop, close and destroy
    // Set after DeInit has returned; the 30 ms pause gives any call that wrongly outlived DeInit
    // time to run and be counted.
    closed_for_good = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(g_violations.load(), 0);
}

// Shared with selfStopCb: the module to act on, the call count, and the result of the inner call,
// which stays all ones until that call returns.
struct SelfStop {
    CCameraModule* cam;
    std::atomic<int> calls{0};
    std::atomic<uint32_t> stop_result{0xFFFFFFFF};
    bool deinit = false;
};

void selfStopCb(unsigned char*, _QX_FRAME_OUT_INFO_EX_*, void* user) {
    auto* s = static_cast<SelfStop*>(user);
    // Only the first call acts; later calls only raise the count, which the test expects to stay
    // at 1.
    if (s->calls.fetch_add(1) != 0) return;
    // Called on the library's own thread: must not wait for itself.
    s->stop_result = s->deinit ? s->cam->DeInit() : s->cam->StopGrabbing();
}

// The test runs two rounds. The first callback stops grabbing from its own thread, and the second
// deinitialises the module; each round must return without deadlock and deliver nothing after the
// inner call.
TEST_F(GrabStress, CallbackMayStopOrCloseItsOwnStream) {
    // With free run off, only the three emitted frames exist, so a count above 1 can only come
    // from a frame delivered after the inner call.
    ASSERT_EQ(QXSIM_SetFreeRun(id_, 0, 0), 0);  // frames only when emitted
    for (bool deinit : {false, true}) {
        SelfStop s;
        s.cam = &cam_;
        s.deinit = deinit;
        if (deinit) {
            _QX_CC_DEVICE_INFO_ rec;
            ASSERT_TRUE(findRecord(kUsb, &rec));
            // A handle is created only when none exists; the result of Init is not checked.
            if (cam_.GetDeviceHandle() == nullptr) {
                ASSERT_EQ(cam_.CreateHandle(&rec), 0u);
            }
            cam_.Init();
        }
        ASSERT_EQ(cam_.RegisterImageCallBack(&selfStopCb, &s), 0u);
        ASSERT_EQ(cam_.StartGrabbing(), 0u);
        ASSERT_EQ(QXSIM_EmitFrames(id_, 3), 0);
        const auto end = Clock::now() + std::chrono::seconds(5);
        while (s.stop_result.load() == 0xFFFFFFFF && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(s.stop_result.load(), 0u) << deinit;
        // The 50 ms lets the two remaining emitted frames arrive if the inner call failed to stop
        // them.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(s.calls.load(), 1) << "no frame after the stop from inside";
        if (!deinit) {
            EXPECT_EQ(cam_.StartGrabbing(), 0u) << "the stream can start again";
            EXPECT_EQ(cam_.StopGrabbing(), 0u);
            // Unregistering here means no later callback can reach s, which goes out of scope at
            // the end of the round.
            ASSERT_EQ(cam_.RegisterImageCallBack(nullptr, nullptr), 0u);
        } else {
            // After the inner DeInit, the module holds no handle and the simulator reports the
            // device closed.
            EXPECT_EQ(cam_.GetDeviceHandle(), nullptr);
            EXPECT_EQ(QXSIM_IsOpen(id_), 0);
        }
    }
}

struct ExcToken {
    std::atomic<bool> dead{false};
};

void excCb(unsigned int, void* user) {
    if (static_cast<ExcToken*>(user)->dead.load()) ++g_violations;
    ++g_calls;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
}

// For 0.6 s the exception callback's token is replaced every 0.5 ms, while a raiser thread raises
// exceptions without pause.
TEST_F(GrabStress, NoExceptionCallbackAfterItsReplacementReturns) {
    g_violations = 0;
    g_calls = 0;
    std::atomic<bool> stop{false};
    std::vector<std::unique_ptr<ExcToken>> tokens;
    tokens.emplace_back(new ExcToken);
    ASSERT_EQ(cam_.RegisterExceptionCallBack(&excCb, tokens.back().get()), 0u);
    std::thread raiser([&] {
        while (!stop.load()) QXSIM_RaiseException(id_, 0x4002);
    });
    const auto end = Clock::now() + std::chrono::milliseconds(600);
    while (Clock::now() < end) {
        ExcToken* old = tokens.back().get();
        tokens.emplace_back(new ExcToken);
        ASSERT_EQ(cam_.RegisterExceptionCallBack(&excCb, tokens.back().get()), 0u);
        // Marked dead only after the replacing registration has returned.
        old->dead = true;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    // Under load the raiser may not have run yet: wait for one delivery (the
    // minute only ends a wait for one that never comes).
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (g_calls.load() == 0 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop = true;
    raiser.join();
    // The raiser is joined first, then the callback is removed; the last token is marked dead only
    // after that returns, and the 20 ms pause lets any late call show up.
    ASSERT_EQ(cam_.RegisterExceptionCallBack(nullptr, nullptr), 0u);
    tokens.back()->dead = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(g_violations.load(), 0);
    EXPECT_GT(g_calls.load(), 0);
}

}  // namespace
