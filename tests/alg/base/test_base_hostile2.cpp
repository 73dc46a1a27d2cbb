// Region kernels handed scratch blocks a careless caller places off the
// boundary of the records the kernels keep in them: such a block is refused
// (no output written, the block untouched), a block on that boundary gives
// the result of a 128-byte aligned one.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "qx_test_image.h"
#include "qxb_base.h"
#include "qxbi_contour.h"
#include "qxbi_hull.h"
#include "qxbi_region.h"
#include "qxb_threadpool.h"
#include "qxbm_householder.h"
#include "test_hull_util.h"
#include "qx_test_watchdog.h"

namespace {

using qxtest::Watchdog;

constexpr int32_t kW = 13;
constexpr int32_t kH = 9;
constexpr QXBI_SIZE kSize{kW, kH};
constexpr uint8_t kBufferFill = 0xA5;
constexpr uint8_t kOutFill = 0x5A;

// A 0/1 image with blobs of several sizes (one with a hole, one diagonal
// pair) and, for the multi-class forms, values 1 and 2 side by side.
std::vector<uint8_t> regionImage() {
    const char* rows[kH] = {
        "1100000000000",  //
        "1100011111000",  //
        "0000010001000",  //
        "0010010101022",  //
        "0001010001022",  //
        "0000011111000",  //
        "0110000000000",  //
        "0110000000101",  //
        "0000000001010",  //
    };
    std::vector<uint8_t> img(static_cast<size_t>(kW) * kH);
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) img[static_cast<size_t>(y) * kW + x] = static_cast<uint8_t>(rows[y][x] - '0');
    return img;
}

// A call's outcome: whether it wrote any of its outputs, and what it computed.
struct Outcome {
    bool wrote;
    std::vector<int64_t> result;
};

struct ScratchCase {
    std::string name;
    uint64_t bytes;  // the size companion's count
    size_t align;    // the boundary of the records kept in the scratch
    std::function<Outcome(uint8_t* buffer)> run;
};

// The model's domains as {count, then area and bounding rectangle of each}.
std::vector<int64_t> describe(QXBI_DOMAIN_ARRAY* model) {
    uint32_t n = 0;
    _QXBI_DomainCount(model, &n);
    std::vector<int64_t> r{n};
    for (uint32_t i = 0; i < n; ++i) {
        QXBI_DOMAIN d = nullptr;
        _QXBI_SelectDomainIndex(model, static_cast<int32_t>(i), &d);
        uint32_t area = 0;
        QXBI_RECT rc{};
        _QXBI_DomainBoundRectAndArea(d, &area, &rc);
        r.insert(r.end(), {area, rc.x, rc.y, rc.width, rc.height});
    }
    return r;
}

bool allBytes(const uint8_t* p, uint64_t n, uint8_t v) {
    for (uint64_t i = 0; i < n; ++i)
        if (p[i] != v) return false;
    return true;
}

using FindFn = std::function<void(const uint8_t*, QXBI_DOMAIN_ARRAY*, uint8_t*, QXBI_DOMAIN_ARRAY**)>;

// A labelling into a model filled with kOutFill; `wrote` when the model or
// *out changed.
ScratchCase findCase(const std::string& name, uint64_t modelBytes, uint64_t bytes, FindFn f) {
    return {name, bytes, alignof(QXBI_LABEL_EQUIV), [modelBytes, f](uint8_t* buffer) {
                const std::vector<uint8_t> img = regionImage();
                qxtest::Scratch model(modelBytes);
                std::memset(model.data(), kOutFill, static_cast<size_t>(modelBytes));
                QXBI_DOMAIN_ARRAY* out = nullptr;
                f(img.data(), model.as<QXBI_DOMAIN_ARRAY>(), buffer, &out);
                Outcome o{out != nullptr || !allBytes(model.data(), modelBytes, kOutFill), {}};
                if (out) o.result = describe(out);
                return o;
            }};
}

// The labelling of regionImage() in a model of its own, for the calls that
// take a labelled model.
struct Labelled {
    qxtest::Scratch model;
    qxtest::Scratch scratch;
    QXBI_DOMAIN_ARRAY* out = nullptr;
    Labelled() : model(_QXBI_FindDomainModelSize_8u(kSize, 8, nullptr)), scratch(scratchBytes()) {
        const std::vector<uint8_t> img = regionImage();
        _QXBI_FindDomain_8u_C1R(img.data(), kW, kSize, model.as<QXBI_DOMAIN_ARRAY>(), scratch.data(), 8, &out);
    }
    static uint64_t scratchBytes() {
        uint64_t b = 0;
        _QXBI_FindDomainBufferSize_8u(kSize, 8, &b);
        return b;
    }
};

void expectMisalignedScratchRefused(const std::vector<ScratchCase>& cases) {
    for (const ScratchCase& c : cases) {
        qxtest::Scratch aligned(c.bytes);
        const Outcome ref = c.run(aligned.data());
        ASSERT_TRUE(ref.wrote) << c.name << ": the aligned call writes";
        for (size_t off = 1; off < 8; ++off) {
            qxtest::Scratch buf(c.bytes, off);
            std::memset(buf.data(), kBufferFill, static_cast<size_t>(c.bytes));
            const Outcome o = c.run(buf.data());
            if (off % c.align != 0) {
                EXPECT_FALSE(o.wrote) << c.name << " offset " << off;
                EXPECT_TRUE(allBytes(buf.data(), c.bytes, kBufferFill)) << c.name << " offset " << off;
            } else {
                EXPECT_EQ(o.result, ref.result) << c.name << " offset " << off;
            }
        }
    }
}

