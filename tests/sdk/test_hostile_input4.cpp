// The device layer against independent truths: every camera node set to
// boundary, out-of-range and wrong-type values; depth registration against a
// double-precision z-buffer on a rig whose projections are exact; frames
// whose blocks each end at an inaccessible page; frames assembled by polling
// and by callback from the same camera; a frame callback that calls every
// kind of entry point on its own session; a second open of an open camera;
// enumeration while other threads open and close sessions.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "frame_test_util.h"

using frametest::World;

namespace {

// ---------------------------------------------------------------- helpers

// The nodes that the camera's description file declares, with their tags.
struct NodeDecl {
    std::string tag;
    std::string name;
};

std::vector<NodeDecl> DeclaredNodes(void* h) {
    std::vector<uint8_t> buf(1 << 20);
    uint32_t len = 0;
    EXPECT_EQ(QX3D_RGBD_GetCameraXML(h, buf.data(), static_cast<uint32_t>(buf.size()), &len), 0u);
    const std::string xml(reinterpret_cast<const char*>(buf.data()),
                          strnlen(reinterpret_cast<const char*>(buf.data()), buf.size()));
    std::vector<NodeDecl> out;
    const std::string key = " Name=\"";
    for (size_t p = xml.find(key); p != std::string::npos; p = xml.find(key, p + 1)) {
        const size_t open = xml.rfind('<', p);
        const size_t end = xml.find('"', p + key.size());
        if (open == std::string::npos || end == std::string::npos) break;
        NodeDecl d{xml.substr(open + 1, p - open - 1), xml.substr(p + key.size(), end - p - key.size())};
        if (d.tag != "EnumEntry") out.push_back(d);
    }
    return out;
}

_QX3D_RGBD_PARAM_ ReadParam(void* h, const std::string& name, uint32_t* ret) {
    _QX3D_RGBD_PARAM_ p;
    std::memset(&p, 0xA5, sizeof p);
    *ret = QX3D_RGBD_GetParam(h, name.c_str(), &p);
    return p;
}

std::string TextOf(const _QX3D_RGBD_PARAM_& p) {
    const char* t = reinterpret_cast<const char*>(&p.ParamInfo);
    return std::string(t, strnlen(t, sizeof p.ParamInfo));
}

int64_t SaturatedAdd(int64_t a, int64_t b) {
    int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<int64_t>::max() : INT64_MIN;
    return r;
}

// Whether the value that a set asked for is what a read gives.
bool ReadsBack(const _QX3D_RGBD_PARAM_& sent, const _QX3D_RGBD_PARAM_& now) {
    switch (sent.enParamType) {
        case QX3D_RGBD_PARAM_INT:
            return now.ParamInfo.stIntValue.nCurValue == sent.ParamInfo.stIntValue.nCurValue;
        case QX3D_RGBD_PARAM_FLOAT:
            return now.ParamInfo.stFloatValue.fCurValue == sent.ParamInfo.stFloatValue.fCurValue;
        case QX3D_RGBD_PARAM_ENUM:
            return now.ParamInfo.stEnumValue.nCurValue == sent.ParamInfo.stEnumValue.nCurValue;
        case QX3D_RGBD_PARAM_BOOL:
            return (now.ParamInfo.nBoolWord != 0) == (sent.ParamInfo.nBoolWord != 0);
        default:
            return TextOf(now) == TextOf(sent);
    }
}

// The values tried on a node whose current record is `cur`: its bounds, one
// step beyond them, the far ends of the value's type, non-numbers, texts at
// and beyond usual lengths, then a value under every other parameter type.
std::vector<_QX3D_RGBD_PARAM_> TrialValues(const _QX3D_RGBD_PARAM_& cur) {
    std::vector<_QX3D_RGBD_PARAM_> out;
    auto add = [&](uint32_t type, auto fill) {
        _QX3D_RGBD_PARAM_ p;
        std::memset(&p, 0, sizeof p);
        p.enParamType = type;
        fill(p);
        out.push_back(p);
    };
    const uint32_t t = cur.enParamType;
    if (t == QX3D_RGBD_PARAM_INT) {
        const auto& iv = cur.ParamInfo.stIntValue;
        const int64_t inc = std::max<int64_t>(iv.nInc, 1);
        for (int64_t v :
             {iv.nMin, iv.nMax, SaturatedAdd(iv.nMin, -1), SaturatedAdd(iv.nMax, 1), SaturatedAdd(iv.nMin, inc),
              SaturatedAdd(iv.nMax, -inc), SaturatedAdd(iv.nMin, 1), int64_t{0}, int64_t{-1},
              std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), iv.nCurValue})
            add(t, [&](_QX3D_RGBD_PARAM_& p) { p.ParamInfo.stIntValue.nCurValue = v; });
    } else if (t == QX3D_RGBD_PARAM_FLOAT) {
        const auto& fv = cur.ParamInfo.stFloatValue;
        const float inf = std::numeric_limits<float>::infinity();
        for (float v : {fv.fMin, fv.fMax, std::nextafter(fv.fMax, inf), std::nextafter(fv.fMin, -inf),
                        std::numeric_limits<float>::quiet_NaN(), inf, -inf, std::numeric_limits<float>::denorm_min(),
                        fv.fCurValue})
            add(t, [&](_QX3D_RGBD_PARAM_& p) { p.ParamInfo.stFloatValue.fCurValue = v; });
    } else if (t == QX3D_RGBD_PARAM_ENUM) {
        const auto& ev = cur.ParamInfo.stEnumValue;
        for (uint32_t k = 0; k < ev.nSupportedNum && k < 64; ++k)
            add(t, [&](_QX3D_RGBD_PARAM_& p) { p.ParamInfo.stEnumValue.nCurValue = ev.nSupportValue[k]; });
        for (uint32_t v : {12345u, 0xFFFFFFFFu, ev.nCurValue})
            add(t, [&](_QX3D_RGBD_PARAM_& p) { p.ParamInfo.stEnumValue.nCurValue = v; });
    } else if (t == QX3D_RGBD_PARAM_BOOL) {
        for (uint32_t v : {0u, 1u, 2u, 0x100u, 0u}) add(t, [&](_QX3D_RGBD_PARAM_& p) { p.ParamInfo.nBoolWord = v; });
    } else if (t == QX3D_RGBD_PARAM_STRING) {
        for (size_t len : {0, 1, 15, 16, 63, 64, 255, 280})
            add(t, [&](_QX3D_RGBD_PARAM_& p) { std::memset(&p.ParamInfo, 'x', len); });
    }
    for (uint32_t other = 0; other <= 6; ++other) {
        if (other != t) add(other, [](_QX3D_RGBD_PARAM_& p) { p.ParamInfo.stIntValue.nCurValue = 1; });
    }
    return out;
}

}  // namespace

