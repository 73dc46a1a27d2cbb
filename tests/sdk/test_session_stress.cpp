// Device-session lifetime under concurrency: a close racing the unlocked
// entry points, camera-thread exceptions and callbacks that call back into
// the library; a close from the session's own callback; the exception
// callback and its user value changing as one pair. Meant to run under
// ThreadSanitizer and AddressSanitizer as well.
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "Qx3dRgbdApiCall.h"
#include "session_test_util.h"

using namespace sessiontest;

namespace {

class SessionStress : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        id_ = AddCamera(QXSIM_TRANSPORT_GIGE, 1, [](QXSIM_DEVICE_DESC& d) { d.frame_rate = 120.0f; });
    }
    int id_ = 0;
};

bool IsExpected(uint32_t r) {
    // Success, a closed handle, or what the camera or an unfinished part says;
    // never anything that hints at a freed session.
    return r == 0 || (r & 0xFFFF0000u) == 0x80060000u;
}

std::atomic<void*> g_handle{nullptr};
std::atomic<int> g_inCallback{0};
std::atomic<int> g_callbacks{0};
std::atomic<int> g_unexpected{0};

void BusyExceptionCallback(_QX3D_RGBD_EXCEPTION_INFO_*, void*) {
    g_callbacks.fetch_add(1);
    void* h = g_handle.load();
    _QX3D_RGBD_PARAM_ p;
    memset(&p, 0, sizeof p);
    if (!IsExpected(QX3D_RGBD_GetParam(h, "ImageAlign", &p))) g_unexpected.fetch_add(1);
    _QX3D_RGBD_DEVICE_INFO_ info;
    if (!IsExpected(QX3D_RGBD_GetDeviceInfo(h, &info))) g_unexpected.fetch_add(1);
}

