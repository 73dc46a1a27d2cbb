// Run-length labelling, holes, domain selection, removal, sorting, measures
// and painting, against a flood-fill oracle and hand-made fixtures.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "qxbi_region.h"
#include "test_region_util.h"

namespace {

using qxtest::Form;
using qxtest::Labelled;

std::vector<uint8_t> fromRows(const std::vector<const char*>& rows) {
    std::vector<uint8_t> img;
    for (const char* r : rows)
        for (const char* c = r; *c; ++c) img.push_back(*c == '.' ? 0 : uint8_t(*c - '0'));
    return img;
}

// First run of domain k as (row, first).
std::pair<int, int> head(const QXBI_DOMAIN_ARRAY* m, int k) { return {m->domains[k]->row, m->domains[k]->first}; }

TEST(RegionLabel, UShapeIsNamedAfterItsMergedClass) {
    // Row 0: 10-12 and 20; row 1: 0-2, 10-12, 20; row 2: 0-12. Labels 1 and 3
    // merge into the class named 3, so the single column (label 2) comes first.
    const int w = 21, h = 3;
    std::vector<uint8_t> img(size_t(w) * h, 0);
    auto set = [&](int y, int a, int b) { std::fill(img.begin() + y * w + a, img.begin() + y * w + b + 1, 1); };
    set(0, 10, 12);
    set(0, 20, 20);
    set(1, 0, 2);
    set(1, 10, 12);
    set(1, 20, 20);
    set(2, 0, 12);
    for (Form f : {Form::kPlain, Form::kSse}) {
        for (uint32_t conn : {4u, 8u}) {
            Labelled L;
            qxtest::label(img.data(), w, w, h, conn, L, f);
            ASSERT_EQ(L.model->domainCount, 2);
            EXPECT_EQ(head(L.model, 0), std::make_pair(0, 20));
            EXPECT_EQ(head(L.model, 1), std::make_pair(0, 10));
            uint32_t a0 = 0, a1 = 0;
            _QXBI_DomainArea(&L.model->domains[0], &a0);
            _QXBI_DomainArea(&L.model->domains[1], &a1);
            EXPECT_EQ(a0, 2u);
            EXPECT_EQ(a1, 3u + 6u + 13u);
            qxtest::checkInvariants(L.model);
        }
    }
}

TEST(RegionLabel, FixturesOfConnectivity) {
    struct Case {
        std::vector<const char*> rows;
        uint32_t conn;
        int domains;
    };
    const Case cases[] = {
        {{"1.", ".1"}, 4, 2},
        {{"1.", ".1"}, 8, 1},
        {{".1", "1."}, 4, 2},
        {{".1", "1."}, 8, 1},
        {{"...", "..."}, 8, 0},
        {{"1", "1", ".", "1"}, 4, 2},         // one pixel wide
        {{"11.1.111"}, 8, 3},                 // one pixel high
        {{"1.1.1", ".....", "1.1.1"}, 8, 6},  // odd size: more domains than the old capacity
        {{"1"}, 4, 1},
    };
    for (const Case& c : cases) {
        const int w = int(std::strlen(c.rows[0])), h = int(c.rows.size());
        const std::vector<uint8_t> img = fromRows(c.rows);
        Labelled L;
        qxtest::label(img.data(), w, w, h, c.conn, L);
        EXPECT_EQ(L.model->domainCount, c.domains) << c.rows[0] << " conn " << c.conn;
        qxtest::checkInvariants(L.model);
    }
}

TEST(RegionLabel, MultiClassJoinsEqualValuesOnly) {
    // Rows 3 3 3 1 1 3 / 3 1 0 0 3 1 at connectivity 8: the 1 at column 5 of
    // row 1 joins the 1-run of row 0 through the corner; four domains.
    const std::vector<uint8_t> img = {3, 3, 3, 1, 1, 3, 3, 1, 0, 0, 3, 1};
    for (Form f : {Form::kPlain, Form::kSse}) {
        Labelled L;
        qxtest::label(img.data(), 6, 6, 2, 8, L, f, true);
        ASSERT_EQ(L.model->domainCount, 4);
        qxtest::checkInvariants(L.model);
        const std::vector<int> lab = qxtest::modelLabels(L.model, 6, 2);
        EXPECT_EQ(lab[3], lab[6 + 5]);
        EXPECT_EQ(lab[5], lab[6 + 4]);  // the 3s at (5, 0) and (4, 1) touch at a corner
        EXPECT_NE(lab[6 + 1], lab[3]);  // the 1 at (1, 1) touches no 1
        EXPECT_EQ(L.model->runs[0].cls, 3);
    }
    // Touching runs of values 1 and 2 in one row stay apart.
    const std::vector<uint8_t> row = {1, 1, 2, 2, 1};
    Labelled L;
    qxtest::label(row.data(), 5, 5, 1, 4, L, Form::kPlain, true);
    EXPECT_EQ(L.model->domainCount, 3);
}

// Random images (densities 0.1 to 0.9, odd sizes, 1-wide, tall) against the
// flood-fill oracle, for both connectivities, both forms and the multi-class
// labelling of images with three values.
TEST(RegionLabel, RandomImagesMatchFloodFill) {
    const int sizes[][2] = {{1, 1}, {1, 37}, {37, 1}, {5, 3}, {17, 63}, {33, 31}, {64, 48}, {7, 120}, {130, 9}};
    uint32_t seed = 1;
    for (const auto& sz : sizes) {
        const int w = sz[0], h = sz[1];
        for (double density : {0.1, 0.3, 0.5, 0.7, 0.9}) {
            const std::vector<uint8_t> img = qxtest::randomBinary(w, h, density, seed++);
            for (int conn : {4, 8}) {
                std::vector<int> ref;
                const int n = qxtest::floodLabel(img, w, h, conn, ref);
                for (Form f : {Form::kPlain, Form::kSse}) {
                    Labelled L;
                    qxtest::label(img.data(), w, w, h, uint32_t(conn), L, f);
                    qxtest::checkInvariants(L.model);
                    EXPECT_TRUE(qxtest::samePartition(qxtest::modelLabels(L.model, w, h), ref, L.model->domainCount, n))
                        << w << "x" << h << " d " << density << " conn " << conn;
                }
            }
            // Multi-class: values 0..3.
            std::vector<uint8_t> multi(img.size());
            std::mt19937 rng(seed);
            for (auto& p : multi) p = uint8_t(rng() % 4);
            for (int conn : {4, 8}) {
                std::vector<int> ref;
                const int n = qxtest::floodLabel(multi, w, h, conn, ref, true);
                Labelled L;
                qxtest::label(multi.data(), w, w, h, uint32_t(conn), L, Form::kSse, true);
                qxtest::checkInvariants(L.model);
                EXPECT_TRUE(qxtest::samePartition(qxtest::modelLabels(L.model, w, h), ref, L.model->domainCount, n));
            }
        }
    }
}

// The exported labelling steps, driven by hand, build the model that the
// labelling builds.
TEST(RegionLabel, StepsComposeToTheLabelling) {
    const int w = 37, h = 29;
    for (uint32_t conn : {4u, 8u}) {
        const std::vector<uint8_t> img = qxtest::randomBinary(w, h, 0.45, 11 + conn);
        Labelled ref;
        qxtest::label(img.data(), w, w, h, conn, ref);
        const QXBI_SIZE s{w, h};
        uint64_t mb = 0, sb = 0;
        _QXBI_FindDomainModelSize_8u(s, conn, &mb);
        _QXBI_FindDomainBufferSize_8u(s, conn, &sb);
        std::vector<uint8_t> block(mb), scratch(sb);
        auto* m = reinterpret_cast<QXBI_DOMAIN_ARRAY*>(block.data());
        QXBI_REG_InitFindDomainModel_8u(s, conn, m);
        QXBI_FIND_DOMAIN_CTX ctx{};
        uint64_t bytes = 0;
        QXBI_REG_alloc_find_domain_mem_8u(&ctx, s, conn, scratch.data(), &bytes, 0);
        EXPECT_EQ(bytes, sb);
        uint32_t n = 0;
        for (int y = 0; y < h; ++y) {
            uint32_t x = 0, k = 0;
            while (x < uint32_t(w)) {
                if (!img[size_t(y) * w + x]) {
                    ++x;
                    continue;
                }
                QXBI_REG_get_one_run_ext(img.data() + size_t(y) * w, w, &x, y, &m->runs[n++]);
                ++k;
            }
            m->runsPerRow[y] = k;
        }
        EXPECT_EQ(QXBI_REG_GetPreRunCount(m->runsPerRow, h), n);
        // classHeads: scratch of exactly runCount + 1 words, or none at all;
        // both give the reference labelling.
        std::vector<uint32_t> ranks(n + 1);
        for (uint32_t* heads : {ranks.data(), static_cast<uint32_t*>(nullptr)}) {
            std::memset(ctx.equiv, 0, (n + 1) * sizeof(QXBI_LABEL_EQUIV));
            uint32_t labels = 0;
            if (conn == 4)
                QXBI_REG_init_run_ext_label_conn4(m->runs, m->runsPerRow, n, uint32_t(h), &labels, ctx.equiv, heads);
            else
                QXBI_REG_init_run_ext_label_conn8(m->runs, m->runsPerRow, n, uint32_t(h), &labels, ctx.equiv, heads);
            QXBI_REG_set_domain_array_ext(n, s, labels, m);
            ASSERT_EQ(m->domainCount, ref.model->domainCount);
            ASSERT_EQ(m->runCount, ref.model->runCount);
            for (uint32_t i = 0; i < n; ++i) {
                EXPECT_EQ(m->runs[i].label, ref.model->runs[i].label);
                EXPECT_EQ(m->runs[i].next, ref.model->runs[i].next);
            }
            for (int k = 0; k < m->domainCount; ++k)
                EXPECT_EQ(m->domains[k] - m->runs, ref.model->domains[k] - ref.model->runs);
        }
    }
    // Flag 1 carves five blocks.
    QXBI_FIND_DOMAIN_CTX ctx{};
    uint64_t bytes = 0;
    QXBI_REG_alloc_find_domain_mem_8u(&ctx, QXBI_SIZE{8, 4}, 8, nullptr, &bytes, 1);
    EXPECT_EQ(bytes % 128, 0u);
    EXPECT_GT(bytes, 5u * 128u - 1u);
}

// Worst cases of the capacities: a checkerboard at connectivity 4 (every
// pixel its own domain, half the pixels foreground) in tall and odd images,
// and isolated pixels at even positions at connectivity 8. The blocks are
// exactly the reported sizes, so the sanitizer catches any overrun.
TEST(RegionLabel, WorstCaseCapacitiesHold) {
    const int sizes[][2] = {{3, 41}, {5, 3}, {9, 101}, {2, 50}, {31, 7}, {1, 9}};
    for (const auto& sz : sizes) {
        const int w = sz[0], h = sz[1];
        std::vector<uint8_t> board(size_t(w) * h), dots(size_t(w) * h, 0);
        int nBoard = 0, nDots = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                board[size_t(y) * w + x] = uint8_t((x + y + 1) & 1 ? 0 : 1);
                nBoard += board[size_t(y) * w + x];
                if (!(x & 1) && !(y & 1)) dots[size_t(y) * w + x] = 1, ++nDots;
            }
        for (Form f : {Form::kPlain, Form::kSse}) {
            Labelled L;
            qxtest::label(board.data(), w, w, h, 4, L, f);
            EXPECT_EQ(L.model->domainCount, nBoard) << w << "x" << h;
            qxtest::checkInvariants(L.model);
            qxtest::label(dots.data(), w, w, h, 8, L, f);
            EXPECT_EQ(L.model->domainCount, nDots) << w << "x" << h;
            qxtest::checkInvariants(L.model);
        }
        // Multi-class: every pixel a different value from its neighbours.
        std::vector<uint8_t> stripes(size_t(w) * h);
        for (int i = 0; i < w * h; ++i) stripes[i] = uint8_t(1 + (i % w + i / w) % 2);
        Labelled L;
        qxtest::label(stripes.data(), w, w, h, 4, L, Form::kPlain, true);
        EXPECT_EQ(L.model->domainCount, w * h);
    }
}

