// Sub-pixel edge extraction and chain linking.
#include "qxbi_edgesubpix.h"

#include "edge_hysteresis.h"

#include <cmath>
#include <cstring>

#include "qxbi_image.h"
#include "qxbi_median.h"
#include "qxbi_morph.h"
#include "qx_scratch.h"

namespace {

constexpr float kSobelGain = 4.472136f;
constexpr float kInvGain = 0.2236068f;

using qx::common::ScratchCarver;

uint64_t pixels(QXBI_SIZE s) {
    return (s.width < 0 || s.height < 0) ? 0 : static_cast<uint64_t>(s.width) * static_cast<uint64_t>(s.height);
}

struct ModelBlocks {
    QXBI_EDGESUBPIX_MODEL* hdr;
    QXBI_EDGE_CHAIN* chains;  // n / 4
    float* store;             // n / 2 (x, y) pairs
    uint64_t total;           // UINT64_MAX when the layout does not fit 64 bits
};

// The model's blocks for an image of `s` from `buf` (null: sizes only).
ModelBlocks carveModel(void* buf, QXBI_SIZE s) {
    const uint64_t n = pixels(s);
    ScratchCarver c(buf);
    ModelBlocks m{};
    m.hdr = c.take<QXBI_EDGESUBPIX_MODEL>(1);
    m.chains = c.take<QXBI_EDGE_CHAIN>(n / 4);
    m.store = c.take<float>(2, n / 2);
    m.total = c.overflow() ? UINT64_MAX : c.bytes();
    return m;
}

struct Work {
    int16_t* gx;
    int16_t* gy;
    float* mag;
    uint32_t* hist;
    float* pts;
    int32_t* map;
    int32_t* fwd;
    int32_t* bwd;
    uint64_t total;  // UINT64_MAX when the layout does not fit 64 bits
};

// The work blocks for an image of `s` from `buf` (null: sizes only).
Work carveWork(void* buf, QXBI_SIZE s) {
    const uint64_t n = pixels(s);
    ScratchCarver c(buf);
    Work w{};
    w.gx = c.take<int16_t>(n);
    w.gy = c.take<int16_t>(n);
    w.mag = c.take<float>(n);
    w.hist = c.take<uint32_t>(64);
    c.takeBytes(128);
    w.pts = c.take<float>(2, n / 2);
    w.map = c.take<int32_t>(n);
    w.fwd = c.take<int32_t>(n / 2);
    w.bwd = c.take<int32_t>(n / 2);
    w.total = c.overflow() ? UINT64_MAX : c.bytes();
    return w;
}

uint64_t modelSize(QXBI_SIZE s) { return carveModel(nullptr, s).total; }
uint64_t workSize(QXBI_SIZE s) { return carveWork(nullptr, s).total; }

// Neighbour offsets (dx, dy).
enum Dir { kRight, kUpRight, kUp, kUpLeft, kLeft, kDownLeft, kDown, kDownRight };
const int32_t kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
const int32_t kDy[8] = {0, -1, -1, -1, 0, 1, 1, 1};

struct Class {
    Dir a1, b1;  // m1 = (1 - t) a1 + t b1
    Dir a2, b2;  // m2 = (1 - t) a2 + t b2
    Dir fwd[4], bwd[4];
};

const Class kClasses[8] = {
    {kRight,
     kUpRight,
     kLeft,
     kDownLeft,
     {kUp, kLeft, kUpLeft, kUpRight},
     {kDown, kRight, kDownRight, kDownLeft}},  // gx > |gy|, gy <= 0
    {kRight,
     kDownRight,
     kLeft,
     kUpLeft,
     {kUp, kRight, kUpRight, kUpLeft},
     {kDown, kLeft, kDownLeft, kDownRight}},  // gx >= gy > 0
    {kDown,
     kDownRight,
     kUp,
     kUpLeft,
     {kRight, kUp, kUpRight, kDownRight},
     {kLeft, kDown, kDownLeft, kUpLeft}},  // gy > gx >= 0
    {kDown,
     kDownLeft,
     kUp,
     kUpRight,
     {kRight, kDown, kDownRight, kUpRight},
     {kLeft, kUp, kUpLeft, kDownLeft}},  // gy >= |gx|, gx < 0
    {kLeft,
     kDownLeft,
     kRight,
     kUpRight,
     {kDown, kRight, kDownRight, kDownLeft},
     {kUp, kLeft, kUpLeft, kUpRight}},  // -gx > gy >= 0
    {kLeft,
     kUpLeft,
     kRight,
     kDownRight,
     {kDown, kLeft, kDownLeft, kDownRight},
     {kUp, kRight, kUpRight, kUpLeft}},  // gx <= gy < 0
    {kUp,
     kUpLeft,
     kDown,
     kDownRight,
     {kLeft, kDown, kDownLeft, kUpLeft},
     {kRight, kUp, kUpRight, kDownRight}},  // gy < gx <= 0
    {kUp,
     kUpRight,
     kDown,
     kDownLeft,
     {kLeft, kUp, kUpLeft, kDownLeft},
     {kRight, kDown, kDownRight, kUpRight}},  // 0 < gx <= -gy
};

// Gradient class, -1 for a zero gradient.
int32_t gradClass(int32_t gx, int32_t gy) {
    const int32_t ax = gx < 0 ? -gx : gx, ay = gy < 0 ? -gy : gy;
    if (gx > ay && gy <= 0) return 0;
    if (gx >= gy && gy > 0) return 1;
    if (gy > gx && gx >= 0) return 2;
    if (gy >= ax && gx < 0) return 3;
    if (-gx > gy && gy >= 0) return 4;
    if (gx <= gy && gy < 0) return 5;
    if (gy < gx && gx <= 0) return 6;
    if (0 < gx && gx <= -gy) return 7;
    return -1;
}

int32_t roundPix(float v) { return static_cast<int32_t>(v + 0.5f); }

}  // namespace