// ------------------------------------------------------------- parameters

// Every node that the camera declares and that reads, on a GigE and a USB
// camera: a refused set leaves the value as it was, an accepted one reads
// back as sent.
TEST(HostileParams, EveryNodeKeepsItsValueWhenRefusedAndReadsBackWhatItTook) {
    for (uint32_t transport : {QXSIM_TRANSPORT_GIGE, QXSIM_TRANSPORT_USB}) {
        World world;
        const int id = World::AddCamera(transport);
        ASSERT_GT(id, 0);
        void* h = frametest::Open(id);
        ASSERT_NE(h, nullptr);
        int readable = 0, accepted = 0, refused = 0;
        for (const NodeDecl& n : DeclaredNodes(h)) {
            uint32_t r = 0;
            const _QX3D_RGBD_PARAM_ start = ReadParam(h, n.name, &r);
            if (r != 0) continue;  // categories, commands, registers
            ++readable;
            for (const _QX3D_RGBD_PARAM_& trial : TrialValues(start)) {
                uint32_t r0 = 0, r1 = 0;
                const _QX3D_RGBD_PARAM_ before = ReadParam(h, n.name, &r0);
                _QX3D_RGBD_PARAM_ sent = trial;
                const uint32_t rs = QX3D_RGBD_SetParam(h, n.name.c_str(), &sent);
                const _QX3D_RGBD_PARAM_ after = ReadParam(h, n.name, &r1);
                ASSERT_EQ(r0, 0u) << n.name;
                ASSERT_EQ(r1, 0u) << n.name;
                if (rs != 0) {
                    ++refused;
                    EXPECT_EQ(std::memcmp(&before.ParamInfo, &after.ParamInfo, sizeof before.ParamInfo), 0)
                        << n.name << ": a refused set (type " << trial.enParamType << ") changed the value";
                } else {
                    ++accepted;
                    EXPECT_TRUE(ReadsBack(trial, after))
                        << n.name << ": type " << trial.enParamType << " value " << trial.ParamInfo.stIntValue.nCurValue
                        << " was taken but reads back " << after.ParamInfo.stIntValue.nCurValue;
                }
            }
        }
        EXPECT_GT(readable, 15) << "the description declares the camera's nodes";
        EXPECT_GT(accepted, 0);
        EXPECT_GT(refused, 0);
        EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
    }
}

