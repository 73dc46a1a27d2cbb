// Filters handed scratch blocks a careless caller places off the boundary of
// the elements the kernels keep in them: such a block is refused (nothing
// written, the block untouched), a block on that boundary gives the result of
// a 128-byte aligned one. Floating-point filters on values near the top of
// their range: a result inside the range stays finite.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "qxbi_gauss.h"
#include "qxbi_lens.h"
#include "qxbi_maxmin.h"
#include "qxbi_median.h"
#include "qxbi_morph.h"
#include "qxbi_remap.h"
#include "qxbi_resize.h"
#include "qx_simd.h"
#include "qx_test_image.h"
#include "qx_test_simd.h"

namespace {

using qx::common::SimdLevel;

constexpr int32_t kW = 13;
constexpr int32_t kH = 9;
constexpr uint8_t kBufferFill = 0xA5;
constexpr uint8_t kDstFill = 0x5A;

// The bytes of an image region before and after a call.
struct Outcome {
    std::vector<uint8_t> before;
    std::vector<uint8_t> after;
};

// One kernel on a fixed kW x kH input: `run` writes into an image of its own
// (filled with kDstFill, or the source itself for the in-place forms) with
// the given scratch block and reports that image's bytes.
struct ScratchCase {
    std::string name;
    uint64_t bytes;  // the size companion's count
    size_t align;    // the boundary of the elements kept in the scratch
    std::function<Outcome(uint8_t* buffer)> run;
};

template <typename T>
std::vector<uint8_t> bytesOf(const std::vector<T>& v) {
    std::vector<uint8_t> b(v.size() * sizeof(T));
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

// A source with a different value in nearly every pixel.
template <typename T>
std::vector<T> source() {
    std::vector<T> s(static_cast<size_t>(kW) * kH);
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<T>((i * 37) % 101);
    return s;
}

// dst = f(src, dst, buffer) out of place, dst starting as kDstFill bytes.
template <typename T, typename F>
Outcome outOfPlace(F f, uint8_t* buffer) {
    const std::vector<T> src = source<T>();
    std::vector<T> dst(src.size());
    std::memset(dst.data(), kDstFill, dst.size() * sizeof(T));
    Outcome o{bytesOf(dst), {}};
    f(src.data(), dst.data(), buffer);
    o.after = bytesOf(dst);
    return o;
}

// f(img, buffer) in place on a copy of the source.
template <typename T, typename F>
Outcome inPlace(F f, uint8_t* buffer) {
    std::vector<T> img = source<T>();
    Outcome o{bytesOf(img), {}};
    f(img.data(), buffer);
    o.after = bytesOf(img);
    return o;
}

// Every case at every scratch offset 0..7 from a 16-byte boundary.
void expectMisalignedScratchRefused(const std::vector<ScratchCase>& cases, const char* level) {
    for (const ScratchCase& c : cases) {
        qxtest::Scratch aligned(c.bytes);
        const Outcome ref = c.run(aligned.data());
        ASSERT_NE(ref.after, ref.before) << c.name << ": the aligned call writes";
        for (size_t off = 1; off < 8; ++off) {
            qxtest::Scratch buf(c.bytes, off);
            std::memset(buf.data(), kBufferFill, static_cast<size_t>(c.bytes));
            const Outcome o = c.run(buf.data());
            if (off % c.align != 0) {
                EXPECT_EQ(o.after, o.before) << c.name << " offset " << off << " at " << level;
                bool untouched = true;
                for (uint64_t i = 0; i < c.bytes; ++i) untouched = untouched && buf.data()[i] == kBufferFill;
                EXPECT_TRUE(untouched) << c.name << " offset " << off << " at " << level;
            } else {
                EXPECT_EQ(o.after, ref.after) << c.name << " offset " << off << " at " << level;
            }
        }
    }
}

// The same at every SIMD level this machine runs.
void expectMisalignedScratchRefusedAtEveryLevel(const std::vector<ScratchCase>& cases) {
    for (const SimdLevel level :
         qxtest::simdLevelsRun({SimdLevel::kPlain, SimdLevel::kSse42, SimdLevel::kAvx2, SimdLevel::kAvx512})) {
        qx::common::setSimdLevelCap(level);
        expectMisalignedScratchRefused(cases, qxtest::simdLevelName(level));
    }
    qx::common::setSimdLevelCap(SimdLevel::kAvx512);
}

constexpr QXBI_SIZE kRoi{kW, kH};

template <typename T>
using RectFn = void (*)(const T*, int32_t, T*, int32_t, QXBI_SIZE, QXBI_SIZE, void*);
template <typename T>
using RectInPlaceFn = void (*)(T*, int32_t, QXBI_SIZE, QXBI_SIZE, void*);
using SizeFn = void (*)(QXBI_SIZE, QXBI_SIZE, uint64_t*);

template <typename T>
ScratchCase rectCase(const char* name, RectFn<T> f, SizeFn size, QXBI_SIZE mask) {
    uint64_t bytes = 0;
    size(kRoi, mask, &bytes);
    return {name + std::string(" ") + std::to_string(mask.width) + "x" + std::to_string(mask.height), bytes, alignof(T),
            [f, mask](uint8_t* buffer) {
                return outOfPlace<T>([&](const T* s, T* d, uint8_t* b) { f(s, kW, d, kW, kRoi, mask, b); }, buffer);
            }};
}

template <typename T>
ScratchCase rectInPlaceCase(const char* name, RectInPlaceFn<T> f, SizeFn size, QXBI_SIZE mask) {
    uint64_t bytes = 0;
    size(kRoi, mask, &bytes);
    return {name + std::string(" ") + std::to_string(mask.width) + "x" + std::to_string(mask.height), bytes, alignof(T),
            [f, mask](uint8_t* buffer) {
                return inPlace<T>([&](T* img, uint8_t* b) { f(img, kW, kRoi, mask, b); }, buffer);
            }};
}

template <typename T>
using MeanFn = void (*)(const T*, int32_t, T*, int32_t, QXBI_SIZE, QXBI_SIZE, void*);

// The mean filter keeps column sums of ColT.
template <typename T, typename ColT>
ScratchCase meanCase(const char* name, MeanFn<T> f, void (*size)(QXBI_SIZE, uint64_t*)) {
    uint64_t bytes = 0;
    size(kRoi, &bytes);
    const QXBI_SIZE mask{5, 3};
    return {name, bytes, alignof(ColT), [f, mask](uint8_t* buffer) {
                return outOfPlace<T>([&](const T* s, T* d, uint8_t* b) { f(s, kW, d, kW, kRoi, mask, b); }, buffer);
            }};
}

template <typename T>
using LineFn = void (*)(const T*, int32_t, T*, int32_t, int32_t, int32_t, int32_t, void*);
template <typename T>
using LineInPlaceFn = void (*)(T*, int32_t, int32_t, int32_t, int32_t, void*);

// Line filters along the first column (stride kW), kernel 5, anchor 1.
template <typename T>
ScratchCase lineCase(const char* name, LineFn<T> f, void (*size)(int32_t, int32_t, uint64_t*)) {
    uint64_t bytes = 0;
    size(kH, 5, &bytes);
    return {name, bytes, alignof(T), [f](uint8_t* buffer) {
                return outOfPlace<T>([&](const T* s, T* d, uint8_t* b) { f(s, kW, d, kW, kH, 5, 1, b); }, buffer);
            }};
}

template <typename T>
ScratchCase lineInPlaceCase(const char* name, LineInPlaceFn<T> f, void (*size)(int32_t, int32_t, uint64_t*)) {
    uint64_t bytes = 0;
    size(kH, 5, &bytes);
    return {name, bytes, alignof(T),
            [f](uint8_t* buffer) { return inPlace<T>([&](T* img, uint8_t* b) { f(img, kW, kH, 5, 1, b); }, buffer); }};
}

// Maximum, minimum, mean and line filters, and the dynamic thresholds over
// the mean filter: elements of 2 bytes or more in scratch off their boundary
// were stored through misaligned pointers (UBSan reports each).
TEST(FilterHostileScratch, RectAndLineFiltersRefuseMisalignedScratch) {
    const QXBI_SIZE small{3, 3}, mid{7, 5}, row{5, 1}, col{1, 4};
    std::vector<ScratchCase> cases = {
        rectCase<uint16_t>("max 16u", _QXBI_FilterMax_16u_C1R, _QXBI_FilterMaxBufferSize_16u, small),
        rectCase<uint16_t>("min 16u", _QXBI_FilterMin_16u_C1R, _QXBI_FilterMinBufferSize_16u, mid),
        rectCase<int16_t>("max 16s", _QXBI_FilterMax_16s_C1R, _QXBI_FilterMaxBufferSize_16s, mid),
        rectCase<float>("max 32f", _QXBI_FilterMax_32f_C1R, _QXBI_FilterMaxBufferSize_32f, mid),
        rectCase<float>("min 32f", _QXBI_FilterMin_32f_C1R, _QXBI_FilterMinBufferSize_32f, row),
        rectCase<double>("max 64f", _QXBI_FilterMax_64f_C1R, _QXBI_FilterMaxBufferSize_64f, mid),
        rectCase<double>("min 64f", _QXBI_FilterMin_64f_C1R, _QXBI_FilterMinBufferSize_64f, col),
        rectInPlaceCase<int16_t>("max in place 16s", _QXBI_FilterMax_16s_C1IR, _QXBI_FilterMaxBufferSize_16s, small),
        rectInPlaceCase<int16_t>("min in place 16s", _QXBI_FilterMin_16s_C1IR, _QXBI_FilterMinBufferSize_16s, mid),
        rectInPlaceCase<float>("max in place 32f", _QXBI_FilterMax_32f_C1IR, _QXBI_FilterMaxBufferSize_32f, mid),
        meanCase<uint8_t, uint16_t>("mean 8u", _QXBI_FilterMean_8u_C1R, _QXBI_FilterMeanBufferSize_8u),
        meanCase<uint16_t, uint32_t>("mean 16u", _QXBI_FilterMean_16u_C1R, _QXBI_FilterMeanBufferSize_16u),
        meanCase<int16_t, uint32_t>("mean 16s", _QXBI_FilterMean_16s_C1R, _QXBI_FilterMeanBufferSize_16s),
        meanCase<float, float>("mean 32f", _QXBI_FilterMean_32f_C1R, _QXBI_FilterMeanBufferSize_32f),
        meanCase<double, double>("mean 64f", _QXBI_FilterMean_64f_C1R, _QXBI_FilterMeanBufferSize_64f),
        lineCase<uint16_t>("line max 16u", QXBI_FLT_VanherkMax_16u, QXBI_FLT_VanherkBufferSize_16u),
        lineCase<float>("line min 32f", QXBI_FLT_VanherkMin_32f, QXBI_FLT_VanherkBufferSize_32f),
        lineCase<double>("line max 64f", QXBI_FLT_VanherkMax_64f, QXBI_FLT_VanherkBufferSize_64f),
        lineInPlaceCase<int16_t>("line min in place 16s", QXBI_FLT_VanherkMin_16s_I, QXBI_FLT_VanherkBufferSize_16s),
        lineInPlaceCase<double>("line max in place 64f", QXBI_FLT_VanherkMax_64f_I, QXBI_FLT_VanherkBufferSize_64f),
    };
    // Dynamic thresholds: the mean image, then the mean filter's column sums.
    uint64_t bytes = 0;
    _QXBI_ThresholdDynMeanBufferSize_8u(kRoi, &bytes);
    cases.push_back({"threshold mean 8u", bytes, alignof(uint16_t), [](uint8_t* buffer) {
                         return outOfPlace<uint8_t>(
                             [&](const uint8_t* s, uint8_t* d, uint8_t* b) {
                                 _QXBI_ThresholdDynMean_8u_C1R(s, kW, d, kW, kRoi, QXBI_SIZE{5, 5}, -2, 0, b);
                             },
                             buffer);
                     }});
    _QXBI_ThresholdDynMeanBufferSize_32f(kRoi, &bytes);
    cases.push_back(
        {"threshold mean 32f", bytes, alignof(float), [](uint8_t* buffer) {
             const std::vector<float> src = source<float>();
             std::vector<uint8_t> dst(src.size(), kDstFill);
             Outcome o{dst, {}};
             _QXBI_ThresholdDynMean_32f8u_C1R(src.data(), kW, dst.data(), kW, kRoi, QXBI_SIZE{5, 5}, 0.5f, 1, buffer);
             o.after = dst;
             return o;
         }});
    expectMisalignedScratchRefusedAtEveryLevel(cases);
}

// The Gaussian keeps float factor tables and 32-bit running sums (64-bit for
// kernels with m > 203); the resize keeps 32-bit index and float weight
// tables and a float intermediate image (double for 64f). Scratch off those
// boundaries was used through misaligned pointers; the resize refuses it at
// every level, also where a vector form would not have used the block.
TEST(FilterHostileScratch, GaussAndResizeRefuseMisalignedScratch) {
    std::vector<ScratchCase> cases;
    for (const int32_t k : {3, 5, 700}) {
        const size_t align = k == 700 ? 8 : 4;
        uint64_t bytes = 0;
        _QXBI_FastGaussBufferSize_8u(kRoi, k, &bytes);
        cases.push_back({"gauss plain k " + std::to_string(k), bytes, align, [k](uint8_t* buffer) {
                             return outOfPlace<uint8_t>(
                                 [&](const uint8_t* s, uint8_t* d, uint8_t* b) {
                                     _QXBI_FastGauss_8u_C1R(s, kW, d, kW, kRoi, k, b);
                                 },
                                 buffer);
                         }});
        _QXBI_FastGaussBufferSize_8u_SSE(kRoi, k, &bytes);
        cases.push_back(
            {"gauss vector k " + std::to_string(k), bytes, align, [k](uint8_t* buffer) {
                 return inPlace<uint8_t>(
                     [&](uint8_t* img, uint8_t* b) { _QXBI_FastGauss_8u_C1R_SSE(img, kW, img, kW, kRoi, k, b); },
                     buffer);
             }});
    }
    // {destination size, code}: shrinks, enlargements, the 2:1 box halving.
    const std::vector<std::pair<QXBI_SIZE, uint32_t>> resizes = {
        {{5, 4}, 2u}, {{20, 11}, 16u}, {{6, 4}, 1u}, {{13, 3}, 4u}, {{7, 9}, 8u}};
    for (const auto& [dsz, code] : resizes) {
        const std::string tag =
            std::to_string(dsz.width) + "x" + std::to_string(dsz.height) + " code " + std::to_string(code);
        uint64_t b32 = 0, b64 = 0;
        _QXBI_ResizeBufferSize_32f(kRoi, dsz, &b32);
        _QXBI_ResizeBufferSize_64f(kRoi, dsz, &b64);
        auto resizeCase = [&](auto zero, auto fn, uint64_t bytes, size_t align, const char* type) {
            using T = decltype(zero);
            return ScratchCase{std::string("resize ") + type + " " + tag, bytes, align, [fn, dsz, code](uint8_t* b) {
                                   const std::vector<T> src = source<T>();
                                   std::vector<T> dst(static_cast<size_t>(dsz.width) * dsz.height);
                                   std::memset(dst.data(), kDstFill, dst.size() * sizeof(T));
                                   Outcome o{bytesOf(dst), {}};
                                   fn(src.data(), kW, kRoi, dst.data(), dsz.width, dsz, code, b);
                                   o.after = bytesOf(dst);
                                   return o;
                               }};
        };
        cases.push_back(resizeCase(uint8_t{}, _QXBI_Resize_8u_C1R, b32, 4, "8u"));
        cases.push_back(resizeCase(uint16_t{}, _QXBI_Resize_16u_C1R, b32, 4, "16u"));
        cases.push_back(resizeCase(int32_t{}, _QXBI_Resize_32s_C1R, b32, 4, "32s"));
        cases.push_back(resizeCase(float{}, _QXBI_Resize_32f_C1R, b32, 4, "32f"));
        cases.push_back(resizeCase(double{}, _QXBI_Resize_64f_C1R, b64, 8, "64f"));
    }
    expectMisalignedScratchRefusedAtEveryLevel(cases);
}

// The undistortion maps start with a record holding pointers: a buffer off
// an 8-byte boundary was written through a misaligned record. It is refused:
// neither the buffer nor *map is written.
TEST(FilterHostileScratch, UndistortionMapsRefuseMisalignedBuffer) {
    const float camera[9] = {30, 0, 6.5f, 0, 30, 4, 0, 0, 1};
    const QXBI_LEN_DISTORT_COEFS coefs{0.1f, -0.02f, 0.001f, 0.002f, 0, 0, 0, 0};
    uint64_t bytes = 0;
    _QXBI_LenUndoDistortBufferSize(kRoi, &bytes);
    const ScratchCase c{"undistortion maps", bytes, alignof(QXBI_LEN_UNDISTORT_MAP), [&](uint8_t* buffer) {
                            QXBI_LEN_UNDISTORT_MAP* canary = reinterpret_cast<QXBI_LEN_UNDISTORT_MAP*>(&bytes);
                            QXBI_LEN_UNDISTORT_MAP* map = canary;
                            _QXBI_LenUndoDistortInit(kRoi, camera, &coefs, buffer, &map);
                            if (map == canary) return Outcome{{0}, {0}};
                            // The maps through the record: what an undistortion would sample.
                            std::vector<float> xy(map->mapX, map->mapX + kW * kH);
                            xy.insert(xy.end(), map->mapY, map->mapY + kW * kH);
                            return Outcome{{0}, bytesOf(xy)};
                        }};
    expectMisalignedScratchRefused({c}, "plain");
}

// n bytes that end exactly at an unreadable page: a read past the last byte
// faults. Null where the system refuses the mapping.
class BytesBeforeAGuardPage {
public:
    explicit BytesBeforeAGuardPage(size_t n) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t body = (n + page - 1) / page * page;
        bytes_ = body + page;
        void* m = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) return;
        base_ = static_cast<uint8_t*>(m);
        mprotect(base_ + body, page, PROT_NONE);
        data_ = base_ + body - n;
    }
    ~BytesBeforeAGuardPage() {
        if (base_ != nullptr) munmap(base_, bytes_);
    }
    BytesBeforeAGuardPage(const BytesBeforeAGuardPage&) = delete;
    BytesBeforeAGuardPage& operator=(const BytesBeforeAGuardPage&) = delete;
    uint8_t* data() { return data_; }

private:
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
    size_t bytes_ = 0;
};

