// Eigen as a test oracle, compiled once into the test-support library so the
// tests that compare against it need not include Eigen themselves (it is
// built only where Eigen is found; the tests that call it declare EIGEN in
// qx_add_gtest). Matrices are row-major arrays; "m x n" means m rows of n
// values. Outputs are written in full and may not alias inputs.
#ifndef QX_QX_ORACLE_EIGEN_H_
#define QX_QX_ORACLE_EIGEN_H_

namespace qxtest::eigen {

// The min(m, n) singular values of the m x n matrix a, in descending order
// (Eigen::JacobiSVD, no U or V).
template <typename T>
void singularValues(const T* a, int m, int n, T* s);

// c (m x n) = op(a) * op(b), where op(a) is m x k and op(b) is k x n; ta and tb
// take the transpose (a is then stored k x m, b stored n x k). Instantiated
// for double and float (a product in the type itself).
template <typename T>
void matMul(const T* a, bool ta, const T* b, bool tb, int m, int k, int n, T* c);

// The inverse of the n x n matrix a (Eigen's inverse(), partial-pivot LU).
template <typename T>
void inverse(const T* a, int n, T* inv);

// x (n) minimising |a x - b| for the m x n matrix a, by Eigen's column-pivoting
// Householder QR (colPivHouseholderQr().solve()).
template <typename T>
void solveColPivQr(const T* a, int m, int n, const T* b, T* x);

// The inverse of the n x n matrix a by full-pivot LU (fullPivLu().inverse()).
void inverseFullPivLu(const double* a, int n, double* inv);

// x (n x k) solving a x = b for the n x n matrix a and the n x k matrix b, by
// full-pivot LU (fullPivLu().solve()).
void solveFullPivLu(const double* a, int n, const double* b, int k, double* x);

// The first basis vector (n values) of the null space of the m x n matrix a as
// full-pivot LU gives it (fullPivLu().kernel().col(0)); a must be rank
// deficient.
void kernelVector(const double* a, int m, int n, double* v);

// The determinant of the n x n matrix a (partial-pivot LU, as Eigen's
// determinant() of a dynamic-size matrix).
double determinant(const double* a, int n);

// The lower Cholesky factor l (n x n, zeros above the diagonal) of the
// symmetric positive definite n x n matrix a (llt().matrixL()).
void choleskyLower(const double* a, int n, double* l);

// The n eigenvalues re + i im of the general n x n matrix a in Eigen's order
// (EigenSolver, no vectors).
void eigenvalues(const double* a, int n, double* re, double* im);

// The eigenvalues of the symmetric n x n matrix a in ascending order and, when
// vectors is not null, the unit eigenvectors as the columns of the n x n
// matrix vectors (SelfAdjointEigenSolver).
void symmetricEigen(const double* a, int n, double* values, double* vectors);

// (a)^(-1/2) of the symmetric positive definite n x n matrix a
// (SelfAdjointEigenSolver::operatorInverseSqrt()).
void symmetricInverseSqrt(const double* a, int n, double* out);

// The m x n factor R of the Householder QR of the m x n matrix a (the upper
// triangle of householderQr().matrixQR(), zeros below).
void householderR(const double* a, int m, int n, double* r);

// The n x n orthogonal factor Q of the Householder QR of the n x n matrix a
// (householderQr().householderQ()).
void householderQ(const double* a, int n, double* q);

// x (n) minimising |a x - b| for the m x n matrix a of full column rank, by
// Householder QR (householderQr().solve()).
void solveHouseholderQr(const double* a, int m, int n, const double* b, double* x);

// The minimum-norm least-squares solution x (n) of a x = b for the m x n
// matrix a of any rank (completeOrthogonalDecomposition().solve()).
void solveCompleteOrthogonal(const double* a, int m, int n, const double* b, double* x);

// The n x m pseudo-inverse of the m x n matrix a
// (completeOrthogonalDecomposition().pseudoInverse()).
void pseudoInverse(const double* a, int m, int n, double* p);

// The right singular vector (n values) of the smallest singular value of the
// m x n matrix a: the last column of V of JacobiSVD with a full V.
void smallestRightSingularVector(const double* a, int m, int n, double* v);

// The same for a 3 x 3 matrix, by Eigen's fixed-size JacobiSVD (whose last
// bits differ from the dynamic-size one's).
void smallestRightSingularVector3(const double a[9], double v[3]);

// y = p x for the 3 x 4 matrix p and the 4-vector x by Eigen's fixed-size
// product (which sums the four terms pairwise).
void product34(const double p[12], const double x[4], double y[3]);

// An m x n matrix of Eigen's Random() (uniform in [-1, 1] from std::rand,
// drawn in column order), stored row-major.
void random(int m, int n, double* a);

// The rotation matrix of the angle (radians) about the unit axis
// (AngleAxisd::toRotationMatrix()).
void angleAxisRotation(double angle, const double axis[3], double r[9]);

// The rotation matrix of the unit quaternion q = (w, x, y, z)
// (Quaterniond::toRotationMatrix()).
void quaternionRotation(const double q[4], double r[9]);

// The Hamilton product a * b of the quaternions (w, x, y, z).
void quaternionProduct(const double a[4], const double b[4], double out[4]);

// A unit vector orthogonal to the 3-vector v (Vector3d::unitOrthogonal()).
void unitOrthogonal(const double v[3], double out[3]);

// The inverse of the 3 x 3 matrix a by cofactors (Matrix3d::inverse()).
void inverse3(const double a[9], double inv[9]);

// n values from low to high in equal steps (VectorXd::LinSpaced()).
void linSpaced(int n, double low, double high, double* out);

// x (n) solving a x = b for the symmetric positive definite n x n matrix a
// (llt().solve(), reading the lower triangle).
void solveCholesky(const double* a, int n, const double* b, double* x);

// x (n) solving a x = b for the symmetric n x n matrix a by LDLT with pivoting
// (ldlt().solve(), reading the lower triangle).
void solveLdlt(const double* a, int n, const double* b, double* x);

// A sparse n x n matrix in compressed columns: colPtr (n + 1 starts), rowIdx
// and val (colPtr[n] entries, rows ascending within each column).
struct SparseView {
    int n;
    const int* colPtr;
    const int* rowIdx;
    const double* val;
};

// x (n) solving a x = b by Eigen's simplicial LLT of the lower triangle of a
// with its AMD ordering (SimplicialLLT<., Lower, AMDOrdering>); false, with x
// untouched, where the factorisation fails.
bool solveSimplicialLlt(const SparseView& a, const double* b, double* x);

// The number of nonzeros of the factor L of that factorisation (-1 where it
// fails).
long simplicialLltFactorNonZeros(const SparseView& a);

}  // namespace qxtest::eigen

#endif  // QX_QX_ORACLE_EIGEN_H_
