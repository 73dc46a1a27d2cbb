// Undistort-rectify maps (table, FPGA and HiSi layouts), rectification of
// 8-bit and float images with them, and point undistortion.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "qx_scratch.h"
#include "qx_simd.h"
#include "qxb3d_binostereo_rct.h"
#include "qxb3d_math.h"
#include "rct_map_body.h"

namespace qx::stereo {
namespace {

// Shape of every 3 × 3 matrix passed to the matrix routines.
constexpr QXBI_SIZE kSize33 = {3, 3};
// Bytes before each FPGA row's per-pixel records; as 8-byte units it is the 4 extra per row in the
// buffer size.
constexpr uint32_t kFpgaHeaderBytes = 32;
// Widest image whose columns the float rectification's 16-bit table holds.
constexpr int32_t kMaxTableColumns = 65536;

// Takes fx, cx, fy, cy from K[0], K[2], K[4], K[5] and only the first five distortion terms, in
// that order.
inline RectLens lensOf(const _QXB3D_BINOSTEREO_CAMERA_PARAM* cam) {
    return RectLens{cam->K[0],    cam->K[2],    cam->K[4],    cam->K[5],   cam->dist[0],
                    cam->dist[1], cam->dist[2], cam->dist[3], cam->dist[4]};
}

// The chunk of the level the processor offers; every level gives the same bits.
using RectChunkFn = void (*)(const RectRow&, uint32_t, RectChunkOut*);

// The form used when neither AVX-512 nor AVX2 is reported.
void rectChunkPlain(const RectRow& row, uint32_t c, RectChunkOut* out) { rectChunkN<4>(row, c, out); }

// Tried from the widest level down; FillRectMap asks once per call.
RectChunkFn rectChunkForm() {
    if (qx::common::simdAtLeast(qx::common::SimdLevel::kAvx512)) return rectChunkAvx512;
    if (qx::common::simdAtLeast(qx::common::SimdLevel::kAvx2)) return rectChunkAvx2;
    return rectChunkPlain;
}

// Stores through memcpy in host byte order, so the FPGA records can be written at any byte
// address.
inline void putU16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline void putU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Truncation toward zero saturated to the int32 range; not a number gives 0.
inline int32_t satI32(float f) {
    // Only not-a-number fails a comparison with itself.
    if (!(f == f)) return 0;
    // 2^31 is an exact float, and the largest float below it, 2147483520, converts without
    // overflow. Example: 3.7 gives 3 and -3.7 gives -3.
    if (f >= 2147483648.0f) return INT32_MAX;
    if (f <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(f);
}

// Shared by the three map layouts: fpga and uv may be null and are then not written; every other
// pointer must be set. It inverts the first three columns of P times R, fails with QXB_STS_ERR
// when the inverse routine does not return 1, then fills the maps. work must hold the size the
// _64f buffer-size query reports.
QXB_ALG_STATUS generate(uint32_t w, uint32_t h, const _QXB3D_BINOSTEREO_CAMERA_PARAM* cam, uint32_t shift,
                        const float* R, const float* P, uint32_t* offsets, uint8_t* weights, uint16_t* fpga, float* uv,
                        void* work) {
    if (!cam || !R || !P || !offsets || !weights || !work) return QXB_STS_ERR_NULL_PTR;
    // The inverse runs on doubles in the work.
    if (!qx::common::aligned8(work)) return QXB_STS_ERR_MEM_ADDR_ALIGN;
    // Receives (P·R)^-1 from the inverse routine, row by row.
    double iR[9];
    if (_QXB3D_BINOSTEREO_RCT_RectInverseMatrix(R, P, iR, work) != 1) return QXB_STS_ERR;
    _QXB3D_BINOSTEREO_RCT_FillRectMap(w, h, cam, shift, iR, offsets, weights, fpga, uv);
    return QXB_STS_OK;
}

// Maps n distorted pixel points to rectified ones: each is normalised with K, undistorted by
// fixed-point steps of the eight-term model, then sent through the first three columns of P times
// R with the homogeneous divide. store receives the point's index and result, so each caller picks
// its own output type.
template <typename Pt, typename Store>
void undistort(const Pt* points, int32_t n, const _QXB3D_BINOSTEREO_CAMERA_PARAM* cam, const float* R, const float* P,
               Store store) {
    // No points: nothing is written and P and R are not read.
    if (n < 1) return;
    // Skips P's fourth column (entries 3, 7 and 11).
    const float p33[9] = {P[0], P[1], P[2], P[4], P[5], P[6], P[8], P[9], P[10]};
    float m[9];
    _QXB3D_MATH_MAT_Mul_32f(p33, kSize33, R, kSize33, m, kSize33);
    const float fx = cam->K[0], cx = cam->K[2], fy = cam->K[4], cy = cam->K[5];
    const float* d = cam->dist;
    const float k1 = d[0], k2 = d[1], p1 = d[2], p2 = d[3], k3 = d[4], k4 = d[5], k5 = d[6], k6 = d[7];
    const float ifx = 1.0f / fx;
    const float ify = 1.0f / fy;
    for (int32_t i = 0; i < n; ++i) {
        const float x0 = (static_cast<float>(points[2 * i]) - cx) * ifx;
        const float y0 = (static_cast<float>(points[2 * i + 1]) - cy) * ify;
        float x = x0;
        float y = y0;
        // A fixed five steps with no convergence test; each takes the inverse radial factor and
        // the tangential shift at the current estimate and reapplies them to the original point.
        // With every term zero, q is 1, both shifts are 0 and the point stays (x0, y0).
        for (int32_t it = 0; it < 5; ++it) {
            const float r2 = x * x + y * y;
            // Inverse of the rational radial factor: the k4..k6 polynomial over the k1..k3 one.
            const float q = (1.0f + k4 * r2 + k5 * r2 * r2 + k6 * r2 * r2 * r2) /
                            (1.0f + k1 * r2 + k2 * r2 * r2 + k3 * r2 * r2 * r2);
            const float dx = 2.0f * p1 * x * y + p2 * (r2 + 2.0f * x * x);
            const float dy = p1 * (r2 + 2.0f * y * y) + 2.0f * p2 * x * y;
            x = (x0 - dx) * q;
            y = (y0 - dy) * q;
        }
        // With the product equal to the identity, X = x, Y = y and W = 1, so the result is the
        // normalised point.
        const float X = m[0] * x + m[1] * y + m[2];
        const float Y = m[3] * x + m[4] * y + m[5];
        const float W = m[6] * x + m[7] * y + m[8];
        // A W of zero gives infinite or not-a-number results, which the integer form saturates or
        // turns into 0.
        const float iw = 1.0f / W;
        store(i, X * iw, Y * iw);
    }
}

}  // namespace
}  // namespace qx::stereo

using namespace qx::stereo;

extern "C" {

// The size work must have for the 3 × 3 double inverse that generate passes it to.
void _QXB3D_BINOSTEREO_RCT_GeneUndistortRectMap_BufferSize_64f(uint64_t* bytes) {
    _QXB3D_MATH_MAT_Inv_BufferSize_64f(kSize33, bytes);
}

// Multiplies the first three columns of P by R in double and inverts the product; the result is
// the inverse routine's status, which generate takes as success only when it is 1.
int32_t _QXB3D_BINOSTEREO_RCT_RectInverseMatrix(const float R[9], const float P[12], double iR[9], void* work) {
    const double p33[9] = {P[0], P[1], P[2], P[4], P[5], P[6], P[8], P[9], P[10]};
    double r[9];
    for (int32_t k = 0; k < 9; ++k) r[k] = R[k];
    double pr[9];
    _QXB3D_MATH_MAT_Mul_64f(p33, kSize33, r, kSize33, pr, kSize33);
    return _QXB3D_MATH_MAT_Inv_64f(pr, iR, kSize33, work);
}

// For each output pixel (x, y) it applies iR to (x - shift, y, 1); rectDistort gives the source
// coordinates u, v and rectLand1 an offset, four packed weights and a source row. Whole chunks of
// kRectChunk columns go through the chosen vector form, the rest through the per-column steps.
// offsets and weights are always written, uv (two floats per pixel) and the FPGA rows only when
// given. Each FPGA row is a 32-byte header, with bytes 4..5 the lowest and 6..7 the highest landed
// source row, then 8 bytes per pixel: offset, then weights.
void _QXB3D_BINOSTEREO_RCT_FillRectMap(uint32_t w, uint32_t h, const _QXB3D_BINOSTEREO_CAMERA_PARAM* cam,
                                       uint32_t shift, const double iR[9], uint32_t* offsets, uint8_t* weights,
                                       uint16_t* fpga, float* uv) {
    const RectLens L = lensOf(cam);
    // Landing window of the truncated coordinates: 1 <= t <= size - 2, that is
    // 1 <= coordinate < size - 1, compared in double (exact for any size).
    const double uHi = static_cast<double>(w) - 1.0;
    const double vHi = static_cast<double>(h) - 1.0;
    // Example: w = 640 gives 32 + 5120 = 5152 bytes per row, which is 8 (w + 4), the per-row count
    // RectMapBufSize reports.
    const uint64_t recordBytes = kFpgaHeaderBytes + 8ull * w;
    // Whole chunks in vectors while the window bounds are exact floats.
    const bool vectorBounds = w <= (1u << 24) && h <= (1u << 24);
    const RectChunkFn chunk = rectChunkForm();
    // The per-row terms ry0..ry2 start at 0 and are set for each row below.
    RectRow row{iR, 0.0, 0.0, 0.0, static_cast<double>(shift), L, static_cast<float>(uHi), static_cast<float>(vHi), w};
    RectChunkOut co;
    for (uint32_t y = 0; y < h; ++y) {
        const uint64_t rowStart = static_cast<uint64_t>(y) * w;
        // fpga is addressed in bytes; y * recordBytes is a 64-bit product since recordBytes is
        // 64-bit.
        uint8_t* rec = fpga ? reinterpret_cast<uint8_t*>(fpga) + y * recordBytes : nullptr;
        bool anyLanded = false;
        // Source rows compared as the whole numbers they are (rows from 32768
        // on are no negative 16-bit values); the header keeps their low 16 bits.
        int32_t vMin = 0;
        int32_t vMax = 0;
        // Weights of the last landed pixel in the row: a pixel that does not land gets these in
        // its FPGA record, and all zeros before the row's first landing.
        uint8_t lastW[4] = {0, 0, 0, 0};
        const double yd = static_cast<double>(y);
        // The y terms of iR are computed once per row and reused by every column.
        row.ry0 = iR[1] * yd;
        row.ry1 = iR[4] * yd;
        row.ry2 = iR[7] * yd;
        for (uint32_t c = 0; c < w; c += kRectChunk) {
            // The last chunk of a row is shorter when w is not a multiple of kRectChunk.
            const uint32_t m = w - c < kRectChunk ? w - c : kRectChunk;
            const uint64_t idx = rowStart + c;
            float* cu = co.u;
            float* cv = co.v;
            uint32_t* cOff = co.off;
            uint32_t* cWt = co.wt;
            int32_t* cIv = co.iv;
            // Short chunks, and maps too large for exact float bounds, take the per-column path,
            // which sums in double.
            if (m == kRectChunk && vectorBounds) {
                chunk(row, c, &co);
            } else {
                for (uint32_t i = 0; i < m; ++i) {
                    const double x = static_cast<double>(c + i) - static_cast<double>(shift);
                    const float xw = static_cast<float>(iR[0] * x + row.ry0 + iR[2]);
                    const float yw = static_cast<float>(iR[3] * x + row.ry1 + iR[5]);
                    const float ww = static_cast<float>(iR[6] * x + row.ry2 + iR[8]);
                    rectDistort(L, xw, yw, ww, cu[i], cv[i]);
                    rectLand1(cu[i], cv[i], uHi, vHi, w, cOff + i, cWt + i, cIv + i);
                }
            }
            // 4 bytes per pixel for each: the offset, and the four weights.
            std::memcpy(offsets + idx, cOff, 4 * m);
            std::memcpy(weights + 4 * idx, cWt, 4 * m);
            if (uv) {
                for (uint32_t i = 0; i < m; ++i) {
                    uv[2 * (idx + i)] = cu[i];
                    uv[2 * (idx + i) + 1] = cv[i];
                }
            }
            if (!rec) continue;
            for (uint32_t i = 0; i < m; ++i) {
                // A packed weight of zero marks a pixel that did not land; only landed pixels
                // widen the row's source range.
                if (cWt[i] != 0) {
                    const int32_t sv = cIv[i];
                    if (!anyLanded) {
                        vMin = vMax = sv;
                        anyLanded = true;
                    } else {
                        if (sv < vMin) vMin = sv;
                        if (sv > vMax) vMax = sv;
                    }
                    std::memcpy(lastW, cWt + i, 4);
                }
                uint8_t* px = rec + kFpgaHeaderBytes + 8ull * (c + i);
                putU32(px, cOff[i]);
                std::memcpy(px + 4, lastW, 4);
            }
        }
        if (rec) {
            // The header is zeroed after the row's records are written and only its row range is
            // set; its other bytes stay 0.
            std::memset(rec, 0, kFpgaHeaderBytes);
            // A row with no landed pixel stores 0xFFFF in both fields.
            putU16(rec + 4, anyLanded ? static_cast<uint16_t>(vMin) : 0xFFFFu);
            putU16(rec + 6, anyLanded ? static_cast<uint16_t>(vMax) : 0xFFFFu);
        }
    }
}

// Table layout: offsets and weights only.
QXB_ALG_STATUS QXB3D_BINOSTEREO_RCT_GeneUndistortRectMap(uint32_t w, uint32_t h,
                                                         const _QXB3D_BINOSTEREO_CAMERA_PARAM* cam, uint32_t shift,
                                                         const float R[9], const float P[12], uint32_t* offsets,
                                                         uint8_t* weights, void* work) {
    return generate(w, h, cam, shift, R, P, offsets, weights, nullptr, nullptr, work);
}

// FPGA layout: also the per-row records in fpga.
QXB_ALG_STATUS QXB3D_BINOSTEREO_RCT_GeneUndistortRectMap_FPGA(uint32_t w, uint32_t h,
                                                              const _QXB3D_BINOSTEREO_CAMERA_PARAM* cam, uint32_t shift,
                                                              const float R[9], const float P[12], uint32_t* offsets,
                                                              uint8_t* weights, uint16_t* fpga, void* work) {
    return generate(w, h, cam, shift, R, P, offsets, weights, fpga, nullptr, work);
}

// HiSi layout: also the float source coordinates in uv, two per pixel.
QXB_ALG_STATUS QXB3D_BINOSTEREO_RCT_GeneUndistortRectMap_HiSi(uint32_t w, uint32_t h,
                                                              const _QXB3D_BINOSTEREO_CAMERA_PARAM* cam, uint32_t shift,
                                                              const float R[9], const float P[12], uint32_t* offsets,
                                                              uint8_t* weights, float* uv, void* work) {
    return generate(w, h, cam, shift, R, P, offsets, weights, nullptr, uv, work);
}

// Bytes of the layout's extra buffer: 8 per pixel for HiSi (two floats), and for any other layout
// 8 per pixel plus the 32-byte header per row, the FPGA record. Example: 640 × 480 gives 8 · 480 ·
// 644 = 2,472,960 bytes, and 2,457,600 for HiSi.
QXB_ALG_STATUS QXB3D_BINOSTEREO_RCT_RectMapBufSize(QXBI_SIZE size, uint32_t layout, uint64_t* bytes) {
    if (!bytes) return QXB_STS_ERR_NULL_PTR;
    // Layouts above HiSi are refused.
    if (size.width < 1 || size.height < 1 || layout > QXB3D_BINOSTEREO_RCT_LAYOUT_HISI) return QXB_STS_ERR_BAD_ARG;
    const uint64_t w = static_cast<uint64_t>(size.width);
    const uint64_t h = static_cast<uint64_t>(size.height);
    // Both counts are 8 x h x (w or w + 4); one that does not fit 64 bits is
    // refused rather than reported wrapped.
    const uint64_t row = layout == QXB3D_BINOSTEREO_RCT_LAYOUT_HISI ? w : w + kFpgaHeaderBytes / 8;
    if (h * row > UINT64_MAX / 8) return QXB_STS_ERR_BAD_ARG;
    *bytes = 8 * h * row;
    return QXB_STS_OK;
}

// Bilinear resampling of an 8-bit image through a map: each output pixel weights the source pixel
// at its offset, its right neighbour and the two pixels one row below by its four weight bytes,
// and shifts the sum right by 6, so weights summing to 64 give an average. Example: weights 16,
// 16, 16, 16 over 10, 20, 30, 40 give 1600 >> 6 = 25. The source has the output's size.
QXB_ALG_STATUS QXB3D_BINOSTEREO_RCT_RectifyImage(const uint8_t* src, const uint32_t* offsets, const uint8_t* weights,
                                                 int32_t w, int32_t h, uint8_t* dst) {
    if (!src || !offsets || !weights || !dst) return QXB_STS_ERR_NULL_PTR;
    // An empty image writes nothing and succeeds.
    if (w < 1 || h < 1) return QXB_STS_OK;
    const uint64_t count = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    const uint32_t step = static_cast<uint32_t>(w);
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* wt = weights + 4 * i;
        uint32_t packed;
        std::memcpy(&packed, wt, 4);
        // A caller's offset whose neighbours leave the image reads nothing.
        if (packed == 0 || static_cast<uint64_t>(offsets[i]) + step + 1 >= count) {
            dst[i] = 0;
            continue;
        }
        const uint8_t* s = src + offsets[i];
        // Each product is at most 255 · 255, so four of them cannot overflow the 32-bit sum.
        const uint32_t acc = s[0] * wt[0] + s[1] * wt[1] + s[step] * wt[2] + s[step + 1] * wt[3];
        dst[i] = static_cast<uint8_t>(acc >> 6);
    }
    return QXB_STS_OK;
}

// The same bilinear step on floats, with pixels skipped whose four sources multiply to less than
// FLT_EPSILON, such as a zero source. It also builds tableWidth entries per row: entry k holds the
// largest column whose value rounds up to k, so 3.2 reaches entry 4; entries no value reaches stay
// 0. A tableWidth of 0 or below leaves out the table.
QXB_ALG_STATUS QXB3D_BINOSTEREO_RCT_RectifyImage_F32(const float* src, const uint32_t* offsets, const uint8_t* weights,
                                                     int32_t w, int32_t h, int32_t tableWidth, uint16_t* rowTable,
                                                     float* dst) {
    if (!src || !offsets || !weights || !rowTable || !dst) return QXB_STS_ERR_NULL_PTR;
    if (w < 1 || h < 1) return QXB_STS_OK;
    const uint64_t tw = tableWidth > 0 ? static_cast<uint64_t>(tableWidth) : 0;
    // The table's 16-bit entries hold the columns 0..65535 only.
    if (tw > 0 && w > kMaxTableColumns) return QXB_STS_ERR_BAD_ARG;
    std::memset(rowTable, 0, static_cast<size_t>(tw * static_cast<uint64_t>(h) * sizeof(uint16_t)));
    const uint64_t count = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    const uint64_t step = static_cast<uint64_t>(w);
    for (int32_t y = 0; y < h; ++y) {
        uint16_t* table = rowTable + static_cast<uint64_t>(y) * tw;
        for (int32_t c = 0; c < w; ++c) {
            const uint64_t i = static_cast<uint64_t>(y) * step + static_cast<uint64_t>(c);
            // Cleared first so every skipped pixel reads 0.
            dst[i] = 0.0f;
            const uint64_t o = offsets[i];
            if (o + step + 1 >= count) continue;  // a neighbour outside the image
            const float a = src[o], b = src[o + 1], cc = src[o + step], d = src[o + step + 1];
            // Also false for not-a-number; a product that overflows to infinity passes. Example:
            // four sources of 0.5 give 0.0625 and pass.
            if (!(a * b * cc * d >= FLT_EPSILON)) continue;
            const uint8_t* wt = weights + 4 * i;
            // 0.015625 is 1/64, the weights' full scale.
            float x = (static_cast<float>(wt[0]) * a + static_cast<float>(wt[1]) * b + static_cast<float>(wt[2]) * cc +
                       static_cast<float>(wt[3]) * d) *
                      0.015625f;
            if (!std::isfinite(x)) {
                // Sources near the top of the float range overflow the weighted
                // sum (up to 64 times a value) though their mean fits: the same
                // sum in double, rounded once. A value still outside the float
                // range (a source that is not finite, or weights that sum past
                // 64) is no value.
                x = static_cast<float>((static_cast<double>(wt[0]) * a + static_cast<double>(wt[1]) * b +
                                        static_cast<double>(wt[2]) * cc + static_cast<double>(wt[3]) * d) *
                                       0.015625);
                if (!std::isfinite(x)) continue;
            }
            dst[i] = x;
            // Only values in (-1, tableWidth - 1] reach the table; values in (-1, 0] go to entry
            // 0.
            const float k = std::ceil(x);
            if (k >= 0.0f && k < static_cast<float>(tw)) {
                uint16_t& e = table[static_cast<uint64_t>(k)];
                // Columns increase along the row, so the entry ends as the last column that
                // reached it; column 0 leaves it at 0 either way.
                if (static_cast<uint32_t>(c) > e) e = static_cast<uint16_t>(c);
            }
        }
    }
    return QXB_STS_OK;
}

// Integer form: results truncated toward zero and saturated; the return is always 0.
int32_t _QXB3D_BINOSTEREO_RCT_UndistortPoints(const int32_t* points, int32_t n,
                                              const _QXB3D_BINOSTEREO_CAMERA_PARAM* cam, const float R[9],
                                              const float P[12], int32_t* out) {
    undistort(points, n, cam, R, P, [out](int32_t i, float x, float y) {
        out[2 * i] = satI32(x);
        out[2 * i + 1] = satI32(y);
    });
    return 0;
}

// Float form: results stored as computed; the return is always 0.
int32_t _QXB3D_BINOSTEREO_RCT_UndistortPoints_F32(const float* points, int32_t n,
                                                  const _QXB3D_BINOSTEREO_CAMERA_PARAM* cam, const float R[9],
                                                  const float P[12], float* out) {
    undistort(points, n, cam, R, P, [out](int32_t i, float x, float y) {
        out[2 * i] = x;
        out[2 * i + 1] = y;
    });
    return 0;
}

}  // extern "C"