// The distortion renderer on one row of 2^24 + 4 pixels whose source ends
// at an unreadable page, with the identity model: the last index, 2^24 + 3,
// rounds up to 2^24 + 4 in single precision, so the last pixel's position
// passed the inside test and its floor indexed the pixel after the row (a
// read past the source). It samples the last pixel, as every exactly
// representable position samples its own. A column of that height is
// limited the same way on its rows.
TEST(FilterHostileWide, DistortionRendererOfARowPast2To24StaysInTheImage) {
    constexpr int32_t kLen = (1 << 24) + 4;
    const float camera[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const QXBI_LEN_DISTORT_COEFS none{0, 0, 0, 0, 0, 0, 0, 0};
    BytesBeforeAGuardPage src(kLen);
    if (src.data() == nullptr) GTEST_SKIP() << "no address space for the guarded source";
    for (int32_t i = 0; i < kLen; ++i) src.data()[i] = static_cast<uint8_t>(1 + i % 251);
    std::vector<uint8_t> dst(kLen, 0);
    _QXBI_LenDistort_8u_C1(src.data(), dst.data(), camera, &none, QXBI_SIZE{kLen, 1});
    EXPECT_EQ(dst[kLen - 1], src.data()[kLen - 1]);
    EXPECT_EQ(dst[kLen - 2], src.data()[kLen - 2]);
}

// ---------------------------------------------------------------------------
// Floating-point values near the top of their range: the results below lie
// well inside the range, but a sum formed on the way (the two middle values
// of an even-count median, the doubled and scaled taps of the cubic spline)
// passed it and turned the result into infinity or NaN.

// The median of an even count of floats is the mean of the two middle
// values; a + b overflowed for values above half the range.
// The two-value median and a 2 x 1 median filter over {a, b} against `want`
// (pixel 0 sees both values, pixel 1 only itself).
template <typename T, typename Median, typename Filter>
void ExpectEvenMedian(T a, T b, T want, Median median1, Filter filter) {
    T v[2] = {a, b}, buffer[2] = {0, 0}, median = 0;
    median1(v, 2, QXBI_SIZE{2, 1}, &median, buffer);
    EXPECT_EQ(median, want) << a << " " << b;
    T out[2] = {0, 0}, window[2] = {0, 0};
    filter(v, 2, out, 2, QXBI_SIZE{2, 1}, QXBI_SIZE{2, 1}, window);
    EXPECT_EQ(out[0], want) << a << " " << b;
    EXPECT_EQ(out[1], b);
}

TEST(FilterHostileValues, EvenCountMediansOfValuesNearTheTopOfTheRange) {
    const float fmax = std::numeric_limits<float>::max();
    const double dmax = std::numeric_limits<double>::max();
    struct F32 {
        float a, b;
    };
    for (const F32& c : std::vector<F32>{{3e38f, 3e38f}, {fmax, fmax}, {2.5e38f, 3e38f}, {-fmax, -3e38f}, {1, 2}}) {
        // The mean of the two middle values, formed exactly and rounded once.
        const float want = static_cast<float>((static_cast<double>(c.a) + c.b) / 2);
        ExpectEvenMedian<float>(c.a, c.b, want, _QXBI_Median_32f_C1R, _QXBI_FilterMedian_32f_C1R);
    }
    struct F64 {
        double a, b;
    };
    for (const F64& c : std::vector<F64>{{1.5e308, 1.5e308}, {dmax, dmax}, {1.25e308, 1.75e308}, {-dmax, -1e308}}) {
        const double want = static_cast<double>((static_cast<long double>(c.a) + c.b) / 2);
        ExpectEvenMedian<double>(c.a, c.b, want, _QXBI_Median_64f_C1R, _QXBI_FilterMedian_64f_C1R);
    }
}

// Catmull-Rom sample of a clamped image at (x, y) in long double: the taps
// at floor - 1 .. floor + 2 (indices clamped to the image, the fraction 0 at
// and beyond the last index), weighted by the spline's cubic weights.
template <typename T>
long double catmullRom(const std::vector<T>& img, int32_t w, int32_t h, double x, double y) {
    auto axis = [](double v, int32_t n, int32_t idx[4], long double* t) {
        const int32_t last = n - 1;
        int32_t i = last;
        *t = 0;
        if (v < 0) {
            i = 0;
        } else if (v < last) {
            i = static_cast<int32_t>(std::floor(v));
            *t = v - i;
        }
        for (int32_t k = 0; k < 4; ++k) idx[k] = std::clamp(i - 1 + k, 0, last);
    };
    auto weights = [](long double t, long double wt[4]) {
        wt[0] = (-t * t * t + 2 * t * t - t) / 2;
        wt[1] = (3 * t * t * t - 5 * t * t + 2) / 2;
        wt[2] = (-3 * t * t * t + 4 * t * t + t) / 2;
        wt[3] = (t * t * t - t * t) / 2;
    };
    int32_t ix[4], iy[4];
    long double tx = 0, ty = 0, wx[4], wy[4];
    axis(x, w, ix, &tx);
    axis(y, h, iy, &ty);
    weights(tx, wx);
    weights(ty, wy);
    long double s = 0;
    for (int32_t r = 0; r < 4; ++r)
        for (int32_t c = 0; c < 4; ++c) s += wy[r] * wx[c] * static_cast<long double>(img[iy[r] * w + ix[c]]);
    return s;
}

// Bicubic samples of images whose values lie between 0.4 and 0.75 of the
// type's largest value: every sample lies inside the range (the spline's
// overshoot is at most an eighth of the spread per axis), yet 2 pm and
// 5 p0 in the spline passed it, so the samplers and the bicubic remap
// returned NaN, even at whole positions where the sample is the pixel.
template <typename T, typename C, typename I1, typename I2, typename R>
void expectFiniteBicubicSamples(I1 interp1, I2 interp2, R remap, double relTol) {
    constexpr int32_t w = 5, h = 4;
    const double top = static_cast<double>(std::numeric_limits<T>::max());
    std::vector<T> img(w * h);
    for (int32_t i = 0; i < w * h; ++i) img[i] = static_cast<T>(top * (0.4 + 0.35 * ((i * 7) % 11) / 10.0));
    const std::vector<std::array<double, 2>> positions = {
        {1, 1},    {0, 0}, {2.5, 1.5},    {3.25, 2.75}, {0.5, 2.0}, {4, 3},       {3.9, 0},
        {-2, 1.5}, {7, 9}, {1.75, 0.125}, {2.0, 2.5},   {0.1, 3},   {3.5, 2.999}, {4.0, 0.5}};
    const int32_t n = static_cast<int32_t>(positions.size());
    std::vector<float> mx(n), my(n);
    std::vector<T> remapped(n, T(0));
    for (int32_t i = 0; i < n; ++i) {
        // The remap fills positions outside the image; keep its inside ones.
        mx[i] = std::clamp(static_cast<float>(positions[i][0]), 0.0f, float(w - 1));
        my[i] = std::clamp(static_cast<float>(positions[i][1]), 0.0f, float(h - 1));
    }
    const QXBI_REMAP_MAPS maps{mx.data(), my.data()};
    remap(img.data(), w, QXBI_SIZE{w, h}, remapped.data(), n, QXBI_SIZE{n, 1}, &maps, n, T(0), 4u);
    for (int32_t i = 0; i < n; ++i) {
        const double x = positions[i][0], y = positions[i][1];
        const long double want2 =
            catmullRom(img, w, h, static_cast<double>(static_cast<C>(x)), static_cast<double>(static_cast<C>(y)));
        const T got2 = interp2(img.data(), w, QXBI_SIZE{w, h}, static_cast<C>(x), static_cast<C>(y));
        EXPECT_TRUE(std::isfinite(got2)) << x << ", " << y;
        EXPECT_NEAR(static_cast<double>(got2 / want2), 1.0, relTol) << x << ", " << y;
        const long double want1 =
            catmullRom(std::vector<T>(img.begin(), img.begin() + w), w, 1, static_cast<double>(static_cast<C>(x)), 0.0);
        const T got1 = interp1(img.data(), w, static_cast<C>(x));
        EXPECT_TRUE(std::isfinite(got1)) << x;
        EXPECT_NEAR(static_cast<double>(got1 / want1), 1.0, relTol) << x;
        const long double wantR = catmullRom(img, w, h, mx[i], my[i]);
        EXPECT_TRUE(std::isfinite(remapped[i])) << mx[i] << ", " << my[i];
        EXPECT_NEAR(static_cast<double>(remapped[i] / wantR), 1.0, relTol) << mx[i] << ", " << my[i];
    }
    // At a whole position the sample is the pixel itself, exactly.
    EXPECT_EQ(interp2(img.data(), w, QXBI_SIZE{w, h}, C(2), C(1)), img[1 * w + 2]);
    EXPECT_EQ(interp1(img.data(), w, C(3)), img[3]);
}

TEST(FilterHostileValues, BicubicSamplesOfValuesNearTheTopOfTheRange) {
    expectFiniteBicubicSamples<float, float>(
        QXBI_GEO_Interp1D_BC_32f, QXBI_GEO_Interp2D_BC_32f,
        [](const float* s, int32_t ss, QXBI_SIZE sz, float* d, int32_t ds, QXBI_SIZE dz, const QXBI_REMAP_MAPS* m,
           int32_t ms, float fill,
           QXBI_INTERP_TYPE type) { _QXBI_Remap_32f_C1R(s, ss, sz, d, ds, dz, m, ms, fill, type); },
        1e-5);
    expectFiniteBicubicSamples<double, double>(
        QXBI_GEO_Interp1D_BC_64f, QXBI_GEO_Interp2D_BC_64f,
        [](const double* s, int32_t ss, QXBI_SIZE sz, double* d, int32_t ds, QXBI_SIZE dz, const QXBI_REMAP_MAPS* m,
           int32_t ms, double fill,
           QXBI_INTERP_TYPE type) { _QXBI_Remap_64f_C1R(s, ss, sz, d, ds, dz, m, ms, fill, type); },
        1e-12);
}

// Sobel derivatives of images whose values lie between half and 0.7 of the
// type's largest value: every derivative lies inside the range (at most
// four times the spread), but the first partial sum, four taps' worth,
// passed it and the fixed evaluation order gave infinity minus infinity.
template <typename T>
void expectFiniteSobel(void (*hori)(const T*, int32_t, T*, int32_t, QXBI_SIZE),
                       void (*vert)(const T*, int32_t, T*, int32_t, QXBI_SIZE), double tol) {
    constexpr int32_t w = 7, h = 5;  // inner rows of five: one vector step and one single pixel
    const long double top = std::numeric_limits<T>::max();
    for (const bool constant : {true, false}) {
        std::vector<T> img(w * h);
        for (int32_t i = 0; i < w * h; ++i)
            img[i] = static_cast<T>(top * (constant ? 0.625L : 0.5L + 0.2L * ((i * 5) % 9) / 8));
        std::vector<T> dh(w * h, T(-1)), dv(w * h, T(-1));
        hori(img.data(), w, dh.data(), w, QXBI_SIZE{w, h});
        vert(img.data(), w, dv.data(), w, QXBI_SIZE{w, h});
        auto p = [&](int32_t x, int32_t y) { return static_cast<long double>(img[y * w + x]); };
        for (int32_t y = 1; y < h - 1; ++y) {
            for (int32_t x = 1; x < w - 1; ++x) {
                const long double wantH = (p(x - 1, y + 1) + 2 * p(x, y + 1) + p(x + 1, y + 1)) -
                                          (p(x - 1, y - 1) + 2 * p(x, y - 1) + p(x + 1, y - 1));
                const long double wantV = (p(x + 1, y - 1) + 2 * p(x + 1, y) + p(x + 1, y + 1)) -
                                          (p(x - 1, y - 1) + 2 * p(x - 1, y) + p(x - 1, y + 1));
                EXPECT_TRUE(std::isfinite(dh[y * w + x]) && std::isfinite(dv[y * w + x])) << x << ", " << y;
                EXPECT_NEAR(static_cast<double>((dh[y * w + x] - wantH) / top), 0.0, tol) << x << ", " << y;
                EXPECT_NEAR(static_cast<double>((dv[y * w + x] - wantV) / top), 0.0, tol) << x << ", " << y;
            }
        }
        EXPECT_EQ(dh[0], T(0));
        EXPECT_EQ(dv[w * h - 1], T(0));
    }
}

TEST(FilterHostileValues, SobelOfValuesNearTheTopOfTheRange) {
    expectFiniteSobel<float>(_QXBI_FilterSobelHori_32f_C1R, _QXBI_FilterSobelVert_32f_C1R, 1e-6);
    expectFiniteSobel<double>(_QXBI_FilterSobelHori_64f_C1R, _QXBI_FilterSobelVert_64f_C1R, 1e-14);
}

// Resize of images whose values lie between 0.65 and 0.95 of the type's
// largest value: the cubic and Lanczos kernels have taps whose positive
// weights sum to more than 1, so a running sum passed the range although the
// sample lies inside it, and the pixel came out infinite or NaN. The resize
// is linear and scaling by a power of two is exact, so the image times 2^8
// must give exactly the resize of the image times 2^8.
template <typename T>
void expectFiniteResize(void (*resize)(const T*, int32_t, QXBI_SIZE, T*, int32_t, QXBI_SIZE, QXBI_INTERP_TYPE,
                                       uint8_t*),
                        void (*bufferSize)(QXBI_SIZE, QXBI_SIZE, uint64_t*)) {
    struct Case {
        QXBI_INTERP_TYPE type;
        QXBI_SIZE src, dst;
    };
    const std::vector<Case> cases = {{4, {3, 4}, {13, 3}},  {4, {20, 4}, {5, 3}}, {16, {3, 4}, {13, 3}},
                                     {16, {7, 4}, {40, 3}}, {4, {20, 4}, {1, 3}}, {16, {4, 9}, {4, 27}},
                                     {8, {5, 3}, {17, 11}}, {2, {6, 5}, {11, 9}}, {1, {9, 7}, {4, 3}}};
    const long double top = std::numeric_limits<T>::max();
    for (const Case& c : cases) {
        const int32_t n = c.src.width * c.src.height;
        std::vector<T> big(n), small(n);
        for (int32_t i = 0; i < n; ++i) {
            big[i] = static_cast<T>(top * (0.95L - 0.3L * ((i * 7) % 5) / 4));
            small[i] = std::ldexp(big[i], -8);
        }
        uint64_t bytes = 0;
        bufferSize(c.src, c.dst, &bytes);
        std::vector<double> buffer(static_cast<size_t>(bytes / 8 + 1));
        const int32_t m = c.dst.width * c.dst.height;
        std::vector<T> outBig(m, T(0)), outSmall(m, T(0));
        resize(big.data(), c.src.width, c.src, outBig.data(), c.dst.width, c.dst, c.type,
               reinterpret_cast<uint8_t*>(buffer.data()));
        resize(small.data(), c.src.width, c.src, outSmall.data(), c.dst.width, c.dst, c.type,
               reinterpret_cast<uint8_t*>(buffer.data()));
        for (int32_t i = 0; i < m; ++i) {
            ASSERT_TRUE(std::isfinite(outSmall[i]));
            EXPECT_EQ(outBig[i], std::ldexp(outSmall[i], 8))
                << "type " << c.type << " " << c.src.width << "x" << c.src.height << " to " << c.dst.width << "x"
                << c.dst.height << " pixel " << i;
        }
    }
}

TEST(FilterHostileValues, ResizeOfValuesNearTheTopOfTheRange) {
    expectFiniteResize<float>(_QXBI_Resize_32f_C1R, _QXBI_ResizeBufferSize_32f);
    expectFiniteResize<double>(_QXBI_Resize_64f_C1R, _QXBI_ResizeBufferSize_64f);
}

// Mean (box) filter of images whose values lie near the top of the type's
// range: every mean lies between the smallest and largest value of its
// window, but a running column or row sum passed the range and the result
// (and every later one in that column or row) came out infinite or NaN.
// The filter is linear and scaling by a power of two is exact, so the
// filter of the image must be exactly 2^8 times the filter of the image
// times 2^-8 (which stays far inside the range), in place as out of place;
// a long double box mean confirms it independently (up to the rounding the
// running sums carry, which follows the largest value of the image).
template <typename T>
void expectFiniteMean(void (*mean)(const T*, int32_t, T*, int32_t, QXBI_SIZE, QXBI_SIZE, void*),
                      void (*bufferSize)(QXBI_SIZE, uint64_t*), double relTol) {
    struct Case {
        QXBI_SIZE roi, mask;
        bool mixed;  // huge values in the upper rows only, ordinary ones below
    };
    const std::vector<Case> cases = {{{7, 5}, {3, 3}, false}, {{9, 6}, {4, 2}, false}, {{5, 5}, {5, 5}, false},
                                     {{1, 6}, {1, 4}, false}, {{8, 1}, {5, 1}, false}, {{13, 9}, {2, 7}, true},
                                     {{11, 8}, {3, 3}, true}, {{6, 7}, {6, 1}, true}};
    const long double top = std::numeric_limits<T>::max();
    for (const Case& c : cases) {
        const int32_t w = c.roi.width, h = c.roi.height, n = w * h;
        std::vector<T> big(n), small(n);
        for (int32_t i = 0; i < n; ++i) {
            const long double f = 0.95L - 0.45L * ((i * 7) % 5) / 4;
            const bool huge = !c.mixed || i / w < h / 2;
            big[i] = static_cast<T>((huge ? top * f : f) * (i % 3 == 1 ? -1 : 1));
            if (!c.mixed) big[i] = std::fabs(big[i]);  // same-sign windows overflow most
            small[i] = std::ldexp(big[i], -8);
        }
        uint64_t bytes = 0;
        bufferSize(c.roi, &bytes);
        std::vector<double> buffer(static_cast<size_t>(bytes / 8 + 1));
        std::vector<T> outBig(n, T(0)), outSmall(n, T(0)), inPlace = big;
        // The running sums carry rounding errors of the largest values.
        long double scale = 0;
        for (const T v : big) scale = std::max(scale, std::fabs(static_cast<long double>(v)));
        for (const SimdLevel level :
             qxtest::simdLevelsRun({SimdLevel::kPlain, SimdLevel::kSse42, SimdLevel::kAvx2, SimdLevel::kAvx512})) {
            qx::common::setSimdLevelCap(level);
            const std::string tag = std::string(qxtest::simdLevelName(level)) + " " + std::to_string(w) + "x" +
                                    std::to_string(h) + " mask " + std::to_string(c.mask.width) + "x" +
                                    std::to_string(c.mask.height) + " pixel ";
            mean(big.data(), w, outBig.data(), w, c.roi, c.mask, buffer.data());
            mean(small.data(), w, outSmall.data(), w, c.roi, c.mask, buffer.data());
            inPlace = big;
            mean(inPlace.data(), w, inPlace.data(), w, c.roi, c.mask, buffer.data());
            const int32_t bx = c.mask.width >> 1, by = c.mask.height >> 1;
            auto reflect = [](int32_t i, int32_t len) { return i < 0 ? -1 - i : (i >= len ? 2 * len - 1 - i : i); };
            for (int32_t i = 0; i < n; ++i) {
                ASSERT_TRUE(std::isfinite(outSmall[i])) << tag << i;
                EXPECT_EQ(outBig[i], std::ldexp(outSmall[i], 8)) << tag << i;
                EXPECT_EQ(inPlace[i], std::ldexp(outSmall[i], 8)) << tag << i << " in place";
                long double sum = 0;
                for (int32_t dy = 0; dy < c.mask.height; ++dy)
                    for (int32_t dx = 0; dx < c.mask.width; ++dx)
                        sum += big[reflect(i / w - by + dy, h) * w + reflect(i % w - bx + dx, w)];
                const long double want = sum / (static_cast<long double>(c.mask.width) * c.mask.height);
                EXPECT_LE(static_cast<double>(std::fabs(outBig[i] - want) / scale), relTol) << tag << i;
            }
        }
        qx::common::setSimdLevelCap(SimdLevel::kAvx512);
    }
}

TEST(FilterHostileValues, MeanOfValuesNearTheTopOfTheRange) {
    expectFiniteMean<float>(_QXBI_FilterMean_32f_C1R, _QXBI_FilterMeanBufferSize_32f, 1e-5);
    expectFiniteMean<double>(_QXBI_FilterMean_64f_C1R, _QXBI_FilterMeanBufferSize_64f, 1e-13);
}

}  // namespace

