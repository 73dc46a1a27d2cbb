// Frames of the stand-in read by an independent parser: main image and chunk
// layouts byte for byte, chunk switches, scripted numbers and defects,
// delivery by polling and by callback, triggers, and the agreement of the
// rendered images with the served calibration file.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "CamLoadLibrary.h"
#include "sim_test_util.h"

using namespace qxtest;

namespace {

// Serials of the two cameras present after QXSIM_Reset(1).
const char* kGigE = "QXG0000000000001";
const char* kUsb = "QXU0000000000001";

// Fixture with one camera module per test. Frames come only from explicit emits unless a test
// turns free run back on.
class Frames : public ::testing::Test {
protected:
    void SetUp() override {
        QXSIM_Reset(1);
        gige_ = QXSIM_FindCamera(kGigE);
        usb_ = QXSIM_FindCamera(kUsb);
        // Free run is turned off on both cameras, so frame numbers and counts depend only on
        // QXSIM_EmitFrames.
        QXSIM_SetFreeRun(gige_, 0, 0);
        QXSIM_SetFreeRun(usb_, 0, 0);
    }
    // Opens and writes the fixed settings of the device layer's open.
    void open(const char* serial, bool usb) {
        // Each ChunkEnable acts on the chunk last chosen with ChunkSelector, so the selector and
        // enable writes must stay in pairs. Selector 19 is written only for USB because the GigE
        // camera refuses it with 0x8006000F.
        _QX_CC_DEVICE_INFO_ rec;
        ASSERT_TRUE(findRecord(serial, &rec));
        ASSERT_EQ(cam_.CreateHandle(&rec), 0u);
        ASSERT_EQ(cam_.Init(), 0u);
        ASSERT_EQ(cam_.SetEnumValue("CameraWorkingMode", 4), 0u);
        ASSERT_EQ(cam_.SetEnumValue("ImageMode", 2), 0u);
        ASSERT_EQ(cam_.SetBoolValue("ChunkModeActive", true), 0u);
        ASSERT_EQ(cam_.SetEnumValue("ChunkSelector", 24), 0u);
        ASSERT_EQ(cam_.SetBoolValue("ChunkEnable", true), 0u);
        if (usb) {
            ASSERT_EQ(cam_.SetEnumValue("ChunkSelector", 19), 0u);
            ASSERT_EQ(cam_.SetBoolValue("ChunkEnable", true), 0u);
        }
    }
    // Polls one frame and parses it.
    ParsedFrame poll(uint32_t ms = 60000, uint32_t* ret = nullptr) {
        // On failure this returns an empty ParsedFrame and passes the code out through ret. On
        // success the parsed frame holds its own vectors, so the buffer is handed back at once and
        // its queue slot is freed.
        _QX_FRAME_OUT_ out;
        std::memset(&out, 0, sizeof out);
        const uint32_t r = cam_.GetImageBuffer(&out, ms);
        if (ret) *ret = r;
        ParsedFrame f;
        if (r != 0) return f;
        f = parseFrame(out.pBufAddr, &out.stFrameInfo);
        EXPECT_EQ(cam_.FreeImageBuffer(&out), 0u);
        return f;
    }
    qxtest::ScopedTempDir dir_;
    CCameraModule cam_;
    int gige_ = 0, usb_ = 0;
};

std::vector<uint8_t> depthBytes(int id, uint32_t w) {
    // The height is w*3/4 and each sample takes 2 bytes. For 640 that is 640*480*2 = 614400 bytes,
    // rendered apart from the frame path so the two can be compared.
    std::vector<uint8_t> v(static_cast<size_t>(w) * (w * 3 / 4) * 2);
    EXPECT_EQ(QXSIM_RenderDepth(id, w, reinterpret_cast<uint16_t*>(v.data())), 0);
    return v;
}

std::vector<uint8_t> colourBytes(int id, uint32_t w, uint32_t h) {
    // 3 bytes per pixel: 1280*960*3 = 3686400 bytes.
    std::vector<uint8_t> v(static_cast<size_t>(w) * h * 3);
    EXPECT_EQ(QXSIM_RenderColour(id, w, h, v.data()), 0);
    return v;
}

TEST_F(Frames, GigEFrameLayoutByteForByte) {
    open(kGigE, false);
    ASSERT_EQ(cam_.StartGrabbing(), 0u);
    ASSERT_EQ(QXSIM_EmitFrames(gige_, 1), 0);
    ParsedFrame f = poll();
    EXPECT_EQ(f.width, 640u);
    EXPECT_EQ(f.height, 480u);
    EXPECT_EQ(f.pixel_type, 0x011000B8u);
    EXPECT_EQ(f.number, 1u);
    // 640*480*2 = 614400 bytes of depth.
    EXPECT_EQ(f.length, 640u * 480 * 2);
    EXPECT_EQ(f.main, depthBytes(gige_, 640));
    ASSERT_EQ(f.chunk_count, 1u) << "no half images on GigE";
    const ParsedChunk& c = f.chunks[0];
    EXPECT_EQ(c.id, 0xA5A53D0Bu);
    // 32 bytes more than the 3686400-byte payload, 3686432 in all.
    EXPECT_EQ(c.length, 32u + 1280 * 960 * 3);
    EXPECT_EQ(c.type, 0x02180021u);
    EXPECT_EQ(c.width, 1280u);
    EXPECT_EQ(c.height, 960u);
    EXPECT_EQ(c.payload, colourBytes(gige_, 1280, 960));
}

TEST_F(Frames, UsbFrameCarriesColourAndAStereoPairOfHalves) {
    open(kUsb, true);
    ASSERT_EQ(cam_.StartGrabbing(), 0u);
    ASSERT_EQ(QXSIM_EmitFrames(usb_, 1), 0);
    ParsedFrame f = poll();
    ASSERT_EQ(f.chunk_count, 2u);
    // The colour chunk comes first, then the halves.
    const ParsedChunk& colour = f.chunks[0];
    EXPECT_EQ(colour.id, 0xA5A53D0Bu);
    EXPECT_EQ(colour.width, 640u) << "the USB colour image has the depth size";
    EXPECT_EQ(colour.payload, colourBytes(usb_, 640, 480));
    const ParsedChunk& halves = f.chunks[1];
    EXPECT_EQ(halves.id, 0xA5A53D11u);
    // 28 bytes more than the 614400-byte payload of two 640x480 halves.
    EXPECT_EQ(halves.length, 28u + 640 * 960);
    EXPECT_EQ(halves.type, 0x01080001u);
    EXPECT_EQ(halves.width, 640u);
    EXPECT_EQ(halves.height, 960u) << "both halves together";
    ASSERT_EQ(halves.payload.size(), 640u * 960);
    // The halves are a rectified pair: on the wall (z = 2000 mm) a row of the
    // right image is the left one shifted by fx * baseline / z pixels.
    const double expected = 575.5 * 40.0 / 2000.0;
    const uint8_t* left = halves.payload.data();
    // The halves are stacked: the left image fills the first 640*480 bytes, and the right image
    // follows.
    const uint8_t* right = left + 640 * 480;
    const int row = 40;  // sees only the wall
    int best = -1;
    long best_cost = -1;
    // Block matching: for each shift d from 0 to 39, sum the absolute differences over u =
    // 60..579. Since u - d ≥ 21, every index stays inside the row.
    for (int d = 0; d < 40; ++d) {
        long cost = 0;
        for (int u = 60; u < 580; ++u) cost += std::abs(left[row * 640 + u] - right[row * 640 + u - d]);
        if (best_cost < 0 || cost < best_cost) {
            best_cost = cost;
            best = d;
        }
    }
    // Within 1 pixel of 11.51, so the best shift must be 11 or 12.
    EXPECT_NEAR(best, expected, 1.0);
}

TEST_F(Frames, ChunksFollowModeAndSelectorSwitches) {
    open(kUsb, true);
    struct Case {
        bool active, colour, halves;
        uint32_t expected;
    } cases[] = {
        {false, true, true, 0}, {true, false, false, 0}, {true, true, false, 1},
        {true, false, true, 1}, {true, true, true, 2},
    };
    // With chunk mode on, the chunk count equals the number of enabled chunks. With it off, no
    // chunks come, whatever is enabled.
    for (const Case& k : cases) {
        ASSERT_EQ(cam_.SetBoolValue("ChunkModeActive", k.active), 0u);
        ASSERT_EQ(cam_.SetEnumValue("ChunkSelector", 24), 0u);
        ASSERT_EQ(cam_.SetBoolValue("ChunkEnable", k.colour), 0u);
        ASSERT_EQ(cam_.SetEnumValue("ChunkSelector", 19), 0u);
        ASSERT_EQ(cam_.SetBoolValue("ChunkEnable", k.halves), 0u);
        ASSERT_EQ(cam_.StartGrabbing(), 0u);
        ASSERT_EQ(QXSIM_EmitFrames(usb_, 1), 0);
        ParsedFrame f = poll();
        EXPECT_EQ(f.chunk_count, k.expected) << k.active << k.colour << k.halves;
        EXPECT_EQ(f.chunks.size(), k.expected);
        // Grabbing stops before the next case's writes.
        ASSERT_EQ(cam_.StopGrabbing(), 0u);
    }
}

TEST_F(Frames, ImageModeAndWidthChangeTheMainImage) {
    open(kGigE, false);
    EXPECT_EQ(cam_.SetEnumValue("ChunkSelector", 19), 0x8006000Fu) << "no half images on GigE";
    // ImageMode 1 gives one byte per pixel: 640*480 = 307200.
    ASSERT_EQ(cam_.SetEnumValue("ImageMode", 1), 0u);
    ASSERT_EQ(cam_.StartGrabbing(), 0u);
    // The raw 0x80000106 comes back untranslated; ErrCodeTrans would give 0x80060007.
    EXPECT_EQ(cam_.SetIntValue("Width", 1280), 0x80000106u) << "locked while grabbing";
    ASSERT_EQ(QXSIM_EmitFrames(gige_, 1), 0);
    ParsedFrame f = poll();
    EXPECT_EQ(f.pixel_type, 0x01080001u);
    EXPECT_EQ(f.length, 640u * 480);
    ASSERT_EQ(cam_.StopGrabbing(), 0u);
    ASSERT_EQ(cam_.SetEnumValue("ImageMode", 2), 0u);
    // Once grabbing has stopped, the width is accepted and Height follows as 1280*3/4 = 960.
    ASSERT_EQ(cam_.SetIntValue("Width", 1280), 0u);
    _QX3D_RGBD_INTPARAM_ h;
    ASSERT_EQ(cam_.GetIntValue("Height", &h), 0u);
    EXPECT_EQ(h.nCurValue, 960);
    ASSERT_EQ(cam_.StartGrabbing(), 0u);
    ASSERT_EQ(QXSIM_EmitFrames(gige_, 1), 0);
    f = poll();
    EXPECT_EQ(f.width, 1280u);
    EXPECT_EQ(f.height, 960u);
    EXPECT_EQ(f.main, depthBytes(gige_, 1280));
    ASSERT_EQ(f.chunk_count, 1u);
    EXPECT_EQ(f.chunks[0].width, 1280u) << "colour at the same size as the depth";
}

TEST_F(Frames, ScriptedNumbersTimestampsAndQueueDepth) {
    open(kGigE, false);
    // Two buffers, so later frames displace the oldest waiting ones.
    ASSERT_EQ(cam_.SetImageNodeNum(2), 0u);
    // specs[0] is left zeroed, so the frame keeps its defaults. specs[1] renumbers its frame to 7,
    // and frames after it count on from there (8). specs[2] fixes a timestamp.
    QXSIM_FRAME_SPEC specs[3] = {};
    specs[1].frame_number = 7;
    specs[2].has_timestamp = 1;
    specs[2].timestamp = 0x0000000500000009ull;
    ASSERT_EQ(QXSIM_ScriptFrames(gige_, specs, 3), 0);
    ASSERT_EQ(cam_.StartGrabbing(), 0u);
    ASSERT_EQ(QXSIM_EmitFrames(gige_, 2), 0);
    EXPECT_EQ(poll().number, 1u);
    ParsedFrame f7 = poll();
    EXPECT_EQ(f7.number, 7u);
    ASSERT_EQ(QXSIM_EmitFrames(gige_, 1), 0);
    ParsedFrame f8 = poll();
    EXPECT_EQ(f8.number, 8u);
    EXPECT_EQ(f8.timestamp, 0x0000000500000009ull);
    // An unscripted frame still carries a non-zero timestamp.
    EXPECT_GT(f7.timestamp, 0u);
    // Two buffers: of five frames only the newest two wait.
    ASSERT_EQ(QXSIM_EmitFrames(gige_, 5), 0);
    while (QXSIM_FramesMade(gige_) < 8) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(poll().number, 12u);
    EXPECT_EQ(poll().number, 13u);
    uint32_t r = 0;
    // A 20 ms wait with nothing queued gives 0x80060006.
    poll(20, &r);
    EXPECT_EQ(r, 0x80060006u) << "time-out gives no data";
    _QX_FRAME_OUT_ bogus;
    std::memset(&bogus, 0, sizeof bogus);
    uint8_t byte;
    bogus.pBufAddr = &byte;
    // A pointer that GetImageBuffer never handed out is refused.
    EXPECT_EQ(cam_.FreeImageBuffer(&bogus), 0x80060004u);
}

TEST_F(Frames, DefectsAreDeliveredExactlyAsScripted) {
    open(kGigE, false);
    ASSERT_EQ(cam_.StartGrabbing(), 0u);
    // 32 + 1280*960*3 = 3686432.
    const uint32_t colour_len = 32 + 1280 * 960 * 3;
    struct Case {
        uint32_t defect;
        std::vector<uint32_t> ids, lengths;
        uint32_t frame_length;
        bool null_list;
    } cases[] = {
        {QXSIM_DEFECT_NONE, {0xA5A53D0Bu}, {colour_len}, 614400, false},
        {QXSIM_DEFECT_UNKNOWN_CHUNK, {0xA5A5FFFFu, 0xA5A53D0Bu}, {32, colour_len}, 614400, false},
        {QXSIM_DEFECT_DUPLICATE_CHUNK, {0xA5A53D0Bu, 0xA5A53D0Bu}, {colour_len, colour_len}, 614400, false},
        {QXSIM_DEFECT_SHORT_CHUNK, {0xA5A53D0Bu}, {16}, 614400, false},
        {QXSIM_DEFECT_SHORT_PAYLOAD, {0xA5A53D0Bu}, {colour_len - 64}, 614400, false},
        {QXSIM_DEFECT_FRAME_LENGTH, {0xA5A53D0Bu}, {colour_len}, 614398, false},
        {QXSIM_DEFECT_NO_CHUNKS, {}, {}, 614400, true},
        {QXSIM_DEFECT_NULL_CHUNK_LIST, {}, {}, 614400, true},
    };
    for (const Case& k : cases) {
        QXSIM_FRAME_SPEC s = {};
        s.defect = k.defect;
        // One spec per case, so only the next emitted frame carries that defect.
        ASSERT_EQ(QXSIM_ScriptFrames(gige_, &s, 1), 0);
        ASSERT_EQ(QXSIM_EmitFrames(gige_, 1), 0);
        ParsedFrame f = poll();
        EXPECT_EQ(f.length, k.frame_length) << k.defect;
        EXPECT_EQ(f.null_list, k.null_list) << k.defect;
        std::vector<uint32_t> ids, lengths;
        for (auto& c : f.chunks) {
            ids.push_back(c.id);
            lengths.push_back(c.length);
        }
        EXPECT_EQ(ids, k.ids) << k.defect;
        EXPECT_EQ(lengths, k.lengths) << k.defect;
        if (k.defect == QXSIM_DEFECT_DUPLICATE_CHUNK) {
            ASSERT_EQ(f.chunks.size(), 2u);
            // The second copy of the duplicated chunk carries the scripted byte 0x77 at offset
            // 12345, with its header width intact.
            EXPECT_EQ(f.chunks[1].payload[12345], 0x77);
            EXPECT_EQ(f.chunks[1].width, 1280u);
        }
        if (k.defect == QXSIM_DEFECT_SHORT_PAYLOAD) {
            EXPECT_EQ(f.chunks[0].width, 1280u) << "header unchanged";
        }
        if (k.defect == QXSIM_DEFECT_NULL_CHUNK_LIST) {
            // The count says 1 while the list is null, so a parser must not index the list by the
            // count.
            EXPECT_EQ(f.chunk_count, 1u);
        }
    }
}

// The frame is parsed before the lock is taken. Only the push and the wake-up run under the mutex.
struct CallbackSink {
    std::mutex m;
    std::condition_variable cv;
    std::vector<ParsedFrame> frames;
    static void cb(unsigned char* data, _QX_FRAME_OUT_INFO_EX_* info, void* user) {
        auto* s = static_cast<CallbackSink*>(user);
        ParsedFrame f = parseFrame(data, info);
        std::lock_guard<std::mutex> lk(s->m);
        s->frames.push_back(std::move(f));
        s->cv.notify_all();
    }
    bool waitFor(size_t n) {
        std::unique_lock<std::mutex> lk(m);
        return cv.wait_for(lk, std::chrono::seconds(60), [&] { return frames.size() >= n; });
    }
};

TEST_F(Frames, SoftwareTriggerMakesOneFramePerCommand) {
    open(kGigE, false);
    // Free run at 60 frames/s is turned on before trigger mode is set.
    QXSIM_SetFreeRun(gige_, 1, 60.0f);
    CallbackSink sink;
    ASSERT_EQ(cam_.RegisterImageCallBack(&CallbackSink::cb, &sink), 0u);
    ASSERT_EQ(cam_.SetEnumValue("TriggerMode", 1), 0u);
    ASSERT_EQ(cam_.SetEnumValue("TriggerSource", 7), 0u);
    ASSERT_EQ(cam_.StartGrabbing(), 0u);
    // At 60 frames/s, 100 ms would give about six frames if free run continued.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(sink.frames.empty()) << "trigger mode stops the free run";
    ASSERT_EQ(cam_.SetCommandValue("TriggerSoftware"), 0u);
    ASSERT_EQ(cam_.SetCommandValue("TriggerSoftware"), 0u);
    ASSERT_TRUE(sink.waitFor(2));
    ASSERT_EQ(cam_.StopGrabbing(), 0u);
    // The lock is taken after stopping, before the frames are read.
    std::lock_guard<std::mutex> lk(sink.m);
    ASSERT_EQ(sink.frames.size(), 2u);
    EXPECT_EQ(sink.frames[0].number, 1u);
    EXPECT_EQ(sink.frames[1].number, 2u);
    uint32_t r = 0;
    // The callback is still registered, so after restarting, polling is refused with 0x80060003.
    ASSERT_EQ(cam_.StartGrabbing(), 0u);
    poll(10, &r);
    EXPECT_EQ(r, 0x80060003u) << "no polling while a callback is registered";
}

TEST_F(Frames, FreeRunDeliversFramesByCallback) {
    open(kUsb, true);
    QXSIM_SetFreeRun(usb_, 1, 100.0f);
    CallbackSink sink;
    ASSERT_EQ(cam_.RegisterImageCallBack(&CallbackSink::cb, &sink), 0u);
    ASSERT_EQ(cam_.StartGrabbing(), 0u);
    // At least five frames are awaited. More may arrive before the stop, and the loop below checks
    // all of them.
    ASSERT_TRUE(sink.waitFor(5));
    ASSERT_EQ(cam_.StopGrabbing(), 0u);
    std::lock_guard<std::mutex> lk(sink.m);
    for (size_t i = 0; i < sink.frames.size(); ++i) {
        EXPECT_EQ(sink.frames[i].number, i + 1);
        EXPECT_EQ(sink.frames[i].chunk_count, 2u);
    }
    // One second divided by 100 frames is 10,000,000 ns between frames.
    EXPECT_EQ(sink.frames[1].timestamp - sink.frames[0].timestamp, 10000000u) << "1 ns ticks at 100 frames/s";
}

// ------------------------------------------------------------------ geometry

struct Block {
    // d* are the depth intrinsics from Left_correct. r is the 3x3 rotation in row-major order
    // (r00..r22), t the translation, and c* the colour intrinsics from RGB.
    double dfx, dfy, dcx, dcy, r[9], t[3], cfx, cfy, ccx, ccy;
};

// Returns false if parsing fails or any needed element is missing. RGB/Distort must be present
// even though it is not read.
bool readBlock(const std::string& xml, const char* name, Block* b) {
    tinyxml2::XMLDocument doc;
    if (doc.Parse(xml.c_str(), xml.size()) != tinyxml2::XML_SUCCESS) return false;
    const tinyxml2::XMLElement* root = doc.FirstChildElement();
    const tinyxml2::XMLElement* blk = root ? root->FirstChildElement(name) : nullptr;
    if (!blk) return false;
    // Returns child c of child a of the block, or null if either is missing.
    auto el = [&](const char* a, const char* c) {
        const tinyxml2::XMLElement* p = blk->FirstChildElement(a);
        return p ? p->FirstChildElement(c) : nullptr;
    };
    const tinyxml2::XMLElement *di = el("Left_correct", "Intrins"), *rm = el("Left_correct_2_RGB", "RotMat"),
                               *tv = el("Left_correct_2_RGB", "TVec"), *ci = el("RGB", "Intrins");
    if (!di || !rm || !tv || !ci || !el("RGB", "Distort")) return false;
    b->dfx = di->FloatAttribute("fx");
    b->dfy = di->FloatAttribute("fy");
    b->dcx = di->FloatAttribute("cx");
    b->dcy = di->FloatAttribute("cy");
    const char* rn[9] = {"r00", "r01", "r02", "r10", "r11", "r12", "r20", "r21", "r22"};
    for (int i = 0; i < 9; ++i) b->r[i] = rm->FloatAttribute(rn[i]);
    b->t[0] = tv->FloatAttribute("t0");
    b->t[1] = tv->FloatAttribute("t1");
    b->t[2] = tv->FloatAttribute("t2");
    b->cfx = ci->FloatAttribute("fx");
    b->cfy = ci->FloatAttribute("fy");
    b->ccx = ci->FloatAttribute("cx");
    b->ccy = ci->FloatAttribute("cy");
    return true;
}

TEST_F(Frames, DepthAndGroundTruthAgreeWithTheServedCalibration) {
    // Width 640 uses block RGBD_1 and 1280 uses RGBD_2. The heights are 480 and 960.
    for (uint32_t w : {640u, 1280u}) {
        const uint32_t h = w * 3 / 4;
        std::vector<char> xml(1 << 16);
        // 64 KiB is enough for the calibration file, and n is the number of bytes served.
        const long n = QXSIM_GetDeviceFile(gige_, "RGBDSensorCali", xml.data(), xml.size());
        ASSERT_GT(n, 0);
        Block b{};
        ASSERT_TRUE(readBlock(std::string(xml.data(), static_cast<size_t>(n)), w == 640 ? "RGBD_1" : "RGBD_2", &b));
        std::vector<uint16_t> depth(static_cast<size_t>(w) * h), truth(depth.size());
        ASSERT_EQ(QXSIM_RenderDepth(gige_, w, depth.data()), 0);
        ASSERT_EQ(QXSIM_GroundTruthColourDepth(gige_, w, truth.data()), 0);
        // Exact cases: the top-left ray sees only the wall at z = 2000; the ray
        // through the sphere's centre meets its surface at z = 1300 (1 - 250/|c|).
        EXPECT_EQ(depth[0], 2000);
        // Projects the sphere's centre (-250, 50, 1300) into the depth image.
        const double cu = b.dfx * (-250.0 / 1300.0) + b.dcx, cv = b.dfy * (50.0 / 1300.0) + b.dcy;
        // |c| = sqrt(62500 + 2500 + 1690000) ≈ 1324.8, so zc ≈ 1300 × 0.8113 ≈ 1054.7 mm, checked
        // within 2.5 mm.
        const double zc = 1300.0 * (1.0 - 250.0 / std::sqrt(250.0 * 250 + 50.0 * 50 + 1300.0 * 1300));
        EXPECT_NEAR(depth[static_cast<size_t>(std::lround(cv)) * w + static_cast<size_t>(std::lround(cu))], zc, 2.5);
        // Every depth pixel, moved into the colour camera with the file's
        // geometry, lands where the ground truth has the same depth.
        size_t checked = 0, agree = 0;
        // Every third pixel is sampled in each direction, about w*h/9 samples in all.
        for (uint32_t v = 0; v < h; v += 3)
            for (uint32_t u = 0; u < w; u += 3) {
                const double z = depth[static_cast<size_t>(v) * w + u];
                // A depth of 0 has no measurement, so it is skipped.
                if (z == 0) continue;
                // Back-projects the pixel along its ray to depth z.
                const double x = (u - b.dcx) / b.dfx * z, y = (v - b.dcy) / b.dfy * z;
                // Rotates and translates the point into the colour camera's frame.
                const double X = b.r[0] * x + b.r[1] * y + b.r[2] * z + b.t[0];
                const double Y = b.r[3] * x + b.r[4] * y + b.r[5] * z + b.t[1];
                const double Z = b.r[6] * x + b.r[7] * y + b.r[8] * z + b.t[2];
                // The point lands between four ground-truth pixels; on slanted
                // surfaces its depth lies between theirs.
                const double fu = b.cfx * X / Z + b.ccx, fv = b.cfy * Y / Z + b.ccy;
                // The 2x2 ground-truth block around the projected point starts at (u0, v0).
                const long u0 = static_cast<long>(std::floor(fu)), v0 = static_cast<long>(std::floor(fv));
                // Points whose block is not fully inside the image are skipped.
                if (u0 < 0 || v0 < 0 || u0 + 1 >= static_cast<long>(w) || v0 + 1 >= static_cast<long>(h)) continue;
                double lo = 1e9, hi = -1e9;
                for (long dv = 0; dv < 2; ++dv)
                    for (long du = 0; du < 2; ++du) {
                        const double t = truth[static_cast<size_t>(v0 + dv) * w + static_cast<size_t>(u0 + du)];
                        lo = std::min(lo, t);
                        hi = std::max(hi, t);
                    }
                ++checked;
                // Agreement allows 1.5 mm beyond the block's depth range.
                agree += (Z >= lo - 1.5 && Z <= hi + 1.5) ? 1 : 0;
            }
        // More than half of the sampled pixels must have been checked.
        ASSERT_GT(checked, static_cast<size_t>(w * h / 9 / 2));
        EXPECT_GT(static_cast<double>(agree) / checked, 0.98) << w;
    }
}

}  // namespace

