// Corner transfer between two cameras on rig corner sets with exact poses and
// camera-frame points: the pairing is checked against the rig's truth (which
// capture and board each view shows), the plain form's rewrite against the
// original views, the id form's lists against the views each camera saw.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "qx_test_image.h"
#include "qxbi_corner_transfer.h"
#include "stereo_flow_fixture.h"

using namespace qxtest;

namespace {

constexpr float kSquare = 20.0f;

RigData MakeRig(int captures, int boards, double singleRatio = 0, uint32_t seed = 3) {
    RigConfig cfg = StereoPair(60);
    cfg.captures = captures;
    cfg.boardsPerCapture = boards;
    cfg.board.cols = 6;
    cfg.board.rows = 5;
    cfg.board.square = kSquare;
    cfg.singleCameraRatio = singleRatio;
    cfg.seed = seed;
    cfg.coverage = 0.9;
    return GenerateRig(cfg);
}

int MaxPoints(const CornerArrays& a, const CornerArrays& b) {
    int m = 4;
    for (const auto* s : {&a, &b})
        for (const FlowView& v : s->views) m = std::max(m, static_cast<int>(v.ids.size() / 2));
    return m;
}

// Scratch of exactly the size for the call's largest group and view.
Scratch TransferScratch(const std::vector<int32_t>& ga, const std::vector<int32_t>& gb, int points) {
    int32_t n = 0;
    for (size_t g = 0; g < ga.size(); ++g) n = std::max({n, ga[g], gb[g]});
    uint64_t bytes = 0;
    EXPECT_EQ(QXBI_Common_a_b_corners_remap_BufferSize(n, points, &bytes), QXB_STS_OK);
    return Scratch(bytes);
}

// (capture, board) of an output view, found by its first image point among
// the original views.
std::pair<int, int> Truth(const CornerArrays& orig, const float* firstPoint) {
    for (const FlowView& v : orig.views)
        if (v.points[0] == firstPoint[0] && v.points[1] == firstPoint[1]) return {v.capture, v.board};
    return {-1, -1};
}

int32_t RunPlain(CornerArrays& A, CornerArrays& B, std::vector<int32_t> ga, std::vector<int32_t> gb,
                 std::vector<int32_t>* pairs = nullptr) {
    Scratch s = TransferScratch(ga, gb, MaxPoints(A, B));
    std::vector<int32_t> pg(ga.size(), -1);
    EXPECT_EQ(
        QXBI_Common_a_b_corners_remap(&A.rec, &B.rec, ga.data(), gb.data(), A.cam.data(), B.cam.data(), A.poses.data(),
                                      B.poses.data(), pg.data(), static_cast<int32_t>(ga.size()), s.data(), kSquare),
        QXB_STS_OK);
    if (pairs) *pairs = pg;
    return A.rec.views;
}

struct Link {
    std::vector<int32_t> only0 = std::vector<int32_t>(40, -1), only1 = only0, common0 = only0, common1 = only0;
    QXBI_MULTI_CALIB_VIEW_LINK rec{};
    Link() {
        rec.only0 = only0.data();
        rec.only1 = only1.data();
        rec.common0 = common0.data();
        rec.common1 = common1.data();
    }
};

void RunId(const CornerArrays& A, const CornerArrays& B, const std::vector<int32_t>& ga, const std::vector<int32_t>& gb,
           Link* link, float u = kSquare) {
    Scratch s = TransferScratch(ga, gb, MaxPoints(A, B));
    ASSERT_EQ(QXBI_Common_a_b_corners_remap_id(&A.rec, &B.rec, ga.data(), gb.data(), A.cam.data(), B.cam.data(),
                                               A.poses.data(), B.poses.data(), nullptr, static_cast<int32_t>(ga.size()),
                                               &link->rec, s.data(), u),
              QXB_STS_OK);
}

// Shifts every camera-frame point of view v by d along x.
void ShiftView(CornerArrays& a, int v, float d) {
    for (size_t k = 0; k < a.views[v].cam.size(); k += 3) a.views[v].cam[k] += d;
}

}  // namespace