// ----------------------------------------------------------- registration

namespace {

std::string RigXml(const float dk[4], const float ck[4], const float t[3]) {
    auto f = [](float v) {
        char b[32];
        std::snprintf(b, sizeof b, "%.9g", static_cast<double>(v));
        return std::string(b);
    };
    std::string x = "<?xml version=\"1.0\"?>\n<Cali><RGBD_1><Camera img_w=\"640\" img_h=\"480\"/>";
    x += "<Left_correct><Intrins fx=\"" + f(dk[0]) + "\" fy=\"" + f(dk[1]) + "\" cx=\"" + f(dk[2]) + "\" cy=\"" +
         f(dk[3]) + "\"/></Left_correct><Left_correct_2_RGB>";
    x += "<RotMat r00=\"1\" r01=\"0\" r02=\"0\" r10=\"0\" r11=\"1\" r12=\"0\" r20=\"0\" r21=\"0\" r22=\"1\"/>";
    x += "<TVec t0=\"" + f(t[0]) + "\" t1=\"" + f(t[1]) + "\" t2=\"" + f(t[2]) +
         "\"/></Left_correct_2_RGB><RGB><Intrins fx=\"" + f(ck[0]) + "\" fy=\"" + f(ck[1]) + "\" cx=\"" + f(ck[2]) +
         "\" cy=\"" + f(ck[3]) + "\"/><Distort k1=\"0\" k2=\"0\" p1=\"0\" p2=\"0\" k3=\"0\"/></RGB></RGBD_1>";
    return x + "<RGBD_2/></Cali>\n";
}

}  // namespace

