// Dense matrix kernels and their checked forms. Each exported pair is a thin
// wrapper over one template of prm_core.h, instantiated for float and double.
#include "prm_matrix.h"

#include "prm_core.h"

namespace qx::geometry {
namespace {

// Checked sum. Every pointer is tested before the kernel runs, and on a null pointer nothing is
// written and PR_STS_ERR_NULL comes back. The sizes and aliasing are not tested here, so this
// wrapper lets d equal a or b.
template <class T>
PR_STATUS checkedMatAdd(const T* a, const T* b, int32_t rows, int32_t cols, T* d) {
    if (!a || !b || !d) return PR_STS_ERR_NULL;
    matAdd<T>(un(a), un(b), rows, cols, un(d));
    // PR_STS_OK means only that the pointer test passed. The kernel call's own result, if it has
    // one, is not inspected.
    return PR_STS_OK;
}

// Same contract as the checked sum. The only refusal is a null pointer, and rows and cols reach
// the kernel as given.
template <class T>
PR_STATUS checkedMatSub(const T* a, const T* b, int32_t rows, int32_t cols, T* d) {
    if (!a || !b || !d) return PR_STS_ERR_NULL;
    matSub<T>(un(a), un(b), rows, cols, un(d));
    return PR_STS_OK;
}

// The scale factor s is passed by value and needs no test, so only the two pointers are checked.
template <class T>
PR_STATUS checkedMatScalar(const T* a, int32_t rows, int32_t cols, T* d, T s) {
    if (!a || !d) return PR_STS_ERR_NULL;
    matScalar<T>(un(a), rows, cols, un(d), s);
    return PR_STS_OK;
}

template <class T>
PR_STATUS checkedMatDot(const T* a, const T* b, int32_t n, T* result) {
    // result is tested along with the inputs because the dot product is stored through it. On any
    // null pointer *result keeps its previous value.
    if (!a || !b || !result) return PR_STS_ERR_NULL;
    *result = dot<T>(un(a), un(b), n);
    return PR_STS_OK;
}

template <class T>
PR_STATUS checkedVectorNorm(const T* v, int32_t n, T* norm) {
    // As with the dot product, *norm is written only when both pointers are non-null.
    if (!v || !norm) return PR_STS_ERR_NULL;
    *norm = vectorNorm<T>(un(v), n);
    return PR_STS_OK;
}

// Only the pointers are checked. This wrapper lets v and out be the same array, and n reaches the
// kernel unchecked.
template <class T>
PR_STATUS checkedVectorNormalize(const T* v, int32_t n, T* out) {
    if (!v || !out) return PR_STS_ERR_NULL;
    vectorNormalize<T>(un(v), n, un(out));
    return PR_STS_OK;
}

// Takes no size argument, so the only checks are on pointers and aliasing.
template <class T>
PR_STATUS checkedCross3(const T* a, const T* b, T* d) {
    if (!a || !b || !d) return PR_STS_ERR_NULL;
    // The in-place test compares start addresses only and runs after the null test. A call with a
    // null b and d == a therefore reports PR_STS_ERR_NULL, not PR_STS_ERR_INPLACE.
    if (d == a || d == b) return PR_STS_ERR_INPLACE;
    cross3<T>(un(a), un(b), un(d));
    return PR_STS_OK;
}

// The sizes m, n and k go straight to the kernel. This wrapper validates pointers and aliasing but
// no sizes.
template <class T>
PR_STATUS checkedMatMul(const T* a, const T* b, int32_t m, int32_t n, int32_t k, T* d) {
    if (!a || !b || !d) return PR_STS_ERR_NULL;
    // The destination must not start at either factor; either case returns PR_STS_ERR_INPLACE with
    // nothing written.
    if (d == a || d == b) return PR_STS_ERR_INPLACE;
    matMul<T>(un(a), un(b), m, n, k, un(d));
    return PR_STS_OK;
}

template <class T>
PR_STATUS checkedMatTrans(const T* a, int32_t rows, int32_t cols, T* d) {
    if (!a || !d) return PR_STS_ERR_NULL;
    // The transpose refuses a destination that starts at its source.
    if (d == a) return PR_STS_ERR_INPLACE;
    matTrans<T>(un(a), rows, cols, un(d));
    return PR_STS_OK;
}

// Unlike the plain product, this wrapper tests all three sizes for a negative value.
template <class T>
PR_STATUS checkedMatTransMul(const T* a, const T* b, int32_t m, int32_t n, int32_t k, T* d) {
    if (!a || !b || !d) return PR_STS_ERR_NULL;
    // The sign test runs before the aliasing test. A call with m = -1 and d == a returns
    // PR_STS_ERR_VALUE here, while the column augmentation below, which tests aliasing first,
    // returns PR_STS_ERR_INPLACE for the same two conditions.
    if (m < 0 || n < 0 || k < 0) return PR_STS_ERR_VALUE;
    if (d == a || d == b) return PR_STS_ERR_INPLACE;
    matTransMul<T>(un(a), un(b), m, n, k, un(d));
    return PR_STS_OK;
}

// Checks run in the order null pointers, sign of m and n, then aliasing. The first one that fails
// sets the status and the kernel is not called.
template <class T>
PR_STATUS checkedMatMulTrans(const T* a, const T* b, int32_t m, int32_t n, int32_t k, T* d) {
    if (!a || !b || !d) return PR_STS_ERR_NULL;
    // Only m and n are compared against zero here; k is forwarded as given.
    if (m < 0 || n < 0) return PR_STS_ERR_VALUE;
    if (d == a || d == b) return PR_STS_ERR_INPLACE;
    matMulTrans<T>(un(a), un(b), m, n, k, un(d));
    return PR_STS_OK;
}

// Checks run in the order null pointers, aliasing, then sign of m, colsA and colsB. This is the
// reverse of the sign-then-alias order of the transposed products.
template <class T>
PR_STATUS checkedMatColAug(const T* a, const T* b, int32_t m, int32_t colsA, int32_t colsB, T* d) {
    if (!a || !b || !d) return PR_STS_ERR_NULL;
    if (d == a || d == b) return PR_STS_ERR_INPLACE;
    // A negative count in any of the three sizes is refused even when the pointers are valid and
    // distinct.
    if (m < 0 || colsA < 0 || colsB < 0) return PR_STS_ERR_VALUE;
    matColAug<T>(un(a), un(b), m, colsA, colsB, un(d));
    return PR_STS_OK;
}

// Has two outputs, so all three pairs among a, da and db must differ. da == db is refused as well
// as either output starting at a.
template <class T>
PR_STATUS checkedMatSplit(const T* a, int32_t m, int32_t colsA, int32_t colsB, T* da, T* db) {
    // The outputs are tested before the input, but any null pointer gives the same status, so the
    // order does not change the result.
    if (!da || !db || !a) return PR_STS_ERR_NULL;
    if (a == da || a == db || da == db) return PR_STS_ERR_INPLACE;
    // The sign test comes last, so with a shared output pointer and a negative m the status is
    // PR_STS_ERR_INPLACE.
    if (m < 0 || colsA < 0 || colsB < 0) return PR_STS_ERR_VALUE;
    matSplit<T>(un(a), m, colsA, colsB, un(da), un(db));
    return PR_STS_OK;
}

// Both factors carry their own sizes mA, nA, mB and nB, and none of them is tested here. Only null
// pointers and a destination starting at a or b are refused.
template <class T>
PR_STATUS checkedMatKron(const T* a, int32_t mA, int32_t nA, const T* b, int32_t mB, int32_t nB, T* d) {
    if (!a || !b || !d) return PR_STS_ERR_NULL;
    if (d == a || d == b) return PR_STS_ERR_INPLACE;
    matKron<T>(un(a), mA, nA, un(b), mB, nB, un(d));
    return PR_STS_OK;
}

// A fixed-size form like the cross product. Only the two pointers and s == v are checked.
template <class T>
PR_STATUS checkedSkew(const T* v, T* s) {
    if (!v || !s) return PR_STS_ERR_NULL;
    if (s == v) return PR_STS_ERR_INPLACE;
    skew<T>(un(v), un(s));
    return PR_STS_OK;
}

}  // namespace
}  // namespace qx::geometry

