// Synthetic rectified stereo pairs with known disparity and occlusion, for
// the stereo matcher tests and benchmarks. A scene is a stack of textured
// planar layers, each with a disparity plane d = a x + b y + c over a
// rectangle of the left image (the first layer is the background and covers
// everything). Both images are rendered exactly: a left pixel shows the
// nearest layer that covers it, a right pixel xr the nearest layer whose
// preimage x = xr + d(x) it covers; every layer carries its own value-noise
// texture in left-image coordinates, so surfaces look alike in both views.
#ifndef QX_TESTS_QX_STEREO_SYNTH_H_
#define QX_TESTS_QX_STEREO_SYNTH_H_

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace qxtest {

struct StereoLayer {
    double a = 0.0, b = 0.0, c = 0.0;    // disparity plane in left coordinates
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // covered rectangle [x0, x1) x [y0, y1); empty: everything
    uint32_t seed = 1;
};

struct StereoScene {
    int width = 0, height = 0;
    std::vector<StereoLayer> layers;
    double gain = 1.0;  // right image = gain * value + offset
    double offset = 0.0;
    double noise = 0.0;  // amplitude of uniform noise added to both images
    uint32_t seed = 7;
};

struct StereoPair {
    int width = 0, height = 0;
    std::vector<uint8_t> left, right;
    std::vector<float> disparity;  // true disparity of every left pixel
    std::vector<uint8_t> visible;  // 1 where the left pixel is seen in the right image
};

namespace synth_detail {

inline uint32_t Hash(uint32_t seed, int32_t x, int32_t y) {
    uint32_t h = seed * 0x9E3779B1u ^ static_cast<uint32_t>(x) * 0x85EBCA77u ^ static_cast<uint32_t>(y) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

inline double Lattice(uint32_t seed, int32_t x, int32_t y) { return (Hash(seed, x, y) & 0xFFFF) / 65535.0; }

// Bilinear value noise of the given cell size.
inline double ValueNoise(uint32_t seed, double x, double y, double cell) {
    const double fx = x / cell;
    const double fy = y / cell;
    const double ix = std::floor(fx);
    const double iy = std::floor(fy);
    const double tx = fx - ix;
    const double ty = fy - iy;
    const int32_t X = static_cast<int32_t>(ix);
    const int32_t Y = static_cast<int32_t>(iy);
    const double v00 = Lattice(seed, X, Y), v10 = Lattice(seed, X + 1, Y);
    const double v01 = Lattice(seed, X, Y + 1), v11 = Lattice(seed, X + 1, Y + 1);
    return (v00 * (1 - tx) + v10 * tx) * (1 - ty) + (v01 * (1 - tx) + v11 * tx) * ty;
}

inline double Texture(uint32_t seed, double x, double y) {
    return 128.0 + 150.0 * (ValueNoise(seed, x, y, 1.7) - 0.5) + 80.0 * (ValueNoise(seed + 11, x, y, 4.3) - 0.5) +
           40.0 * (ValueNoise(seed + 23, x, y, 13.0) - 0.5);
}

inline bool Covers(const StereoLayer& l, double x, int y) {
    if (l.x1 <= l.x0 || l.y1 <= l.y0) {
        return true;
    }
    return x >= l.x0 && x < l.x1 && y >= l.y0 && y < l.y1;
}

inline double Disp(const StereoLayer& l, double x, int y) { return l.a * x + l.b * y + l.c; }

inline uint8_t ToByte(double v) { return static_cast<uint8_t>(std::min(255.0, std::max(0.0, std::round(v)))); }

}  // namespace synth_detail

// The layer seen at left pixel (x, y) (nearest covering layer), or -1.
inline int LeftLayer(const StereoScene& s, int x, int y) {
    int best = -1;
    double bd = -1e9;
    for (size_t k = 0; k < s.layers.size(); ++k) {
        const StereoLayer& l = s.layers[k];
        if (synth_detail::Covers(l, x, y)) {
            const double d = synth_detail::Disp(l, x, y);
            if (d > bd) {
                bd = d;
                best = static_cast<int>(k);
            }
        }
    }
    return best;
}

inline StereoPair RenderStereo(const StereoScene& s) {
    using namespace synth_detail;
    StereoPair p;
    p.width = s.width;
    p.height = s.height;
    const size_t n = static_cast<size_t>(s.width) * s.height;
    p.left.resize(n);
    p.right.resize(n);
    p.disparity.resize(n);
    p.visible.resize(n);
    std::vector<int> rightLayer(n, -1);
    uint32_t noiseState = s.seed * 2654435761u + 1u;
    auto noise = [&]() {
        noiseState = noiseState * 1664525u + 1013904223u;
        return s.noise * (((noiseState >> 8) & 0xFFFF) / 65535.0 - 0.5) * 2.0;
    };
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            const size_t i = static_cast<size_t>(y) * s.width + x;
            const int k = LeftLayer(s, x, y);
            const StereoLayer& l = s.layers[static_cast<size_t>(k)];
            p.disparity[i] = static_cast<float>(Disp(l, x, y));
            p.left[i] = ToByte(Texture(l.seed, x, y) + noise());
            // Right pixel xr: the nearest layer whose preimage it covers.
            int best = -1;
            double bd = -1e9;
            double bx = 0.0;
            for (size_t kk = 0; kk < s.layers.size(); ++kk) {
                const StereoLayer& m = s.layers[kk];
                // x - (a x + b y + c) = xr  =>  x = (xr + b y + c) / (1 - a)
                const double xl = (x + m.b * y + m.c) / (1.0 - m.a);
                if (!Covers(m, xl, y)) {
                    continue;
                }
                const double d = Disp(m, xl, y);
                if (d > bd) {
                    bd = d;
                    best = static_cast<int>(kk);
                    bx = xl;
                }
            }
            rightLayer[i] = best;
            const double v = best < 0 ? 128.0 : Texture(s.layers[static_cast<size_t>(best)].seed, bx, y);
            p.right[i] = ToByte(s.gain * v + s.offset + noise());
        }
    }
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            const size_t i = static_cast<size_t>(y) * s.width + x;
            const int k = LeftLayer(s, x, y);
            const int xr = static_cast<int>(std::lround(x - p.disparity[i]));
            p.visible[i] =
                static_cast<uint8_t>(xr >= 0 && xr < s.width && rightLayer[static_cast<size_t>(y) * s.width + xr] == k);
        }
    }
    return p;
}

