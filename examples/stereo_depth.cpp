// stereo_depth: depth from a rectified stereo pair through the stereo engine
// (process type 1 once, then type 2 per pair).
//
//   stereo_depth [output folder]
//       the pair of the first USB camera (the virtual one when the simulator
//       is installed): its two half images, its depth camera's calibration
//       and the baseline the virtual camera renders its pair with (40 mm);
//       the camera's own depth map of the same frame is the reference
//   stereo_depth <left.pgm> <right.pgm> <f> <cx> <cy> <baseline> [output folder]
//       a pair that is already rectified (8-bit PGM, or PPM read as grey; at
//       least 640 x 480): f and cx, cy in pixels of the rectified images,
//       the baseline in the unit the depth map should have (e.g. mm)
//   options (before the file names or the folder):
//       --matcher 1|2       1 block matching, 2 semi-global (the default)
//       --disparities N     disparities searched (16..288, default 240)
//       --min-disparity N   smallest disparity (default 0)
//       --window N          matching window (5..40, default 11)
//
// Writes into the output folder (default: the current one) stereo_depth.pgm (16-bit
// PGM in the baseline's unit, 0 = no depth) and stereo_depth_colour.ppm (near red,
// far blue, black where there is no depth), and prints the density (share of
// pixels with a depth) and the time of one type-2 call. With the camera's
// pair it also prints the agreement with the camera's depth map and writes
// the pair as left.pgm and right.pgm.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Qx3dRgbdApi.h"
#include "example_image.h"
#include "qxb3d_binostereo.h"
#include "qxb3d_binostereo_depth.h"