// Labelling keeps its label equivalences (pairs of 32-bit words) in the
// scratch, the hole filling a model (pointers) behind the image copy, the
// domain sort saved table pointers, the circularity a chain-code record
// (a pointer); scratch off those boundaries was used through misaligned
// pointers.
TEST(HostileScratch, RegionKernelsRefuseMisalignedScratch) {
    uint64_t model8 = 0, model4 = 0, modelMc = 0, buf8 = 0, buf4 = 0, bufMc = 0, hole = 0, holeBuf = 0;
    _QXBI_FindDomainModelSize_8u(kSize, 8, &model8);
    _QXBI_FindDomainModelSize_8u(kSize, 4, &model4);
    _QXBI_FindDomainMultiClsModelSize_8u(kSize, &modelMc);
    _QXBI_FindDomainBufferSize_8u(kSize, 8, &buf8);
    _QXBI_FindDomainBufferSize_8u(kSize, 4, &buf4);
    _QXBI_FindDomainMultiClsBufferSize_8u(kSize, &bufMc);
    _QXBI_FindHoleModelSize_8u(kSize, &hole);
    _QXBI_FindHoleBufferSize_8u(kSize, &holeBuf);
    std::vector<ScratchCase> cases = {
        findCase("labelling 8-connected", model8, buf8,
                 [](const uint8_t* img, QXBI_DOMAIN_ARRAY* m, uint8_t* b, QXBI_DOMAIN_ARRAY** out) {
                     _QXBI_FindDomain_8u_C1R(img, kW, kSize, m, b, 8, out);
                 }),
        findCase("labelling 4-connected vector", model4, buf4,
                 [](const uint8_t* img, QXBI_DOMAIN_ARRAY* m, uint8_t* b, QXBI_DOMAIN_ARRAY** out) {
                     _QXBI_FindDomain_8u_C1R_SSE(img, kW, kSize, m, b, 4, out);
                 }),
        findCase("labelling without a pool", model8, buf8,
                 [](const uint8_t* img, QXBI_DOMAIN_ARRAY* m, uint8_t* b, QXBI_DOMAIN_ARRAY** out) {
                     _QXBI_FindDomain_8u_C1R_SSE_MT(img, kW, kSize, m, b, 8, out, nullptr, 4);
                 }),
        findCase("multi-class labelling", modelMc, bufMc,
                 [](const uint8_t* img, QXBI_DOMAIN_ARRAY* m, uint8_t* b, QXBI_DOMAIN_ARRAY** out) {
                     _QXBI_FindDomainMultiCls_8u_C1R(img, kW, kSize, m, b, 8, out);
                 }),
        findCase("multi-class labelling vector", modelMc, bufMc,
                 [](const uint8_t* img, QXBI_DOMAIN_ARRAY* m, uint8_t* b, QXBI_DOMAIN_ARRAY** out) {
                     _QXBI_FindDomainMultiCls_8u_C1R_SSE(img, kW, kSize, m, b, 4, out);
                 }),
        findCase("holes", hole, holeBuf,
                 [](const uint8_t* img, QXBI_DOMAIN_ARRAY* m, uint8_t* b, QXBI_DOMAIN_ARRAY** out) {
                     _QXBI_FindHole_8u_C1R(img, kW, kSize, m, b, out);
                 }),
    };
    uint64_t bytes = 0;
    _QXBI_FillHoleRegionBufferSize_8u(kSize, &bytes);
    cases.push_back(
        {"hole filling", bytes, alignof(QXBI_DOMAIN_ARRAY), [](uint8_t* buffer) {
             const std::vector<uint8_t> img = regionImage();
             std::vector<uint8_t> dst(img.size(), kOutFill);
             _QXBI_FillHoleRegion_8u_C1R(img.data(), kW, dst.data(), kW, kSize, buffer);
             return Outcome{!allBytes(dst.data(), dst.size(), kOutFill), std::vector<int64_t>(dst.begin(), dst.end())};
         }});
    _QXBI_SortDomainBufferSize(kSize, &bytes);
    for (const uint32_t mode : {0u, 3u}) {
        cases.push_back(
            {"domain sort mode " + std::to_string(mode), bytes, alignof(QXBI_DOMAIN_RUN*), [mode](uint8_t* buffer) {
                 Labelled l;
                 const std::vector<int64_t> before = describe(l.out);
                 _QXBI_SortDomainArray(l.out, mode, buffer);
                 const std::vector<int64_t> after = describe(l.out);
                 return Outcome{after != before, after};
             }});
    }
    _QXBI_DomainCircularityBufferSize(kSize, &bytes);
    cases.push_back({"circularity", bytes, alignof(QXBI_CHAIN_CODE), [](uint8_t* buffer) {
                         Labelled l;
                         std::vector<int64_t> r;
                         bool wrote = false;
                         for (int32_t i = 0; i < l.out->domainCount; ++i) {
                             float c = -1.0f;
                             _QXBI_DomainCircularity(l.out->domains + i, &c, buffer);
                             int32_t bits = 0;
                             std::memcpy(&bits, &c, sizeof bits);
                             // One-pixel domains need no scratch: always 1.
                             uint32_t area = 0;
                             _QXBI_DomainArea(l.out->domains + i, &area);
                             if (area > 1) wrote = wrote || c != -1.0f;
                             r.push_back(bits);
                         }
                         return Outcome{wrote, r};
                     }});
    uint64_t codeBytes = 0;
    QXBI_REG_DomainChainCodeModelSize(kSize, &codeBytes);
    cases.push_back(
        {"domain chain code", codeBytes, alignof(QXBI_CHAIN_CODE), [](uint8_t* model) {
             Labelled l;
             std::vector<uint8_t> mask(static_cast<size_t>(kW) * kH);
             QXBI_CHAIN_CODE* code = nullptr;
             QXBI_REG_DomainChainCode(l.out->domains + 1, QXBI_POINT{0, 0}, kSize, model, mask.data(), &code);
             if (!code) return Outcome{false, {}};
             std::vector<int64_t> r{code->x, code->y, code->count};
             r.insert(r.end(), code->codes, code->codes + code->count);
             return Outcome{true, r};
         }});
    expectMisalignedScratchRefused(cases);
}

// A hull or box kernel: `run` reports its outputs (written over canaries);
// a refused buffer gives `refused`, the kernel's result for "nothing found".
struct HullCase {
    std::string name;
    uint64_t bytes;
    std::function<std::vector<int64_t>(uint8_t* buffer)> run;
    std::vector<int64_t> refused;
};

constexpr int64_t kCanary = 0x5A5A5A5A;

// Hull points {outN, then the points} from an output filled with kCanary.
template <typename T>
std::vector<int64_t> hullResult(const std::vector<std::array<T, 2>>& out, uint32_t n) {
    std::vector<int64_t> r{n};
    for (uint32_t i = 0; i < n && i < out.size(); ++i) r.insert(r.end(), {int64_t(out[i][0]), int64_t(out[i][1])});
    return r;
}

// A hull call with room for a point per pixel, its output filled with
// kCanary: {outN, then the points}.
template <typename Call>
std::vector<int64_t> imageHull(Call call) {
    std::vector<std::array<int32_t, 2>> out(kW * kH, {int32_t(kCanary), int32_t(kCanary)});
    uint32_t n = uint32_t(kCanary);
    call(reinterpret_cast<int32_t(*)[2]>(out.data()), &n);
    return hullResult(out, n);
}

std::vector<int64_t> floatBits(const float* v, int32_t n) {
    std::vector<int64_t> r;
    for (int32_t i = 0; i < n; ++i) {
        int32_t b = 0;
        std::memcpy(&b, v + i, sizeof b);
        r.push_back(b);
    }
    return r;
}

