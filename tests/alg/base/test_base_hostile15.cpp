// Results that must not depend on what the caller's scratch, model and output
// blocks held before, nor on the number of pool workers; inversion of finite
// matrices near the top of the range, against exact and long-double inverses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "qx_test_scratch.h"
#include "qxb_threadpool.h"
#include "qxbi_contour.h"
#include "qxbi_hull.h"
#include "qxbi_region.h"
#include "qxbm_matrix.h"
#include "test_region_util.h"

namespace {

using qxtest::Form;

// A model as plain numbers: header counts, runs per row, every run and the
// run index of every domain's first run.
std::vector<int64_t> dump(const QXBI_DOMAIN_ARRAY* m) {
    // The header counts lead the vector, so two models whose sizes or counts differ already
    // mismatch before any run is compared. Widening every field to int64_t lets signed and
    // unsigned fields share one vector and be checked with a single ASSERT_EQ.
    std::vector<int64_t> v{m->width, m->height, m->domainCount, m->runCount};
    for (uint32_t y = 0; y < m->height; ++y) v.push_back(m->runsPerRow[y]);
    for (uint32_t i = 0; i < m->runCount; ++i) {
        const QXBI_DOMAIN_RUN& r = m->runs[i];
        // Each run adds five numbers in storage order, so two dumps agree only if every run has
        // the same row, span, label and next field.
        v.insert(v.end(), {r.row, r.first, r.last, r.label, r.next});
    }
    // Domain handles point into the runs array. Storing each one's offset from runs, not the
    // pointer itself, keeps dumps of models held in different buffers comparable.
    for (int k = 0; k < m->domainCount; ++k) v.push_back(m->domains[k] - m->runs);
    return v;
}

// Fill patterns of a caller block: zeros, ones, 0x7F bytes (a large float,
// NaN-free) and random bytes.
constexpr int kPatterns = 4;
// kFills follows the order of the comment above. Callers pass pattern % kPatterns, so only indices
// 0 to 3 reach it.
void fillPattern(std::vector<uint8_t>& b, int pattern, uint32_t seed) {
    constexpr qxtest::ScratchFill kFills[kPatterns] = {qxtest::ScratchFill::kZero, qxtest::ScratchFill::kOnes,
                                                       qxtest::ScratchFill::kBytes7F, qxtest::ScratchFill::kRandom};
    // Blocks whose reported size is zero are skipped, so fillScratch is only called on a non-empty
    // range.
    if (!b.empty()) qxtest::fillScratch(b.data(), b.size(), kFills[pattern], seed);
}

// Turns count objects of T into raw bytes, so results of any type fit one list of byte vectors.
// For floats this is stricter than ==: +0 and -0, or NaNs with different payloads, count as
// different.
template <typename T>
std::vector<uint8_t> bytesOf(const T* p, size_t count) {
    const auto* b = reinterpret_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + count * sizeof(T));
}

// Pool owns both the memory block and the handle built in it. The destructor body destroys the
// handle before the member mem_ is freed, so the pool never outlives its memory.
class Pool {
public:
    explicit Pool(uint32_t threads) {
        uint32_t size = 0, align = 0;
        EXPECT_EQ(QXB_THREADPOOL_GetMemSize(threads, &size, &align), QXB_STS_OK);
        // Over-allocating by align bytes leaves room to move the start forward to the next
        // multiple of align.
        mem_.assign(size + align, 0);
        // With align 16 and a data() address whose remainder is 5, (16 - 5) % 16 = 11 bytes are
        // skipped. An already aligned address gives (16 - 0) % 16 = 0, so no byte is skipped.
        uint8_t* p = mem_.data() + (align - reinterpret_cast<uintptr_t>(mem_.data()) % align) % align;
        EXPECT_EQ(QXB_THREADPOOL_Create(int32_t(threads), p, size, align, &handle_), QXB_STS_OK);
    }
    ~Pool() { QXB_THREADPOOL_Destroy(handle_); }
    // The handle is returned by value; labelInto takes the address of its own copy for the pooled
    // calls.
    QXB_THREADPOOL_HANDLE handle() { return handle_; }

private:
    std::vector<uint8_t> mem_;
    QXB_THREADPOOL_HANDLE handle_ = nullptr;
};

