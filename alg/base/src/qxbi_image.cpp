// Image argument checks, copy, set and element-type / layout conversion.
// The element loops are plain on purpose; let the compiler vectorise them
// (element-wise only, so results do not change): alg/base/CMakeLists.txt
// compiles this file at -O3.
#include "qxbi_image.h"

#include <cstring>

#include "qxbi_roi.h"

namespace {

using qx::base::empty;
using qx::base::map;
using qx::base::row;

// Interleaved image of `channels` channels: step >= channels x width, the
// product formed in 64 bits so huge widths cannot wrap into a pass.
QXB_ALG_STATUS checkInterleaved(const void* data, int32_t step, QXBI_SIZE size, int64_t channels) {
    // Checks run in the order null, size, step, so an image that fails several of them reports the
    // first. A negative step always fails the step test, because channels x width is at least 1.
    if (data == nullptr) return QXB_STS_ERR_NULL_PTR;
    if (size.width < 1 || size.height < 1) return QXB_STS_ERR_SIZE;
    // Step counts elements, not bytes, since row() adds it to a typed pointer. For example, three
    // channels of width 1000 need a step of at least 3000.
    if (channels * size.width > step) return QXB_STS_ERR_STEP;
    return QXB_STS_OK;
}

// All planes share one step, and each plane holds one element per pixel, so the step only has to
// reach the width. The planes array itself is checked before its entries are read.
template <int N>
QXB_ALG_STATUS checkPlanar(void* const planes[N], int32_t step, QXBI_SIZE size) {
    if (planes == nullptr) return QXB_STS_ERR_NULL_PTR;
    for (int c = 0; c < N; ++c)
        if (planes[c] == nullptr) return QXB_STS_ERR_NULL_PTR;
    if (size.width < 1 || size.height < 1) return QXB_STS_ERR_SIZE;
    if (step < size.width) return QXB_STS_ERR_STEP;
    return QXB_STS_OK;
}

template <typename T>
void copyBlock(const T* src, int32_t srcStep, T* dst, int32_t dstStep, QXBI_SIZE roi, int64_t channels) {
    // Like the other kernels here, this checks only for an empty region. Pointers and steps are
    // checked by the separate QXBI_CheckData functions.
    if (empty(roi)) return;
    // Each row moves width x channels x sizeof(T) bytes, and the size is formed in size_t. For
    // example, 640 pixels of three 8u channels is 1920 bytes. memmove keeps a row correct when
    // source and destination overlap, and destination padding past the width is left untouched.
    const size_t bytes = static_cast<size_t>(roi.width) * static_cast<size_t>(channels) * sizeof(T);
    for (int32_t y = 0; y < roi.height; ++y) std::memmove(row(dst, dstStep, y), row(src, srcStep, y), bytes);
}

// Interleaved N channels to N planes, converting each element to D.
template <int N, typename S, typename D>
void deinterleave(const S* src, int32_t srcStep, D* const dst[N], int32_t dstStep, QXBI_SIZE roi) {
    // Channel c of pixel x sits at s[N x + c]; for N = 3, channel 1 of pixel 2 is s[7]. Every
    // destination plane advances by the same dstStep, and each element is converted with
    // static_cast to D.
    if (empty(roi)) return;
    for (int32_t y = 0; y < roi.height; ++y) {
        const S* s = row(src, srcStep, y);
        D* d[N];
        for (int c = 0; c < N; ++c) d[c] = row(dst[c], dstStep, y);
        for (int32_t x = 0; x < roi.width; ++x)
            for (int c = 0; c < N; ++c) d[c][x] = static_cast<D>(s[static_cast<ptrdiff_t>(N) * x + c]);
    }
}

// N planes to interleaved N channels.
template <int N, typename T>
void interleave(const T* const src[N], int32_t srcStep, T* dst, int32_t dstStep, QXBI_SIZE roi) {
    // This is the reverse of deinterleave, with no element conversion. Pixel x of plane c lands at
    // d[N x + c], and every source plane steps by the same srcStep.
    if (empty(roi)) return;
    for (int32_t y = 0; y < roi.height; ++y) {
        const T* s[N];
        for (int c = 0; c < N; ++c) s[c] = row(src[c], srcStep, y);
        T* d = row(dst, dstStep, y);
        for (int32_t x = 0; x < roi.width; ++x)
            for (int c = 0; c < N; ++c) d[static_cast<ptrdiff_t>(N) * x + c] = s[c][x];
    }
}

// Assigns the value element by element. It backs every Set variant except 8u, which uses memset
// instead.
template <typename T>
void fill(T* dst, int32_t dstStep, QXBI_SIZE roi, T value) {
    if (empty(roi)) return;
    for (int32_t y = 0; y < roi.height; ++y) {
        T* d = row(dst, dstStep, y);
        for (int32_t x = 0; x < roi.width; ++x) d[x] = value;
    }
}

// Float to integer: below lo gives dlo; not below hi (NaN included) gives dhi;
// else truncation toward zero.
template <typename D>
struct SatFromFloat {
    // The bounds and the results returned outside them are chosen per target type in the
    // conversion table below.
    float lo, hi;
    D dlo, dhi;
    D operator()(float v) const {
        // NaN fails both comparisons, so it skips this test and the next one returns dhi. With the
        // 8u bounds: -0.5 gives 0, 254.9 gives 254, 255.0 gives 255 and 300 gives 255.
        if (v < lo) return dlo;
        // For 32s, hi is 2^31 itself, because INT32_MAX has no float form. The largest float below
        // 2^31, 2147483520, converts without overflow. lo = -2^31 is not below itself, so that
        // value is cast and lands exactly on INT32_MIN.
        if (!(v < hi)) return dhi;
        return static_cast<D>(v);
    }
};

template <typename D>
D clampInt(int32_t v, int32_t lo, int32_t hi) {
    // The value is clamped before it is narrowed, so the cast never wraps. With bounds 0..255, 300
    // gives 255 and -5 gives 0.
    return static_cast<D>(v < lo ? lo : (v > hi ? hi : v));
}

template <typename D>
struct Cast {
    // A bare static_cast with no rounding control or saturation. Use it only for conversions whose
    // range fits the target.
    template <typename S>
    D operator()(S v) const {
        return static_cast<D>(v);
    }
};

}  // namespace

