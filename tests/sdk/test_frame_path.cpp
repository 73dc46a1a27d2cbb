// Frames by callback and by polling against the virtual cameras: assembly
// of registered depth, rescaled colour, half images and RGBD, lost-frame
// warnings, malformed chunks, rescale failures and growing buffers.
#include <algorithm>
#include <atomic>
#include <thread>

#include "CamLoadLibrary.h"
#include "FramixDefs.h"
#include "framix_control.h"
#include "frame_test_util.h"

using frametest::Collector;
using frametest::CountOf;
using frametest::Frame;
using frametest::Session;
using frametest::World;

namespace {

enum class Way { Callback, Polling };
const char* Name(Way w) { return w == Way::Callback ? "callback" : "polling"; }

// One open session on one virtual camera; frames are made on demand.
class FramePath : public ::testing::Test {
protected:
    void SetUp() override { QXFRAMIX_Reset(); }
    void TearDown() override {
        if (h_) QX3D_RGBD_CloseDevice(&h_);
        QXFRAMIX_Reset();
    }
    void OpenCamera(uint32_t transport, void (*shape)(QXSIM_DEVICE_DESC*) = nullptr) {
        id_ = World::AddCamera(transport, 1, shape);
        ASSERT_GT(id_, 0);
        h_ = frametest::Open(id_);
        ASSERT_NE(h_, nullptr);
    }
    void Start(Way way) {
        way_ = way;
        if (way == Way::Callback) {
            ASSERT_EQ(QX3D_RGBD_RegisterFrameCallBack(h_, &Collector::Callback, &collector_), 0u);
        }
        ASSERT_EQ(QX3D_RGBD_Start(h_), 0u);
    }
    // Makes one frame (with an optional script entry) and returns what the
    // application got: the frame, or the polling result code.
    // A frame the callback way drops never reaches the callback: the wait
    // is cut short when a drop is expected.
    uint32_t Grab(Frame* out, uint32_t number = 0, uint32_t defect = QXSIM_DEFECT_NONE, bool drop = false) {
        if (number != 0 || defect != QXSIM_DEFECT_NONE) {
            QXSIM_FRAME_SPEC spec{};
            spec.frame_number = number;
            spec.defect = defect;
            QXSIM_ScriptFrames(id_, &spec, 1);
        }
        const size_t before = collector_.Frames().size();
        QXSIM_EmitFrames(id_, 1);
        if (way_ == Way::Callback) {
            if (!collector_.WaitFor(before + 1, drop ? 1000 : 60000)) return 0xFFFFFFFFu;
            *out = collector_.Frames().back();
            return 0;
        }
        _QX3D_RGBD_FRAME_DATA_ f;
        std::memset(&f, 0xEE, sizeof f);
        // A dropped frame still comes and fails with its code: wait for it
        // as long as for any frame.
        const uint32_t r = QX3D_RGBD_FetchFrame(h_, &f, 60000);
        if (r == 0) {
            *out = frametest::CopyFrame(&f);
            last_fetch_ = f;
        }
        return r;
    }
    void Close() { QX3D_RGBD_CloseDevice(&h_); }