// Focal lengths of a power of two, depths of powers of two and integer
// offsets make every projection exact in float as in double, so the
// registered map must equal, sample for sample, the z-buffer computed here in
// double: each depth pixel moved by the translation into the colour camera,
// the nearest depth kept where several land, nothing from points at or
// behind the colour camera (Zc < 1), nothing from projections beyond the map
// (a principal point far outside the int range included).
TEST(HostileRegistration, ZBufferEqualsADoubleReferenceSampleForSample) {
    const float dk[4] = {512, 512, 320, 240};
    struct Case {
        float t[3];
        float cx2;
    } cases[] = {
        {{8, 4, 0}, 300},      // near pixels shift 4 columns, far ones 1: the near ones must win
        {{-8, -4, 0}, 300},    // the other way
        {{-640, 0, 0}, 300},   // most of the map leaves the colour image
        {{8, 4, -1500}, 300},  // the 1024 mm pixels lie behind the colour camera
        {{8, 4, 0}, 3.0e10f},  // columns far beyond the int range
        {{8, 4, -8192}, 300},  // every pixel at or behind the colour camera
    };
    const int w = 640, hgt = 480;
    std::vector<uint16_t> depth(w * hgt);
    for (int v = 0; v < hgt; ++v)
        for (int u = 0; u < w; ++u) {
            static const uint16_t kDepths[5] = {0, 1024, 2048, 4096, 8192};
            depth[v * w + u] = kDepths[(u / 7 + v / 5) % 5];
        }
    for (const Case& c : cases) {
        World world;
        const int id = World::AddCamera(QXSIM_TRANSPORT_GIGE);
        ASSERT_GT(id, 0);
        const float ck[4] = {512, 512, c.cx2, 250};
        const std::string xml = RigXml(dk, ck, c.t);
        ASSERT_EQ(QXSIM_SetDeviceFile(id, "RGBDSensorCali", xml.data(), xml.size()), 0);
        void* h = frametest::Open(id);
        ASSERT_NE(h, nullptr);
        _QX3D_RGBD_IMAGE_DATA_ in = frametest::DepthImage640(depth.data());
        _QX3D_RGBD_IMAGE_DATA_ reg = in;
        ASSERT_EQ(frametest::Session(h)->DepthMapConvert(&in, &reg, nullptr), 0u);
        ASSERT_EQ(reg.nDataLen, static_cast<uint32_t>(w * hgt * 2));
        const uint16_t* got = reinterpret_cast<const uint16_t*>(reg.pData);

        std::vector<uint32_t> ref(w * hgt, 0);
        for (int v = 0; v < hgt; ++v)
            for (int u = 0; u < w; ++u) {
                const double d = depth[v * w + u];
                if (d <= 0) continue;
                const double xc = (u - dk[2]) * d / dk[0] + c.t[0];
                const double yc = (v - dk[3]) * d / dk[1] + c.t[1];
                const double zc = d + c.t[2];
                if (!(zc >= 1.0 && zc < 65536.0)) continue;
                const double cu = xc / zc * ck[0] + ck[2], cv = yc / zc * ck[1] + ck[3];
                if (!(cu >= 0 && cu < w && cv >= 0 && cv < hgt)) continue;
                uint32_t& s = ref[static_cast<int>(cv) * w + static_cast<int>(cu)];
                const uint32_t z = static_cast<uint32_t>(zc);
                if (s == 0 || z < s) s = z;
            }
        int differ = 0;
        for (int i = 0; i < w * hgt; ++i) {
            if (got[i] != ref[i] && ++differ <= 3)
                ADD_FAILURE() << "t (" << c.t[0] << ", " << c.t[1] << ", " << c.t[2] << ") cx " << c.cx2 << ": ("
                              << i % w << ", " << i / w << ") holds " << got[i] << " instead of " << ref[i];
        }
        EXPECT_EQ(differ, 0);
        EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
    }
}

// ------------------------------------------------------------------ frames

namespace {

// n bytes that end exactly at an inaccessible page: a read one byte past
// them faults, whatever lies in the rest of the process.
class PageEndBlock {
public:
    explicit PageEndBlock(size_t n) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t body = (n + page - 1) / page * page;
        total_ = body + page;
        void* p = mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
        if (base_ != nullptr) mprotect(base_ + body, page, PROT_NONE);
        data_ = base_ != nullptr ? base_ + body - n : nullptr;
    }
    ~PageEndBlock() {
        if (base_ != nullptr) munmap(base_, total_);
    }
    PageEndBlock(const PageEndBlock&) = delete;
    PageEndBlock& operator=(const PageEndBlock&) = delete;
    uint8_t* data() const { return data_; }

private:
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
    size_t total_ = 0;
};

struct BlockFrame {
    uint64_t mainType;
    uint32_t mw, mh, mainLen;
    uint32_t cw, ch, cpay;  // colour chunk
    uint32_t dw, dh, dpay;  // half-image chunk
};

}  // namespace

