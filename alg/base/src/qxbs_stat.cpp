// Means, standard deviations, fills and byte medians of 1-D arrays.
#include <cmath>
#include <cstring>

#include "qxbs_stat.h"

namespace {

// Integer mean with a 64-bit sum; unsigned types divide unsigned, signed
// types truncate toward zero. No elements give 0.
template <typename T>
void intMean(const T* src, int32_t n, T* mean) {
    if (n < 1) {
        *mean = 0;
        return;
    }
    if constexpr (static_cast<T>(-1) > 0) {
        uint64_t s = 0;
        for (int32_t i = 0; i < n; ++i) s += src[i];
        *mean = static_cast<T>(s / static_cast<uint64_t>(n));
    } else {
        int64_t s = 0;
        for (int32_t i = 0; i < n; ++i) s += src[i];
        *mean = static_cast<T>(s / n);
    }
}

// Mean as a float of integer elements: the sum is exact in 64 bits, then
// rounded to float and divided in float. While the sum fits the 24-bit
// mantissa this is the running float sum exactly; beyond, a running float sum
// stops absorbing small elements and drifts.
template <typename T>
void singleMean(const T* src, int32_t n, float* mean) {
    int64_t s = 0;
    for (int32_t i = 0; i < n; ++i) s += src[i];
    *mean = static_cast<float>(s) / static_cast<float>(n);
}

double sqrt0(double variance) { return std::sqrt(variance < 0.0 ? 0.0 : variance); }

// Population variance in double by two passes: the mean first, then the
// squared deviations from it, less the square of their (rounding-sized) sum.
// The one-pass form Q/n - m*m cancels to nothing or to noise for values far
// from zero with a small spread (1e9 and 1e9 + 1 gave 0 instead of 0.25).
// No elements give NaN (0/0).
template <typename T, typename F>
double varianceOf(const T* src, int32_t n, F value) {
    double s = 0.0;
    for (int32_t i = 0; i < n; ++i) s += value(src[i]);
    const double m = s / n;
    double d = 0.0, q = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        const double x = value(src[i]) - m;
        d += x;
        q += x * x;
    }
    return (q - d * d / n) / n;
}

template <typename T>
double variance(const T* src, int32_t n) {
    return varianceOf(src, n, [](T v) { return static_cast<double>(v); });
}

// Doubles near the top of the range: their sum or squares can overflow while
// the mean and the deviation are finite. *k gets the exponent of the largest
// magnitude, so every element times 2^-k lies below 1 in magnitude (scaling by
// a power of two is exact); false when an element is infinite or NaN.
bool rangeExponent(const double* src, int32_t n, int* k) {
    double mx = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        const double a = std::fabs(src[i]);
        if (!std::isfinite(a)) return false;
        if (a > mx) mx = a;
    }
    std::frexp(mx, k);
    return true;
}

template <typename T>
void intStdDev(const T* src, int32_t n, float* sd) {
    *sd = static_cast<float>(sqrt0(variance(src, n)));
}

template <typename T>
double floatStdDev(const T* src, int32_t n) {
    return sqrt0(variance(src, n));
}

template <typename T, typename V>
void fill(T* dst, int32_t n, V value) {
    const T v = static_cast<T>(value);
    for (int32_t i = 0; i < n; ++i) dst[i] = v;
}

// Byte median from filled bins over n bytes.
int32_t medianFromBins(const uint32_t* hist, uint64_t n) {
    if (n == 0) return 0;
    // The k-th smallest (k from 1) by a running count.
    auto select = [hist](uint64_t k) {
        uint64_t c = 0;
        for (int v = 0; v < 256; ++v) {
            c += hist[v];
            if (c >= k) return v;
        }
        return 255;
    };
    const uint64_t half = n / 2;
    if ((n & 1) != 0) return select(half + 1);
    return (select(half) + select(half + 1) + 1) >> 1;
}

}  // namespace

