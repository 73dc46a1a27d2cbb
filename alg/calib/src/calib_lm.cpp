// Levenberg-Marquardt refinement of the first-version camera model (see
// qxbi_calib_lm.h).
#include "qxbi_calib_lm.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "calib_invert.h"
#include "calib_model.h"
#include "calib_normal.h"
#include "calib_refine.h"
#include "qxbi_calib_math.h"
#include "qxbm_matrix.h"
#include "qx_scratch.h"
#include "qx_unit_scale.h"

namespace qx::calib {
namespace {

constexpr int kMaxIterations = 500;
constexpr double kTiny = 1e-15;
constexpr double kDblEps = 2.220446049250313e-16;

// The mask entries of the camera parameters (calib_model.h's order).
constexpr int kMaskOf[kCamCount] = {9, 10, 0, 1, 2, 4, 5};

void poseOf(const double* p, double R[9]) { _QXBI_Calib_eulerian_to_matrix(p, R); }

// The pose of one view for its Jacobian rows (ViewFrame).
void viewFrame(const double* p, ViewFrame* f) {
    poseOf(p, f->R);
    const double sa = std::sin(p[0]), ca = std::cos(p[0]);
    const double sb = std::sin(p[1]), cb = std::cos(p[1]);
    const double sc = std::sin(p[2]), cc = std::cos(p[2]);
    const double dR[3][6] = {
        {-sa * cb, -sa * sb, ca * cb * sc, ca * sb * sc, ca * cb * cc, ca * sb * cc},
        {-ca * sb, ca * cb, -sa * sb * sc - cb * cc, -sb * cc + sa * cb * sc, -sa * sb * cc + cb * sc,
         sa * cb * cc + sb * sc},
        {0.0, 0.0, sa * cb * cc + sb * sc, -cb * sc + sa * sb * cc, -sa * cb * sc + sb * cc, -sa * sb * sc - cb * cc}};
    for (int q = 0; q < 3; ++q)
        for (int e = 0; e < 6; ++e) f->dR[q][e] = dR[q][e];
}

// Which camera parameters the Jacobian differentiates by (mode 1, not the
// skew, free in the mask).
void freeCamera(const uint32_t* mask, int32_t mode, bool* free) {
    for (int c = 0; c < kCamCount; ++c) free[c] = mode == 1 && c != kS && mask[kMaskOf[c]] == 1;
}

double sumSquares(const double* v, int64_t n) {
    double s = 0;
    for (int64_t i = 0; i < n; ++i) s += v[i] * v[i];
    return s;
}

double maxAbs(const double* v, int64_t n) {
    double m = 0;
    for (int64_t i = 0; i < n; ++i) m = std::max(m, std::fabs(v[i]));
    return m;
}

// The row step of the damped matrix: m rounded up to whole 64-byte lines,
// so that with the matrix on a 64-byte boundary (the work carve puts it
// there) no vector of eight columns of the inversion straddles two lines,
// and to an odd number of lines, so that a column's entries spread over
// every set of the cache (at an even number, 16 lines for m = 127, the
// column passes of the inversion meet a few sets only).
constexpr uint64_t dampedStep(uint64_t m) { return (((m + 7) / 8) | 1) * 8; }

// The row step of the damped matrix in the work for n views of mp points:
// dampedStep(m) where the matrix, on a 64-byte boundary, fits the span of
// the column arrays' storage and the damped block (the refinement fills no
// column array: its Jacobian rows go straight into the tile), otherwise m
// in the damped block. So the work keeps its size.
uint64_t dampedStepOf(uint64_t n, uint64_t mp) {
    using qx::common::addFits;
    using qx::common::mulFits;
    using qx::common::round128;
    const uint64_t m = 6 * n + 7;
    const uint64_t step = dampedStep(m);
    uint64_t count = 0, values = 0, rowIdx = 0, mm = 0, damped = 0, span = 0, need = 0;
    if (!mulFits(26 * n, mp, &count) || !mulFits(count, 8, &values) || !mulFits(count, 4, &rowIdx) ||
        !mulFits(m, m, &mm) || !mulFits(mm, 8, &damped) || !mulFits(m, step, &need) || !addFits(need, 8, &need) ||
        !mulFits(need, 8, &need))
        return m;
    if (values > UINT64_MAX / 4 || rowIdx > UINT64_MAX / 4 || damped > UINT64_MAX / 4) return m;
    span = round128(values) + round128(rowIdx) + round128(damped);
    return need <= span ? step : m;
}

int64_t totalPoints(const int32_t* counts, int32_t views) {
    int64_t n = 0;
    for (int32_t v = 0; v < views; ++v) n += counts[v];
    return n;
}

// Whether rows[0..n) are consecutive (each one above the one before): every
// rows[k] is rows[0] + k, four at a time (SSE2, the x86-64 baseline), with no
// row past INT32_MAX.
bool consecutiveRows(const int32_t* rows, int32_t n) {
    if (n <= 1) return true;
    const int32_t first = rows[0];
    if (int64_t{first} + n - 1 > INT32_MAX) return false;
    __m128i expect = _mm_add_epi32(_mm_set1_epi32(first), _mm_setr_epi32(0, 1, 2, 3));
    const __m128i four = _mm_set1_epi32(4);
    __m128i differ = _mm_setzero_si128();
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        differ =
            _mm_or_si128(differ, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + k)), expect));
        expect = _mm_add_epi32(expect, four);
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(differ, _mm_setzero_si128())) != 0xFFFF) return false;
    for (; k < n; ++k)
        if (rows[k] != first + k) return false;
    return true;
}

