/*
 * Builds and edits the compressed-column matrix. Each operation that yields a new matrix gathers
 * its entries as triplets and passes them to setFromTriplets, the one place where rows are sorted
 * within a column and duplicates merged, so colPtr_, row_ and val_ stay consistent. Only coeffRef
 * and prune rewrite the arrays of an existing matrix directly. The products and sums walk columns
 * with InnerIterator and rely on rows ascending within each column.
 */
#include "qx_test_sparse.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace qxtest {

SpMat::SpMat(int rows, int cols) : rows_(rows), cols_(cols), colPtr_(static_cast<size_t>(cols) + 1, 0) {}

SpMat SpMat::fromDense(const Dense& d) {
    std::vector<Trip> t;
    for (int c = 0; c < d.cols(); ++c)
        for (int r = 0; r < d.rows(); ++r)
            if (d(r, c) != 0.0) t.emplace_back(r, c, d(r, c));
    SpMat m(d.rows(), d.cols());
    m.setFromTriplets(t);
    return m;
}

void SpMat::setFromTriplets(const std::vector<Trip>& t) {
    // Entries are bucketed per column first. The stable sort keeps list order among equal rows, so
    // (0,1,2.0) then (0,1,3.0) become one entry 5.0 summed in that order.
    std::vector<std::vector<std::pair<int, double>>> cols(static_cast<size_t>(cols_));
    for (const Trip& e : t) {
        assert(e.row() >= 0 && e.row() < rows_ && e.col() >= 0 && e.col() < cols_);
        cols[e.col()].emplace_back(e.row(), e.value());
    }
    colPtr_.assign(static_cast<size_t>(cols_) + 1, 0);
    row_.clear();
    val_.clear();
    for (int c = 0; c < cols_; ++c) {
        auto& v = cols[c];
        std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (size_t k = 0; k < v.size(); ++k) {
            // After sorting, duplicates are neighbours, and val_.back() is the entry pushed for
            // the previous row of this same column.
            if (k > 0 && v[k].first == v[k - 1].first)
                val_.back() += v[k].second;
            else {
                row_.push_back(v[k].first);
                val_.push_back(v[k].second);
            }
        }
        // colPtr_[c + 1] counts the entries through column c, so an empty column repeats the
        // previous offset.
        colPtr_[c + 1] = static_cast<int>(row_.size());
    }
}

void SpMat::prune() {
    std::vector<int> ptr(static_cast<size_t>(cols_) + 1, 0), rows;
    std::vector<double> vals;
    for (int c = 0; c < cols_; ++c) {
        for (int p = colPtr_[c]; p < colPtr_[c + 1]; ++p)
            if (val_[p] != 0.0) {
                rows.push_back(row_[p]);
                vals.push_back(val_[p]);
            }
        ptr[c + 1] = static_cast<int>(rows.size());
    }
    colPtr_ = std::move(ptr);
    row_ = std::move(rows);
    val_ = std::move(vals);
}

double SpMat::coeff(int r, int c) const {
    // This is a linear scan of the column, and an absent entry reads as zero.
    for (int p = colPtr_[c]; p < colPtr_[c + 1]; ++p)
        if (row_[p] == r) return val_[p];
    return 0.0;
}

double& SpMat::coeffRef(int r, int c) {
    int p = colPtr_[c];
    while (p < colPtr_[c + 1] && row_[p] < r) ++p;
    if (p < colPtr_[c + 1] && row_[p] == r) return val_[p];
    row_.insert(row_.begin() + p, r);
    val_.insert(val_.begin() + p, 0.0);
    // Every later column starts one slot further on. For example, an insert in column 0 of a
    // 3-column matrix raises colPtr_[1] through colPtr_[3].
    for (int j = c + 1; j <= cols_; ++j) ++colPtr_[j];
    // The reference points into val_, so it lasts only until a later insertion changes that
    // vector.
    return val_[p];
}