// A main image, a colour chunk and a half-image chunk, each of exactly its
// stated length at the end of its own page, handed to the session as the
// camera library's thread does, under every combination of the three session
// keys on a GigE and a USB camera. Nothing is read past any block; every
// delivered image's bytes lie in readable memory; the RGBD image equals the
// interleave computed here and the half images are the chunk's two halves.
TEST(HostileFrames, BlocksEndingAtAnInaccessiblePageAreNotOverrun) {
    const uint32_t D = QXSIM_PIXEL_DEPTH16, M = QXSIM_PIXEL_MONO8;
    const BlockFrame frames[] = {
        {D, 7, 5, 70, 7, 5, 105, 7, 6, 42},  // colour of the depth size
        {D, 7, 5, 70, 3, 3, 27, 7, 6, 43},   // smaller colour, odd half payload
        {D, 7, 5, 70, 9, 11, 297, 3, 2, 6},  // larger colour
        {D, 7, 5, 71, 1, 1, 3, 1, 2, 2},     // main payload one byte long
        {D, 1, 1, 2, 13, 1, 39, 13, 2, 26},  // one-pixel depth map
        {D, 7, 5, 70, 7, 5, 104, 7, 6, 41},  // short colour and half payloads
        {M, 7, 5, 35, 7, 5, 105, 7, 6, 42},  // one-byte main image
        {D, 7, 5, 69, 7, 5, 105, 7, 6, 42},  // short main payload
        {D, 64, 3, 384, 17, 2, 102, 64, 4, 256},
    };
    World world;
    struct Cam {
        uint32_t transport;
        int id;
        void* h;
        frametest::Collector col;
    } cams[2];
    cams[0].transport = QXSIM_TRANSPORT_GIGE;
    cams[1].transport = QXSIM_TRANSPORT_USB;
    for (Cam& c : cams) {
        c.id = World::AddCamera(c.transport);
        ASSERT_GT(c.id, 0);
        c.h = frametest::Open(c.id);
        ASSERT_NE(c.h, nullptr);
        ASSERT_EQ(QX3D_RGBD_RegisterFrameCallBack(c.h, &frametest::Collector::Callback, &c.col), 0u);
        ASSERT_EQ(QX3D_RGBD_Start(c.h), 0u);
    }
    uint32_t number = 0;
    for (Cam& cam : cams) {
        for (int keys = 0; keys < 4; ++keys) {
            // Registration stays off: these maps lie below the engine's size.
            ASSERT_EQ(frametest::SetKey(cam.h, "ImageAlign", 0), 0u);
            ASSERT_EQ(frametest::SetKey(cam.h, "ResolutionAlign", keys & 1), 0u);
            ASSERT_EQ(frametest::SetKey(cam.h, "OutputRgbd", keys >> 1), 0u);
            for (const BlockFrame& fr : frames) {
                PageEndBlock main(fr.mainLen), colour(32 + fr.cpay), halves(28 + fr.dpay);
                ASSERT_NE(main.data(), nullptr);
                ASSERT_NE(colour.data(), nullptr);
                ASSERT_NE(halves.data(), nullptr);
                for (uint32_t i = 0; i < fr.mainLen; ++i) main.data()[i] = static_cast<uint8_t>(i * 7 + 1);
                const uint32_t ch[3] = {QXSIM_PIXEL_RGB8_PLANAR, fr.cw, fr.ch};
                std::memset(colour.data(), 0, 32);
                std::memcpy(colour.data(), ch, sizeof ch);
                for (uint32_t i = 0; i < fr.cpay; ++i) colour.data()[32 + i] = static_cast<uint8_t>(i * 3 + 5);
                const uint32_t dh[3] = {M, fr.dw, fr.dh};
                std::memset(halves.data(), 0, 28);
                std::memcpy(halves.data(), dh, sizeof dh);
                for (uint32_t i = 0; i < fr.dpay; ++i) halves.data()[28 + i] = static_cast<uint8_t>(i * 5 + 9);
                _QX_CHUNK_DATA_CONTENT_ list[2]{};
                list[0].pChunkData = colour.data();
                list[0].nChunkID = QXSIM_CHUNK_COLOUR;
                list[0].nChunkLen = 32 + fr.cpay;
                list[1].pChunkData = halves.data();
                list[1].nChunkID = QXSIM_CHUNK_HALVES;
                list[1].nChunkLen = 28 + fr.dpay;
                _QX_FRAME_OUT_INFO_EX_ info{};
                info.nWidth = static_cast<uint16_t>(fr.mw);
                info.nHeight = static_cast<uint16_t>(fr.mh);
                info.enPixelType = fr.mainType;
                info.nFrameNum = ++number;
                info.nFrameLen = fr.mainLen;
                info.nChunkCount = 2;
                info.pChunkList = list;
                const size_t before = cam.col.Frames().size();
                // Collector::Callback copies every image's nDataLen bytes.
                frametest::Session(cam.h)->ImageCallBack(main.data(), &info);
                const auto got = cam.col.Frames();
                ASSERT_EQ(got.size(), before + 1) << "frame " << number << " was dropped";
                const auto& ims = got.back().images;
                const std::string what = "frame " + std::to_string(number);
                for (size_t k = 0; k < ims.size(); ++k) {
                    const auto& rec = ims[k].rec;
                    if (rec.nImageType == QX3D_RGBD_IMAGE_RGBD_40BIT) {
                        ASSERT_GE(k, 2u) << what;
                        const auto& dep = ims[0].bytes;
                        const auto& col = ims[1].bytes;
                        const uint32_t n = rec.nWidth * rec.nHeight;
                        ASSERT_EQ(rec.nDataLen, 5 * n) << what;
                        ASSERT_GE(col.size(), 3u * n) << what;
                        ASSERT_GE(dep.size(), 2u * n) << what;
                        int bad = 0;
                        for (uint32_t i = 0; i < n; ++i) {
                            const uint8_t want[5] = {col[i], col[n + i], col[2 * n + i], dep[2 * i], dep[2 * i + 1]};
                            bad += std::memcmp(want, ims[k].bytes.data() + 5 * i, 5) != 0 ? 1 : 0;
                        }
                        EXPECT_EQ(bad, 0) << what;
                    } else if (rec.nStreamType == QX3D_RGBD_STREAM_FIRST_HALF ||
                               rec.nStreamType == QX3D_RGBD_STREAM_SECOND_HALF) {
                        const uint32_t start = rec.nStreamType == QX3D_RGBD_STREAM_FIRST_HALF ? 0 : fr.dw * fr.dh / 2;
                        ASSERT_LE(start + rec.nDataLen, fr.dpay) << what;
                        EXPECT_EQ(std::memcmp(ims[k].bytes.data(), halves.data() + 28 + start, rec.nDataLen), 0)
                            << what;
                    }
                }
            }
        }
    }
    for (Cam& c : cams) EXPECT_EQ(QX3D_RGBD_CloseDevice(&c.h), 0u);
}

