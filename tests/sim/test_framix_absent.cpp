// Without the image-scaling library within reach: the main library loads on
// its own and runs an algorithm, and the device layer fails only the frames
// that need a colour rescale, with 0x8006000B, while frames without a
// rescale still arrive. The program's run path holds copies of the camera
// stand-in and nothing else; libFramix.so lies only in lib/, out of reach.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Qx3dRgbdApi.h"
#include "qx_test_tmpdir.h"
#include "qxb3d_binostereo.h"

namespace {

namespace fs = std::filesystem;

bool framixLoaded() {
    void* h = dlopen("libFramix.so", RTLD_LAZY | RTLD_NOLOAD);
    if (h != nullptr) dlclose(h);
    return h != nullptr;
}

uint32_t setKey(void* h, const char* key, int64_t value) {
    _QX3D_RGBD_PARAM_ p;
    std::memset(&p, 0, sizeof p);
    p.enParamType = QX3D_RGBD_PARAM_INT;
    p.ParamInfo.stIntValue.nCurValue = value;
    return QX3D_RGBD_SetParam(h, key, &p);
}

TEST(FramixAbsent, MainLibraryLoadsAndRunsAnAlgorithm) {
    qxtest::ScopedTempDir dir;
    ASSERT_FALSE(framixLoaded());
    // A copy of the shared library in a folder of its own: its run path
    // ($ORIGIN, $ORIGIN/../lib) reaches no libFramix.so.
    fs::create_directories("a/b");
    const fs::path copy = fs::absolute("a/b/libQx3dRgbd.so.1");
    fs::copy_file(fs::canonical(QX_LIB_PATH), copy);
    void* lib = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    using GetMemSize = QXB_ALG_STATUS (*)(const _QXB3D_BINOSTEREO_ABILITY*, QXB_MEM_TAB_V3*);
    auto getMemSize = reinterpret_cast<GetMemSize>(dlsym(lib, "QXB3D_BINOSTEREO_GetMemSize"));
    ASSERT_NE(getMemSize, nullptr);
    _QXB3D_BINOSTEREO_ABILITY ab;
    std::memset(&ab, 0, sizeof ab);
    ab.nMaxWidth = 640;
    ab.nMaxHeight = 480;
    ab.nFlags = QXB3D_BINOSTEREO_ABILITY_DEPTH;
    ab.nFrames = 1;
    QXB_MEM_TAB_V3 tabs[8];
    EXPECT_EQ(getMemSize(&ab, tabs), 0u);
    EXPECT_GT(tabs[0].size, QXB3D_BINOSTEREO_HANDLE_BYTES);
    EXPECT_FALSE(framixLoaded());
    dlclose(lib);
}

TEST(FramixAbsent, OnlyTheColourRescaleFails) {
    qxtest::ScopedTempDir dir;
    void* h = nullptr;
    // The default GigE camera: 640 x 480 depth, 1280 x 960 colour.
    ASSERT_EQ(QX3D_RGBD_OpenDeviceBySerialNumber(&h, "QXG0000000000001"), 0u);
    ASSERT_EQ(QX3D_RGBD_Start(h), 0u);
    _QX3D_RGBD_FRAME_DATA_ frame;
    std::memset(&frame, 0, sizeof frame);
    EXPECT_EQ(QX3D_RGBD_FetchFrame(h, &frame, 5000), QX3D_RGBD_E_LOAD_LIBRARY);
    EXPECT_EQ(QX3D_RGBD_FetchFrame(h, &frame, 5000), QX3D_RGBD_E_LOAD_LIBRARY) << "the outcome stands";
    ASSERT_EQ(setKey(h, "ResolutionAlign", 0), 0u);
    ASSERT_EQ(QX3D_RGBD_FetchFrame(h, &frame, 5000), 0u);
    ASSERT_EQ(frame.nImageCount, 2u);
    EXPECT_EQ(frame.stImageData[0].nImageType, QX3D_RGBD_IMAGE_DEPTH_16U);
    EXPECT_EQ(frame.stImageData[0].nWidth, 640u);
    EXPECT_EQ(frame.stImageData[1].nWidth, 1280u) << "the colour image keeps its own size";
    EXPECT_EQ(QX3D_RGBD_Stop(h), 0u);
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
    EXPECT_FALSE(framixLoaded());
    std::ifstream in("Qx3dRgbdLog/Qx3dRgbd_00.log", std::ios::binary);
    std::stringstream log;
    log << in.rdbuf();
    EXPECT_NE(log.str().find("[RgbResolutionAlign] libFramix.so cannot be loaded"), std::string::npos) << log.str();
}

}  // namespace