TEST(CornerTransfer, SameOrderKeepsSetsButIndicesFlagsAndPatterns) {
    const RigData rig = MakeRig(8, 1);
    CornerArrays A = FromRig(rig, 0), B = FromRig(rig, 1);
    ASSERT_EQ(A.views.size(), 8u);
    for (FlowView& v : B.views) v.rows = 6;  // B reports a taller pattern
    A.pack(8);
    B.pack(8);
    const CornerArrays A0 = A, B0 = B;
    std::vector<int32_t> pairs;
    ASSERT_EQ(RunPlain(A, B, GroupCounts(A0, 8), GroupCounts(B0, 8), &pairs), 8);
    EXPECT_EQ(B.rec.views, 8);
    EXPECT_EQ(pairs, std::vector<int32_t>(8, 1));
    for (const auto& [out, orig] : {std::make_pair(&A, &A0), std::make_pair(&B, &B0)}) {
        EXPECT_EQ(out->ids, orig->ids);
        EXPECT_EQ(out->points, orig->points);
        EXPECT_EQ(out->counts, orig->counts);
        for (int k = 0; k < 8; ++k) {
            EXPECT_EQ(out->imageIndex[k], k);
            EXPECT_EQ(out->used[k], 1u);
            EXPECT_EQ(out->patterns[2 * k], 6);
            EXPECT_EQ(out->patterns[2 * k + 1], 6);
        }
    }
}

TEST(CornerTransfer, TwoBoardsPerGroupInOppositeOrdersLineUp) {
    const RigData rig = MakeRig(6, 2, 0, 11);
    CornerArrays A = FromRig(rig, 0), B = FromRig(rig, 1);
    // B lists the two boards of every capture the other way round.
    for (size_t v = 0; v + 1 < B.views.size(); v += 2)
        if (B.views[v].capture == B.views[v + 1].capture) std::swap(B.views[v], B.views[v + 1]);
    B.pack(6);
    const CornerArrays A0 = A, B0 = B;
    const std::vector<int32_t> ga = GroupCounts(A0, 6), gb = GroupCounts(B0, 6);
    ASSERT_EQ(ga, gb);
    std::vector<int32_t> pairs;
    const int32_t n = RunPlain(A, B, ga, gb, &pairs);
    EXPECT_EQ(n, static_cast<int32_t>(A0.views.size()));
    EXPECT_EQ(pairs, ga);
    int64_t pa = 0, pb = 0;
    for (int k = 0; k < n; ++k) {
        const auto ta = Truth(A0, &A.points[2 * pa]), tb = Truth(B0, &B.points[2 * pb]);
        EXPECT_NE(ta.first, -1);
        EXPECT_EQ(ta, tb) << "output view " << k;
        pa += A.counts[k];
        pb += B.counts[k];
    }
    // B's views really were swapped: the first output B view is the second
    // original one.
    EXPECT_EQ(B.counts[0], B0.counts[1]);
    EXPECT_EQ(std::vector<float>(B.points.begin(), B.points.begin() + 2 * B.counts[0]),
              std::vector<float>(B0.points.begin() + 2 * B0.counts[0],
                                 B0.points.begin() + 2 * (B0.counts[0] + B0.counts[1])));
}

