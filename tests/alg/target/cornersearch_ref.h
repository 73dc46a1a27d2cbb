// The plain computation of the checkerboard corner candidate search and of
// the sub-pixel refinement, kept as written before the library's versions
// were made fast: the oracle the library must match bit for bit. Scratch
// through the library's own size functions; serial refinement only.
#ifndef QX_TESTS_ALG_TARGET_CORNERSEARCH_REF_H
#define QX_TESTS_ALG_TARGET_CORNERSEARCH_REF_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "qxb_threadpool.h"
#include "qxbi_boardcommon.h"
#include "qxbi_cornersearch.h"
#include "qxbi_cornersubpix.h"
#include "qxbi_image.h"
#include "qxbi_morph.h"

namespace cbref {

constexpr float kPi = 3.14159265358979f;
constexpr float kEps32 = 1.1920929e-7f;

// The edge directions of an orientation histogram: smoothed, then from each
// bin in turn a climb of single steps (guarded at 64), the four highest
// distinct modes (by bin) in order; the two highest when they lie far enough apart.
inline int32_t edgeDirectionsOfHistogram(const float h[32], float d1[2], float d2[2]) {
    // The five smoothing weights, computed once with the same expression.
    static const std::array<float, 5> kW = [] {
        std::array<float, 5> w{};
        for (int kk = -2; kk <= 2; ++kk)
            w[static_cast<size_t>(kk + 2)] = std::exp(-static_cast<float>(kk * kk) / 2.0f) / 2.5066283f;
        return w;
    }();
    float s[32];
    for (int b = 0; b < 32; ++b) {
        float v = 0;
        for (int kk = -2; kk <= 2; ++kk) v += kW[static_cast<size_t>(kk + 2)] * h[(b + kk + 32) % 32];
        s[b] = v;
    }
    bool varies = false;
    for (int b = 0; b < 32; ++b) varies = varies || std::fabs(s[b] - s[0]) > 1e-5f;
    if (!varies) return 0;
    float modeVal[4];
    int modeBin[4];
    int count = 0;
    for (int start = 0; start < 32; ++start) {
        int b = start;
        // Values never fall along the climb, and a full circle of equal
        // values is excluded above; the bound only guards the loop.
        for (int guard = 0; guard < 64; ++guard) {
            const int nb = (b + 1) % 32, pb = (b + 31) % 32;
            if (s[nb] >= s[b] && s[nb] >= s[pb]) {
                b = nb;
            } else if (s[pb] > s[b] && s[pb] > s[nb]) {
                b = pb;
            } else {
                break;
            }
        }
        const float v = s[b];
        bool seen = false;
        for (int i = 0; i < count; ++i) seen = seen || modeBin[i] == b;
        if (seen) continue;
        int pos = count;
        while (pos > 0 && modeVal[pos - 1] < v) --pos;
        if (pos >= 4) continue;
        const int last = count < 4 ? count : 3;
        for (int i = last; i > pos; --i) {
            modeVal[i] = modeVal[i - 1];
            modeBin[i] = modeBin[i - 1];
        }
        modeVal[pos] = v;
        modeBin[pos] = b;
        if (count < 4) ++count;
    }
    const float ang1 = static_cast<float>(modeBin[0]) * kPi / 32.0f;
    const float ang2 = count > 1 ? static_cast<float>(modeBin[1]) * kPi / 32.0f : 0.0f;
    const float amin = ang1 < ang2 ? ang1 : ang2, amax = ang1 < ang2 ? ang2 : ang1;
    const float sep = std::fmin(amax - amin, amin - amax + kPi);
    if (!(sep > 0.3f)) return 0;
    d1[0] = std::sin(amin);
    d1[1] = std::cos(amin);
    d2[0] = std::sin(amax);
    d2[1] = std::cos(amax);
    return 1;
}

int32_t aroundEdgeOrit(const float* orientation, const float* magnitude, int32_t n, float d1[2], float d2[2]) {
    float h[32] = {};
    for (int32_t i = 0; i < n; ++i) {
        float a = orientation[i] + kPi / 2;
        if (a > kPi) a -= kPi;
        const float f = std::floor(a / 6.2831854f * 2.0f * 32.0f);
        // NaN first: converting it to an integer is undefined.
        const int32_t bin = !(f == f) ? 0 : f < 0 ? 0 : f > 31 ? 31 : static_cast<int32_t>(f);
        h[bin] += magnitude[i];
    }
    return edgeDirectionsOfHistogram(h, d1, d2);
}

inline uint64_t a128(uint64_t x) { return (x + 127u) / 128u * 128u; }

struct SubpixBlocks {
    float* wx;
    float* wy;
    float* wwin;
    float* gx;
    float* gy;
    float* ux;
    float* uy;
    float* smooth;
    float* orient;
    float* mag;
    float* patch;
    uint8_t* mask;
    uint8_t* radial;
};

uint64_t elems(QXBI_SIZE win) {
    const int64_t a = 2 * static_cast<int64_t>(win.width) + 5, b = 2 * static_cast<int64_t>(win.height) + 5;
    return (a < 0 || b < 0) ? 0 : static_cast<uint64_t>(a * b);
}

SubpixBlocks carveSub(void* scratch, QXBI_SIZE win) {
    const uint64_t n = elems(win);
    uint8_t* p = static_cast<uint8_t*>(scratch);
    float* f[11];
    for (float*& q : f) {
        q = reinterpret_cast<float*>(p);
        p += a128(4 * n);
    }
    SubpixBlocks b{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], nullptr, nullptr};
    b.mask = p;
    b.radial = p + a128(n);
    return b;
}