namespace {

using Clock = std::chrono::steady_clock;

// The baseline the virtual USB camera renders its half images with: the
// right image is the left (depth) camera moved 40 mm along +x. A real camera
// would give it from its own calibration.
constexpr float kVirtualBaselineMm = 40.0f;

struct Pair {
    example::Grey left, right;
    float f = 0, cx = 0, cy = 0, baseline = 0;
    std::vector<uint16_t> reference;  // the camera's own depth map (virtual pair only)
    std::string what;
};

int Fail(const char* what, uint32_t code) {
    std::fprintf(stderr, "stereo_depth: %s failed: %#x\n", what, code);
    return 1;
}

// The pair of the first USB camera: its two half images (stream kinds 3 and
// 4), the depth camera's calibration and the camera's own depth map.
bool GrabCameraPair(Pair* p) {
    uint32_t count = 0, r = QX3D_RGBD_GetDeviceNumber(QX3D_RGBD_DEVICE_USB, &count);
    if (r != 0 || count == 0) {
        std::fprintf(stderr, "stereo_depth: no USB camera (%#x)\n", r);
        return false;
    }
    std::vector<_QX3D_RGBD_DEVICE_INFO_> list(count);
    std::memset(list.data(), 0, list.size() * sizeof list[0]);
    if ((r = QX3D_RGBD_GetDeviceList(QX3D_RGBD_DEVICE_USB, list.data(), count, &count)) != 0 || count == 0) {
        std::fprintf(stderr, "stereo_depth: QX3D_RGBD_GetDeviceList failed: %#x\n", r);
        return false;
    }
    void* h = nullptr;
    if ((r = QX3D_RGBD_OpenDevice(&h, &list[0])) != 0) {
        std::fprintf(stderr, "stereo_depth: QX3D_RGBD_OpenDevice failed: %#x\n", r);
        return false;
    }
    _QX3D_RGBD_CALIB_INFO_ calib;
    bool ok = QX3D_RGBD_GetCalibInfo(h, QX3D_RGBD_COORDINATE_DEPTH, &calib) == 0 && QX3D_RGBD_Start(h) == 0;
    _QX3D_RGBD_FRAME_DATA_ frame;
    std::memset(&frame, 0, sizeof frame);
    ok = ok && QX3D_RGBD_FetchFrame(h, &frame, 3000) == 0;
    const _QX3D_RGBD_IMAGE_DATA_* half[2] = {nullptr, nullptr};
    const _QX3D_RGBD_IMAGE_DATA_* depth = nullptr;
    for (uint32_t i = 0; ok && i < frame.nImageCount; ++i) {
        const _QX3D_RGBD_IMAGE_DATA_& im = frame.stImageData[i];
        if (im.nStreamType == QX3D_RGBD_STREAM_FIRST_HALF) half[0] = &im;
        if (im.nStreamType == QX3D_RGBD_STREAM_SECOND_HALF) half[1] = &im;
        if (im.nStreamType == QX3D_RGBD_STREAM_DEPTH && im.nImageType == QX3D_RGBD_IMAGE_DEPTH_16U) depth = &im;
    }
    ok = ok && half[0] && half[1] && half[0]->nWidth == half[1]->nWidth && half[0]->nHeight == half[1]->nHeight;
    if (ok) {
        // The frame's images live in the session: copy them before closing.
        example::Grey* dst[2] = {&p->left, &p->right};
        for (int k = 0; k < 2; ++k) {
            dst[k]->width = half[k]->nWidth;
            dst[k]->height = half[k]->nHeight;
            dst[k]->pixels.assign(half[k]->pData, half[k]->pData + size_t(half[k]->nWidth) * half[k]->nHeight);
        }
        if (depth && depth->nWidth == half[0]->nWidth && depth->nHeight == half[0]->nHeight) {
            const uint16_t* d = reinterpret_cast<const uint16_t*>(depth->pData);
            p->reference.assign(d, d + size_t(depth->nWidth) * depth->nHeight);
        }
        // The left half image is the depth camera's view: its calibration is
        // the pair's (fx for the disparity, which runs along x).
        p->f = calib.fIntrinsic[0];
        p->cx = calib.fIntrinsic[2];
        p->cy = calib.fIntrinsic[5];
        p->baseline = kVirtualBaselineMm;
        char serial[17] = {0};
        std::memcpy(serial, list[0].chSerialNumber, 16);
        p->what = std::string("USB camera ") + serial;
    } else {
        std::fprintf(stderr, "stereo_depth: the camera gave no stereo pair\n");
    }
    QX3D_RGBD_Stop(h);
    QX3D_RGBD_CloseDevice(&h);
    return ok;
}

// The rectification record of a pair that is already rectified. The engine
// always starts from such a record: process type 1 builds both cameras'
// undistort-rectify maps from it (K, distortion, R and P of each camera) and
// keeps Q for the disparity-to-depth step. What a rectified pair needs:
//   - R1 = R2 = identity and P1, P2 = [K | 0]: type 1 inverts P[:, 0:3] R for
//     each map and fails with 0x10000000 when it cannot (an all-zero record);
//   - Q[2][3] = f and Q[3][2] = 1 / baseline: depth = f baseline / disparity,
//     in the baseline's unit (type 1 refuses with 0x10000019 a Q whose
//     16 Q[2][3] / Q[3][2] is not finite and positive); the rest of Q is not
//     read by the depth step;
//   - K = {f, 0, cx, 0, f, cy, 0, 0, 1} and no distortion for both cameras:
//     read only by the maps, which then take every pixel from itself. Type 2
//     with nRectify = 0 uses no map at all and takes the images as they are;
//     the maps serve nRectify = 1 and process type 5.
_QXB3D_BINOSTEREO_RECT_PARAM RectifiedPairRecord(float f, float cx, float cy, float baseline) {
    _QXB3D_BINOSTEREO_RECT_PARAM r;
    std::memset(&r, 0, sizeof r);
    const float K[9] = {f, 0, cx, 0, f, cy, 0, 0, 1};
    const float I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float P[12] = {f, 0, cx, 0, 0, f, cy, 0, 0, 0, 1, 0};
    std::memcpy(r.stCam1.K, K, sizeof K);
    std::memcpy(r.stCam2.K, K, sizeof K);
    std::memcpy(r.R1, I, sizeof I);
    std::memcpy(r.R2, I, sizeof I);
    std::memcpy(r.P1, P, sizeof P);
    std::memcpy(r.P2, P, sizeof P);
    r.Q[0] = 1;
    r.Q[3] = -cx;
    r.Q[5] = 1;
    r.Q[7] = -cy;
    r.Q[11] = f;             // Q[2][3]
    r.Q[14] = 1 / baseline;  // Q[3][2]
    return r;
}

// Near red, far blue (a simple rainbow over the depths present), black where
// there is no depth.
std::vector<uint8_t> ColourMap(const std::vector<uint16_t>& depth) {
    std::vector<uint16_t> valid;
    for (uint16_t d : depth)
        if (d) valid.push_back(d);
    std::sort(valid.begin(), valid.end());
    const float lo = valid.empty() ? 0 : valid[valid.size() / 100];
    const float hi = valid.empty() ? 1 : valid[valid.size() - 1 - valid.size() / 100];
    std::vector<uint8_t> rgb(depth.size() * 3, 0);
    for (size_t i = 0; i < depth.size(); ++i) {
        if (!depth[i]) continue;
        const float t = std::clamp((depth[i] - lo) / std::max(hi - lo, 1.0f), 0.0f, 1.0f);  // 0 near, 1 far
        const float h = 4.0f * t;  // red..yellow..green..cyan..blue
        const float x = 1.0f - std::fabs(std::fmod(h, 2.0f) - 1.0f);
        float c[3] = {0, 0, 0};
        const int sector = std::min(3, static_cast<int>(h));
        if (sector == 0) c[0] = 1, c[1] = x;
        if (sector == 1) c[0] = x, c[1] = 1;
        if (sector == 2) c[1] = 1, c[2] = x;
        if (sector == 3) c[1] = x, c[2] = 1;
        for (int k = 0; k < 3; ++k) rgb[3 * i + k] = static_cast<uint8_t>(std::lround(255 * c[k]));
    }
    return rgb;
}

uint32_t SetParam(QXB3D_BINOSTEREO_HANDLE h, uint32_t id, int32_t value) {
    _QXB3D_BINOSTEREO_PARAM p = {id, value};
    return QXB3D_BINOSTEREO_SetConfig(h, QXB3D_BINOSTEREO_SET_PARAM, &p, sizeof p);
}

ZVA_IMAGE Mono8(example::Grey& g) {
    ZVA_IMAGE z;
    std::memset(&z, 0, sizeof z);
    z.format = ZVA_FMT_MONO8;
    z.width = static_cast<int32_t>(g.width);
    z.height = static_cast<int32_t>(g.height);
    z.step[0] = z.width;
    z.plane[0] = g.pixels.data();
    return z;
}

void* AlignedBlock(uint64_t bytes) {
    // Both tables: 128-byte aligned, sizes multiples of 128 (GetMemSize
    // reports them so); Create wants a base for table 1 even when its size
    // is 0.
    return std::aligned_alloc(QXB3D_BINOSTEREO_MEM_ALIGN, std::max<uint64_t>(bytes, QXB3D_BINOSTEREO_MEM_ALIGN));
}

}  // namespace