// Cases of one group each (or one board per group) in which a view must stay
// unpaired: a partner farther than 4u, fewer than 4 common ids, two A views
// competing for one B view.
TEST(CornerTransfer, UnpairedViews) {
    struct Case {
        const char* name;
        int captures;
        void (*edit)(CornerArrays& A, CornerArrays& B);
        std::vector<std::pair<int, int>> pairs;  // (A view, B view) over all groups
    };
    const Case cases[] = {
        {"partner 5u away",
         6,
         [](CornerArrays&, CornerArrays& B) { ShiftView(B, 2, 5 * kSquare); },
         {{0, 0}, {1, 1}, {3, 3}, {4, 4}, {5, 5}}},
        {"partner 3u away pairs",
         6,
         [](CornerArrays&, CornerArrays& B) { ShiftView(B, 2, 3 * kSquare); },
         {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}},
        {"3 common ids",
         6,
         [](CornerArrays&, CornerArrays& B) {
             FlowView& v = B.views[1];
             v.ids.resize(6), v.points.resize(6), v.cam.resize(9);
         },
         {{0, 0}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}},
        {"4 common ids pair",
         6,
         [](CornerArrays&, CornerArrays& B) {
             FlowView& v = B.views[1];
             v.ids.resize(8), v.points.resize(8), v.cam.resize(12);
         },
         {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}},
        // Capture 2 gets a second A view of the same board, 0.5u off, listed
        // first: the closer second view takes the B view.
        {"closer A view listed second wins",
         6,
         [](CornerArrays& A, CornerArrays&) {
             FlowView off = A.views[2];
             for (size_t k = 0; k < off.cam.size(); k += 3) off.cam[k] += 0.5f * kSquare;
             A.views.insert(A.views.begin() + 2, off);
         },
         {{0, 0}, {1, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 5}}},
        // The same off view listed second: the first (exact) view takes it.
        {"closer A view listed first wins",
         6,
         [](CornerArrays& A, CornerArrays&) {
             FlowView off = A.views[2];
             for (size_t k = 0; k < off.cam.size(); k += 3) off.cam[k] += 0.5f * kSquare;
             A.views.insert(A.views.begin() + 3, off);
         },
         {{0, 0}, {1, 1}, {2, 2}, {4, 3}, {5, 4}, {6, 5}}},
        // Capture 2 gets a second, clean copy of B's view listed after one
        // with a corner of unknown (NaN) position: the clean copy pairs.
        {"NaN corner does not hide the clean partner",
         6,
         [](CornerArrays&, CornerArrays& B) {
             B.views.insert(B.views.begin() + 3, B.views[2]);
             B.views[2].cam[4] = NAN;
         },
         {{0, 0}, {1, 1}, {2, 3}, {3, 4}, {4, 5}, {5, 6}}},
        // A corrupt pattern size far beyond the ids, once with the ids in
        // order (pairs) and once with two of them swapped (cannot pair).
        {"huge pattern, ids in order",
         6,
         [](CornerArrays&, CornerArrays& B) { B.views[1].cols = B.views[1].rows = INT32_MAX; },
         {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}},
        {"huge pattern, ids out of order",
         6,
         [](CornerArrays&, CornerArrays& B) {
             FlowView& v = B.views[1];
             v.cols = v.rows = INT32_MAX;
             std::swap(v.ids[0], v.ids[2]);
             std::swap(v.ids[1], v.ids[3]);
         },
         {{0, 0}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}},
        // Two identical A views: the first one visited takes the B view.
        {"tie goes to the first A view",
         6,
         [](CornerArrays& A, CornerArrays&) { A.views.insert(A.views.begin() + 2, A.views[2]); },
         {{0, 0}, {1, 1}, {2, 2}, {4, 3}, {5, 4}, {6, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RigData rig = MakeRig(c.captures, 1, 0, 5);
        CornerArrays A = FromRig(rig, 0), B = FromRig(rig, 1);
        c.edit(A, B);
        A.pack(c.captures);
        B.pack(c.captures);
        const std::vector<int32_t> ga = GroupCounts(A, c.captures), gb = GroupCounts(B, c.captures);
        // Id form: pairs and unpaired lists.
        Link link;
        RunId(A, B, ga, gb, &link);
        ASSERT_EQ(link.rec.countBoth, static_cast<int32_t>(c.pairs.size()));
        std::vector<bool> inA(A.views.size()), inB(B.views.size());
        for (size_t k = 0; k < c.pairs.size(); ++k) {
            EXPECT_EQ(link.common0[k], c.pairs[k].first);
            EXPECT_EQ(link.common1[k], c.pairs[k].second);
            inA[c.pairs[k].first] = inB[c.pairs[k].second] = true;
        }
        std::vector<int32_t> onlyA, onlyB;
        for (size_t v = 0; v < inA.size(); ++v)
            if (!inA[v]) onlyA.push_back(static_cast<int32_t>(v));
        for (size_t v = 0; v < inB.size(); ++v)
            if (!inB[v]) onlyB.push_back(static_cast<int32_t>(v));
        EXPECT_EQ(std::vector<int32_t>(link.only0.begin(), link.only0.begin() + link.rec.count0), onlyA);
        EXPECT_EQ(std::vector<int32_t>(link.only1.begin(), link.only1.begin() + link.rec.count1), onlyB);
        // Plain form: the paired views, in pair order.
        const CornerArrays A0 = A, B0 = B;
        ASSERT_EQ(RunPlain(A, B, ga, gb), static_cast<int32_t>(c.pairs.size()));
        int64_t pa = 0, pb = 0;
        for (size_t k = 0; k < c.pairs.size(); ++k) {
            const FlowView& va = A0.views[c.pairs[k].first];
            const FlowView& vb = B0.views[c.pairs[k].second];
            EXPECT_EQ(std::vector<float>(A.points.begin() + 2 * pa, A.points.begin() + 2 * pa + va.points.size()),
                      va.points);
            EXPECT_EQ(std::vector<int32_t>(B.ids.begin() + 2 * pb, B.ids.begin() + 2 * pb + vb.ids.size()), vb.ids);
            pa += A.counts[k];
            pb += B.counts[k];
        }
    }
}

// Exact arithmetic (identity poses, dyadic coordinates): the first A view,
// 2^-22 off, keeps the B view although the second one, 2^-23 off, is closer,
// because it is not closer by more than FLT_EPSILON (2^-23).
TEST(CornerTransfer, CloserByLessThanEpsilonDoesNotTakeOver) {
    CornerArrays A, B;
    auto view = [](float dx, float tag) {
        FlowView v;
        v.cols = v.rows = 2;
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c) {
                v.ids.insert(v.ids.end(), {c, r});
                v.points.insert(v.points.end(), {c + tag, float(r)});
                v.cam.insert(v.cam.end(), {0.25f * c + dx, 0.25f * r, 0.5f});
            }
        const float I[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0.5f, 0, 0, 0, 1};
        std::copy(I, I + 16, v.pose);
        return v;
    };
    A.views = {view(std::ldexp(1.0f, -22), 10), view(std::ldexp(1.0f, -23), 20)};
    B.views = {view(0.0f, 30)};
    A.pack(2);
    B.pack(2);
    const CornerArrays A0 = A;
    Scratch s = TransferScratch({2}, {1}, 4);
    const int32_t ga = 2, gb = 1;
    ASSERT_EQ(QXBI_Common_a_b_corners_remap(&A.rec, &B.rec, &ga, &gb, A.cam.data(), B.cam.data(), A.poses.data(),
                                            B.poses.data(), nullptr, 1, s.data(), 1.0f),
              QXB_STS_OK);
    ASSERT_EQ(A.rec.views, 1);
    EXPECT_EQ(A.cam, A0.cam);  // camera-frame points are only read
    // The kept A view is the first one.
    EXPECT_EQ(A.points[0], 10.0f);
}

TEST(CornerTransfer, NoGroupsEmptiesBothSets) {
    const RigData rig = MakeRig(6, 1);
    CornerArrays A = FromRig(rig, 0), B = FromRig(rig, 1);
    Scratch s = TransferScratch({1}, {1}, MaxPoints(A, B));
    const int32_t g = 1;
    EXPECT_EQ(_QXBI_Common_a_b_corners_remap(&A.rec, &B.rec, &g, &g, A.cam.data(), B.cam.data(), A.poses.data(),
                                             B.poses.data(), nullptr, 0, s.data(), kSquare),
              0);
    EXPECT_EQ(A.rec.views, 0);
    EXPECT_EQ(B.rec.views, 0);
    Link link;
    link.rec.countBoth = link.rec.count0 = link.rec.count1 = 7;
    _QXBI_Common_a_b_corners_remap_id(&A.rec, &B.rec, &g, &g, A.cam.data(), B.cam.data(), A.poses.data(),
                                      B.poses.data(), nullptr, 0, &link.rec, s.data(), kSquare);
    EXPECT_EQ(link.rec.countBoth, 0);
    EXPECT_EQ(link.rec.count0, 0);
    EXPECT_EQ(link.rec.count1, 0);
}

TEST(CornerTransfer, BufferSize) {
    struct Case {
        int32_t views, points;
        QXB_ALG_STATUS status;
        uint64_t bytes;  // 0: only written
    };
    const Case cases[] = {
        {15, 2500, QXB_STS_OK, 1413248},    {16, 2500, QXB_STS_OK, 0},       {40, 2500, QXB_STS_OK, 0},
        {41, 2500, QXB_STS_ERR_BAD_ARG, 0}, {15, 3, QXB_STS_ERR_BAD_ARG, 0}, {15, 2501, QXB_STS_ERR_BAD_ARG, 0},
    };
    uint64_t prev = 0;
    for (const Case& c : cases) {
        uint64_t bytes = 7;
        EXPECT_EQ(QXBI_Common_a_b_corners_remap_BufferSize(c.views, c.points, &bytes), c.status) << c.views;
        if (c.status != QXB_STS_OK) {
            EXPECT_EQ(bytes, 7u);
            continue;
        }
        if (c.bytes) {
            EXPECT_EQ(bytes, c.bytes);
        }
        EXPECT_GT(bytes, prev);
        prev = bytes;
    }
    EXPECT_EQ(QXBI_Common_a_b_corners_remap_BufferSize(15, 2500, nullptr), QXB_STS_ERR_NULL_PTR);
}

// One group of 40 views per camera (the stereo flow's call), and 16 views:
// the scratch is exactly the size reported for the group, so any carve
// beyond it shows under AddressSanitizer.
TEST(CornerTransfer, OneLargeGroupFitsItsReportedScratch) {
    for (int n : {16, 40}) {
        SCOPED_TRACE(n);
        const RigData rig = MakeRig(n, 1, 0, 21);
        CornerArrays A = FromRig(rig, 0), B = FromRig(rig, 1);
        ASSERT_EQ(static_cast<int>(A.views.size()), n);
        const std::vector<int32_t> ga{n}, gb{n};
        Link link;
        RunId(A, B, ga, gb, &link);
        ASSERT_EQ(link.rec.countBoth, n);
        EXPECT_EQ(link.rec.count0, 0);
        EXPECT_EQ(link.rec.count1, 0);
        for (int k = 0; k < n; ++k) {
            EXPECT_EQ(link.common0[k], k);
            EXPECT_EQ(link.common1[k], k);
        }
        EXPECT_EQ(RunPlain(A, B, ga, gb), n);
    }
}

// Views seen by one camera only, all views in one group (as the stereo flow
// links them): every link pair shows the same board, and the views left out
// are exactly those of captures the other camera did not keep.
TEST(CornerTransfer, IdFormWithViewsOfOneCameraOnly) {
    const RigData rig = MakeRig(14, 1, 0.35, 8);
    CornerArrays A = FromRig(rig, 0), B = FromRig(rig, 1);
    std::vector<int> capsA, capsB;
    for (const FlowView& v : A.views) capsA.push_back(v.capture);
    for (const FlowView& v : B.views) capsB.push_back(v.capture);
    ASSERT_NE(capsA, capsB);
    Link link;
    RunId(A, B, {A.rec.views}, {B.rec.views}, &link);
    std::vector<int32_t> only0, only1;
    for (size_t v = 0; v < capsA.size(); ++v)
        if (std::find(capsB.begin(), capsB.end(), capsA[v]) == capsB.end()) only0.push_back(static_cast<int32_t>(v));
    for (size_t v = 0; v < capsB.size(); ++v)
        if (std::find(capsA.begin(), capsA.end(), capsB[v]) == capsA.end()) only1.push_back(static_cast<int32_t>(v));
    EXPECT_FALSE(only0.empty() && only1.empty());
    EXPECT_EQ(link.rec.countBoth, static_cast<int32_t>(capsA.size() - only0.size()));
    for (int k = 0; k < link.rec.countBoth; ++k) EXPECT_EQ(capsA[link.common0[k]], capsB[link.common1[k]]);
    EXPECT_EQ(std::vector<int32_t>(link.only0.begin(), link.only0.begin() + link.rec.count0), only0);
    EXPECT_EQ(std::vector<int32_t>(link.only1.begin(), link.only1.begin() + link.rec.count1), only1);
}

// Two cameras whose captures overlap in 0, 1, 2 or all boards, all views in
// one group and the unit 1 as the stereo flow links them. Every candidate
// transform maps its own pair of views exactly onto each other, so only a
// transform that also carries a second board origin within 4u of a board
// origin may pair anything: with no or one common board nothing pairs (the
// chosen candidate used to pair its own two different boards, or the one
// common board unchecked); from two common boards on, exactly the views of
// the common captures pair.
TEST(CornerTransfer, LinkNeedsTwoCommonBoards) {
    const RigData rig = MakeRig(12, 1, 0, 5);
    struct Case {
        int endA, beginB;  // A keeps captures below endA, B those from beginB
    };
    for (const Case& c : {Case{6, 6}, Case{7, 6}, Case{7, 5}, Case{12, 0}}) {
        SCOPED_TRACE(testing::Message() << "A below " << c.endA << ", B from " << c.beginB);
        CornerArrays A = FromRig(rig, 0), B = FromRig(rig, 1);
        std::erase_if(A.views, [&](const FlowView& v) { return v.capture >= c.endA; });
        std::erase_if(B.views, [&](const FlowView& v) { return v.capture < c.beginB; });
        A.pack(12);
        B.pack(12);
        ASSERT_GE(A.rec.views, 5);
        ASSERT_GE(B.rec.views, 5);
        std::vector<std::pair<int32_t, int32_t>> expected;
        for (int32_t a = 0; a < A.rec.views; ++a)
            for (int32_t b = 0; b < B.rec.views; ++b)
                if (A.views[a].capture == B.views[b].capture) expected.emplace_back(a, b);
        if (c.endA - c.beginB <= 2) {
            ASSERT_EQ(expected.size(), static_cast<size_t>(c.endA - c.beginB));
        }
        if (expected.size() < 2) expected.clear();
        Link link;
        RunId(A, B, {A.rec.views}, {B.rec.views}, &link, 1.0f);
        std::vector<std::pair<int32_t, int32_t>> pairs;
        for (int k = 0; k < link.rec.countBoth; ++k) pairs.emplace_back(link.common0[k], link.common1[k]);
        EXPECT_EQ(pairs, expected);
        EXPECT_EQ(link.rec.count0, A.rec.views - static_cast<int32_t>(expected.size()));
        EXPECT_EQ(link.rec.count1, B.rec.views - static_cast<int32_t>(expected.size()));
    }
}

TEST(CornerTransfer, CheckedFormsRefuse) {
    const RigData rig = MakeRig(6, 1);
    CornerArrays A = FromRig(rig, 0), B = FromRig(rig, 1);
    Scratch s = TransferScratch({6}, {6}, MaxPoints(A, B));
    std::vector<int32_t> g{6, 0}, over{7}, neg{-1}, split{3, 4};
    Link link;
    auto plain = [&](QXBI_CALIB_CORNERS* a, const int32_t* ga, const float* posesB, int32_t groups, float u) {
        return QXBI_Common_a_b_corners_remap(a, &B.rec, ga, g.data(), A.cam.data(), B.cam.data(), A.poses.data(),
                                             posesB, nullptr, groups, s.data(), u);
    };
    auto id = [&](QXBI_CALIB_CORNERS* a, const int32_t* ga, const float* posesB, int32_t groups,
                  QXBI_MULTI_CALIB_VIEW_LINK* l) {
        return QXBI_Common_a_b_corners_remap_id(a, &B.rec, ga, g.data(), A.cam.data(), B.cam.data(), A.poses.data(),
                                                posesB, nullptr, groups, l, s.data(), kSquare);
    };
    QXBI_CALIB_CORNERS many = A.rec, nullIds = A.rec, few = A.rec;
    many.views = 41;
    nullIds.boardIds = nullptr;
    few.views = 4;
    QXBI_MULTI_CALIB_VIEW_LINK badLink = link.rec;
    badLink.common1 = nullptr;
    const float* P = B.poses.data();
    EXPECT_EQ(plain(nullptr, g.data(), P, 1, kSquare), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(plain(&A.rec, g.data(), nullptr, 1, kSquare), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(plain(&nullIds, g.data(), P, 1, kSquare), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(plain(&many, g.data(), P, 1, kSquare), QXB_STS_ERR_BAD_ARG);
    EXPECT_EQ(plain(&A.rec, g.data(), P, 41, kSquare), QXB_STS_ERR_BAD_ARG);
    EXPECT_EQ(plain(&A.rec, g.data(), P, 1, 1e-8f), QXB_STS_ERR_BAD_ARG);
    EXPECT_EQ(plain(&A.rec, over.data(), P, 1, kSquare), QXB_STS_ERR_BAD_ARG);
    EXPECT_EQ(plain(&A.rec, neg.data(), P, 1, kSquare), QXB_STS_ERR_BAD_ARG);
    EXPECT_EQ(id(&A.rec, g.data(), nullptr, 1, &link.rec), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(id(&nullIds, g.data(), P, 1, &link.rec), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(id(&few, g.data(), P, 1, &link.rec), QXB_STS_ERR_BAD_ARG);
    EXPECT_EQ(id(&many, g.data(), P, 1, &link.rec), QXB_STS_ERR_BAD_ARG);
    EXPECT_EQ(id(&A.rec, g.data(), P, 1, nullptr), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(id(&A.rec, g.data(), P, 1, &badLink), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(id(&A.rec, split.data(), P, 2, &link.rec), QXB_STS_ERR_BAD_ARG);  // 3 + 4 > 6
    EXPECT_EQ(id(&A.rec, g.data(), P, 1, &link.rec), QXB_STS_OK);
    EXPECT_EQ(link.rec.countBoth, 6);
}