extern "C" {

/* ---- checks ------------------------------------------------------------- */

#define QXBI_DEFINE_CHECKS(t)                                                                      \
    QXB_ALG_STATUS QXBI_CheckData_##t##_C1R(const void* data, int32_t step, QXBI_SIZE size) {      \
        return checkInterleaved(data, step, size, 1);                                              \
    }                                                                                              \
    QXB_ALG_STATUS QXBI_CheckData_##t##_C3R(const void* data, int32_t step, QXBI_SIZE size) {      \
        return checkInterleaved(data, step, size, 3);                                              \
    }                                                                                              \
    QXB_ALG_STATUS QXBI_CheckData_##t##_P3R(void* const planes[3], int32_t step, QXBI_SIZE size) { \
        return checkPlanar<3>(planes, step, size);                                                 \
    }

// The bodies ignore the element type, since the data is untyped and the step is compared in
// elements. Each type's C1R, C3R and P3R checks therefore behave the same and differ only in name.
QXBI_DEFINE_CHECKS(8u)
QXBI_DEFINE_CHECKS(16s)
QXBI_DEFINE_CHECKS(16u)
QXBI_DEFINE_CHECKS(32s)
QXBI_DEFINE_CHECKS(32u)
QXBI_DEFINE_CHECKS(32f)
QXBI_DEFINE_CHECKS(64f)
QXBI_DEFINE_CHECKS(32fc)
QXBI_DEFINE_CHECKS(64fc)
#undef QXBI_DEFINE_CHECKS

QXB_ALG_STATUS QXBI_CheckData_8u_C2R(const void* data, int32_t step, QXBI_SIZE size) {
    // Two-channel checks exist only for 8u. They pair with the 8u C2P2R and P2C2R copies.
    return checkInterleaved(data, step, size, 2);
}

QXB_ALG_STATUS QXBI_CheckData_8u_P2R(void* const planes[2], int32_t step, QXBI_SIZE size) {
    return checkPlanar<2>(planes, step, size);
}

