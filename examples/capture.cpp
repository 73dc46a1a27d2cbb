// capture: the library's main job on one camera.
//
//   capture <output folder>
//
// Lists the cameras, opens the first one, grabs frames by callback and then
// by polling, prints one line per frame, and writes into the output folder:
//   depth_registered.pgm  the depth map registered into the colour camera
//                         (16-bit PGM, millimetres)
//   colour.ppm            the colour image rescaled to the depth size
//   depth.pgm             the camera's own depth map of one frame
//   cloud.ply             the point cloud of that depth map (mm; the
//                         pointcloud example makes it from depth.pgm too)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Qx3dRgbdApi.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

std::string Describe(const _QX3D_RGBD_FRAME_DATA_& f) {
    static const char* const kStream[] = {"", " depth", " colour", " half-1", " half-2"};
    std::string s;
    for (uint32_t i = 0; i < f.nImageCount; ++i) {
        const _QX3D_RGBD_IMAGE_DATA_& im = f.stImageData[i];
        char b[96];
        const char* kind = im.nImageType == QX3D_RGBD_IMAGE_DEPTH_16U    ? "depth"
                           : im.nImageType == QX3D_RGBD_IMAGE_RGBD_40BIT ? "rgbd"
                                                                         : "image";
        std::snprintf(b, sizeof b, " [%s%s %ux%u %u B]", kind, im.nStreamType <= 4 ? kStream[im.nStreamType] : "",
                      im.nWidth, im.nHeight, im.nDataLen);
        s += b;
    }
    return s;
}

// Counts frames missing between two frame numbers (a restart at 1 is none).
uint32_t Lost(uint32_t last, uint32_t now) {
    if (last == 0 || now == 1 || now <= last) return 0;
    return now - last - 1;
}

struct CallbackState {
    std::mutex mu;
    int frames = 0;
    uint32_t last = 0;
    Clock::time_point previous = Clock::now();
};

void OnFrame(_QX3D_RGBD_FRAME_DATA_* f, void* user) {
    auto* st = static_cast<CallbackState*>(user);
    std::lock_guard<std::mutex> lk(st->mu);
    const uint32_t n = f->nImageCount ? f->stImageData[0].nFrameNum : 0;
    std::printf("callback frame %4u:%s lost %u, %.1f ms since the previous frame\n", n, Describe(*f).c_str(),
                Lost(st->last, n), MsSince(st->previous));
    st->last = n;
    st->previous = Clock::now();
    ++st->frames;
}

bool WritePgm16(const std::string& path, const _QX3D_RGBD_IMAGE_DATA_& im) {
    FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp) return false;
    std::fprintf(fp, "P5\n%u %u\n65535\n", im.nWidth, im.nHeight);
    const size_t n = size_t(im.nWidth) * im.nHeight;
    std::vector<uint8_t> be(n * 2);
    for (size_t i = 0; i < n; ++i) {  // PGM stores big-endian samples
        be[2 * i] = im.pData[2 * i + 1];
        be[2 * i + 1] = im.pData[2 * i];
    }
    const bool ok = std::fwrite(be.data(), 1, be.size(), fp) == be.size();
    return std::fclose(fp) == 0 && ok;
}

// The colour image arrives as three planes; PPM wants the bytes of a pixel
// together.
bool WritePpmFromPlanes(const std::string& path, const _QX3D_RGBD_IMAGE_DATA_& im) {
    const size_t n = size_t(im.nWidth) * im.nHeight;
    if (im.nDataLen < n * 3) return false;
    FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp) return false;
    std::fprintf(fp, "P6\n%u %u\n255\n", im.nWidth, im.nHeight);
    std::vector<uint8_t> rgb(n * 3);
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) rgb[3 * i + c] = im.pData[c * n + i];
    const bool ok = std::fwrite(rgb.data(), 1, rgb.size(), fp) == rgb.size();
    return std::fclose(fp) == 0 && ok;
}

// Binary little-endian PLY of the points with a depth (z > 0).
bool WritePly(const std::string& path, const _QX3D_RGBD_IMAGE_DATA_& pts, size_t* pCount) {
    const float* p = reinterpret_cast<const float*>(pts.pData);
    const size_t n = size_t(pts.nWidth) * pts.nHeight;
    std::vector<float> keep;
    for (size_t i = 0; i < n; ++i)
        if (p[3 * i + 2] > 0) keep.insert(keep.end(), p + 3 * i, p + 3 * i + 3);
    FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp) return false;
    std::fprintf(fp,
                 "ply\nformat binary_little_endian 1.0\nelement vertex %zu\nproperty float x\nproperty float y\n"
                 "property float z\nend_header\n",
                 keep.size() / 3);
    const bool ok = std::fwrite(keep.data(), sizeof(float), keep.size(), fp) == keep.size();
    *pCount = keep.size() / 3;
    return std::fclose(fp) == 0 && ok;
}

int Fail(const char* what, uint32_t code) {
    std::fprintf(stderr, "capture: %s failed: %#x\n", what, code);
    return 1;
}