    World world_;
    int id_ = 0;
    void* h_ = nullptr;
    Way way_ = Way::Callback;
    Collector collector_;
    _QX3D_RGBD_FRAME_DATA_ last_fetch_{};
};

std::vector<uint8_t> RescaleOracle(const std::vector<uint8_t>& planes, uint32_t sw, uint32_t sh, uint32_t dw,
                                   uint32_t dh) {
    std::vector<uint8_t> out(size_t(dw) * dh * 3);
    void* mp = QX_MP_CreateHandle();
    for (uint32_t p = 0; p < 3; ++p) {
        QX_MP_SCALING_PARAM prm{};
        prm.nSrcWidth = sw;
        prm.nSrcHeight = sh;
        prm.pSrcData = const_cast<uint8_t*>(planes.data()) + size_t(p) * sw * sh;
        prm.nSrcDataLen = sw * sh;
        prm.nDstWidth = dw;
        prm.nDstHeight = dh;
        prm.pDstData = out.data() + size_t(p) * dw * dh;
        prm.nDstBufSize = prm.nDstDataLen = dw * dh;
        prm.nPlaneCount = 1;
        EXPECT_EQ(QX_MP_Scaling(mp, &prm), 0);
    }
    QX_MP_DestroyHandle(mp);
    return out;
}

class FramePathWays : public FramePath, public ::testing::WithParamInterface<Way> {};

// Frames 1, 2, 4 warn once (2 to 4); a following 1 (a restarted count) does not.
TEST_P(FramePathWays, LostFrameWarnings) {
    OpenCamera(QXSIM_TRANSPORT_GIGE);
    Start(GetParam());
    Frame f;
    for (uint32_t n : {1u, 2u, 4u, 1u, 2u}) ASSERT_EQ(Grab(&f, n), 0u) << n;
    Close();
    const std::string log = world_.Log();
    const std::string prefix = GetParam() == Way::Callback ? "[ImageCallBack]" : "[FetchFrame]";
    EXPECT_EQ(CountOf(log, "lost frameID"), 1u) << log;
    EXPECT_EQ(CountOf(log, prefix + " error lost frameID from[2] to [4]."), 1u);
}

// GigE with the defaults: depth registered into the colour camera, colour
// rescaled to the depth size, no RGBD.
TEST_P(FramePathWays, GigEDefaultsRegisterDepthAndRescaleColour) {
    OpenCamera(QXSIM_TRANSPORT_GIGE);
    Start(GetParam());
    Frame f;
    ASSERT_EQ(Grab(&f, 7), 0u);
    ASSERT_EQ(f.images.size(), 2u);
    const auto& d = f.images[0];
    EXPECT_EQ(d.rec.nImageType, QX3D_RGBD_IMAGE_DEPTH_16U);
    EXPECT_EQ(d.rec.nWidth, 640u);
    EXPECT_EQ(d.rec.nHeight, 480u);
    EXPECT_EQ(d.rec.nDataLen, 640u * 480u * 2u);
    EXPECT_EQ(d.rec.nFrameNum, 7u);
    EXPECT_EQ(d.rec.pData, CManagerTestAccess::DepthBuffer(Session(h_)));
    std::vector<uint16_t> truth(640 * 480);
    ASSERT_EQ(QXSIM_GroundTruthColourDepth(id_, 640, truth.data()), 0);
    int valid = 0;
    EXPECT_GE(frametest::RegisteredAgreement(reinterpret_cast<const uint16_t*>(d.bytes.data()), truth.data(), 640, 480,
                                             &valid),
              0.95);
    EXPECT_GT(valid, 640 * 300);

    const auto& c = f.images[1];
    EXPECT_EQ(c.rec.nImageType, uint64_t(QXSIM_PIXEL_RGB8_PLANAR));
    EXPECT_EQ(c.rec.nWidth, 640u);
    EXPECT_EQ(c.rec.nHeight, 480u);
    EXPECT_EQ(c.rec.nDataLen, 640u * 480u * 3u);
    EXPECT_EQ(c.rec.nFrameNum, 7u);
    EXPECT_EQ(c.rec.nTimeStamp, d.rec.nTimeStamp);
    EXPECT_EQ(c.rec.nStreamType, 0u);
    std::vector<uint8_t> colour(1280 * 960 * 3);
    ASSERT_EQ(QXSIM_RenderColour(id_, 1280, 960, colour.data()), 0);
    EXPECT_TRUE(c.bytes == RescaleOracle(colour, 1280, 960, 640, 480)) << "each plane rescaled from its own plane";
    if (GetParam() == Way::Polling) {
        EXPECT_EQ(last_fetch_.nImageCount, 2u);
        for (size_t i = 2; i < QX3D_RGBD_MAX_IMAGES_PER_FRAME; ++i)
            EXPECT_EQ(last_fetch_.stImageData[i].pData, nullptr) << "entries beyond the count are cleared";
    }
}

TEST_P(FramePathWays, WithoutAlignmentDepthPointsAtTheMainImage) {
    OpenCamera(QXSIM_TRANSPORT_GIGE);
    ASSERT_EQ(frametest::SetKey(h_, "ImageAlign", 0), 0u);
    uint8_t* seen = nullptr;
    static uint8_t* s_seen;
    collector_.inspect_ = [](const _QX3D_RGBD_FRAME_DATA_* f) { s_seen = f->stImageData[0].pData; };
    Start(GetParam());
    Frame f;
    ASSERT_EQ(Grab(&f), 0u);
    seen = GetParam() == Way::Callback ? s_seen : last_fetch_.stImageData[0].pData;
    std::vector<uint16_t> depth(640 * 480);
    ASSERT_EQ(QXSIM_RenderDepth(id_, 640, depth.data()), 0);
    ASSERT_EQ(f.images[0].bytes.size(), depth.size() * 2);
    EXPECT_EQ(std::memcmp(f.images[0].bytes.data(), depth.data(), depth.size() * 2), 0) << "unregistered";
    EXPECT_NE(seen, CManagerTestAccess::DepthBuffer(Session(h_)));
    if (GetParam() == Way::Polling)
        EXPECT_EQ(seen, CManagerTestAccess::ImageBuffer(Session(h_)));
    else
        EXPECT_NE(seen, CManagerTestAccess::ImageBuffer(Session(h_))) << "the camera's buffer, not a copy";
}

// USB: depth, colour and the two halves with stream kinds 1 to 4.
TEST_P(FramePathWays, UsbGivesFourStreams) {
    OpenCamera(QXSIM_TRANSPORT_USB);
    static const uint8_t* s_dema;
    static const uint8_t* s_halves[2];
    collector_.inspect_ = [](const _QX3D_RGBD_FRAME_DATA_* f) {
        s_halves[0] = f->stImageData[2].pData;
        s_halves[1] = f->stImageData[3].pData;
    };
    Start(GetParam());
    Frame f;
    ASSERT_EQ(Grab(&f, 3), 0u);
    ASSERT_EQ(f.images.size(), 4u);
    s_dema = CManagerTestAccess::DemaBuffer(Session(h_));
    if (GetParam() == Way::Polling) {
        s_halves[0] = last_fetch_.stImageData[2].pData;
        s_halves[1] = last_fetch_.stImageData[3].pData;
    }
    for (uint8_t k = 0; k < 4; ++k) {
        EXPECT_EQ(f.images[k].rec.nStreamType, k + 1) << int(k);
        EXPECT_EQ(f.images[k].rec.nFrameNum, 3u);
    }
    EXPECT_EQ(f.images[0].rec.nImageType, QX3D_RGBD_IMAGE_DEPTH_16U);
    EXPECT_EQ(f.images[1].rec.nWidth, 640u) << "USB colour is not rescaled";
    for (int k = 2; k < 4; ++k) {
        EXPECT_EQ(f.images[k].rec.nWidth, 640u);
        EXPECT_EQ(f.images[k].rec.nHeight, 480u);
        EXPECT_EQ(f.images[k].rec.nDataLen, 640u * 480u);
        EXPECT_EQ(f.images[k].rec.nImageType, uint64_t(QXSIM_PIXEL_MONO8));
    }
    EXPECT_EQ(s_halves[0], s_dema);
    EXPECT_EQ(s_halves[1], s_dema + 640 * 960 / 2);
    // A frame without the half-image chunk that follows one with it.
    ASSERT_EQ(Grab(&f, 0, QXSIM_DEFECT_NO_CHUNKS), 0u);
    ASSERT_EQ(f.images.size(), 1u);
    EXPECT_EQ(f.images[0].rec.nStreamType, 1u);
}

// RGBD: five bytes per pixel, colour planes 0, 1, 2 then depth low and high.
TEST_P(FramePathWays, RgbdInterleavesColourAndDepth) {
    OpenCamera(QXSIM_TRANSPORT_GIGE);
    ASSERT_EQ(frametest::SetKey(h_, "OutputRgbd", 1), 0u);
    Start(GetParam());
    Frame f;
    ASSERT_EQ(Grab(&f, 5), 0u);
    ASSERT_EQ(f.images.size(), 3u);
    const auto& r = f.images[2];
    EXPECT_EQ(r.rec.nImageType, QX3D_RGBD_IMAGE_RGBD_40BIT);
    EXPECT_EQ(r.rec.nDataLen, 640u * 480u * 5u);
    EXPECT_EQ(r.rec.nFrameNum, 5u);
    const size_t n = 640 * 480;
    const uint8_t* d = f.images[0].bytes.data();
    const uint8_t* c = f.images[1].bytes.data();
    size_t bad = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t want[5] = {c[i], c[n + i], c[2 * n + i], d[2 * i], d[2 * i + 1]};
        bad += std::memcmp(r.bytes.data() + 5 * i, want, 5) != 0;
    }
    EXPECT_EQ(bad, 0u);
}

