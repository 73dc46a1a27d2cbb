// The spread of a set of plane points: whether they all lie on one line or
// at one spot up to rounding (such points fix neither a camera nor a pose).
// Internal to the library; never installed.
#ifndef QX_QX_SPREAD_H_
#define QX_QX_SPREAD_H_

#include <cmath>
#include <cstdint>

namespace qx::common {
namespace {

// Second central moments of (x, y) pairs, accumulated in one stable pass.
class PlaneSpread {
public:
    void add(double x, double y) {
        ++n_;
        const double dx = x - mx_, dy = y - my_;
        mx_ += dx / static_cast<double>(n_);
        my_ += dy / static_cast<double>(n_);
        sxx_ += dx * (x - mx_);
        syy_ += dy * (y - my_);
        sxy_ += dx * (y - my_);
    }
    // The smaller principal moment against the larger: det / tr^2 bounds
    // their ratio from below (det = l1 l2, tr = l1 + l2). A ratio below 1e-12
    // (a spread across the line a millionth of the spread along it) is a line
    // up to rounding. Moments beyond the double range give false: such sets
    // are left to the caller's own checks.
    bool flat() const {
        const double tr = sxx_ + syy_, det = sxx_ * syy_ - sxy_ * sxy_;
        if (!std::isfinite(det) || !std::isfinite(tr * tr)) return false;
        return !(det > 1e-12 * tr * tr);
    }

private:
    double mx_ = 0, my_ = 0, sxx_ = 0, syy_ = 0, sxy_ = 0;
    int64_t n_ = 0;
};

}  // namespace
}  // namespace qx::common

#endif  // QX_QX_SPREAD_H_