// Labelling into a model and scratch of the reported sizes; the model as numbers.
std::vector<int64_t> labelInto(const std::vector<uint8_t>& img, int w, int h, uint32_t conn, bool multi, Form form,
                               std::vector<uint8_t>& model, std::vector<uint8_t>& scratch, QXB_THREADPOOL_HANDLE pool) {
    const QXBI_SIZE s{w, h};
    // The caller's byte block is used in place as the model header. out receives the model the
    // call reports, and that model is what gets dumped.
    auto* md = reinterpret_cast<QXBI_DOMAIN_ARRAY*>(model.data());
    // out starts null, so a call that never sets it yields an empty vector instead of reading an
    // uninitialised pointer.
    QXBI_DOMAIN_ARRAY* out = nullptr;
    // Six entry points take the same image, size, model, scratch and connectivity arguments. Only
    // the pooled pair also takes the pool and a count.
    switch (form) {
        case Form::kPlain:
            if (multi)
                _QXBI_FindDomainMultiCls_8u_C1R(img.data(), w, s, md, scratch.data(), conn, &out);
            else
                _QXBI_FindDomain_8u_C1R(img.data(), w, s, md, scratch.data(), conn, &out);
            break;
        case Form::kSse:
            if (multi)
                _QXBI_FindDomainMultiCls_8u_C1R_SSE(img.data(), w, s, md, scratch.data(), conn, &out);
            else
                _QXBI_FindDomain_8u_C1R_SSE(img.data(), w, s, md, scratch.data(), conn, &out);
            break;
        case Form::kMt:
            if (multi)
                _QXBI_FindDomainMultiCls_8u_C1R_SSE_MT(img.data(), w, s, md, scratch.data(), conn, &out, &pool, 3);
            else
                _QXBI_FindDomain_8u_C1R_SSE_MT(img.data(), w, s, md, scratch.data(), conn, &out, &pool, 3);
            break;
    }
    return out ? dump(out) : std::vector<int64_t>{};
}

// Every labelling form gives the same model whatever its model and scratch
// blocks held: each fill pattern, and the blocks left over from labelling
// another image.
TEST(BaseHostile15, LabellingIgnoresWhatItsBlocksHeld) {
    // One pool is shared by every case, so the pooled forms also run on a pool that earlier cases
    // have already used.
    Pool pool(3);
    std::mt19937 rng(5);
    for (const int w : {1, 3, 15, 17, 33, 65})
        for (const int h : {1, 2, 7, 31})
            for (const bool multi : {false, true})
                for (const uint32_t conn : {4u, 8u})
                    for (const Form form : {Form::kPlain, Form::kSse, Form::kMt}) {
                        std::vector<uint8_t> img(size_t(w) * h), other(size_t(w) * h);
                        // About a third of the pixels are background. Foreground takes values 1 to
                        // 3 in multi-class runs and only 1 otherwise.
                        for (auto& p : img) p = rng() % 3 == 0 ? 0 : uint8_t(1 + (multi ? rng() % 3 : 0));
                        // other uses a different density and values 1 to 4, so labelling it leaves
                        // a different model in the blocks.
                        for (auto& p : other) p = rng() % 2 ? 0 : uint8_t(1 + rng() % 4);
                        const QXBI_SIZE s{w, h};
                        uint64_t mb = 0, sb = 0;
                        // labelSizes reports the model and scratch byte counts for this size,
                        // connectivity and class mode. Both blocks are allocated at exactly those
                        // sizes.
                        qxtest::labelSizes(s, conn, multi, &mb, &sb);
                        std::vector<int64_t> want;
                        // pat runs from 0 to kPatterns inclusive: the four fills, then a fifth
                        // pass (pat 4, filled as pattern 0 because 4 % 4 = 0) in which other is
                        // labelled into the same blocks first.
                        for (int pat = 0; pat <= kPatterns; ++pat) {
                            std::vector<uint8_t> model(mb), scratch(sb);
                            // Seeds differ between passes and between model and scratch, so random
                            // fills never repeat.
                            fillPattern(model, pat % kPatterns, 11 + pat);
                            fillPattern(scratch, pat % kPatterns, 17 + pat);
                            if (pat == kPatterns)
                                labelInto(other, w, h, conn, multi, form, model, scratch, pool.handle());
                            const auto got = labelInto(img, w, h, conn, multi, form, model, scratch, pool.handle());
                            // The first pass's dump becomes the reference, and every later pass,
                            // the leftover pass included, must equal it.
                            if (want.empty()) want = got;
                            ASSERT_EQ(got, want) << w << "x" << h << " multi " << multi << " conn " << conn << " form "
                                                 << int(form) << " pattern " << pat;
                        }
                    }
}

