// Saddle score: compares a second board image with a first one inside a
// region through windowed statistics (neighbour correlation, Otsu contrast,
// blob size and count) and turns the differences into four 0..100 scores.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "qxb3d_binostereo_calib.h"
#include "qxbi_calib_score.h"
#include "qxbi_region.h"
#include "checked_size.h"
#include "qx_scratch.h"
#include "qxbs_stat.h"

namespace {

// Connectivity value handed to both the domain-finding size queries and the labelling call, so the
// model and buffer sizes match the labelling that uses them.
constexpr uint32_t kConn = 8;
// Window bounds enforced by the public entry; the lower bound keeps the position step (window / 4)
// at 8 or more, and windowCapacity is worked out for this smallest window.
constexpr int32_t kMinWindow = 32;
constexpr int32_t kMaxWindow = 1440;
// Room for three 256-float tables (histogram, cumulative sums, cumulative counts): 3 x 256 x 4
// bytes.
constexpr uint64_t kHistBytes = 3072;

// The most window positions any allowed region and window give in a size x
// image: the smallest window (32, step 8) over the whole image. Never less
// than (H/32 + 2)(W/32 + 2) so small images keep the usual room.
uint64_t windowCapacity(QXBI_SIZE size) {
    const uint64_t w = size.width > 0 ? static_cast<uint64_t>(size.width) : 0;
    const uint64_t h = size.height > 0 ? static_cast<uint64_t>(size.height) : 0;
    // Negative sizes count as 0, so an empty image still gets room for 4 positions.
    uint64_t cap = (h / 32 + 2) * (w / 32 + 2);
    if (w >= kMinWindow && h >= kMinWindow) {
        // Same count as SaddleScore_Positions for window 32: e.g. w = 100 gives (68 + 7) / 8 + 1 =
        // 10 positions.
        const uint64_t nx = (w - kMinWindow + 7) / 8 + 1;
        const uint64_t ny = (h - kMinWindow + 7) / 8 + 1;
        cap = std::max(cap, nx * ny);
    }
    return cap;
}

// Correlation of block B0 (k x k at p) with the block shifted by (-dx, -dy).
double blockCorrelation(const uint8_t* p, int32_t step, int32_t k, int32_t dx, int32_t dy) {
    uint64_t s0 = 0, q0 = 0, ss = 0, qs = 0, x = 0;
    // The shifted block starts dy rows up and dx columns left, so the caller must leave at least
    // one pixel of margin above and to the left of the block.
    const uint8_t* sh = p - static_cast<ptrdiff_t>(dy) * step - dx;
    for (int32_t r = 0; r < k; ++r) {
        const uint8_t* a = p + static_cast<ptrdiff_t>(r) * step;
        const uint8_t* b = sh + static_cast<ptrdiff_t>(r) * step;
        // 512 x 255 x 255 = 33,292,800, below 2^32, so a row of products cannot wrap; totals go to
        // 64 bits.
        uint32_t rs0 = 0, rss = 0, rq0 = 0, rqs = 0, rx = 0;  // k <= 512: row sums fit 32 bits
        for (int32_t c = 0; c < k; ++c) {
            const uint32_t va = a[c], vb = b[c];
            rs0 += va;
            rss += vb;
            rq0 += va * va;
            rqs += vb * vb;
            rx += va * vb;
        }
        s0 += rs0;
        ss += rss;
        q0 += rq0;
        qs += rqs;
        x += rx;
    }
    const double n = static_cast<double>(k) * k;
    const double S0 = static_cast<double>(s0), Ss = static_cast<double>(ss);
    // Pearson correlation with every term scaled by n: (n Sxy - Sx Sy) / sqrt(n Sxx - Sx^2) sqrt(n
    // Syy - Sy^2); fabs guards against a tiny negative from rounding.
    const double den = std::sqrt(std::fabs(static_cast<double>(q0) * n - S0 * S0)) *
                       std::sqrt(std::fabs(static_cast<double>(qs) * n - Ss * Ss));
    // A flat block has no variance; it counts as fully correlated, which correlationScore turns
    // into 0.
    if (!(den > DBL_EPSILON)) return 1.0;
    return (static_cast<double>(x) * n - S0 * Ss) / den;
}

float correlationScore(const uint8_t* win, int32_t step, int32_t n) {
    // The block is at most 512 wide so the row sums above stay in 32 bits, and at least 2 smaller
    // than the window.
    const int32_t k = std::min(n - 2, 512);
    // Centring leaves a margin of at least 1 on each side, so the one-pixel shifts stay inside the
    // window: n = 34 gives k = 32, o = 1; n = 1440 gives k = 512, o = 464.
    const int32_t o = (n - k) / 2;
    const uint8_t* b0 = win + static_cast<ptrdiff_t>(o) * step + o;
    const double r1 = blockCorrelation(b0, step, k, 0, 1);
    const double r2 = blockCorrelation(b0, step, k, 1, 0);
    const double r3 = blockCorrelation(b0, step, k, 1, 1);
    const double c = std::min(r1, std::min(r2, r3));
    // The weakest of the vertical, horizontal and diagonal neighbour correlations decides: c = 0.3
    // scores 70, a negative c 100, c = 1 (or a NaN) 0.
    if (c < 0.0) return 100.0f;
    if (c < 1.0) return static_cast<float>(100.0 - 100.0 * c);
    return 0.0f;
}

// Otsu threshold from a 256-bin histogram (f32 counts, running moments).
int32_t otsuThreshold(const float* hist, float* cumSum, float* cumCnt) {
    float s = 0.0f, c = 0.0f;
    // Counts up to 1440 x 1440 = 2,073,600 are below 2^24, so the float counts stay exact.
    for (int32_t t = 0; t < 256; ++t) {
        c += hist[t];
        s += hist[t] * static_cast<float>(t);
        cumCnt[t] = c;
        cumSum[t] = s;
    }
    const float total = cumCnt[255], totalSum = cumSum[255];
    int32_t best = 0;
    float bestVal = 0.0f;
    for (int32_t t = 0; t < 256; ++t) {
        const float w0 = cumCnt[t];
        const float w1 = total - w0;
        // Thresholds that leave one class empty are skipped; if every one is skipped (a single
        // grey level), 0 is returned.
        if (w0 < 1.0f || w1 < 1.0f) continue;
        const float m0 = cumSum[t] / (w0 + FLT_EPSILON);
        const float m1 = (totalSum - cumSum[t]) / (w1 + FLT_EPSILON);
        const float v = w0 * w1 * (m0 - m1) * (m0 - m1);
        // Between-class variance w0 w1 (m0 - m1)^2; the strict comparison keeps the lowest
        // threshold among equal maxima.
        if (v > bestVal) {
            bestVal = v;
            best = t;
        }
    }
    return best;
}

// e(z) = 10 exp(z); clip(e) = 100 - e when e < 100, else 0 (NaN gives 0).
double clip(double z) {
    // z = 0 gives e = 10 and 90; e reaches 100 at z = ln 10, about 2.3.
    const double e = 10.0 * std::exp(z);
    return e < 100.0 ? 100.0 - e : 0.0;
}

uint32_t roundScore(double v) {
    // v lies in [0, 100] (NaN never reaches here: clip maps it to 0).
    return static_cast<uint32_t>(std::round(v));
}

}  // namespace