// The sum from +0 of the products of columns i and j at their common rows,
// in increasing row order: the row lists are merged.
double mergedSum(const double* const* colValues, const int32_t* const* colRows, const int32_t* colCounts, int32_t i,
                 int32_t j) {
    const int32_t ni = colCounts[i], nj = colCounts[j];
    double s = 0.0;
    if (ni <= 0 || nj <= 0) return s;
    const int32_t* ri = colRows[i];
    const int32_t* rj = colRows[j];
    // Columns whose row ranges do not overlap give 0; otherwise start the walk
    // of each list at the other's first row (the products summed are the
    // same, in the same order).
    if (ri[ni - 1] < rj[0] || rj[nj - 1] < ri[0]) return s;
    int32_t a = static_cast<int32_t>(std::lower_bound(ri, ri + ni, rj[0]) - ri);
    int32_t b = static_cast<int32_t>(std::lower_bound(rj, rj + nj, ri[0]) - rj);
    const double* vi = colValues[i];
    const double* vj = colValues[j];
    while (a < ni && b < nj) {
        if (ri[a] < rj[b]) {
            ++a;
        } else if (ri[a] > rj[b]) {
            ++b;
        } else {
            s += vi[a] * vj[b];
            ++a;
            ++b;
        }
    }
    return s;
}

// Up to this many sums are taken side by side: independent running sums,
// so the adds of one t overlap (each sum waits only for its own last add).
constexpr int32_t kSide = 8;

// The sums s[g] from +0 of x[t] v[g][t] over t < len (g < G), each in
// increasing t.
template <int32_t G>
void sideBySide(const double* x, const double* const* v, int64_t len, double* s) {
    double acc[G];
    const double* p[G];
    for (int32_t g = 0; g < G; ++g) {
        acc[g] = 0.0;
        p[g] = v[g];
    }
    for (int64_t t = 0; t < len; ++t) {
        const double xt = x[t];
        // Unrolled, so the sums stay in registers.
#pragma GCC unroll 8
        for (int32_t g = 0; g < G; ++g) acc[g] += xt * p[g][t];
    }
    for (int32_t g = 0; g < G; ++g) s[g] = acc[g];
}