namespace qx::target {

uint64_t growWeakEdges(int32_t* map, int32_t w, int32_t h, int32_t* stack) {
    // A depth-first walk from each strong pixel through the weak ones it
    // reaches: every pixel is pushed at most once, so the work stays linear
    // in the image size (repeated full scans, one step per scan, would
    // revisit the whole image once per pixel of a long weak contour). The
    // reached set is the same: all weak pixels 8-connected to a strong one
    // through weak pixels.
    uint64_t examined = 0;
    for (int32_t r = 1; r + 1 < h; ++r)
        for (int32_t c = 1; c + 1 < w; ++c) {
            ++examined;
            const int64_t seed = static_cast<int64_t>(r) * w + c;
            if (map[seed] != 2) continue;
            int64_t top = 0;
            stack[top++] = static_cast<int32_t>(seed);
            while (top > 0) {
                const int64_t p = stack[--top];
                for (int32_t dy = -1; dy <= 1; ++dy)
                    for (int32_t dx = -1; dx <= 1; ++dx) {
                        const int64_t q = p + static_cast<int64_t>(dy) * w + dx;
                        ++examined;
                        if (map[q] == 1) {
                            map[q] = 3;
                            stack[top++] = static_cast<int32_t>(q);
                        }
                    }
            }
        }
    return examined;
}

}  // namespace qx::target

