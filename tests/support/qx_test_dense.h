// A small row-major matrix of doubles for the checks of the linear-algebra
// tests (products, sums, norms, triangular shape), written as plain loops so
// that those tests need no matrix library; the oracles themselves are in
// qx_oracle_eigen.h.
#ifndef QX_QX_TEST_DENSE_H_
#define QX_QX_TEST_DENSE_H_

#include <cstddef>
#include <initializer_list>
#include <vector>

namespace qxtest {

class Dense {
public:
    Dense() = default;
    // rows x cols, every element fill.
    Dense(int rows, int cols, double fill = 0.0);
    // rows x cols from the values in row order (exactly rows * cols of them).
    Dense(int rows, int cols, std::initializer_list<double> values);
    // A column vector of the values.
    static Dense vec(std::initializer_list<double> values);
    // rows x cols from row-major values of any arithmetic type.
    template <class T>
    static Dense of(const T* v, int rows, int cols) {
        Dense d(rows, cols);
        for (size_t i = 0; i < d.v_.size(); ++i) d.v_[i] = static_cast<double>(v[i]);
        return d;
    }
    template <class T>
    static Dense of(const std::vector<T>& v, int rows, int cols) {
        return of(v.data(), rows, cols);
    }
    static Dense identity(int n);

    int rows() const { return rows_; }
    int cols() const { return cols_; }
    int size() const { return rows_ * cols_; }
    double* data() { return v_.data(); }
    const double* data() const { return v_.data(); }
    double& operator()(int r, int c) { return v_[static_cast<size_t>(r) * cols_ + c]; }
    double operator()(int r, int c) const { return v_[static_cast<size_t>(r) * cols_ + c]; }
    // Element i in row order (for vectors).
    double& operator[](int i) { return v_[i]; }
    double operator[](int i) const { return v_[i]; }
    // The elements converted to T, in row order.
    template <class T>
    std::vector<T> as() const {
        return std::vector<T>(v_.begin(), v_.end());
    }

    void setZero();
    Dense t() const;
    Dense col(int c) const;
    Dense row(int r) const;
    Dense block(int r0, int c0, int rows, int cols) const;
    // The largest magnitude of an element (0 when empty).
    double maxAbs() const;
    // The Frobenius norm (the Euclidean length of a vector).
    double norm() const;
    double sum() const;
    double trace() const;
    Dense normalized() const;
    Dense cwiseAbs() const;
    // Exact zeros below (above) the diagonal.
    bool isUpperTriangular() const;
    bool isLowerTriangular() const;

private:
    int rows_ = 0, cols_ = 0;
    std::vector<double> v_;
};

// Plain-loop arithmetic; the shapes must agree.
Dense operator*(const Dense& a, const Dense& b);
Dense operator+(const Dense& a, const Dense& b);
Dense operator-(const Dense& a, const Dense& b);
Dense operator-(const Dense& a);
Dense operator*(double s, const Dense& a);
Dense operator/(const Dense& a, double s);
double dot(const Dense& a, const Dense& b);
// The cross product of two 3-vectors.
Dense cross(const Dense& a, const Dense& b);

}  // namespace qxtest

#endif  // QX_QX_TEST_DENSE_H_