// The sums s[g] from +0 of x[t] v[g][t] over t < len (g < group, at most
// kSide), each in increasing t.
void sideBySideSums(const double* x, const double* const* v, int32_t group, int64_t len, double* s) {
    switch (group) {
        case 8:
            sideBySide<8>(x, v, len, s);
            break;
        case 7:
            sideBySide<7>(x, v, len, s);
            break;
        case 6:
            sideBySide<6>(x, v, len, s);
            break;
        case 5:
            sideBySide<5>(x, v, len, s);
            break;
        case 4:
            sideBySide<4>(x, v, len, s);
            break;
        case 3:
            sideBySide<3>(x, v, len, s);
            break;
        case 2:
            sideBySide<2>(x, v, len, s);
            break;
        default:
            sideBySide<1>(x, v, len, s);
            break;
    }
}

// Columns up to this many carry the flag of whether they list consecutive
// rows.
constexpr int32_t kFlagged = 1024;

// The flags: run[j] for the first min(columns, kFlagged) columns.
void flagRuns(const int32_t* const* colRows, const int32_t* colCounts, int32_t columns, bool* run) {
    for (int32_t j = 0; j < columns && j < kFlagged; ++j) run[j] = consecutiveRows(colRows[j], colCounts[j]);
}

// J^T J with the columns' run flags given: a pair of columns with
// consecutive rows sums the products of its common row range, the products
// the merge would meet, in the same order; every other pair is merged.
void normalMatrix(const double* const* colValues, const int32_t* const* colRows, const int32_t* colCounts,
                  int32_t columns, const bool* run, double* A) {
    // The first row of each flagged column with rows, read once;
    // common: the rows [lo, hi) two such columns share (empty when lo >= hi).
    int64_t first[kFlagged];
    for (int32_t j = 0; j < columns && j < kFlagged; ++j) first[j] = colCounts[j] > 0 ? colRows[j][0] : 0;
    auto common = [&](int32_t i, int32_t j, int64_t* lo, int64_t* hi) {
        if (colCounts[i] <= 0 || colCounts[j] <= 0) {
            *lo = *hi = 0;
            return;
        }
        *lo = std::max(first[i], first[j]);
        *hi = std::min(first[i] + colCounts[i], first[j] + colCounts[j]);
    };
    for (int32_t i = 0; i < columns; ++i) {
        const bool runI = i < kFlagged && run[i];
        int32_t j = i;
        while (j < columns) {
            double s[kSide] = {};
            if (!runI || j >= kFlagged || !run[j]) {
                s[0] = mergedSum(colValues, colRows, colCounts, i, j);
                A[static_cast<int64_t>(i) * columns + j] = s[0];
                A[static_cast<int64_t>(j) * columns + i] = s[0];
                ++j;
                continue;
            }
            // Up to kSide columns in a row whose common rows with column i
            // are those of column j are summed in one pass over column i.
            int64_t lo = 0, hi = 0;
            common(i, j, &lo, &hi);
            int32_t group = 1;
            if (lo < hi)
                while (group < kSide && j + group < columns && j + group < kFlagged && run[j + group]) {
                    int64_t lo2 = 0, hi2 = 0;
                    common(i, j + group, &lo2, &hi2);
                    if (lo2 != lo || hi2 != hi) break;
                    ++group;
                }
            if (lo < hi) {
                const double* x = colValues[i] + (lo - colRows[i][0]);
                const double* v[kSide];
                for (int32_t g = 0; g < group; ++g) v[g] = colValues[j + g] + (lo - colRows[j + g][0]);
                sideBySideSums(x, v, group, hi - lo, s);
            }
            for (int32_t g = 0; g < group; ++g) {
                A[static_cast<int64_t>(i) * columns + j + g] = s[g];
                A[static_cast<int64_t>(j + g) * columns + i] = s[g];
            }
            j += group;
        }
    }
}

