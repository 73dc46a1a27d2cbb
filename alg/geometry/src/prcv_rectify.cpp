// Undistortion and rectification maps, the Q15 remap through them, point
// undistortion and the image-argument checks.
//
// Handle: a 128-byte head holding the area addresses (in order), in bytes
// 112..115 the mark of the operation and element type that filled it and, in
// its last 8 bytes, the map size given to Init; then the areas, each rounded
// up to 128 bytes. The caller's buffer may have any alignment, so the maps
// are reached through Un<T>. A remap takes only a handle of its own layout
// and element type: the maps of a float handle read as double run past the
// handle's end, and a stereo handle holds other areas where a mono handle
// holds its second plane and the table.
//
// Source positions are range-checked in the map's type before they are
// converted to integers: a non-finite or huge position (z' = 0, strong
// distortion) is simply outside and gives 0. The 32f stereo offset map stores
// every position whose 2 x 2 neighbourhood leaves the image as the offset -1,
// which decodes to column -1 and so to "outside"; inside offsets are r·w + c.
#include "prcv_rectify.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "prcv_rectify_map.h"
#include "prcv_undistort_internal.h"
#include "prm_core.h"
#include "prm_matrix.h"
#include "qx_simd.h"

namespace qx::geometry {
namespace {

constexpr int64_t kHeadBytes = 128;
constexpr int64_t kTableBytes = 8192;
constexpr int kMaxAreas = 15;
constexpr int64_t kSizeOffset = 120;  // two int32 in the head's last 8 bytes
constexpr int64_t kMarkOffset = 112;  // uint32, behind the largest count of areas (9)

enum class Op { kMono, kStereo, kUndistort };

// The mark of the handles that Init of operation op fills in element type T.
// Mono and undistort handles share their layout (two map planes and the
// table), and either remap reads the other's handle as its own.
template <class T>
uint32_t handleMark(Op op) {
    const uint32_t layout = op == Op::kStereo ? 2 : 1;
    return 0x52430000u | layout << 8 | static_cast<uint32_t>(sizeof(T));
}

// The areas of an operation's handle, in memory order.
struct Layout {
    int count = 0;
    void* areas[kMaxAreas] = {};
    uint64_t total = 0;
};

// Carves the handle from base (null: the byte count only): the head, the
// map planes of w·h elements, the table, the 4-byte planes. -22 when the
// handle would exceed 2^31 - 1 bytes (the carver checks every product and
// sum: w·h·8 leaves 64 bits long before w and h leave 32 bits). w, h >= 1.
template <class T>
PR_STATUS makeLayout(Op op, QXBI_SIZE size, void* base, Layout* lay) {
    const uint64_t pixels = static_cast<uint64_t>(size.width) * static_cast<uint64_t>(size.height);  // below 2^62
    const int maps = op == Op::kStereo ? 4 : 2;
    const int maps4 = op == Op::kStereo && sizeof(T) == 4 ? 4 : 0;
    qx::common::ScratchCarver carver(base);
    carver.takeBytes(kHeadBytes);
    // Planes as bytes: the caller's buffer may have any alignment.
    auto add = [&](void* p) { lay->areas[lay->count++] = p; };
    for (int i = 0; i < maps; ++i) add(carver.take<unsigned char>(pixels, sizeof(T)));
    add(carver.takeBytes(kTableBytes));
    for (int i = 0; i < maps4; ++i) add(carver.take<unsigned char>(pixels, 4));
    if (carver.overflow() || carver.bytes() > static_cast<uint64_t>(INT32_MAX)) return PR_STS_ERR_OVERFLOW;
    lay->total = carver.bytes();
    return PR_STS_OK;
}

bool badSize(QXBI_SIZE s) { return s.width < 1 || s.height < 1; }

template <class T>
PR_STATUS bufferSize(Op op, QXBI_SIZE size, uint64_t* persistent, uint64_t* scratch) {
    if (!persistent || !scratch) return PR_STS_ERR_NULL;
    if (badSize(size)) return PR_STS_ERR_IMAGE_SIZE;
    Layout lay;
    const PR_STATUS st = makeLayout<T>(op, size, nullptr, &lay);
    if (st != PR_STS_OK) return st;
    uint64_t inv = 0;
    const PR_STATUS ist =
        sizeof(T) == 4 ? PRM_MATRIX_MatInv_BufferSize_32f(3, &inv) : PRM_MATRIX_MatInv_BufferSize_64f(3, &inv);
    if (ist != PR_STS_OK) return ist;
    const uint64_t floor = sizeof(T) == 4 ? 256 : 512;
    *persistent = lay.total;
    *scratch = inv > floor ? inv : floor;
    return PR_STS_OK;
}

// Area addresses from the head.
struct Areas {
    void* p[kMaxAreas] = {};
    QXBI_SIZE size{};
};

void writeHead(void* buffer, const Layout& lay, uint32_t mark, QXBI_SIZE size, Areas* areas) {
    unsigned char* base = static_cast<unsigned char*>(buffer);
    std::memset(base, 0, kHeadBytes);
    for (int i = 0; i < lay.count; ++i) {
        areas->p[i] = lay.areas[i];
        std::memcpy(base + i * sizeof(void*), &areas->p[i], sizeof(void*));
    }
    std::memcpy(base + kMarkOffset, &mark, 4);
    std::memcpy(base + kSizeOffset, &size.width, 4);
    std::memcpy(base + kSizeOffset + 4, &size.height, 4);
    areas->size = size;
}

// Reads `count` area addresses; false when one is null or when the handle
// was not filled for `mark` (another operation or element type).
bool readHead(const void* handle, int count, uint32_t mark, Areas* areas) {
    const unsigned char* base = static_cast<const unsigned char*>(handle);
    uint32_t got = 0;
    std::memcpy(&got, base + kMarkOffset, 4);
    if (got != mark) return false;
    for (int i = 0; i < count; ++i) {
        std::memcpy(&areas->p[i], base + i * sizeof(void*), sizeof(void*));
        if (!areas->p[i]) return false;
    }
    std::memcpy(&areas->size.width, base + kSizeOffset, 4);
    std::memcpy(&areas->size.height, base + kSizeOffset + 4, 4);
    return true;
}

bool sameSize(QXBI_SIZE a, QXBI_SIZE b) { return a.width == b.width && a.height == b.height; }

template <class T>
void buildTable(Unaligned<int16_t>* table) {
    for (int fy = 0; fy < 32; ++fy)
        for (int fx = 0; fx < 32; ++fx) {
            const T a = static_cast<T>(fy) / T(32), b = static_cast<T>(fx) / T(32);
            const T raw[4] = {(T(1) - a) * (T(1) - b) * T(32768), (T(1) - a) * b * T(32768), a * (T(1) - b) * T(32768),
                              a * b * T(32768)};
            int32_t w[4], sum = 0;
            for (int k = 0; k < 4; ++k) {
                int32_t v = static_cast<int32_t>(std::floor(raw[k] + T(0.5)));
                if (v > 32767) v = 32767;
                if (v < -32768) v = -32768;
                w[k] = v;
                sum += v;
            }
            w[3] += 32768 - sum;
            for (int k = 0; k < 4; ++k) table[(fy * 32 + fx) * 4 + k] = static_cast<int16_t>(w[k]);
        }
}

// Fixed-point position of a map coordinate (u·32 + 0.5 truncated), or false
// when it is not finite or does not fit in 32 bits.
template <class T>
inline bool fixedPos(T u, int32_t* out) {
    const T f = u * T(32) + T(0.5);
    if (!(f > T(-2147483648.0) && f < T(2147483648.0))) return false;
    *out = static_cast<int32_t>(f);
    return true;
}

// SSE2 (the x86-64 baseline) lanes for float and double.
template <class T>
struct Sse;
template <>
struct Sse<double> {
    static constexpr int kLanes = 2;
    static __m128d set(double v) { return _mm_set1_pd(v); }
    static __m128d load(const double* p) { return _mm_loadu_pd(p); }
    static void store(double* p, __m128d v) { _mm_storeu_pd(p, v); }
    static __m128d add(__m128d a, __m128d b) { return _mm_add_pd(a, b); }
    static __m128d mul(__m128d a, __m128d b) { return _mm_mul_pd(a, b); }
    static __m128d div(__m128d a, __m128d b) { return _mm_div_pd(a, b); }
};
template <>
struct Sse<float> {
    static constexpr int kLanes = 4;
    static __m128 set(float v) { return _mm_set1_ps(v); }
    static __m128 load(const float* p) { return _mm_loadu_ps(p); }
    static void store(float* p, __m128 v) { _mm_storeu_ps(p, v); }
    static __m128 add(__m128 a, __m128 b) { return _mm_add_ps(a, b); }
    static __m128 mul(__m128 a, __m128 b) { return _mm_mul_ps(a, b); }
    static __m128 div(__m128 a, __m128 b) { return _mm_div_ps(a, b); }
};

// Source positions of `count` destination pixels from their homogeneous
// rays (x', y', z'); a fixed count lets the compiler vectorise the loop, and
// every lane does exactly the scalar operations in the same order.
template <class T, int N>
struct Distorter {
    const MapJob<T>& job;
    T fx, cx, fy, cy, k1, k2, p1, p2, k3;