// Bilinear patch of pw x ph samples one pixel up and left of a patch
// centred on (x, y). 0 when it would leave the image.
int32_t getPatch(const uint8_t* img, int32_t step, QXBI_SIZE size, float* patch, int32_t pw, int32_t ph, float x,
                 float y) {
    const float X0 = x - static_cast<float>(pw - 1) * 0.5f;
    const float Y0 = y - static_cast<float>(ph - 1) * 0.5f;
    // Range tests in float first (a start that is not finite fails here), so
    // the integer conversions are defined; X0 < 1 is exactly ix < 1.
    if (!(X0 >= 1.0f) || !(Y0 >= 1.0f) || !(X0 < static_cast<float>(size.width)) ||
        !(Y0 < static_cast<float>(size.height)))
        return 0;
    const int32_t ix = static_cast<int32_t>(X0), iy = static_cast<int32_t>(Y0);
    float fx = X0 - static_cast<float>(ix);
    const float fy = Y0 - static_cast<float>(iy);
    if (fx < 0.0001f) fx = 0.0001f;
    if (static_cast<int64_t>(ix) + pw >= size.width || static_cast<int64_t>(iy) + ph >= size.height) return 0;
    const float gx = 1.0f - fx, gy = 1.0f - fy;
    for (int32_t j = 0; j < ph; ++j) {
        const uint8_t* r0 = img + static_cast<int64_t>(iy - 1 + j) * step + (ix - 1);
        const uint8_t* r1 = r0 + step;
        float* out = patch + static_cast<int64_t>(j) * pw;
        float prev = static_cast<float>(r0[0]) * gy + static_cast<float>(r1[0]) * fy;
        for (int32_t k = 0; k < pw; ++k) {
            const float next = static_cast<float>(r0[k + 1]) * gy + static_cast<float>(r1[k + 1]) * fy;
            out[k] = prev * gx + next * fx;
            prev = next;
        }
    }
    return 1;
}

int32_t invert2x2(const float m[4], float inv[4]) {
    const float det = m[0] * m[3] - m[1] * m[2];
    if (!(std::fabs(det) >= kEps32)) return 0;
    inv[0] = m[3] / det;
    inv[1] = -m[1] / det;
    inv[2] = -m[2] / det;
    inv[3] = m[0] / det;
    return 1;
}

void smoothPatch(const float* src, float* dst, int32_t pw, int32_t ph) {
    std::memcpy(dst, src, sizeof(float) * static_cast<size_t>(pw) * static_cast<size_t>(ph));
    const float w[3][3] = {{0.0751136f, 0.1238414f, 0.0751136f},
                           {0.1238414f, 0.2041799f, 0.1238414f},
                           {0.0751136f, 0.1238414f, 0.0751136f}};
    for (int32_t y = 1; y < ph - 1; ++y)
        for (int32_t x = 1; x < pw - 1; ++x) {
            float s = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) s += w[dy + 1][dx + 1] * src[(y + dy) * pw + x + dx];
            dst[y * pw + x] = s;
        }
}

// Unit eigenvector of the smaller eigenvalue of [[a, b], [b, c]]. With b
// exactly 0 (axis-parallel edges) the formula's limit: the axis of the
// smaller diagonal element.
void smallEigenvector(float a, float b, float c, float e[2]) {
    if (b == 0.0f) {
        e[0] = a <= c ? 1.0f : 0.0f;
        e[1] = a <= c ? 0.0f : 1.0f;
        return;
    }
    const float d = a - c;
    const float t = (d - std::sqrt(d * d + 4 * b * b)) * 0.5f / b;
    const float l = std::sqrt(t * t + 1);
    e[0] = t / l;
    e[1] = 1 / l;
}