// Images stored bottom-up: row y lies y rows before row 0 in memory and the
// row step is negative, which the image convention allows. Every filter must
// give such an image exactly the result it gives the same pixels stored top
// down, at every SIMD level (the vector paths form row addresses and decide
// their fast paths from the step). The mean filter reads its whole source
// before it writes, so a destination one row or one pixel off the source
// gives the result of a separate destination too.
namespace {

// Runs body at every SIMD level this CPU offers, the usable level restored after.
template <typename Body>
void forEachLevel(Body body) {
    for (const SimdLevel level :
         qxtest::simdLevelsRun({SimdLevel::kPlain, SimdLevel::kSse42, SimdLevel::kAvx2, SimdLevel::kAvx512})) {
        qx::common::setSimdLevelCap(level);
        body(level);
    }
    qx::common::setSimdLevelCap(SimdLevel::kAvx512);
}

// w x h elements in rows of w + 3, row y at memory row h - 1 - y (topDown
// false) or at memory row y (topDown true).
template <typename T>
struct StoredImage {
    StoredImage(QXBI_SIZE size, bool topDown)
        : w(size.width), h(size.height), stride(size.width + 3), down(topDown), mem(static_cast<size_t>(h) * stride) {}
    T* data() { return mem.data() + (down ? 0 : static_cast<size_t>(h - 1) * stride); }
    int32_t step() const { return down ? stride : -stride; }
    T& at(int32_t x, int32_t y) { return mem[static_cast<size_t>(down ? y : h - 1 - y) * stride + x]; }
    int32_t w, h, stride;
    bool down;
    std::vector<T> mem;
};

// A pixel value spread over the type's range.
template <typename T>
T spreadValue(int32_t x, int32_t y) {
    const int64_t v = (37 * x + 101 * y + ((x * y) % 7) * 29) % 251;
    if constexpr (std::is_floating_point_v<T>) return static_cast<T>(v) * T(0.75) - T(90);
    if constexpr (std::is_signed_v<T>)
        return static_cast<T>((v - 125) * (static_cast<int64_t>(std::numeric_limits<T>::max()) / 126));
    return static_cast<T>(v * (static_cast<int64_t>(std::numeric_limits<T>::max()) / 250));
}

// run(src, srcStep, dst, dstStep) on the top-down and the bottom-up layout.
template <typename S, typename D, typename Run>
void expectBottomUpAsTopDown(const std::string& name, QXBI_SIZE srcSize, QXBI_SIZE dstSize, Run run) {
    StoredImage<S> top(srcSize, true), bottom(srcSize, false);
    for (int32_t y = 0; y < srcSize.height; ++y)
        for (int32_t x = 0; x < srcSize.width; ++x) top.at(x, y) = bottom.at(x, y) = spreadValue<S>(x, y);
    forEachLevel([&](SimdLevel level) {
        StoredImage<D> want(dstSize, true), got(dstSize, false);
        run(top.data(), top.step(), want.data(), want.step());
        run(bottom.data(), bottom.step(), got.data(), got.step());
        for (int32_t y = 0; y < dstSize.height; ++y)
            for (int32_t x = 0; x < dstSize.width; ++x)
                ASSERT_EQ(std::memcmp(&got.at(x, y), &want.at(x, y), sizeof(D)), 0)
                    << name << " " << srcSize.width << "x" << srcSize.height << " at " << x << "," << y << " "
                    << qxtest::simdLevelName(level);
    });
}

TEST(FilterHostileSteps, BottomUpImagesGiveTheTopDownResult) {
    std::vector<uint8_t> scratch(1 << 18);
    uint8_t* buf = scratch.data();  // 8-byte aligned, larger than every count below
    // The explicit vector forms need SSE4.1 whatever the level cap.
    const bool sse = static_cast<int>(qx::common::detectSimdLevel()) >= static_cast<int>(SimdLevel::kSse42);
    for (const QXBI_SIZE r : {QXBI_SIZE{1, 1}, QXBI_SIZE{37, 21}, QXBI_SIZE{9, 70}}) {
        for (const QXBI_SIZE m :
             {QXBI_SIZE{3, 3}, QXBI_SIZE{5, 5}, QXBI_SIZE{7, 7}, QXBI_SIZE{2, 4}, QXBI_SIZE{17, 17}}) {
            const std::string mk = " mask " + std::to_string(m.width) + "x" + std::to_string(m.height);
            expectBottomUpAsTopDown<uint8_t, uint8_t>("max 8u" + mk, r, r, [&](auto s, int32_t ss, auto d, int32_t ds) {
                _QXBI_FilterMax_8u_C1R(s, ss, d, ds, r, m, buf);
            });
            expectBottomUpAsTopDown<uint16_t, uint16_t>(
                "min 16u" + mk, r, r,
                [&](auto s, int32_t ss, auto d, int32_t ds) { _QXBI_FilterMin_16u_C1R(s, ss, d, ds, r, m, buf); });
            expectBottomUpAsTopDown<float, float>("min 32f" + mk, r, r, [&](auto s, int32_t ss, auto d, int32_t ds) {
                _QXBI_FilterMin_32f_C1R(s, ss, d, ds, r, m, buf);
            });
            expectBottomUpAsTopDown<int16_t, int16_t>(
                "max 16s in place" + mk, r, r, [&](const int16_t* s, int32_t ss, int16_t* d, int32_t ds) {
                    for (int32_t y = 0; y < r.height; ++y)
                        std::memcpy(d + static_cast<int64_t>(y) * ds, s + static_cast<int64_t>(y) * ss,
                                    sizeof(int16_t) * static_cast<size_t>(r.width));
                    _QXBI_FilterMax_16s_C1IR(d, ds, r, m, buf);
                });
            expectBottomUpAsTopDown<uint8_t, uint8_t>(
                "median 8u" + mk, r, r,
                [&](auto s, int32_t ss, auto d, int32_t ds) { _QXBI_FilterMedian_8u_C1R(s, ss, d, ds, r, m); });
            expectBottomUpAsTopDown<float, float>("median 32f" + mk, r, r, [&](auto s, int32_t ss, auto d, int32_t ds) {
                _QXBI_FilterMedian_32f_C1R(s, ss, d, ds, r, m, reinterpret_cast<float*>(buf));
            });
            if (m.width > r.width || m.height > r.height) continue;
            if (sse)
                expectBottomUpAsTopDown<uint8_t, uint8_t>("median sse" + mk, r, r,
                                                          [&](auto s, int32_t ss, auto d, int32_t ds) {
                                                              _QXBI_FilterMedian_8u_C1R_SSE(s, ss, d, ds, r, m, buf);
                                                          });
            expectBottomUpAsTopDown<int16_t, int16_t>(
                "mean 16s" + mk, r, r,
                [&](auto s, int32_t ss, auto d, int32_t ds) { _QXBI_FilterMean_16s_C1R(s, ss, d, ds, r, m, buf); });
            expectBottomUpAsTopDown<double, double>("mean 64f" + mk, r, r, [&](auto s, int32_t ss, auto d, int32_t ds) {
                _QXBI_FilterMean_64f_C1R(s, ss, d, ds, r, m, buf);
            });
            expectBottomUpAsTopDown<uint8_t, uint8_t>("threshold mean" + mk, r, r,
                                                      [&](auto s, int32_t ss, auto d, int32_t ds) {
                                                          _QXBI_ThresholdDynMean_8u_C1R(s, ss, d, ds, r, m, 2, 0, buf);
                                                      });
        }
        expectBottomUpAsTopDown<uint16_t, uint16_t>(
            "median 3x3 16u", r, r,
            [&](auto s, int32_t ss, auto d, int32_t ds) { _QXBI_FilterMedian3x3_16u_C1R(s, ss, d, ds, r); });
        for (const int32_t k : {1, 3, 11}) {
            if (k != 1 && (r.width < 3 * (k / 3) + 1 || r.height < 3 * (k / 3) + 1)) continue;
            expectBottomUpAsTopDown<uint8_t, uint8_t>(
                "gauss k " + std::to_string(k), r, r,
                [&](auto s, int32_t ss, auto d, int32_t ds) { _QXBI_FastGauss_8u_C1R(s, ss, d, ds, r, k, buf); });
            if (sse)
                expectBottomUpAsTopDown<uint8_t, uint8_t>("gauss vector k " + std::to_string(k), r, r,
                                                          [&](auto s, int32_t ss, auto d, int32_t ds) {
                                                              _QXBI_FastGauss_8u_C1R_SSE(s, ss, d, ds, r, k, buf);
                                                          });
        }
        if (r.width >= 2 && r.height >= 2)
            expectBottomUpAsTopDown<uint8_t, uint8_t>("erode", r, r, [&](auto s, int32_t ss, auto d, int32_t ds) {
                _QXBI_Erode3x3_8u_C1R(s, ss, d, ds, r, 2, buf);
            });
        expectBottomUpAsTopDown<uint8_t, int16_t>("sobel", r, r, [&](auto s, int32_t ss, auto d, int32_t ds) {
            _QXBI_FilterSobelVert_8u16s_C1R(s, ss, d, ds, r);
        });
        expectBottomUpAsTopDown<uint8_t, uint8_t>("otsu", r, r, [&](auto s, int32_t ss, auto d, int32_t ds) {
            _QXBI_AdpThresholdOtsu_8u_C1R(s, ss, d, ds, r);
        });
        const QXBI_SIZE dsts[] = {{1, 1}, {2 * r.width + 1, 2 * r.height + 1}, {r.width / 2 + 1, r.height / 3 + 1}};
        for (const QXBI_SIZE dz : dsts)
            for (const uint32_t code : {1u, 2u, 4u, 16u}) {
                const std::string tag = " code " + std::to_string(code) + " to " + std::to_string(dz.width) + "x" +
                                        std::to_string(dz.height);
                expectBottomUpAsTopDown<uint8_t, uint8_t>("resize 8u" + tag, r, dz,
                                                          [&](auto s, int32_t ss, auto d, int32_t ds) {
                                                              _QXBI_Resize_8u_C1R(s, ss, r, d, ds, dz, code, buf);
                                                          });
                expectBottomUpAsTopDown<float, float>("resize 32f" + tag, r, dz,
                                                      [&](auto s, int32_t ss, auto d, int32_t ds) {
                                                          _QXBI_Resize_32f_C1R(s, ss, r, d, ds, dz, code, buf);
                                                      });
                std::vector<float> mx(static_cast<size_t>(dz.width) * dz.height), my(mx.size());
                for (size_t i = 0; i < mx.size(); ++i) {
                    mx[i] = static_cast<float>((i * 7919) % 1000) * 0.001f * (r.width + 1) - 0.5f;
                    my[i] = static_cast<float>((i * 104729) % 1000) * 0.001f * (r.height + 1) - 0.5f;
                }
                const QXBI_REMAP_MAPS maps{mx.data(), my.data()};
                expectBottomUpAsTopDown<uint8_t, uint8_t>(
                    "remap 8u" + tag, r, dz, [&](auto s, int32_t ss, auto d, int32_t ds) {
                        _QXBI_Remap_8u_C1R(s, ss, r, d, ds, dz, &maps, dz.width, 9, code);
                    });
                expectBottomUpAsTopDown<int16_t, int16_t>(
                    "remap 16s" + tag, r, dz, [&](auto s, int32_t ss, auto d, int32_t ds) {
                        _QXBI_Remap_16s_C1R(s, ss, r, d, ds, dz, &maps, dz.width, 9, code);
                    });
                expectBottomUpAsTopDown<float, float>(
                    "remap 32f" + tag, r, dz, [&](auto s, int32_t ss, auto d, int32_t ds) {
                        _QXBI_Remap_32f_C1R(s, ss, r, d, ds, dz, &maps, dz.width, 9.0f, code);
                    });
            }
    }
}

// The mean filter with its destination on the source, one row or one pixel
// before or after it, against a separate destination.
template <typename T>
void expectMeanOverOwnSource(MeanFn<T> mean, void (*size)(QXBI_SIZE, uint64_t*)) {
    for (const QXBI_SIZE r : {QXBI_SIZE{13, 9}, QXBI_SIZE{40, 5}})
        for (const QXBI_SIZE m : {QXBI_SIZE{3, 3}, QXBI_SIZE{4, 5}, QXBI_SIZE{13, 5}}) {
            const int32_t w = r.width, h = r.height;
            std::vector<T> src(static_cast<size_t>(w) * h);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) src[static_cast<size_t>(y) * w + x] = spreadValue<T>(x, y);
            uint64_t bytes = 0;
            size(r, &bytes);
            qxtest::Scratch buffer(bytes);
            forEachLevel([&](SimdLevel level) {
                std::vector<T> want(src.size());
                mean(src.data(), w, want.data(), w, r, m, buffer.data());
                for (const int32_t off : {0, w, -w, 1, -1}) {
                    std::vector<T> mem(src.size() + 2 * static_cast<size_t>(w));
                    T* s = mem.data() + w;
                    std::copy(src.begin(), src.end(), s);
                    mean(s, w, s + off, w, r, m, buffer.data());
                    ASSERT_EQ(std::memcmp(s + off, want.data(), sizeof(T) * want.size()), 0)
                        << sizeof(T) << "-byte mean " << w << "x" << h << " mask " << m.width << "x" << m.height
                        << " destination " << off << " elements off at " << qxtest::simdLevelName(level);
                }
            });
        }
}