extern "C" {

int32_t _QXB3D_BINOSTEREO_SaddleScore_Positions(int32_t length, int32_t window) {
    const int32_t stepw = window / 4;
    int32_t count = 1;
    // p is 64-bit so p + window cannot overflow; e.g. length 100, window 32 steps p = 0, 8, ...,
    // 64 and returns 10.
    for (int64_t p = 0; p + window < length; p += stepw) ++count;
    return count;
}

void _QXB3D_BINOSTEREO_SaddleScore_Layout(QXBI_SIZE size, void* base, _QXB3D_BINOSTEREO_SaddleScore_BufferLayout* out) {
    // Each per-window array holds one float per position; the mask and model are sized for the
    // whole image, so any window up to the image fits.
    const uint64_t cap = windowCapacity(size);
    const uint64_t w = size.width > 0 ? static_cast<uint64_t>(size.width) : 0;
    const uint64_t h = size.height > 0 ? static_cast<uint64_t>(size.height) : 0;
    uint64_t model = 0, labelBuf = 0;
    _QXBI_FindDomainModelSize_8u(size, kConn, &model);
    _QXBI_FindDomainBufferSize_8u(size, kConn, &labelBuf);
    qx::common::ScratchCarver carver(base);
    out->corr = carver.take<float>(cap);
    out->contrast = carver.take<float>(cap);
    out->blobCount = carver.take<float>(cap);
    out->blobSize = carver.take<float>(cap);
    out->mask = carver.take<uint8_t>(w, h);
    out->model = carver.take<uint8_t>(model);
    // The work block is shared: first the three Otsu tables, then the labelling buffer, hence the
    // larger of the two.
    out->work = carver.take<uint8_t>(std::max(labelBuf, kHistBytes));
    out->windowCapacity = cap;
    out->bytes = carver.overflow() ? 0 : carver.bytes();
}

void _QXB3D_BINOSTEREO_SaddleScore_BufferSize(QXBI_SIZE size, uint64_t* bytes) {
    _QXB3D_BINOSTEREO_SaddleScore_BufferLayout l;
    _QXB3D_BINOSTEREO_SaddleScore_Layout(size, nullptr, &l);
    *bytes = l.bytes;
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_SaddleScore_BufferSize(QXBI_SIZE maxSize, uint64_t* bytes) {
    return qx::stereocalib::checkedSize(bytes,
                                        [&](uint64_t* b) { _QXB3D_BINOSTEREO_SaddleScore_BufferSize(maxSize, b); });
}

void _QXB3D_BINOSTEREO_SaddleScore_ImageStats(const uint8_t* src, int32_t step, QXBI_SIZE size, QXBI_SIZE origin,
                                              QXBI_SIZE region, int32_t window, float stats[6], void* scratch) {
    _QXB3D_BINOSTEREO_SaddleScore_BufferLayout l;
    _QXB3D_BINOSTEREO_SaddleScore_Layout(size, scratch, &l);
    const int32_t n = window;
    const int32_t nx = _QXB3D_BINOSTEREO_SaddleScore_Positions(region.width, n);
    const int32_t ny = _QXB3D_BINOSTEREO_SaddleScore_Positions(region.height, n);
    const int32_t stepw = n / 4;
    float* hist = reinterpret_cast<float*>(l.work);
    float* cumSum = hist + 256;
    float* cumCnt = hist + 512;
    auto* model = reinterpret_cast<QXBI_DOMAIN_ARRAY*>(l.model);
    const QXBI_SIZE winSize{n, n};
    int32_t idx = 0;
    for (int32_t j = 0; j < ny; ++j) {
        // The last row and column of windows are pinned to the region's far edge, so it is covered
        // even when the steps do not land on it: region 100, window 32 puts the last at offset 68,
        // not 72.
        const int32_t y = (j == ny - 1) ? origin.height + region.height - n : origin.height + j * stepw;
        for (int32_t i = 0; i < nx; ++i) {
            const int32_t x = (i == nx - 1) ? origin.width + region.width - n : origin.width + i * stepw;
            const uint8_t* win = src + static_cast<ptrdiff_t>(y) * step + x;
            l.corr[idx] = correlationScore(win, step, n);

            // The histogram lives in the work block that the previous window's labelling
            // overwrote, so it is cleared for every window.
            std::memset(hist, 0, 256 * sizeof(float));
            for (int32_t r = 0; r < n; ++r) {
                const uint8_t* row = win + static_cast<ptrdiff_t>(r) * step;
                for (int32_t c = 0; c < n; ++c) hist[row[c]] += 1.0f;
            }
            const int32_t t = otsuThreshold(hist, cumSum, cumCnt);

            uint64_t fgSum = 0, bgSum = 0, fgCnt = 0, bgCnt = 0;
            for (int32_t r = 0; r < n; ++r) {
                const uint8_t* row = win + static_cast<ptrdiff_t>(r) * step;
                uint8_t* m = l.mask + static_cast<ptrdiff_t>(r) * n;
                for (int32_t c = 0; c < n; ++c) {
                    const uint32_t v = row[c];
                    // Pixels above the Otsu threshold form the foreground mask and mean; those at
                    // or below it form the background.
                    const bool fg = static_cast<int32_t>(v) > t;
                    m[c] = fg ? 1 : 0;
                    if (fg) {
                        fgSum += v;
                        ++fgCnt;
                    } else {
                        bgSum += v;
                        ++bgCnt;
                    }
                }
            }
            // The histogram is done with: the work block now serves the labelling.
            QXBI_DOMAIN_ARRAY* labelled = nullptr;
            // Labels the window's foreground mask; the domain count is the number of blobs.
            _QXBI_FindDomain_8u_C1R(l.mask, n, winSize, model, l.work, kConn, &labelled);
            uint32_t d = 0;
            _QXBI_DomainCount(labelled, &d);
            const float fgMean = static_cast<float>(fgSum) / (static_cast<float>(fgCnt) + FLT_EPSILON);
            const float bgMean = static_cast<float>(bgSum) / (static_cast<float>(bgCnt) + FLT_EPSILON);
            l.contrast[idx] = fgMean - bgMean;
            l.blobCount[idx] = static_cast<float>(d);
            // Square root of foreground pixels per blob, a side length of the average blob;
            // FLT_EPSILON keeps a count of 0 from dividing by zero.
            l.blobSize[idx] = std::sqrt(static_cast<float>(fgCnt) / (static_cast<float>(d) + FLT_EPSILON));
            ++idx;
        }
    }
    // Six statistics in order: mean correlation score, mean and deviation of contrast, mean blob
    // size, mean and deviation of blob count.
    _QXBS_Mean_32f(l.corr, idx, &stats[0]);
    _QXBS_Mean_32f(l.contrast, idx, &stats[1]);
    _QXBS_StdDev_32f(l.contrast, idx, &stats[2]);
    _QXBS_Mean_32f(l.blobSize, idx, &stats[3]);
    _QXBS_Mean_32f(l.blobCount, idx, &stats[4]);
    _QXBS_StdDev_32f(l.blobCount, idx, &stats[5]);
}

void _QXB3D_BINOSTEREO_SaddleScore_FromStats(const float w[6], const float v[6], const uint32_t thresholds[4],
                                             uint32_t scores[4], uint32_t* pass) {
    const double W1 = w[0], W2 = w[1], W3 = w[2], W4 = w[3], W5 = w[4], W6 = w[5];
    const double V1 = v[0], V2 = v[1], V3 = v[2], V4 = v[3], V5 = v[4], V6 = v[5];
    // Relative change against the first image, scaled by a quarter of its value: V1 a quarter
    // below W1 gives z = 1, e = 27.2, score 72.8; V1 above W1 gives z < 0 and a score between 90
    // and 100.
    const double a = clip(-(V1 - W1) / (0.25 * W1));
    const double b = clip(-(W4 - V4) / (0.25 * W4));
    // Blob count is penalised in either direction, through the absolute difference.
    const double ec = 10.0 * std::exp(std::fabs(V5 - W5) / (0.25 * W5));
    // Rescaled so equal counts (ec = 10) give 100 rather than 90.
    const double c = ec < 100.0 ? (100.0 - ec) / 90.0 * 100.0 : 0.0;
    scores[0] = roundScore(std::min(a, std::min(b, c)));
    scores[1] = roundScore(clip(-(V2 - W2) / (0.25 * W2)));
    // The contrast deviation is scaled by a tenth of the first image's mean contrast, not of its
    // deviation.
    scores[2] = roundScore(clip(-(W3 - V3) / (0.1 * W2)));
    // The blob-count deviation is scaled by a tenth of the first image's mean blob count.
    scores[3] = roundScore(clip(-(W6 - V6) / (0.1 * W5)));
    // Pass only when every one of the four scores reaches its threshold.
    uint32_t ok = 1;
    for (int32_t k = 0; k < 4; ++k)
        if (scores[k] < thresholds[k]) ok = 0;
    *pass = ok;
}

void _QXB3D_BINOSTEREO_SaddleScore(const uint8_t* first, int32_t firstStep, const uint8_t* second, int32_t secondStep,
                                   QXBI_SIZE size, int32_t window, QXBI_SIZE origin, QXBI_SIZE region,
                                   const uint32_t thresholds[4], uint32_t* score1, uint32_t* score2, uint32_t* score3,
                                   uint32_t* score4, uint32_t* pass, void* scratch) {
    float w[6], v[6];
    // Both images share one scratch; the first image's statistics are copied out into w before the
    // second call reuses the buffers.
    _QXB3D_BINOSTEREO_SaddleScore_ImageStats(first, firstStep, size, origin, region, window, w, scratch);
    _QXB3D_BINOSTEREO_SaddleScore_ImageStats(second, secondStep, size, origin, region, window, v, scratch);
    uint32_t s[4];
    _QXB3D_BINOSTEREO_SaddleScore_FromStats(w, v, thresholds, s, pass);
    *score1 = s[0];
    *score2 = s[1];
    *score3 = s[2];
    *score4 = s[3];
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_SaddleScore(const uint8_t* first, int32_t firstStep, const uint8_t* second,
                                            int32_t secondStep, QXBI_SIZE size, int32_t window, QXBI_SIZE origin,
                                            QXBI_SIZE regionSize, const uint32_t thresholds[4], uint32_t* score1,
                                            uint32_t* score2, uint32_t* score3, uint32_t* score4, uint32_t* pass,
                                            void* scratch) {
    if (first == nullptr || second == nullptr || thresholds == nullptr || score1 == nullptr || score2 == nullptr ||
        score3 == nullptr || score4 == nullptr)
        return QXB_STS_ERR_NULL_PTR;
    if (pass == nullptr || scratch == nullptr) return QXB_STS_ERR_NULL_PTR;
    // Each row of size.width pixels must fit within its step.
    if (size.width > firstStep || size.width > secondStep) return QXB_STS_ERR_IMG_STEP;
    // Widened to 64 bits so origin plus region size cannot overflow in the bounds checks.
    const int64_t x = origin.width, y = origin.height, rw = regionSize.width, rh = regionSize.height;
    // The region must lie inside the image and hold at least one window, which keeps every window
    // position inside the image.
    if (x < 0 || y < 0 || rw < kMinWindow || rh < kMinWindow || x + rw > size.width || y + rh > size.height ||
        window > rw || window > rh || window < kMinWindow || window > kMaxWindow)
        return QXB_STS_ERR_BAD_ARG;
    // Scores never exceed 100, so a higher threshold could never be reached.
    for (int32_t k = 0; k < 4; ++k)
        if (thresholds[k] > 100) return QXB_STS_ERR_BAD_ARG;
    // The scratch holds floats and the labelling's records.
    if (!qx::common::aligned8(scratch)) return QXB_STS_ERR_MEM_ADDR_ALIGN;
    // The scratch must have been sized by the buffer-size query for an image at least this large.
    _QXB3D_BINOSTEREO_SaddleScore(first, firstStep, second, secondStep, size, window, origin, regionSize, thresholds,
                                  score1, score2, score3, score4, pass, scratch);
    return QXB_STS_OK;
}

}  // extern "C"