// Mask of the pixels on the corner's two edge lines (second form).
void edgeMask(const SubpixBlocks& k, int32_t pw, int32_t ph, int32_t ww) {
    const int32_t np = pw * ph;
    for (int32_t i = 0; i < np; ++i) {
        float o = std::atan2(k.gx[i], k.gy[i]);
        if (o < 0) o += kPi;
        k.orient[i] = o;
        k.mag[i] = std::sqrt(k.gx[i] * k.gx[i] + k.gy[i] * k.gy[i]);
    }
    float e1[2], e2[2];
    if (aroundEdgeOrit(k.orient, k.mag, np, e1, e2) == 0) {
        std::memset(k.mask, 1, static_cast<size_t>(np));
        return;
    }
    float a1 = 0, b1 = 0, c1 = 0, a2 = 0, b2 = 0, c2 = 0;
    for (int32_t i = 0; i < np; ++i) {
        const float m = k.mag[i];
        if (m > 0) {
            k.ux[i] = k.gx[i] / m;
            k.uy[i] = k.gy[i] / m;
        } else {
            k.ux[i] = 0;
            k.uy[i] = 0;
        }
        if (!(m > 0.0001f)) continue;
        const float gxx = k.gx[i] * k.gx[i], gxy = k.gx[i] * k.gy[i], gyy = k.gy[i] * k.gy[i];
        if (std::fabs(k.ux[i] * e1[0] + k.uy[i] * e1[1]) < 0.25f) {
            a1 += gxx;
            b1 += gxy;
            c1 += gyy;
        }
        if (std::fabs(k.ux[i] * e2[0] + k.uy[i] * e2[1]) < 0.25f) {
            a2 += gxx;
            b2 += gxy;
            c2 += gyy;
        }
    }
    float f1[2], f2[2];
    smallEigenvector(a1, b1, c1, f1);
    smallEigenvector(a2, b2, c2, f2);
    const float rc = std::fmax(3.0f, static_cast<float>(ph) / 10.0f);
    std::memset(k.mask, 0, static_cast<size_t>(np));
    const float cx = static_cast<float>(ww + 1), cy = static_cast<float>(ww + 1);
    for (int32_t y = 2; y <= 2 * ww; ++y)
        for (int32_t x = 2; x <= 2 * ww; ++x) {
            const float dx = static_cast<float>(x) - cx, dy = static_cast<float>(y) - cy;
            const float d1 = std::fabs(dx * f1[1] - dy * f1[0]), d2 = std::fabs(dx * f2[1] - dy * f2[0]);
            if (d1 < rc || d2 < rc) k.mask[y * pw + x] = 1;
        }
    for (int32_t i = 0; i < np; ++i) {
        if (!k.mask[i]) continue;
        const bool on = k.mag[i] > 0 && (std::fabs(k.ux[i] * f1[0] + k.uy[i] * f1[1]) < 0.25f ||
                                         std::fabs(k.ux[i] * f2[0] + k.uy[i] * f2[1]) < 0.25f);
        if (!on) k.mask[i] = 0;
    }
    const float pcx = static_cast<float>(pw / 2), pcy = static_cast<float>(ph / 2);
    for (int32_t y = 0; y < ph; ++y)
        for (int32_t x = 0; x < pw; ++x) {
            const float dx = static_cast<float>(x) - pcx, dy = static_cast<float>(y) - pcy;
            if (std::sqrt(dx * dx + dy * dy) < rc) k.mask[y * pw + x] = 0;
        }
}