// The same camera frames, fetched by polling and then delivered to a frame
// callback, assemble to the same images byte for byte (a GigE frame with
// registration and RGBD).
TEST(HostileFrames, PollingAndCallbackAssembleTheSameImages) {
    for (uint32_t transport : {QXSIM_TRANSPORT_GIGE}) {
        World world;
        // Colour of the depth size: the RGBD image needs no rescale.
        const int id = World::AddCamera(transport, 1, [](QXSIM_DEVICE_DESC* d) {
            d->colour_width = 640;
            d->colour_height = 480;
        });
        ASSERT_GT(id, 0);
        void* h = frametest::Open(id);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(frametest::SetKey(h, "OutputRgbd", 1), 0u);
        ASSERT_EQ(QX3D_RGBD_Start(h), 0u);
        ASSERT_EQ(QXSIM_EmitFrames(id, 1), 0);
        _QX3D_RGBD_FRAME_DATA_ f;
        std::memset(&f, 0, sizeof f);
        ASSERT_EQ(QX3D_RGBD_FetchFrame(h, &f, 60000), 0u);
        const frametest::Frame polled = frametest::CopyFrame(&f);
        frametest::Collector col;
        ASSERT_EQ(QX3D_RGBD_RegisterFrameCallBack(h, &frametest::Collector::Callback, &col), 0u);
        ASSERT_EQ(QXSIM_EmitFrames(id, 1), 0);
        ASSERT_TRUE(col.WaitFor(1));
        const frametest::Frame cb = col.Frames()[0];
        ASSERT_EQ(polled.images.size(), transport == QXSIM_TRANSPORT_GIGE ? 3u : 4u);
        ASSERT_EQ(cb.images.size(), polled.images.size());
        for (size_t k = 0; k < cb.images.size(); ++k) {
            EXPECT_EQ(cb.images[k].rec.nImageType, polled.images[k].rec.nImageType) << k;
            EXPECT_EQ(cb.images[k].rec.nWidth, polled.images[k].rec.nWidth) << k;
            EXPECT_EQ(cb.images[k].rec.nHeight, polled.images[k].rec.nHeight) << k;
            EXPECT_EQ(cb.images[k].rec.nStreamType, polled.images[k].rec.nStreamType) << k;
            EXPECT_TRUE(cb.images[k].bytes == polled.images[k].bytes) << "image " << k;
        }
        EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
    }
}