uint32_t SetKey(void* h, const char* key, int64_t value) {
    _QX3D_RGBD_PARAM_ p;
    std::memset(&p, 0, sizeof p);
    p.enParamType = QX3D_RGBD_PARAM_INT;
    p.ParamInfo.stIntValue.nCurValue = value;
    return QX3D_RGBD_SetParam(h, key, &p);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: capture <output folder>\n");
        return 2;
    }
    const std::string out = argv[1];
    uint32_t r = 0;

    // 1. The cameras.
    uint32_t count = 0;
    if ((r = QX3D_RGBD_GetDeviceNumber(3, &count)) != 0) return Fail("QX3D_RGBD_GetDeviceNumber", r);
    std::vector<_QX3D_RGBD_DEVICE_INFO_> list(count ? count : 1);
    std::memset(list.data(), 0, list.size() * sizeof list[0]);
    if ((r = QX3D_RGBD_GetDeviceList(3, list.data(), count, &count)) != 0) return Fail("QX3D_RGBD_GetDeviceList", r);
    std::printf("%u camera(s):\n", count);
    for (uint32_t i = 0; i < count; ++i) {
        const _QX3D_RGBD_DEVICE_INFO_& d = list[i];
        std::printf("  %u: %-4s %.32s serial %.16s%s%.16s\n", i,
                    d.nDeviceType == QX3D_RGBD_DEVICE_GIGE ? "GigE" : "USB", d.chModelName, d.chSerialNumber,
                    d.nDeviceType == QX3D_RGBD_DEVICE_GIGE ? " ip " : "",
                    d.nDeviceType == QX3D_RGBD_DEVICE_GIGE ? d.stSpecialInfo.stGigEInfo.chCurrentIp : "");
    }
    if (count == 0) return Fail("finding a camera", QX3D_RGBD_E_NODATA);

    // 2. Open the first one.
    void* h = nullptr;
    if ((r = QX3D_RGBD_OpenDevice(&h, &list[0])) != 0) return Fail("QX3D_RGBD_OpenDevice", r);
    _QX3D_RGBD_CALIB_INFO_ calib;
    if (QX3D_RGBD_GetCalibInfo(h, QX3D_RGBD_COORDINATE_DEPTH, &calib) == 0)
        std::printf("depth camera: fx %.2f fy %.2f cx %.2f cy %.2f\n", calib.fIntrinsic[0], calib.fIntrinsic[4],
                    calib.fIntrinsic[2], calib.fIntrinsic[5]);

    // 3. Frames by callback.
    CallbackState st;
    if ((r = QX3D_RGBD_RegisterFrameCallBack(h, OnFrame, &st)) != 0) return Fail("QX3D_RGBD_RegisterFrameCallBack", r);
    if ((r = QX3D_RGBD_Start(h)) != 0) return Fail("QX3D_RGBD_Start", r);
    for (int i = 0; i < 300; ++i) {
        {
            std::lock_guard<std::mutex> lk(st.mu);
            if (st.frames >= 5) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    QX3D_RGBD_Stop(h);

    // 4. Frames by polling. A session that once had a frame callback keeps
    // receiving its frames that way (cancelling the callback only stops the
    // hand-over), so polling starts on a fresh session. Waiting a little
    // before each fetch lets a frame be ready, so the fetch time is the copy
    // and the assembly.
    QX3D_RGBD_CloseDevice(&h);
    if ((r = QX3D_RGBD_OpenDevice(&h, &list[0])) != 0) return Fail("QX3D_RGBD_OpenDevice", r);
    if ((r = QX3D_RGBD_Start(h)) != 0) return Fail("QX3D_RGBD_Start", r);
    _QX3D_RGBD_FRAME_DATA_ frame;
    uint32_t last = 0;
    bool saved = false;
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        const Clock::time_point t0 = Clock::now();
        if ((r = QX3D_RGBD_FetchFrame(h, &frame, 1000)) != 0) return Fail("QX3D_RGBD_FetchFrame", r);
        const double ms = MsSince(t0);
        const uint32_t n = frame.stImageData[0].nFrameNum;
        std::printf("polled   frame %4u:%s lost %u, fetch and assembly %.2f ms\n", n, Describe(frame).c_str(),
                    Lost(last, n), ms);
        last = n;
        if (!saved && frame.nImageCount >= 2 && frame.stImageData[0].nImageType == QX3D_RGBD_IMAGE_DEPTH_16U) {
            if (!WritePgm16(out + "/depth_registered.pgm", frame.stImageData[0]) ||
                !WritePpmFromPlanes(out + "/colour.ppm", frame.stImageData[1]))
                return Fail("writing the images", 0);
            saved = true;
        }
    }

    // 5. A point cloud of the camera's own depth map (not the registered one,
    // which lies in the colour camera's view).
    SetKey(h, "ImageAlign", 0);
    if ((r = QX3D_RGBD_FetchFrame(h, &frame, 1000)) != 0) return Fail("QX3D_RGBD_FetchFrame", r);
    _QX3D_RGBD_IMAGE_DATA_ cloud;
    std::memset(&cloud, 0, sizeof cloud);
    if ((r = QX3D_RGBD_MapDepthToPointCloud(h, &frame.stImageData[0], &cloud)) != 0)
        return Fail("QX3D_RGBD_MapDepthToPointCloud", r);
    size_t points = 0;
    if (!WritePgm16(out + "/depth.pgm", frame.stImageData[0]) || !WritePly(out + "/cloud.ply", cloud, &points))
        return Fail("writing the point cloud", 0);

    QX3D_RGBD_Stop(h);
    QX3D_RGBD_CloseDevice(&h);
    std::printf(
        "wrote %s/depth_registered.pgm, %s/colour.ppm%s, %s/depth.pgm and %s/cloud.ply (%zu points of "
        "frame %u)\n",
        out.c_str(), out.c_str(), saved ? "" : " (not written: no colour image)", out.c_str(), out.c_str(), points,
        cloud.nFrameNum);
    return saved ? 0 : 1;
}