void refine(const uint8_t* img, int32_t step, QXBI_SIZE size, float* pts, int32_t n, QXBI_SIZE win, int32_t maxIter,
            void* scratch, float eps, bool edgeForm) {
    if (n < 1 || win.width < 1 || win.height < 1) return;
    const int32_t ww = win.width, wh = win.height;
    const int32_t pw = 2 * ww + 3, ph = 2 * wh + 3;
    const SubpixBlocks k = carveSub(scratch, win);
    const float ww2 = static_cast<float>(ww) * static_cast<float>(ww);
    const float wh2 = static_cast<float>(wh) * static_cast<float>(wh);
    for (int32_t i = -ww; i <= ww; ++i) k.wx[i + ww] = std::exp(-static_cast<float>(i * i) / ww2);
    for (int32_t j = -wh; j <= wh; ++j)
        k.wy[j + wh] = wh == ww ? k.wx[j + wh] : std::exp(-static_cast<float>(j * j) / wh2);
    for (int32_t j = 0; j <= 2 * wh; ++j)
        for (int32_t i = 0; i <= 2 * ww; ++i) k.wwin[j * (2 * ww + 1) + i] = k.wx[i] * k.wy[j];
    const QXBI_SIZE proi{pw, ph};
    for (int32_t p = 0; p < n; ++p) {
        const float p0x = pts[2 * p], p0y = pts[2 * p + 1];
        float qx = p0x, qy = p0y, s = 1.0f;
        int32_t iter = 0;
        if (maxIter >= 1 && eps < 1.0f) {
            while (true) {
                if (!getPatch(img, step, size, k.patch, pw, ph, qx, qy)) break;
                const float* src = k.patch;
                if (edgeForm) {
                    smoothPatch(k.patch, k.smooth, pw, ph);
                    src = k.smooth;
                }
                _QXBI_FilterSobelVert_32f_C1R(src, pw, k.gx, pw, proi);
                _QXBI_FilterSobelHori_32f_C1R(src, pw, k.gy, pw, proi);
                if (edgeForm) edgeMask(k, pw, ph, ww);
                float a = 0, b = 0, c = 0, bx = 0, by = 0;
                for (int32_t j = 0; j <= 2 * wh; ++j) {
                    const float dy = static_cast<float>(j - wh);
                    for (int32_t i = 0; i <= 2 * ww; ++i) {
                        const int32_t at = (j + 1) * pw + (i + 1);
                        float w = k.wwin[j * (2 * ww + 1) + i];
                        if (edgeForm) w *= static_cast<float>(k.mask[at]);
                        const float gx = k.gx[at], gy = k.gy[at];
                        const float dx = static_cast<float>(i - ww);
                        const float gxx = gx * gx, gxy = gx * gy, gyy = gy * gy;
                        a += w * gxx;
                        b += w * gxy;
                        c += w * gyy;
                        bx += w * (gxx * dx + gxy * dy);
                        by += w * (gxy * dx + gyy * dy);
                    }
                }
                const float G[4] = {a, b, b, c};
                float inv[4];
                if (!invert2x2(G, inv)) break;
                const float nx = qx + (inv[0] * bx + inv[1] * by) - 0.5f;
                const float ny = qy + (inv[2] * bx + inv[3] * by) - 0.5f;
                ++iter;
                s = (nx - qx) * (nx - qx) + (ny - qy) * (ny - qy);
                qx = nx;
                qy = ny;
                if (iter >= maxIter || s <= eps) break;
            }
        }
        const bool done = iter >= maxIter || s <= eps;
        if (done && std::fabs(qx - p0x) <= static_cast<float>(ww) && std::fabs(qy - p0y) <= static_cast<float>(wh)) {
            pts[2 * p] = qx;
            pts[2 * p + 1] = qy;
        }
    }
}

constexpr int32_t kMaxList = QXBI_CHECKERBOARD_LOC_MAX;
constexpr uint64_t kBestBytes = 80128;
constexpr uint64_t kSlotBytes = 40064;  // 10000 four-byte slots, rounded
constexpr uint64_t kPointBytes = 80000;

uint64_t refineBlock() {
    uint64_t b = 0;
    _QXBI_ChessboardCornerGetSubpixBufferSize_8u(QXBI_SIZE{100, 100}, &b);
    return a128(b);
}

uint64_t refineArea(uint64_t threads) { return 3 * kSlotBytes + kPointBytes + (4 + threads) * refineBlock(); }

uint64_t totalSize(QXBI_SIZE size, uint64_t threads) {
    const uint64_t w = size.width < 0 ? 0 : static_cast<uint64_t>(size.width);
    const uint64_t h = size.height < 0 ? 0 : static_cast<uint64_t>(size.height);
    const uint64_t wh = w * h;
    const uint64_t level = 2 * a128(wh) + 2 * a128(4 * wh) + 2560;
    return kBestBytes + 2 * a128(wh) + a128(std::max(refineArea(threads), level));
}

struct Layout {
    int32_t* best;  // candidate indices of the best list
    uint8_t* levelMask;
    uint8_t* fullMask;
    // Level work area.
    int16_t* list;
    uint8_t* levelImg;
    float* score;
    // Refinement area (the same memory, used after the levels).
    float* contrast;
    float* cand;
    int32_t* state;
    uint8_t* blocks;
    uint64_t blockBytes;
};