// Runs store rows and columns in 16 bits: of a larger image the first 65536
// columns and rows are labelled, and every run is a true piece of the image.
TEST(RegionLabel, ImagesBeyondRunCoordinatesLabelTheirFirst65536) {
    struct Case {
        int w, h;
        std::vector<std::array<int, 3>> spans;  // row, first, last
    };
    const std::vector<Case> cases = {{70000, 2, {{0, 65530, 65540}, {0, 69990, 69990}, {1, 3, 3}, {1, 65535, 65536}}},
                                     {2, 70000, {{0, 0, 0}, {65535, 1, 1}, {65536, 0, 1}, {69999, 0, 0}}}};
    for (const Case& c : cases) {
        std::vector<uint8_t> img(size_t(c.w) * c.h, 0), want(img.size(), 0);
        for (const auto& sp : c.spans)
            for (int x = sp[1]; x <= sp[2]; ++x) {
                img[size_t(sp[0]) * c.w + x] = 1;
                if (x < 65536 && sp[0] < 65536) want[size_t(sp[0]) * c.w + x] = 255;
            }
        for (Form f : {Form::kPlain, Form::kSse})
            for (bool multi : {false, true}) {
                Labelled L;
                qxtest::label(img.data(), c.w, c.w, c.h, 8, L, f, multi);
                qxtest::checkInvariants(L.model);
                for (int32_t i = 0; i < L.model->domainCount; ++i)
                    for (const QXBI_DOMAIN_RUN* r = L.model->domains[i]; r;
                         r = r->next < 0 ? nullptr : L.model->runs + r->next)
                        ASSERT_LE(r->first, r->last);
                std::vector<uint8_t> painted(img.size(), 7);
                _QXBI_GenDomainArrayImage_8u_C1R(painted.data(), c.w, QXBI_SIZE{c.w, c.h}, L.model);
                EXPECT_TRUE(painted == want) << c.w << "x" << c.h << " multi " << multi;
            }
    }
}