// J^T vec, each column's products summed from +0 in the order of its list;
// run: the columns' flags (flagRuns), or null to find them here.
void gradientOf(const double* const* colValues, const int32_t* const* colRows, const int32_t* colCounts,
                int32_t columns, const bool* run, const double* vec, double* out) {
    auto isRun = [&](int32_t j) { return run && j < kFlagged ? run[j] : consecutiveRows(colRows[j], colCounts[j]); };
    int32_t j = 0;
    while (j < columns) {
        const int32_t n = colCounts[j];
        if (n <= 0 || !isRun(j)) {
            double s = 0.0;
            for (int32_t k = 0; k < n; ++k) s += colValues[j][k] * vec[colRows[j][k]];
            out[j] = s;
            ++j;
            continue;
        }
        // Up to kSide columns in a row over the same consecutive rows: their
        // sums side by side, each in the order of its list.
        int32_t group = 1;
        while (group < kSide && j + group < columns && colCounts[j + group] == n &&
               colRows[j + group][0] == colRows[j][0] && isRun(j + group))
            ++group;
        const double* v[kSide];
        for (int32_t g = 0; g < group; ++g) v[g] = colValues[j + g];
        sideBySideSums(vec + colRows[j][0], v, group, n, out + j);
        j += group;
    }
}

// The linearisation at x: A = J^T J and g = J^T r for the Jacobian J at x
// and the residual r at x, already in w->residual; the Jacobian's rows go
// straight into arrowNormal's tile (the values of
// _QXBI_CameraParaEstimate_Jacobian, which would list them by column).
void linearise(const float* board, const int32_t* counts, int32_t views, const uint32_t* mask, int32_t mode,
               const double* x, const QXBI_CALIB_LM_WORK* w, TileRows tileRows, AccumulateTile accumulate) {
    const double* cam = x + 6 * views;
    bool free[kCamCount];
    freeCamera(mask, mode, free);
    ViewFrame frame;
    int32_t frameOf = -1;
    auto fill = [&](int32_t v, int64_t first, int32_t n, double* tile) {
        if (frameOf != v) {
            viewFrame(x + 6 * v, &frame);
            frameOf = v;
        }
        tileRows(frame, x + 6 * v, cam, free, board + 2 * first, w->residual + 2 * first, n, tile);
    };
    arrowNormal(counts, views, fill, accumulate, w->normal, w->gradient);
}

// r, obs and err of _QXBI_CameraParaEstimate_Residual, view by view
// through the form residuals.
void residualAt(const float* board, const float* image, const int32_t* counts, int32_t views, const double* x,
                double* r, double* obs, double* err, Residuals residuals) {
    double total = 0;
    int64_t at = 0;
    for (int32_t v = 0; v < views; ++v) {
        if (counts[v] <= 0) continue;
        double R[9];
        poseOf(x + 6 * v, R);
        residuals(R, x + 6 * v + 3, x + 6 * views, board + 2 * at, image + 2 * at, counts[v], r + 2 * at, obs + 2 * at,
                  &total);
        at += counts[v];
    }
    *err = at > 0 ? total / (static_cast<double>(at) + kDblEps) : 0.0;
}

// The loop runs on translations divided by translationUnitScale of the
// largest start translation: with one mu for every unknown, a start 2 % off
// in depth stalled at 6 px after 500 iterations on boards of 4 to 1e5 times
// the unit, where the unit itself converges. The loop on boards of 2^k times
// the unit repeats the loop on the unit board.
double translationScale(const double* x0, int32_t views) {
    double largest = 0;
    for (int32_t v = 0; v < views; ++v)
        for (int32_t c = 3; c < 6; ++c) largest = std::max(largest, std::fabs(x0[6 * v + c]));
    return qx::common::translationUnitScale(largest);
}

// Factor of unknown i: the translation scale for translations, else 1.
inline double unknownScale(int32_t i, int32_t views, double tScale) {
    return i < 6 * views && i % 6 >= 3 ? tScale : 1.0;
}

// A and g of the linearisation in the scaled unknowns: A_ij s_i s_j, g_i s_i.
void scaleLinearisation(const QXBI_CALIB_LM_WORK* w, int32_t m, int32_t views, double tScale) {
    if (tScale == 1.0) return;
    for (int32_t i = 0; i < m; ++i) {
        const double si = unknownScale(i, views, tScale);
        double* row = w->normal + static_cast<int64_t>(i) * m;
        for (int32_t j = 0; j < m; ++j) row[j] *= si * unknownScale(j, views, tScale);
        w->gradient[i] *= si;
    }
}

}  // namespace
}  // namespace qx::calib