// Without the rescale the colour image keeps its own size: the RGBD image is
// left out (with a warning), the frame still arrives.
TEST_P(FramePathWays, RgbdLeftOutWhenColourSizeDiffers) {
    OpenCamera(QXSIM_TRANSPORT_GIGE);
    ASSERT_EQ(frametest::SetKey(h_, "OutputRgbd", 1), 0u);
    ASSERT_EQ(frametest::SetKey(h_, "ResolutionAlign", 0), 0u);
    Start(GetParam());
    Frame f;
    ASSERT_EQ(Grab(&f), 0u);
    ASSERT_EQ(f.images.size(), 2u);
    EXPECT_EQ(f.images[1].rec.nWidth, 1280u);
    EXPECT_EQ(f.images[1].rec.nDataLen, 1280u * 960u * 3u);
    Close();
    EXPECT_NE(world_.Log().find("[FillFrameData] RGBD image left out"), std::string::npos);
}

// Malformed frames: handled without a crash, with the result each deserves.
TEST_P(FramePathWays, MalformedChunks) {
    OpenCamera(QXSIM_TRANSPORT_GIGE);
    ASSERT_EQ(frametest::SetKey(h_, "OutputRgbd", 1), 0u);
    Start(GetParam());
    struct Case {
        uint32_t defect;
        uint32_t ret;  // 0, or the polling code (callback: dropped)
        size_t images;
    } cases[] = {
        {QXSIM_DEFECT_UNKNOWN_CHUNK, 0, 3}, {QXSIM_DEFECT_DUPLICATE_CHUNK, 0, 3},
        {QXSIM_DEFECT_SHORT_CHUNK, 0, 1},    // chunk skipped; no colour, no RGBD
        {QXSIM_DEFECT_SHORT_PAYLOAD, 0, 1},  // the short colour image left out: depth only, no RGBD
        {QXSIM_DEFECT_FRAME_LENGTH, 0, 1},   // the short depth map left out: colour only, no RGBD
        {QXSIM_DEFECT_NO_CHUNKS, 0, 1},     {QXSIM_DEFECT_NULL_CHUNK_LIST, 0, 1},
        {QXSIM_DEFECT_NONE, 0, 3},
    };
    for (const Case& c : cases) {
        Frame f;
        const uint32_t r = Grab(&f, 0, c.defect, c.ret != 0);
        EXPECT_EQ(r, c.ret) << "defect " << c.defect;
        if (r != 0) continue;
        EXPECT_EQ(f.images.size(), c.images) << "defect " << c.defect;
        if (c.defect == QXSIM_DEFECT_DUPLICATE_CHUNK) {
            const auto& col = f.images[1].bytes;
            EXPECT_TRUE(std::all_of(col.begin(), col.end(), [](uint8_t b) { return b == 0x77; })) << "later wins";
        }
        if (c.defect == QXSIM_DEFECT_SHORT_PAYLOAD) {
            EXPECT_EQ(f.images[0].rec.nImageType, QX3D_RGBD_IMAGE_DEPTH_16U);
        }
        if (c.defect == QXSIM_DEFECT_FRAME_LENGTH) {
            // The colour image keeps its own size: no depth map to rescale to.
            EXPECT_EQ(f.images[0].rec.nDataLen, 1280u * 960u * 3u);
        }
        for (const auto& img : f.images) {
            EXPECT_GE(img.rec.nDataLen, uint64_t{img.rec.nWidth} * img.rec.nHeight) << "defect " << c.defect;
        }
    }
    Close();
    const std::string log = world_.Log();
    EXPECT_NE(log.find("[FillFrameData] colour image left out"), std::string::npos);
    EXPECT_NE(log.find("[FillFrameData] main image left out"), std::string::npos);
    EXPECT_NE(log.find("unSupport trunk ID(0xa5a5ffff)"), std::string::npos);
    EXPECT_NE(log.find("below its header (32), skipped"), std::string::npos);
    EXPECT_NE(log.find("[UpdateChunkDataToLocalInput] param is null."), std::string::npos);
}