Layout carve(void* scratch, QXBI_SIZE size) {
    const uint64_t wh = static_cast<uint64_t>(size.width) * static_cast<uint64_t>(size.height);
    uint8_t* p = static_cast<uint8_t*>(scratch);
    Layout l{};
    l.best = reinterpret_cast<int32_t*>(p);
    p += kBestBytes;
    l.levelMask = p;
    p += a128(wh);
    l.fullMask = p;
    p += a128(wh);
    uint8_t* work = p;
    l.list = reinterpret_cast<int16_t*>(work);
    l.levelImg = work + a128(4 * wh);
    // Level work: list A(4wh), level image A(wh), byte image A(wh), score A(4wh), tables.
    l.score = reinterpret_cast<float*>(work + a128(4 * wh) + 2 * a128(wh));
    l.contrast = reinterpret_cast<float*>(work);
    l.cand = reinterpret_cast<float*>(work + 2 * kSlotBytes);
    l.state = reinterpret_cast<int32_t*>(work + 2 * kSlotBytes + kPointBytes);
    l.blocks = work + 3 * kSlotBytes + kPointBytes;
    l.blockBytes = refineBlock();
    return l;
}

struct Level {
    const uint8_t* img;
    int32_t W, H;
    int32_t at(int32_t x, int32_t y) const {
        // Clamped to the level: identical wherever the rings fit.
        x = x < 0 ? 0 : x >= W ? W - 1 : x;
        y = y < 0 ? 0 : y >= H ? H - 1 : y;
        return img[static_cast<int64_t>(y) * W + x];
    }
};

bool quadPasses(int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t t, int32_t Tf) {
    if (t + a1 < a2 && t + a3 < a2)
        return t + std::max(a1, a3) < std::min(a2, a4) && std::min(a1, a3) + Tf < std::max(a2, a4);
    if (t + a1 >= a2 && t + a2 < a1 && t + a4 < a1)
        return t + std::max(a2, a4) < std::min(a1, a3) && std::min(a2, a4) + Tf < std::max(a1, a3);
    return false;
}

bool ringTest(const Level& L, int32_t x, int32_t y, int32_t r1, int32_t t, int32_t Tf) {
    const int32_t lo = std::max(r1 / 2, 1);
    for (int32_t rho = r1; rho >= lo; --rho) {
        if (quadPasses(L.at(x, y - rho), L.at(x - rho, y), L.at(x, y + rho), L.at(x + rho, y), t, Tf)) return true;
        if (quadPasses(L.at(x + rho, y - rho), L.at(x - rho, y - rho), L.at(x - rho, y + rho), L.at(x + rho, y + rho),
                       t, Tf))
            return true;
    }
    return false;
}

// Cumulative ring sums around (x, y) for k = 1..R (64-bit; index k).
struct RingSums {
    int64_t s1[128], s2[128], s90[128], s180[128];
    float invN[128];
};

void ringSums(const Level& L, int32_t x, int32_t y, int32_t R, RingSums* rs) {
    int64_t s1 = 0, s2 = 0, s90 = 0, s180 = 0;
    for (int32_t k = 1; k <= R; ++k) {
        for (int32_t dy = -k; dy <= k; ++dy) {
            const int32_t stepX = (dy == -k || dy == k) ? 1 : 2 * k;
            for (int32_t dx = -k; dx <= k; dx += stepX) {
                const int64_t v = L.at(x + dx, y + dy);
                s1 += v;
                s2 += v * v;
                s90 += v * L.at(x - dy, y + dx);
                s180 += v * L.at(x - dx, y - dy);
            }
        }
        rs->s1[k] = s1;
        rs->s2[k] = s2;
        rs->s90[k] = s90;
        rs->s180[k] = s180;
        rs->invN[k] = 1.0f / static_cast<float>((2 * k + 1) * (2 * k + 1) - 1);
    }
}

void corr(const RingSums& rs, int32_t k, float* c90, float* c180) {
    const float s1 = static_cast<float>(rs.s1[k]);
    const float m = s1 * s1 * rs.invN[k];
    const float d = static_cast<float>(rs.s2[k]) - m;
    *c90 = (static_cast<float>(rs.s90[k]) - m) / d;
    *c180 = (static_cast<float>(rs.s180[k]) - m) / d;
}