// --------------------------------------------------------------- callbacks

namespace {

struct CallInState {
    void* h = nullptr;
    std::atomic<int> calls{0};
    std::atomic<uint32_t> stop{1}, start{1}, fetch{1}, set{1}, get{1}, points{1}, close{1}, unregister{1};
};

void CallInCallback(_QX3D_RGBD_FRAME_DATA_* f, void* user) {
    auto* s = static_cast<CallInState*>(user);
    void* h = s->h;
    s->stop = QX3D_RGBD_Stop(h);
    s->start = QX3D_RGBD_Start(h);
    _QX3D_RGBD_FRAME_DATA_ other;
    s->fetch = QX3D_RGBD_FetchFrame(h, &other, 0);
    s->set = frametest::SetKey(h, "OutputRgbd", 0);
    _QX3D_RGBD_PARAM_ p;
    std::memset(&p, 0, sizeof p);
    s->get = QX3D_RGBD_GetParam(h, "Width", &p);
    if (f->nImageCount > 0 && f->stImageData[0].nImageType == QX3D_RGBD_IMAGE_DEPTH_16U) {
        _QX3D_RGBD_IMAGE_DATA_ in = f->stImageData[0], pts{};
        s->points = QX3D_RGBD_MapDepthToPointCloud(h, &in, &pts);
    }
    s->close = QX3D_RGBD_CloseDevice(&h);
    s->unregister = QX3D_RGBD_RegisterFrameCallBack(s->h, nullptr, nullptr);
    s->calls++;
}

}  // namespace

// A frame callback that calls every kind of entry point on its own session:
// stop, start, fetch and close are refused (the session stays open), the
// rest work, and the callback may unregister itself; the session then
// closes.
TEST(HostileCallbacks, FrameCallbackCallingEveryKindOfEntryPointOnItsSession) {
    World world;
    const int id = World::AddCamera(QXSIM_TRANSPORT_GIGE);
    ASSERT_GT(id, 0);
    CallInState s;
    s.h = frametest::Open(id);
    ASSERT_NE(s.h, nullptr);
    ASSERT_EQ(QX3D_RGBD_RegisterFrameCallBack(s.h, &CallInCallback, &s), 0u);
    ASSERT_EQ(QX3D_RGBD_Start(s.h), 0u);
    ASSERT_EQ(QXSIM_EmitFrames(id, 1), 0);
    ASSERT_TRUE(frametest::WaitUntil([&] { return s.calls.load() >= 1; }));
    EXPECT_EQ(s.stop.load(), QX3D_RGBD_E_CALLORDER);
    EXPECT_EQ(s.start.load(), QX3D_RGBD_E_CALLORDER);
    EXPECT_EQ(s.fetch.load(), QX3D_RGBD_E_CALLORDER);
    EXPECT_EQ(s.set.load(), 0u);
    EXPECT_EQ(s.get.load(), 0u);
    EXPECT_EQ(s.points.load(), 0u);
    EXPECT_EQ(s.close.load(), QX3D_RGBD_E_CALLORDER);
    EXPECT_EQ(s.unregister.load(), 0u);
    ASSERT_TRUE(frametest::WaitUntil([&] { return frametest::Session(s.h)->CallbacksInside() == 0; }));
    EXPECT_EQ(s.calls.load(), 1);
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&s.h), 0u);
    EXPECT_EQ(QXSIM_IsOpen(id), 0);
}