// Ready-made scenes.
inline StereoScene FrontoParallelScene(int w, int h, double d, uint32_t seed = 3) {
    StereoScene s;
    s.width = w;
    s.height = h;
    s.layers.push_back(StereoLayer{0.0, 0.0, d, 0, 0, 0, 0, seed});
    return s;
}

inline StereoScene SlantedScene(int w, int h, double dLeft, double dRight, uint32_t seed = 5) {
    StereoScene s;
    s.width = w;
    s.height = h;
    const double a = (dRight - dLeft) / std::max(w - 1, 1);
    s.layers.push_back(StereoLayer{a, 0.0, dLeft, 0, 0, 0, 0, seed});
    return s;
}

// A slanted background and a fronto-parallel box in front of it.
inline StereoScene BoxScene(int w, int h, double dBack, double dBox, uint32_t seed = 9) {
    StereoScene s;
    s.width = w;
    s.height = h;
    s.layers.push_back(StereoLayer{0.0, 4.0 / std::max(h, 1), dBack, 0, 0, 0, 0, seed});
    s.layers.push_back(StereoLayer{0.0, 0.0, dBox, w / 2, h / 4, w / 2 + w / 4, h / 4 + h / 2, seed + 100});
    return s;
}

// Quality of a disparity map in sixteenths against the truth, over the
// visible pixels in [x0, x1) x [y0, y1).
struct DisparityQuality {
    double density = 0.0;  // share of evaluated pixels with a disparity
    double bad1 = 0.0;     // share of evaluated pixels without disparity or off by more than 1 px
    double bad2 = 0.0;     // the same for 2 px
    double epe = 0.0;      // mean absolute error over pixels with a disparity
    double within1 = 0.0;  // share of evaluated pixels with a disparity within 1 px
};

inline DisparityQuality Evaluate(const StereoPair& p, const int16_t* disp16, int step, int x0, int y0, int x1, int y1) {
    DisparityQuality q;
    long total = 0, have = 0, bad1 = 0, bad2 = 0, ok1 = 0;
    double err = 0.0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const size_t i = static_cast<size_t>(y) * p.width + x;
            if (!p.visible[i]) {
                continue;
            }
            ++total;
            const int v = disp16[static_cast<size_t>(y) * step + x];
            if (v <= 0) {
                ++bad1;
                ++bad2;
                continue;
            }
            ++have;
            const double e = std::fabs(v / 16.0 - p.disparity[i]);
            err += e;
            bad1 += e > 1.0;
            bad2 += e > 2.0;
            ok1 += e <= 1.0;
        }
    }
    if (total > 0) {
        q.density = static_cast<double>(have) / total;
        q.bad1 = static_cast<double>(bad1) / total;
        q.bad2 = static_cast<double>(bad2) / total;
        q.within1 = static_cast<double>(ok1) / total;
    }
    q.epe = have > 0 ? err / have : 0.0;
    return q;
}

}  // namespace qxtest

#endif  // QX_TESTS_QX_STEREO_SYNTH_H_