// The hull, box and circle kernels keep 32-bit point lists and deques (and
// float sort records for float points) in their scratch: scratch off a 4-byte
// boundary was used through misaligned pointers. It is refused with the
// result of finding nothing: no hull points, a box of zeros, the circle and
// the rectangularity unwritten.
TEST(HostileScratch, HullKernelsRefuseMisalignedScratch) {
    const std::vector<uint8_t> img = regionImage();
    const QXBI_SIZE hullSize{kW, kH};
    std::vector<HullCase> cases;
    uint64_t bytes = 0;
    _QXBI_PtConvexHullBufferSize_32s(6, &bytes);
    cases.push_back({"point hull 32s",
                     bytes,
                     [](uint8_t* b) {
                         const int32_t pts[6][2] = {{0, 0}, {5, 0}, {5, 5}, {0, 5}, {2, 2}, {1, 3}};
                         std::vector<std::array<int32_t, 2>> out(6, {int32_t(kCanary), int32_t(kCanary)});
                         uint32_t n = uint32_t(kCanary);
                         _QXBI_PtConvexHull_32s(pts, 6, reinterpret_cast<int32_t(*)[2]>(out.data()), &n, b);
                         return hullResult(out, n);
                     },
                     {0}});
    _QXBI_PtConvexHullBufferSize_32f(6, &bytes);
    cases.push_back({"point hull 32f",
                     bytes,
                     [](uint8_t* b) {
                         const float pts[6][2] = {{0, 0}, {5, 0}, {5, 5}, {0, 5}, {2, 2}, {1, 3.5f}};
                         std::vector<std::array<float, 2>> out(6, {-1.0f, -1.0f});
                         uint32_t n = uint32_t(kCanary);
                         _QXBI_PtConvexHull_32f(pts, 6, reinterpret_cast<float(*)[2]>(out.data()), &n, b);
                         return hullResult(out, n);
                     },
                     {0}});
    for (const uint32_t flag : {0u, 1u}) {
        _QXBI_BinConvexHullBufferSize_8u(hullSize, &bytes);
        cases.push_back({"image hull flag " + std::to_string(flag),
                         bytes,
                         [&img, flag](uint8_t* b) {
                             return imageHull([&](int32_t(*out)[2], uint32_t* n) {
                                 _QXBI_BinConvexHull_8u_C1R(img.data(), kW, kSize, flag, out, n, b);
                             });
                         },
                         {0}});
        _QXBI_DomainConvexHullBufferSize(hullSize, &bytes);
        cases.push_back({"domain hull flag " + std::to_string(flag),
                         bytes,
                         [flag](uint8_t* b) {
                             Labelled l;
                             return imageHull([&](int32_t(*out)[2], uint32_t* n) {
                                 _QXBI_DomainConvexHull(l.out->domains + 1, flag, out, n, b);
                             });
                         },
                         {0}});
        _QXBI_DomainConvexHullRoiBufferSize(hullSize, &bytes);
        cases.push_back({"domain run hull flag " + std::to_string(flag),
                         bytes,
                         [flag](uint8_t* b) {
                             Labelled l;
                             return imageHull([&](int32_t(*out)[2], uint32_t* n) {
                                 _QXBI_DomainConvexHullROI(l.out->domains + 1, flag, out, n, b);
                             });
                         },
                         {0}});
        cases.push_back(
            {"domain hull in a rectangle flag " + std::to_string(flag),
             bytes,
             [flag](uint8_t* b) {
                 Labelled l;
                 return imageHull([&](int32_t(*out)[2], uint32_t* n) {
                     _QXBI_DomainConvexHull_ROI(l.out->domains + 1, flag, QXBI_POINT{0, 0}, kSize, out, n, b);
                 });
             },
             {0}});
    }
    _QXBI_DomainEncloseBoxBufferSize(hullSize, &bytes);
    cases.push_back({"domain box", bytes,
                     [](uint8_t* b) {
                         Labelled l;
                         float box[5] = {-1, -1, -1, -1, -1};
                         _QXBI_DomainEncloseBox(l.out->domains + 1, box, b);
                         return floatBits(box, 5);
                     },
                     std::vector<int64_t>(5, 0)});
    _QXBI_DomainRectangularityBufferSize(hullSize, &bytes);
    const float minus1 = -1.0f;
    cases.push_back({"domain rectangularity", bytes,
                     [](uint8_t* b) {
                         Labelled l;
                         float r = -1.0f;
                         _QXBI_DomainRectangularity(l.out->domains + 1, &r, b);
                         return floatBits(&r, 1);
                     },
                     floatBits(&minus1, 1)});
    _QXBI_BinEncloseCircleBufferSize_8u(hullSize, &bytes);
    cases.push_back({"image circle", bytes,
                     [&img](uint8_t* b) {
                         float c[3] = {-1, -1, -1};
                         _QXBI_BinEncloseCircle_8u_C1R(img.data(), kW, kSize, c, c + 2, b);
                         return floatBits(c, 3);
                     },
                     floatBits(std::array<float, 3>{-1, -1, -1}.data(), 3)});
    for (const HullCase& c : cases) {
        qxtest::Scratch aligned(c.bytes);
        const std::vector<int64_t> ref = c.run(aligned.data());
        ASSERT_NE(ref, c.refused) << c.name << ": the aligned call finds something";
        for (size_t off = 1; off < 8; ++off) {
            qxtest::Scratch buf(c.bytes, off);
            std::memset(buf.data(), kBufferFill, static_cast<size_t>(c.bytes));
            const std::vector<int64_t> r = c.run(buf.data());
            if (off % 4 != 0) {
                EXPECT_EQ(r, c.refused) << c.name << " offset " << off;
                EXPECT_TRUE(allBytes(buf.data(), c.bytes, kBufferFill)) << c.name << " offset " << off;
            } else {
                EXPECT_EQ(r, ref) << c.name << " offset " << off;
            }
        }
    }
}

// The memory-table checks test a base against any positive alignment (the
// library's own allocator serves any): a base is aligned when it is a
// multiple of the alignment. The mask test base & (alignment - 1) passed
// misaligned bases (32 for 24) and refused aligned ones (48 for 24) when the
// alignment is not a power of two.
TEST(HostileMemTab, BaseChecksOfAlignmentsThatAreNotPowersOfTwo) {
    qxtest::Scratch block(1024);
    for (const uint32_t align : {3u, 7u, 12u, 24u, 48u, 96u, 64u, 1u}) {
        for (size_t off = 0; off < 256; ++off) {
            uint8_t* base = block.data() + off;
            const QXB_ALG_STATUS want =
                reinterpret_cast<uintptr_t>(base) % align == 0 ? QXB_STS_OK : QXB_STS_ERR_MEM_ADDR_ALIGN;
            QXB_MEM_TAB t{};
            t.size = 2 * uint64_t(align);
            t.alignment = align;
            t.base = base;
            t.space = QXB_MEM_SPACE_CPU;
            EXPECT_EQ(QXB_CheckMemTab(&t, 1, align), want) << align << " " << off;
            QXB_MEM_TAB_V2 t2{};
            t2.size = t.size;
            t2.alignment = align;
            t2.base = base;
            t2.base2 = base;
            t2.space = 4;  // the space whose second base is tested too
            EXPECT_EQ(QXB_CheckMemTabV2(&t2, 1, align), want) << align << " " << off;
            QXB_MEM_TAB_V3 t3{};
            t3.size = t.size;
            t3.alignment = align;
            t3.base = base;
            t3.base2 = base;
            t3.space = QXB_MEM_SPACE_CPU;
            EXPECT_EQ(QXB_CheckMemTabV3(&t3, 1, align), want) << align << " " << off;
        }
    }
    // The library's allocator with such an alignment passes its own check.
    QXB_MEM_TAB t{};
    t.size = 48;
    t.alignment = 24;
    t.space = QXB_MEM_SPACE_CPU;
    for (int i = 0; i < 16; ++i) {
        ASSERT_EQ(QXB_AllocMemTab(&t, 1), QXB_STS_OK);
        EXPECT_EQ(QXB_CheckMemTab(&t, 1, 24), QXB_STS_OK);
        ASSERT_EQ(QXB_FreeMemTab(&t, 1), QXB_STS_OK);
        t.size = 48;
    }
}

