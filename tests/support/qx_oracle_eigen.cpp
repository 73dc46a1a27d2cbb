// The only test-support source that includes Eigen: see qx_oracle_eigen.h.
#include "qx_oracle_eigen.h"

#include <Eigen/Dense>

namespace qxtest::eigen {

namespace {
template <typename T>
using RowMat = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
template <typename T>
using ColMat = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic>;
template <typename T>
using CMap = Eigen::Map<const RowMat<T>>;
}  // namespace

template <typename T>
void singularValues(const T* a, int m, int n, T* s) {
    const ColMat<T> am = CMap<T>(a, m, n);
    Eigen::Map<Eigen::Matrix<T, Eigen::Dynamic, 1>>(s, m < n ? m : n) =
        Eigen::JacobiSVD<ColMat<T>>(am).singularValues();
}

template <typename T>
void matMul(const T* a, bool ta, const T* b, bool tb, int m, int k, int n, T* c) {
    const ColMat<T> am = ta ? ColMat<T>(CMap<T>(a, k, m).transpose()) : ColMat<T>(CMap<T>(a, m, k));
    const ColMat<T> bm = tb ? ColMat<T>(CMap<T>(b, n, k).transpose()) : ColMat<T>(CMap<T>(b, k, n));
    Eigen::Map<RowMat<T>>(c, m, n) = am * bm;
}

template <typename T>
void inverse(const T* a, int n, T* inv) {
    Eigen::Map<RowMat<T>>(inv, n, n) = RowMat<T>(CMap<T>(a, n, n)).inverse();
}

template <typename T>
void solveColPivQr(const T* a, int m, int n, const T* b, T* x) {
    using Vec = Eigen::Matrix<T, Eigen::Dynamic, 1>;
    const RowMat<T> am = CMap<T>(a, m, n);
    const Vec bv = Eigen::Map<const Vec>(b, m);
    Eigen::Map<Vec>(x, n) = am.colPivHouseholderQr().solve(bv);
}

template void inverse<double>(const double*, int, double*);
template void solveColPivQr<double>(const double*, int, int, const double*, double*);
template void singularValues<double>(const double*, int, int, double*);
template void matMul<double>(const double*, bool, const double*, bool, int, int, int, double*);

}  // namespace qxtest::eigen