// The pooled labelling gives the plain form's model for 1, 2, 3, 5 and 8
// workers, on heights below, at and above the tile and worker counts.
TEST(BaseHostile15, PooledLabellingIndependentOfTheWorkerCount) {
    // The generator is seeded once outside the thread loop, so each pool size is tested on
    // different images.
    std::mt19937 rng(29);
    for (const uint32_t threads : {1u, 2u, 3u, 5u, 8u}) {
        Pool pool(threads);
        for (const int h : {1, 2, 3, 5, 7, 8, 9, 23, 24, 25, 49, 97})
            for (const int w : {1, 5, 16, 17, 63, 65, 130})
                for (const bool multi : {false, true})
                    for (const uint32_t conn : {4u, 8u}) {
                        std::vector<uint8_t> img(size_t(w) * h);
                        for (auto& p : img) p = rng() % 2 ? 0 : uint8_t(1 + (multi ? rng() % 3 : 0));
                        qxtest::Labelled a, b;
                        // The unpooled plain labelling is the reference. The pooled call is given
                        // the pool's own worker count as its last argument.
                        qxtest::label(img.data(), w, w, h, conn, a, Form::kPlain, multi);
                        qxtest::label(img.data(), w, w, h, conn, b, Form::kMt, multi, pool.handle(), threads);
                        ASSERT_EQ(dump(a.model), dump(b.model))
                            << threads << " workers, " << w << "x" << h << " multi " << multi << " conn " << conn;
                    }
    }
}