// The deque hull of a caller's polyline keeps its deque in a buffer sized
// for `size` (room for P = 2 (w + h) - 4 points) and writes at most as many
// vertices as it is given into an output of P points. A polyline of more
// than P points ran its deque and its vertices past both blocks; it is
// refused (no vertices, outN = 0, both blocks untouched). At P points the
// hull is found.
TEST(HostileHull, PolylineHullOfMorePointsThanTheBufferHolds) {
    constexpr int kPoints = 40;
    std::vector<std::array<int32_t, 2>> pts;
    for (int i = 0; i < kPoints; ++i) {
        const double a = 6.283185307179586 * i / kPoints;
        pts.push_back({int32_t(std::lround(1000 * std::cos(a))), int32_t(std::lround(1000 * std::sin(a)))});
    }
    const QXBI_SIZE size{3, 3};  // P = 8
    constexpr int32_t kRoom = 8;
    constexpr size_t kTail = 1024;
    uint64_t dqBytes = 0, outBytes = 0;
    _QXBI_BinConvexHullRoiBufferSize_8u(size, &dqBytes);
    _QXBI_BinConvexHullDstSize_8u(size, &outBytes);
    for (const uint32_t flag : {0u, 1u})
        for (const int32_t n : {kRoom, kRoom + 1, kPoints}) {
            // Each block followed by canaries.
            std::vector<int32_t> buffer((dqBytes + kTail) / sizeof(int32_t), int32_t(kCanary));
            std::vector<int32_t> out((outBytes + kTail) / sizeof(int32_t), int32_t(kCanary));
            uint32_t outN = uint32_t(kCanary);
            _QXBI_BinConvexHullROI_8u_C1R(reinterpret_cast<const int32_t(*)[2]>(pts.data()), n, size, flag,
                                          reinterpret_cast<int32_t(*)[2]>(out.data()), &outN,
                                          reinterpret_cast<uint8_t*>(buffer.data()));
            const auto untouched = [](const std::vector<int32_t>& v, size_t from) {
                for (size_t i = from; i < v.size(); ++i)
                    if (v[i] != int32_t(kCanary)) return false;
                return true;
            };
            EXPECT_TRUE(untouched(buffer, dqBytes / sizeof(int32_t))) << "deque past its block, n " << n;
            EXPECT_TRUE(untouched(out, outBytes / sizeof(int32_t))) << "vertices past the output, n " << n;
            if (n <= kRoom) {
                // The first P points of the circle are all vertices of their hull.
                EXPECT_EQ(outN, uint32_t(n)) << "flag " << flag;
            } else {
                EXPECT_EQ(outN, 0u) << "flag " << flag << " n " << n;
                EXPECT_TRUE(untouched(out, 0)) << "n " << n;
                EXPECT_TRUE(untouched(buffer, 0)) << "n " << n;
            }
        }
}

// The image of a model's domains painted into a region smaller than the
// labelled image (a careless caller's crop, rows placed back to back): the
// runs were painted whole, past the region's columns into the next rows and
// past its last row out of the image. Only the parts inside the region are
// painted (255 on the domain pixels, 0 elsewhere), nothing behind it; the
// full size gives the labelled image.
TEST(HostileRegion, DomainImageOfASmallerRegionStaysInIt) {
    const std::vector<uint8_t> img = regionImage();
    Labelled lab;
    for (const QXBI_SIZE roi :
         {QXBI_SIZE{kW, kH}, QXBI_SIZE{7, 4}, QXBI_SIZE{1, 9}, QXBI_SIZE{13, 1}, QXBI_SIZE{2, 2}}) {
        const size_t n = static_cast<size_t>(roi.width) * roi.height;
        std::vector<uint8_t> dst(n + 256, kOutFill);
        _QXBI_GenDomainArrayImage_8u_C1R(dst.data(), roi.width, roi, lab.out);
        for (int32_t y = 0; y < roi.height; ++y)
            for (int32_t x = 0; x < roi.width; ++x)
                ASSERT_EQ(dst[static_cast<size_t>(y) * roi.width + x], img[static_cast<size_t>(y) * kW + x] ? 255 : 0)
                    << roi.width << "x" << roi.height << " at " << x << ", " << y;
        EXPECT_TRUE(allBytes(dst.data() + n, 256, kOutFill)) << roi.width << "x" << roi.height;
    }
}

// Circularity of one-component images of hostile shapes (single pixels,
// one-pixel lines along every direction, a ring with a hole, shapes touching
// the borders, 1-row and 1-column images) against brute force: the farthest
// pixel of a domain from its centre is a vertex of its hull and so lies on
// the outer contour, so area / (pi m) with m taken over every pixel is the
// value to expect (centre = pixel mean + 0.5, as the domain centre is kept).
TEST(HostileRegion, CircularityMatchesTheFarthestPixelOnHostileShapes) {
    struct Shape {
        const char* name;
        int32_t w;
        std::vector<const char*> rows;
    };
    const std::vector<Shape> shapes = {
        {"pixel", 3, {"000", "001"}},
        {"row of one image", 9, {"111111111"}},
        {"column of one image", 1, {"1", "1", "1", "1", "1"}},
        {"diagonal", 5, {"10000", "01000", "00100", "00010", "00001"}},
        {"anti-diagonal", 4, {"0001", "0010", "0100", "1000"}},
        {"zigzag", 7, {"1000001", "0100010", "0010100", "0001000"}},
        {"ring with a hole", 5, {"11111", "10001", "10001", "10001", "11111"}},
        {"plus", 3, {"010", "111", "010"}},
        {"corner L", 6, {"100000", "100000", "111111"}},
        {"spiral arm", 6, {"111111", "000001", "111101", "100001", "111111"}},
    };
    for (const Shape& sh : shapes) {
        const int32_t w = sh.w, h = static_cast<int32_t>(sh.rows.size());
        std::vector<uint8_t> img(static_cast<size_t>(w) * h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) img[static_cast<size_t>(y) * w + x] = sh.rows[y][x] == '1';
        const QXBI_SIZE size{w, h};
        uint64_t mb = 0, sb = 0, cb = 0;
        _QXBI_FindDomainModelSize_8u(size, 8, &mb);
        _QXBI_FindDomainBufferSize_8u(size, 8, &sb);
        _QXBI_DomainCircularityBufferSize(size, &cb);
        qxtest::Scratch model(mb), scratch(sb), work(cb);
        QXBI_DOMAIN_ARRAY* out = nullptr;
        _QXBI_FindDomain_8u_C1R(img.data(), w, size, model.as<QXBI_DOMAIN_ARRAY>(), scratch.data(), 8, &out);
        ASSERT_NE(out, nullptr) << sh.name;
        ASSERT_EQ(out->domainCount, 1) << sh.name;
        double sx = 0, sy = 0;
        int64_t area = 0;
        for (int32_t i = 0; i < w * h; ++i)
            if (img[static_cast<size_t>(i)]) sx += i % w, sy += i / w, ++area;
        const double cx = sx / static_cast<double>(area) + 0.5, cy = sy / static_cast<double>(area) + 0.5;
        double m = 0;
        for (int32_t i = 0; i < w * h; ++i)
            if (img[static_cast<size_t>(i)]) m = std::max(m, (i % w - cx) * (i % w - cx) + (i / w - cy) * (i / w - cy));
        const double want = area == 1 ? 1.0 : std::min(1.0, static_cast<double>(area) / (M_PI * m));
        float c = -1.0f;
        _QXBI_DomainCircularity(out->domains, &c, work.data());
        EXPECT_NEAR(c, want, 1e-5 * want) << sh.name;
    }
}

struct FreeMem {
    void operator()(void* p) const { std::free(p); }
};