namespace {

TEST_F(Frames, OneFrameCopyPointsItsChunksIntoTheCallersBuffer) {
    open(kUsb, true);
    ASSERT_EQ(cam_.StartGrabbing(), 0u);
    // Two frames are emitted, so the refused copy's frame and the next one are both waiting.
    ASSERT_EQ(QXSIM_EmitFrames(usb_, 2), 0);
    _QX_FRAME_OUT_INFO_EX_ info;
    std::vector<uint8_t> small(1000), buf(8u << 20);
    // The too-small buffer is refused without taking the frame, so the next copy still returns
    // frame 1.
    EXPECT_EQ(cam_.GetOneFrameTimeout(small.data(), static_cast<uint32_t>(small.size()), &info, 60000), 0x80060004u)
        << "too small: the frame stays queued";
    ASSERT_EQ(cam_.GetOneFrameTimeout(buf.data(), static_cast<uint32_t>(buf.size()), &info, 60000), 0u);
    ParsedFrame f = parseFrame(buf.data(), &info);
    EXPECT_EQ(f.number, 1u);
    ASSERT_EQ(f.chunks.size(), 2u);
    // Both the chunk list and each chunk's data pointer lie inside buf, so they remain valid only
    // as long as buf does.
    const uint8_t* list = reinterpret_cast<const uint8_t*>(info.pChunkList);
    EXPECT_TRUE(list > buf.data() && list < buf.data() + buf.size());
    for (uint32_t i = 0; i < info.nChunkCount; ++i) {
        const uint8_t* p = info.pChunkList[i].pChunkData;
        EXPECT_TRUE(p > buf.data() && p < buf.data() + buf.size());
    }
    EXPECT_EQ(f.main, depthBytes(usb_, 640));
    EXPECT_EQ(f.chunks[0].payload, colourBytes(usb_, 640, 480));
    // A null info pointer is refused with 0x80060004.
    EXPECT_EQ(cam_.GetOneFrameTimeout(buf.data(), 8u << 20, nullptr, 10), 0x80060004u);
}

// The copy's chunk records are placed in the caller's buffer: a buffer off
// the records' alignment is refused (the frame stays queued) instead of
// receiving them at a misaligned address.
TEST_F(Frames, OneFrameCopyRefusesABufferOffTheChunkListAlignment) {
    open(kUsb, true);
    ASSERT_EQ(cam_.StartGrabbing(), 0u);
    ASSERT_EQ(QXSIM_EmitFrames(usb_, 1), 0);
    _QX_FRAME_OUT_INFO_EX_ info;
    // uint64_t storage makes data() 8-byte aligned. The extra element keeps 8 MiB available after
    // aligned + 4.
    std::vector<uint64_t> store((8u << 20) / 8 + 1);
    uint8_t* aligned = reinterpret_cast<uint8_t*>(store.data());
    // Offsets 1 and 4 are both refused with 0x80060004.
    for (size_t nOff : {1u, 4u}) {
        EXPECT_EQ(cam_.GetOneFrameTimeout(aligned + nOff, 8u << 20, &info, 60000), 0x80060004u) << nOff;
    }
    ASSERT_EQ(cam_.GetOneFrameTimeout(aligned, 8u << 20, &info, 60000), 0u);
    // Frame 1 arriving now shows the two refusals consumed nothing.
    EXPECT_EQ(info.nFrameNum, 1u) << "the refused frame stayed queued";
    EXPECT_EQ(reinterpret_cast<uintptr_t>(info.pChunkList) % alignof(_QX_CHUNK_DATA_CONTENT_), 0u);
}

// Saving an image checks its payload against width x height x bytes per
// sample by division: 0x8066F101 x 0xAA21D75E x 3 = 2^64 + 26 and
// 0xFFFFFFFF x 0x80000001 x 2 = 2^64 + 2^32 - 2 wrapped to counts that a
// short payload covered, and the conversion then read far outside it.
TEST_F(Frames, SaveImageRefusesSizesWhoseByteCountWraps) {
    open(kGigE, false);
    // The call goes through the exported function pointer, which must be filled by now.
    ASSERT_NE(QX_CC_SaveImageEx, nullptr);
    // Only 64 bytes back both cases, far short of the sizes claimed.
    std::vector<uint8_t> data(64, 0x5A);
    struct Case {
        uint64_t type;
        uint32_t width, height, len;
    };
    const Case cases[] = {
        {QXSIM_PIXEL_RGB8_PLANAR, 0x8066F101u, 0xAA21D75Eu, 64},
        {QXSIM_PIXEL_DEPTH16, 0xFFFFFFFFu, 0x80000001u, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        _QX_CC_SAVE_IMAGE_PARAM_ p{};
        p.pData = data.data();
        p.nDataLen = c.len;
        p.nFormat = QX_CC_SAVE_PNM;
        p.enPixelType = c.type;
        p.nWidth = c.width;
        p.nHeight = c.height;
        p.pFileName = "wrapped.pnm";
        // Each case is refused with QX_CC_E_PARAMETER, and no file is created.
        EXPECT_EQ(static_cast<uint32_t>(QX_CC_SaveImageEx(cam_.GetDeviceHandle(), &p)), QX_CC_E_PARAMETER);
        EXPECT_NE(access("wrapped.pnm", F_OK), 0);
    }
    // A whole 4 x 2 colour image is still saved, channels interleaved.
    _QX_CC_SAVE_IMAGE_PARAM_ p{};
    std::vector<uint8_t> planes(24);
    // planes[i] = i, so the R plane holds 0..7, G holds 8..15 and B holds 16..23.
    for (size_t i = 0; i < planes.size(); ++i) planes[i] = static_cast<uint8_t>(i);
    p.pData = planes.data();
    p.nDataLen = 24;
    p.nFormat = QX_CC_SAVE_PNM;
    p.enPixelType = QXSIM_PIXEL_RGB8_PLANAR;
    p.nWidth = 4;
    p.nHeight = 2;
    p.pFileName = "whole.pnm";
    ASSERT_EQ(QX_CC_SaveImageEx(cam_.GetDeviceHandle(), &p), 0);
    std::ifstream in("whole.pnm", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The header is P6, then width 4, height 2 and a maximum value of 255.
    const std::string head = "P6\n4 2\n255\n";
    ASSERT_EQ(text.size(), head.size() + 24);
    EXPECT_EQ(text.substr(0, head.size()), head);
    // Interleaving puts pixel 0's green at byte 1, which is planes[8] = 8. Pixel 7's blue lands at
    // byte 23, which is planes[23] = 23.
    EXPECT_EQ(static_cast<uint8_t>(text[head.size() + 1]), 8u) << "pixel 0, G plane";
    EXPECT_EQ(static_cast<uint8_t>(text[head.size() + 23]), 23u) << "pixel 7, B plane";
}

// A camera whose rays meet the wall far out (colour focal lengths of 1e-30,
// which QXSIM_AddCamera accepts, put the hits near 1e34 mm) is drawn without
// integer overflow in the wall's checkerboard (UBSan: signed overflow in
// texture): so far out every cell is even, the wall's dark colour.
TEST_F(Frames, TexturesOfFarHitsStayDefined) {
    QXSIM_DEVICE_DESC d;
    ASSERT_EQ(QXSIM_DefaultDesc(QXSIM_TRANSPORT_GIGE, 7, &d), 0);
    // Colour focal lengths of 1e-30 set fx and fy.
    d.colour_intrinsics[0] = 1e-30f;
    d.colour_intrinsics[1] = 1e-30f;
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // An identity rotation leaves the colour camera's rays unturned.
    std::memcpy(d.rotation, identity, sizeof identity);
    const int id = QXSIM_AddCamera(&d);
    ASSERT_GT(id, 0);
    // The output is planar: n = 64*48 bytes per plane, with planes at offsets 0, n and 2n.
    const size_t n = 64 * 48;
    std::vector<uint8_t> planes(n * 3, 0);
    ASSERT_EQ(QXSIM_RenderColour(id, 64, 48, planes.data()), 0);
    for (size_t u = 0; u < 64; ++u) {  // the top row looks up: the wall only
        EXPECT_EQ(planes[u], 40u) << u;
        EXPECT_EQ(planes[n + u], 60u) << u;
        EXPECT_EQ(planes[2 * n + u], 110u) << u;
    }
}

}  // namespace