TEST(FilterHostileSteps, MeanWithTheDestinationOverItsSource) {
    expectMeanOverOwnSource<uint8_t>(_QXBI_FilterMean_8u_C1R, _QXBI_FilterMeanBufferSize_8u);
    expectMeanOverOwnSource<uint16_t>(_QXBI_FilterMean_16u_C1R, _QXBI_FilterMeanBufferSize_16u);
    expectMeanOverOwnSource<int16_t>(_QXBI_FilterMean_16s_C1R, _QXBI_FilterMeanBufferSize_16s);
    expectMeanOverOwnSource<float>(_QXBI_FilterMean_32f_C1R, _QXBI_FilterMeanBufferSize_32f);
    expectMeanOverOwnSource<double>(_QXBI_FilterMean_64f_C1R, _QXBI_FilterMeanBufferSize_64f);
}

// Fast Gaussian of images narrower and lower than the support of kernels of
// tens of thousands of pixels and more: every output sees both ends of its
// line and is renormalised by the Gaussian mass of the window positions inside
// the line. Reference: the zero-extended triple-box sum of the line divided by
// that mass, both in double, a row pass then a column pass (one grey level of
// rounding per pass, as the plain filter's own test allows).
std::vector<uint8_t> gaussLineReference(const std::vector<uint8_t>& in, int32_t u) {
    const int64_t m = u + 1;
    const int32_t half = (3 * u + 1) >> 1, len = static_cast<int32_t>(in.size());
    const double s2 = (static_cast<double>(m) * m - 1) / 4.0;
    const double peak = static_cast<double>(m) * m * m / std::sqrt(2 * M_PI * s2);
    // Coefficient j of (1 + z + ... + z^(m-1))^3: the number of ways to write
    // j as a sum of three terms in 0 .. m - 1 (inclusion and exclusion).
    auto pairs = [](int64_t n) { return n >= 2 ? n * (n - 1) / 2 : int64_t{0}; };
    auto coef = [&](int64_t j) {
        return pairs(j + 2) - 3 * pairs(j - m + 2) + 3 * pairs(j - 2 * m + 2) - pairs(j - 3 * m + 2);
    };
    std::vector<uint8_t> out(in.size());
    for (int32_t x = 0; x < len; ++x) {
        double sum = 0, mass = 0;
        const double centre = (u & 1) ? x + 0.5 : x;
        for (int32_t p = 0; p < len; ++p) {
            sum += static_cast<double>(coef(int64_t{p} - x - half + 3 * int64_t{u})) * in[p];
            mass += std::exp(-(p - centre) * (p - centre) / (2 * s2)) * peak;
        }
        out[x] = static_cast<uint8_t>(std::min(255.0, std::trunc(sum / mass)));
    }
    return out;
}