// A pool in memory of its own, destroyed (if still alive) at the end.
class TestPool {
public:
    explicit TestPool(int32_t threads) {
        EXPECT_EQ(QXB_THREADPOOL_GetMemSize(static_cast<uint32_t>(threads), &size_, &align_), QXB_STS_OK);
        mem_.reset(std::aligned_alloc(align_, size_));
        EXPECT_EQ(QXB_THREADPOOL_Create(threads, mem_.get(), size_, align_, &h_), QXB_STS_OK);
    }
    ~TestPool() {
        if (h_ != nullptr) {
            EXPECT_EQ(QXB_THREADPOOL_Destroy(h_), QXB_STS_OK);
        }
    }
    QXB_THREADPOOL_HANDLE get() const { return h_; }
    // The pool's memory, its size and alignment.
    void* memory() const { return mem_.get(); }
    uint32_t size() const { return size_; }
    uint32_t align() const { return align_; }
    // The test destroyed the pool itself: nothing is left to destroy.
    void destroyed() { h_ = nullptr; }

private:
    uint32_t size_ = 0, align_ = 0;
    std::unique_ptr<void, FreeMem> mem_;
    QXB_THREADPOOL_HANDLE h_ = nullptr;
};

constexpr uint32_t kOuterRange = 24;
constexpr uint32_t kInnerRange = 5;

// What a task of the outer loop calls on a pool of the calling chain.
enum class NestedCall { Loop1D, Loop1DTiled, Loop2D, Loop2DTiled, Bind, Destroy };

struct NestedLoop {
    QXB_THREADPOOL_HANDLE target = nullptr;  // the pool the nested call goes to
    QXB_THREADPOOL_HANDLE via = nullptr;     // a second pool the call passes through, or null
    NestedCall call = NestedCall::Loop1D;
    std::array<std::atomic<uint32_t>, kOuterRange> outerHits{};
    std::array<std::atomic<uint32_t>, kOuterRange * kInnerRange> viaHits{};
    std::atomic<uint32_t> innerRuns{0};
    std::atomic<uint32_t> badStatus{0};  // nested calls on the chain that were not refused
    std::atomic<uint32_t> badVia{0};     // loops on the second pool that failed
};

void innerTask(void* p, uint32_t, uint32_t) { static_cast<NestedLoop*>(p)->innerRuns.fetch_add(1); }
void innerTiled(void* p, uint32_t, uint32_t, uint32_t) { innerTask(p, 0, 0); }
void inner2D(void* p, uint32_t, uint32_t, uint32_t) { innerTask(p, 0, 0); }
void inner2DTiled(void* p, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { innerTask(p, 0, 0); }

void callTarget(NestedLoop* l) {
    QXB_ALG_STATUS st = QXB_STS_OK;
    switch (l->call) {
        case NestedCall::Loop1D:
            st = QXB_THREADPOOL_Compute1D(l->target, innerTask, l, 3);
            break;
        case NestedCall::Loop1DTiled:
            st = QXB_THREADPOOL_Compute1DTiled(l->target, innerTiled, l, 7, 2);
            break;
        case NestedCall::Loop2D:
            st = QXB_THREADPOOL_Compute2D(l->target, inner2D, l, 2, 3);
            break;
        case NestedCall::Loop2DTiled:
            st = QXB_THREADPOOL_Compute2DTiled(l->target, inner2DTiled, l, 5, 4, 2, 3);
            break;
        case NestedCall::Bind:
            st = QXB_THREADPOOL_BindThreadToCore(l->target, 0, 0);
            break;
        case NestedCall::Destroy:
            st = QXB_THREADPOOL_Destroy(l->target);
            break;
    }
    if (st != QXB_STS_ERR_HANDLE) l->badStatus.fetch_add(1);
}

struct ViaArg {
    NestedLoop* l;
    uint32_t outer;
};

void viaTask(void* p, uint32_t index, uint32_t) {
    const ViaArg* a = static_cast<const ViaArg*>(p);
    a->l->viaHits[a->outer * kInnerRange + index].fetch_add(1);
    callTarget(a->l);
}

void outerTask(void* p, uint32_t index, uint32_t) {
    NestedLoop* l = static_cast<NestedLoop*>(p);
    l->outerHits[index].fetch_add(1);
    if (l->via == nullptr) {
        callTarget(l);
        return;
    }
    ViaArg a{l, index};
    if (QXB_THREADPOOL_Compute1D(l->via, viaTask, &a, static_cast<int32_t>(kInnerRange)) != QXB_STS_OK) {
        l->badVia.fetch_add(1);
    }
}

void countTask(void* p, uint32_t index, uint32_t) { static_cast<std::atomic<uint32_t>*>(p)[index].fetch_add(1); }

// A task that calls a loop, the binding or Destroy of a pool whose loop it
// runs in (its own pool, or one further up through a loop of a second pool)
// deadlocked: the pool's execution mutex is held by the thread that waits for
// the task. Such calls are refused with QXB_STS_ERR_HANDLE and run nothing;
// the outer loop runs every index once, and the pool stays usable.
TEST(HostilePool, CallsIntoAPoolFromItsOwnLoopAreRefused) {
    Watchdog dog("nested pool calls", std::chrono::seconds(60));
    const NestedCall calls[] = {NestedCall::Loop1D,      NestedCall::Loop1DTiled, NestedCall::Loop2D,
                                NestedCall::Loop2DTiled, NestedCall::Bind,        NestedCall::Destroy};
    for (const int32_t threads : {1, 2, 4}) {
        for (const bool through : {false, true}) {
            for (const NestedCall call : calls) {
                SCOPED_TRACE(::testing::Message() << threads << " workers, call " << static_cast<int>(call)
                                                  << (through ? " through a second pool" : ""));
                TestPool pool(threads);
                TestPool second(3);
                auto l = std::make_unique<NestedLoop>();
                l->target = pool.get();
                l->via = through ? second.get() : nullptr;
                l->call = call;
                ASSERT_EQ(QXB_THREADPOOL_Compute1D(pool.get(), outerTask, l.get(), kOuterRange), QXB_STS_OK);
                for (uint32_t i = 0; i < kOuterRange; ++i) EXPECT_EQ(l->outerHits[i].load(), 1u) << i;
                if (through) {
                    for (uint32_t i = 0; i < kOuterRange * kInnerRange; ++i) EXPECT_EQ(l->viaHits[i].load(), 1u);
                }
                EXPECT_EQ(l->badStatus.load(), 0u);
                EXPECT_EQ(l->badVia.load(), 0u);
                EXPECT_EQ(l->innerRuns.load(), 0u);

                // Still alive and usable: a plain loop covers its range once.
                std::array<std::atomic<uint32_t>, 37> hits{};
                ASSERT_EQ(QXB_THREADPOOL_Compute1D(pool.get(), countTask, hits.data(), 37), QXB_STS_OK);
                for (uint32_t i = 0; i < hits.size(); ++i) EXPECT_EQ(hits[i].load(), 1u) << i;
            }
        }
    }
    dog.Disarm();
}

// The reflector kernels on matrices without rows or columns. Applying a
// reflector from the left to a matrix of no rows wrote its (missing) row 0,
// from the right to one of no columns its (missing) column 0, and the step
// forming the left factor wrote element (0, 0) and the first row or column
// of an empty block. Such calls change nothing, for a tau that counts as 0
// too; the canaries all around stay.
template <typename T>
void checkEmptyReflectorBlocks(T (*hm)(const T*, int32_t, T*, int32_t, QXBI_SIZE, T),
                               T (*mh)(const T*, int32_t, T*, int32_t, QXBI_SIZE, T),
                               void (*hm1)(T*, int32_t, QXBI_SIZE, T)) {
    constexpr T kCanary = T(7.25);
    const QXBI_SIZE sizes[] = {{0, 0}, {3, 0}, {0, 3}, {-1, 3}, {3, -1}, {INT32_MIN, 2}, {2, INT32_MIN}};
    for (const T tau : {T(0.5), T(0), T(1.5)}) {
        for (const QXBI_SIZE sz : sizes) {
            SCOPED_TRACE(::testing::Message() << sz.width << " x " << sz.height << ", tau " << tau);
            std::vector<T> v(16, T(0.75)), m(16, kCanary);
            if (sz.height < 1) {
                hm(v.data(), 1, m.data(), 4, sz, tau);
                for (const T x : m) ASSERT_EQ(x, kCanary) << "H M";
            }
            if (sz.width < 1) {
                mh(v.data(), 1, m.data(), 4, sz, tau);
                for (const T x : m) ASSERT_EQ(x, kCanary) << "M H";
            }
            hm1(m.data(), 4, sz, tau);
            for (const T x : m) ASSERT_EQ(x, kCanary) << "left factor step";
        }
    }
}

TEST(HostileMatrix, ReflectorKernelsOnEmptyBlocksWriteNothing) {
    checkEmptyReflectorBlocks<float>(
        [](const float* v, int32_t iv, float* m, int32_t st, QXBI_SIZE sz, float t) {
            QXBM_HouseholderHM_32f(v, iv, m, st, sz, t);
            return 0.0f;
        },
        [](const float* v, int32_t iv, float* m, int32_t st, QXBI_SIZE sz, float t) {
            QXBM_HouseholderMH_32f(v, iv, m, st, sz, t);
            return 0.0f;
        },
        QXBM_HouseholderHM1_32f);
    checkEmptyReflectorBlocks<double>(
        [](const double* v, int32_t iv, double* m, int32_t st, QXBI_SIZE sz, double t) {
            QXBM_HouseholderHM_64f(v, iv, m, st, sz, t);
            return 0.0;
        },
        [](const double* v, int32_t iv, double* m, int32_t st, QXBI_SIZE sz, double t) {
            QXBM_HouseholderMH_64f(v, iv, m, st, sz, t);
            return 0.0;
        },
        QXBM_HouseholderHM1_64f);
}

}  // namespace

