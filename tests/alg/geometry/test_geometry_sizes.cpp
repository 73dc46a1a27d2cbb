// Every size function of the linear-algebra and geometry area at the edges
// of its arithmetic: the expected count is formed from the documented layout
// in 128-bit integers (so it never wraps), and a size function must either
// report exactly that count with status 0 or refuse a count that leaves its
// range (31-bit element counts, a 31-bit persistent handle) with its error
// status, writing nothing. UBSan watches the functions' own products and sums.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "prcv_fundam.h"
#include "prcv_rectify.h"
#include "prds_sort.h"
#include "prm_equa.h"
#include "prm_matrix.h"

namespace {

using Int = __int128;
// Element counts must stay within 2^31 − 1. Both sides of the check are 128-bit, so the comparison
// itself cannot wrap.
constexpr Int kMax = INT32_MAX;
// This sentinel is written into each output before a call. A refused call must leave it unchanged.
constexpr uint64_t kUntouched = 0xDEADBEEFCAFEull;

// Rounds up to a multiple of 128: 1 and 128 give 128, and 129 gives 256.
Int r128(Int b) { return (b + 127) / 128 * 128; }

// What a size function must do: fail with `status`, or (status 0) report `bytes`.
struct Expect {
    PR_STATUS status;
    Int bytes;
};
// A failure expects no byte count, since the output must stay untouched.
Expect fail(PR_STATUS st) { return {st, 0}; }
Expect ok(Int bytes) { return {0, bytes}; }
// elems elements of e bytes plus extra bytes; -22 unless 0 <= elems <= 2^31 - 1.
Expect elements(Int elems, int e, Int extra = 0) {
    // Example: elements(3, 8, 16) gives 3·8 + 16 = 40 bytes. A negative or over-large count gives
    // -22 before the product is formed.
    if (elems < 0 || elems > kMax) return fail(-22);
    return ok(elems * e + extra);
}

// The edge values straddle several boundaries. 46340² fits in 31 bits and 46341² does not. 1861 is
// the last det input in range: 1860·1861·3721/6 = 2146682110. 26754 is the last QR input in range:
// 80265·26754 = 2147409810. INT32_MAX/2 + 1 is the first whose double passes 2^31 − 1.
const int32_t kOne[] = {INT32_MIN,
                        INT32_MIN + 1,
                        -46341,
                        -3,
                        -2,
                        -1,
                        0,
                        1,
                        2,
                        3,
                        7,
                        1000,
                        1860,
                        1861,
                        26754,
                        26755,
                        46340,
                        46341,
                        65536,
                        1 << 20,
                        1 << 30,
                        INT32_MAX / 3,
                        INT32_MAX / 2,
                        INT32_MAX / 2 + 1,
                        INT32_MAX - 1,
                        INT32_MAX};
// This is a smaller grid because the two-count tables run every pair of its 14 values.
const int32_t kTwo[] = {INT32_MIN, -1, 0, 1, 2, 3, 9, 12, 46340, 46341, 1 << 20, 1 << 30, INT32_MAX - 1, INT32_MAX};

template <class Fn, class Args>
void check(const std::string& what, Fn fn, const Expect& want, const Args& args) {
    uint64_t bytes = kUntouched;
    // The row's arguments are called with &bytes appended as the last parameter.
    const PR_STATUS st = std::apply(fn, std::tuple_cat(args, std::make_tuple(&bytes)));
    if (want.status != 0) {
        EXPECT_EQ(st, want.status) << what;
        EXPECT_EQ(bytes, kUntouched) << what;
    } else {
        ASSERT_EQ(st, 0) << what;
        // want.bytes is non-negative whenever status is 0, so the cast to uint64_t is exact.
        EXPECT_TRUE(bytes == static_cast<uint64_t>(want.bytes))
            << what << ": " << bytes << " instead of " << static_cast<uint64_t>(want.bytes);
    }
}

// Reported sizes of the components, for the composite layouts (each checked
// on its own in the tables).
template <class Fn, class... A>
Expect sizeOf(Fn fn, A... a) {
    uint64_t b = 0;
    // A component that refuses its input passes its own status through to the composite
    // expectation.
    const PR_STATUS st = fn(a..., &b);
    return st != 0 ? fail(st) : ok(static_cast<Int>(b));
}

// ---------------------------------------------------------------------------
struct One {
    const char* name;
    PR_STATUS (*fn)(int32_t, uint64_t*);
    std::function<Expect(Int)> want;
};

TEST(GeometrySizes, OneCountFunctionsAtTheEdges) {
    // Example: n = 3 gives 2·3·5/6 = 5 elements. n = 0 and n = 1 give 0 elements with status 0,
    // and n = -1 gives -1 and fails with -22.
    auto det = [](int e) { return [e](Int n) { return elements((n - 1) * n * (2 * n - 1) / 6, e); }; };
    auto sym = [](int e) { return [e](Int n) { return elements((n + 2) * n, e); }; };
    auto qr = [](int e) { return [e](Int n) { return elements((3 * n + 3) * n, e); }; };
    // Both widths expect 2n 4-byte elements, MatInv_64f included.
    auto inv = [](Int n) { return elements(2 * n, 4); };
    const One rows[] = {
        {"MatInv_32f", PRM_MATRIX_MatInv_BufferSize_32f, inv},
        {"MatInv_64f", PRM_MATRIX_MatInv_BufferSize_64f, inv},
        {"DET_32f", PRM_MATRIX_DET_BufferSize_32f, det(4)},
        {"DET_64f", PRM_MATRIX_DET_BufferSize_64f, det(8)},
        {"SymEigen_32f", PRM_MATRIX_SymEigen_BufferSize_32f, sym(4)},
        {"SymEigen_64f", PRM_MATRIX_SymEigen_BufferSize_64f, sym(8)},
        {"QR_32f", PRM_MATRIX_QR_BufferSize_32f, qr(4)},
        {"QR_64f", PRM_MATRIX_QR_BufferSize_64f, qr(8)},
        {"PolyRoots_32f", PRM_EQUA_PolyRoots_BufferSize_32f, sym(4)},
        {"PolyRoots_64f", PRM_EQUA_PolyRoots_BufferSize_64f, sym(8)},
        {"MergeSort_64f", PRDS_SORT_MergeSortAscend_BufferSize_64f,
         [](Int n) { return n < 1 ? fail(-1) : ok(12 * n); }},
    };
    for (const One& r : rows)
        for (int32_t n : kOne)
            check(std::string(r.name) + "(" + std::to_string(n) + ")", r.fn, r.want(n), std::tuple(n));
}

// ---------------------------------------------------------------------------
struct Two {
    const char* name;
    PR_STATUS (*fn)(int32_t, int32_t, uint64_t*);
    std::function<Expect(Int, Int)> want;
};

// Example: m = 12, n = 9 in double gives max(12, 9)·9 = 108 elements, so 864 bytes plus 4·9 = 900.
// A negative m alone is not refused, since max() then picks n.
Expect svdWant(Int m, Int n, int e) {
    if (n < 0) return fail(-22);
    const Expect c = elements(std::max(m, n) * n, e);
    return c.status != 0 ? c : ok(c.bytes + 4 * n);
}

// SVD bytes plus perN·n elements.
Expect svdPlus(Int m, Int n, int e, Int perN) {
    const Expect s = svdWant(m, n, e);
    if (s.status != 0) return s;
    const Expect own = elements(perN * n, e);
    return own.status != 0 ? own : ok(s.bytes + own.bytes);
}

Expect pinvWant(Int m, Int n, int e) {
    // Negative dimensions give -26 before the size checks, which give -22.
    if (m < 0 || n < 0) return fail(-26);
    const Int k = std::min(m, n);
    if (k * k > kMax) return fail(-22);
    const Expect s = svdWant(m, n, e);
    // Three regions of k·k elements, each rounded to 128, are added to the SVD size. Example: m =
    // 12, n = 3, e = 8 gives 3·128 + (36·8 + 12) = 684.
    return s.status != 0 ? s : ok(3 * r128(k * k * e) + s.bytes);
}

Expect ransacWant(Int m, Int n, int e) {
    if (m < 1 || n < 1) return fail(-26);
    // Two SVD-based layouts are computed. Only the larger counts, and it is added to the routine's
    // own elements.
    const Expect a = svdPlus(m, n, e, n + 2 * m + 3);
    if (a.status != 0) return a;
    const Expect b = svdPlus(m, n, e, m + n + 1);
    if (b.status != 0) return b;
    const Expect own = elements(m * n + 2 * m + n, e, 8 * m);
    // Example: m = 2, n = 1, e = 8. a = 20 + 64 = 84, b = 20 + 32 = 52, own = 7·8 + 16 = 72. The
    // total is r128(156) = 256.
    return own.status != 0 ? own : ok(r128(own.bytes + std::max(a.bytes, b.bytes)));
}

TEST(GeometrySizes, TwoCountFunctionsAtTheEdges) {
    const Two rows[] = {
        {"SVD_32f", PRM_MATRIX_SVD_BufferSize_32f, [](Int m, Int n) { return svdWant(m, n, 4); }},
        {"SVD_64f", PRM_MATRIX_SVD_BufferSize_64f, [](Int m, Int n) { return svdWant(m, n, 8); }},
        {"MatPinv_32f", PRM_MATRIX_MatPinv_BufferSize_32f, [](Int m, Int n) { return pinvWant(m, n, 4); }},
        {"MatPinv_64f", PRM_MATRIX_MatPinv_BufferSize_64f, [](Int m, Int n) { return pinvWant(m, n, 8); }},
        {"LSM_32f", PRM_EQUA_LSM_BufferSize_32f, [](Int m, Int n) { return elements((n + 1) * m + 2 * n, 4); }},
        {"LSM_64f", PRM_EQUA_LSM_BufferSize_64f, [](Int m, Int n) { return elements((n + 1) * m + 2 * n, 8); }},
        {"LSMH_32f", PRM_EQUA_LSMH_BufferSize_32f, [](Int m, Int n) { return elements((m + 2) * n, 4); }},
        {"LSMH_64f", PRM_EQUA_LSMH_BufferSize_64f, [](Int m, Int n) { return elements((m + 2) * n, 8); }},
        {"LSM2_32f", PRM_EQUA_LSM2_BufferSize_32f, [](Int m, Int n) { return svdPlus(m, n, 4, n + 2 * m + 3); }},
        {"LSM2_64f", PRM_EQUA_LSM2_BufferSize_64f, [](Int m, Int n) { return svdPlus(m, n, 8, n + 2 * m + 3); }},
        {"LSMH2_32f", PRM_EQUA_LSMH2_BufferSize_32f, [](Int m, Int n) { return svdPlus(m, n, 4, m + n + 1); }},
        {"LSMH2_64f", PRM_EQUA_LSMH2_BufferSize_64f, [](Int m, Int n) { return svdPlus(m, n, 8, m + n + 1); }},
        {"Ransac_32f", PRM_Equa_Ransac_BufferSize_32f, [](Int m, Int n) { return ransacWant(m, n, 4); }},
        {"Ransac_64f", PRM_Equa_Ransac_BufferSize_64f, [](Int m, Int n) { return ransacWant(m, n, 8); }},
    };
    // Every row is checked at all 196 (m, n) pairs of kTwo.
    for (const Two& r : rows)
        for (int32_t m : kTwo)
            for (int32_t n : kTwo)
                check(std::string(r.name) + "(" + std::to_string(m) + ", " + std::to_string(n) + ")", r.fn,
                      r.want(m, n), std::tuple(m, n));
}

// ---------------------------------------------------------------------------
// The projective estimators: their own element counts on top of the solver
// sizes they reuse; 2n rows beyond 32 bits and counts beyond 31 bits fail.
struct Estimator {
    const char* name;
    PR_STATUS (*fn)(int32_t, uint64_t*);
    std::function<Expect(Int)> want;
};

template <class T>
std::vector<Estimator> estimators() {
    // e and f are constexpr locals, so the captureless static lambdas below can read them.
    constexpr int e = sizeof(T);
    constexpr bool f = e == 4;
    // Component sizes (their status passes through).
    static auto lsmh = [](Int m, Int n) {
        // The ternary picks the 32f or 64f size function. The cast to int32_t is only reached
        // where rowsFit has allowed it.
        return sizeOf(f ? PRM_EQUA_LSMH_BufferSize_32f : PRM_EQUA_LSMH_BufferSize_64f, int32_t(m), int32_t(n));
    };
    static auto lsm = [](Int m, Int n) {
        return sizeOf(f ? PRM_EQUA_LSM_BufferSize_32f : PRM_EQUA_LSM_BufferSize_64f, int32_t(m), int32_t(n));
    };
    static auto inv = [](Int n) {
        return sizeOf(f ? PRM_MATRIX_MatInv_BufferSize_32f : PRM_MATRIX_MatInv_BufferSize_64f, int32_t(n));
    };
    static auto svd = [](Int m, Int n) {
        return sizeOf(f ? PRM_MATRIX_SVD_BufferSize_32f : PRM_MATRIX_SVD_BufferSize_64f, int32_t(m), int32_t(n));
    };
    static auto roots = [](Int n) {
        return sizeOf(f ? PRM_EQUA_PolyRoots_BufferSize_32f : PRM_EQUA_PolyRoots_BufferSize_64f, int32_t(n));
    };
    // max of the components (first failure passes) + elems·e + extra.
    static auto compose = [](std::initializer_list<Expect> parts, Int elems, Int extra) {
        // Each component counts once, as the largest of them, and the first component that fails
        // decides the result.
        Int big = 0;
        for (const Expect& p : parts) {
            if (p.status != 0) return p;
            big = std::max(big, p.bytes);
        }
        const Expect own = elements(elems, e, extra);
        return own.status != 0 ? own : ok(big + own.bytes);
    };
    // Doubled counts are passed on as int32_t. This check keeps 2n inside that type so the cast in
    // lsmh cannot wrap.
    static auto rowsFit = [](Int n) { return 2 * n >= INT32_MIN && 2 * n <= INT32_MAX; };
    // For m views the expectation is an LSMH of 2m rows by 4 columns plus 8m + 20 elements. tri(2)
    // is the fixed piece reused by the MLE and RANSAC layouts below.
    static auto tri = [](Int m) { return rowsFit(m) ? compose({lsmh(2 * m, 4)}, 8 * m + 20, 0) : fail(-22); };
    static auto hDlt = [](Int n) { return rowsFit(n) ? compose({lsmh(2 * n, 9), inv(3)}, 22 * n + 36, 0) : fail(-22); };
    // The homography refinement solves a fixed 12×12 system, so it needs no rowsFit check. Its own
    // count 28n + 323 is bounded by elements().
    static auto hMle = [](Int n) { return compose({lsm(12, 12)}, 28 * n + 323, 0); };
    static auto pDlt = [](Int n) {
        return rowsFit(n) ? compose({inv(3), lsmh(2 * n, 12)}, 29 * n + 46, 0) : fail(-22);
    };
    static auto pMle = [](Int n) { return compose({tri(2), lsm(12, 12)}, 54 * n + 474, 0); };
    // The 7-point size does not depend on n. It only feeds the fundamental-matrix RANSAC layout.
    static auto f7 = [](Int) { return compose({svd(7, 9), roots(3)}, 178, 0); };
    static auto fMle = [](Int n) { return compose({tri(2), lsm(12, 12)}, 54 * n + 582, 0); };
    if constexpr (f) {
        return {
            {"HomographyDLT_32f", PRCV_FUNDAM_FindHomographyDLT_BufferSize_32f, hDlt},
            {"HomographyMLE_32f", PRCV_FUNDAM_FindHomographyMLE_BufferSize_32f, hMle},
            {"HomographyRANSAC_32f", PRCV_FUNDAM_FindHomographyRANSAC_BufferSize_32f,
             [](Int n) {
                 return compose({hDlt(n), hMle(n)}, 8 * n, 25 * e + 16);
             }},
            {"ProjectionDLT_32f", PRCV_FUNDAM_FindProjectionDLT_BufferSize_32f, pDlt},
            {"ProjectionMLE_32f", PRCV_FUNDAM_FindProjectionMLE_BufferSize_32f, pMle},
            {"ProjectionRANSAC_32f", PRCV_FUNDAM_FindProjectionRANSAC_BufferSize_32f,
             [](Int n) {
                 return compose({pDlt(n), pMle(n)}, 10 * n, 46 * e + 24);
             }},
            {"FundMat8Point_32f", PRCV_FUNDAM_FindFundMat8Point_BufferSize_32f,
             [](Int n) {
                 return compose({lsmh(n, 9), svd(3, 3)}, 13 * n + 66, 0);
             }},
            {"FundMatMLE_32f", PRCV_FUNDAM_FindFundMatMLE_BufferSize_32f, fMle},
            {"FundMatRANSAC_32f", PRCV_FUNDAM_FindFundMatRANSAC_BufferSize_32f,
             [](Int n) {
                 // The RANSAC layout takes the largest of the 7-point, refinement and two-view
                 // triangulation sizes. To that it adds 8n elements and 79 elements plus 28 bytes
                 // of its own.
                 return compose({f7(n), fMle(n), tri(2)}, 8 * n, 79 * e + 28);
             }},
            {"Triangulation_32f", PRCV_Triangulation_BufferSize_32f, tri},
        };
    } else {
        return {
            {"HomographyDLT_64f", PRCV_FUNDAM_FindHomographyDLT_BufferSize_64f, hDlt},
            {"HomographyMLE_64f", PRCV_FUNDAM_FindHomographyMLE_BufferSize_64f, hMle},
            {"HomographyRANSAC_64f", PRCV_FUNDAM_FindHomographyRANSAC_BufferSize_64f,
             [](Int n) {
                 return compose({hDlt(n), hMle(n)}, 8 * n, 25 * e + 16);
             }},
            {"ProjectionDLT_64f", PRCV_FUNDAM_FindProjectionDLT_BufferSize_64f, pDlt},
            {"ProjectionMLE_64f", PRCV_FUNDAM_FindProjectionMLE_BufferSize_64f, pMle},
            {"ProjectionRANSAC_64f", PRCV_FUNDAM_FindProjectionRANSAC_BufferSize_64f,
             [](Int n) {
                 return compose({pDlt(n), pMle(n)}, 10 * n, 46 * e + 24);
             }},
            {"FundMat8Point_64f", PRCV_FUNDAM_FindFundMat8Point_BufferSize_64f,
             [](Int n) {
                 return compose({lsmh(n, 9), svd(3, 3)}, 13 * n + 66, 0);
             }},
            {"FundMatMLE_64f", PRCV_FUNDAM_FindFundMatMLE_BufferSize_64f, fMle},
            {"FundMatRANSAC_64f", PRCV_FUNDAM_FindFundMatRANSAC_BufferSize_64f,
             [](Int n) {
                 return compose({f7(n), fMle(n), tri(2)}, 8 * n, 79 * e + 28);
             }},
            {"Triangulation_64f", PRCV_Triangulation_BufferSize_64f, tri},
        };
    }
}

TEST(GeometrySizes, EstimatorsAtTheEdges) {
    for (const auto& rows : {estimators<float>(), estimators<double>()})
        for (const Estimator& r : rows)
            for (int32_t n : kOne)
                check(std::string(r.name) + "(" + std::to_string(n) + ")", r.fn, r.want(n), std::tuple(n));
    // The fixed-size ones.
    uint64_t b = 0;
    // These sizes take no count and are only checked for a positive size and for refusing a null
    // output with -21.
    for (auto fn :
         {PRCV_FUNDAM_FindFundMat7Point_BufferSize_32f, PRCV_FUNDAM_FindFundMat7Point_BufferSize_64f,
          PRCV_Triangulation_CorrectMatches_BufferSize_32f, PRCV_Triangulation_CorrectMatches_BufferSize_64f}) {
        EXPECT_EQ(fn(&b), 0);
        EXPECT_GT(b, 0u);
        EXPECT_EQ(fn(nullptr), -21);
    }
}

// ---------------------------------------------------------------------------
// Rectification handles: a 128-byte head, map planes of w·h elements and the
// 8192-byte table, each area rounded up to 128; the persistent count must
// stay below 2^31. Pixel counts near 2^61 once wrapped the product
// pixels·sizeof(T) to a small count reported with status 0.
struct Rect {
    const char* name;
    PR_STATUS (*fn)(QXBI_SIZE, uint64_t*, uint64_t*);
    // This is the element size of the map planes.
    int e;        // element size of the map planes
    int planes;   // map planes of that size
    int planes4;  // extra 4-byte planes (offset and weight-index maps)
};

TEST(GeometrySizes, RectificationHandlesAtTheEdges) {
    const Rect rows[] = {
        {"MonoRectification_32f", PRCV_MonoRectification_BufferSize_32f, 4, 2, 0},
        {"MonoRectification_64f", PRCV_MonoRectification_BufferSize_64f, 8, 2, 0},
        {"SteroRectification_32f", PRCV_SteroRectification_BufferSize_32f, 4, 4, 4},
        {"SteroRectification_64f", PRCV_SteroRectification_BufferSize_64f, 8, 4, 0},
        {"UndistortAndRemap_32f", PRCV_UndistortAndRemap_BufferSize_32f, 4, 2, 0},
        {"UndistortAndRemap_64f", PRCV_UndistortAndRemap_BufferSize_64f, 8, 2, 0},
    };
    const int32_t sides[] = {INT32_MIN, -1,    0,          1,          2,          3,          640,      46340,
                             46341,     65536, 1073764813, 1073764905, 2147437487, 2147437671, INT32_MAX};
    for (const Rect& r : rows)
        for (int32_t w : sides)
            for (int32_t h : sides) {
                const std::string what =
                    std::string(r.name) + "(" + std::to_string(w) + " x " + std::to_string(h) + ")";
                uint64_t p = kUntouched, s = kUntouched;
                const PR_STATUS st = r.fn(QXBI_SIZE{w, h}, &p, &s);
                // A non-positive side gives -27 before any product. Only p is checked for
                // untouched here.
                if (w < 1 || h < 1) {
                    EXPECT_EQ(st, -27) << what;
                    EXPECT_EQ(p, kUntouched) << what;
                    continue;
                }
                const Int pixels = static_cast<Int>(w) * h;
                // Example: 640 × 480 with mono 32f gives 307200 pixels, so 1228800 bytes per
                // plane. The total is 128 + 2·1228800 + 8192 = 2465920.
                const Int total = 128 + r.planes * r128(pixels * r.e) + 8192 + r.planes4 * r128(pixels * 4);
                if (total > kMax) {
                    EXPECT_EQ(st, -22) << what;
                    EXPECT_EQ(p, kUntouched) << what;
                    EXPECT_EQ(s, kUntouched) << what;
                } else {
                    ASSERT_EQ(st, 0) << what;
                    EXPECT_TRUE(p == static_cast<uint64_t>(total)) << what << ": " << p;
                    // The scratch size depends only on the element width: 256 bytes for 4-byte
                    // maps and 512 for 8-byte maps.
                    EXPECT_EQ(s, r.e == 4 ? 256u : 512u) << what;
                }
            }
}

}  // namespace