TEST_P(FramePathWays, RescaleFailures) {
    OpenCamera(QXSIM_TRANSPORT_GIGE);
    Start(GetParam());
    const uint32_t kDropped = GetParam() == Way::Callback ? 0xFFFFFFFFu : QX3D_RGBD_E_RESOURCE;
    Frame f;
    QXFRAMIX_FailCreate(1);
    EXPECT_EQ(Grab(&f, 0, 0, true), kDropped);
    ASSERT_EQ(Grab(&f), 0u);
    EXPECT_EQ(f.images.size(), 2u);
    QXFRAMIX_FailScaling(1, 1, -7);  // the second plane fails
    EXPECT_EQ(Grab(&f, 0, 0, true), kDropped);
    ASSERT_EQ(Grab(&f), 0u);
    EXPECT_EQ(f.images[1].rec.nWidth, 640u);
    Close();
    EXPECT_EQ(QXFRAMIX_LiveHandles(), 0) << "the handle goes back at close";
    const std::string log = world_.Log();
    EXPECT_NE(log.find("[RgbResolutionAlign] QX_MP_CreateHandle failed."), std::string::npos);
    EXPECT_NE(log.find("[RgbResolutionAlign] QX_MP_Scaling failed,  nRet:[fffffff9]!"), std::string::npos);
}

// A camera with a colour image larger than the first chunk buffer and an
// RGBD image larger than the first RGBD buffer.
TEST_P(FramePathWays, BuffersGrowPastTheirFirstSizes) {
    OpenCamera(QXSIM_TRANSPORT_GIGE, [](QXSIM_DEVICE_DESC* d) {
        d->depth_width = 1280;
        d->colour_width = 1600;
        d->colour_height = 1200;
    });
    ASSERT_EQ(frametest::SetKey(h_, "OutputRgbd", 1), 0u);
    Start(GetParam());
    Frame f;
    ASSERT_EQ(Grab(&f, 9), 0u);
    ASSERT_EQ(f.images.size(), 3u);
    EXPECT_EQ(f.images[0].rec.nWidth, 1280u);
    EXPECT_EQ(f.images[1].rec.nDataLen, 1280u * 960u * 3u);
    EXPECT_EQ(f.images[2].rec.nDataLen, 1280u * 960u * 5u);
    std::vector<uint8_t> colour(1600 * 1200 * 3);
    ASSERT_EQ(QXSIM_RenderColour(id_, 1600, 1200, colour.data()), 0);
    EXPECT_TRUE(f.images[1].bytes == RescaleOracle(colour, 1600, 1200, 1280, 960));
    std::vector<uint16_t> truth(1280 * 960);
    ASSERT_EQ(QXSIM_GroundTruthColourDepth(id_, 1280, truth.data()), 0);
    EXPECT_GE(frametest::RegisteredAgreement(reinterpret_cast<const uint16_t*>(f.images[0].bytes.data()), truth.data(),
                                             1280, 960),
              0.95);
    const size_t n = 1280 * 960;
    EXPECT_EQ(f.images[2].bytes[5 * (n - 1) + 2], f.images[1].bytes[3 * n - 1]) << "last pixel, plane 2";
}

