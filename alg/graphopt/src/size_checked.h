// Checked byte counts for the size functions of the graph optimiser, the
// solvers and the sparse tools: every sum, product and rounding is tested
// before it is formed, and a result that would pass 2^64 - 1 marks the count
// as overflowed (and every count formed from it), so that a size function
// returns its overflow status instead of a wrapped, too small figure.
#ifndef QX_SIZE_CHECKED_H_
#define QX_SIZE_CHECKED_H_

#include <stdint.h>

namespace qx::graphopt {

class CheckedSize {
public:
    constexpr CheckedSize() = default;
    constexpr CheckedSize(uint64_t v) : value_(v) {}  // NOLINT: counts convert implicitly

    constexpr bool ok() const { return ok_; }
    // The count; only meaningful when ok().
    constexpr uint64_t value() const { return value_; }

    friend constexpr CheckedSize operator+(CheckedSize a, CheckedSize b) {
        if (!a.ok_ || !b.ok_ || a.value_ > kMax - b.value_) return overflow();
        return CheckedSize(a.value_ + b.value_);
    }
    friend constexpr CheckedSize operator*(CheckedSize a, CheckedSize b) {
        if (!a.ok_ || !b.ok_ || (b.value_ != 0 && a.value_ > kMax / b.value_)) return overflow();
        return CheckedSize(a.value_ * b.value_);
    }
    CheckedSize& operator+=(CheckedSize b) { return *this = *this + b; }

    // Rounded up to a multiple of 128.
    constexpr CheckedSize round128() const {
        if (!ok_ || value_ > kMax - 127) return overflow();
        return CheckedSize((value_ + 127) & ~uint64_t{127});
    }
    friend constexpr CheckedSize maxOf(CheckedSize a, CheckedSize b) {
        if (!a.ok_ || !b.ok_) return overflow();
        return a.value_ > b.value_ ? a : b;
    }

private:
    static constexpr uint64_t kMax = UINT64_MAX;
    static constexpr CheckedSize overflow() {
        CheckedSize s;
        s.ok_ = false;
        return s;
    }
    uint64_t value_ = 0;
    bool ok_ = true;
};

}  // namespace qx::graphopt

#endif  // QX_SIZE_CHECKED_H_