    void run(const T* xs, const T* ys, const T* zs, int count, T* us, T* vs) const {
        if (count == N)
            block<N>(xs, ys, zs, us, vs);
        else
            for (int q = 0; q < count; ++q) sourcePos(job, xs[q], ys[q], zs[q], us + q, vs + q);
    }

    // The lanes of an SSE2 register do exactly the operations of one() in
    // the same order (IEEE operations are exactly rounded per lane).
    template <int C>
    void block(const T* xs, const T* ys, const T* zs, T* us, T* vs) const {
        using V = Sse<T>;
        const auto one1 = V::set(T(1)), two = V::set(T(2));
        const auto vk1 = V::set(k1), vk2 = V::set(k2), vk3 = V::set(k3), vp1 = V::set(p1), vp2 = V::set(p2);
        const auto vfx = V::set(fx), vfy = V::set(fy), vcx = V::set(cx), vcy = V::set(cy);
        const auto p1x2 = V::mul(two, vp1), p2x2 = V::mul(two, vp2);
        for (int q = 0; q < C; q += V::kLanes) {
            const auto iz = V::div(one1, V::load(zs + q));
            const auto x = V::mul(V::load(xs + q), iz), y = V::mul(V::load(ys + q), iz);
            const auto r2 = V::add(V::mul(x, x), V::mul(y, y));
            const auto kr = V::add(one1, V::mul(V::add(V::mul(V::add(V::mul(vk3, r2), vk2), r2), vk1), r2));
            const auto xy1 = V::mul(V::mul(p1x2, x), y), xy2 = V::mul(V::mul(p2x2, x), y);
            const auto tu = V::add(V::add(V::mul(x, kr), xy1), V::mul(vp2, V::add(r2, V::mul(V::mul(two, x), x))));
            const auto tv = V::add(V::add(V::mul(y, kr), V::mul(vp1, V::add(r2, V::mul(V::mul(two, y), y)))), xy2);
            V::store(us + q, V::add(V::mul(vfx, tu), vcx));
            V::store(vs + q, V::add(V::mul(vfy, tv), vcy));
        }
    }
};

// Plain form of the maps of one camera: source positions of every
// destination pixel through Minv (the inverse of the rectified camera's
// matrix) and (K, D), row after row (prcv_rectify_map.h).
template <class T>
void fillMapsPlain(const MapJob<T>& job) {
    constexpr int kChunk = 64;
    const T* mi = job.mi;
    const Distorter<T, kChunk> dist{job, job.fx, job.cx, job.fy, job.cy, job.k1, job.k2, job.p1, job.p2, job.k3};
    const int32_t w = job.w, h = job.h;
    Un<T>* mx = reinterpret_cast<Un<T>*>(job.mx);
    Un<T>* my = reinterpret_cast<Un<T>*>(job.my);
    UnInt32* off = reinterpret_cast<UnInt32*>(job.off);
    UnInt32* widx = reinterpret_cast<UnInt32*>(job.widx);
    for (int32_t i = 0; i < h; ++i) {
        T xs, ys, zs;
        rowRay(mi, i, &xs, &ys, &zs);
        const int64_t row = static_cast<int64_t>(i) * w;
        for (int32_t j0 = 0; j0 < w; j0 += kChunk) {
            const int count = w - j0 < kChunk ? w - j0 : kChunk;
            T rx[kChunk], ry[kChunk], rz[kChunk], us[kChunk], vs[kChunk];
            for (int q = 0; q < count; ++q) {
                if (j0 + q > 0) {
                    xs += mi[0];
                    ys += mi[3];
                    zs += mi[6];
                }
                rx[q] = xs;
                ry[q] = ys;
                rz[q] = zs;
            }
            dist.run(rx, ry, rz, count, us, vs);
            Un<T>* ox = mx + row + j0;
            Un<T>* oy = my + row + j0;
            for (int q = 0; q < count; ++q) {
                ox[q] = us[q];
                oy[q] = vs[q];
            }
            if constexpr (sizeof(T) == 4) {
                if (!off) continue;
                int32_t os[kChunk], ws[kChunk];
                for (int q = 0; q < count; ++q) fixedOffset(us[q], vs[q], w, h, os + q, ws + q);
                for (int q = 0; q < count; ++q) {
                    off[row + j0 + q] = os[q];
                    widx[row + j0 + q] = ws[q];
                }
            }
        }
    }
}

// Maps of one camera in the form the processor's SIMD level allows (all
// forms give the same bits).
template <class T>
void fillMaps(const T* mi, const T* k, const T* d, QXBI_SIZE size, Un<T>* mx, Un<T>* my, UnInt32* off, UnInt32* widx) {
    MapJob<T> job{{},
                  k[0],
                  k[2],
                  k[4],
                  k[5],
                  d[0],
                  d[1],
                  d[2],
                  d[3],
                  d[4],
                  size.width,
                  size.height,
                  reinterpret_cast<unsigned char*>(mx),
                  reinterpret_cast<unsigned char*>(my),
                  reinterpret_cast<unsigned char*>(off),
                  reinterpret_cast<unsigned char*>(widx)};
    for (int i = 0; i < 9; ++i) job.mi[i] = mi[i];
    using qx::common::SimdLevel;
    if (qx::common::simdAtLeast(SimdLevel::kAvx512))
        fillMapsAvx512(job);
    else if (qx::common::simdAtLeast(SimdLevel::kAvx2))
        fillMapsAvx2(job);
    else
        fillMapsPlain(job);
}

template <class T>
PR_STATUS invert3(const T* m, T* mi, void* scratch) {
    if constexpr (sizeof(T) == 4)
        return PRM_MATRIX_MatInv_Process_32f(m, 3, mi, scratch);
    else
        return PRM_MATRIX_MatInv_Process_64f(m, 3, mi, scratch);
}

template <class T>
PR_STATUS initMono(Op op, const T* k, const T* d, const T* knew, QXBI_SIZE size, void* persistent, void* scratch,
                   void** handle) {
    if (!k || !d || !knew || !persistent || !scratch || !handle) return PR_STS_ERR_NULL;
    if (badSize(size)) return PR_STS_ERR_IMAGE_SIZE;
    Layout lay;
    PR_STATUS st = makeLayout<T>(op, size, persistent, &lay);
    if (st != PR_STS_OK) return st;
    T mi[9];
    st = invert3<T>(knew, mi, scratch);
    if (st != PR_STS_OK) return st;
    Areas a;
    writeHead(persistent, lay, handleMark<T>(op), size, &a);
    fillMaps<T>(mi, k, d, size, static_cast<Un<T>*>(a.p[0]), static_cast<Un<T>*>(a.p[1]), nullptr, nullptr);
    buildTable<T>(static_cast<Unaligned<int16_t>*>(a.p[2]));
    *handle = persistent;
    return PR_STS_OK;
}

template <class T>
PR_STATUS initStereo(const T* k1, const T* k2, const T* d1, const T* d2, const T* r1, const T* r2, const T* p1,
                     const T* p2, QXBI_SIZE size, void* persistent, void* scratch, void** handle) {
    if (!k1 || !k2 || !d1 || !d2 || !r1 || !r2 || !p1 || !p2 || !persistent || !scratch || !handle)
        return PR_STS_ERR_NULL;
    if (badSize(size)) return PR_STS_ERR_IMAGE_SIZE;
    Layout lay;
    PR_STATUS st = makeLayout<T>(Op::kStereo, size, persistent, &lay);
    if (st != PR_STS_OK) return st;
    const T* ks[2] = {k1, k2};
    const T* ds[2] = {d1, d2};
    const T* rs[2] = {r1, r2};
    const T* ps[2] = {p1, p2};
    T mi[2][9];
    for (int c = 0; c < 2; ++c) {
        T p3[9], m[9];
        for (int r = 0; r < 3; ++r)
            for (int j = 0; j < 3; ++j) p3[3 * r + j] = ps[c][4 * r + j];
        matMul<T>(un(p3), un(rs[c]), 3, 3, 3, un(m));
        st = invert3<T>(m, mi[c], scratch);
        if (st != PR_STS_OK) return st;
    }
    Areas a;
    writeHead(persistent, lay, handleMark<T>(Op::kStereo), size, &a);
    const bool offsets = sizeof(T) == 4;
    for (int c = 0; c < 2; ++c)
        fillMaps<T>(mi[c], ks[c], ds[c], size, static_cast<Un<T>*>(a.p[2 * c]), static_cast<Un<T>*>(a.p[2 * c + 1]),
                    offsets ? static_cast<UnInt32*>(a.p[5 + 2 * c]) : nullptr,
                    offsets ? static_cast<UnInt32*>(a.p[6 + 2 * c]) : nullptr);
    buildTable<T>(static_cast<Unaligned<int16_t>*>(a.p[4]));
    *handle = persistent;
    return PR_STS_OK;
}

inline uint8_t q15(const uint8_t* p, int32_t step, const Unaligned<int16_t>* w) {
    const int32_t s = p[0] * static_cast<int32_t>(w[0]) + p[1] * static_cast<int32_t>(w[1]) +
                      p[step] * static_cast<int32_t>(w[2]) + p[step + 1] * static_cast<int32_t>(w[3]) + 16384;
    return static_cast<uint8_t>(s >> 15);
}

// Remap through coordinate maps: dst (dstSize, dense) from src (srcSize).
template <class T>
void remapCoords(const uint8_t* src, int32_t step, QXBI_SIZE srcSize, uint8_t* dst, QXBI_SIZE dstSize, const Un<T>* mx,
                 const Un<T>* my, const Unaligned<int16_t>* table) {
    const int64_t n = static_cast<int64_t>(dstSize.width) * dstSize.height;
    const int32_t wmax = srcSize.width - 1, hmax = srcSize.height - 1;
    for (int64_t k = 0; k < n; ++k) {
        int32_t X, Y;
        uint8_t out = 0;
        if (fixedPos<T>(mx[k], &X) && fixedPos<T>(my[k], &Y)) {
            const int32_t ix = X >> 5, iy = Y >> 5;
            if (ix >= 0 && ix < wmax && iy >= 0 && iy < hmax)
                out = q15(src + static_cast<int64_t>(iy) * step + ix, step, table + ((Y & 31) * 32 + (X & 31)) * 4);
        }
        dst[k] = out;
    }
}

void remapOffsets(const uint8_t* src, int32_t step, QXBI_SIZE size, uint8_t* dst, const UnInt32* off,
                  const UnInt32* widx, const Unaligned<int16_t>* table) {
    const int32_t w = size.width, h = size.height;
    const int64_t n = static_cast<int64_t>(w) * h;
    for (int64_t k = 0; k < n; ++k) {
        const int32_t o = off[k];
        const int32_t r = o / w, c = o % w;
        uint8_t out = 0;
        if (c >= 0 && c <= w - 2 && r >= 0 && r <= h - 2)
            out = q15(src + static_cast<int64_t>(r) * step + c, step, table + static_cast<int32_t>(widx[k]));
        dst[k] = out;
    }
}

template <class T>
PR_STATUS processMono(const uint8_t* src, int32_t step, uint8_t* dst, QXBI_SIZE size, const void* handle) {
    if (!handle) return PR_STS_ERR_NULL;
    PR_STATUS st = PRCV_CheckData_8u_C1R(src, step, size);
    if (st != PR_STS_OK) return st;
    Areas a;
    if (!readHead(handle, 3, handleMark<T>(Op::kMono), &a) || !dst) return PR_STS_ERR_NULL;
    if (!sameSize(size, a.size)) return PR_STS_ERR_IMAGE_SIZE;
    remapCoords<T>(src, step, size, dst, size, static_cast<const Un<T>*>(a.p[0]), static_cast<const Un<T>*>(a.p[1]),
                   static_cast<const Unaligned<int16_t>*>(a.p[2]));
    return PR_STS_OK;
}

template <class T>
PR_STATUS processStereo(const uint8_t* src1, int32_t step1, const uint8_t* src2, int32_t step2, uint8_t* dst1,
                        uint8_t* dst2, QXBI_SIZE size, const void* handle) {
    if (!handle) return PR_STS_ERR_NULL;
    PR_STATUS st = PRCV_CheckData_8u_C1R(src1, step1, size);
    if (st == PR_STS_OK) st = PRCV_CheckData_8u_C1R(src2, step2, size);
    if (st != PR_STS_OK) return st;
    const bool offsets = sizeof(T) == 4;
    Areas a;
    if (!readHead(handle, offsets ? 9 : 5, handleMark<T>(Op::kStereo), &a) || !dst1 || !dst2) return PR_STS_ERR_NULL;
    if (!sameSize(size, a.size)) return PR_STS_ERR_IMAGE_SIZE;
    const auto* table = static_cast<const Unaligned<int16_t>*>(a.p[4]);
    const uint8_t* srcs[2] = {src1, src2};
    const int32_t steps[2] = {step1, step2};
    uint8_t* dsts[2] = {dst1, dst2};
    for (int c = 0; c < 2; ++c) {
        if (offsets)
            remapOffsets(srcs[c], steps[c], size, dsts[c], static_cast<const UnInt32*>(a.p[5 + 2 * c]),
                         static_cast<const UnInt32*>(a.p[6 + 2 * c]), table);
        else
            remapCoords<T>(srcs[c], steps[c], size, dsts[c], size, static_cast<const Un<T>*>(a.p[2 * c]),
                           static_cast<const Un<T>*>(a.p[2 * c + 1]), table);
    }
    return PR_STS_OK;
}

template <class T>
PR_STATUS processUndistort(const uint8_t* src, int32_t step, QXBI_SIZE srcSize, uint8_t* dst, QXBI_SIZE dstSize,
                           const void* handle) {
    Areas a;
    if (!handle || !readHead(handle, 3, handleMark<T>(Op::kUndistort), &a)) return PR_STS_ERR_NULL;
    const PR_STATUS st = PRCV_CheckData_8u_C1R(src, step, srcSize);
    if (st != PR_STS_OK) return st;
    if (!dst) return PR_STS_ERR_NULL;
    if (badSize(dstSize) || !sameSize(dstSize, a.size)) return PR_STS_ERR_IMAGE_SIZE;
    remapCoords<T>(src, step, srcSize, dst, dstSize, static_cast<const Un<T>*>(a.p[0]),
                   static_cast<const Un<T>*>(a.p[1]), static_cast<const Unaligned<int16_t>*>(a.p[2]));
    return PR_STS_OK;
}

// Distortion d(q) of a normalised point and its symmetric Jacobian.
template <class T>
void distort(const T* dc, T x, T y, T* dx, T* dy, T* jxx, T* jxy, T* jyy) {
    const T k1 = dc[0], k2 = dc[1], p1 = dc[2], p2 = dc[3], k3 = dc[4];
    const T r2 = x * x + y * y;
    const T kr = T(1) + ((k3 * r2 + k2) * r2 + k1) * r2;
    const T g = k1 + T(2) * k2 * r2 + T(3) * k3 * r2 * r2;  // d kr / d(r²)
    *dx = x * kr + T(2) * p1 * x * y + p2 * (r2 + T(2) * x * x);
    *dy = y * kr + p1 * (r2 + T(2) * y * y) + T(2) * p2 * x * y;
    *jxx = kr + T(2) * x * x * g + T(2) * p1 * y + T(6) * p2 * x;
    *jxy = T(2) * x * y * g + T(2) * p1 * x + T(2) * p2 * y;
    *jyy = kr + T(2) * y * y * g + T(6) * p1 * y + T(2) * p2 * x;
}

// Undistorted normalised point q of the normalised target t by damped
// Gauss-Newton. True when q is an inverse: |d(q) - t| within kInverseTol of
// max(1, |t|). A target beyond the range of the distortion (a barrel model
// folds back: d grows to a largest radius and then shrinks, so points
// further out have no preimage), or an iteration that runs off, leaves a q
// whose distortion lies pixels or more from t; it is no undistorted point.
template <class T>
bool undistortOne(const T* d, T tx, T ty, T* qxOut, T* qyOut) {
    // A converged point's residual lies at the rounding level of the
    // distortion terms (below 1e-5 of max(1, |t|) in float); one without a
    // preimage lies a hundredth or more away, except right at the fold.
    constexpr double kInverseTol = 1e-4;
    T qx = tx, qy = ty;
    T lambda = T(0.001);
    for (int it = 0; it < 20; ++it) {
        T dx, dy, jxx, jxy, jyy;
        distort(d, qx, qy, &dx, &dy, &jxx, &jxy, &jyy);
        const T ex = dx - tx, ey = dy - ty;
        const T err = std::sqrt(ex * ex + ey * ey);
        // JᵀJ (J symmetric) and -Jᵀe.
        T a11 = jxx * jxx + jxy * jxy, a12 = jxx * jxy + jxy * jyy, a22 = jxy * jxy + jyy * jyy;
        if constexpr (sizeof(T) == 4) {
            a11 *= T(1) + lambda;
            a12 *= T(1) + lambda;
            a22 *= T(1) + lambda;
        }
        a11 += lambda;
        a22 += lambda;
        const T g1 = -(jxx * ex + jxy * ey), g2 = -(jxy * ex + jyy * ey);
        const T det = a11 * a22 - a12 * a12;
        const T nx = qx + (g1 * a22 - a12 * g2) / det, ny = qy + (a11 * g2 - a12 * g1) / det;
        distort(d, nx, ny, &dx, &dy, &jxx, &jxy, &jyy);
        const T ex2 = dx - tx, ey2 = dy - ty;
        const T err2 = std::sqrt(ex2 * ex2 + ey2 * ey2);
        if (err > err2) {
            qx = nx;
            qy = ny;
            lambda /= T(10);
            if (err2 < T(1e-6)) break;
        } else {
            lambda *= T(10);
        }
    }
    *qxOut = qx;
    *qyOut = qy;
    // The check runs in double: in float the distortion's terms can cancel
    // far beyond its rounding, so a float residual may look small for a
    // point that does not distort back onto t.
    const double dd[5] = {d[0], d[1], d[2], d[3], d[4]};
    double dx, dy, jxx, jxy, jyy;
    distort<double>(dd, qx, qy, &dx, &dy, &jxx, &jxy, &jyy);
    const double ex = dx - tx, ey = dy - ty;
    const double tn = std::max(1.0, std::sqrt(static_cast<double>(tx) * tx + static_cast<double>(ty) * ty));
    // False also for a residual or target that is not finite.
    return std::sqrt(ex * ex + ey * ey) <= kInverseTol * tn;
}

// Every point is undistorted once to check it before any is written, so a
// refused call leaves dst (which may be src) as it was; the second pass
// repeats the same arithmetic and writes. checked false: no check, every
// point gets the iteration's last estimate (the rectification's border
// points, see undistortPointsBestEffort64f).
template <class T>
PR_STATUS undistortPoints(const T* src, T* dst, int32_t n, const T* k, const T* knew, const T* d, bool checked = true) {
    if (!src || !dst || !k || !knew || !d) return PR_STS_ERR_NULL;
    if (n < 1) return PR_STS_OK;
    const T ifx = T(1) / k[0], ify = T(1) / k[4];
    // fx or fy = 0: K has no inverse (as the map Inits report); nothing is
    // written, since dst may be src.
    if (!std::isfinite(ifx) || !std::isfinite(ify)) return PR_STS_ERR_SINGULAR;
    const T cx = k[2], cy = k[5];
    for (int32_t i = 0; checked && i < n; ++i) {
        const T tx = src[2 * i] * ifx - cx * ifx, ty = src[2 * i + 1] * ify - cy * ify;
        T qx, qy;
        if (!undistortOne(d, tx, ty, &qx, &qy)) return PR_STS_ERR_NO_CONVERGE;
    }
    for (int32_t i = 0; i < n; ++i) {
        const T tx = src[2 * i] * ifx - cx * ifx, ty = src[2 * i + 1] * ify - cy * ify;
        T qx, qy;
        undistortOne(d, tx, ty, &qx, &qy);
        dst[2 * i] = knew[0] * qx + knew[2];
        dst[2 * i + 1] = knew[4] * qy + knew[5];
    }
    return PR_STS_OK;
}

}  // namespace

PR_STATUS undistortPointsBestEffort64f(const double* src, double* dst, int32_t n, const double* k, const double* knew,
                                       const double* d) {
    return undistortPoints<double>(src, dst, n, k, knew, d, false);
}

namespace {

PR_STATUS checkPacked(const void* img, int32_t step, QXBI_SIZE size, int64_t channels) {
    if (!img) return PR_STS_ERR_NULL;
    if (badSize(size)) return PR_STS_ERR_IMAGE_SIZE;
    if (step < channels * size.width) return PR_STS_ERR_IMAGE_STEP;
    return PR_STS_OK;
}

PR_STATUS checkPlanar(const void* const* planes, int count, int32_t step, QXBI_SIZE size) {
    if (!planes) return PR_STS_ERR_NULL;
    for (int i = 0; i < count; ++i)
        if (!planes[i]) return PR_STS_ERR_NULL;
    if (badSize(size)) return PR_STS_ERR_IMAGE_SIZE;
    if (step < size.width) return PR_STS_ERR_IMAGE_STEP;
    return PR_STS_OK;
}

// Plane arrays of any element type viewed as an array of untyped pointers.
template <class P>
const void* const* planeArray(const P* const* planes) {
    return reinterpret_cast<const void* const*>(planes);
}

}  // namespace
}  // namespace qx::geometry