int main(int argc, char** argv) {
    int32_t matcher = 2, disparities = 240, minDisparity = 0, window = 11;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        int32_t* target = a == "--matcher"         ? &matcher
                          : a == "--disparities"   ? &disparities
                          : a == "--min-disparity" ? &minDisparity
                          : a == "--window"        ? &window
                                                   : nullptr;
        if (target && i + 1 < argc) {
            *target = std::atoi(argv[++i]);
        } else if (a.rfind("--", 0) == 0) {
            std::fprintf(stderr, "stereo_depth: unknown option %s\n", a.c_str());
            return 2;
        } else {
            args.push_back(a);
        }
    }
    if (args.size() != 0 && args.size() != 1 && args.size() != 6 && args.size() != 7) {
        std::fprintf(stderr,
                     "usage: stereo_depth [options] [output folder]\n"
                     "       stereo_depth [options] <left.pgm> <right.pgm> <f> <cx> <cy> <baseline> [output folder]\n");
        return 2;
    }
    Pair pair;
    std::string out = ".";
    if (args.size() <= 1) {
        if (!args.empty()) out = args[0];
        if (!GrabCameraPair(&pair)) return 1;
    } else {
        if (args.size() == 7) out = args[6];
        if (!example::ReadGrey(args[0], &pair.left) || !example::ReadGrey(args[1], &pair.right)) {
            std::fprintf(stderr, "stereo_depth: cannot read %s or %s as PGM/PPM\n", args[0].c_str(), args[1].c_str());
            return 1;
        }
        pair.f = std::strtof(args[2].c_str(), nullptr);
        pair.cx = std::strtof(args[3].c_str(), nullptr);
        pair.cy = std::strtof(args[4].c_str(), nullptr);
        pair.baseline = std::strtof(args[5].c_str(), nullptr);
        pair.what = args[0] + " + " + args[1];
        if (pair.left.width != pair.right.width || pair.left.height != pair.right.height) {
            std::fprintf(stderr, "stereo_depth: the two images differ in size\n");
            return 1;
        }
        if (!(pair.f > 0) || !(pair.baseline > 0)) {
            std::fprintf(stderr, "stereo_depth: f and the baseline must be positive\n");
            return 1;
        }
    }
    const int32_t w = static_cast<int32_t>(pair.left.width), h = static_cast<int32_t>(pair.left.height);
    std::printf("pair: %s, %d x %d, f %.2f px, cx %.2f, cy %.2f, baseline %.2f\n", pair.what.c_str(), w, h, pair.f,
                pair.cx, pair.cy, pair.baseline);

    // 1. The engine: an ability for the depth pipeline at this size, its two
    // memory tables, the handle at the start of table 0.
    _QXB3D_BINOSTEREO_ABILITY ability;
    std::memset(&ability, 0, sizeof ability);
    ability.nMaxWidth = w;  // at least 640 x 480
    ability.nMaxHeight = h;
    ability.nFlags = QXB3D_BINOSTEREO_ABILITY_DEPTH;
    ability.nFrames = 1;  // no fusion over time
    QXB_MEM_TAB_V3 tables[8];
    uint32_t r = QXB3D_BINOSTEREO_GetMemSize(&ability, tables);
    if (r != 0) return Fail("QXB3D_BINOSTEREO_GetMemSize (images below 640 x 480?)", r);
    void* mem0 = AlignedBlock(tables[0].size);
    void* mem1 = AlignedBlock(tables[1].size);
    tables[0].base = mem0;
    tables[1].base = mem1;
    QXB3D_BINOSTEREO_HANDLE engine = nullptr;
    if ((r = QXB3D_BINOSTEREO_Create(&ability, tables, &engine)) != 0) return Fail("QXB3D_BINOSTEREO_Create", r);

    // 2. Process type 1: the rectification record and the working size.
    _QXB3D_BINOSTEREO_INIT_INPUT init;
    std::memset(&init, 0, sizeof init);
    init.stRect = RectifiedPairRecord(pair.f, pair.cx, pair.cy, pair.baseline);
    init.nWidth = w;
    init.nHeight = h;
    _QXB3D_BINOSTEREO_FUSION_DEPTH_INIT_OUTPUT initOut;
    std::memset(&initOut, 0, sizeof initOut);
    if ((r = QXB3D_BINOSTEREO_Process(engine, QXB3D_BINOSTEREO_PROC_INIT, &init, sizeof init, &initOut,
                                      sizeof initOut)) != 0)
        return Fail("process type 1", r);

    // 3. The matcher's parameters (checked one by one against their ranges;
    // type 2 refuses the combinations the matcher cannot take).
    if ((r = SetParam(engine, QXB3D_BINOSTEREO_PARAM_MATCHER, matcher)) != 0 ||
        (r = SetParam(engine, QXB3D_BINOSTEREO_PARAM_DISPARITIES, disparities)) != 0 ||
        (r = SetParam(engine, QXB3D_BINOSTEREO_PARAM_MIN_DISPARITY, minDisparity)) != 0 ||
        (r = SetParam(engine, QXB3D_BINOSTEREO_PARAM_WINDOW, window)) != 0)
        return Fail("QXB3D_BINOSTEREO_SetConfig (a parameter out of its range)", r);
    std::printf("matcher: %s, window %d, disparities %d from %d\n", matcher == 1 ? "block matching" : "semi-global",
                window, disparities, minDisparity);

    // 4. Process type 2: the pair as it is (nRectify 0), 16-bit depth out.
    _QXB3D_BINOSTEREO_DEPTH_INPUT in;
    std::memset(&in, 0, sizeof in);
    in.stLeft = Mono8(pair.left);
    in.stRight = Mono8(pair.right);
    in.nRectify = 0;
    std::vector<uint16_t> depth(size_t(w) * h);
    _QXB3D_BINOSTEREO_DEPTH_OUTPUT dout;
    std::memset(&dout, 0, sizeof dout);
    dout.stDepth.plane[0] = depth.data();
    std::vector<double> times;
    for (int run = 0; run < 5; ++run) {  // the first run also warms the caches
        const Clock::time_point t0 = Clock::now();
        r = QXB3D_BINOSTEREO_Process(engine, QXB3D_BINOSTEREO_PROC_DEPTH, &in, sizeof in, &dout, sizeof dout);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (r != 0) return Fail("process type 2 (a parameter combination the matcher refuses?)", r);
    }
    std::sort(times.begin() + 1, times.end());
    QXB3D_BINOSTEREO_Destroy(engine);
    std::free(mem0);
    std::free(mem1);

    const size_t n = depth.size();
    const size_t dense = n - static_cast<size_t>(std::count(depth.begin(), depth.end(), 0));
    std::printf("depth: density %.1f %% of %zu pixels, %.1f ms per pair (median of 4 runs after the first)\n",
                100.0 * dense / n, n, times[2] / 2 + times[3] / 2);
    if (!pair.reference.empty()) {
        // Against the camera's own depth map of the same view.
        std::vector<double> errors;  // relative
        for (size_t i = 0; i < n; ++i)
            if (depth[i] && pair.reference[i])
                errors.push_back(std::fabs(double(depth[i]) - pair.reference[i]) / pair.reference[i]);
        if (!errors.empty()) {
            const size_t within =
                static_cast<size_t>(std::count_if(errors.begin(), errors.end(), [](double e) { return e <= 0.05; }));
            std::nth_element(errors.begin(), errors.begin() + errors.size() / 2, errors.end());
            std::printf(
                "against the camera's depth map: %.1f %% of %zu common pixels within 5 %%, median error %.1f %%\n",
                100.0 * within / errors.size(), errors.size(), 100.0 * errors[errors.size() / 2]);
        }
        // The pair itself, to run again from files.
        if (!example::WritePgm8(out + "/left.pgm", w, h, pair.left.pixels.data()) ||
            !example::WritePgm8(out + "/right.pgm", w, h, pair.right.pixels.data())) {
            std::fprintf(stderr, "stereo_depth: cannot write into %s\n", out.c_str());
            return 1;
        }
        std::printf(
            "wrote %s/left.pgm and %s/right.pgm (the pair: stereo_depth %s/left.pgm %s/right.pgm %g %g %g %g)\n",
            out.c_str(), out.c_str(), out.c_str(), out.c_str(), pair.f, pair.cx, pair.cy, pair.baseline);
    }
    const std::string depthFile = out + "/stereo_depth.pgm", colourFile = out + "/stereo_depth_colour.ppm";
    const std::vector<uint8_t> rgb = ColourMap(depth);
    if (!example::WritePgm16(depthFile, w, h, depth.data()) || !example::WritePpm(colourFile, w, h, rgb.data())) {
        std::fprintf(stderr, "stereo_depth: cannot write into %s\n", out.c_str());
        return 1;
    }
    std::printf("wrote %s (16-bit, the baseline's unit, 0 = none) and %s (near red, far blue)\n", depthFile.c_str(),
                colourFile.c_str());
    return 0;
}