// A comb whose teeth join only at the bottom row: with merging that renames
// the smaller class into the larger one this stays fast; the names follow
// the rule that the merged class keeps a's name.
TEST(RegionLabel, CombMergesKeepOrder) {
    const int w = 2001, h = 400;
    std::vector<uint8_t> img(size_t(w) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; x += 2) img[size_t(y) * w + x] = 1;
    std::fill(img.end() - w, img.end(), 1);
    Labelled L;
    qxtest::label(img.data(), w, w, h, 8, L);
    ASSERT_EQ(L.model->domainCount, 1);
    uint32_t a = 0;
    _QXBI_DomainArea(&L.model->domains[0], &a);
    EXPECT_EQ(a, uint32_t(1001 * (h - 1) + w));
}

// Every third row merges a fresh two-label class (named after its left dot)
// with the one big class of the spine at column 4: moving the big class's
// members into the small one each time would cost quadratic time.
TEST(RegionLabel, SmallClassesAbsorbTheBigOne) {
    const int w = 5, h = 60000;
    std::vector<uint8_t> img(size_t(w) * h, 0);
    for (int y = 0; y < h; ++y) {
        uint8_t* r = img.data() + size_t(y) * w;
        r[4] = 1;
        if (y % 3 == 0) r[0] = r[2] = 1;         // fresh dots
        if (y % 3 == 1) std::fill(r, r + w, 1);  // joins dots and spine
    }
    Labelled L;
    qxtest::label(img.data(), w, w, h, 4, L, Form::kSse);
    ASSERT_EQ(L.model->domainCount, 1);
    qxtest::checkInvariants(L.model);
}