extern "C" {

uint64_t _QXBI_Calib_EdgeSubpix_BufferSize_8u(QXBI_SIZE size, uint64_t* bytes) { return *bytes = workSize(size); }
uint64_t _QXBI_Calib_EdgeSubpix_ModelSize_8u(QXBI_SIZE size, uint64_t* bytes) { return *bytes = modelSize(size); }

QXB_ALG_STATUS QXBI_Calib_EdgeSubpix_BufferSize_8u(QXBI_SIZE size, uint64_t* bytes) {
    if (bytes == nullptr) return QXB_STS_ERR_NULL_PTR;
    if (size.width < 5 || size.height < 5) return QXB_STS_ERR_SIZE;
    const uint64_t s = workSize(size);
    if (s > static_cast<uint64_t>(INT64_MAX)) return QXB_STS_ERR_OVERFLOW;
    *bytes = s;
    return QXB_STS_OK;
}

QXB_ALG_STATUS QXBI_Calib_EdgeSubpix_ModelSize_8u(QXBI_SIZE size, uint64_t* bytes) {
    if (bytes == nullptr) return QXB_STS_ERR_NULL_PTR;
    if (size.width < 5 || size.height < 5) return QXB_STS_ERR_SIZE;
    const uint64_t s = modelSize(size);
    if (s > static_cast<uint64_t>(INT64_MAX)) return QXB_STS_ERR_OVERFLOW;
    *bytes = s;
    return QXB_STS_OK;
}

int32_t QXBI_CalibEdgeSubpix_cal_threshold(const float* magnitude, QXBI_SIZE size, float* low, float* high,
                                           uint32_t hist[64], float quantile, float ratio) {
    float M = 0;
    _QXBI_Max_32f_C1R(magnitude, size.width, size, &M);
    std::memset(hist, 0, 64 * sizeof(uint32_t));
    const int64_t n = static_cast<int64_t>(size.width) * size.height;
    // A largest magnitude of 0 has no scale: every pixel goes to bin 0.
    const float scale = M > 0 ? 63.0f / M : 0.0f;
    for (int64_t i = 0; i < n; ++i) {
        // Clamped before the conversion (the same bin for every finite
        // value): a NaN (a NaN magnitude, or an infinite one over an infinite
        // maximum) goes to bin 0, an infinite one to bin 63.
        const float f = magnitude[i] * scale + 0.5f;
        const int32_t b = f >= 63.0f ? 63 : f > 0.0f ? static_cast<int32_t>(f) : 0;
        ++hist[b];
    }
    // The count truncated toward zero; a count outside the int64 range
    // saturates, and a NaN one is exceeded by no running count.
    constexpr float kTwo63 = 9223372036854775808.0f;
    const float cut = static_cast<float>(n) * quantile;
    const int64_t limit = std::isnan(cut) || cut >= kTwo63 ? INT64_MAX
                          : cut < -kTwo63                  ? INT64_MIN
                                                           : static_cast<int64_t>(cut);
    int64_t sum = 0;
    int32_t k = 64;
    for (int32_t b = 0; b < 64; ++b) {
        sum += hist[b];
        if (sum > limit) {
            k = b;
            break;
        }
    }
    const float v = k < 64 ? static_cast<float>(k + 1) : 65.0f;
    // v M overflows for a largest magnitude above FLT_MAX / 65 whose
    // threshold is still a float: there M / 64 is taken first (exact, M is
    // far from the subnormal range), giving the same rounding as v M / 64.
    const float vM = v * M;
    *high = std::isinf(vM) && std::isfinite(M) ? v * (M * 0.015625f) : vM * 0.015625f;
    *low = ratio * *high;
    return k;
}

void _QXBI_Calib_EdgesSubpix_8u_C1R(const uint8_t* src, int32_t step, QXBI_SIZE size, QXBI_EDGESUBPIX_MODEL** model,
                                    int32_t* found, const QXBI_EDGESUBPIX_PARAM* param, void* work, void* modelBuf) {
    *found = 0;
    // The work blocks hold i16, f32 and i32 arrays, the model chains with
    // pointers: buffers off those boundaries are refused.
    if (!qx::common::aligned4(work) || !qx::common::aligned8(modelBuf)) return;
    const int32_t w = size.width, h = size.height;
    const uint64_t N = pixels(size);
    const Work k = carveWork(work, size);
    const ModelBlocks mb = carveModel(modelBuf, size);
    QXBI_EDGESUBPIX_MODEL* const hdr = mb.hdr;
    QXBI_EDGE_CHAIN* const chains = mb.chains;
    float* const store = mb.store;
    const int64_t maxPts = static_cast<int64_t>(N / 2), maxChains = static_cast<int64_t>(N / 4);

    _QXBI_FilterSobelHori_8u16s_C1R(src, step, k.gy, w, size);
    _QXBI_FilterSobelVert_8u16s_C1R(src, step, k.gx, w, size);
    for (uint64_t i = 0; i < N; ++i) {
        const float gx = k.gx[i], gy = k.gy[i];
        k.mag[i] = std::sqrt(gx * gx + gy * gy);
    }
    float high = 0, low = 0;
    if (param->mode == 1) {
        QXBI_CalibEdgeSubpix_cal_threshold(k.mag, size, &low, &high, k.hist, 0.7f, 0.4f);
    } else {
        high = param->high * kSobelGain;
        low = param->low * kSobelGain;
    }
    for (uint64_t i = 0; i < N; ++i) k.map[i] = -1;
    int64_t np = 0, weak = 0;
    auto at = [w](int32_t x, int32_t y) { return static_cast<int64_t>(y) * w + x; };
    for (int32_t r = 1; r + 1 < h && np < maxPts; ++r) {
        for (int32_t c = 1; c + 1 < w && np < maxPts; ++c) {
            const int64_t i = at(c, r);
            const int32_t gx = k.gx[i], gy = k.gy[i];
            const int32_t cls = gradClass(gx, gy);
            if (cls < 0) continue;
            const Class& C = kClasses[cls];
            const int32_t ax = gx < 0 ? -gx : gx, ay = gy < 0 ? -gy : gy;
            const float t = ax >= ay ? static_cast<float>(ay) / static_cast<float>(ax)
                                     : static_cast<float>(ax) / static_cast<float>(ay);
            auto mg = [&](Dir d) { return k.mag[at(c + kDx[d], r + kDy[d])]; };
            const float m = k.mag[i];
            const float m1 = (1 - t) * mg(C.a1) + t * mg(C.b1);
            const float m2 = (1 - t) * mg(C.a2) + t * mg(C.b2);
            if (!(m1 < m && m2 <= m && m >= low)) continue;
            // The parabola's curvature m1 + m2 - 2m is negative (m1 < m,
            // m2 <= m), but with m1 one unit in the last place below m and
            // m2 = m the sum m1 + m2 rounds to 2m and the difference to 0:
            // the offset came out infinite and the point's pixel index
            // undefined. Only there it is formed from the differences to m
            // (m1 - m is exact), which keeps it negative; |d| is then 1/2.
            float curv = m1 + m2 - 2 * m;
            if (curv == 0.0f) curv = (m1 - m) + (m2 - m);
            const float d = (m2 - m1) / (2 * curv);
            const float th = std::atan2(static_cast<float>(gy), static_cast<float>(gx));
            k.pts[2 * np] = static_cast<float>(c) + d * std::cos(th);
            k.pts[2 * np + 1] = static_cast<float>(r) + d * std::sin(th);
            ++np;
            if (m >= high) {
                k.map[i] = 2;
            } else {
                k.map[i] = 1;
                ++weak;
            }
        }
    }
    if (weak > 0) {
        qx::target::growWeakEdges(k.map, w, h, k.fwd);
        int64_t m = 0;
        for (int64_t i = 0; i < np; ++i) {
            const int64_t p = at(roundPix(k.pts[2 * i]), roundPix(k.pts[2 * i + 1]));
            if (k.map[p] == 1) {
                k.map[p] = -1;
                continue;
            }
            k.pts[2 * m] = k.pts[2 * i];
            k.pts[2 * m + 1] = k.pts[2 * i + 1];
            ++m;
        }
        np = m;
    }
    for (uint64_t i = 0; i < N; ++i) k.map[i] = -1;
    for (int64_t i = 0; i < np; ++i)
        k.map[at(roundPix(k.pts[2 * i]), roundPix(k.pts[2 * i + 1]))] = static_cast<int32_t>(i);
    for (uint64_t i = 0; i < N; ++i) k.mag[i] *= kInvGain;

    // Links, as pixel positions.
    auto pixOf = [&](int64_t i) { return at(roundPix(k.pts[2 * i]), roundPix(k.pts[2 * i + 1])); };
    for (int64_t i = 0; i < np; ++i) {
        const int32_t c = roundPix(k.pts[2 * i]), r = roundPix(k.pts[2 * i + 1]);
        const int64_t p = at(c, r);
        k.fwd[i] = -1;
        k.bwd[i] = -1;
        const int32_t cls = gradClass(k.gx[p], k.gy[p]);
        if (cls < 0 || c < 1 || r < 1 || c + 1 >= w || r + 1 >= h) continue;
        for (Dir d : kClasses[cls].fwd) {
            const int64_t q = at(c + kDx[d], r + kDy[d]);
            if (k.map[q] >= 0) {
                k.fwd[i] = static_cast<int32_t>(q);
                break;
            }
        }
        for (Dir d : kClasses[cls].bwd) {
            const int64_t q = at(c + kDx[d], r + kDy[d]);
            if (k.map[q] >= 0) {
                k.bwd[i] = static_cast<int32_t>(q);
                break;
            }
        }
    }
    for (int64_t i = 0; i < np; ++i) {
        const int32_t self = static_cast<int32_t>(pixOf(i));
        if (k.fwd[i] >= 0 && k.bwd[k.map[k.fwd[i]]] != self) k.fwd[i] = -1;
        if (k.bwd[i] >= 0 && k.fwd[k.map[k.bwd[i]]] != self) k.bwd[i] = -1;
    }

    // Chains.
    int64_t nc = 0, used = 0;
    auto walk = [&](int64_t start, int32_t kind) {
        if (nc >= maxChains || used + 2 > maxPts) return;
        QXBI_EDGE_CHAIN& ch = chains[nc];
        ch.kind = kind;
        ch.points = store + 2 * used;
        ch.length = 0;
        int64_t cnt = 0;
        auto add = [&](int64_t i) {
            ch.points[2 * cnt] = k.pts[2 * i];
            ch.points[2 * cnt + 1] = k.pts[2 * i + 1];
            ++cnt;
        };
        add(start);
        ch.strength = k.mag[pixOf(start)];
        int64_t cur = start;
        while (k.bwd[cur] >= 0 && used + cnt < maxPts) {
            const int64_t next = k.map[k.bwd[cur]];
            k.bwd[cur] = -1;
            k.fwd[next] = -1;
            const float dx = k.pts[2 * next] - k.pts[2 * cur], dy = k.pts[2 * next + 1] - k.pts[2 * cur + 1];
            ch.length += std::sqrt(dx * dx + dy * dy);
            ch.strength += k.mag[pixOf(next)];
            add(next);
            cur = next;
            if (kind == 1 && cur == start) break;
        }
        if (cnt < 2) return;
        ch.count = static_cast<int32_t>(cnt);
        used += cnt;
        ++nc;
    };
    for (int64_t i = 0; i < np; ++i)
        if (k.bwd[i] >= 0 && k.fwd[i] < 0) walk(i, 2);
    for (int64_t i = 0; i < np; ++i)
        if (k.bwd[i] >= 0 && k.fwd[i] >= 0) walk(i, 1);
    const float keep = high * kInvGain;
    int64_t kept = 0;
    for (int64_t i = 0; i < nc; ++i)
        if (chains[i].strength >= keep) chains[kept++] = chains[i];
    hdr->chains = chains;
    hdr->count = static_cast<int32_t>(kept);
    if (kept > 0) {
        *model = hdr;
        *found = 1;
    }
}

QXB_ALG_STATUS QXBI_Calib_EdgesSubpix_8u_C1R(const uint8_t* src, int32_t step, QXBI_SIZE size,
                                             QXBI_EDGESUBPIX_MODEL** model, int32_t* found,
                                             const QXBI_EDGESUBPIX_PARAM* param, void* work, void* modelBuf) {
    if (!model || !param || !work || !modelBuf || !found) return QXB_STS_ERR_NULL_PTR;
    const QXB_ALG_STATUS st = QXBI_CheckData_8u_C1R(src, step, size);
    if (st != QXB_STS_OK) return st;
    if (!qx::common::aligned4(work) || !qx::common::aligned8(modelBuf)) return QXB_STS_ERR_MEM_ADDR_ALIGN;
    _QXBI_Calib_EdgesSubpix_8u_C1R(src, step, size, model, found, param, work, modelBuf);
    return QXB_STS_OK;
}

}  // extern "C"
