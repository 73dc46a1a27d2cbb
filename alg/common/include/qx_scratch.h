// Scratch layouts in caller memory: blocks carved one after another from a
// base, each starting on a 128-byte boundary of the base. A size function runs
// the same layout over a null base, so the byte count it reports and the
// addresses the routine uses come from one piece of code and cannot drift
// apart. Internal to the library; never installed.
#ifndef QX_QX_SCRATCH_H_
#define QX_QX_SCRATCH_H_

#include <cstdint>

namespace qx::common {
namespace {

// Every block of a scratch layout starts and ends on this boundary.
inline constexpr uint64_t kScratchAlign = 128;

// n rounded up to a multiple of 128. The caller keeps n below 2^64 - 127
// (ScratchCarver checks it).
constexpr uint64_t round128(uint64_t n) { return (n + (kScratchAlign - 1)) & ~(kScratchAlign - 1); }

// Whether a caller's block starts on an 8-byte boundary, as the doubles,
// 64-bit integers and pointers carved from it need.
inline bool aligned8(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 7) == 0; }

// Whether a block starts on the 4-byte boundary that the 32-bit integers
// and floats carved from it need.
inline bool aligned4(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 3) == 0; }

// Whether a caller's block starts on the boundary of the elements T kept in
// it. Every block of a layout starts on a 128-byte offset from the caller's
// start, so that start decides for all of them; a kernel handed a block off
// that boundary refuses it rather than access its elements misaligned.
template <typename T>
inline bool alignedFor(const void* p) {
    return (reinterpret_cast<uintptr_t>(p) % alignof(T)) == 0;
}

// A count that may be negative, as the element count of a size: below 0 is 0.
constexpr uint64_t countOf(int64_t n) { return n < 0 ? 0 : static_cast<uint64_t>(n); }

// a * b into *out; false (and *out untouched) when the product does not fit 64 bits.
inline bool mulFits(uint64_t a, uint64_t b, uint64_t* out) {
    uint64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r)) return false;
    *out = r;
    return true;
}

// a + b into *out; false (and *out untouched) when the sum does not fit 64 bits.
inline bool addFits(uint64_t a, uint64_t b, uint64_t* out) {
    uint64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) return false;
    *out = r;
    return true;
}

// Carves blocks from a base (null: counts only). A block whose byte count,
// rounding or end offset does not fit 64 bits sets overflow(): from then on
// every block is null and bytes() stays where it was. A size function reports
// its area's overflow status when overflow() is set, never a wrapped or zero
// size with success.
//
// Blocks: how blocks are laid out beyond the 128-byte rounding. The library
// uses NoBlockGap (blocks back to back); a test harness may place blocks
// apart with a gap of its own and see where each block lies (kGap, placed).
struct NoBlockGap {
    static constexpr uint64_t kGap = 0;
    static void placed(uint8_t*, uint64_t /*bytes*/, uint64_t /*span*/) {}
};

template <typename Blocks>
class BasicScratchCarver {
public:
    explicit BasicScratchCarver(void* base = nullptr) : base_(static_cast<uint8_t*>(base)) {}

    // A block of `bytes` bytes.
    void* takeBytes(uint64_t bytes) {
        if (overflow_ || bytes > UINT64_MAX - (kScratchAlign - 1)) return fail();
        uint64_t span = 0, end = 0;
        if (!addFits(round128(bytes), Blocks::kGap, &span) || !addFits(used_, span, &end)) return fail();
        uint8_t* p = base_ == nullptr ? nullptr : base_ + used_;
        used_ = end;
        if (p != nullptr) Blocks::placed(p, bytes, span);
        return p;
    }

    // A block of `count` elements of T.
    template <typename T>
    T* take(uint64_t count) {
        uint64_t bytes = 0;
        if (!mulFits(count, sizeof(T), &bytes)) return static_cast<T*>(fail());
        return static_cast<T*>(takeBytes(bytes));
    }

    // A block of rows x cols elements of T.
    template <typename T>
    T* take(uint64_t rows, uint64_t cols) {
        uint64_t count = 0;
        if (!mulFits(rows, cols, &count)) return static_cast<T*>(fail());
        return take<T>(count);
    }

    // Marks the layout as not fitting (a count formed outside the carver overflowed).
    void setOverflow() { overflow_ = true; }

    bool overflow() const { return overflow_; }
    // The bytes carved so far: the layout's size once every block is taken.
    uint64_t bytes() const { return used_; }
    uint8_t* base() const { return base_; }

private:
    void* fail() {
        overflow_ = true;
        return nullptr;
    }

    uint8_t* base_;
    uint64_t used_ = 0;
    bool overflow_ = false;
};

using ScratchCarver = BasicScratchCarver<NoBlockGap>;

}  // namespace
}  // namespace qx::common

#endif  // QX_QX_SCRATCH_H_