extern "C" {

void _QXBS_Mean_8u(const uint8_t* src, int32_t n, uint8_t* mean) { intMean(src, n, mean); }
void _QXBS_Mean_16u(const uint16_t* src, int32_t n, uint16_t* mean) { intMean(src, n, mean); }
void _QXBS_Mean_16s(const int16_t* src, int32_t n, int16_t* mean) { intMean(src, n, mean); }
void _QXBS_Mean_32s(const int32_t* src, int32_t n, int32_t* mean) { intMean(src, n, mean); }

void _QXBS_Mean_32f(const float* src, int32_t n, float* mean) {
    double s = 0.0;
    for (int32_t i = 0; i < n; ++i) s += src[i];
    *mean = static_cast<float>(s / n);
}
void _QXBS_Mean_64f(const double* src, int32_t n, double* mean) {
    double s = 0.0;
    for (int32_t i = 0; i < n; ++i) s += src[i];
    double m = s / n;
    // A sum that left the range of finite elements: the mean of the elements
    // scaled below 1, scaled back.
    int k = 0;
    if (!std::isfinite(m) && n > 0 && rangeExponent(src, n, &k)) {
        double t = 0.0;
        for (int32_t i = 0; i < n; ++i) t += std::ldexp(src[i], -k);
        m = std::ldexp(t / n, k);
    }
    *mean = m;
}

void _QXBS_Mean_8u32f(const uint8_t* src, int32_t n, float* mean) { singleMean(src, n, mean); }
void _QXBS_Mean_16u32f(const uint16_t* src, int32_t n, float* mean) { singleMean(src, n, mean); }
void _QXBS_Mean_16s32f(const int16_t* src, int32_t n, float* mean) { singleMean(src, n, mean); }
void _QXBS_Mean_32s32f(const int32_t* src, int32_t n, float* mean) { singleMean(src, n, mean); }

void _QXBS_StdDev_8u32f(const uint8_t* src, int32_t n, float* sd) { intStdDev(src, n, sd); }
void _QXBS_StdDev_16u32f(const uint16_t* src, int32_t n, float* sd) { intStdDev(src, n, sd); }
void _QXBS_StdDev_16s32f(const int16_t* src, int32_t n, float* sd) { intStdDev(src, n, sd); }
void _QXBS_StdDev_32s32f(const int32_t* src, int32_t n, float* sd) { intStdDev(src, n, sd); }
void _QXBS_StdDev_32f(const float* src, int32_t n, float* sd) { *sd = static_cast<float>(floatStdDev(src, n)); }
void _QXBS_StdDev_64f(const double* src, int32_t n, double* sd) {
    double r = floatStdDev(src, n);
    // Squares (or the sum) that left the range of finite elements, or squared
    // deviations of tiny elements that fell below the normal range (to 0 for
    // elements below 2^-537): the deviation of the elements scaled below 1,
    // scaled back. Scaling by a power of two is exact, so a deviation whose
    // squares stayed normal comes out the same either way.
    constexpr double kTinyDeviation = 0x1p-400;
    int k = 0;
    if ((!std::isfinite(r) || r < kTinyDeviation) && n > 0 && rangeExponent(src, n, &k) &&
        (!std::isfinite(r) || k < -400)) {
        const int e = -k;
        r = std::ldexp(sqrt0(varianceOf(src, n, [e](double v) { return std::ldexp(v, e); })), k);
    }
    *sd = r;
}

void _QXBS_Set_8u(int32_t value, uint8_t* dst, int32_t n) {
    if (n > 0) std::memset(dst, static_cast<uint8_t>(value), static_cast<size_t>(n));
}
void _QXBS_Set_16u(int32_t value, uint16_t* dst, int32_t n) { fill(dst, n, value); }
void _QXBS_Set_16s(int32_t value, int16_t* dst, int32_t n) { fill(dst, n, value); }
void _QXBS_Set_32u(uint32_t value, uint32_t* dst, int32_t n) { fill(dst, n, value); }
void _QXBS_Set_32s(int32_t value, int32_t* dst, int32_t n) { fill(dst, n, value); }
void _QXBS_Set_32f(float* dst, int32_t n, float value) { fill(dst, n, value); }
void _QXBS_Set_64f(double* dst, int32_t n, double value) { fill(dst, n, value); }

int32_t _QXBS_CountMedian_8u(const uint8_t* src, uint8_t* median, int32_t lo, int32_t hi, uint32_t* hist) {
    std::memset(hist, 0, 256 * sizeof(uint32_t));
    for (int32_t i = lo; i < hi; ++i) ++hist[src[i]];
    const int32_t m = medianFromBins(hist, hi > lo ? static_cast<uint64_t>(hi - lo) : 0);
    *median = static_cast<uint8_t>(m);
    return m;
}

void _QXBI_CountMedian_8u(const uint8_t* src, uint8_t* median, int32_t step, QXBI_SIZE roi, uint32_t* hist) {
    std::memset(hist, 0, 256 * sizeof(uint32_t));
    uint64_t n = 0;
    if (roi.width > 0 && roi.height > 0) {
        for (int32_t y = 0; y < roi.height; ++y) {
            const uint8_t* row = src + static_cast<ptrdiff_t>(y) * step;
            for (int32_t x = 0; x < roi.width; ++x) ++hist[row[x]];
        }
        n = static_cast<uint64_t>(roi.width) * static_cast<uint64_t>(roi.height);
    }
    *median = static_cast<uint8_t>(medianFromBins(hist, n));
}

}  // extern "C"