// ---------------------------------------------------------------- factory

// A camera that one session holds open cannot be opened by a second one;
// the failed open leaves nothing behind and the first session keeps
// streaming and closes once.
TEST(HostileFactory, SecondOpenOfAnOpenCameraLeavesTheFirstSessionWorking) {
    World world;
    const int id = World::AddCamera(QXSIM_TRANSPORT_GIGE);
    ASSERT_GT(id, 0);
    void* first = frametest::Open(id);
    ASSERT_NE(first, nullptr);
    const uint32_t nodes = CMyHandleFactory::GetFactory()->GetMutexNodeCount();
    for (int i = 0; i < 3; ++i) {
        void* second = nullptr;
        EXPECT_NE(QX3D_RGBD_OpenDeviceBySerialNumber(&second, frametest::SerialOf(id).c_str()), 0u);
        EXPECT_EQ(second, nullptr);
    }
    EXPECT_LE(CMyHandleFactory::GetFactory()->GetMutexNodeCount(), nodes + 1) << "failed opens recycle their node";
    EXPECT_EQ(QXSIM_IsOpen(id), 1);
    ASSERT_EQ(QX3D_RGBD_Start(first), 0u);
    ASSERT_EQ(QXSIM_EmitFrames(id, 1), 0);
    _QX3D_RGBD_FRAME_DATA_ f;
    EXPECT_EQ(QX3D_RGBD_FetchFrame(first, &f, 60000), 0u);
    void* copy = first;
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&first), 0u);
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&copy), QX3D_RGBD_E_HANDLE);
    EXPECT_EQ(QXSIM_IsOpen(id), 0);
}

// Enumeration from one thread while two others open and close sessions on
// the two cameras: the list always holds both cameras, every call succeeds.
TEST(HostileFactory, EnumerationWhileOtherThreadsOpenAndClose) {
    World world;
    const int cams[2] = {World::AddCamera(QXSIM_TRANSPORT_GIGE, 1), World::AddCamera(QXSIM_TRANSPORT_USB, 2)};
    ASSERT_GT(cams[0], 0);
    ASSERT_GT(cams[1], 0);
    std::atomic<int> running{2};
    std::vector<std::thread> openers;
    for (int k = 0; k < 2; ++k) {
        openers.emplace_back([&, k] {
            const std::string serial = frametest::SerialOf(cams[k]);
            for (int i = 0; i < 8; ++i) {
                void* h = nullptr;
                if (QX3D_RGBD_OpenDeviceBySerialNumber(&h, serial.c_str()) == 0) QX3D_RGBD_CloseDevice(&h);
            }
            running--;
        });
    }
    int rounds = 0;
    while (running.load() != 0 || rounds < 20) {
        uint32_t n = 0;
        ASSERT_EQ(QX3D_RGBD_GetDeviceNumber(3, &n), 0u);
        EXPECT_EQ(n, 2u);
        _QX3D_RGBD_DEVICE_INFO_ list[4];
        ASSERT_EQ(QX3D_RGBD_GetDeviceList(3, list, 4, &n), 0u);
        EXPECT_EQ(n, 2u);
        ++rounds;
    }
    for (auto& t : openers) t.join();
    EXPECT_EQ(QXSIM_IsOpen(cams[0]), 0);
    EXPECT_EQ(QXSIM_IsOpen(cams[1]), 0);
}