TEST_F(SessionStress, CloseRacesUnlockedCallsCallbacksAndExceptions) {
    for (int round = 0; round < 12; ++round) {
        // 0x8001 takes the virtual camera away: each round gets a fresh one.
        QXSIM_Reset(0);
        id_ = AddCamera(QXSIM_TRANSPORT_GIGE, 1, [](QXSIM_DEVICE_DESC& d) { d.frame_rate = 120.0f; });
        void* h = nullptr;
        ASSERT_EQ(QX3D_RGBD_OpenDevice(&h, nullptr), 0u);
        g_handle = h;
        ASSERT_EQ(QX3D_RGBD_RegisterExceptionCallBack(h, BusyExceptionCallback, nullptr), 0u);
        ASSERT_EQ(QX3D_RGBD_Start(h), 0u);

        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        void* const session = h;  // the close clears h itself
        for (int t = 0; t < 3; ++t) {
            threads.emplace_back([&stop, session, t] {
                void* const h = session;
                _QX3D_RGBD_PARAM_ p;
                _QX3D_RGBD_CALIB_INFO_ calib;
                std::vector<uint16_t> depth(640 * 480, 1000);
                _QX3D_RGBD_IMAGE_DATA_ in{}, out{};
                in.nImageType = QX3D_RGBD_IMAGE_DEPTH_16U;
                in.nWidth = 640;
                in.nHeight = 480;
                in.pData = reinterpret_cast<uint8_t*>(depth.data());
                in.nDataLen = 640 * 480 * 2;
                for (int k = 0; !stop.load(); ++k) {
                    uint32_t r = 0;
                    switch ((t + k) % 3) {
                        case 0:
                            memset(&p, 0, sizeof p);
                            r = QX3D_RGBD_GetParam(h, t == 0 ? "Gain" : "OutputRgbd", &p);
                            break;
                        case 1:
                            r = QX3D_RGBD_SoftTrigger(h);
                            if (IsExpected(r)) r = QX3D_RGBD_Execute(h, "TriggerSoftware");
                            break;
                        default:
                            r = QX3D_RGBD_GetCalibInfo(h, 1, &calib);
                            if (IsExpected(r)) r = QX3D_RGBD_MapDepthToPointCloud(h, &in, &out);
                            break;
                    }
                    if (!IsExpected(r)) g_unexpected.fetch_add(1);
                }
            });
        }
        threads.emplace_back([&stop, id = id_, round] {
            for (int k = 0; !stop.load(); ++k) {
                // Mostly messages that reach no callback; once, device offline.
                QXSIM_RaiseException(id, k == 20 + round * 7 ? 0x8001 : 0x8002);
                std::this_thread::yield();
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + round % 4 * 5));
        EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
        EXPECT_EQ(h, nullptr);
        // After the close every call on the old handle is refused.
        _QX3D_RGBD_PARAM_ p;
        EXPECT_EQ(QX3D_RGBD_GetParam(g_handle.load(), "ImageAlign", &p), 0x80060000u);
        EXPECT_EQ(QX3D_RGBD_SoftTrigger(g_handle.load()), 0x80060000u);
        stop = true;
        for (auto& t : threads) t.join();
        EXPECT_NE(QXSIM_IsOpen(id_), 1);
    }
    EXPECT_EQ(g_unexpected.load(), 0);
    EXPECT_TRUE(NoLiveSession());
}

void CloseFromInside(_QX3D_RGBD_EXCEPTION_INFO_*, void* user) {
    void* h = g_handle.load();
    static_cast<std::atomic<uint32_t>*>(user)->store(QX3D_RGBD_CloseDevice(&h));
}

TEST_F(SessionStress, CloseFromTheSessionsOwnCallbackIsRefused) {
    ASSERT_EQ(QX3D_RGBD_OpenDevice(&handle_, nullptr), 0u);
    g_handle = handle_;
    std::atomic<uint32_t> result{1};
    ASSERT_EQ(QX3D_RGBD_RegisterExceptionCallBack(handle_, CloseFromInside, &result), 0u);
    ASSERT_EQ(QXSIM_RaiseException(id_, 0x8001), 0);
    ASSERT_TRUE(WaitFor([&] { return result.load() != 1; }));
    EXPECT_EQ(result.load(), 0x80060003u);
    // The session is still whole and closes normally.
    _QX3D_RGBD_PARAM_ p;
    memset(&p, 0, sizeof p);
    p.enParamType = QX3D_RGBD_PARAM_INT;
    EXPECT_EQ(QX3D_RGBD_SetParam(handle_, "ImageAlign", &p), 0u);
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&handle_), 0u);
}

void SlowLockedCallback(_QX3D_RGBD_EXCEPTION_INFO_*, void* user) {
    g_inCallback = 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    // The close is waiting for this callback now; it must not hold the handle
    // mutex, or this call would never return.
    _QX3D_RGBD_DEVICE_INFO_ info;
    static_cast<std::atomic<uint32_t>*>(user)->store(QX3D_RGBD_GetDeviceInfo(g_handle.load(), &info));
}

TEST_F(SessionStress, CloseWaitsForARunningCallbackThatCallsALockedEntryPoint) {
    ASSERT_EQ(QX3D_RGBD_OpenDevice(&handle_, nullptr), 0u);
    g_handle = handle_;
    g_inCallback = 0;
    std::atomic<uint32_t> result{1};
    ASSERT_EQ(QX3D_RGBD_RegisterExceptionCallBack(handle_, SlowLockedCallback, &result), 0u);
    ASSERT_EQ(QXSIM_RaiseException(id_, 0x8001), 0);
    ASSERT_TRUE(WaitFor([] { return g_inCallback.load() == 1; }));
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&handle_), 0u);
    // The close returned only after the callback ended; the callback's call
    // was refused because the handle was closing.
    EXPECT_EQ(result.load(), 0x80060000u);
}