namespace {

// The deque hull writes the vertices of a polyline of n points into room for
// n. A careless polyline that is not simple (a point repeated, points out of
// order) left more entries in the deque than it has points, and all of them
// were written: past the room of n points. Such a result is refused (outN = 0,
// the output untouched); a simple polyline gives its hull as before.
TEST(HostileHull, PolylineHullNeverWritesMoreVerticesThanPoints) {
    using Pts = std::vector<std::array<int32_t, 2>>;
    struct Case {
        Pts pts;
        Pts hull;  // empty: refused
    };
    // Per flag: the rows of a filled 4 x 3 rectangle (first and last pixel of
    // each row) give its corners; the others are not simple.
    const Pts rect = {{0, 0}, {3, 0}, {0, 1}, {3, 1}, {0, 2}, {3, 2}};
    const std::vector<Case> cases[2] = {{{rect, {{0, 2}, {0, 0}, {3, 0}, {3, 2}}}},
                                        {{rect, {{0, 2}, {0, 1}, {0, 0}, {3, 0}, {3, 1}, {3, 2}}},
                                         {{{0, 0}, {2, 0}, {2, 1}, {2, 1}}, {}},
                                         {{{2, 0}, {5, 0}, {0, 1}, {0, 1}, {0, 1}}, {}},
                                         {{{0, 0}, {3, 5}, {1, 3}, {3, 5}}, {}},
                                         {{{1, 0}, {4, 0}, {2, 1}, {3, 1}, {1, 1}}, {}}}};
    for (const uint32_t flag : {0u, 1u})
        for (const Case& c : cases[flag]) {
            const int32_t n = int32_t(c.pts.size());
            std::vector<int32_t> deque(2 * size_t(n));
            // Room for n points, then canaries.
            std::vector<int32_t> out(2 * size_t(n) + 64, int32_t(kCanary));
            uint32_t outN = uint32_t(kCanary);
            _QXBI_ConvexHullFromRowPoints(reinterpret_cast<const int32_t(*)[2]>(c.pts.data()), n, deque.data(), flag,
                                          reinterpret_cast<int32_t(*)[2]>(out.data()), &outN);
            for (size_t i = 2 * size_t(n); i < out.size(); ++i)
                ASSERT_EQ(out[i], int32_t(kCanary)) << "flag " << flag << " n " << n << ": written past the room";
            ASSERT_EQ(outN, uint32_t(c.hull.size())) << "flag " << flag << " n " << n;
            if (c.hull.empty()) {
                for (const int32_t v : out) ASSERT_EQ(v, int32_t(kCanary)) << "flag " << flag << " n " << n;
                continue;
            }
            for (size_t i = 0; i < c.hull.size(); ++i) {
                EXPECT_EQ(out[2 * i], c.hull[i][0]) << "flag " << flag << " vertex " << i;
                EXPECT_EQ(out[2 * i + 1], c.hull[i][1]) << "flag " << flag << " vertex " << i;
            }
        }
}

// Least area of a box around float points, by brute force in double: a side
// of the least box is flush with a line through two of the points.
double bruteBoxArea(const std::vector<std::array<float, 2>>& pts) {
    double best = INFINITY;
    for (size_t i = 0; i < pts.size(); ++i)
        for (size_t j = 0; j < pts.size(); ++j) {
            const double ex = double(pts[j][0]) - pts[i][0], ey = double(pts[j][1]) - pts[i][1];
            const double l = std::hypot(ex, ey);
            if (l == 0) continue;
            double u0 = INFINITY, u1 = -INFINITY, v0 = INFINITY, v1 = -INFINITY;
            for (const auto& q : pts) {
                const double u = (q[0] * ex + q[1] * ey) / l, v = (-q[0] * ey + q[1] * ex) / l;
                u0 = std::min(u0, u), u1 = std::max(u1, u), v0 = std::min(v0, v), v1 = std::max(v1, v);
            }
            best = std::min(best, (u1 - u0) * (v1 - v0));
        }
    return best;
}

// Float points within a millionth of a line: the float hull decides turns
// with an absolute tolerance, and its angular order of such points is no
// consistent order. It lost the far end of the set, and the point box came
// with found = 1 although points lay up to a fifth of its length outside it.
// A found box holds every point and has the least area.
TEST(HostileBox, FloatPointBoxOfNearlyCollinearPointsHoldsThem) {
    using Pts = std::vector<std::array<float, 2>>;
    const std::vector<Pts> cases = {{{-0.74473685f, -0.37236762f},
                                     {-0.514678597f, -0.257339478f},
                                     {0.112447664f, 0.056223426f},
                                     {0.564299226f, 0.282149225f},
                                     {0.743695438f, 0.371848226f},
                                     {-0.0184841286f, -0.0092412997f},
                                     {0.633366942f, 0.316683412f},
                                     {-0.844583869f, -0.422292739f},
                                     {-0.812365413f, -0.406181782f},
                                     {-0.18916975f, -0.0945841894f},
                                     {0.571094871f, 0.285548002f},
                                     {-0.767235041f, -0.38361752f}},
                                    {{0.374399215f, 0.187200293f},
                                     {-0.886144698f, -0.443071365f},
                                     {-0.481418312f, -0.240710109f},
                                     {-0.111961566f, -0.0559816323f},
                                     {-0.120488748f, -0.0602434203f},
                                     {-0.466940939f, -0.233469903f},
                                     {0.415760815f, 0.207881108f}}};
    for (const Pts& pts : cases) {
        const uint32_t n = uint32_t(pts.size());
        const QXBI_SIZE size{int32_t(n), int32_t(n)};
        uint64_t bytes = 0;
        _QXBI_PtEncloseBoxBufferSize_32f(size, &bytes);
        std::vector<uint8_t> buffer(bytes);
        float box[5];
        uint32_t found = 9;
        ASSERT_EQ(_QXBI_PtEncloseBox_32f(reinterpret_cast<const float(*)[2]>(pts.data()), size, n, &found, box,
                                         buffer.data()),
                  1)
            << "n " << n;
        ASSERT_EQ(found, 1u);
        const double a = box[4] / 57.29578, c = std::cos(a), s = std::sin(a);
        const double tol = 1e-6 * (box[2] + box[3]);
        for (const auto& q : pts) {
            const double dx = q[0] - double(box[0]), dy = q[1] - double(box[1]);
            EXPECT_LE(std::abs(dx * c + dy * s), box[2] / 2 + tol) << "n " << n << " point " << q[0] << ", " << q[1];
            EXPECT_LE(std::abs(-dx * s + dy * c), box[3] / 2 + tol) << "n " << n << " point " << q[0] << ", " << q[1];
        }
        EXPECT_LE(double(box[2]) * box[3], bruteBoxArea(pts) * 1.01 + 1e-12) << "n " << n;
    }
}

// Boxes of convex polygons given with repeated vertices (closed with the
// first vertex again, or every vertex twice): a repeated vertex is an edge of
// no length. The caliper resting on it was never chosen to move on and stayed
// behind while the others turned, and with every vertex doubled no two
// neighbouring edges showed the turn, so the polygon was taken for a segment.
// Either way the box missed vertices. The box is that of the polygon without
// the repeats: it holds every vertex, with the least area (mode 1) or, on a
// clockwise polygon, the least extent sum (mode 2).
TEST(HostileBox, PolygonBoxOfRepeatedVertices) {
    using qxtest::Pt;
    struct Case {
        std::vector<Pt> polygon;  // clockwise on the screen
        std::vector<int> repeat;  // per vertex, how often it is given
    };
    const std::vector<Case> cases = {{{{0, 0}, {4, 0}, {4, 3}, {0, 3}}, {1, 1, 1, 2}},
                                     {{{120, 124}, {465, 32}, {222, 557}}, {2, 2, 2}},
                                     {{{0, 0}, {10, 2}, {12, 9}, {3, 11}, {-2, 5}}, {1, 3, 1, 2, 1}},
                                     {{{5, 0}, {9, 4}, {5, 8}, {1, 4}}, {2, 1, 1, 1}}};
    for (const Case& c : cases) {
        for (const bool clockwise : {true, false})
            for (const uint32_t mode : {1u, 2u}) {
                if (mode == 2 && !clockwise) continue;  // the extent sum is kept on clockwise polygons only
                std::vector<Pt> given;
                for (size_t i = 0; i < c.polygon.size(); ++i) given.insert(given.end(), c.repeat[i], c.polygon[i]);
                if (!clockwise) std::reverse(given.begin(), given.end());
                const int32_t n = int32_t(given.size());
                std::vector<float> edges(2 * size_t(n));
                float box[5];
                QXBI_REG_EncloseBox(reinterpret_cast<const int32_t(*)[2]>(given.data()),
                                    reinterpret_cast<float(*)[2]>(edges.data()), n, mode, box);
                std::vector<float> fgiven;
                for (const Pt& p : given) fgiven.push_back(float(p[0])), fgiven.push_back(float(p[1]));
                float fbox[5];
                QXBI_REG_EncloseBox_32f(reinterpret_cast<const float(*)[2]>(fgiven.data()),
                                        reinterpret_cast<float(*)[2]>(edges.data()), n, mode, fbox);
                for (int i = 0; i < 5; ++i) EXPECT_EQ(box[i], fbox[i]) << "float form, n " << n;
                // Sides a and b: the extents + 1, side a along the angle.
                const double ca = std::cos(box[4]), sa = std::sin(box[4]);
                for (const Pt& p : c.polygon) {
                    const double dx = p[0] - double(box[0]), dy = p[1] - double(box[1]);
                    EXPECT_LE(std::abs(dx * ca + dy * sa), (box[2] - 1) / 2 + 1e-3) << "n " << n << " mode " << mode;
                    EXPECT_LE(std::abs(-dx * sa + dy * ca), (box[3] - 1) / 2 + 1e-3) << "n " << n << " mode " << mode;
                }
                double area = 0, sum = 0;
                qxtest::bruteBox(c.polygon, c.polygon, &area, &sum);
                const double got = mode == 1 ? double(box[2] - 1) * (box[3] - 1) : double(box[2] - 1) + (box[3] - 1);
                const double want = mode == 1 ? area : sum;
                EXPECT_NEAR(got, want, 1e-4 * want) << "n " << n << " mode " << mode << " clockwise " << clockwise;
            }
    }
}

// A loop whose tasks wait for a gate the test opens, so that a Destroy on
// another thread can be made to begin while the loop is surely in progress.
struct GatedLoop {
    std::array<std::atomic<uint32_t>, 40> hits{};
    std::atomic<uint32_t> started{0};
    std::atomic<bool> open{false};
};

void gatedTask(void* p, uint32_t index, uint32_t) {
    GatedLoop* g = static_cast<GatedLoop*>(p);
    g->started.fetch_add(1);
    while (!g->open.load()) std::this_thread::yield();
    g->hits[index].fetch_add(1);
}

uint32_t sumOf(const std::array<std::atomic<uint32_t>, 40>& hits) {
    uint32_t s = 0;
    for (const auto& h : hits) s += h.load();
    return s;
}

// Destroy on another thread while a loop is in progress stopped the workers
// under the loop: the shares they had not begun were never run, the loop
// call waited for them for ever, and the synchronisation objects it was
// waiting on were destroyed under it. Destroy now marks the pool dead, waits
// until the loop call has returned and only then ends the workers; a call
// that begins meanwhile is refused. Checked with each loop form in progress
// (1 to 4 workers): the loop runs every index once and returns 0, Destroy
// returns 0 after the last index ran, and the pool then refuses every call.
TEST(HostilePool, DestroyOnAnotherThreadWaitsForTheLoopInProgress) {
    Watchdog dog("Destroy during a loop", std::chrono::seconds(60));
    constexpr int32_t kRange = 40;
    for (const int32_t threads : {1, 2, 4}) {
        for (int form = 0; form < 3; ++form) {
            SCOPED_TRACE(::testing::Message() << threads << " workers, loop form " << form);
            TestPool owner(threads);
            QXB_THREADPOOL_HANDLE pool = owner.get();
            ASSERT_NE(pool, nullptr);
            GatedLoop g;
            std::atomic<QXB_ALG_STATUS> loopStatus{0xFFFFu};
            std::thread looper([&] {
                QXB_ALG_STATUS st = 0;
                if (form == 0) {
                    st = QXB_THREADPOOL_Compute1D(pool, gatedTask, &g, kRange);
                } else if (form == 1) {
                    st = QXB_THREADPOOL_Compute1DTiled(
                        pool,
                        [](void* p, uint32_t s, uint32_t c, uint32_t t) {
                            for (uint32_t i = s; i < s + c; ++i) gatedTask(p, i, t);
                        },
                        &g, kRange, 3);
                } else {
                    st = QXB_THREADPOOL_Compute2D(
                        pool, [](void* p, uint32_t i, uint32_t j, uint32_t t) { gatedTask(p, i * 8 + j, t); }, &g, 5,
                        8);
                }
                loopStatus.store(st);
            });
            while (g.started.load() == 0) std::this_thread::yield();
            std::atomic<QXB_ALG_STATUS> destroyStatus{0xFFFFu};
            std::atomic<uint32_t> runWhenDestroyed{0};
            std::thread destroyer([&] {
                const QXB_ALG_STATUS st = QXB_THREADPOOL_Destroy(pool);
                runWhenDestroyed.store(sumOf(g.hits));
                destroyStatus.store(st);
            });
            // Once the pool is marked dead, a new call is refused and the
            // loop in progress is let go.
            uint32_t count = 0;
            while (QXB_THREADPOOL_GetThreadsCnt(pool, &count) == QXB_STS_OK) std::this_thread::yield();
            EXPECT_EQ(QXB_THREADPOOL_Compute1D(pool, gatedTask, &g, 1), QXB_STS_ERR_HANDLE);
            g.open.store(true);
            looper.join();
            destroyer.join();
            EXPECT_EQ(loopStatus.load(), QXB_STS_OK);
            EXPECT_EQ(destroyStatus.load(), QXB_STS_OK);
            EXPECT_EQ(runWhenDestroyed.load(), static_cast<uint32_t>(kRange));
            for (int32_t i = 0; i < kRange; ++i) EXPECT_EQ(g.hits[static_cast<size_t>(i)].load(), 1u) << i;
            owner.destroyed();
            EXPECT_EQ(QXB_THREADPOOL_Destroy(pool), QXB_STS_ERR_HANDLE);
            EXPECT_EQ(QXB_THREADPOOL_BindThreadToCore(pool, 0, 0), QXB_STS_ERR_HANDLE);
        }
    }
    dog.Disarm();
}

// One thread submits loops back to back while another destroys the pool.
// Destroy used to tear the locks down under a loop call that had already
// passed its liveness check (ThreadSanitizer: a destroyed mutex in use, data
// races on the pool header). Now every call that was accepted runs its whole
// range once, the later ones are refused, and Destroy returns 0.
TEST(HostilePool, DestroyWhileAnotherThreadSubmitsLoops) {
    Watchdog dog("Destroy during submission", std::chrono::seconds(60));
    for (const int32_t threads : {1, 3}) {
        SCOPED_TRACE(::testing::Message() << threads << " workers");
        TestPool owner(threads);
        QXB_THREADPOOL_HANDLE pool = owner.get();
        ASSERT_NE(pool, nullptr);
        std::atomic<uint32_t> accepted{0}, wrong{0};
        std::thread submitter([&] {
            for (;;) {
                std::array<std::atomic<uint32_t>, 29> hits{};
                const QXB_ALG_STATUS st = QXB_THREADPOOL_Compute1D(pool, countTask, hits.data(), 29);
                if (st == QXB_STS_ERR_HANDLE) return;
                if (st != QXB_STS_OK) wrong.fetch_add(1);
                for (const auto& h : hits)
                    if (h.load() != 1) wrong.fetch_add(1);
                accepted.fetch_add(1);
            }
        });
        while (accepted.load() < 20) std::this_thread::yield();
        EXPECT_EQ(QXB_THREADPOOL_Destroy(pool), QXB_STS_OK);
        owner.destroyed();
        submitter.join();
        EXPECT_EQ(wrong.load(), 0u);
    }
    dog.Disarm();
}

void throwingTask(void*, uint32_t index, uint32_t) {
    if (index == 0) throw std::runtime_error("task failed");
}

void noTask(void*, uint32_t, uint32_t) {}

// A task that throws on the calling thread (one worker, or a loop of one
// index) let the exception out of the loop call with the pool's execution
// mutex still held: the next loop call on the pool hung for ever. On a
// worker thread the exception already ended the program. A task has no way
// to report failure, so an exception that leaves it now ends the program on
// whichever thread runs it, before the pool can be left in a broken state.
TEST(HostilePool, ATaskThatThrowsEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // One worker and a loop of several indices; several workers and a loop
    // of one index: in both the calling thread runs the task.
    const std::array<std::array<int32_t, 2>, 2> cases{{{1, 6}, {2, 1}}};
    for (const auto& c : cases) {
        const int32_t threads = c[0], range = c[1];
        EXPECT_DEATH(
            {
                TestPool pool(threads);
                try {
                    QXB_THREADPOOL_Compute1D(pool.get(), throwingTask, nullptr, range);
                } catch (const std::exception&) {
                    std::fprintf(stderr, "exception caught\n");
                }
                // Reached only when the exception came out of the loop call.
                Watchdog dog("a loop after a throwing task", std::chrono::seconds(5));
                QXB_THREADPOOL_Compute1D(pool.get(), noTask, nullptr, 4);
                dog.Disarm();
                std::exit(0);
            },
            "task failed")
            << threads << " workers, range " << range;
    }
}

// Create called again on the memory of a live pool zeroed the locks and
// records its workers were using and started a second set of workers on
// them: the first set was never joined, and Destroy then hung. Memory that
// holds a live pool is refused (QXB_STS_ERR_BAD_ARG, *handle untouched); the
// live pool goes on working, and after Destroy the memory can be used again.
TEST(HostilePool, CreateOnTheMemoryOfALivePoolIsRefused) {
    Watchdog dog("Create on a live pool", std::chrono::seconds(60));
    for (const int32_t threads : {1, 4}) {
        SCOPED_TRACE(::testing::Message() << threads << " workers");
        TestPool owner(threads);
        QXB_THREADPOOL_HANDLE pool = owner.get();
        ASSERT_NE(pool, nullptr);
        void* const mem = owner.memory();
        QXB_THREADPOOL_HANDLE again = nullptr;
        EXPECT_EQ(QXB_THREADPOOL_Create(threads, mem, owner.size(), owner.align(), &again), QXB_STS_ERR_BAD_ARG);
        EXPECT_EQ(again, nullptr);
        std::array<std::atomic<uint32_t>, 23> hits{};
        ASSERT_EQ(QXB_THREADPOOL_Compute1D(pool, countTask, hits.data(), 23), QXB_STS_OK);
        for (uint32_t i = 0; i < hits.size(); ++i) EXPECT_EQ(hits[i].load(), 1u) << i;
        EXPECT_EQ(QXB_THREADPOOL_Destroy(pool), QXB_STS_OK);
        owner.destroyed();
        ASSERT_EQ(QXB_THREADPOOL_Create(threads, mem, owner.size(), owner.align(), &again), QXB_STS_OK);
        EXPECT_EQ(again, mem);
        EXPECT_EQ(QXB_THREADPOOL_Destroy(again), QXB_STS_OK);
    }
    dog.Disarm();
}

}  // namespace