INSTANTIATE_TEST_SUITE_P(Ways, FramePathWays, ::testing::Values(Way::Callback, Way::Polling),
                         [](const ::testing::TestParamInfo<Way>& i) { return Name(i.param); });

// ------------------------------------------------------------ calls

TEST_F(FramePath, PollingRefusals) {
    OpenCamera(QXSIM_TRANSPORT_GIGE);
    _QX3D_RGBD_FRAME_DATA_ f;
    EXPECT_EQ(Session(h_)->FetchFrame(nullptr, 10), QX3D_RGBD_E_PARAMETER);
    EXPECT_EQ(QX3D_RGBD_FetchFrame(h_, &f, 10), QX3D_RGBD_E_CALLORDER) << "not started";
    ASSERT_EQ(QX3D_RGBD_Start(h_), 0u);
    EXPECT_EQ(QX3D_RGBD_FetchFrame(h_, &f, 20), QX3D_RGBD_E_NODATA) << "no frame within the time-out";
    ASSERT_EQ(QX3D_RGBD_RegisterFrameCallBack(h_, &Collector::Callback, &collector_), 0u);
    EXPECT_EQ(QX3D_RGBD_FetchFrame(h_, &f, 10), QX3D_RGBD_E_CALLORDER) << "a callback is registered";
    ASSERT_EQ(QX3D_RGBD_RegisterFrameCallBack(h_, nullptr, nullptr), 0u);
    EXPECT_EQ(QX3D_RGBD_FetchFrame(h_, &f, 20), QX3D_RGBD_E_NODATA) << "allowed again";
}

// Failures of the camera's buffer calls while polling.
TEST_F(FramePath, PollingCameraBufferFailures) {
    OpenCamera(QXSIM_TRANSPORT_GIGE);
    ASSERT_EQ(QX3D_RGBD_Start(h_), 0u);
    _QX3D_RGBD_FRAME_DATA_ f;
    QXSIM_InjectFault("QX_CC_GetImageBuffer", nullptr, 1, 0x80000002u);
    QXSIM_EmitFrames(id_, 1);
    EXPECT_EQ(QX3D_RGBD_FetchFrame(h_, &f, 2000), QX3D_RGBD_E_NODATA) << "any failure is no data";
    // The frame is still there; giving its buffer back fails: that code, the
    // record filled all the same.
    QXSIM_InjectFault("QX_CC_FreeImageBuffer", nullptr, 1, 0x80000003u);
    std::memset(&f, 0, sizeof f);
    EXPECT_EQ(QX3D_RGBD_FetchFrame(h_, &f, 60000), QX3D_RGBD_E_CALLORDER);
    EXPECT_EQ(f.nImageCount, 2u);
    QXSIM_EmitFrames(id_, 1);
    EXPECT_EQ(QX3D_RGBD_FetchFrame(h_, &f, 60000), 0u);
    Close();
    EXPECT_NE(world_.Log().find("[FetchFrame] FreeImageBuffer fail [0x80060003]"), std::string::npos);
}

// A camera library that reports a buffer as got but gives no address for
// it: the test swaps the adapter's two buffer calls for ones that hide the
// address and hand it back on return.
PFN_QX_CC_GetImageBuffer g_pfnRealGet = nullptr;
PFN_QX_CC_FreeImageBuffer g_pfnRealFree = nullptr;
unsigned char* g_pHiddenBuffer = nullptr;
int g_nReturned = 0;
int GetHidingTheAddress(void* handle, _QX_FRAME_OUT_* pFrame, unsigned int nMsec) {
    const int r = g_pfnRealGet(handle, pFrame, nMsec);
    if (r == 0) {
        g_pHiddenBuffer = pFrame->pBufAddr;
        pFrame->pBufAddr = nullptr;
    }
    return r;
}
int FreeWithTheAddress(void* handle, _QX_FRAME_OUT_* pFrame) {
    if (pFrame->pBufAddr == nullptr) pFrame->pBufAddr = g_pHiddenBuffer;
    ++g_nReturned;
    return g_pfnRealFree(handle, pFrame);
}