// Holes, hole filling, domain sort, image and domain hulls, domain boxes,
// circularity, rectangularity and the image circle give the same results
// whatever their scratch (and the fill's destination) held.
TEST(BaseHostile15, RegionKernelsIgnoreWhatTheirScratchHeld) {
    std::mt19937 rng(9);
    for (const int w : {1, 3, 17, 33, 65})
        for (const int h : {1, 2, 5, 31}) {
            std::vector<uint8_t> img(size_t(w) * h), other(size_t(w) * h);
            // About two thirds of the pixels are set.
            for (auto& p : img) p = rng() % 3 ? 1 : 0;
            for (auto& p : other) p = uint8_t(rng() % 2);
            const QXBI_SIZE s{w, h};
            qxtest::Labelled lm;
            // Labelled once, 8-connected, outside the pattern loop, so every pass reads the same
            // model in the per-domain kernels.
            qxtest::label(img.data(), w, w, h, 8, lm);
            std::vector<std::vector<uint8_t>> want;
            for (int pat = 0; pat <= kPatterns; ++pat) {
                std::vector<std::vector<uint8_t>> got;
                // Eleven size queries, one per counter. They depend only on s, yet they are
                // recomputed in every pass.
                uint64_t hm = 0, hs = 0, fb = 0, sb = 0, db = 0, bb = 0, hb = 0, rb = 0, eb = 0, cb = 0, cirb = 0;
                _QXBI_FindHoleModelSize_8u(s, &hm);
                _QXBI_FindHoleBufferSize_8u(s, &hs);
                _QXBI_FillHoleRegionBufferSize_8u(s, &fb);
                _QXBI_SortDomainBufferSize(s, &sb);
                _QXBI_BinConvexHullDstSize_8u(s, &db);
                _QXBI_BinConvexHullBufferSize_8u(s, &bb);
                _QXBI_DomainConvexHullBufferSize(s, &hb);
                _QXBI_DomainConvexHullRoiBufferSize(s, &rb);
                _QXBI_DomainEncloseBoxBufferSize(s, &eb);
                _QXBI_BinEncloseCircleBufferSize_8u(s, &cb);
                _QXBI_DomainCircularityBufferSize(s, &cirb);
                // dst is a full w by h output image for the fill, and out receives hull points in
                // db bytes.
                std::vector<uint8_t> holeModel(hm), holeScratch(hs), fill(fb), dst(size_t(w) * h), sortBuf(sb), out(db),
                    buf(bb), hbuf(hb), rbuf(rb), ebuf(eb), cbuf(cb), circBuf(cirb);
                uint32_t seed = 100;
                // All twelve blocks, dst included, get consecutive seeds 100 to 111, so random
                // fills differ from block to block.
                for (auto* v : {&holeModel, &holeScratch, &fill, &dst, &sortBuf, &out, &buf, &hbuf, &rbuf, &ebuf, &cbuf,
                                &circBuf})
                    fillPattern(*v, pat % kPatterns, seed++);
                // out is read as pairs of int32_t, 8 bytes per point, which is why each copy below
                // takes 8 * n bytes.
                auto* hullOut = reinterpret_cast<int32_t(*)[2]>(out.data());
                uint32_t n = 0;
                // The leftover pass runs hole finding, filling and the image hull on other first.
                // This leaves that image's results in holeModel, holeScratch, fill, dst and buf
                // before img is processed.
                if (pat == kPatterns) {  // blocks left over from another image
                    QXBI_DOMAIN_ARRAY* o = nullptr;
                    _QXBI_FindHole_8u_C1R(other.data(), w, s, reinterpret_cast<QXBI_DOMAIN_ARRAY*>(holeModel.data()),
                                          holeScratch.data(), &o);
                    _QXBI_FillHoleRegion_8u_C1R(other.data(), w, dst.data(), w, s, fill.data());
                    _QXBI_BinConvexHull_8u_C1R(other.data(), w, s, 1, hullOut, &n, buf.data());
                }
                QXBI_DOMAIN_ARRAY* holes = nullptr;
                _QXBI_FindHole_8u_C1R(img.data(), w, s, reinterpret_cast<QXBI_DOMAIN_ARRAY*>(holeModel.data()),
                                      holeScratch.data(), &holes);
                // The hole model is reduced to numbers and then to bytes so it fits the
                // byte-vector list.
                const auto hd = dump(holes);
                got.push_back(bytesOf(hd.data(), hd.size()));
                _QXBI_FillHoleRegion_8u_C1R(img.data(), w, dst.data(), w, s, fill.data());
                // The whole destination image is compared, so any pixel that kept earlier contents
                // would differ between passes.
                got.push_back(dst);
                // Both flag values are checked. Only the first n points are copied; the rest of
                // out still holds fill bytes.
                for (const uint32_t flag : {0u, 1u}) {
                    _QXBI_BinConvexHull_8u_C1R(img.data(), w, s, flag, hullOut, &n, buf.data());
                    got.push_back(bytesOf(out.data(), 8 * size_t(n)));
                }
                for (int k = 0; k < lm.model->domainCount; ++k) {
                    QXBI_DOMAIN d = lm.model->domains + k;
                    for (const uint32_t flag : {0u, 1u}) {
                        _QXBI_DomainConvexHull(d, flag, hullOut, &n, hbuf.data());
                        got.push_back(bytesOf(out.data(), 8 * size_t(n)));
                        _QXBI_DomainConvexHull_ROI(d, flag, QXBI_POINT{0, 0}, s, hullOut, &n, rbuf.data());
                        got.push_back(bytesOf(out.data(), 8 * size_t(n)));
                    }
                    // Outputs are reset to fixed values for each domain, so an output the kernel
                    // leaves unwritten shows the same value in every pass instead of fill bytes.
                    float box[5] = {}, circ = -1, rect = -1;
                    _QXBI_DomainEncloseBoxWithRect(d, QXBI_POINT{0, 0}, s, box, ebuf.data());
                    _QXBI_DomainCircularity(d, &circ, circBuf.data());
                    // Rectangularity reuses ebuf, the scratch just used by the box call, so it
                    // also sees whatever that call left there.
                    _QXBI_DomainRectangularity(d, &rect, ebuf.data());
                    got.push_back(bytesOf(box, 5));
                    got.push_back(bytesOf(&circ, 1));
                    got.push_back(bytesOf(&rect, 1));
                }
                float centre[2] = {0, 0}, radius = 0;
                _QXBI_BinEncloseCircle_8u_C1R(img.data(), w, s, centre, &radius, cbuf.data());
                got.push_back(bytesOf(centre, 2));
                got.push_back(bytesOf(&radius, 1));
                // Each of modes 0 to 4 sorts a fresh 4-connected labelling. Sorting rewrites the
                // model in place, so reusing one model would start each mode from the previous
                // order.
                for (uint32_t mode = 0; mode < 5; ++mode) {
                    qxtest::Labelled sm;
                    qxtest::label(img.data(), w, w, h, 4, sm);
                    _QXBI_SortDomainArray(sm.model, mode, sortBuf.data());
                    const auto sd = dump(sm.model);
                    got.push_back(bytesOf(sd.data(), sd.size()));
                }
                if (want.empty()) want = got;
                ASSERT_EQ(got, want) << w << "x" << h << " pattern " << pat;
            }
        }
}