TEST(FilterHostileValues, GaussOfImagesFarNarrowerThanTheKernel) {
    struct Case {
        int32_t w, h, u;
        bool everyLevel;  // the SIMD form at every level, else at the best one
    };
    // The last one passed before: a kernel whose tables still hold the mass.
    const Case cases[] = {
        {1, 1, 262144, true}, {3, 2, 100000, false}, {4, 1, 100000, false}, {2, 3, 100000, false}, {5, 3, 5000, true}};
    for (const Case& c : cases) {
        const int32_t k = 3 * c.u + 1, w = c.w, h = c.h;
        std::vector<uint8_t> src(static_cast<size_t>(w) * h);
        for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(60 + (i * 53) % 150);
        // The row pass, then the column pass on its result.
        std::vector<uint8_t> want(src.size());
        for (int32_t y = 0; y < h; ++y) {
            const std::vector<uint8_t> row(src.begin() + y * w, src.begin() + (y + 1) * w);
            const std::vector<uint8_t> out = gaussLineReference(row, c.u);
            std::copy(out.begin(), out.end(), want.begin() + y * w);
        }
        for (int32_t x = 0; x < w; ++x) {
            std::vector<uint8_t> col(static_cast<size_t>(h));
            for (int32_t y = 0; y < h; ++y) col[y] = want[static_cast<size_t>(y) * w + x];
            const std::vector<uint8_t> out = gaussLineReference(col, c.u);
            for (int32_t y = 0; y < h; ++y) want[static_cast<size_t>(y) * w + x] = out[y];
        }
        uint64_t plainBytes = 0, simdBytes = 0;
        _QXBI_FastGaussBufferSize_8u({w, h}, k, &plainBytes);
        _QXBI_FastGaussBufferSize_8u_SSE({w, h}, k, &simdBytes);
        qxtest::Scratch plain(plainBytes), simd(simdBytes);
        auto expectNear = [&](const std::vector<uint8_t>& out, const std::string& form) {
            for (size_t i = 0; i < src.size(); ++i)
                ASSERT_LE(std::abs(int(out[i]) - int(want[i])), 2)
                    << w << "x" << h << " k " << k << " pixel " << i << " " << form;
        };
        std::vector<uint8_t> out(src.size(), 0), inPlace = src;
        _QXBI_FastGauss_8u_C1R(src.data(), w, out.data(), w, {w, h}, k, plain.data());
        _QXBI_FastGauss_8u_C1R(inPlace.data(), w, inPlace.data(), w, {w, h}, k, plain.data());
        expectNear(out, "plain form");
        EXPECT_EQ(inPlace, out) << w << "x" << h << " k " << k << " plain form in place";
        const std::vector<SimdLevel> levels =
            c.everyLevel
                ? qxtest::simdLevelsRun({SimdLevel::kPlain, SimdLevel::kSse42, SimdLevel::kAvx2, SimdLevel::kAvx512})
                : std::vector<SimdLevel>{SimdLevel::kAvx512};
        for (const SimdLevel level : levels) {
            qx::common::setSimdLevelCap(level);
            std::vector<uint8_t> simdOut(src.size(), 0);
            _QXBI_FastGauss_8u_C1R_SSE(src.data(), w, simdOut.data(), w, {w, h}, k, simd.data());
            EXPECT_EQ(simdOut, out) << w << "x" << h << " k " << k << " at " << qxtest::simdLevelName(level);
        }
        qx::common::setSimdLevelCap(SimdLevel::kAvx512);
    }
}

}  // namespace