TEST_F(SessionStress, PinnedCallHoldsOffTheClose) {
    ASSERT_EQ(QX3D_RGBD_OpenDevice(&handle_, nullptr), 0u);
    CMyHandleFactory* f = CMyHandleFactory::GetFactory();
    CManager* pinned = nullptr;
    void* token = f->PinHandle(handle_, &pinned);
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(pinned, f->GetHandleManager(handle_));
    std::atomic<bool> closed{false};
    void* h = handle_;
    std::thread closer([&] {
        EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
        closed = true;
    });
    ASSERT_TRUE(WaitFor([&] { return f->IsClosing(handle_); }));
    // Closing: new pins and locked calls fail, the pinned session is intact.
    EXPECT_EQ(f->PinHandle(handle_, nullptr), nullptr);
    EXPECT_EQ(QX3D_RGBD_Start(handle_), 0x80060000u);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(closed.load());
    _QX3D_RGBD_PARAM_ p;
    EXPECT_EQ(pinned->CamGetValue("ResolutionAlign", &p), 0u);
    CHandleFactory::UnpinHandle(token);
    closer.join();
    EXPECT_TRUE(closed.load());
    EXPECT_EQ(h, nullptr);
    handle_ = nullptr;
    EXPECT_TRUE(NoLiveSession());
}

// The path every unlocked entry point takes: a call that is inside the
// session when the close comes keeps it alive until it returns.
TEST_F(SessionStress, UnlockedCallInsideTheSessionHoldsOffTheClose) {
    ASSERT_EQ(QX3D_RGBD_OpenDevice(&handle_, nullptr), 0u);
    std::atomic<int> entered{0};
    std::atomic<bool> release{false};
    std::atomic<bool> closed{false};
    void* const session = handle_;
    std::thread caller([&] {
        const uint32_t r = qx::device::callUnlocked(session, [&](CManager* p) {
            entered = 1;
            while (!release.load()) std::this_thread::yield();
            _QX3D_RGBD_PARAM_ v;
            memset(&v, 0, sizeof v);
            return p->CamGetValue("OutputRgbd", &v);  // the session must still be there
        });
        EXPECT_EQ(r, 0u);
    });
    ASSERT_TRUE(WaitFor([&] { return entered.load() == 1; }));
    void* h = handle_;
    std::thread closer([&] {
        EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
        closed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(closed.load());
    release = true;
    caller.join();
    closer.join();
    EXPECT_TRUE(closed.load());
    handle_ = nullptr;
    _QX3D_RGBD_PARAM_ v;
    EXPECT_EQ(QX3D_RGBD_GetParam(session, "OutputRgbd", &v), 0x80060000u);
}

// Frame callbacks: the same rules once the frame path delivers frames.
std::atomic<int> g_frames{0};
std::atomic<uint32_t> g_frameCloseResult{1};

void CloseFromFrame(_QX3D_RGBD_FRAME_DATA_*, void*) {
    void* h = g_handle.load();
    uint32_t expected = 1;
    g_frameCloseResult.compare_exchange_strong(expected, QX3D_RGBD_CloseDevice(&h));
}

TEST_F(SessionStress, CloseFromTheSessionsOwnFrameCallbackIsRefused) {
    ASSERT_EQ(QX3D_RGBD_OpenDevice(&handle_, nullptr), 0u);
    g_handle = handle_;
    const uint32_t r = QX3D_RGBD_RegisterFrameCallBack(handle_, CloseFromFrame, nullptr);
    if (r == 0x80060001u) GTEST_SKIP() << "frame callbacks are not delivered yet";
    ASSERT_EQ(r, 0u);
    ASSERT_EQ(QX3D_RGBD_Start(handle_), 0u);
    ASSERT_TRUE(WaitFor([] { return g_frameCloseResult.load() != 1; }));
    EXPECT_EQ(g_frameCloseResult.load(), 0x80060003u);
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&handle_), 0u);
}