// Such a frame is no data and its buffer goes back, instead of the previous
// frame's pixels coming back with status 0 under the new frame's number.
TEST_F(FramePath, PolledBufferWithoutAnAddressIsNoData) {
    OpenCamera(QXSIM_TRANSPORT_GIGE);
    ASSERT_EQ(QX3D_RGBD_Start(h_), 0u);
    _QX3D_RGBD_FRAME_DATA_ f;
    QXSIM_EmitFrames(id_, 1);
    ASSERT_EQ(QX3D_RGBD_FetchFrame(h_, &f, 60000), 0u);
    g_pfnRealGet = QX_CC_GetImageBuffer;
    g_pfnRealFree = QX_CC_FreeImageBuffer;
    QX_CC_GetImageBuffer = GetHidingTheAddress;
    QX_CC_FreeImageBuffer = FreeWithTheAddress;
    QXSIM_EmitFrames(id_, 1);
    const uint32_t r = QX3D_RGBD_FetchFrame(h_, &f, 60000);
    QX_CC_GetImageBuffer = g_pfnRealGet;
    QX_CC_FreeImageBuffer = g_pfnRealFree;
    EXPECT_EQ(r, QX3D_RGBD_E_NODATA);
    EXPECT_EQ(g_nReturned, 1) << "the buffer goes back";
    QXSIM_EmitFrames(id_, 1);
    EXPECT_EQ(QX3D_RGBD_FetchFrame(h_, &f, 60000), 0u);
}

// With a null callback the frames still reach the session and are counted.
TEST_F(FramePath, NullCallbackCountsFrames) {
    OpenCamera(QXSIM_TRANSPORT_GIGE);
    ASSERT_EQ(QX3D_RGBD_RegisterFrameCallBack(h_, nullptr, nullptr), 0u);
    ASSERT_EQ(QX3D_RGBD_Start(h_), 0u);
    QXSIM_FRAME_SPEC specs[3] = {};
    specs[0].frame_number = 1;
    specs[1].frame_number = 5;
    specs[2].frame_number = 6;
    QXSIM_ScriptFrames(id_, specs, 3);
    QXSIM_EmitFrames(id_, 3);
    frametest::WaitUntil([&] { return QXSIM_FramesMade(id_) >= 3; });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Close();
    const std::string log = world_.Log();
    EXPECT_EQ(CountOf(log, "error lost frameID from[1] to [5]."), 1u);
    EXPECT_EQ(QXFRAMIX_ScalingCalls(), 0) << "not assembled";
}

TEST_F(FramePath, AssemblyArgumentChecks) {
    OpenCamera(QXSIM_TRANSPORT_GIGE);
    CManager* s = Session(h_);
    EXPECT_EQ(s->FillFrameData(nullptr), QX3D_RGBD_E_PARAMETER);
    EXPECT_EQ(s->UpdateChunkDataToLocal(nullptr, 0, 0, 0), 0u);
    EXPECT_EQ(s->UpdateChunkDataToLocal(nullptr, 1, 0, 0), QX3D_RGBD_E_PARAMETER);
    _QX3D_RGBD_IMAGE_DATA_ depth{}, colour{};
    EXPECT_EQ(s->RgbResolutionAlign(nullptr, &colour), QX3D_RGBD_E_PARAMETER);
    // A colour payload shorter than three planes of its size.
    std::vector<uint8_t> planes(100 * 75 * 3 - 1);
    depth.nWidth = 40;
    depth.nHeight = 30;
    colour.nWidth = 100;
    colour.nHeight = 75;
    colour.pData = planes.data();
    colour.nDataLen = static_cast<uint32_t>(planes.size());
    EXPECT_EQ(s->RgbResolutionAlign(&depth, &colour), QX3D_RGBD_E_PARAMETER);
    EXPECT_EQ(colour.pData, planes.data()) << "record unchanged";
    colour.nDataLen += 1;
    planes.push_back(0);
    colour.pData = planes.data();
    EXPECT_EQ(s->RgbResolutionAlign(&depth, &colour), 0u);
    EXPECT_EQ(colour.nWidth, 40u);
    EXPECT_EQ(colour.nDataLen, 40u * 30u * 3u);
    // Same size: nothing to do.
    _QX3D_RGBD_IMAGE_DATA_ same = depth;
    EXPECT_EQ(s->RgbResolutionAlign(&depth, &same), 0u);
    EXPECT_EQ(same.pData, depth.pData);
}

// Feeds the session one chunk `id` whose header gives type, width and
// height, with `payload` bytes after a header of `header` bytes (32 for a
// colour chunk, 28 for the half images), then assembles a frame into *f.
void AssembleOneChunk(CManager* s, uint32_t id, uint32_t header, uint32_t type, uint32_t width, uint32_t height,
                      uint32_t payload, _QX3D_RGBD_FRAME_DATA_* f) {
    std::vector<uint8_t> chunk(header + static_cast<size_t>(payload));
    const uint32_t hdr[3] = {type, width, height};
    std::memcpy(chunk.data(), hdr, sizeof hdr);
    _QX_CHUNK_DATA_CONTENT_ e{};
    e.pChunkData = chunk.data();
    e.nChunkID = id;
    e.nChunkLen = static_cast<uint32_t>(chunk.size());
    s->ClearAllLocalData();
    ASSERT_EQ(s->UpdateChunkDataToLocal(&e, 1, 0, 0), 0u);
    *f = _QX3D_RGBD_FRAME_DATA_{};
    ASSERT_EQ(s->FillFrameData(f), 0u);
}

