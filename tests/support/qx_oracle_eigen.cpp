// The only test-support source that includes Eigen: see qx_oracle_eigen.h.
#include "qx_oracle_eigen.h"

#include <Eigen/Dense>
#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>

namespace qxtest::eigen {

namespace {
// Row-major storage matches the callers' flat arrays. CMap views caller memory; each function
// copies the input into an owning matrix before decomposing it.
template <typename T>
using RowMat = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
template <typename T>
using ColMat = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic>;
template <typename T>
using CMap = Eigen::Map<const RowMat<T>>;
using MatD = RowMat<double>;
using VecD = Eigen::VectorXd;
using CVecMap = Eigen::Map<const VecD>;
using VecMap = Eigen::Map<VecD>;
using Mat3Map = Eigen::Map<Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>;
}  // namespace

// Writes min(m, n) singular values, in Eigen's order, largest first.
template <typename T>
void singularValues(const T* a, int m, int n, T* s) {
    const ColMat<T> am = CMap<T>(a, m, n);
    Eigen::Map<Eigen::Matrix<T, Eigen::Dynamic, 1>>(s, m < n ? m : n) =
        Eigen::JacobiSVD<ColMat<T>>(am).singularValues();
}

// Computes c (m x n) = op(a) op(b). With ta, a is stored k x m and transposed; with tb, b is
// stored n x k. For example, ta with m = 2 and k = 3 reads a as 3 x 2.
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

// Least-squares x of length n for an m x n a and a length-m b, via column-pivoted Householder QR.
template <typename T>
void solveColPivQr(const T* a, int m, int n, const T* b, T* x) {
    using Vec = Eigen::Matrix<T, Eigen::Dynamic, 1>;
    const RowMat<T> am = CMap<T>(a, m, n);
    const Vec bv = Eigen::Map<const Vec>(b, m);
    Eigen::Map<Vec>(x, n) = am.colPivHouseholderQr().solve(bv);
}

// Explicit instantiations: only these type combinations are emitted from this file, so matMul
// exists for float and double and the others for double only.
template void inverse<double>(const double*, int, double*);
template void solveColPivQr<double>(const double*, int, int, const double*, double*);
template void singularValues<double>(const double*, int, int, double*);
template void matMul<double>(const double*, bool, const double*, bool, int, int, int, double*);
template void matMul<float>(const float*, bool, const float*, bool, int, int, int, float*);

// Full-pivoting LU inverse, a second route beside inverse<double> for comparing results.
void inverseFullPivLu(const double* a, int n, double* inv) {
    const MatD am = CMap<double>(a, n, n);
    Eigen::Map<MatD>(inv, n, n) = am.fullPivLu().inverse();
}

// b and x are n x k row-major, so all k right-hand sides are solved with one factorisation.
void solveFullPivLu(const double* a, int n, const double* b, int k, double* x) {
    const MatD am = CMap<double>(a, n, n), bm = CMap<double>(b, n, k);
    Eigen::Map<MatD>(x, n, k) = am.fullPivLu().solve(bm);
}

// Writes the first column of the LU kernel basis; the rank, and so the kernel, follows the LU's
// default threshold.
void kernelVector(const double* a, int m, int n, double* v) {
    const MatD am = CMap<double>(a, m, n);
    Eigen::FullPivLU<MatD> lu(am);
    VecMap(v, n) = lu.kernel().col(0);
}

double determinant(const double* a, int n) { return MatD(CMap<double>(a, n, n)).determinant(); }

// Writes L with a = L L^T; the matrixL view makes the strict upper triangle of l zero.
void choleskyLower(const double* a, int n, double* l) {
    const MatD am = CMap<double>(a, n, n);
    Eigen::Map<MatD>(l, n, n) = am.llt().matrixL();
}

// General real matrix with eigenvalues only (false skips vectors); complex-conjugate pairs come
// out split into re and im.
void eigenvalues(const double* a, int n, double* re, double* im) {
    const MatD am = CMap<double>(a, n, n);
    const Eigen::VectorXcd ev = Eigen::EigenSolver<MatD>(am, false).eigenvalues();
    for (int i = 0; i < n; ++i) {
        re[i] = ev[i].real();
        im[i] = ev[i].imag();
    }
}

// A null `vectors` asks for eigenvalues only. Eigen gives them in increasing order, with the
// eigenvectors as the matching columns of `vectors`.
void symmetricEigen(const double* a, int n, double* values, double* vectors) {
    const MatD am = CMap<double>(a, n, n);
    const Eigen::SelfAdjointEigenSolver<MatD> es(am, vectors ? Eigen::ComputeEigenvectors : Eigen::EigenvaluesOnly);
    VecMap(values, n) = es.eigenvalues();
    if (vectors) Eigen::Map<MatD>(vectors, n, n) = es.eigenvectors();
}

// a^(-1/2) from the symmetric eigendecomposition; a must be positive definite.
void symmetricInverseSqrt(const double* a, int n, double* out) {
    const MatD am = CMap<double>(a, n, n);
    Eigen::Map<MatD>(out, n, n) = Eigen::SelfAdjointEigenSolver<MatD>(am).operatorInverseSqrt();
}

// Copies only the upper triangle of the packed QR storage, so the entries below the diagonal of r
// are zero.
void householderR(const double* a, int m, int n, double* r) {
    const MatD am = CMap<double>(a, m, n);
    Eigen::Map<MatD>(r, m, n) = Eigen::HouseholderQR<MatD>(am).matrixQR().triangularView<Eigen::Upper>();
}

void householderQ(const double* a, int n, double* q) {
    const MatD am = CMap<double>(a, n, n);
    Eigen::Map<MatD>(q, n, n) = Eigen::HouseholderQR<MatD>(am).householderQ();
}

void solveHouseholderQr(const double* a, int m, int n, const double* b, double* x) {
    const MatD am = CMap<double>(a, m, n);
    const VecD bv = CVecMap(b, m);
    VecMap(x, n) = am.householderQr().solve(bv);
}

// Complete orthogonal decomposition gives the minimum-norm least-squares solution, also for
// rank-deficient a.
void solveCompleteOrthogonal(const double* a, int m, int n, const double* b, double* x) {
    const MatD am = CMap<double>(a, m, n);
    const VecD bv = CVecMap(b, m);
    VecMap(x, n) = am.completeOrthogonalDecomposition().solve(bv);
}

// The pseudo-inverse of an m x n a is n x m, hence the transposed output shape.
void pseudoInverse(const double* a, int m, int n, double* p) {
    const MatD am = CMap<double>(a, m, n);
    Eigen::Map<MatD>(p, n, m) = am.completeOrthogonalDecomposition().pseudoInverse();
}

// Eigen sorts singular values in decreasing order, so the last column of V belongs to the smallest
// one.
void smallestRightSingularVector(const double* a, int m, int n, double* v) {
    const MatD am = CMap<double>(a, m, n);
    const Eigen::JacobiSVD<MatD> svd(am, Eigen::ComputeFullV);
    VecMap(v, n) = svd.matrixV().col(n - 1);
}

void smallestRightSingularVector3(const double a[9], double v[3]) {
    const Eigen::Matrix<double, 3, 3, Eigen::RowMajor> am =
        Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(a);
    const Eigen::JacobiSVD<Eigen::Matrix<double, 3, 3, Eigen::RowMajor>> svd(am, Eigen::ComputeFullV);
    Eigen::Map<Eigen::Vector3d> out(v);
    out = svd.matrixV().col(2);
}

// y = P x for a 3 x 4 row-major P and a homogeneous 4-vector x.
void product34(const double p[12], const double x[4], double y[3]) {
    const Eigen::Matrix<double, 3, 4, Eigen::RowMajor> pm =
        Eigen::Map<const Eigen::Matrix<double, 3, 4, Eigen::RowMajor>>(p);
    const Eigen::Vector4d xv(x[0], x[1], x[2], x[3]);
    Eigen::Map<Eigen::Vector3d> out(y);
    out = pm * xv;
}

// Fills a row-major m x n with Eigen's Random values in [-1, 1].
void random(int m, int n, double* a) { Eigen::Map<MatD>(a, m, n) = Eigen::MatrixXd::Random(m, n); }

void angleAxisRotation(double angle, const double axis[3], double r[9]) {
    Mat3Map out(r);
    out = Eigen::AngleAxisd(angle, Eigen::Vector3d(axis[0], axis[1], axis[2])).toRotationMatrix();
}

// Quaternion components are taken in the order w, x, y, z.
void quaternionRotation(const double q[4], double r[9]) {
    Mat3Map out(r);
    out = Eigen::Quaterniond(q[0], q[1], q[2], q[3]).toRotationMatrix();
}

// Product a * b, written back as w, x, y, z.
void quaternionProduct(const double a[4], const double b[4], double out[4]) {
    const Eigen::Quaterniond p =
        Eigen::Quaterniond(a[0], a[1], a[2], a[3]) * Eigen::Quaterniond(b[0], b[1], b[2], b[3]);
    out[0] = p.w();
    out[1] = p.x();
    out[2] = p.y();
    out[3] = p.z();
}

void unitOrthogonal(const double v[3], double out[3]) {
    Eigen::Map<Eigen::Vector3d> o(out);
    o = Eigen::Vector3d(v[0], v[1], v[2]).unitOrthogonal();
}

void inverse3(const double a[9], double inv[9]) {
    const Eigen::Matrix<double, 3, 3, Eigen::RowMajor> m =
        Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(a);
    Mat3Map out(inv);
    out = m.inverse();
}

// n evenly spaced values from low to high, both ends included.
void linSpaced(int n, double low, double high, double* out) { VecMap(out, n) = VecD::LinSpaced(n, low, high); }

void solveCholesky(const double* a, int n, const double* b, double* x) {
    const MatD am = CMap<double>(a, n, n);
    const VecD bv = CVecMap(b, n);
    VecMap(x, n) = am.llt().solve(bv);
}

// LDLT with pivoting, as opposed to the plain LLT of solveCholesky above.
void solveLdlt(const double* a, int n, const double* b, double* x) {
    const MatD am = CMap<double>(a, n, n);
    const VecD bv = CVecMap(b, n);
    VecMap(x, n) = am.ldlt().solve(bv);
}

namespace {
using SpMatD = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
using Llt = Eigen::SimplicialLLT<SpMatD, Eigen::Lower, Eigen::AMDOrdering<int>>;

// Wraps compressed-column arrays: colPtr has n + 1 entries, and colPtr[n] is the nonzero count.
// The map is copied into an owning matrix on return.
SpMatD sparseOf(const SparseView& a) {
    return Eigen::Map<const SpMatD>(a.n, a.n, a.colPtr[a.n], a.colPtr, a.rowIdx, a.val);
}
}  // namespace

// Factorises with AMD ordering, reading the lower triangle. It returns false and leaves x
// unwritten when factorisation fails.
bool solveSimplicialLlt(const SparseView& a, const double* b, double* x) {
    const Llt llt(sparseOf(a));
    if (llt.info() != Eigen::Success) return false;
    const VecD bv = CVecMap(b, a.n);
    VecMap(x, a.n) = llt.solve(bv);
    return true;
}

// Nonzeros of the factor L after AMD ordering, a measure of fill-in; -1 when factorisation fails.
long simplicialLltFactorNonZeros(const SparseView& a) {
    const Llt llt(sparseOf(a));
    if (llt.info() != Eigen::Success) return -1;
    return static_cast<long>(llt.matrixL().nestedExpression().nonZeros());
}

}  // namespace qxtest::eigen
