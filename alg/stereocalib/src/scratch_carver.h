// Scratch carving shared by the layout routines of the calibration area:
// one routine per layout serves the size function (null base, counting only)
// and the worker (a real base), so the two can never disagree.
#ifndef QX_SCRATCH_CARVER_H_
#define QX_SCRATCH_CARVER_H_

#include <stdint.h>

namespace qx {
namespace stereocalib {

// Carves 128-byte-aligned blocks from a base; with a null base it only
// counts, so the size functions and the workers share one layout routine.
struct Carver {
    uint8_t* base = nullptr;
    uint64_t used = 0;
    bool overflow = false;

    template <typename T>
    T* take(uint64_t count) {
        T* p = base != nullptr ? reinterpret_cast<T*>(base + used) : nullptr;
        skip(count * sizeof(T));
        return p;
    }
    void skip(uint64_t bytes) {
        const uint64_t a = (bytes + 127) / 128 * 128;
        if (bytes > UINT64_MAX / 2 || used + a < used) {
            overflow = true;
        }
        used += a;
    }
    // Untyped block of `bytes` bytes (null while only counting).
    void* bytes(uint64_t n) { return take<uint8_t>(n); }
    uint64_t size() const { return overflow ? 0 : used; }
};

}  // namespace stereocalib
}  // namespace qx

#endif  // QX_SCRATCH_CARVER_H_