TEST(RegionHoles, MatchComplementMinusBorderFlood) {
    const int sizes[][2] = {{1, 1}, {3, 3}, {16, 9}, {31, 33}, {64, 40}};
    uint32_t seed = 100;
    for (const auto& sz : sizes) {
        const int w = sz[0], h = sz[1];
        for (double density : {0.4, 0.6, 0.8}) {
            const std::vector<uint8_t> img = qxtest::randomBinary(w, h, density, seed++);
            // Oracle: 8-connected background components not touching the border box.
            std::vector<uint8_t> comp(img.size());
            for (size_t i = 0; i < img.size(); ++i) comp[i] = img[i] ^ 1;
            std::vector<int> lab;
            const int n = qxtest::floodLabel(comp, w, h, 8, lab);
            std::vector<char> border(size_t(n), 0);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    if ((x == 0 || y == 0 || x == w - 1 || y == h - 1) && lab[size_t(y) * w + x] >= 0)
                        border[lab[size_t(y) * w + x]] = 1;
            std::vector<uint8_t> filled(img);
            int holes = 0;
            for (int k = 0; k < n; ++k) holes += !border[k];
            for (size_t i = 0; i < img.size(); ++i)
                if (lab[i] >= 0 && !border[lab[i]]) filled[i] = 1;

            const QXBI_SIZE s{w, h};
            uint64_t mb = 0, sb = 0, fb = 0;
            _QXBI_FindHoleModelSize_8u(s, &mb);
            _QXBI_FindHoleBufferSize_8u(s, &sb);
            std::vector<uint8_t> model(mb), scratch(sb);
            QXBI_DOMAIN_ARRAY* out = nullptr;
            _QXBI_FindHole_8u_C1R(img.data(), w, s, reinterpret_cast<QXBI_DOMAIN_ARRAY*>(model.data()), scratch.data(),
                                  &out);
            ASSERT_EQ(out->domainCount, holes);
            const std::vector<int> hl = qxtest::modelLabels(out, w, h);
            for (size_t i = 0; i < img.size(); ++i) ASSERT_EQ(hl[i] >= 0, filled[i] && !img[i]);

            _QXBI_FillHoleRegionBufferSize_8u(s, &fb);
            std::vector<uint8_t> buf(fb), dst(img.size(), 7);
            _QXBI_FillHoleRegion_8u_C1R(img.data(), w, dst.data(), w, s, buf.data());
            EXPECT_EQ(dst, filled);
        }
    }
}

