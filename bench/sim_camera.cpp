// Virtual cameras through the camera adapter: the round trip of one frame
// (software trigger, frame building, polling, buffer return) for the default
// GigE camera (640 x 480 depth, 1280 x 960 colour) and the default USB camera
// (640 x 480 depth, colour and a 640 x 960 stereo pair).
#include <benchmark/benchmark.h>

#include <cstring>

#include "CameraModule.h"

namespace {

class Camera {
public:
    explicit Camera(uint32_t transport) {
        _QX_CC_DEVICE_INFO_LIST_ list;
        std::memset(&list, 0, sizeof list);
        if (CCameraModule::Enum(transport, &list) != 0 || list.nDeviceNum == 0) return;
        if (cam_.CreateHandle(list.pDeviceInfo[0]) != 0 || cam_.Init() != 0) return;
        ok_ = cam_.SetEnumValue("ImageMode", 2) == 0 && cam_.SetBoolValue("ChunkModeActive", true) == 0 &&
              cam_.SetEnumValue("ChunkSelector", 24) == 0 && cam_.SetBoolValue("ChunkEnable", true) == 0 &&
              cam_.SetEnumValue("TriggerMode", 1) == 0 && cam_.SetEnumValue("TriggerSource", 7) == 0;
        if (ok_ && transport == QX_CC_USB_DEVICE)
            ok_ = cam_.SetEnumValue("ChunkSelector", 19) == 0 && cam_.SetBoolValue("ChunkEnable", true) == 0;
        ok_ = ok_ && cam_.StartGrabbing() == 0;
    }
    ~Camera() { cam_.DeInit(); }
    bool ok() const { return ok_; }
    // One triggered frame; returns its total chunk bytes, 0 on failure.
    size_t frame() {
        if (cam_.SetCommandValue("TriggerSoftware") != 0) return 0;
        _QX_FRAME_OUT_ out;
        std::memset(&out, 0, sizeof out);
        if (cam_.GetImageBuffer(&out, 1000) != 0) return 0;
        size_t bytes = out.stFrameInfo.nFrameLen;
        for (uint32_t i = 0; i < out.stFrameInfo.nChunkCount; ++i) bytes += out.stFrameInfo.pChunkList[i].nChunkLen;
        cam_.FreeImageBuffer(&out);
        return bytes;
    }

private:
    CCameraModule cam_;
    bool ok_ = false;
};

void BM_TriggeredFrame(benchmark::State& state) {
    Camera cam(static_cast<uint32_t>(state.range(0)));
    if (!cam.ok()) {
        state.SkipWithError("virtual camera not available");
        return;
    }
    size_t bytes = 0;
    for (auto _ : state) {
        const size_t n = cam.frame();
        if (n == 0) {
            state.SkipWithError("no frame");
            return;
        }
        bytes += n;
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_TriggeredFrame)
    ->Arg(QX_CC_GIGE_DEVICE)
    ->Arg(QX_CC_USB_DEVICE)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