// Point hulls, point boxes and least squares give the same results whatever
// their scratch held.
TEST(BaseHostile15, PointAndMatrixKernelsIgnoreWhatTheirScratchHeld) {
    std::mt19937 rng(13);
    for (const int n : {3, 4, 5, 9, 17, 40}) {
        // n points stored as x, y pairs. The integer coordinates lie in 0 to 49; the float ones
        // are multiples of 1/7 up to 999/7.
        std::vector<int32_t> pi(2 * size_t(n));
        std::vector<float> pf(2 * size_t(n));
        for (int i = 0; i < 2 * n; ++i) {
            pi[size_t(i)] = int32_t(rng() % 50);
            pf[size_t(i)] = float(rng() % 1000) / 7.0f;
        }
        const QXBI_SIZE s{n, n};
        std::vector<std::vector<uint8_t>> want;
        // Only the four fills are tried here; there is no leftover pass.
        for (int pat = 0; pat < kPatterns; ++pat) {
            uint64_t hb = 0, bb = 0;
            _QXBI_PtConvexHullBufferSize_32s(uint32_t(n), &hb);
            _QXBI_PtEncloseBoxBufferSize_32s(s, &bb);
            // out holds n points of 8 bytes, which fits both the int32_t and the float pairs.
            std::vector<uint8_t> hbuf(hb), bbuf(bb), out(8 * size_t(n));
            fillPattern(hbuf, pat, 1);
            fillPattern(bbuf, pat, 2);
            std::vector<std::vector<uint8_t>> got;
            // k receives the hull point count, and each copy takes 8 * k bytes. found is written
            // but never compared.
            uint32_t k = 0, found = 0;
            float box[5];
            _QXBI_PtConvexHull_32s(reinterpret_cast<int32_t(*)[2]>(pi.data()), n,
                                   reinterpret_cast<int32_t(*)[2]>(out.data()), &k, hbuf.data());
            got.emplace_back(out.begin(), out.begin() + 8 * k);
            _QXBI_PtConvexHull_32f(reinterpret_cast<float(*)[2]>(pf.data()), n,
                                   reinterpret_cast<float(*)[2]>(out.data()), &k, hbuf.data());
            got.emplace_back(out.begin(), out.begin() + 8 * k);
            _QXBI_PtEncloseBox_32s(reinterpret_cast<int32_t(*)[2]>(pi.data()), s, uint32_t(n), &found, box,
                                   bbuf.data());
            got.push_back(bytesOf(box, 5));
            _QXBI_PtEncloseBox_32f(reinterpret_cast<float(*)[2]>(pf.data()), s, uint32_t(n), &found, box, bbuf.data());
            got.push_back(bytesOf(box, 5));
            // m takes the values n and n + 3: a square system, then one with three extra rows.
            for (int m = n; m <= n + 3; m += 3) {
                // Columns are capped at 6. For n = 3 this gives 3 by 3 and 6 by 3 systems; for n =
                // 40 it gives 40 by 6 and 43 by 6.
                const int cols = std::min(n, 6);
                std::vector<double> A(static_cast<size_t>(m) * cols), b(static_cast<size_t>(m)),
                    x(static_cast<size_t>(cols), 0);
                std::vector<float> Af(A.size()), bf(b.size()), xf(x.size(), 0);
                std::vector<int32_t> Ai(A.size()), bi(b.size()), xi(x.size(), 0);
                // The seed depends only on m and n, not on the pattern, so every pass solves the
                // same system.
                std::mt19937 r2(uint32_t(m * 31 + n));
                // Integers from -20 to 20 are exact in float and double, so all three forms hold
                // identical values.
                for (size_t i = 0; i < A.size(); ++i)
                    Ai[i] = int32_t(r2() % 41) - 20, Af[i] = float(Ai[i]), A[i] = Ai[i];
                for (size_t i = 0; i < b.size(); ++i)
                    bi[i] = int32_t(r2() % 41) - 20, bf[i] = float(bi[i]), b[i] = bi[i];
                uint64_t s64 = 0, s32 = 0, s32s = 0;
                _QXBM_LeastSquareBufferSize_64f(m, cols, &s64);
                _QXBM_LeastSquareBufferSize_32f(m, cols, &s32);
                _QXBM_LeastSquareBufferSize_32s(m, cols, &s32s);
                std::vector<uint8_t> w64(s64), w32(s32), w32s(s32s);
                fillPattern(w64, pat, 3);
                fillPattern(w32, pat, 4);
                fillPattern(w32s, pat, 5);
                const int r64 = _QXBM_LeastSquare_64f(A.data(), b.data(), m, x.data(), cols, w64.data());
                const int r32 = _QXBM_LeastSquare_32f(Af.data(), bf.data(), m, xf.data(), cols, w32.data());
                const int r32s = _QXBM_LeastSquare_32s(Ai.data(), bi.data(), m, xi.data(), cols, w32s.data());
                // Each return code is kept as one byte and only compared across passes.
                got.push_back({uint8_t(r64), uint8_t(r32), uint8_t(r32s)});
                got.push_back(bytesOf(x.data(), x.size()));
                got.push_back(bytesOf(xf.data(), xf.size()));
                got.push_back(bytesOf(xi.data(), xi.size()));
            }
            if (want.empty()) want = got;
            ASSERT_EQ(got, want) << n << " points, pattern " << pat;
        }
    }
}

