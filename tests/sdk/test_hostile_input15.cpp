// Conventions shared by the images of one frame: a USB camera's half images
// are the two halves of its stereo chunk, the first of them the very pixels
// of the main image in its 8-bit mode, whichever way the frame arrives
// (polled or handed to the callback) and at either resolution; every entry
// of a frame carries the main image's frame number and time stamp; a frame
// handed to the callback equals the polled one in every mode of both
// transports, chunks on and off.
//
// Built a second time with QX_HOSTILE15_LOADER as a program whose run path
// holds neither platform library: the search for them never takes a copy
// in the current directory, also when the dynamic linker's library path has
// an empty or relative entry (a trailing ':' is enough), which the linker's
// own search by bare name reads as that directory.
#ifdef QX_HOSTILE15_LOADER

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "CameraModule.h"
#include "FramixLoader.h"
#include "qx_test_tmpdir.h"

namespace {

constexpr const char* kChildMark = "QX_HOSTILE15_CHILD";

// The child process (started by the tests below with a library path and a
// current directory that holds complete copies of both libraries) checks
// before main where the libraries come from and ends with 0 when that is as
// the parent expects: nowhere ("absent"), or from the folder named in
// kFolderMark (the copies in the current directory never).
constexpr const char* kFolderMark = "QX_HOSTILE15_FOLDER";

// The folder of the loaded library of this name, or "" when none is loaded.
std::string loadedFolder(const char* name) {
    void* h = dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
    if (h == nullptr) return "";
    struct link_map* map = nullptr;
    std::string folder = "?";
    if (dlinfo(h, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr) {
        folder = std::filesystem::path(map->l_name).parent_path().string();
    }
    dlclose(h);
    return folder;
}

int childChecks() {
    if (std::getenv(kChildMark) == nullptr) return 0;
    const char* expected = std::getenv(kFolderMark);
    const bool absent = expected == nullptr;
    _QX_CC_DEVICE_INFO_LIST_ list;
    std::memset(&list, 0, sizeof list);
    const uint32_t enumResult = CCameraModule::Enum(5, &list);
    const bool framixFound = qx::device::loadFramix() != nullptr;
    const std::string camera = loadedFolder("libQxCameraControl.so");
    const std::string framix = loadedFolder("libFramix.so");
    std::printf("enumeration %#x from [%s], scaling library found %d from [%s]\n", enumResult, camera.c_str(),
                framixFound, framix.c_str());
    std::fflush(stdout);
    const bool ok = absent ? enumResult == 0x8006000Bu && !framixFound && camera.empty() && framix.empty()
                           : enumResult == 0 && framixFound && camera == expected && framix == expected;
    _exit(ok ? 0 : 1);
}

const int kChildDone = childChecks();

// Runs the child in a fresh folder with copies of both libraries in it and
// in its subfolder "bait", under the library path `path`; `folder` is where
// the child must find them ("" for nowhere).
void RunChild(const std::string& path, const std::string& folder) {
    namespace fs = std::filesystem;
    qxtest::ScopedTempDir dir;
    fs::create_directories("bait");
    for (const char* lib : {"libQxCameraControl.so", "libQxSimControl.so", "libFramix.so"}) {
        fs::copy_file(fs::path(QXSIM_CAMERA_LIB_DIR) / lib, fs::path(lib));
        fs::copy_file(fs::path(QXSIM_CAMERA_LIB_DIR) / lib, fs::path("bait") / lib);
    }
    // The bait is loadable: only the search keeps it out.
    void* bait = dlopen("./libQxCameraControl.so", RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE(bait, nullptr) << dlerror();
    dlclose(bait);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("LD_LIBRARY_PATH", path.c_str(), 1);
        setenv(kChildMark, "1", 1);
        if (!folder.empty()) setenv(kFolderMark, folder.c_str(), 1);
        char* argv[] = {const_cast<char*>("child"), nullptr};
        execv("/proc/self/exe", argv);
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "library path \"" << path << "\"";
}

// Each library path below reaches the current directory or a folder
// relative to it: neither library is loaded from there.
TEST(PeerLibrarySearch, NeverFromTheCurrentDirectoryThroughARelativeLibraryPath) {
    for (const char* path :
         {".", "/nonexistent-qx:", ":/nonexistent-qx", "/nonexistent-qx::/nonexistent-qx", "bait", "./bait/"}) {
        RunChild(path, "");
    }
}

// A full folder on the same path is still searched, before or after the
// relative entry, and the libraries come from it.
TEST(PeerLibrarySearch, FullFoldersOfARelativeLibraryPathStillServe) {
    const std::string lib = std::filesystem::canonical(QXSIM_CAMERA_LIB_DIR).string();
    for (const std::string& path : {lib + ":", ":" + lib, "bait:" + lib + ":."}) {
        RunChild(path, lib);
    }
}

}  // namespace

#else  // the frame conventions

#include <cstring>
#include <string>
#include <vector>

#include "frame_test_util.h"

using frametest::Frame;
using frametest::World;

namespace {

// One frame of camera `id` (open as h, grabbing), polled or by callback.
Frame OneFrame(void* h, int id, bool callback) {
    if (!callback) {
        QXSIM_EmitFrames(id, 1);
        _QX3D_RGBD_FRAME_DATA_ f;
        std::memset(&f, 0, sizeof f);
        EXPECT_EQ(QX3D_RGBD_FetchFrame(h, &f, 60000), 0u);
        return frametest::CopyFrame(&f);
    }
    frametest::Collector c;
    EXPECT_EQ(QX3D_RGBD_RegisterFrameCallBack(h, frametest::Collector::Callback, &c), 0u);
    QXSIM_EmitFrames(id, 1);
    EXPECT_TRUE(c.WaitFor(1));
    EXPECT_EQ(QX3D_RGBD_RegisterFrameCallBack(h, nullptr, nullptr), 0u);
    std::vector<Frame> frames = c.Frames();
    return frames.empty() ? Frame{} : frames.front();
}

class HostileInput15 : public ::testing::Test {
protected:
    World world_;
};

// In the 8-bit image mode the main image is the depth camera's own view,
// which is also the left image of the stereo pair: the first half image must
// hold the same bytes, row for row, and the second half the rows after it.
TEST_F(HostileInput15, FirstHalfImageIsTheMainImagesView) {
    for (uint32_t depthWidth : {640u, 1280u}) {
        void (*shape)(QXSIM_DEVICE_DESC*) = nullptr;
        if (depthWidth == 1280) shape = [](QXSIM_DEVICE_DESC* d) { d->depth_width = 1280; };
        const int id = World::AddCamera(QXSIM_TRANSPORT_USB, depthWidth == 640 ? 1 : 2, shape);
        ASSERT_GT(id, 0);
        void* h = frametest::Open(id);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(frametest::SetEnumKey(h, "ImageMode", 1), 0u);
        ASSERT_EQ(QX3D_RGBD_Start(h), 0u);
        for (bool callback : {false, true}) {
            const std::string what = "width " + std::to_string(depthWidth) + (callback ? " callback" : " polled");
            const Frame f = OneFrame(h, id, callback);
            ASSERT_EQ(f.images.size(), 4u) << what;
            const auto& main = f.images[0];
            const auto& first = f.images[2];
            const auto& second = f.images[3];
            EXPECT_EQ(first.rec.nStreamType, QX3D_RGBD_STREAM_FIRST_HALF) << what;
            EXPECT_EQ(second.rec.nStreamType, QX3D_RGBD_STREAM_SECOND_HALF) << what;
            ASSERT_EQ(first.rec.nWidth, main.rec.nWidth) << what;
            ASSERT_EQ(first.rec.nHeight, main.rec.nHeight) << what;
            ASSERT_EQ(main.rec.nDataLen, main.rec.nWidth * main.rec.nHeight) << what;
            ASSERT_EQ(first.rec.nDataLen, main.rec.nDataLen) << what;
            EXPECT_TRUE(first.bytes == main.bytes) << what;
            EXPECT_FALSE(second.bytes == main.bytes) << what;
        }
        EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
    }
}

// Every entry of a frame is labelled with the main image's frame number and
// time stamp, also a time stamp with its high word set, on both transports
// and both ways.
TEST_F(HostileInput15, EveryEntryCarriesTheMainImagesNumberAndTime) {
    for (uint32_t transport : {QXSIM_TRANSPORT_GIGE, QXSIM_TRANSPORT_USB}) {
        const int id = World::AddCamera(transport, 1);
        ASSERT_GT(id, 0);
        void* h = frametest::Open(id);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(frametest::SetKey(h, "OutputRgbd", 1), 0u);
        ASSERT_EQ(QX3D_RGBD_Start(h), 0u);
        uint32_t number = 7;
        for (bool callback : {false, true}) {
            const uint64_t stamp = 0x89ABCDEF01234567ull + number;
            QXSIM_FRAME_SPEC spec{};
            spec.frame_number = number;
            spec.timestamp = stamp;
            spec.has_timestamp = 1;
            ASSERT_EQ(QXSIM_ScriptFrames(id, &spec, 1), 0);
            const Frame f = OneFrame(h, id, callback);
            const std::string what =
                std::string(transport == QXSIM_TRANSPORT_GIGE ? "GigE" : "USB") + (callback ? " callback" : " polled");
            ASSERT_EQ(f.images.size(), transport == QXSIM_TRANSPORT_GIGE ? 3u : 4u) << what;
            for (size_t i = 0; i < f.images.size(); ++i) {
                EXPECT_EQ(f.images[i].rec.nFrameNum, number) << what << " image " << i;
                EXPECT_EQ(f.images[i].rec.nTimeStamp, stamp) << what << " image " << i;
            }
            number += 5;
        }
        EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
    }
}

// The same scripted frame of a fresh session in each way, for every image
// mode, chunk mode and session-key setting of both transports: the images
// and every field of their records are the same.
TEST_F(HostileInput15, CallbackFramesEqualPolledOnesInEveryMode) {
    for (uint32_t transport : {QXSIM_TRANSPORT_GIGE, QXSIM_TRANSPORT_USB}) {
        const int id = World::AddCamera(transport, 1);
        ASSERT_GT(id, 0);
        for (uint32_t imageMode : {1u, 2u}) {
            for (uint32_t chunks : {0u, 1u}) {
                for (int keys = 0; keys < 8; ++keys) {
                    Frame got[2];
                    for (bool callback : {false, true}) {
                        void* h = frametest::Open(id);
                        ASSERT_NE(h, nullptr);
                        ASSERT_EQ(frametest::SetEnumKey(h, "ImageMode", imageMode), 0u);
                        _QX3D_RGBD_PARAM_ p;
                        std::memset(&p, 0, sizeof p);
                        p.enParamType = QX3D_RGBD_PARAM_BOOL;
                        p.ParamInfo.nBoolWord = chunks;
                        ASSERT_EQ(QX3D_RGBD_SetParam(h, "ChunkModeActive", &p), 0u);
                        ASSERT_EQ(frametest::SetKey(h, "ImageAlign", keys & 1), 0u);
                        ASSERT_EQ(frametest::SetKey(h, "ResolutionAlign", (keys >> 1) & 1), 0u);
                        ASSERT_EQ(frametest::SetKey(h, "OutputRgbd", (keys >> 2) & 1), 0u);
                        ASSERT_EQ(QX3D_RGBD_Start(h), 0u);
                        QXSIM_FRAME_SPEC spec{};
                        spec.frame_number = 41;
                        spec.timestamp = 0x0000000500000003ull;
                        spec.has_timestamp = 1;
                        ASSERT_EQ(QXSIM_ScriptFrames(id, &spec, 1), 0);
                        got[callback ? 1 : 0] = OneFrame(h, id, callback);
                        EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
                    }
                    const std::string what = std::string(transport == QXSIM_TRANSPORT_GIGE ? "GigE" : "USB") +
                                             " mode " + std::to_string(imageMode) + " chunks " +
                                             std::to_string(chunks) + " keys " + std::to_string(keys);
                    ASSERT_FALSE(got[0].images.empty()) << what;
                    frametest::ExpectSameImages(got[0], got[1], what);
                    for (size_t i = 0; i < got[0].images.size() && i < got[1].images.size(); ++i) {
                        EXPECT_EQ(got[0].images[i].rec.nFrameNum, 41u) << what << " image " << i;
                        EXPECT_EQ(got[1].images[i].rec.nFrameNum, 41u) << what << " image " << i;
                        EXPECT_EQ(got[0].images[i].rec.nTimeStamp, 0x0000000500000003ull) << what << " image " << i;
                        EXPECT_EQ(got[1].images[i].rec.nTimeStamp, 0x0000000500000003ull) << what << " image " << i;
                    }
                }
            }
        }
    }
}

}  // namespace

#endif  // QX_HOSTILE15_LOADER
