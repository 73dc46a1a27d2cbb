// Eigen as a test oracle, compiled once into the test-support library so the
// tests that compare against it need not include Eigen themselves. Matrices
// are row-major arrays; "m x n" means m rows of n values.
#pragma once

namespace qxtest::eigen {

// The min(m, n) singular values of the m x n matrix a, in descending order
// (Eigen::JacobiSVD, no U or V).
template <typename T>
void singularValues(const T* a, int m, int n, T* s);

// c (m x n) = op(a) * op(b), where op(a) is m x k and op(b) is k x n; ta and tb
// take the transpose (a is then stored k x m, b stored n x k).
template <typename T>
void matMul(const T* a, bool ta, const T* b, bool tb, int m, int k, int n, T* c);

// The inverse of the n x n matrix a (Eigen's inverse(), partial-pivot LU).
template <typename T>
void inverse(const T* a, int n, T* inv);

// x (n) minimising |a x - b| for the m x n matrix a, by Eigen's column-pivoting
// Householder QR (colPivHouseholderQr().solve()).
template <typename T>
void solveColPivQr(const T* a, int m, int n, const T* b, T* x);

}  // namespace qxtest::eigen