/* ---------------------------------------------------------------------------
 * Inversion near the top of the range. With M near the largest finite value,
 * the elimination of [[M, M], [M, -M]] forms -M - M, which overflows: the
 * inversion reported the matrix singular (status 0x10000000), although its
 * inverse is representable and the same matrix scaled by 1/4 inverts at once.
 * ------------------------------------------------------------------------- */

template <typename T>
int32_t invertKernel(T* a, int32_t step, int32_t n, uint32_t* piv) {
    // Eight-byte element types go to the 64f kernel, all others to the 32f one. The tests expect a
    // return of 1 on success.
    if constexpr (sizeof(T) == 8)
        return _QXBM_Invert_64f_I(a, step, QXBI_SIZE{n, n}, piv);
    else
        return _QXBM_Invert_32f_I(a, step, QXBI_SIZE{n, n}, piv);
}

// The status-returning form, chosen the same way. The tests expect QXB_STS_OK.
template <typename T>
QXB_ALG_STATUS invertChecked(T* a, int32_t step, int32_t n, uint32_t* piv) {
    if constexpr (sizeof(T) == 8)
        return QXBM_Invert_64f_I(a, step, QXBI_SIZE{n, n}, piv);
    else
        return QXBM_Invert_32f_I(a, step, QXBI_SIZE{n, n}, piv);
}

