// Frame assembly by callback: the session's work for one GigE frame of a
// 1280x960 depth map and a 1920x1080 colour chunk (chunk copy, depth
// registration into the colour camera, colour rescale to the depth size,
// RGBD interleave), against plain copies of the same bytes. One thread; the
// "frames/s" counter is what one core sustains.
//
// The frame is built here the way the camera delivers it and handed to the
// session's image callback directly, on the benchmark's thread; the session
// itself is opened on the first virtual camera (its calibration file has a
// 1280-wide block), switched to trigger mode so that it makes no frames of
// its own.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "CameraControlDefs.h"
#include "Manager.h"
#include "Qx3dRgbdApi.h"

namespace {

constexpr uint32_t kDepthW = 1280, kDepthH = 960;
constexpr uint32_t kColourW = 1920, kColourH = 1080;
constexpr uint32_t kChunkHeader = 32;

struct ScratchDir {
    std::string path;
    ScratchDir() {
        char tmpl[] = "/tmp/qxbench-frame-XXXXXX";
        if (mkdtemp(tmpl) != nullptr && chdir(tmpl) == 0) path = tmpl;
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

// A camera frame: depth main image and one colour chunk (header + planes).
struct SyntheticFrame {
    std::vector<uint16_t> depth;
    std::vector<uint8_t> chunk;
    _QX_CHUNK_DATA_CONTENT_ list[1];
    _QX_FRAME_OUT_INFO_EX_ info;

    SyntheticFrame() : depth(size_t(kDepthW) * kDepthH), chunk(kChunkHeader + size_t(kColourW) * kColourH * 3) {
        // A slanted wall with a sphere in front of it, in millimetres.
        for (uint32_t v = 0; v < kDepthH; ++v)
            for (uint32_t u = 0; u < kDepthW; ++u) {
                double z = 1800.0 + 0.4 * u - 0.2 * v;
                const double du = (double(u) - 600) / 250, dv = (double(v) - 450) / 250;
                if (du * du + dv * dv < 1) z = 1100 - 250 * std::sqrt(1 - du * du - dv * dv);
                depth[size_t(v) * kDepthW + u] = uint16_t(z);
            }
        const uint32_t header[4] = {0x02180021u, kColourW, kColourH, 0};
        std::memcpy(chunk.data(), header, sizeof header);
        uint8_t* planes = chunk.data() + kChunkHeader;
        for (size_t i = 0; i < size_t(kColourW) * kColourH * 3; ++i) planes[i] = uint8_t(i * 2654435761u >> 24);
        std::memset(list, 0, sizeof list);
        list[0].pChunkData = chunk.data();
        list[0].nChunkID = 0xA5A53D0Bu;
        list[0].nChunkLen = uint32_t(chunk.size());
        std::memset(&info, 0, sizeof info);
        info.nWidth = kDepthW;
        info.nHeight = kDepthH;
        info.enPixelType = QX3D_RGBD_IMAGE_DEPTH_16U;
        info.nFrameLen = kDepthW * kDepthH * 2;
        info.nChunkCount = 1;
        info.pChunkList = list;
    }
    size_t bytes() const { return depth.size() * 2 + chunk.size(); }
};

// Counts the frames whose entries are all there: depth and colour at the
// depth size, plus RGBD when asked for.
struct Delivery {
    uint64_t frames = 0;
    uint32_t images = 0;
    uint32_t colourBytes = 0;
};

void noOp(_QX3D_RGBD_FRAME_DATA_* f, void* user) {
    auto* d = static_cast<Delivery*>(user);
    ++d->frames;
    d->images = f->nImageCount;
    d->colourBytes = f->nImageCount > 1 ? f->stImageData[1].nDataLen : 0;
}

uint32_t setInt(void* h, const char* key, int64_t value, uint32_t type = QX3D_RGBD_PARAM_INT) {
    _QX3D_RGBD_PARAM_ p;
    std::memset(&p, 0, sizeof p);
    p.enParamType = type;
    if (type == QX3D_RGBD_PARAM_ENUM)
        p.ParamInfo.stEnumValue.nCurValue = uint32_t(value);
    else
        p.ParamInfo.stIntValue.nCurValue = value;
    return QX3D_RGBD_SetParam(h, key, &p);
}

// state.range(0): 0 registration + rescale + RGBD, 1 registration only,
// 2 rescale only, 3 chunk copy only.
void BM_AssembleGigEFrame(benchmark::State& state) {
    ScratchDir dir;
    void* h = nullptr;
    if (QX3D_RGBD_OpenDevice(&h, nullptr) != 0) {
        state.SkipWithError("no virtual camera");
        return;
    }
    const int mode = int(state.range(0));
    setInt(h, "TriggerMode", 1, QX3D_RGBD_PARAM_ENUM);
    setInt(h, "ImageAlign", mode <= 1 ? 1 : 0);
    setInt(h, "ResolutionAlign", mode == 0 || mode == 2 ? 1 : 0);
    setInt(h, "OutputRgbd", mode == 0 ? 1 : 0);
    Delivery delivered;
    QX3D_RGBD_RegisterFrameCallBack(h, noOp, &delivered);
    if (QX3D_RGBD_Start(h) != 0) {
        state.SkipWithError("start failed");
        QX3D_RGBD_CloseDevice(&h);
        return;
    }
    SyntheticFrame frame;
    CManager* session = static_cast<CManager*>(h);
    uint32_t number = 0;
    for (auto _ : state) {
        frame.info.nFrameNum = ++number;
        session->ImageCallBack(reinterpret_cast<unsigned char*>(frame.depth.data()), &frame.info);
    }
    const uint32_t wantImages = mode == 0 ? 3 : 2;
    const uint32_t wantColour = mode == 0 || mode == 2 ? kDepthW * kDepthH * 3 : kColourW * kColourH * 3;
    if (delivered.frames != number || delivered.images != wantImages || delivered.colourBytes != wantColour)
        state.SkipWithError("frames were dropped or incomplete");
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(int64_t(state.iterations() * frame.bytes()));
    QX3D_RGBD_CloseDevice(&h);
}
BENCHMARK(BM_AssembleGigEFrame)
    ->ArgName("mode")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The peer: plain copies of the same input bytes (depth map and colour
// payload) into buffers of their size.
void BM_PlainCopiesOfTheSameBytes(benchmark::State& state) {
    SyntheticFrame frame;
    std::vector<uint8_t> depthCopy(frame.depth.size() * 2), colourCopy(frame.chunk.size() - kChunkHeader);
    for (auto _ : state) {
        std::memcpy(depthCopy.data(), frame.depth.data(), depthCopy.size());
        std::memcpy(colourCopy.data(), frame.chunk.data() + kChunkHeader, colourCopy.size());
        benchmark::DoNotOptimize(depthCopy.data());
        benchmark::DoNotOptimize(colourCopy.data());
        benchmark::ClobberMemory();
    }
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(int64_t(state.iterations() * frame.bytes()));
}
BENCHMARK(BM_PlainCopiesOfTheSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