// Chunks as a camera could send them: a chunk header that claims more than
// the payload can hold for the half images, a chunk with a null data pointer.
TEST_F(FramePath, HalfImagesNeedTheirPayload) {
    OpenCamera(QXSIM_TRANSPORT_USB);
    CManager* s = Session(h_);
    std::vector<uint8_t> chunk(28 + 640 * 480);  // header says 640 x 960
    const uint32_t hdr[3] = {QXSIM_PIXEL_MONO8, 640, 960};
    std::memcpy(chunk.data(), hdr, sizeof hdr);
    _QX_CHUNK_DATA_CONTENT_ list[2]{};
    list[0].pChunkData = chunk.data();
    list[0].nChunkID = QXSIM_CHUNK_HALVES;
    list[0].nChunkLen = static_cast<uint32_t>(chunk.size());
    list[1].pChunkData = nullptr;
    list[1].nChunkID = QXSIM_CHUNK_COLOUR;
    list[1].nChunkLen = 100;
    s->ClearAllLocalData();
    EXPECT_EQ(s->UpdateChunkDataToLocal(list, 2, 0, 0), 0u);
    _QX3D_RGBD_FRAME_DATA_ f{};
    EXPECT_EQ(s->FillFrameData(&f), 0u);
    EXPECT_EQ(f.nImageCount, 1u) << "half images left out";
    // An odd height is refused too.
    const uint32_t odd[3] = {QXSIM_PIXEL_MONO8, 640, 479};
    std::memcpy(chunk.data(), odd, sizeof odd);
    s->ClearAllLocalData();
    EXPECT_EQ(s->UpdateChunkDataToLocal(list, 1, 0, 0), 0u);
    EXPECT_EQ(s->FillFrameData(&f), 0u);
    EXPECT_EQ(f.nImageCount, 1u);
    Close();
    const std::string log = world_.Log();
    EXPECT_EQ(CountOf(log, "[FillFrameData] half images left out"), 2u);
    EXPECT_EQ(CountOf(log, "trunk ID(0xa5a53d0b) without data, skipped."), 1u);
}

// The chunk header's type is signed: a type with its top bit set is widened
// with its sign.
TEST_F(FramePath, ColourTypeWidenedWithItsSign) {
    OpenCamera(QXSIM_TRANSPORT_USB);
    CManager* s = Session(h_);
    _QX3D_RGBD_FRAME_DATA_ f;
    ASSERT_NO_FATAL_FAILURE(AssembleOneChunk(s, QXSIM_CHUNK_COLOUR, 32, 0x82180021u, 2, 2, 2 * 2 * 3, &f));
    ASSERT_EQ(f.nImageCount, 2u);
    EXPECT_EQ(f.stImageData[1].nImageType, 0xFFFFFFFF82180021ull);
}

// Colour chunk headers whose width x height x bytes per pixel exceeds 64
// bits and wraps to a count the payload covers: 0x8066F101 x 0xAA21D75E x 3
// is 2^64 + 26, 2^31 x 2^31 x 4 is 2^64. Such an image is not whole and is
// left out.
TEST_F(FramePath, ColourSizesWhoseByteCountWrapsAreLeftOut) {
    struct Case {
        uint32_t type, width, height, payload;
    };
    const Case cases[] = {
        {QXSIM_PIXEL_RGB8_PLANAR, 0x8066F101u, 0xAA21D75Eu, 27},
        {0x02200021u, 0x80000000u, 0x80000000u, 12},  // 32 bits per pixel
    };
    OpenCamera(QXSIM_TRANSPORT_USB);
    CManager* s = Session(h_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        _QX3D_RGBD_FRAME_DATA_ f;
        ASSERT_NO_FATAL_FAILURE(AssembleOneChunk(s, QXSIM_CHUNK_COLOUR, 32, c.type, c.width, c.height, c.payload, &f));
        ASSERT_EQ(f.nImageCount, 1u) << "colour image left out";
        EXPECT_NE(f.stImageData[0].nWidth, c.width);
    }
}

// Pixel types of 10 or 12 bits (packed) need width x height x bits / 8
// bytes, rounded up: a shorter payload is left out like one of whole-byte
// pixels, never handed out under a size it cannot hold.
TEST_F(FramePath, PackedColourPayloadsMustHoldTheirBits) {
    struct Case {
        uint32_t type, payload;
        bool delivered;
    };
    const uint32_t kW = 63, kH = 47;  // odd: the last byte holds half a 12-bit pixel
    const uint32_t kBytes12 = (kW * kH * 12 + 7) / 8, kBytes10 = (kW * kH * 10 + 7) / 8;
    const Case cases[] = {
        {0x010C0006u, 16, false},            // 12 bits per pixel, a short header-sized payload
        {0x010C0006u, kBytes12 - 1, false},  // one byte short
        {0x010C0006u, kBytes12, true},
        {0x010A0046u, kW * kH, false},  // 10 bits per pixel, one byte each is too little
        {0x010A0046u, kBytes10, true},
        {QXSIM_PIXEL_MONO8, kW * kH - 1, false},  // whole bytes as before
        {QXSIM_PIXEL_MONO8, kW * kH, true},
        {0x01000000u, 0, true},  // no pixel size: nothing to check
    };
    OpenCamera(QXSIM_TRANSPORT_USB);
    CManager* s = Session(h_);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.type << std::dec << " payload " << c.payload);
        _QX3D_RGBD_FRAME_DATA_ f;
        ASSERT_NO_FATAL_FAILURE(AssembleOneChunk(s, QXSIM_CHUNK_COLOUR, 32, c.type, kW, kH, c.payload, &f));
        EXPECT_EQ(f.nImageCount, c.delivered ? 2u : 1u);
        if (c.delivered && f.nImageCount == 2) {
            EXPECT_EQ(f.stImageData[1].nWidth, kW);
            EXPECT_EQ(f.stImageData[1].nDataLen, c.payload);
        }
    }
}

