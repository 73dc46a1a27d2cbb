// Helpers of the region tests: exact-size model and scratch blocks, a
// flood-fill labelling oracle and random binary images.
#ifndef QX_TEST_REGION_UTIL_H_
#define QX_TEST_REGION_UTIL_H_

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "qxbi_contour.h"
#include "qxbi_hull.h"
#include "qxbi_region.h"

namespace qxtest {

enum class Form { kPlain, kSse, kMt };

// A labelling result in blocks of exactly the reported sizes, so the
// sanitizer sees any write past them.
struct Labelled {
    std::vector<uint8_t> modelBlock;
    std::vector<uint8_t> scratch;
    QXBI_DOMAIN_ARRAY* model = nullptr;
};

// The model and scratch sizes of a labelling of size s (the multi-class form
// when multi).
inline void labelSizes(QXBI_SIZE s, uint32_t conn, bool multi, uint64_t* mb, uint64_t* sb) {
    if (multi) {
        _QXBI_FindDomainMultiClsModelSize_8u(s, mb);
        _QXBI_FindDomainMultiClsBufferSize_8u(s, sb);
    } else {
        _QXBI_FindDomainModelSize_8u(s, conn, mb);
        _QXBI_FindDomainBufferSize_8u(s, conn, sb);
    }
}

inline void label(const uint8_t* img, int32_t step, int32_t w, int32_t h, uint32_t conn, Labelled& out,
                  Form form = Form::kPlain, bool multi = false, QXB_THREADPOOL_HANDLE pool = nullptr,
                  uint32_t threads = 0) {
    const QXBI_SIZE s{w, h};
    uint64_t mb = 0, sb = 0;
    labelSizes(s, conn, multi, &mb, &sb);
    out.modelBlock.assign(mb, 0xCD);
    out.scratch.assign(sb, 0xCD);
    auto* m = reinterpret_cast<QXBI_DOMAIN_ARRAY*>(out.modelBlock.data());
    QXBI_DOMAIN_ARRAY* res = nullptr;
    QXB_THREADPOOL_HANDLE p = pool;
    switch (form) {
        case Form::kPlain:
            if (multi)
                _QXBI_FindDomainMultiCls_8u_C1R(img, step, s, m, out.scratch.data(), conn, &res);
            else
                _QXBI_FindDomain_8u_C1R(img, step, s, m, out.scratch.data(), conn, &res);
            break;
        case Form::kSse:
            if (multi)
                _QXBI_FindDomainMultiCls_8u_C1R_SSE(img, step, s, m, out.scratch.data(), conn, &res);
            else
                _QXBI_FindDomain_8u_C1R_SSE(img, step, s, m, out.scratch.data(), conn, &res);
            break;
        case Form::kMt:
            if (multi)
                _QXBI_FindDomainMultiCls_8u_C1R_SSE_MT(img, step, s, m, out.scratch.data(), conn, &res, &p, threads);
            else
                _QXBI_FindDomain_8u_C1R_SSE_MT(img, step, s, m, out.scratch.data(), conn, &res, &p, threads);
            break;
    }
    out.model = res;
}

// Flood-fill labelling: label image (-1 background) and the component count.
// multi: pixels join only when equal.
inline int floodLabel(const std::vector<uint8_t>& img, int w, int h, int conn, std::vector<int>& lab,
                      bool multi = false) {
    lab.assign(size_t(w) * h, -1);
    std::vector<int> stack;
    int n = 0;
    for (int i = 0; i < w * h; ++i) {
        if (!img[i] || lab[i] >= 0) continue;
        lab[i] = n;
        stack.push_back(i);
        while (!stack.empty()) {
            const int p = stack.back();
            stack.pop_back();
            const int px = p % w, py = p / w;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    if (!dx && !dy) continue;
                    if (conn == 4 && dx && dy) continue;
                    const int x = px + dx, y = py + dy;
                    if (x < 0 || y < 0 || x >= w || y >= h) continue;
                    const int q = y * w + x;
                    if (!img[q] || lab[q] >= 0) continue;
                    if (multi && img[q] != img[p]) continue;
                    lab[q] = n;
                    stack.push_back(q);
                }
        }
        ++n;
    }
    return n;
}

// Label image of a model: domain index per pixel, -1 elsewhere.
inline std::vector<int> modelLabels(const QXBI_DOMAIN_ARRAY* m, int w, int h) {
    std::vector<int> lab(size_t(w) * h, -1);
    for (int k = 0; k < m->domainCount; ++k) {
        const QXBI_DOMAIN_RUN* r = m->domains[k];
        while (r) {
            for (int x = r->first; x <= r->last; ++x) lab[size_t(r->row) * w + x] = k;
            r = r->next < 0 ? nullptr : m->runs + r->next;
        }
    }
    return lab;
}

// True when the two label images describe the same partition.
inline ::testing::AssertionResult samePartition(const std::vector<int>& a, const std::vector<int>& b, int na, int nb) {
    if (na != nb) return ::testing::AssertionFailure() << "counts " << na << " vs " << nb;
    std::vector<int> ab(size_t(na), -1), ba(size_t(nb), -1);
    for (size_t i = 0; i < a.size(); ++i) {
        if ((a[i] < 0) != (b[i] < 0)) return ::testing::AssertionFailure() << "foreground differs at " << i;
        if (a[i] < 0) continue;
        if (ab[a[i]] < 0) ab[a[i]] = b[i];
        if (ba[b[i]] < 0) ba[b[i]] = a[i];
        if (ab[a[i]] != b[i] || ba[b[i]] != a[i]) return ::testing::AssertionFailure() << "split/merge at " << i;
    }
    return ::testing::AssertionSuccess();
}

