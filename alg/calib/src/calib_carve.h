// Carving of caller scratch into 128-byte aligned blocks. The size functions
// run the same carving over a null base, so sizes and layouts cannot drift.
#ifndef QX_CALIB_CARVE_H_
#define QX_CALIB_CARVE_H_

#include <cstdint>

namespace qx::calib {

// Sizes are accumulated in 128 bits so that a size function can report a
// total beyond 64 bits instead of wrapping.
struct Carver {
    uint8_t* base = nullptr;
    unsigned __int128 used = 0;

    template <typename T>
    T* take(unsigned __int128 count) {
        T* p = base ? reinterpret_cast<T*>(base + static_cast<uint64_t>(used)) : nullptr;
        used += (count * sizeof(T) + 127) / 128 * 128;
        return p;
    }
    void skip(unsigned __int128 bytes) { used += (bytes + 127) / 128 * 128; }
    uint64_t size() const { return used > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(used); }
};

}  // namespace qx::calib

#endif  // QX_CALIB_CARVE_H_
