/*
 * Implements the Dense members and the free arithmetic as plain loops over the row-major vector
 * v_, where element (r, c) sits at index r * cols + c. Each operation except setZero returns a new
 * Dense and leaves its operands unchanged. Shapes are checked only by assert, so those checks
 * vanish under NDEBUG.
 */
#include "qx_test_dense.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace qxtest {

// The element count is computed in size_t so that rows * cols is not formed in int first; a 3 x 4
// matrix gets 12 copies of fill.
Dense::Dense(int rows, int cols, double fill) : rows_(rows), cols_(cols), v_(static_cast<size_t>(rows) * cols, fill) {}

Dense::Dense(int rows, int cols, std::initializer_list<double> values) : rows_(rows), cols_(cols), v_(values) {
    // With asserts off, a wrong number of values leaves v_ at a size other than rows * cols.
    assert(v_.size() == static_cast<size_t>(rows) * cols);
}

Dense Dense::vec(std::initializer_list<double> values) { return Dense(static_cast<int>(values.size()), 1, values); }

// Relies on the constructor's default fill of 0.0 for everything off the diagonal.
Dense Dense::identity(int n) {
    Dense d(n, n);
    for (int i = 0; i < n; ++i) d(i, i) = 1.0;
    return d;
}

void Dense::setZero() { std::fill(v_.begin(), v_.end(), 0.0); }

Dense Dense::t() const {
    Dense d(cols_, rows_);
    for (int r = 0; r < rows_; ++r)
        for (int c = 0; c < cols_; ++c) d(c, r) = (*this)(r, c);
    return d;
}

Dense Dense::col(int c) const { return block(0, c, rows_, 1); }

Dense Dense::row(int r) const { return block(r, 0, 1, cols_); }

// Copies a rows x cols window starting at (r0, c0); block(1, 2, 2, 1) of a 3 x 4 matrix takes (1,
// 2) and (2, 2).
Dense Dense::block(int r0, int c0, int rows, int cols) const {
    assert(r0 >= 0 && c0 >= 0 && r0 + rows <= rows_ && c0 + cols <= cols_);
    Dense d(rows, cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) d(r, c) = (*this)(r0 + r, c0 + c);
    return d;
}

double Dense::maxAbs() const {
    double m = 0;
    for (double x : v_) m = std::max(m, std::fabs(x));
    return m;
}

double Dense::norm() const {
    double s = 0;
    for (double x : v_) s += x * x;
    return std::sqrt(s);
}

double Dense::sum() const {
    double s = 0;
    for (double x : v_) s += x;
    return s;
}

double Dense::trace() const {
    double s = 0;
    // Stops at min(rows_, cols_), so a 2 x 3 matrix sums (0, 0) and (1, 1).
    for (int i = 0; i < std::min(rows_, cols_); ++i) s += (*this)(i, i);
    return s;
}

Dense Dense::normalized() const { return *this / norm(); }

Dense Dense::cwiseAbs() const {
    Dense d = *this;
    for (double& x : d.v_) x = std::fabs(x);
    return d;
}

bool Dense::isUpperTriangular() const {
    // The comparison is exact, so a rounding residue such as 1e-17 below the diagonal makes the
    // result false.
    for (int r = 0; r < rows_; ++r)
        for (int c = 0; c < std::min(r, cols_); ++c)
            if ((*this)(r, c) != 0.0) return false;
    return true;
}

bool Dense::isLowerTriangular() const {
    for (int r = 0; r < rows_; ++r)
        for (int c = r + 1; c < cols_; ++c)
            if ((*this)(r, c) != 0.0) return false;
    return true;
}

Dense operator*(const Dense& a, const Dense& b) {
    assert(a.cols() == b.rows());
    Dense d(a.rows(), b.cols());
    for (int r = 0; r < a.rows(); ++r)
        for (int c = 0; c < b.cols(); ++c) {
            double s = 0;
            for (int k = 0; k < a.cols(); ++k) s += a(r, k) * b(k, c);
            d(r, c) = s;
        }
    return d;
}

Dense operator+(const Dense& a, const Dense& b) {
    assert(a.rows() == b.rows() && a.cols() == b.cols());
    Dense d = a;
    for (int i = 0; i < d.size(); ++i) d[i] += b[i];
    return d;
}

Dense operator-(const Dense& a, const Dense& b) {
    assert(a.rows() == b.rows() && a.cols() == b.cols());
    Dense d = a;
    for (int i = 0; i < d.size(); ++i) d[i] -= b[i];
    return d;
}

// Negation reuses the scalar product with -1.0.
Dense operator-(const Dense& a) { return -1.0 * a; }

Dense operator*(double s, const Dense& a) {
    Dense d = a;
    for (int i = 0; i < d.size(); ++i) d[i] *= s;
    return d;
}

Dense operator/(const Dense& a, double s) {
    Dense d = a;
    for (int i = 0; i < d.size(); ++i) d[i] /= s;
    return d;
}

double dot(const Dense& a, const Dense& b) {
    // Only the element counts must agree, so a 3 x 1 and a 1 x 3 matrix give the same dot product.
    assert(a.size() == b.size());
    double s = 0;
    for (int i = 0; i < a.size(); ++i) s += a[i] * b[i];
    return s;
}

Dense cross(const Dense& a, const Dense& b) {
    assert(a.size() == 3 && b.size() == 3);
    return Dense::vec({a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]});
}

}  // namespace qxtest