// In the 4:2:0 layout, plane 0 is full width and planes 1 and 2 are half width, so width and
// height must both be even. A width of 640 needs steps of at least 640, 320 and 320. Plane heights
// and buffer lengths are not checked.
QXB_ALG_STATUS QXBI_CheckYUV420_8u_P3R(uint8_t* const planes[3], const int32_t steps[3], QXBI_SIZE size) {
    if (planes == nullptr || planes[0] == nullptr || planes[1] == nullptr || planes[2] == nullptr)
        return QXB_STS_ERR_NULL_PTR;
    if (steps == nullptr) return QXB_STS_ERR_NULL_PTR;
    if (size.width < 1 || size.height < 1 || (size.width & 1) != 0 || (size.height & 1) != 0) return QXB_STS_ERR_SIZE;
    if (steps[0] < size.width) return QXB_STS_ERR_STEP;
    if (size.width / 2 > steps[1]) return QXB_STS_ERR_STEP;
    if (size.width / 2 > steps[2]) return QXB_STS_ERR_STEP;
    return QXB_STS_OK;
}

/* ---- copy --------------------------------------------------------------- */

#define QXBI_DEFINE_COPY_C1(t, T)                                                                      \
    void _QXBI_Copy_##t##_C1R(const T* src, int32_t srcStep, T* dst, int32_t dstStep, QXBI_SIZE roi) { \
        copyBlock(src, srcStep, dst, dstStep, roi, 1);                                                 \
    }
// The single-channel copies cover every element type, complex included, and move whole elements of
// T per row.
QXBI_DEFINE_COPY_C1(8u, uint8_t)
QXBI_DEFINE_COPY_C1(16u, uint16_t)
QXBI_DEFINE_COPY_C1(16s, int16_t)
QXBI_DEFINE_COPY_C1(32s, int32_t)
QXBI_DEFINE_COPY_C1(32u, uint32_t)
QXBI_DEFINE_COPY_C1(32f, float)
QXBI_DEFINE_COPY_C1(64f, double)
QXBI_DEFINE_COPY_C1(32fc, QXBI_32FC)
QXBI_DEFINE_COPY_C1(64fc, QXBI_64FC)
#undef QXBI_DEFINE_COPY_C1

void _QXBI_Copy_8u_C3R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi) {
    copyBlock(src, srcStep, dst, dstStep, roi, 3);
}

// These split and merge three channels without changing the element type. _QXBI_Convert_8u_C3P3R
// and _QXBI_Convert_8u_P3C3R call the same kernels.
#define QXBI_DEFINE_COPY_PLANAR(t, T)                                                                             \
    void _QXBI_Copy_##t##_C3P3R(const T* src, int32_t srcStep, T* const dst[3], int32_t dstStep, QXBI_SIZE roi) { \
        deinterleave<3>(src, srcStep, dst, dstStep, roi);                                                         \
    }                                                                                                             \
    void _QXBI_Copy_##t##_P3C3R(const T* const src[3], int32_t srcStep, T* dst, int32_t dstStep, QXBI_SIZE roi) { \
        interleave<3>(src, srcStep, dst, dstStep, roi);                                                           \
    }
QXBI_DEFINE_COPY_PLANAR(8u, uint8_t)
QXBI_DEFINE_COPY_PLANAR(16u, uint16_t)
QXBI_DEFINE_COPY_PLANAR(16s, int16_t)
QXBI_DEFINE_COPY_PLANAR(32s, int32_t)
QXBI_DEFINE_COPY_PLANAR(32u, uint32_t)
QXBI_DEFINE_COPY_PLANAR(32f, float)
#undef QXBI_DEFINE_COPY_PLANAR

void _QXBI_Copy_8u_C2P2R(const uint8_t* src, int32_t srcStep, uint8_t* const dst[2], int32_t dstStep, QXBI_SIZE roi) {
    deinterleave<2>(src, srcStep, dst, dstStep, roi);
}

void _QXBI_Copy_8u_P2C2R(const uint8_t* const src[2], int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi) {
    interleave<2>(src, srcStep, dst, dstStep, roi);
}

/* ---- set ---------------------------------------------------------------- */