using namespace qx::geometry;

#define QX_PRCV_RECTIFY_TWINS(S, T)                                                                                    \
    PR_STATUS PRCV_MonoRectification_BufferSize_##S(QXBI_SIZE size, uint64_t* persistent, uint64_t* scratch) {         \
        return bufferSize<T>(Op::kMono, size, persistent, scratch);                                                    \
    }                                                                                                                  \
    PR_STATUS PRCV_SteroRectification_BufferSize_##S(QXBI_SIZE size, uint64_t* persistent, uint64_t* scratch) {        \
        return bufferSize<T>(Op::kStereo, size, persistent, scratch);                                                  \
    }                                                                                                                  \
    PR_STATUS PRCV_UndistortAndRemap_BufferSize_##S(QXBI_SIZE size, uint64_t* persistent, uint64_t* scratch) {         \
        return bufferSize<T>(Op::kUndistort, size, persistent, scratch);                                               \
    }                                                                                                                  \
    PR_STATUS PRCV_MonoRectification_Init_##S(const T* K, const T* D, QXBI_SIZE size, void* persistent, void* scratch, \
                                              void** handle) {                                                         \
        return initMono<T>(Op::kMono, K, D, K, size, persistent, scratch, handle);                                     \
    }                                                                                                                  \
    PR_STATUS PRCV_UndistortAndRemap_Init_##S(const T* K, const T* D, const T* Knew, QXBI_SIZE size, void* persistent, \
                                              void* scratch, void** handle) {                                          \
        return initMono<T>(Op::kUndistort, K, D, Knew, size, persistent, scratch, handle);                             \
    }                                                                                                                  \
    PR_STATUS PRCV_SteroRectification_Init_##S(const T* K1, const T* K2, const T* D1, const T* D2, const T* R1,        \
                                               const T* R2, const T* P1, const T* P2, QXBI_SIZE size,                  \
                                               void* persistent, void* scratch, void** handle) {                       \
        return initStereo<T>(K1, K2, D1, D2, R1, R2, P1, P2, size, persistent, scratch, handle);                       \
    }                                                                                                                  \
    PR_STATUS PRCV_MonoRectification_Process_##S(const uint8_t* src, int32_t srcStep, uint8_t* dst, QXBI_SIZE size,    \
                                                 const void* handle) {                                                 \
        return processMono<T>(src, srcStep, dst, size, handle);                                                        \
    }                                                                                                                  \
    PR_STATUS PRCV_SteroRectification_Process_##S(const uint8_t* src1, int32_t step1, const uint8_t* src2,             \
                                                  int32_t step2, uint8_t* dst1, uint8_t* dst2, QXBI_SIZE size,         \
                                                  const void* handle) {                                                \
        return processStereo<T>(src1, step1, src2, step2, dst1, dst2, size, handle);                                   \
    }                                                                                                                  \
    PR_STATUS PRCV_UndistortAndRemap_Process_##S(const uint8_t* src, int32_t srcStep, QXBI_SIZE srcSize, uint8_t* dst, \
                                                 QXBI_SIZE dstSize, const void* handle) {                              \
        return processUndistort<T>(src, srcStep, srcSize, dst, dstSize, handle);                                       \
    }                                                                                                                  \
    PR_STATUS PRCV_UndistortAndRemapPoints_Process_##S(const T* src, T* dst, int32_t n, const T* K, const T* Knew,     \
                                                       const T* D) {                                                   \
        return undistortPoints<T>(src, dst, n, K, Knew, D);                                                            \
    }