extern "C" {

uint64_t _QXBI_CameraParaEstimate_LMWorkCarve(int32_t views, int32_t maxPoints, void* base, QXBI_CALIB_LM_WORK* work) {
    using namespace qx::calib;
    if (views < 1 || maxPoints < 1) return UINT64_MAX;
    const uint64_t n = static_cast<uint64_t>(views);
    const uint64_t mp = static_cast<uint64_t>(maxPoints);
    const uint64_t m = 6 * n + 7;
    const uint64_t rows = 2 * n * mp;
    qx::common::ScratchCarver c(base);
    QXBI_CALIB_LM_WORK w{};
    w.step = c.take<double>(m);
    w.trial = c.take<double>(m);
    w.gradient = c.take<double>(m);
    w.scaled = c.take<double>(m);
    w.residual = c.take<double>(rows);
    w.residualTrial = c.take<double>(rows);
    w.observed = c.take<double>(rows);
    w.colValues = c.take<double*>(m);
    w.colRows = c.take<int32_t*>(m);
    w.colCounts = c.take<int32_t>(m);
    w.normal = c.take<double>(m, m);
    // The column arrays' storage and the damped block, one after the other:
    // the damped matrix with a row step past m spans them (dampedStepOf).
    double* values = c.take<double>(26 * n, mp);
    int32_t* rowIdx = c.take<int32_t>(26 * n, mp);
    w.damped = c.take<double>(m, m);
    if (values && dampedStepOf(n, mp) != m) {
        const uintptr_t at = reinterpret_cast<uintptr_t>(values);
        w.damped = reinterpret_cast<double*>((at + 63) & ~uintptr_t{63});
    }
    uint64_t pivotBytes = 0;
    _QXBM_InvertBufferSize(QXBI_SIZE{static_cast<int32_t>(m), static_cast<int32_t>(m)}, &pivotBytes);
    w.pivots = c.take<uint32_t>((pivotBytes + 3) / 4);
    if (m > static_cast<uint64_t>(INT32_MAX) || rows > static_cast<uint64_t>(INT32_MAX)) return UINT64_MAX;
    w.views = views;
    w.maxPoints = maxPoints;
    if (base && work) {
        // Pose columns: 12 maxPoints entries per view (6 columns of 2 maxPoints);
        // camera columns: 2 n maxPoints entries each.
        for (uint64_t v = 0; v < n; ++v)
            for (uint64_t k = 0; k < 6; ++k) {
                w.colValues[6 * v + k] = values + 12 * mp * v + 2 * mp * k;
                w.colRows[6 * v + k] = rowIdx + 12 * mp * v + 2 * mp * k;
            }
        for (uint64_t k = 0; k < 7; ++k) {
            w.colValues[6 * n + k] = values + 12 * mp * n + rows * k;
            w.colRows[6 * n + k] = rowIdx + 12 * mp * n + rows * k;
        }
        *work = w;
    }
    return c.overflow() ? UINT64_MAX : c.bytes();
}

void _QXBI_CameraParaEstimate_Residual(const float* board, const float* image, const int32_t* counts, int32_t views,
                                       const double* x, double* r, double* obs, double* err) {
    qx::calib::residualAt(board, image, counts, views, x, r, obs, err, qx::calib::residualsPlain);
}

int32_t _QXBI_CameraParaEstimate_Jacobian(const float* board, const int32_t* counts, int32_t views,
                                          const uint32_t* mask, int32_t mode, const double* x, double* const* colValues,
                                          int32_t* const* colRows, int32_t* colCounts) {
    using namespace qx::calib;
    if (mode != 1 && mode != 2) return 0;
    const int32_t m = 6 * views + 7;
    for (int32_t j = 0; j < m; ++j) colCounts[j] = 0;
    const double* cam = x + 6 * views;
    bool free[kCamCount];
    freeCamera(mask, mode, free);
    int64_t at = 0;
    for (int32_t v = 0; v < views; ++v) {
        const double* p = x + 6 * v;
        ViewFrame frame;
        viewFrame(p, &frame);
        for (int32_t k = 0; k < counts[v]; ++k, ++at) {
            double du[13], dv[13];
            pointRows<double>(frame, p, cam, free, board[2 * at], board[2 * at + 1], du, dv);
            const int32_t row = static_cast<int32_t>(2 * at);
            for (int q = 0; q < 13; ++q) {
                const int32_t col = q < 6 ? 6 * v + q : 6 * views + (q - 6);
                int32_t& n = colCounts[col];
                colValues[col][n] = du[q];
                colRows[col][n++] = row;
                colValues[col][n] = dv[q];
                colRows[col][n++] = row + 1;
            }
        }
    }
    return 1;
}

void _QXBI_CameraParaEstimate_JtJ(const double* const* colValues, const int32_t* const* colRows,
                                  const int32_t* colCounts, int32_t columns, double* A) {
    using namespace qx::calib;
    bool run[kFlagged];
    flagRuns(colRows, colCounts, columns, run);
    normalMatrix(colValues, colRows, colCounts, columns, run, A);
}

void _QXBI_CameraParaEstimate_JtVec(const double* const* colValues, const int32_t* const* colRows,
                                    const int32_t* colCounts, int32_t columns, const double* vec, double* out) {
    qx::calib::gradientOf(colValues, colRows, colCounts, columns, nullptr, vec, out);
}

int32_t _QXBI_CameraParaEstimate_LMRefine(const float* board, const float* image, const int32_t* counts, int32_t views,
                                          const uint32_t* mask, const double* x0, double* x, uint32_t* iterations,
                                          int32_t mode, double* err, const QXBI_CALIB_LM_WORK* work) {
    return qx::calib::refine(board, image, counts, views, mask, x0, x, iterations, mode, err, work, true);
}

}  // extern "C"