void _QXBI_Set_8u_C1R(uint8_t value, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi) {
    if (empty(roi)) return;
    // A 100 x 50 region with step 100 is filled by one 5000-byte memset. Otherwise each row fills
    // only width bytes, leaving the row padding alone.
    if (dstStep == roi.width) {  // rows back to back: one fill
        std::memset(dst, value, static_cast<size_t>(roi.width) * static_cast<size_t>(roi.height));
        return;
    }
    for (int32_t y = 0; y < roi.height; ++y) std::memset(row(dst, dstStep, y), value, static_cast<size_t>(roi.width));
}
void _QXBI_Set_16u_C1R(uint16_t value, uint16_t* dst, int32_t dstStep, QXBI_SIZE roi) {
    fill(dst, dstStep, roi, value);
}
void _QXBI_Set_16s_C1R(int16_t value, int16_t* dst, int32_t dstStep, QXBI_SIZE roi) { fill(dst, dstStep, roi, value); }
void _QXBI_Set_32s_C1R(int32_t value, int32_t* dst, int32_t dstStep, QXBI_SIZE roi) { fill(dst, dstStep, roi, value); }
void _QXBI_Set_32u_C1R(uint32_t value, uint32_t* dst, int32_t dstStep, QXBI_SIZE roi) {
    fill(dst, dstStep, roi, value);
}
// From 32f onward the value is the last argument, whereas the integer Set variants take it first.
void _QXBI_Set_32f_C1R(float* dst, int32_t dstStep, QXBI_SIZE roi, float value) { fill(dst, dstStep, roi, value); }
void _QXBI_Set_64f_C1R(double* dst, int32_t dstStep, QXBI_SIZE roi, double value) { fill(dst, dstStep, roi, value); }
void _QXBI_Set_32fc_C1R(QXBI_32FC* dst, int32_t dstStep, QXBI_SIZE roi, QXBI_32FC value) {
    fill(dst, dstStep, roi, value);
}
void _QXBI_Set_64fc_C1R(QXBI_64FC* dst, int32_t dstStep, QXBI_SIZE roi, QXBI_64FC value) {
    fill(dst, dstStep, roi, value);
}

/* ---- conversion --------------------------------------------------------- */

#define QXBI_DEFINE_CONVERT(s, d, S, D, suf, op)                                                               \
    void _QXBI_Convert_##s##d##_##suf(const S* src, int32_t srcStep, D* dst, int32_t dstStep, QXBI_SIZE roi) { \
        map(src, srcStep, dst, dstStep, roi, op);                                                              \
    }

// 8u, 16u and 16s convert exactly to every target listed, and every conversion to double is exact.
// Only 32s and 32u into float can lose low bits above 2^24; for example, 16777217 comes out as
// 16777216.
QXBI_DEFINE_CONVERT(8u, 16u, uint8_t, uint16_t, C1R, Cast<uint16_t>())
QXBI_DEFINE_CONVERT(8u, 16s, uint8_t, int16_t, C1R, Cast<int16_t>())
QXBI_DEFINE_CONVERT(8u, 32s, uint8_t, int32_t, C1R, Cast<int32_t>())
QXBI_DEFINE_CONVERT(8u, 32u, uint8_t, uint32_t, C1R, Cast<uint32_t>())
QXBI_DEFINE_CONVERT(16u, 32s, uint16_t, int32_t, C1R, Cast<int32_t>())
QXBI_DEFINE_CONVERT(16u, 32u, uint16_t, uint32_t, C1R, Cast<uint32_t>())
QXBI_DEFINE_CONVERT(16s, 32s, int16_t, int32_t, C1R, Cast<int32_t>())
QXBI_DEFINE_CONVERT(8u, 32f, uint8_t, float, C1R, Cast<float>())
QXBI_DEFINE_CONVERT(16u, 32f, uint16_t, float, C1R, Cast<float>())
QXBI_DEFINE_CONVERT(16s, 32f, int16_t, float, C1R, Cast<float>())
QXBI_DEFINE_CONVERT(32s, 32f, int32_t, float, C1R, Cast<float>())
QXBI_DEFINE_CONVERT(32u, 32f, uint32_t, float, C1R, Cast<float>())
QXBI_DEFINE_CONVERT(8u, 64f, uint8_t, double, C1R, Cast<double>())
QXBI_DEFINE_CONVERT(16s, 64f, int16_t, double, C1R, Cast<double>())
QXBI_DEFINE_CONVERT(16u, 64f, uint16_t, double, C1R, Cast<double>())
QXBI_DEFINE_CONVERT(32f, 8u, float, uint8_t, C1RSfs, (SatFromFloat<uint8_t>{0.0f, 255.0f, 0, 255}))
QXBI_DEFINE_CONVERT(32f, 16u, float, uint16_t, C1RSfs, (SatFromFloat<uint16_t>{0.0f, 65535.0f, 0, 65535}))
QXBI_DEFINE_CONVERT(32f, 16s, float, int16_t, C1RSfs, (SatFromFloat<int16_t>{-32768.0f, 32767.0f, -32768, 32767}))
QXBI_DEFINE_CONVERT(32f, 32s, float, int32_t, C1RSfs,
                    (SatFromFloat<int32_t>{-2147483648.0f, 2147483648.0f, INT32_MIN, INT32_MAX}))
