// The running rays of the rectification maps for the vector forms (AVX2 and
// up; included only by prcv_rectify_avx2.cpp and prcv_rectify_avx512.cpp):
// the sums of kRayRows rows run side by side, one row a lane, each adding
// Minv's first column once per column exactly as the plain form does; the
// lanes are then transposed into one tile row per map row.
#ifndef QX_PRCV_RECTIFY_RAYS_H_
#define QX_PRCV_RECTIFY_RAYS_H_

#include <immintrin.h>

#include <cstdint>

#include "prcv_rectify_map.h"

namespace qx::geometry {
namespace {

constexpr int kRayRows = 8;   // map rows whose rays run side by side
constexpr int kRayCols = 64;  // columns per tile

// The rays (x', y', z') of kRayCols columns of kRayRows rows, a row each.
template <class T>
struct RayTile {
    alignas(64) T x[kRayRows][kRayCols];
    alignas(64) T y[kRayRows][kRayCols];
    alignas(64) T z[kRayRows][kRayCols];
};

// 8 x 8 transpose: lane r of c[k] (column k of row r) to lane k of c[r].
inline void transpose8x8(__m256* c) {
    const __m256 t0 = _mm256_unpacklo_ps(c[0], c[1]), t1 = _mm256_unpackhi_ps(c[0], c[1]);
    const __m256 t2 = _mm256_unpacklo_ps(c[2], c[3]), t3 = _mm256_unpackhi_ps(c[2], c[3]);
    const __m256 t4 = _mm256_unpacklo_ps(c[4], c[5]), t5 = _mm256_unpackhi_ps(c[4], c[5]);
    const __m256 t6 = _mm256_unpacklo_ps(c[6], c[7]), t7 = _mm256_unpackhi_ps(c[6], c[7]);
    const __m256 s0 = _mm256_shuffle_ps(t0, t2, 0x44), s1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const __m256 s2 = _mm256_shuffle_ps(t1, t3, 0x44), s3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    const __m256 s4 = _mm256_shuffle_ps(t4, t6, 0x44), s5 = _mm256_shuffle_ps(t4, t6, 0xEE);
    const __m256 s6 = _mm256_shuffle_ps(t5, t7, 0x44), s7 = _mm256_shuffle_ps(t5, t7, 0xEE);
    c[0] = _mm256_permute2f128_ps(s0, s4, 0x20);
    c[1] = _mm256_permute2f128_ps(s1, s5, 0x20);
    c[2] = _mm256_permute2f128_ps(s2, s6, 0x20);
    c[3] = _mm256_permute2f128_ps(s3, s7, 0x20);
    c[4] = _mm256_permute2f128_ps(s0, s4, 0x31);
    c[5] = _mm256_permute2f128_ps(s1, s5, 0x31);
    c[6] = _mm256_permute2f128_ps(s2, s6, 0x31);
    c[7] = _mm256_permute2f128_ps(s3, s7, 0x31);
}

// 4 x 4 transpose of doubles: lane r of c[k] to lane k of c[r].
inline void transpose4x4(__m256d* c) {
    const __m256d t0 = _mm256_unpacklo_pd(c[0], c[1]), t1 = _mm256_unpackhi_pd(c[0], c[1]);
    const __m256d t2 = _mm256_unpacklo_pd(c[2], c[3]), t3 = _mm256_unpackhi_pd(c[2], c[3]);
    c[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
    c[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
    c[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
    c[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// The running rays of rows i0 .. i0 + kRayRows - 1 (rows past the map run
// too; their lanes are never stored).
template <class T>
class RayChain;

template <>
class RayChain<float> {
public:
    RayChain(const float* mi, int32_t i0)
        : ax_(_mm256_set1_ps(mi[0])), ay_(_mm256_set1_ps(mi[3])), az_(_mm256_set1_ps(mi[6])) {
        alignas(32) float x[kRayRows], y[kRayRows], z[kRayRows];
        for (int r = 0; r < kRayRows; ++r) rowRay(mi, i0 + r, x + r, y + r, z + r);
        x_ = _mm256_load_ps(x);
        y_ = _mm256_load_ps(y);
        z_ = _mm256_load_ps(z);
    }

    // Columns j0 .. j0 + kRayCols - 1 into the tile (every column after
    // column 0 adds the step first).
    void next(int32_t j0, RayTile<float>* t) {
        for (int q = 0; q < kRayCols; q += 8) {
            __m256 cx[8], cy[8], cz[8];
            for (int k = 0; k < 8; ++k) {
                if (j0 + q + k > 0) {
                    x_ = _mm256_add_ps(x_, ax_);
                    y_ = _mm256_add_ps(y_, ay_);
                    z_ = _mm256_add_ps(z_, az_);
                }
                cx[k] = x_;
                cy[k] = y_;
                cz[k] = z_;
            }
            transpose8x8(cx);
            transpose8x8(cy);
            transpose8x8(cz);
            for (int r = 0; r < kRayRows; ++r) {
                _mm256_store_ps(&t->x[r][q], cx[r]);
                _mm256_store_ps(&t->y[r][q], cy[r]);
                _mm256_store_ps(&t->z[r][q], cz[r]);
            }
        }
    }

private:
    __m256 ax_, ay_, az_, x_, y_, z_;
};

template <>
class RayChain<double> {
public:
    RayChain(const double* mi, int32_t i0)
        : ax_(_mm256_set1_pd(mi[0])), ay_(_mm256_set1_pd(mi[3])), az_(_mm256_set1_pd(mi[6])) {
        alignas(32) double x[kRayRows], y[kRayRows], z[kRayRows];
        for (int r = 0; r < kRayRows; ++r) rowRay(mi, i0 + r, x + r, y + r, z + r);
        for (int h = 0; h < 2; ++h) {
            x_[h] = _mm256_load_pd(x + 4 * h);
            y_[h] = _mm256_load_pd(y + 4 * h);
            z_[h] = _mm256_load_pd(z + 4 * h);
        }
    }

    void next(int32_t j0, RayTile<double>* t) {
        for (int q = 0; q < kRayCols; q += 4) {
            __m256d cx[2][4], cy[2][4], cz[2][4];
            for (int k = 0; k < 4; ++k) {
                for (int h = 0; h < 2; ++h) {
                    if (j0 + q + k > 0) {
                        x_[h] = _mm256_add_pd(x_[h], ax_);
                        y_[h] = _mm256_add_pd(y_[h], ay_);
                        z_[h] = _mm256_add_pd(z_[h], az_);
                    }
                    cx[h][k] = x_[h];
                    cy[h][k] = y_[h];
                    cz[h][k] = z_[h];
                }
            }
            for (int h = 0; h < 2; ++h) {
                transpose4x4(cx[h]);
                transpose4x4(cy[h]);
                transpose4x4(cz[h]);
                for (int r = 0; r < 4; ++r) {
                    _mm256_store_pd(&t->x[4 * h + r][q], cx[h][r]);
                    _mm256_store_pd(&t->y[4 * h + r][q], cy[h][r]);
                    _mm256_store_pd(&t->z[4 * h + r][q], cz[h][r]);
                }
            }
        }
    }

private:
    __m256d ax_, ay_, az_, x_[2], y_[2], z_[2];
};

// The maps in blocks of kRayRows rows and tiles of kRayCols columns: the
// rays of a tile, then row(job, x', y', z', count, first element) for each
// row of the block that lies in the map.
template <class T, class Row>
void fillMapsByRows(const MapJob<T>& j, Row row) {
    RayTile<T> tile;
    for (int32_t i0 = 0; i0 < j.h; i0 += kRayRows) {
        const int rows = j.h - i0 < kRayRows ? j.h - i0 : kRayRows;
        RayChain<T> chain(j.mi, i0);
        for (int32_t j0 = 0; j0 < j.w; j0 += kRayCols) {
            const int cnt = j.w - j0 < kRayCols ? j.w - j0 : kRayCols;
            chain.next(j0, &tile);
            for (int r = 0; r < rows; ++r)
                row(j, tile.x[r], tile.y[r], tile.z[r], cnt, static_cast<int64_t>(i0 + r) * j.w + j0);
        }
    }
}

}  // namespace
}  // namespace qx::geometry

#endif  // QX_PRCV_RECTIFY_RAYS_H_