// Matrices of powers of two at M = 2^(max_exponent - 1) whose inverses are
// exact (some subnormal): both forms give them.
template <typename T>
void expectExactInverses() {
    struct Case {
        int n;
        std::vector<double> a;    // in units of M
        std::vector<double> inv;  // in units of 1 / M
    };
    // e is 127 for float and 1023 for double, so M = 2^e is the largest power of two below the
    // largest finite value.
    const int e = std::numeric_limits<T>::max_exponent - 1;
    // The first case [[M, M], [M, -M]] has determinant -2M^2 and inverse [[1, 1], [1, -1]] / (2M).
    // Its elements 0.5 / M = 2^-128 in float lie below the smallest normal 2^-126, so they are
    // subnormal, though still exact.
    const std::vector<Case> cases = {
        {2, {1, 1, 1, -1}, {0.5, 0.5, 0.5, -0.5}},
        {2, {1, 1, -1, 1}, {0.5, -0.5, 0.5, 0.5}},
        {2, {-1, 1, 1, 1}, {-0.5, 0.5, 0.5, 0.5}},
        {3, {1, 1, 0, 1, -1, 0, 0, 0, 0.5}, {0.5, 0.5, 0, 0.5, -0.5, 0, 0, 0, 2}},
        {3, {0.5, 0, 0, 0, 1, 1, 0, 1, -1}, {2, 0, 0, 0, 0.5, 0.5, 0, 0.5, -0.5}},
        {3, {1, 1, 1, 1, -1, 1, 1, 1, -1}, {0, 0.5, 0.5, 0.5, -0.5, 0, 0.5, 0, -0.5}},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        const Case& k = cases[c];
        std::vector<T> a(k.a.size()), want(k.inv.size());
        for (size_t i = 0; i < a.size(); ++i) {
            // ldexp scales by an exact power of two, so the inputs and the expected inverses are
            // exact values with no rounding.
            a[i] = std::ldexp(T(k.a[i]), e);
            want[i] = std::ldexp(T(k.inv[i]), -e);
        }
        // Both kernels get a caller-supplied pivot buffer of 2n entries.
        std::vector<uint32_t> piv(size_t(2) * k.n);
        // The kernels invert in place, so b is reset from a before each form.
        std::vector<T> b = a;
        ASSERT_EQ(invertKernel(b.data(), k.n, k.n, piv.data()), 1) << "case " << c;
        // Equality is by value, so +0 and -0 in the zero entries compare equal.
        for (size_t i = 0; i < b.size(); ++i) EXPECT_EQ(b[i], want[i]) << "case " << c << " element " << i;
        b = a;
        ASSERT_EQ(invertChecked(b.data(), k.n, k.n, piv.data()), QXB_STS_OK) << "case " << c;
        for (size_t i = 0; i < b.size(); ++i) EXPECT_EQ(b[i], want[i]) << "case " << c << " element " << i;
    }
}

TEST(BaseHostile15, InverseOfPowersOfTwoNearTheTopIsExact) {
    expectExactInverses<float>();
    expectExactInverses<double>();
}

// Gauss-Jordan in long double (whose range holds every product here), with
// partial pivoting: the reference inverse.
std::vector<long double> referenceInverse(const std::vector<long double>& a, int n) {
    // Each of the n rows holds 2n entries: A on the left, the identity on the right.
    std::vector<long double> g(size_t(n) * 2 * n, 0);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) g[size_t(i) * 2 * n + j] = a[size_t(i) * n + j];
        g[size_t(i) * 2 * n + n + i] = 1;
    }
    for (int c = 0; c < n; ++c) {
        // Partial pivoting takes the row at or below c with the largest absolute value in column
        // c; ties keep the earliest row.
        int p = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(g[size_t(r) * 2 * n + c]) > std::fabs(g[size_t(p) * 2 * n + c])) p = r;
        // Whole rows are swapped, identity half included, so the right half follows every row
        // exchange.
        for (int j = 0; j < 2 * n; ++j) std::swap(g[size_t(c) * 2 * n + j], g[size_t(p) * 2 * n + j]);
        const long double d = g[size_t(c) * 2 * n + c];
        for (int j = 0; j < 2 * n; ++j) g[size_t(c) * 2 * n + j] /= d;
        // Column c is cleared from every other row, above as well as below. After the last column
        // the left half is the identity and the right half is the inverse.
        for (int r = 0; r < n; ++r) {
            if (r == c) continue;
            const long double f = g[size_t(r) * 2 * n + c];
            for (int j = 0; j < 2 * n; ++j) g[size_t(r) * 2 * n + j] -= f * g[size_t(c) * 2 * n + j];
        }
    }
    std::vector<long double> inv(size_t(n) * n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) inv[size_t(i) * n + j] = g[size_t(i) * 2 * n + n + j];
    return inv;
}