SpMat SpMat::transpose() const {
    std::vector<Trip> t;
    for (int c = 0; c < cols_; ++c)
        for (int p = colPtr_[c]; p < colPtr_[c + 1]; ++p) t.emplace_back(c, row_[p], val_[p]);
    SpMat m(cols_, rows_);
    m.setFromTriplets(t);
    return m;
}

SpMat SpMat::upper() const {
    std::vector<Trip> t;
    for (int c = 0; c < cols_; ++c)
        for (int p = colPtr_[c]; p < colPtr_[c + 1]; ++p)
            if (row_[p] <= c) t.emplace_back(row_[p], c, val_[p]);
    SpMat m(rows_, cols_);
    m.setFromTriplets(t);
    return m;
}

Dense SpMat::toDense() const {
    Dense d(rows_, cols_);
    for (int c = 0; c < cols_; ++c)
        for (int p = colPtr_[c]; p < colPtr_[c + 1]; ++p) d(row_[p], c) = val_[p];
    return d;
}

SpMat operator*(const SpMat& a, const SpMat& b) {
    assert(a.cols() == b.rows());
    std::vector<Trip> t;
    // acc and hit are dense over the rows of one result column. hit keeps an entry whose products
    // cancel to exactly zero, so it is stored as an explicit zero.
    std::vector<double> acc(static_cast<size_t>(a.rows()));
    std::vector<char> hit(static_cast<size_t>(a.rows()));
    for (int j = 0; j < b.cols(); ++j) {
        std::fill(acc.begin(), acc.end(), 0.0);
        std::fill(hit.begin(), hit.end(), 0);
        // Each entry b(k, j) adds column k of a, scaled by b(k, j), and k ascends as ib advances.
        for (SpMat::InnerIterator ib(b, j); ib; ++ib)
            for (SpMat::InnerIterator ia(a, ib.row()); ia; ++ia) {
                acc[ia.row()] += ia.value() * ib.value();
                hit[ia.row()] = 1;
            }
        for (int i = 0; i < a.rows(); ++i)
            if (hit[i]) t.emplace_back(i, j, acc[i]);
    }
    SpMat m(a.rows(), b.cols());
    m.setFromTriplets(t);
    return m;
}

namespace {
// The two columns are merged like sorted lists, and on equal rows both scaled values are summed
// into one entry.
SpMat combine(double sa, const SpMat& a, double sb, const SpMat& b) {
    assert(a.rows() == b.rows() && a.cols() == b.cols());
    std::vector<Trip> t;
    for (int c = 0; c < a.cols(); ++c) {
        SpMat::InnerIterator ia(a, c), ib(b, c);
        while (ia || ib) {
            if (ia && (!ib || ia.row() < ib.row())) {
                t.emplace_back(ia.row(), c, sa * ia.value());
                ++ia;
            } else if (ib && (!ia || ib.row() < ia.row())) {
                t.emplace_back(ib.row(), c, sb * ib.value());
                ++ib;
            } else {
                t.emplace_back(ia.row(), c, sa * ia.value() + sb * ib.value());
                ++ia;
                ++ib;
            }
        }
    }
    SpMat m(a.rows(), a.cols());
    m.setFromTriplets(t);
    return m;
}
}  // namespace

SpMat operator+(const SpMat& a, const SpMat& b) { return combine(1.0, a, 1.0, b); }

SpMat operator-(const SpMat& a, const SpMat& b) { return combine(1.0, a, -1.0, b); }

// Merging with an empty matrix keeps every entry of a, even when s is zero and its value becomes
// zero.
SpMat operator*(double s, const SpMat& a) { return combine(s, a, 0.0, SpMat(a.rows(), a.cols())); }

Dense operator*(const SpMat& a, const Dense& x) {
    assert(a.cols() == x.rows());
    Dense y(a.rows(), x.cols());
    for (int k = 0; k < x.cols(); ++k)
        for (int c = 0; c < a.cols(); ++c)
            for (SpMat::InnerIterator it(a, c); it; ++it) y(it.row(), k) += it.value() * x(c, k);
    return y;
}

}  // namespace qxtest