TEST(RegionHoles, DiagonalGapAndMaskConvention) {
    // The pocket at (1, 1) reaches the border only through a diagonal gap.
    const std::vector<uint8_t> img = fromRows({"111", "101", "110"});
    const QXBI_SIZE s{3, 3};
    uint64_t mb = 0, sb = 0, fb = 0;
    _QXBI_FindHoleModelSize_8u(s, &mb);
    _QXBI_FindHoleBufferSize_8u(s, &sb);
    _QXBI_FillHoleRegionBufferSize_8u(s, &fb);
    std::vector<uint8_t> model(mb), scratch(sb), buf(fb), dst(9);
    QXBI_DOMAIN_ARRAY* out = nullptr;
    _QXBI_FindHole_8u_C1R(img.data(), 3, s, reinterpret_cast<QXBI_DOMAIN_ARRAY*>(model.data()), scratch.data(), &out);
    EXPECT_EQ(out->domainCount, 0);
    // A ring of 255 around a 0: 0/255 input finds no hole; the fill output is 0/1.
    const std::vector<uint8_t> ring = {255, 255, 255, 255, 0, 255, 255, 255, 255};
    _QXBI_FindHole_8u_C1R(ring.data(), 3, s, reinterpret_cast<QXBI_DOMAIN_ARRAY*>(model.data()), scratch.data(), &out);
    EXPECT_EQ(out->domainCount, 0);
    _QXBI_FillHoleRegion_8u_C1R(ring.data(), 3, dst.data(), 3, s, buf.data());
    EXPECT_EQ(dst, std::vector<uint8_t>({1, 1, 1, 1, 0, 1, 1, 1, 1}));
}