// Lists the pixels of mask (W x H) with a non-zero mark in raster order.
int32_t collect(const uint8_t* mask, int32_t W, int32_t H, int16_t* list) {
    int32_t n = 0;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            if (mask[static_cast<int64_t>(y) * W + x]) {
                list[2 * n] = static_cast<int16_t>(x);
                list[2 * n + 1] = static_cast<int16_t>(y);
                ++n;
            }
    return n;
}

int32_t compact(const uint8_t* mask, int32_t W, int16_t* list, int32_t n) {
    int32_t m = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t x = list[2 * i], y = list[2 * i + 1];
        if (!mask[static_cast<int64_t>(y) * W + x]) continue;
        list[2 * m] = static_cast<int16_t>(x);
        list[2 * m + 1] = static_cast<int16_t>(y);
        ++m;
    }
    return m;
}

int32_t roundHalfAway(float v) { return static_cast<int32_t>(v >= 0 ? v + 0.5f : v - 0.5f); }

struct RefineJob {
    const uint8_t* img;
    int32_t step;
    const uint8_t* excl;
    int32_t exclStep;
    QXBI_SIZE size;
    int32_t win, rwin;
    const Layout* lay;
};

// Refines candidate i with refinement block `block` and scores it.
void refineOne(const RefineJob& j, int32_t i, uint32_t block) {
    const Layout& l = *j.lay;
    float* p = l.cand + 2 * i;
    void* scratch = l.blocks + static_cast<uint64_t>(block) * l.blockBytes;
    refine(j.img, j.step, j.size, p, 1, QXBI_SIZE{j.rwin, j.rwin}, 40, scratch, 0.001f, true);
    l.state[i] = static_cast<int32_t>(QXB_STS_ERR);
    // Refined points stay within the window of their integer start.
    const int32_t X = roundHalfAway(p[0]), Y = roundHalfAway(p[1]);
    if (X < j.win || X > j.size.width - 1 - j.win || Y < j.win || Y > j.size.height - 1 - j.win) return;
    if (j.excl[static_cast<int64_t>(Y) * j.exclStep + X] != 0) return;
    float q90 = 0, q180 = 0;
    const int32_t side = 2 * j.win + 1;
    if (QXBI_Commom_simil_solor_value(j.img, j.step, j.size, QXBI_POINT{X - j.win, Y - j.win}, QXBI_SIZE{side, side},
                                      &q90, &q180) != QXB_STS_OK)
        return;
    if (q90 > 0.5f || q180 < 0.5f) return;
    l.contrast[i] = q180 - q90;
    l.state[i] = 0;
}

void refineWorker(void* arg, uint32_t start, uint32_t count, uint32_t thread) {
    const RefineJob& j = *static_cast<const RefineJob*>(arg);
    for (uint32_t i = start; i < start + count; ++i) refineOne(j, static_cast<int32_t>(i), 4 + thread);
}

void keepBest(const Layout& l, int32_t* len, int32_t cand, float d, int32_t K) {
    const float px = l.cand[2 * cand], py = l.cand[2 * cand + 1], s = l.contrast[cand];
    bool higher = false;
    for (int32_t i = 0; i < *len;) {
        const int32_t e = l.best[i];
        if (std::fabs(l.cand[2 * e] - px) < d && std::fabs(l.cand[2 * e + 1] - py) < d) {
            if (l.contrast[e] < s) {
                l.best[i] = l.best[--*len];
                continue;
            }
            if (l.contrast[e] > s) higher = true;
        }
        ++i;
    }
    if (!higher) l.best[(*len)++] = cand;
    if (*len > K) {
        int32_t lo = 0;
        for (int32_t i = 1; i < *len; ++i)
            if (l.contrast[l.best[i]] < l.contrast[l.best[lo]]) lo = i;
        l.best[lo] = l.best[--*len];
    }
}