void BusyFrameCallback(_QX3D_RGBD_FRAME_DATA_*, void*) {
    g_frames.fetch_add(1);
    void* h = g_handle.load();
    _QX3D_RGBD_PARAM_ p;
    memset(&p, 0, sizeof p);
    if (!IsExpected(QX3D_RGBD_GetParam(h, "ExposureTime", &p))) g_unexpected.fetch_add(1);
    _QX3D_RGBD_DEVICE_INFO_ info;
    if (!IsExpected(QX3D_RGBD_GetDeviceInfo(h, &info))) g_unexpected.fetch_add(1);
}

TEST_F(SessionStress, CloseRacesFrameCallbacksThatCallIn) {
    for (int round = 0; round < 8; ++round) {
        void* h = nullptr;
        ASSERT_EQ(QX3D_RGBD_OpenDevice(&h, nullptr), 0u);
        g_handle = h;
        const uint32_t r = QX3D_RGBD_RegisterFrameCallBack(h, BusyFrameCallback, nullptr);
        if (r == 0x80060001u) {
            EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
            GTEST_SKIP() << "frame callbacks are not delivered yet";
        }
        ASSERT_EQ(r, 0u);
        ASSERT_EQ(QX3D_RGBD_Start(h), 0u);
        const int before = g_frames.load();
        // A soft trigger leaves the camera in trigger mode for later rounds;
        // emitted frames come in any mode.
        std::thread trigger([session = h, id = id_] {
            for (int k = 0; k < 50; ++k) {
                QXSIM_EmitFrames(id, 1);
                QX3D_RGBD_SoftTrigger(session);
            }
        });
        EXPECT_TRUE(WaitFor([&] { return g_frames.load() > before; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(round * 3));
        EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
        trigger.join();
    }
    EXPECT_EQ(g_unexpected.load(), 0);
    EXPECT_TRUE(NoLiveSession());
}

struct PairUser {
    int tag;
};
PairUser g_userA{1}, g_userB{2};
std::atomic<int> g_pairMismatch{0};
std::atomic<int> g_pairCalls{0};

void CallbackA(_QX3D_RGBD_EXCEPTION_INFO_*, void* user) {
    g_pairCalls.fetch_add(1);
    if (user != &g_userA) g_pairMismatch.fetch_add(1);
}
void CallbackB(_QX3D_RGBD_EXCEPTION_INFO_*, void* user) {
    g_pairCalls.fetch_add(1);
    if (user != &g_userB) g_pairMismatch.fetch_add(1);
}

TEST_F(SessionStress, ExceptionCallbackAndUserChangeAsOnePair) {
    ASSERT_EQ(QX3D_RGBD_OpenDevice(&handle_, nullptr), 0u);
    ASSERT_EQ(QX3D_RGBD_RegisterExceptionCallBack(handle_, CallbackA, &g_userA), 0u);
    // The camera library's event thread would call this trampoline; calling
    // it straight gives many messages without taking the camera offline.
    // The thread ends before the close.
    std::atomic<bool> stop{false};
    CManager* const session = CMyHandleFactory::GetFactory()->GetHandleManager(handle_);
    ASSERT_NE(session, nullptr);
    std::thread raiser([&stop, session] {
        while (!stop.load()) {
            VirtualAllEventCallBack(0x8001, session);
            std::this_thread::yield();
        }
    });
    // Until both sides have run a while (the raiser may start late).
    for (int i = 0; i < 2000 || (g_pairCalls.load() < 500 && i < 1000000); ++i) {
        if (i % 2 == 0) {
            ASSERT_EQ(QX3D_RGBD_RegisterExceptionCallBack(handle_, CallbackB, &g_userB), 0u);
        } else {
            ASSERT_EQ(QX3D_RGBD_RegisterExceptionCallBack(handle_, CallbackA, &g_userA), 0u);
        }
    }
    stop = true;
    raiser.join();
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&handle_), 0u);
    EXPECT_GT(g_pairCalls.load(), 0);
    EXPECT_EQ(g_pairMismatch.load(), 0);
}

}  // namespace