TEST(RegionDomains, SelectRemoveAndMeasures) {
    // Three domains at connectivity 4: a single pixel, a 1x4 bar and a 3x2 block.
    const std::vector<uint8_t> img = fromRows({"1....1", ".111.1", ".111.1", ".....1"});
    Labelled L;
    qxtest::label(img.data(), 6, 6, 4, 4, L);
    QXBI_DOMAIN_ARRAY* m = L.model;
    ASSERT_EQ(m->domainCount, 3);
    uint32_t count = 0;
    _QXBI_DomainCount(m, &count);
    EXPECT_EQ(count, 3u);
    QXBI_DOMAIN d0;
    _QXBI_SelectDomainIndex(m, 0, &d0);
    EXPECT_EQ(QXBI_REG_GetDomainArrPointer(d0), m);
    uint32_t area = 0;
    QXBI_RECT r;
    float c[2];
    _QXBI_DomainBoundRectAndArea(d0, &area, &r);
    _QXBI_DomainCenter(d0, c);
    EXPECT_EQ(area, 1u);
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.y, 0);
    EXPECT_EQ(r.width, 1);
    EXPECT_EQ(r.height, 1);
    EXPECT_FLOAT_EQ(c[0], 0.5f);
    EXPECT_FLOAT_EQ(c[1], 0.5f);

    uint64_t db = 0;
    // The largest width: the domain bound (w + 1)(h + 1) / 2 must not wrap.
    _QXBI_SelectDomainAreaDstSize(QXBI_SIZE{INT32_MAX, 1}, &db);
    EXPECT_EQ(db, uint64_t{1} << 33);
    _QXBI_SortDomainBufferSize(QXBI_SIZE{1, INT32_MAX}, &db);
    EXPECT_EQ(db, (uint64_t{16} << 31) + 2 * (uint64_t{8} << 31));
    _QXBI_SelectDomainAreaDstSize(QXBI_SIZE{6, 4}, &db);
    std::vector<uint32_t> idx(db / 4);
    _QXBI_SelectDomainArea(m, 2, 6, idx.data(), &count);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(idx[0], 1u);
    EXPECT_EQ(idx[1], 2u);
    _QXBI_SelectDomainArea(m, 5, 4, idx.data(), &count);
    EXPECT_EQ(count, 0u);

    const uint32_t runsBefore = m->runCount;
    QXBI_DOMAIN_RUN* removedFirst = m->domains[1];
    _QXBI_RemoveDomain(m, 1);
    EXPECT_EQ(m->domainCount, 2);
    EXPECT_EQ(m->runCount, runsBefore - 4);
    EXPECT_EQ(removedFirst->label, -1);
    EXPECT_EQ(m->domains[2], nullptr);
    EXPECT_EQ(m->domains[1]->label, 1);
    _QXBI_DomainArea(&m->domains[1], &area);
    EXPECT_EQ(area, 6u);
    EXPECT_EQ(QXBI_REG_GetPreRunCount(m->runsPerRow, 0), 0u);

    // Painting.
    std::vector<uint8_t> dst(24, 9);
    _QXBI_GenDomainArrayImage_8u_C1R(dst.data(), 6, QXBI_SIZE{6, 4}, m);
    EXPECT_EQ(std::count(dst.begin(), dst.end(), 255), 7);
    std::vector<uint8_t> roi(6, 0);
    _QXBI_DrawDomainROI_8u_C1IR(roi.data(), QXBI_POINT{1, 1}, 3, &m->domains[1]);
    EXPECT_EQ(roi, std::vector<uint8_t>(6, 255));
}

// A multi-class model has up to one domain per pixel, more than
// ((w + 1)(h + 1)) >> 1: selection and sort buffers of the reported sizes hold them.
TEST(RegionDomains, MultiClassSelectAndSortFit) {
    const int w = 7, h = 5;
    std::vector<uint8_t> img(size_t(w) * h);
    for (int i = 0; i < w * h; ++i) img[i] = uint8_t(1 + (i % w + i / w) % 2);
    Labelled L;
    qxtest::label(img.data(), w, w, h, 4, L, Form::kPlain, true);
    ASSERT_EQ(L.model->domainCount, w * h);
    uint64_t db = 0, sb = 0;
    _QXBI_SelectDomainAreaDstSize(QXBI_SIZE{w, h}, &db);
    _QXBI_SortDomainBufferSize(QXBI_SIZE{w, h}, &sb);
    std::vector<uint8_t> idx(db), buf(sb);
    uint32_t count = 0;
    _QXBI_SelectDomainArea(L.model, 1, 1, reinterpret_cast<uint32_t*>(idx.data()), &count);
    EXPECT_EQ(count, uint32_t(w * h));
    for (uint32_t mode = 0; mode <= 4; ++mode) _QXBI_SortDomainArray(L.model, mode, buf.data());
    qxtest::checkInvariants(L.model);
}

TEST(RegionDomains, LargeDomainCentreDoesNotOverflow) {
    // sum of x over a 3000 x 1000 block is about 4.5e9, beyond 32 bits.
    const int w = 3000, h = 1000;
    std::vector<uint8_t> img(size_t(w) * h, 1);
    Labelled L;
    qxtest::label(img.data(), w, w, h, 8, L, Form::kSse);
    ASSERT_EQ(L.model->domainCount, 1);
    float c[2];
    _QXBI_DomainCenter(&L.model->domains[0], c);
    EXPECT_FLOAT_EQ(c[0], 1500.0f);
    EXPECT_FLOAT_EQ(c[1], 500.0f);
}