void CheckerboardLocSym(const uint8_t* img, int32_t step, const uint8_t* excl, int32_t exclStep, QXBI_SIZE size,
                        float* pts, int32_t* count, QXBI_CHECKERBOARD_LOC_PARAM param, void* scratch,
                        QXB_THREADPOOL_HANDLE pool, int32_t threads) {
    *count = 0;
    const int32_t win = param.win, rwin = param.refineWin;
    // The radius tables hold 127 radii and the refinement blocks {100, 100};
    // candidate coordinates are 16-bit.
    if (win < 3 || win > 100 || rwin < 1 || rwin > 100) return;
    if (size.width < 1 || size.height < 1 || size.width > 32767 || size.height > 32767) return;
    const int32_t w = size.width, h = size.height;
    const Layout l = carve(scratch, size);

    int32_t F = 16;
    if (win <= 5) {
        F = 1;
    } else {
        for (int32_t f = 2, s = 1; f <= 16; f *= 2, ++s)
            if ((win >> s) <= 5) {
                F = f;
                break;
            }
    }
    _QXBI_Set_8u_C1R(255, l.fullMask, w, size);
    const int32_t T0 = param.contrast;
    int32_t nCand = 0;
    RingSums rs;
    for (int32_t f = F; f >= 1; f /= 2) {
        const int32_t W = w / f, H = h / f;
        if (W < 1 || H < 1) continue;
        const QXBI_SIZE lsz{W, H};
        QXBI_Commom_sample_img(img, step, l.levelImg, W, lsz, f);
        QXBI_Commom_sample_img(l.fullMask, w, l.levelMask, W, lsz, f);
        const int32_t b = win / f;
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x)
                if (x < b || y < b || x >= W - b || y >= H - b) l.levelMask[static_cast<int64_t>(y) * W + x] = 0;
        int32_t n = collect(l.levelMask, W, H, l.list);
        const Level L{l.levelImg, W, H};
        const int32_t r1 = std::max(win / f, 2);
        const int32_t Tf = std::max(T0 / f, 1);
        const int32_t t = std::max(Tf / 3, 1);
        for (int32_t i = 0; i < n; ++i) {
            const int32_t x = l.list[2 * i], y = l.list[2 * i + 1];
            if (!ringTest(L, x, y, r1, t, Tf)) l.levelMask[static_cast<int64_t>(y) * W + x] = 0;
        }
        const int32_t r = r1, R = std::max(r, 6);
        auto mark = [&](int32_t x, int32_t y) -> uint8_t& { return l.levelMask[static_cast<int64_t>(y) * W + x]; };
        if (r <= 5 && f > 1) {
            n = compact(l.levelMask, W, l.list, n);
            for (int32_t i = 0; i < n; ++i) {
                const int32_t x = l.list[2 * i], y = l.list[2 * i + 1];
                ringSums(L, x, y, R, &rs);
                if (!(rs.s90[R] < rs.s180[R])) continue;
                bool ok = false;
                for (int32_t k = R; k >= r && !ok; --k) {
                    if (!(rs.s90[k] < rs.s180[k])) continue;
                    float c90, c180;
                    corr(rs, k, &c90, &c180);
                    if (c90 < 0 && c180 > 0) ok = true;
                }
                mark(x, y) = ok ? 3 : 0;
            }
        } else {
            _QXBI_Set_32f_C1R(l.score, W, lsz, 0.0f);
            n = compact(l.levelMask, W, l.list, n);
            for (int32_t i = 0; i < n; ++i) mark(l.list[2 * i], l.list[2 * i + 1]) = 1;
            const float s90 = f == 1 ? -0.8f : -0.5f, s180 = f == 1 ? 0.9f : 0.8f;
            const float w90 = f == 1 ? -0.5f : -0.3f, w180 = 0.5f;
            for (int32_t i = 0; i < n; ++i) {
                const int32_t x = l.list[2 * i], y = l.list[2 * i + 1];
                if (!mark(x, y)) continue;
                float& sc = l.score[static_cast<int64_t>(y) * W + x];
                ringSums(L, x, y, R, &rs);
                for (int32_t k = R; k >= r; --k) {
                    if (!(rs.s90[k] < rs.s180[k])) continue;
                    float c90, c180;
                    corr(rs, k, &c90, &c180);
                    if (c90 < s90 && c180 > s180) {
                        sc = (c90 - c180) * 100.0f;
                        mark(x, y) = 4;
                        break;
                    }
                    if (c90 < w90 && c180 > w180) {
                        const float ws = (c90 - c180) * 10.0f;
                        if (mark(x, y) == 1) {
                            sc = ws;
                            mark(x, y) = 3;
                        } else if (mark(x, y) == 3 && ws < sc) {
                            sc = ws;
                        }
                    }
                }
                if (mark(x, y) == 4) {
                    for (int32_t dy = 0; dy <= r; ++dy)
                        for (int32_t dx = dy == 0 ? 1 : -r; dx <= r; ++dx) {
                            const int32_t xx = x + dx, yy = y + dy;
                            if (xx >= 0 && xx < W && yy < H) mark(xx, yy) = 0;
                        }
                }
            }
            for (int32_t i = 0; i < n; ++i) {
                const int32_t x = l.list[2 * i], y = l.list[2 * i + 1];
                if (mark(x, y) == 1) {
                    mark(x, y) = 0;
                    l.score[static_cast<int64_t>(y) * W + x] = 0;
                }
            }
            // Non-maximum suppression: the lowest score of the square wins.
            n = compact(l.levelMask, W, l.list, n);
            const int32_t half = r - 1;
            auto scoreAt = [&](int32_t x, int32_t y) {
                x = std::clamp(x, 0, W - 1);
                y = std::clamp(y, 0, H - 1);
                return l.score[static_cast<int64_t>(y) * W + x];
            };
            for (int32_t i = 0; i < n; ++i) {
                const int32_t x = l.list[2 * i], y = l.list[2 * i + 1];
                if (!mark(x, y)) continue;
                const float s = scoreAt(x, y) - kEps32;
                bool smallest = true;
                for (int32_t d = -half; d <= half && smallest; ++d) smallest = scoreAt(x, y + d) >= s;
                for (int32_t d = -half; d <= half && smallest; ++d) smallest = scoreAt(x + d, y) >= s;
                for (int32_t dy = -half; dy <= half && smallest; ++dy)
                    for (int32_t dx = -half; dx <= half && smallest; ++dx) smallest = scoreAt(x + dx, y + dy) >= s;
                const uint8_t own = mark(x, y);
                if (smallest) {
                    for (int32_t dy = -half; dy <= half; ++dy)
                        for (int32_t dx = -half; dx <= half; ++dx) {
                            const int32_t xx = x + dx, yy = y + dy;
                            if (xx >= 0 && xx < W && yy >= 0 && yy < H) mark(xx, yy) = 0;
                        }
                    mark(x, y) = own;
                } else {
                    mark(x, y) = 0;
                }
            }
        }
        if (f > 1) {
            _QXBI_Set_8u_C1R(0, l.fullMask, w, size);
            for (int32_t y = 0; y < H; ++y)
                for (int32_t x = 0; x < W; ++x) {
                    const uint8_t m = mark(x, y);
                    if (!m) continue;
                    const int32_t x0 = x * f - (f - 1), y0 = y * f - (f - 1);
                    for (int32_t yy = std::max(y0, 0); yy < std::min(y0 + 2 * f, h); ++yy)
                        for (int32_t xx = std::max(x0, 0); xx < std::min(x0 + 2 * f, w); ++xx)
                            if (excl[static_cast<int64_t>(yy) * exclStep + xx] == 0)
                                l.fullMask[static_cast<int64_t>(yy) * w + xx] = m;
                }
        } else {
            // Candidates in raster order, at most the list's capacity.
            for (int32_t y = 0; y < H && nCand < kMaxList; ++y)
                for (int32_t x = 0; x < W && nCand < kMaxList; ++x)
                    if (mark(x, y)) {
                        l.cand[2 * nCand] = static_cast<float>(x);
                        l.cand[2 * nCand + 1] = static_cast<float>(y);
                        l.state[nCand] = 1;
                        ++nCand;
                    }
        }
    }
    if (nCand == 0) return;

    const RefineJob job{img, step, excl, exclStep, size, win, rwin, &l};
    uint32_t poolThreads = 0;
    const bool usePool = pool != nullptr && threads >= 1 &&
                         QXB_THREADPOOL_GetThreadsCnt(pool, &poolThreads) == QXB_STS_OK && poolThreads >= 1 &&
                         poolThreads <= static_cast<uint32_t>(threads);
    if (usePool) {
        const int32_t tile = std::max((nCand / threads) / 8, 1);
        QXB_THREADPOOL_Compute1DTiled(pool, refineWorker, const_cast<RefineJob*>(&job), nCand, tile);
    } else {
        const int32_t q = nCand / 4;
        for (int32_t part = 0; part < 4; ++part)
            for (int32_t i = part * q; i < (part + 1) * q; ++i) refineOne(job, i, static_cast<uint32_t>(part));
        for (int32_t i = 4 * q; i < nCand; ++i) refineOne(job, i, 0);
    }
    const float d = static_cast<float>(std::max(win, rwin));
    const int32_t K = std::min(param.capacity, kMaxList);
    int32_t len = 0;
    for (int32_t i = 0; i < nCand; ++i)
        if (l.state[i] == 0) keepBest(l, &len, i, d, K);
    for (int32_t i = 0; i < len; ++i) {
        pts[2 * i] = l.cand[2 * l.best[i]];
        pts[2 * i + 1] = l.cand[2 * l.best[i] + 1];
    }
    *count = len;
}

}  // namespace cbref

#endif  // QX_TESTS_ALG_TARGET_CORNERSEARCH_REF_H
