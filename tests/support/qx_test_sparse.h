// A small compressed-column sparse matrix of doubles for the tests of the
// sparse kernels: built from triplets (duplicates summed in list order),
// with the plain arithmetic those tests compare against, so that they need no
// matrix library of their own. The Eigen solvers they compare with are in
// qx_oracle_eigen.h.
#ifndef QX_QX_TEST_SPARSE_H_
#define QX_QX_TEST_SPARSE_H_

#include <vector>

#include "qx_test_dense.h"

namespace qxtest {

// One entry (row, column, value) of a triplet list.
class Trip {
public:
    Trip(int row, int col, double value) : r_(row), c_(col), v_(value) {}
    int row() const { return r_; }
    int col() const { return c_; }
    double value() const { return v_; }

private:
    int r_, c_;
    double v_;
};

class SpMat {
public:
    SpMat() : colPtr_(1, 0) {}
    // rows x cols, no entries.
    SpMat(int rows, int cols);
    // The nonzero elements of d.
    static SpMat fromDense(const Dense& d);

    // Replaces the entries by the triplets; duplicates are summed in list
    // order, rows ascend within each column.
    void setFromTriplets(const std::vector<Trip>& t);
    template <class It>
    void setFromTriplets(It begin, It end) {
        setFromTriplets(std::vector<Trip>(begin, end));
    }
    // Removes the entries that are exactly zero.
    void prune();

    int rows() const { return rows_; }
    int cols() const { return cols_; }
    int outerSize() const { return cols_; }
    int nonZeros() const { return static_cast<int>(row_.size()); }
    const int* outerIndexPtr() const { return colPtr_.data(); }
    const int* innerIndexPtr() const { return row_.data(); }
    const double* valuePtr() const { return val_.data(); }
    double coeff(int r, int c) const;
    // The entry at (r, c), inserted as zero when absent.
    double& coeffRef(int r, int c);

    SpMat transpose() const;
    // The entries on and above the diagonal.
    SpMat upper() const;
    Dense toDense() const;

    // The entries of one column in ascending rows.
    class InnerIterator {
    public:
        InnerIterator(const SpMat& m, int col) : m_(m), p_(m.colPtr_[col]), end_(m.colPtr_[col + 1]), col_(col) {}
        explicit operator bool() const { return p_ < end_; }
        InnerIterator& operator++() {
            ++p_;
            return *this;
        }
        int row() const { return m_.row_[p_]; }
        int col() const { return col_; }
        double value() const { return m_.val_[p_]; }

    private:
        const SpMat& m_;
        int p_, end_, col_;
    };

private:
    int rows_ = 0, cols_ = 0;
    std::vector<int> colPtr_, row_;
    std::vector<double> val_;
};

// Plain arithmetic; the shapes must agree. The product sums a(i, k) b(k, j)
// over ascending k for each column j of b.
SpMat operator*(const SpMat& a, const SpMat& b);
SpMat operator+(const SpMat& a, const SpMat& b);
SpMat operator-(const SpMat& a, const SpMat& b);
SpMat operator*(double s, const SpMat& a);
// The product with a dense matrix (a vector).
Dense operator*(const SpMat& a, const Dense& x);

}  // namespace qxtest

#endif  // QX_QX_TEST_SPARSE_H_
