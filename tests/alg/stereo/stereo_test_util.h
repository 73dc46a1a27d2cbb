// Helpers shared by the stereo engine tests: aligned caller memory, an
// engine created the way the device layer creates one, and points on a
// tilted plane at any scale.
#ifndef QX_STEREO_TEST_UTIL_H_
#define QX_STEREO_TEST_UTIL_H_

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <random>
#include <vector>

#include "qxb3d_binostereo.h"
#include "qxb3d_binostereo_rct.h"

namespace qxtest {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using Block = std::unique_ptr<unsigned char, FreeDeleter>;

// 128-aligned block of exactly `bytes` (at least 128 are allocated for 0).
inline Block alignedBlock(std::size_t bytes, unsigned char fill = 0) {
    const std::size_t n = bytes == 0 ? 128 : (bytes + 127) / 128 * 128;
    auto* p = static_cast<unsigned char*>(std::aligned_alloc(128, n));
    std::memset(p, fill, n);
    return Block(p);
}

// The device layer's ability record: depth transforms only.
inline _QXB3D_BINOSTEREO_ABILITY deviceAbility() {
    _QXB3D_BINOSTEREO_ABILITY a{};
    a.nMaxWidth = 4000;
    a.nMaxHeight = 3000;
    a.nFlags = 0x20;
    a.nFrames = 1;
    a.nBoardCols = 50;
    a.nBoardRows = 50;
    a.nViews = 40;
    a.nReserved = 0;
    return a;
}

// Clears a type-15 input and output record and points the input at a 16-bit
// depth image of width x height (row step = width) with camera matrix k1.
inline void depthTransInput(_QXB3D_BINOSTEREO_COMMON_DATA_TRANS_INPUT& in,
                            _QXB3D_BINOSTEREO_COMMON_DATA_TRANS_OUTPUT& out, uint16_t* depth, int width, int height,
                            const float* k1) {
    std::memset(&in, 0, sizeof in);
    std::memset(&out, 0, sizeof out);
    in.stDepth.format = 3;
    in.stDepth.width = width;
    in.stDepth.height = height;
    in.stDepth.step[0] = width;
    in.stDepth.plane[0] = depth;
    in.pK1 = k1;
}

// An engine in caller memory, created for an ability.
struct Engine {
    QXB_MEM_TAB_V3 tab[8]{};
    Block mem0;
    Block mem1;
    QXB3D_BINOSTEREO_HANDLE handle = nullptr;

    QXB_ALG_STATUS make(const _QXB3D_BINOSTEREO_ABILITY& a) {
        handle = nullptr;  // the old memory goes away: no re-create from it
        QXB_ALG_STATUS s = QXB3D_BINOSTEREO_GetMemSize(&a, tab);
        if (s != QXB_STS_OK) {
            return s;
        }
        mem0 = alignedBlock(tab[0].size);
        mem1 = alignedBlock(tab[1].size);
        tab[0].base = mem0.get();
        tab[1].base = mem1.get();
        return QXB3D_BINOSTEREO_Create(&a, tab, &handle);
    }
    _QXB3D_BINOSTEREO_SPEC* spec() const { return static_cast<_QXB3D_BINOSTEREO_SPEC*>(handle); }
};

// Rectification record of a rectified pinhole pair of w x h images: identity
// rotations, focal length f, principal point at the centre, baseline b, and
// radial coefficient k1 on both cameras.
inline _QXB3D_BINOSTEREO_RECT_PARAM pinholeRect(int w, int h, float f, float b, float k1 = 0.0f) {
    _QXB3D_BINOSTEREO_RECT_PARAM r{};
    const float cx = (w - 1) * 0.5f, cy = (h - 1) * 0.5f;
    for (_QXB3D_BINOSTEREO_CAMERA_PARAM* c : {&r.stCam1, &r.stCam2}) {
        c->K[0] = f;
        c->K[2] = cx;
        c->K[4] = f;
        c->K[5] = cy;
        c->K[8] = 1.0f;
        c->dist[0] = k1;
    }
    for (float* R : {r.R1, r.R2}) R[0] = R[4] = R[8] = 1.0f;
    for (float* P : {r.P1, r.P2}) {
        P[0] = f;
        P[2] = cx;
        P[5] = f;
        P[6] = cy;
        P[10] = 1.0f;
    }
    r.P2[3] = -f * b;
    r.Q[0] = 1.0f;
    r.Q[3] = -cx;
    r.Q[5] = 1.0f;
    r.Q[7] = -cy;
    r.Q[11] = f;
    r.Q[14] = 1.0f / b;
    return r;
}

// `bytes` bytes that end exactly at an unreadable page, so a read or write
// one byte past the end faults in every build; filled with `fill`.
class Guarded {
public:
    explicit Guarded(std::size_t bytes, unsigned char fill = 0) : bytes_(bytes) {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        span_ = (bytes + page - 1) / page * page + page;
        base_ = static_cast<unsigned char*>(
            mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base_ + span_ - page, page, PROT_NONE);
        p_ = base_ + (span_ - page - bytes);
        std::memset(p_, fill, bytes);
    }
    ~Guarded() { munmap(base_, span_); }
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;
    template <typename T>
    T* as() {
        return reinterpret_cast<T*>(p_);
    }
    // The last `bytes` bytes (at most the size asked for), which end at the
    // unreadable page as well.
    template <typename T>
    T* tail(std::size_t bytes) {
        return reinterpret_cast<T*>(p_ + (bytes_ - bytes));
    }
    std::size_t size() const { return bytes_; }

private:
    std::size_t bytes_;
    std::size_t span_ = 0;
    unsigned char* base_ = nullptr;
    unsigned char* p_ = nullptr;
};

// n points (x, y, z interleaved) on the plane 0.25 x - 0.5 y + z = 3 s,
// spread over about 5 s in x and y (seeded, the same for every s).
inline std::vector<double> tiltedPlanePoints(double s, int n) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-5, 5);
    std::vector<double> pts;
    for (int i = 0; i < n; ++i) {
        const double x = u(rng) * s, y = u(rng) * s;
        pts.insert(pts.end(), {x, y, 3.0 * s - 0.25 * x + 0.5 * y});
    }
    return pts;
}

}  // namespace qxtest

#endif  // QX_STEREO_TEST_UTIL_H_