using namespace qx::geometry;

// The exported twins of one element type: S is the suffix, T the element.
#define QX_PRM_MATRIX_KERNELS(S, T)                                                                                  \
    void _PRM_MATRIX_MatAdd_##S(const T* A, const T* B, int32_t rows, int32_t cols, T* D) {                          \
        matAdd<T>(un(A), un(B), rows, cols, un(D));                                                                  \
    }                                                                                                                \
    PR_STATUS PRM_MATRIX_MatAdd_##S(const T* A, const T* B, int32_t rows, int32_t cols, T* D) {                      \
        return checkedMatAdd<T>(A, B, rows, cols, D);                                                                \
    }                                                                                                                \
    void _PRM_MATRIX_MatSub_##S(const T* A, const T* B, int32_t rows, int32_t cols, T* D) {                          \
        matSub<T>(un(A), un(B), rows, cols, un(D));                                                                  \
    }                                                                                                                \
    PR_STATUS PRM_MATRIX_MatSub_##S(const T* A, const T* B, int32_t rows, int32_t cols, T* D) {                      \
        return checkedMatSub<T>(A, B, rows, cols, D);                                                                \
    }                                                                                                                \
    void _PRM_MATRIX_MatScalar_##S(const T* A, int32_t rows, int32_t cols, T* D, T s) {                              \
        matScalar<T>(un(A), rows, cols, un(D), s);                                                                   \
    }                                                                                                                \
    PR_STATUS PRM_MATRIX_MatScalar_##S(const T* A, int32_t rows, int32_t cols, T* D, T s) {                          \
        return checkedMatScalar<T>(A, rows, cols, D, s);                                                             \
    }                                                                                                                \
    void _PRM_MATRIX_MatDot_##S(const T* a, const T* b, int32_t n, T* result) { *result = dot<T>(un(a), un(b), n); } \
    PR_STATUS PRM_MATRIX_MatDot_##S(const T* a, const T* b, int32_t n, T* result) {                                  \
        return checkedMatDot<T>(a, b, n, result);                                                                    \
    }                                                                                                                \
    void _PRM_MATRIX_VectorNorm_##S(const T* v, int32_t n, T* norm) { *norm = vectorNorm<T>(un(v), n); }             \
    PR_STATUS PRM_MATRIX_VectorNorm_##S(const T* v, int32_t n, T* norm) { return checkedVectorNorm<T>(v, n, norm); } \
    void _PRM_MATRIX_VectorNormalize_##S(const T* v, int32_t n, T* out) { vectorNormalize<T>(un(v), n, un(out)); }   \
    PR_STATUS PRM_MATRIX_VectorNormalize_##S(const T* v, int32_t n, T* out) {                                        \
        return checkedVectorNormalize<T>(v, n, out);                                                                 \
    }                                                                                                                \
    void _PRM_MATRIX_VectorCross3_##S(const T* a, const T* b, T* d) { cross3<T>(un(a), un(b), un(d)); }              \
    PR_STATUS PRM_MATRIX_VectorCross3_##S(const T* a, const T* b, T* d) { return checkedCross3<T>(a, b, d); }        \
    void _PRM_MATRIX_MatMul_##S(const T* A, const T* B, int32_t m, int32_t n, int32_t k, T* D) {                     \
        matMul<T>(un(A), un(B), m, n, k, un(D));                                                                     \
    }                                                                                                                \
    PR_STATUS PRM_MATRIX_MatMul_##S(const T* A, const T* B, int32_t m, int32_t n, int32_t k, T* D) {                 \
        return checkedMatMul<T>(A, B, m, n, k, D);                                                                   \
    }                                                                                                                \
    void _PRM_MATRIX_MatTrans_##S(const T* A, int32_t rows, int32_t cols, T* D) {                                    \
        matTrans<T>(un(A), rows, cols, un(D));                                                                       \
    }                                                                                                                \
    PR_STATUS PRM_MATRIX_MatTrans_##S(const T* A, int32_t rows, int32_t cols, T* D) {                                \
        return checkedMatTrans<T>(A, rows, cols, D);                                                                 \
    }                                                                                                                \
    void _PRM_MATRIX_MatTransMul_##S(const T* A, const T* B, int32_t m, int32_t n, int32_t k, T* D) {                \
        matTransMul<T>(un(A), un(B), m, n, k, un(D));                                                                \
    }                                                                                                                \
    PR_STATUS PRM_MATRIX_MatTransMul_##S(const T* A, const T* B, int32_t m, int32_t n, int32_t k, T* D) {            \
        return checkedMatTransMul<T>(A, B, m, n, k, D);                                                              \
    }                                                                                                                \
    void _PRM_MATRIX_MatMulTrans_##S(const T* A, const T* B, int32_t m, int32_t n, int32_t k, T* D) {                \
        matMulTrans<T>(un(A), un(B), m, n, k, un(D));                                                                \
    }                                                                                                                \
    PR_STATUS PRM_MATRIX_MatMulTrans_##S(const T* A, const T* B, int32_t m, int32_t n, int32_t k, T* D) {            \
        return checkedMatMulTrans<T>(A, B, m, n, k, D);                                                              \
    }                                                                                                                \
    void _PRM_MATRIX_MatColAug_##S(const T* A, const T* B, int32_t m, int32_t colsA, int32_t colsB, T* D) {          \
        matColAug<T>(un(A), un(B), m, colsA, colsB, un(D));                                                          \
    }                                                                                                                \
    PR_STATUS PRM_MATRIX_MatColAug_##S(const T* A, const T* B, int32_t m, int32_t colsA, int32_t colsB, T* D) {      \
        return checkedMatColAug<T>(A, B, m, colsA, colsB, D);                                                        \
    }                                                                                                                \
    void _PRM_MATRIX_MatSplit_##S(const T* A, int32_t m, int32_t colsA, int32_t colsB, T* DA, T* DB) {               \
        matSplit<T>(un(A), m, colsA, colsB, un(DA), un(DB));                                                         \
    }                                                                                                                \
    PR_STATUS PRM_MATRIX_MatSplit_##S(const T* A, int32_t m, int32_t colsA, int32_t colsB, T* DA, T* DB) {           \
        return checkedMatSplit<T>(A, m, colsA, colsB, DA, DB);                                                       \
    }                                                                                                                \
    void _PRM_MATRIX_MatKron_##S(const T* A, int32_t mA, int32_t nA, const T* B, int32_t mB, int32_t nB, T* D) {     \
        matKron<T>(un(A), mA, nA, un(B), mB, nB, un(D));                                                             \
    }                                                                                                                \
    PR_STATUS PRM_MATRIX_MatKron_##S(const T* A, int32_t mA, int32_t nA, const T* B, int32_t mB, int32_t nB, T* D) { \
        return checkedMatKron<T>(A, mA, nA, B, mB, nB, D);                                                           \
    }                                                                                                                \
    void _PRM_MATRIX_VectorSkew_##S(const T* v, T* Sk) { skew<T>(un(v), un(Sk)); }                                   \
    PR_STATUS PRM_MATRIX_VectorSkew_##S(const T* v, T* Sk) { return checkedSkew<T>(v, Sk); }

extern "C" {
// Each expansion defines, for one element type, an underscore-prefixed function that calls the
// core template directly with no checks, and a PRM_ function that returns a PR_STATUS from the
// checked template. The extern "C" block gives both C linkage. The suffix 32f pairs with float and
// 64f with double, so PRM_MATRIX_MatMul_64f calls checkedMatMul<double> while
// _PRM_MATRIX_MatMul_64f calls matMul<double> with no tests.
QX_PRM_MATRIX_KERNELS(32f, float)
QX_PRM_MATRIX_KERNELS(64f, double)
}