inline std::vector<uint8_t> randomBinary(int w, int h, double density, uint32_t seed, uint8_t one = 1) {
    std::mt19937 rng(seed);
    std::bernoulli_distribution d(density);
    std::vector<uint8_t> img(size_t(w) * h);
    for (auto& p : img) p = d(rng) ? one : 0;
    return img;
}

// Structural invariants of a freshly labelled model.
inline void checkInvariants(const QXBI_DOMAIN_ARRAY* m) {
    uint32_t sum = 0;
    for (uint32_t y = 0; y < m->height; ++y) sum += m->runsPerRow[y];
    ASSERT_EQ(sum, m->runCount);
    uint32_t i = 0;
    for (uint32_t y = 0; y < m->height; ++y)
        for (uint32_t k = 0; k < m->runsPerRow[y]; ++k, ++i) {
            const QXBI_DOMAIN_RUN& r = m->runs[i];
            ASSERT_EQ(r.row, y);
            ASSERT_LE(r.first, r.last);
            if (k) {
                ASSERT_GT(r.first, m->runs[i - 1].last);
            }
            ASSERT_GE(r.label, 0);
            ASSERT_LT(r.label, m->domainCount);
        }
    for (int k = 0; k < m->domainCount; ++k) {
        const QXBI_DOMAIN_RUN* r = m->domains[k];
        ASSERT_NE(r, nullptr);
        int prev = -1;
        while (r) {
            ASSERT_EQ(r->label, k);
            const int idx = int(r - m->runs);
            ASSERT_GT(idx, prev);
            prev = idx;
            r = r->next < 0 ? nullptr : m->runs + r->next;
        }
    }
}

// Chain code of domain d in a model and a mask block of exactly the reported
// sizes; rc receives the domain's bounding box.
inline QXBI_CHAIN_CODE* domainChainCode(QXBI_DOMAIN d, std::vector<uint8_t>& model, std::vector<uint8_t>& mask,
                                        QXBI_RECT& rc) {
    _QXBI_DomainBoundRect(d, &rc);
    const QXBI_SIZE s{rc.width, rc.height};
    uint64_t mb = 0, bb = 0;
    QXBI_REG_DomainChainCodeModelSize(s, &mb);
    QXBI_REG_DomainChainCodeBufferSize(s, &bb);
    model.assign(mb, 0);
    mask.assign(bb, 0);
    QXBI_CHAIN_CODE* cc = nullptr;
    QXBI_REG_DomainChainCode(d, QXBI_POINT{rc.x, rc.y}, s, model.data(), mask.data(), &cc);
    return cc;
}

// Hull of a binary image (w x h, row step `step`) in blocks of exactly the
// reported sizes.
inline std::vector<std::array<int32_t, 2>> binHull(const uint8_t* img, int step, int w, int h, uint32_t flag) {
    const QXBI_SIZE s{w, h};
    uint64_t db = 0, bb = 0;
    _QXBI_BinConvexHullDstSize_8u(s, &db);
    _QXBI_BinConvexHullBufferSize_8u(s, &bb);
    std::vector<uint8_t> out(db), buf(bb);
    uint32_t n = 0;
    _QXBI_BinConvexHull_8u_C1R(img, step, s, flag, reinterpret_cast<int32_t(*)[2]>(out.data()), &n, buf.data());
    const auto* p = reinterpret_cast<const std::array<int32_t, 2>*>(out.data());
    return std::vector<std::array<int32_t, 2>>(p, p + n);
}

// The same for a packed image (row step w).
inline std::vector<std::array<int32_t, 2>> binHull(const std::vector<uint8_t>& img, int w, int h, uint32_t flag) {
    return binHull(img.data(), w, w, h, flag);
}

// The domain-table quicksort as its procedure reads, one partition per
// pivot, recursing into both sides: the oracle of where equal keys end.
// Quadratic on few distinct keys, so only for tables of a few thousand.
inline void literalSort(std::vector<QXBI_SORT_KEY>& p, int32_t lo, int32_t hi, bool desc) {
    if (lo >= hi) return;
    const QXBI_SORT_KEY pivot = p[size_t(lo)];
    int32_t i = lo, j = hi;
    auto passDown = [&](int32_t k) { return desc ? p[size_t(k)].key <= pivot.key : p[size_t(k)].key >= pivot.key; };
    auto passUp = [&](int32_t k) { return desc ? p[size_t(k)].key >= pivot.key : p[size_t(k)].key <= pivot.key; };
    while (i < j) {
        while (j > i && passDown(j)) --j;
        p[size_t(i)] = p[size_t(j)];
        while (i < j && passUp(i)) ++i;
        p[size_t(j)] = p[size_t(i)];
    }
    p[size_t(i)] = pivot;
    if (i - 1 > lo) literalSort(p, lo, i - 1, desc);
    if (hi > i + 1) literalSort(p, i + 1, hi, desc);
}

}  // namespace qxtest

#endif  // QX_TEST_REGION_UTIL_H_