#define QX_PRCV_CHECK_PACKED(NAME, P, CH)                                         \
    PR_STATUS PRCV_CheckData_##NAME(const P* img, int32_t step, QXBI_SIZE size) { \
        return checkPacked(img, step, size, CH);                                  \
    }
#define QX_PRCV_CHECK_PLANAR(NAME, P, COUNT)                                                \
    PR_STATUS PRCV_CheckData_##NAME(const P* const* planes, int32_t step, QXBI_SIZE size) { \
        return checkPlanar(planeArray(planes), COUNT, step, size);                          \
    }

extern "C" {
QX_PRCV_RECTIFY_TWINS(32f, float)
QX_PRCV_RECTIFY_TWINS(64f, double)

QX_PRCV_CHECK_PACKED(8u_C1R, uint8_t, 1)
QX_PRCV_CHECK_PACKED(16s_C1R, int16_t, 1)
QX_PRCV_CHECK_PACKED(16u_C1R, uint16_t, 1)
QX_PRCV_CHECK_PACKED(32s_C1R, int32_t, 1)
QX_PRCV_CHECK_PACKED(32u_C1R, uint32_t, 1)
QX_PRCV_CHECK_PACKED(32f_C1R, float, 1)
QX_PRCV_CHECK_PACKED(64f_C1R, double, 1)
QX_PRCV_CHECK_PACKED(32fc_C1R, void, 1)
QX_PRCV_CHECK_PACKED(64fc_C1R, void, 1)
QX_PRCV_CHECK_PACKED(8u_C2R, uint8_t, 2)
QX_PRCV_CHECK_PACKED(8u_C3R, uint8_t, 3)
QX_PRCV_CHECK_PACKED(16s_C3R, int16_t, 3)
QX_PRCV_CHECK_PACKED(16u_C3R, uint16_t, 3)
QX_PRCV_CHECK_PACKED(32s_C3R, int32_t, 3)
QX_PRCV_CHECK_PACKED(32u_C3R, uint32_t, 3)
QX_PRCV_CHECK_PACKED(32f_C3R, float, 3)
QX_PRCV_CHECK_PACKED(64f_C3R, double, 3)
QX_PRCV_CHECK_PACKED(32fc_C3R, void, 3)
QX_PRCV_CHECK_PACKED(64fc_C3R, void, 3)
QX_PRCV_CHECK_PLANAR(8u_P2R, uint8_t, 2)
QX_PRCV_CHECK_PLANAR(8u_P3R, uint8_t, 3)
QX_PRCV_CHECK_PLANAR(16s_P3R, int16_t, 3)
QX_PRCV_CHECK_PLANAR(16u_P3R, uint16_t, 3)
QX_PRCV_CHECK_PLANAR(32s_P3R, int32_t, 3)
QX_PRCV_CHECK_PLANAR(32u_P3R, uint32_t, 3)
QX_PRCV_CHECK_PLANAR(32f_P3R, float, 3)
QX_PRCV_CHECK_PLANAR(64f_P3R, double, 3)
QX_PRCV_CHECK_PLANAR(32fc_P3R, void, 3)
QX_PRCV_CHECK_PLANAR(64fc_P3R, void, 3)

PR_STATUS PRCV_CheckYUV420_8u_P3R(const uint8_t* const* planes, const int32_t* steps, QXBI_SIZE size) {
    if (!planes || !steps || !planes[0] || !planes[1] || !planes[2]) return PR_STS_ERR_NULL;
    if (badSize(size) || size.width % 2 != 0 || size.height % 2 != 0) return PR_STS_ERR_IMAGE_SIZE;
    if (steps[0] < size.width || steps[1] < size.width / 2 || steps[2] < size.width / 2) return PR_STS_ERR_IMAGE_STEP;
    return PR_STS_OK;
}
}
