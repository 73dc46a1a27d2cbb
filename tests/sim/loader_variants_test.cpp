// The run-time loader against variants of the stand-in, one per program
// (the loader is process-wide): no library at all, one without a required
// name, one without the file-access functions, one without the access check,
// one without the 64-bit integer functions, one without a soft name, and the
// complete library raced by threads on first use.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "sim_test_util.h"

// Each test binary is built with one of these values, and the value selects the single test below
// that the binary runs.
#define VARIANT_REAL 0
#define VARIANT_NONE 1
#define VARIANT_NO_REQUIRED 2
#define VARIANT_NO_FILE_ACCESS 3
#define VARIANT_NO_ACCESS_CHECK 4
#define VARIANT_NO_INT64 5
#define VARIANT_NO_FEATURE_LOAD 6

using namespace qxtest;

namespace {

bool contains(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

#if QXSIM_TEST_VARIANT != VARIANT_NONE && QXSIM_TEST_VARIANT != VARIANT_REAL
const char* kGigE = "QXG0000000000001";

// Binds the default GigE camera.
[[maybe_unused]] void bindModule(CCameraModule& cam, uint32_t expected) {
    _QX_CC_DEVICE_INFO_ rec;
    ASSERT_TRUE(findRecord(kGigE, &rec));
    ASSERT_EQ(cam.CreateHandle(&rec), expected);
}
#endif

#if QXSIM_TEST_VARIANT == VARIANT_NONE

// With no library on the search path, enumeration, binding and the version loader all return
// 0x8006000B, and the access check answers 0.
TEST(LoaderNoLibrary, EveryLoaderFailsWith8006000BAndRetries) {
    qxtest::ScopedTempDir dir;
    // A complete library in the current directory, and where the old search
    // path looked relative to it, must not be picked up.
    namespace fs = std::filesystem;
    fs::create_directories("lib/linux64");
    fs::create_directories("a/b");
    for (const char* lib : {"libQxCameraControl.so", "libQxSimControl.so"}) {
        fs::copy_file(fs::path(QXSIM_REAL_LIB_DIR) / lib, fs::path("a/b") / lib);
        fs::copy_file(fs::path(QXSIM_REAL_LIB_DIR) / lib, fs::path("lib/linux64") / lib);
    }
    // From a/b, the relative path ./../../lib/linux64 resolves to the second copy made above.
    fs::current_path("a/b");  // ./../../lib/linux64 now holds the library too
    LogCapture log;
    _QX_CC_DEVICE_INFO_LIST_ list;
    std::memset(&list, 0, sizeof list);
    // The second call must fail the same way, as its message says, because a failed open is
    // retried.
    EXPECT_EQ(CCameraModule::Enum(5, &list), 0x8006000Bu);
    EXPECT_EQ(CCameraModule::Enum(5, &list), 0x8006000Bu) << "a failed open is retried, and fails again";
    _QX_CC_DEVICE_INFO_ rec;
    std::memset(&rec, 0, sizeof rec);
    CCameraModule cam;
    EXPECT_EQ(cam.CreateHandle(&rec), 0x8006000Bu);
    EXPECT_EQ(cam.GetDeviceHandle(), nullptr);
    EXPECT_EQ(CCameraModule::IsDeviceAccessible(&rec, 1), 0u);
    EXPECT_EQ(LoadCamDllGetSDKVersionFunction(), 0x8006000Bu);
    // The entry pointer stays null.
    EXPECT_EQ(QX_CC_EnumDevices, nullptr);
    // With RTLD_NOLOAD, dlopen returns null when no library of that name is already in the
    // process, so nothing loaded it.
    EXPECT_EQ(dlopen("libQxCameraControl.so", RTLD_LAZY | RTLD_NOLOAD), nullptr);
    const std::string text = log.finish();
    // The bait itself was loadable: only the search path kept it out.
    void* bait = dlopen("./libQxCameraControl.so", RTLD_LAZY);
    EXPECT_NE(bait, nullptr) << dlerror();
    if (bait) dlclose(bait);
    // Returns to the temporary folder before dir is destroyed.
    fs::current_path(dir.path());
    EXPECT_TRUE(contains(text, "LoadLibrary fail")) << text;
}

#elif QXSIM_TEST_VARIANT == VARIANT_NO_REQUIRED

// Enumeration still finds 2 records and the access check answers 1, but every bind fails, and the
// journal shows no QX_CC_CreateHandle call.
TEST(LoaderNoRequired, BindingFailsWhileEnumerationWorks) {
    qxtest::ScopedTempDir dir;
    LogCapture log;
    EXPECT_EQ(enumerate().size(), 2u);
    _QX_CC_DEVICE_INFO_ rec;
    ASSERT_TRUE(findRecord(kGigE, &rec));
    EXPECT_EQ(CCameraModule::IsDeviceAccessible(&rec, 1), 1u);
    CCameraModule cam;
    EXPECT_EQ(cam.CreateHandle(&rec), 0x8006000Bu);
    EXPECT_EQ(cam.CreateHandle(&rec), 0x8006000Bu) << "sought again at the next bind";
    EXPECT_EQ(cam.GetDeviceHandle(), nullptr);
    EXPECT_EQ(QXSIM_JournalCountMatching("QX_CC_CreateHandle("), 0) << "no device handle was made";
    // Lookups before the missing name succeeded; the log names QX_CC_ClearImageBuffer as the
    // failure and does not name OpenDevice.
    EXPECT_NE(QX_GIGE_GetGvcpTimeout, nullptr) << "names before the gap were found";
    const std::string text = log.finish();
    EXPECT_TRUE(contains(text, "GetProc QX_CC_ClearImageBuffer fail")) << text;
    EXPECT_FALSE(contains(text, "GetProc QX_CC_OpenDevice fail"));
}

#elif QXSIM_TEST_VARIANT == VARIANT_NO_FILE_ACCESS

TEST(LoaderNoFileAccess, FileAccessIsUnsupportedWhileTheRestWorks) {
    qxtest::ScopedTempDir dir;
    LogCapture log;
    CCameraModule cam;
    bindModule(cam, 0u);
    EXPECT_EQ(cam.IsExtendedSupported(), 0u);
    // Network settings work on the bound camera.
    ASSERT_EQ(cam.GIGE_SetIpConfig(0x05000000u), 0u);
    ASSERT_EQ(cam.GIGE_ForceIpEx(0xC0A8020Au, 0xFFFFFF00u, 0xC0A80201u), 0u);
    _QX_CC_DEVICE_INFO_ rec;
    ASSERT_TRUE(findRecord(kGigE, &rec));
    EXPECT_EQ(rec.SpecialInfo.stGigEInfo.nCurrentIp, 0xC0A8020Au);
    ASSERT_EQ(cam.Init(), 0u);
    _QX_CC_FILE_ACCESS_T fa;
    std::memset(&fa, 0, sizeof fa);
    fa.pUserFileName = "cali.xml";
    fa.pDevFileName = "RGBDSensorCali";
    // The file-access calls return 0x80060001, and so do the names looked up after them.
    EXPECT_EQ(cam.FileAccessRead(&fa), 0x80060001u);
    EXPECT_EQ(cam.FileAccessWrite(&fa), 0x80060001u);
    EXPECT_EQ(cam.SetEnumValueByString("TriggerMode", "On"), 0x80060001u);
    // Names after the missing one were never looked up.
    uint32_t mode = 0;
    EXPECT_EQ(cam.XML_GetNodeAccessMode("Width", &mode), 0x80060001u);
    EXPECT_EQ(cam.Upgrade("fw.bin"), 0x80060001u);
    // Integers take the 32-bit calls.
    EXPECT_EQ(cam.SetIntValue("UserDefinedValue", 7), 0u);
    // Exactly one 32-bit QX_CC_SetIntValue call with the value 7 reaches the journal.
    EXPECT_EQ(QXSIM_JournalCountMatching("QX_CC_SetIntValue(QXG0000000000001, \"UserDefinedValue\", 7) = 0"), 1);
    const std::string text = log.finish();
    EXPECT_TRUE(contains(text, "GetProc QX_CC_FileAccessRead fail")) << text;
    EXPECT_FALSE(contains(text, "GetProc QX_CC_FileAccessWrite fail")) << "the lookup stops at the first gap";
}

#elif QXSIM_TEST_VARIANT == VARIANT_NO_ACCESS_CHECK

TEST(LoaderNoAccessCheck, AccessCheckAnswersNoWhileBindingWorks) {
    qxtest::ScopedTempDir dir;
    LogCapture log;
    _QX_CC_DEVICE_INFO_ rec;
    ASSERT_TRUE(findRecord(kGigE, &rec));
    // A missing check makes the access test answer 0, while binding, extended support and Init
    // still succeed.
    EXPECT_EQ(CCameraModule::IsDeviceAccessible(&rec, 1), 0u);
    CCameraModule cam;
    bindModule(cam, 0u);
    EXPECT_EQ(cam.IsExtendedSupported(), 1u);
    EXPECT_EQ(cam.Init(), 0u);
    const std::string text = log.finish();
    EXPECT_TRUE(contains(text, "GetProc QX_CC_IsDeviceAccessible fail")) << text;
}

#elif QXSIM_TEST_VARIANT == VARIANT_NO_INT64

TEST(LoaderNoInt64, IntegersGoThroughThe32BitCalls) {
    qxtest::ScopedTempDir dir;
    LogCapture log;
    CCameraModule cam;
    bindModule(cam, 0u);
    EXPECT_EQ(cam.IsExtendedSupported(), 0u);
    ASSERT_EQ(cam.Init(), 0u);
    // Set: the low 32 bits only.
    ASSERT_EQ(cam.SetIntValue("UserDefinedValue", (INT64_C(1) << 32) + 5), 0u);
    char text[32];
    QXSIM_GetNodeText(QXSIM_FindCamera(kGigE), "UserDefinedValue", text, sizeof text);
    EXPECT_STREQ(text, "5");
    // Get: widened without sign extension.
    ASSERT_EQ(cam.SetIntValue("UserDefinedValue", -1), 0u);
    _QX3D_RGBD_INTPARAM_ v;
    ASSERT_EQ(cam.GetIntValue("UserDefinedValue", &v), 0u);
    EXPECT_EQ(v.nCurValue, INT64_C(0xFFFFFFFF));
    EXPECT_EQ(v.nInc, 1);
    const std::string log_text = log.finish();
    // The log holds a failure line for the set call and none for the get call.
    EXPECT_TRUE(contains(log_text, "GetProc QX_CC_SetIntValueEx fail")) << log_text;
    EXPECT_FALSE(contains(log_text, "GetProc QX_CC_GetIntValueEx fail"));
}

#elif QXSIM_TEST_VARIANT == VARIANT_NO_FEATURE_LOAD

// Export still works, import returns 0x80060001, and the log names QX_CC_FeatureLoad as the failed
// lookup.
TEST(LoaderNoFeatureLoad, SoftNameMissingKeepsBindingButNotImport) {
    qxtest::ScopedTempDir dir;
    LogCapture log;
    CCameraModule cam;
    bindModule(cam, 0u);
    ASSERT_EQ(cam.Init(), 0u);
    EXPECT_EQ(cam.PropertyExport("p.txt"), 0u);
    EXPECT_EQ(cam.PropertyImport("p.txt"), 0x80060001u);
    const std::string text = log.finish();
    EXPECT_TRUE(contains(text, "GetProc QX_CC_FeatureLoad fail")) << text;
}

#else  // VARIANT_REAL

// Eight threads are released together. Even threads enumerate and expect 2 records; odd threads
// enumerate with mask 1, expect one device, bind it and check that extended support is present.
TEST(LoaderComplete, ConcurrentFirstUseLoadsOnceAndFillsEveryPointer) {
    qxtest::ScopedTempDir dir;
    LogCapture log;
    std::atomic<int> go{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            while (go.load() == 0) std::this_thread::yield();
            if (i % 2 == 0) {
                if (enumerate().size() != 2) ++failures;
            } else {
                CCameraModule cam;
                _QX_CC_DEVICE_INFO_LIST_ list;
                std::memset(&list, 0, sizeof list);
                if (CCameraModule::Enum(1, &list) != 0 || list.nDeviceNum != 1) {
                    ++failures;
                    return;
                }
                if (cam.CreateHandle(list.pDeviceInfo[0]) != 0 || cam.IsExtendedSupported() != 1) ++failures;
                cam.DeInit();
            }
        });
    go = 1;
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    // RTLD_NOLOAD returns the handle already in the process without loading again; dlclose later
    // drops only this reference.
    void* lib = dlopen("libQxCameraControl.so", RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(LoadCamDllIsDeviceAccessible(), 0u);
// The macro compares each loader pointer with the address dlsym gives for the same name, across
// the required, optional and access lists.
#define QXSIM_CHECK_POINTER(name, ret, params) EXPECT_EQ(reinterpret_cast<void*>(name), dlsym(lib, #name)) << #name;
    QX_CC_REQUIRED_FUNCTIONS(QXSIM_CHECK_POINTER)
    QX_CC_OPTIONAL_FUNCTIONS(QXSIM_CHECK_POINTER)
    QX_CC_ACCESS_FUNCTIONS(QXSIM_CHECK_POINTER)
    dlclose(lib);
    const std::string text = log.finish();
    // A complete load logs no lookup failure and no open failure.
    EXPECT_FALSE(contains(text, "GetProc")) << text;
    EXPECT_FALSE(contains(text, "LoadLibrary fail")) << text;
}

#endif

}  // namespace