float* qx::calib::refineSpareFloats(const QXBI_CALIB_LM_WORK* work, int64_t floats) {
    // The refinement writes no column array (its Jacobian rows go straight
    // into the tile); only the damped matrix may span their storage from the
    // start of the value arrays. The row-index arrays' tail past it is free.
    if (!work || !work->colRows || floats < 0) return nullptr;
    const uint64_t n = static_cast<uint64_t>(work->views);
    const uint64_t mp = static_cast<uint64_t>(work->maxPoints);
    const uint64_t m = 6 * n + 7;
    const uint64_t entries = 26 * n * mp;
    if (static_cast<uint64_t>(floats) > entries) return nullptr;
    float* end = reinterpret_cast<float*>(work->colRows[0] + entries);
    float* start = end - floats;
    const uint64_t dstep = dampedStepOf(n, mp);
    if (dstep != m) {
        const uintptr_t dampedEnd = reinterpret_cast<uintptr_t>(work->damped + m * dstep);
        if (reinterpret_cast<uintptr_t>(start) < dampedEnd) return nullptr;
    }
    return start;
}

int32_t qx::calib::refine(const float* board, const float* image, const int32_t* counts, int32_t views,
                          const uint32_t* mask, const double* x0, double* x, uint32_t* iterations, int32_t mode,
                          double* err, const QXBI_CALIB_LM_WORK* work, bool refuseNonFinite) {
    if (mode != 1 && mode != 2) return 0;
    // The work holds its views of its points each: more views would run the
    // normal and damped matrices past their blocks, more points (or a
    // negative count walking the packed points back) the residual arrays.
    if (views < 0 || views > work->views) return 0;
    for (int32_t v = 0; v < views; ++v)
        if (counts[v] < 0 || counts[v] > work->maxPoints) return 0;
    const int32_t m = 6 * views + 7;
    const int64_t rows = 2 * totalPoints(counts, views);
    if (x != x0)
        for (int32_t i = 0; i < m; ++i) x[i] = x0[i];
    const QXBI_CALIB_LM_WORK* w = work;
    const int64_t dstep =
        static_cast<int64_t>(dampedStepOf(static_cast<uint64_t>(w->views), static_cast<uint64_t>(w->maxPoints)));
    double errCur = 0;
    const qx::common::SimdLevel level = qx::common::usableSimdLevel();
    const AccumulateTile accumulate = accumulateTileOf(level);
    const TileRows tileRows = tileRowsOf(level);
    const Residuals residuals = residualsOf(level);
    residualAt(board, image, counts, views, x, w->residual, w->observed, &errCur, residuals);
    linearise(board, counts, views, mask, mode, x, w, tileRows, accumulate);
    const double tScale = translationScale(x0, views);
    scaleLinearisation(w, m, views, tScale);
    bool found = maxAbs(w->gradient, m) <= kTiny;
    int32_t k = 0;
    double mu = 0;
    for (int64_t i = 0; i < static_cast<int64_t>(m) * m; ++i) mu = std::max(mu, w->normal[i]);
    mu *= 1e-3;
    double nu = 2;
    double rr = sumSquares(w->residual, rows);
    while (!found && k < kMaxIterations) {
        ++k;
        for (int32_t i = 0; i < m; ++i) {
            const double* from = w->normal + static_cast<int64_t>(i) * m;
            double* to = w->damped + i * dstep;
            for (int32_t j = 0; j < m; ++j) to[j] = from[j];
            to[i] += mu;
        }
        if (!invertFullPivot(w->damped, m, dstep, w->pivots, level)) {
            *err = errCur;
            return 0;
        }
        // step = inverse g, kSide rows' sums side by side.
        for (int32_t i = 0; i < m; i += kSide) {
            const int32_t group = std::min(kSide, m - i);
            const double* rows[kSide];
            for (int32_t g = 0; g < group; ++g) rows[g] = w->damped + (i + g) * dstep;
            sideBySideSums(w->gradient, rows, group, m, w->step + i);
        }
        double hn = 0, xn = 0;
        // The step is one of the scaled unknowns; so is the size it is
        // compared with.
        QXBI_Calib_NormL2_64f(w->step, m, &hn);
        if (tScale == 1.0) {
            QXBI_Calib_NormL2_64f(x, m, &xn);
        } else {
            for (int32_t i = 0; i < m; ++i) w->trial[i] = x[i] / unknownScale(i, views, tScale);
            QXBI_Calib_NormL2_64f(w->trial, m, &xn);
        }
        if (hn <= kTiny * xn) {
            found = true;
            break;
        }
        for (int32_t i = 0; i < m; ++i) w->trial[i] = x[i] + unknownScale(i, views, tScale) * w->step[i];
        double errTrial = 0;
        residualAt(board, image, counts, views, w->trial, w->residualTrial, w->observed, &errTrial, residuals);
        const double rrTrial = sumSquares(w->residualTrial, rows);
        double denom = 0;
        for (int32_t i = 0; i < m; ++i) {
            w->scaled[i] = mu * w->step[i] + w->gradient[i];
            denom += w->step[i] * w->scaled[i];
        }
        const double rho = (rr - rrTrial) / denom;
        if (rho > 0) {
            for (int32_t i = 0; i < m; ++i) x[i] = w->trial[i];
            // The residual at x is the trial's, taken from the same values.
            for (int64_t i = 0; i < rows; ++i) w->residual[i] = w->residualTrial[i];
            errCur = errTrial;
            linearise(board, counts, views, mask, mode, x, w, tileRows, accumulate);
            scaleLinearisation(w, m, views, tScale);
            rr = sumSquares(w->residual, rows);
            found = maxAbs(w->gradient, m) <= kTiny || rr <= kTiny;
            const double t = 2 * rho - 1;
            mu *= std::max(1.0 / 3.0, 1 - t * t * t);
            nu = 2;
        } else {
            mu *= nu;
            nu *= 2;
        }
    }
    // A point or start value that is not a number leaves the error NaN
    // (every trial is rejected), an infinite camera value leaves it infinite:
    // that is no result.
    if (refuseNonFinite) {
        if (!std::isfinite(errCur)) return 0;
        for (int32_t i = 0; i < m; ++i)
            if (!std::isfinite(x[i])) return 0;
    }
    *iterations = static_cast<uint32_t>(k);
    *err = errCur;
    return 1;
}
