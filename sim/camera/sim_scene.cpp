// The synthetic scene every virtual camera looks at, its renderings from the
// depth camera, the colour camera and the stereo pair, and the calibration
// file that describes exactly this geometry.
#include "sim_world.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace qxsim {
namespace {

struct V3 {
    double x, y, z;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(double s, V3 a) { return {s * a.x, s * a.y, s * a.z}; }
double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// kNone marks a ray that hits nothing; texture paints it black and toMm maps it to 0.
enum Surface { kNone, kWall, kFloor, kSphere, kBox };

// The wall is the plane z = 2000 and the floor the plane y = 500, in the depth camera's frame.
// Since the floor lies at positive y, y grows downward.
constexpr double kWallZ = 2000.0, kFloorY = 500.0;
constexpr V3 kSphereC{-250.0, 50.0, 1300.0};
constexpr double kSphereR = 250.0;
constexpr V3 kBoxMin{100.0, -200.0, 1000.0}, kBoxMax{400.0, 100.0, 1200.0};

// First hit of the ray o + t d (t > 0); returns the surface and t.
Surface cast(V3 o, V3 d, double* tout) {
    double best = INFINITY;
    Surface s = kNone;
    // A plane is tested only when the ray moves toward it; rays parallel to it or heading away
    // never hit it.
    if (d.z > 1e-12) {
        double t = (kWallZ - o.z) / d.z;
        if (t > 0 && t < best) {
            best = t;
            s = kWall;
        }
    }
    if (d.y > 1e-12) {
        double t = (kFloorY - o.y) / d.y;
        if (t > 0 && t < best) {
            best = t;
            s = kFloor;
        }
    }
    {
        V3 oc = o - kSphereC;
        double a = dot(d, d), b = 2 * dot(oc, d), c = dot(oc, oc) - kSphereR * kSphereR;
        double disc = b * b - 4 * a * c;
        if (disc >= 0) {
            // Only the nearer root is tried, so a ray counts as hitting the sphere only when it
            // starts outside it.
            double t = (-b - std::sqrt(disc)) / (2 * a);
            if (t > 0 && t < best) {
                best = t;
                s = kSphere;
            }
        }
    }
    {
        // Slab test: [t0, t1] is narrowed to the part of the ray inside all three axis slabs, and
        // the box is missed once the interval is empty.
        double t0 = -INFINITY, t1 = INFINITY;
        const double om[3] = {o.x, o.y, o.z}, dm[3] = {d.x, d.y, d.z};
        const double lo[3] = {kBoxMin.x, kBoxMin.y, kBoxMin.z}, hi[3] = {kBoxMax.x, kBoxMax.y, kBoxMax.z};
        bool hit = true;
        for (int k = 0; k < 3 && hit; ++k) {
            // A ray parallel to an axis can only pass through the box if its origin already lies
            // within that axis's slab.
            if (std::fabs(dm[k]) < 1e-12) {
                if (om[k] < lo[k] || om[k] > hi[k]) hit = false;
                continue;
            }
            double ta = (lo[k] - om[k]) / dm[k], tb = (hi[k] - om[k]) / dm[k];
            if (ta > tb) std::swap(ta, tb);
            t0 = std::max(t0, ta);
            t1 = std::min(t1, tb);
            if (t0 > t1) hit = false;
        }
        // Requiring t0 > 0 means a ray must start outside the box, in front of its entry point.
        if (hit && t0 > 0 && t0 < best) {
            best = t0;
            s = kBox;
        }
    }
    *tout = best;
    return s;
}

void texture(Surface s, V3 p, uint8_t rgb[3]) {
    // Whether v lies in an odd cell of a grid of `size` (cell k holds
    // [k size, (k + 1) size)), in floating point: a ray that meets a surface
    // far out has coordinates beyond every integer type (beyond 2^53 every
    // cell is even).
    auto odd = [](double v, double size) { return std::fmod(std::floor(v / size), 2.0) != 0.0; };
    switch (s) {
        case kWall:
            // Checkerboard with 200-unit cells in x and y; comparing the two parities alternates
            // the colours between neighbouring cells.
            if (odd(p.x, 200) != odd(p.y, 200)) {
                rgb[0] = 230;
                rgb[1] = 225;
                rgb[2] = 210;
            } else {
                rgb[0] = 40;
                rgb[1] = 60;
                rgb[2] = 110;
            }
            break;
        case kFloor:
            // The floor checker uses 250-unit cells in x and z, since the floor lies in that
            // plane.
            if (odd(p.x, 250) != odd(p.z, 250)) {
                rgb[0] = 150;
                rgb[1] = 110;
                rgb[2] = 70;
            } else {
                rgb[0] = 210;
                rgb[1] = 190;
                rgb[2] = 150;
            }
            break;
        case kSphere: {
            V3 n = (1.0 / kSphereR) * (p - kSphereC);
            // The light falls off with the normal's angle to -z, the direction back toward the
            // cameras. The front point has n.z = -1, giving shade 1.0; a silhouette point has n.z
            // = 0, giving 0.35.
            double shade = 0.35 + 0.65 * std::max(0.0, -n.z);
            // Horizontal stripes 60 units tall alternate between the two red tones.
            bool stripe = odd(p.y, 60);
            rgb[0] = static_cast<uint8_t>(std::lround((stripe ? 220 : 180) * shade));
            rgb[1] = static_cast<uint8_t>(std::lround(40 * shade));
            rgb[2] = static_cast<uint8_t>(std::lround((stripe ? 30 : 90) * shade));
            break;
        }
        case kBox: {
            // Grid lines lie within 4 units of every multiple of 50 in x or y, so each line is 8
            // units wide.
            bool line = std::fabs(std::remainder(p.x, 50.0)) < 4 || std::fabs(std::remainder(p.y, 50.0)) < 4;
            rgb[0] = line ? 20 : 40;
            rgb[1] = line ? 90 : 170;
            rgb[2] = line ? 30 : 60;
            break;
        }
        default:
            rgb[0] = rgb[1] = rgb[2] = 0;
    }
}

struct Pose {
    double r[9];
    V3 t;
};  // P_cam = R P_depth + t

Pose colourPose(const QXSIM_DEVICE_DESC& d) {
    Pose p{};
    for (int i = 0; i < 9; ++i) p.r[i] = d.rotation[i];
    p.t = {d.translation[0], d.translation[1], d.translation[2]};
    return p;
}

// An identity rotation with t = (-dx, 0, 0) puts the camera at x = dx in the depth frame, since
// pixelRay takes the origin as -R^T t.
Pose shiftedPose(double dx) {
    Pose p{{1, 0, 0, 0, 1, 0, 0, 0, 1}, {-dx, 0, 0}};
    return p;
}

// Casts the ray of pixel (u, v) of a camera with pose `pose` and intrinsics k.
Surface pixelRay(const Pose& pose, const Intrinsics& k, double u, double v, double* z, V3* hitp) {
    // The direction is not normalised; its z of 1 makes the hit parameter equal to depth along the
    // optical axis.
    V3 dc{(u - k.cx) / k.fx, (v - k.cy) / k.fy, 1.0};
    const double* r = pose.r;
    // Camera to depth frame: d = R^T dc, o = -R^T t.
    V3 d{r[0] * dc.x + r[3] * dc.y + r[6] * dc.z, r[1] * dc.x + r[4] * dc.y + r[7] * dc.z,
         r[2] * dc.x + r[5] * dc.y + r[8] * dc.z};
    V3 t = pose.t;
    V3 o{-(r[0] * t.x + r[3] * t.y + r[6] * t.z), -(r[1] * t.x + r[4] * t.y + r[7] * t.z),
         -(r[2] * t.x + r[5] * t.y + r[8] * t.z)};
    double tt;
    Surface s = cast(o, d, &tt);
    *z = tt;  // z in the camera's own frame, since dc.z = 1
    *hitp = o + tt * d;
    return s;
}

uint16_t toMm(Surface s, double z) {
    // The !(z > 0) test also sends NaN to 0. Depths are rounded to the nearest unit, and anything
    // above 65535 becomes 0 rather than wrapping.
    if (s == kNone || !(z > 0)) return 0;
    double r = std::nearbyint(z);
    return r > 65535.0 ? 0 : static_cast<uint16_t>(r);
}

// Scales intrinsics calibrated at width 640 to another width, keeping pixel centres aligned. For
// example, cx 319.75 at width 1280 becomes (319.75 + 0.5) * 2 - 0.5 = 640.0, and fx 575.5 becomes
// 1151.
Intrinsics scaled(const float k[4], uint32_t width) {
    const double s = static_cast<double>(width) / 640.0;
    Intrinsics out;
    out.fx = static_cast<float>(k[0] * s);
    out.fy = static_cast<float>(k[1] * s);
    out.cx = static_cast<float>((k[2] + 0.5) * s - 0.5);
    out.cy = static_cast<float>((k[3] + 0.5) * s - 0.5);
    return out;
}

}  // namespace

Intrinsics depthIntrinsics(const QXSIM_DEVICE_DESC& d, uint32_t width) { return scaled(d.depth_intrinsics, width); }
Intrinsics colourIntrinsics(const QXSIM_DEVICE_DESC& d, uint32_t width) { return scaled(d.colour_intrinsics, width); }

void renderDepth(const QXSIM_DEVICE_DESC& d, uint32_t w, uint32_t h, uint16_t* out) {
    const Intrinsics k = depthIntrinsics(d, w);
    // The depth camera defines the world frame, so its pose is the identity.
    const Pose id = shiftedPose(0);
    for (uint32_t v = 0; v < h; ++v)
        for (uint32_t u = 0; u < w; ++u) {
            double z;
            V3 p;
            Surface s = pixelRay(id, k, u, v, &z, &p);
            // Output is row-major with one 16-bit value per pixel.
            out[v * w + u] = toMm(s, z);
        }
}

void renderColourDepth(const QXSIM_DEVICE_DESC& d, uint32_t w, uint32_t h, uint16_t* out) {
    const Intrinsics k = colourIntrinsics(d, w);
    const Pose pose = colourPose(d);
    for (uint32_t v = 0; v < h; ++v)
        for (uint32_t u = 0; u < w; ++u) {
            double z;
            V3 p;
            Surface s = pixelRay(pose, k, u, v, &z, &p);
            out[v * w + u] = toMm(s, z);
        }
}

void renderColour(const QXSIM_DEVICE_DESC& d, uint32_t w, uint32_t h, uint8_t* planes) {
    const Intrinsics k = colourIntrinsics(d, w);
    const Pose pose = colourPose(d);
    const size_t n = static_cast<size_t>(w) * h;
    for (uint32_t v = 0; v < h; ++v)
        for (uint32_t u = 0; u < w; ++u) {
            double z;
            V3 p;
            uint8_t rgb[3];
            // pixelRay runs before texture reads p, because the two are arguments of a single
            // call; a miss paints the pixel black.
            texture(pixelRay(pose, k, u, v, &z, &p), p, rgb);
            const size_t i = static_cast<size_t>(v) * w + u;
            planes[i] = rgb[0];
            planes[n + i] = rgb[1];
            planes[2 * n + i] = rgb[2];
        }
}

void renderIr(const QXSIM_DEVICE_DESC& d, uint32_t w, uint32_t h, bool right, uint8_t* out) {
    const Intrinsics k = depthIntrinsics(d, w);
    // The left image is taken from the depth camera's origin and the right one from baseline units
    // along +x, so the two form a horizontal stereo pair.
    const Pose pose = shiftedPose(right ? d.baseline : 0.0);
    for (uint32_t v = 0; v < h; ++v)
        for (uint32_t u = 0; u < w; ++u) {
            double z;
            V3 p;
            uint8_t rgb[3];
            texture(pixelRay(pose, k, u, v, &z, &p), p, rgb);
            // The integer luma weights 77, 150 and 29 add up to 256, so the shift by 8 keeps white
            // at 255: (255 * 256) >> 8 = 255.
            out[static_cast<size_t>(v) * w + u] = static_cast<uint8_t>((rgb[0] * 77 + rgb[1] * 150 + rgb[2] * 29) >> 8);
        }
}

// Writes one block at 640x480 and one at 1280x960. Each block holds the scaled depth and colour
// intrinsics from the same scaled() used for rendering, so the file matches the images exactly.
std::string calibrationXml(const QXSIM_DEVICE_DESC& d) {
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<RGBDSensorCali>\n";
    char buf[512];
    auto f = [](double v) {
        char b[32];
        // Each value is rounded through float and printed with 9 significant digits, which is
        // enough to read back the exact float the renderer used.
        std::snprintf(b, sizeof b, "%.9g", static_cast<double>(static_cast<float>(v)));
        return std::string(b);
    };
    for (int block = 1; block <= 2; ++block) {
        const uint32_t w = block == 1 ? 640 : 1280;
        const Intrinsics dk = depthIntrinsics(d, w), ck = colourIntrinsics(d, w);
        std::snprintf(buf, sizeof buf, "  <RGBD_%d>\n    <Camera img_w=\"%u\" img_h=\"%u\"/>\n", block, w, w * 3 / 4);
        x += buf;
        x += "    <Left_correct>\n      <Intrins fx=\"" + f(dk.fx) + "\" fy=\"" + f(dk.fy) + "\" cx=\"" + f(dk.cx) +
             "\" cy=\"" + f(dk.cy) + "\"/>\n    </Left_correct>\n";
        x += "    <Left_correct_2_RGB>\n      <RotMat";
        // These names follow the row-major layout of rotation, from r00 = rotation[0] to r22 =
        // rotation[8].
        static const char* rn[9] = {"r00", "r01", "r02", "r10", "r11", "r12", "r20", "r21", "r22"};
        for (int i = 0; i < 9; ++i) x += std::string(" ") + rn[i] + "=\"" + f(d.rotation[i]) + "\"";
        x += "/>\n      <TVec t0=\"" + f(d.translation[0]) + "\" t1=\"" + f(d.translation[1]) + "\" t2=\"" +
             f(d.translation[2]) + "\"/>\n    </Left_correct_2_RGB>\n";
        x += "    <RGB>\n      <Intrins fx=\"" + f(ck.fx) + "\" fy=\"" + f(ck.fy) + "\" cx=\"" + f(ck.cx) + "\" cy=\"" +
             f(ck.cy) + "\"/>\n";
        x += "      <Distort k1=\"" + f(d.colour_distortion[0]) + "\" k2=\"" + f(d.colour_distortion[1]) + "\" p1=\"" +
             f(d.colour_distortion[2]) + "\" p2=\"" + f(d.colour_distortion[3]) + "\" k3=\"" +
             f(d.colour_distortion[4]) + "\"/>\n    </RGB>\n";
        std::snprintf(buf, sizeof buf, "  </RGBD_%d>\n", block);
        x += buf;
    }
    x += "</RGBDSensorCali>\n";
    return x;
}

std::shared_ptr<const std::vector<uint8_t>> cachedRender(const QXSIM_DEVICE_DESC& d, int kind, uint32_t w, uint32_t h) {
    static std::mutex mu;
    static std::map<std::string, std::shared_ptr<const std::vector<uint8_t>>> cache;
    // The key is built from the raw bytes of only the geometry fields plus kind, w and h. Cameras
    // that share geometry therefore share images, and changing fields such as frame_rate or serial
    // does not invalidate them.
    std::string key(reinterpret_cast<const char*>(d.depth_intrinsics), sizeof d.depth_intrinsics);
    key.append(reinterpret_cast<const char*>(d.colour_intrinsics), sizeof d.colour_intrinsics);
    key.append(reinterpret_cast<const char*>(d.rotation), sizeof d.rotation);
    key.append(reinterpret_cast<const char*>(d.translation), sizeof d.translation);
    key.append(reinterpret_cast<const char*>(&d.baseline), sizeof d.baseline);
    char tail[64];
    std::snprintf(tail, sizeof tail, "|%d|%u|%u", kind, w, h);
    key += tail;
    {
        std::lock_guard<std::mutex> lk(mu);
        auto it = cache.find(key);
        if (it != cache.end()) return it->second;
    }
    auto img = std::make_shared<std::vector<uint8_t>>();
    const size_t n = static_cast<size_t>(w) * h;
    switch (kind) {
        case 0:  // depth
            img->resize(n * 2);
            // The byte buffer holds n * 2 bytes, read as n 16-bit depth values.
            renderDepth(d, w, h, reinterpret_cast<uint16_t*>(img->data()));
            break;
        case 1:  // colour planes
            img->resize(n * 3);
            renderColour(d, w, h, img->data());
            break;
        case 2:  // left IR
        case 3:  // right IR
            img->resize(n);
            renderIr(d, w, h, kind == 3, img->data());
            break;
        // An unknown kind caches and returns an empty vector.
        default:
            break;
    }
    std::lock_guard<std::mutex> lk(mu);
    // Once the cache grows past 64 entries it is emptied wholesale before inserting. Images
    // already handed out stay valid because callers hold shared pointers to them.
    if (cache.size() > 64) cache.clear();
    cache.emplace(key, img);
    return img;
}

}  // namespace qxsim
