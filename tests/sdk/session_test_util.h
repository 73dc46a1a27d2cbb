// Helpers of the device-session tests: a fixture with its own folder and an
// empty virtual world, camera set-up, journal reading and small waits.
#ifndef QX_TESTS_SESSION_TEST_UTIL_H_
#define QX_TESTS_SESSION_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "HandleFactory.h"
#include "Manager.h"
#include "Qx3dRgbdApi.h"
#include "qx_test_tmpdir.h"
#include "qxsim_control.h"

namespace sessiontest {

inline std::vector<std::string> Journal() {
    std::vector<std::string> lines;
    const int n = QXSIM_JournalCount();
    char buf[1024];
    for (int i = 0; i < n; ++i)
        if (QXSIM_JournalLine(i, buf, sizeof buf) >= 0) lines.emplace_back(buf);
    return lines;
}

// Journal lines that start with one of the given call names, in order.
inline std::vector<std::string> JournalCalls(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const auto& l : Journal())
        for (const auto& n : names)
            if (l.compare(0, n.size() + 1, n + "(") == 0) out.push_back(l);
    return out;
}

inline bool FileExists(const std::string& path) {
    std::ifstream f(path);
    return f.good();
}

inline void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// Polls until pred holds; the deadline (a minute) only ends a wait for an
// event that never comes, so a slow run never fails by chance.
inline bool WaitFor(const std::function<bool()>& pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

inline std::string Field(const char* p, size_t width) { return std::string(p, strnlen(p, width)); }

// Each test runs in a fresh folder (the session writes its log and the
// calibration download into the current directory) with an empty world.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef QX_SIM_CAMERA_LIB
        // Under ThreadSanitizer a by-name dlopen runs on behalf of the
        // sanitizer's runtime and misses the program's run path; loading the
        // stand-in by its path first lets the session's by-name load find it.
        static void* s_pCamLib = dlopen(QX_SIM_CAMERA_LIB, RTLD_NOW | RTLD_GLOBAL);
        ASSERT_NE(s_pCamLib, nullptr) << dlerror();
#endif
        QXSIM_Reset(0);
        QXSIM_JournalClear();
    }
    void TearDown() override {
        if (handle_ != nullptr) QX3D_RGBD_CloseDevice(&handle_);
        QXSIM_Reset(0);
    }
    // Adds a camera built from the defaults of its transport; edit may change
    // the description first. Returns the camera's id.
    int AddCamera(uint32_t transport, uint32_t index, const std::function<void(QXSIM_DEVICE_DESC&)>& edit = nullptr) {
        QXSIM_DEVICE_DESC d;
        EXPECT_EQ(QXSIM_DefaultDesc(transport, index, &d), 0);
        if (edit) edit(d);
        const int id = QXSIM_AddCamera(&d);
        EXPECT_GT(id, 0);
        return id;
    }
    static std::string Serial(int id) {
        QXSIM_DEVICE_DESC d;
        EXPECT_EQ(QXSIM_GetCamera(id, &d), 0);
        return d.serial;
    }
    static bool NoLiveSession() {
        CMyHandleFactory* f = CMyHandleFactory::GetFactory();
        return f == nullptr || !f->HasLiveHandles();
    }

    qxtest::ScopedTempDir dir_;
    void* handle_ = nullptr;
};

}  // namespace sessiontest

#endif  // QX_TESTS_SESSION_TEST_UTIL_H_