QXBI_DEFINE_CONVERT(32s, 8u, int32_t, uint8_t, C1RSfs, [](int32_t v) { return clampInt<uint8_t>(v, 0, 255); })
QXBI_DEFINE_CONVERT(32s, 16s, int32_t, int16_t, C1RSfs, [](int32_t v) { return clampInt<int16_t>(v, -32768, 32767); })
#undef QXBI_DEFINE_CONVERT

void _QXBI_Convert_8u_C1C3R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi) {
    // Each gray value is copied into three channels, so destination rows need 3 x width elements.
    // For example, pixel 4 writes d[12], d[13] and d[14].
    if (empty(roi)) return;
    for (int32_t y = 0; y < roi.height; ++y) {
        const uint8_t* s = row(src, srcStep, y);
        uint8_t* d = row(dst, dstStep, y);
        for (int32_t x = 0; x < roi.width; ++x) {
            const uint8_t v = s[x];
            d[3 * static_cast<ptrdiff_t>(x)] = v;
            d[3 * static_cast<ptrdiff_t>(x) + 1] = v;
            d[3 * static_cast<ptrdiff_t>(x) + 2] = v;
        }
    }
}

void _QXBI_Convert_8u_C3P3R(const uint8_t* src, int32_t srcStep, uint8_t* const dst[3], int32_t dstStep,
                            QXBI_SIZE roi) {
    // This is the same kernel as _QXBI_Copy_8u_C3P3R. Since S and D are both uint8_t, no value
    // changes.
    deinterleave<3>(src, srcStep, dst, dstStep, roi);
}

void _QXBI_Convert_8u_P3C3R(const uint8_t* const src[3], int32_t srcStep, uint8_t* dst, int32_t dstStep,
                            QXBI_SIZE roi) {
    interleave<3>(src, srcStep, dst, dstStep, roi);
}

#define QXBI_DEFINE_CONVERT_C3P3(s, d, S, D)                                                           \
    void _QXBI_Convert_##s##d##_C3P3R(const S* src, int32_t srcStep, D* const dst[3], int32_t dstStep, \
                                      QXBI_SIZE roi) {                                                 \
        deinterleave<3>(src, srcStep, dst, dstStep, roi);                                              \
    }
// Splits and converts in a single pass, with each element going through static_cast. As with the
// C1 conversions, 32s and 32u planes into float may round above 2^24.
QXBI_DEFINE_CONVERT_C3P3(8u, 32f, uint8_t, float)
QXBI_DEFINE_CONVERT_C3P3(16u, 32f, uint16_t, float)
QXBI_DEFINE_CONVERT_C3P3(16s, 32f, int16_t, float)
QXBI_DEFINE_CONVERT_C3P3(32s, 32f, int32_t, float)
QXBI_DEFINE_CONVERT_C3P3(32u, 32f, uint32_t, float)
QXBI_DEFINE_CONVERT_C3P3(8u, 64f, uint8_t, double)
QXBI_DEFINE_CONVERT_C3P3(16s, 64f, int16_t, double)
QXBI_DEFINE_CONVERT_C3P3(16u, 64f, uint16_t, double)
#undef QXBI_DEFINE_CONVERT_C3P3

}  // extern "C"