// The rescale refuses sizes whose three planes' byte count wraps 64 bits
// (0x8066F101 x 0xAA21D75E x 3 = 2^64 + 26), on the colour side and on the
// depth side, before any scaling call.
TEST_F(FramePath, RescaleRefusesSizesWhoseByteCountWraps) {
    OpenCamera(QXSIM_TRANSPORT_GIGE);
    CManager* s = Session(h_);
    const uint32_t kW = 0x8066F101u, kH = 0xAA21D75Eu;
    struct Case {
        uint32_t dw, dh, cw, ch;
    };
    const Case cases[] = {{40, 30, kW, kH}, {kW, kH, 40, 30}};
    std::vector<uint8_t> planes(40 * 30 * 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dw);
        _QX3D_RGBD_IMAGE_DATA_ depth{}, colour{};
        depth.nWidth = c.dw;
        depth.nHeight = c.dh;
        colour.nWidth = c.cw;
        colour.nHeight = c.ch;
        colour.pData = planes.data();
        colour.nDataLen = static_cast<uint32_t>(planes.size());
        EXPECT_EQ(s->RgbResolutionAlign(&depth, &colour), QX3D_RGBD_E_PARAMETER);
        EXPECT_EQ(QXFRAMIX_ScalingCalls(), 0);
        EXPECT_EQ(colour.nWidth, c.cw) << "record unchanged";
        EXPECT_EQ(colour.pData, planes.data());
    }
}

// The halves are split by the rule of one byte per pixel: a Dema image of
// another pixel size (here 16 bits) cannot be split that way. With one byte
// per pixel of payload each half would claim twice its data; with two, the
// second half would start inside the first. Both are left out.
TEST_F(FramePath, HalfImagesOnlyOfOneBytePixels) {
    OpenCamera(QXSIM_TRANSPORT_USB);
    CManager* s = Session(h_);
    const uint32_t kW = 64, kH = 96;
    // Assembles a frame from a Dema chunk of this type and payload.
    auto assemble = [&](uint32_t type, uint32_t payload, _QX3D_RGBD_FRAME_DATA_* f) {
        AssembleOneChunk(s, QXSIM_CHUNK_HALVES, 28, type, kW, kH, payload, f);
    };
    for (uint32_t bytes : {1u, 2u}) {
        SCOPED_TRACE(bytes);
        _QX3D_RGBD_FRAME_DATA_ f;
        assemble(0x01100025u, kW * kH * bytes, &f);  // 16 bits per pixel
        EXPECT_EQ(f.nImageCount, 1u) << "half images left out";
    }
    // Mono8 halves of the same size still come.
    _QX3D_RGBD_FRAME_DATA_ f;
    assemble(QXSIM_PIXEL_MONO8, kW * kH, &f);
    ASSERT_EQ(f.nImageCount, 3u);
    EXPECT_EQ(f.stImageData[2].nStreamType, QX3D_RGBD_STREAM_SECOND_HALF);
    EXPECT_EQ(f.stImageData[2].nDataLen, kW * kH / 2);
}

// Packed 10- and 12-bit half images are left out too: split at one byte per
// pixel, each half claimed width x height / 2 pixels of its bits with only
// half of the payload (and the second began inside the first one's pixels).
TEST_F(FramePath, HalfImagesOfPackedPixelsAreLeftOut) {
    OpenCamera(QXSIM_TRANSPORT_USB);
    CManager* s = Session(h_);
    const uint32_t kW = 64, kH = 96;
    struct Case {
        uint32_t type, payload;
    };
    const Case cases[] = {
        {0x010C0006u, kW * kH},          // 12 bits, one byte per pixel in the payload
        {0x010C0006u, kW * kH * 3 / 2},  // 12 bits, the whole packed image
        {0x010A0046u, kW * kH * 5 / 4},  // 10 bits, the whole packed image
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.type << std::dec << " payload " << c.payload);
        _QX3D_RGBD_FRAME_DATA_ f;
        ASSERT_NO_FATAL_FAILURE(AssembleOneChunk(s, QXSIM_CHUNK_HALVES, 28, c.type, kW, kH, c.payload, &f));
        EXPECT_EQ(f.nImageCount, 1u) << "half images left out";
    }
}

}  // namespace