// Random 2 x 2 to 5 x 5 matrices with elements up to the largest finite
// value (about half of them overflowed in the elimination), stored with a
// row step beyond the width and canaries in the gaps: every one is inverted,
// within the precision its (partly subnormal) inverse allows of the
// long-double inverse, and the gaps stay untouched.
template <typename T>
void expectInversesNearTheTop(double tol) {
    std::mt19937 rng(99);
    // The canary fills all of the storage, including the gap columns, so any write there shows up.
    const T canary = T(-12345.5);
    int nearTop = 0;
    for (int trial = 0; trial < 400; ++trial) {
        // n ranges from 2 to 5, and step = n + 2 leaves two gap elements at the end of each row.
        // For n = 3, a holds 15 elements, and positions 3 and 4 of each row are gaps.
        const int n = 2 + int(rng() % 4), step = n + 2;
        std::vector<T> a(size_t(n) * step, canary);
        std::vector<long double> al(size_t(n) * n);
        bool overflows = false;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                // Elements are k/1000 times 2^max_exponent with k from -999 to 999. For float,
                // 0.999 times 2^128 is still below the largest finite value of about 0.99999994
                // times 2^128.
                const T v = std::ldexp(T(int(rng() % 1999) - 999) / T(1000), std::numeric_limits<T>::max_exponent);
                a[size_t(i) * step + j] = v;
                // al stores the already rounded T value, so the reference inverts exactly the
                // numbers the kernels see.
                al[size_t(i) * n + j] = v;
                // An element above max / 2 means adding two of them of like sign exceeds the
                // finite range. For example, 0.6 times 2^128 plus 0.6 times 2^128 gives 1.2 times
                // 2^128.
                overflows = overflows || std::fabs(double(v)) > double(std::numeric_limits<T>::max()) / 2;
            }
        const std::vector<long double> ref = referenceInverse(al, n);
        long double refMax = 0;
        // The bound below is scaled by the largest inverse element, so tiny elements of a large
        // inverse are held to an absolute bound.
        for (const long double v : ref) refMax = std::max(refMax, std::fabs(v));
        std::vector<uint32_t> piv(size_t(2) * n);
        std::vector<T> b = a;
        ASSERT_EQ(invertChecked(b.data(), step, n, piv.data()), QXB_STS_OK) << "trial " << trial;
        std::vector<T> c = a;
        ASSERT_EQ(invertKernel(c.data(), step, n, piv.data()), 1) << "trial " << trial;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < step; ++j) {
                const size_t at = size_t(i) * step + j;
                // Both forms must agree in value at every position, gaps included.
                EXPECT_EQ(b[at], c[at]) << "trial " << trial;
                if (j >= n) {
                    EXPECT_EQ(b[at], canary) << "trial " << trial << " gap of row " << i;
                    continue;
                }
                const long double err = std::fabs(static_cast<long double>(b[at]) - ref[size_t(i) * n + j]);
                // The four denorm_min terms let elements that land in the subnormal range, where
                // the spacing is fixed at denorm_min, pass despite rounding there.
                EXPECT_LE(err, tol * refMax + 4 * std::numeric_limits<T>::denorm_min())
                    << "trial " << trial << " element (" << i << ", " << j << ")";
            }
        // Adds 1 for each trial with an element above max / 2.
        nearTop += overflows;
    }
    // At least 100 of the 400 trials must hold such an element, so the set reaches sums near the
    // top of the range.
    EXPECT_GT(nearTop, 100);  // the set reaches the top of the range
}

TEST(BaseHostile15, InverseOfMatricesNearTheTopOfTheRange) {
    // Float gets a looser relative bound than double, matching its 24-bit significand against 53
    // bits.
    expectInversesNearTheTop<float>(2e-3);
    expectInversesNearTheTop<double>(1e-9);
}

}  // namespace