// The quicksort of the pairs exactly as the order of equal keys is defined:
// recursive, first pair as pivot.
void refSort(std::vector<QXBI_SORT_KEY>& p, int lo, int hi, bool desc) {
    if (lo >= hi) return;
    const QXBI_SORT_KEY pivot = p[lo];
    int i = lo, j = hi;
    while (i < j) {
        while (j > i && (desc ? p[j].key <= pivot.key : p[j].key >= pivot.key)) --j;
        p[i] = p[j];
        while (i < j && (desc ? p[i].key >= pivot.key : p[i].key <= pivot.key)) ++i;
        p[j] = p[i];
    }
    p[i] = pivot;
    if (i - 1 > lo) refSort(p, lo, i - 1, desc);
    if (hi > i + 1) refSort(p, i + 1, hi, desc);
}

TEST(RegionDomains, SortModesFollowTheQuicksortOrder) {
    const int w = 41, h = 23;
    const std::vector<uint8_t> img = qxtest::randomBinary(w, h, 0.35, 77);
    Labelled L;
    qxtest::label(img.data(), w, w, h, 4, L);
    const int n = L.model->domainCount;
    ASSERT_GT(n, 20);
    uint64_t sb = 0;
    _QXBI_SortDomainBufferSize(QXBI_SIZE{w, h}, &sb);
    std::vector<uint8_t> buf(sb);
    for (uint32_t mode = 0; mode <= 5; ++mode) {
        Labelled M;
        qxtest::label(img.data(), w, w, h, 4, M);
        std::vector<QXBI_SORT_KEY> ref(static_cast<size_t>(n));
        std::vector<std::pair<int, int>> heads(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            QXBI_RECT r;
            uint32_t a;
            _QXBI_DomainBoundRectAndArea(&M.model->domains[i], &a, &r);
            const int key = mode == 0   ? int(a)
                            : mode == 1 ? r.y
                            : mode == 2 ? r.y + r.height - 1
                            : mode == 3 ? r.x
                                        : r.x + r.width - 1;
            ref[i] = QXBI_SORT_KEY{key, i};
            heads[i] = head(M.model, i);
        }
        if (mode <= 4) refSort(ref, 0, n - 1, mode == 0);
        _QXBI_SortDomainArray(M.model, mode, buf.data());
        for (int k = 0; k < n; ++k) EXPECT_EQ(head(M.model, k), heads[ref[k].index]) << "mode " << mode << " k " << k;
        qxtest::checkInvariants(M.model);
    }
}

// 20,000 domains with sorted and equal keys, sorted on a thread with a 128 KB
// stack: a quicksort that recursed into the larger side would go 20,000
// frames deep and overflow it.
void* sortOnSmallStack(void* arg) {
    auto* L = static_cast<Labelled*>(arg);
    std::vector<uint8_t> buf;
    uint64_t sb = 0;
    _QXBI_SortDomainBufferSize(QXBI_SIZE{int32_t(L->model->width), int32_t(L->model->height)}, &sb);
    buf.resize(sb);
    _QXBI_SortDomainArray(L->model, 1, buf.data());
    return nullptr;
}

TEST(RegionDomains, SortOfManyEqualKeysStaysShallow) {
    const int w = 400, h = 199;
    std::vector<uint8_t> img(size_t(w) * h, 0);
    for (int y = 0; y < h; y += 2)
        for (int x = 0; x < w; x += 2) img[size_t(y) * w + x] = 1;
    Labelled L;
    qxtest::label(img.data(), w, w, h, 8, L, Form::kSse);
    ASSERT_EQ(L.model->domainCount, 200 * 100);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 128 * 1024);
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, &attr, sortOnSmallStack, &L), 0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    uint64_t sb = 0;
    _QXBI_SortDomainBufferSize(QXBI_SIZE{w, h}, &sb);
    std::vector<uint8_t> buf(sb);
    for (int k = 1; k < L.model->domainCount; ++k) ASSERT_LE(L.model->domains[k - 1]->row, L.model->domains[k]->row);
    _QXBI_SortDomainArray(L.model, 0, buf.data());
    qxtest::checkInvariants(L.model);
}

}  // namespace
