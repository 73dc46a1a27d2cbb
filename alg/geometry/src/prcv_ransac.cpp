// The generator, the draws and the bound of the RANSAC estimators.
#include "prcv_ransac.h"

#include <cmath>
#include <ctime>

namespace qx::geometry {

std::atomic<int64_t>& ransacSeedOverride() {
    static std::atomic<int64_t> seed{-1};
    return seed;
}

uint64_t callSeed() {
    const int64_t o = ransacSeedOverride().load();
    if (o >= 0) return static_cast<uint64_t>(o);
    return static_cast<uint64_t>(std::time(nullptr));
}

void drawDistinct(SampleRng& rng, int32_t n, int32_t k, UnInt32* out) {
    for (int32_t taken = 0; taken < k;) {
        const int32_t v = rng.next() % n;
        bool seen = false;
        for (int32_t j = 0; j < taken && !seen; ++j) seen = out[j] == v;
        if (!seen) out[taken++] = v;
    }
}

void randomSample(SampleRng& rng, int32_t n, int32_t k, UnInt32* out) {
    if (n == k) {
        for (int32_t i = 0; i < n; ++i) out[i] = i;
        return;
    }
    drawDistinct(rng, n, k, out);
}

void updateBound(int32_t* bound, int32_t c, int32_t n, int m, double confidence) {
    const double r = 1.0 - static_cast<double>(n - c) / n;
    const double l = std::log(1.0 - std::pow(r, m));
    if (l < -2.220446049250313e-16 && *bound * -l > -std::log(1.0 - confidence)) {
        // A confidence below 0 asks for a negative number of draws, down to
        // minus infinity: no further draw, as for a confidence of 0 (the
        // value would not fit the integer).
        const double draws = 0.5 + std::log(1.0 - confidence) / l;
        *bound = draws > 0.0 ? static_cast<int32_t>(draws) : 0;
    }
}

}  // namespace qx::geometry
