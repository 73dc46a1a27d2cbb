// Domain key sorts on equal and ordered keys (areas of equal blobs, top rows
// in raster order) at 2^18 pairs, against the literal quicksort whose
// order of equal keys callers see; holes of images with many border pockets
// against removal one domain at a time.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "qxbi_arith.h"
#include "qxbi_region.h"
#include "test_region_util.h"

namespace {

std::vector<QXBI_SORT_KEY> pairsOf(const std::vector<int32_t>& keys) {
    std::vector<QXBI_SORT_KEY> p(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) p[i] = QXBI_SORT_KEY{keys[i], int32_t(i)};
    return p;
}

void expectSameOrder(const std::vector<QXBI_SORT_KEY>& got, const std::vector<QXBI_SORT_KEY>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].key, want[i].key) << what << " position " << i;
        ASSERT_EQ(got[i].index, want[i].index) << what << " position " << i;
    }
}

// The library's sort of keys[0..last] in either order.
void sortKeys(std::vector<QXBI_SORT_KEY>* keys, int32_t last, bool desc) {
    if (desc)
        _QXBI_SortDomainKeysDescend(keys->data(), 0, last);
    else
        _QXBI_SortDomainKeysAscend(keys->data(), 0, last);
}

// Short ranges of few distinct keys, with ordered and equal stretches: both
// sorts place every pair where the literal procedure does.
TEST(HostileSortKeys, EqualKeysEndWhereTheProcedurePutsThem) {
    std::mt19937 rng(2026);
    for (int trial = 0; trial < 3000; ++trial) {
        const int32_t n = 1 + int32_t(rng() % 90);
        const int32_t distinct = 1 + int32_t(rng() % (trial % 3 == 0 ? 3 : 40));
        std::vector<int32_t> keys(size_t(n), 0);
        switch (trial % 4) {
            case 0:  // random
                for (auto& k : keys) k = int32_t(rng() % uint32_t(distinct));
                break;
            case 1:  // ascending rows with a few out of place
                for (int32_t i = 0; i < n; ++i) keys[size_t(i)] = i / 4 - (rng() % 7 == 0 ? 2 : 0);
                break;
            case 2:  // descending with ties
                for (int32_t i = 0; i < n; ++i) keys[size_t(i)] = (n - i) / 3 + (rng() % 6 == 0 ? 1 : 0);
                break;
            default:  // one key with a few others
                for (auto& k : keys) k = rng() % 9 == 0 ? int32_t(rng() % 5) : 2;
                break;
        }
        for (const bool desc : {false, true}) {
            std::vector<QXBI_SORT_KEY> want = pairsOf(keys), got = want;
            qxtest::literalSort(want, 0, n - 1, desc);
            sortKeys(&got, n - 1, desc);
            expectSameOrder(got, want, desc ? "descending" : "ascending");
        }
    }
}

// 2^18 pairs of one key, and 2^18 keys already in order (the top
// rows of a raster of blobs): the procedure leaves them as they are. Each
// pivot here is in order with all later keys, which used to cost a scan of
// the whole range per pair: about 2 minutes for each of these sorts.
TEST(HostileSortKeys, ManyEqualOrOrderedKeysStayInPlace) {
    constexpr int32_t kN = 1 << 18;
    std::vector<int32_t> same(kN, 7), rows(kN), falling(kN);
    for (int32_t i = 0; i < kN; ++i) {
        rows[size_t(i)] = i >> 8;
        falling[size_t(i)] = (kN - 1 - i) >> 8;
    }
    const struct {
        const std::vector<int32_t>* keys;
        bool desc;
        const char* what;
    } cases[] = {{&same, false, "one key ascending"},
                 {&same, true, "one key descending"},
                 {&rows, false, "rows ascending"},
                 {&falling, true, "rows descending"}};
    for (const auto& c : cases) {
        const std::vector<QXBI_SORT_KEY> want = pairsOf(*c.keys);
        std::vector<QXBI_SORT_KEY> got = want;
        sortKeys(&got, kN - 1, c.desc);
        expectSameOrder(got, want, c.what);
    }
    // An ordered run followed by keys that are not: the run's pivots are
    // skipped only as far as the procedure would skip them.
    constexpr int32_t kM = 4096;
    std::vector<int32_t> keys(rows.begin(), rows.begin() + kM);
    std::mt19937 rng(5);
    for (int32_t i = kM - 64; i < kM; ++i) keys[size_t(i)] = int32_t(rng() % 8);
    for (const bool desc : {false, true}) {
        std::vector<QXBI_SORT_KEY> want = pairsOf(keys), got = want;
        qxtest::literalSort(want, 0, kM - 1, desc);
        sortKeys(&got, kM - 1, desc);
        expectSameOrder(got, want, desc ? "run and rest descending" : "run and rest ascending");
    }
}

// Sorting the domains of 2^16 single pixels: by area (all 1) and by top or
// bottom row (raster order) the table stays as it was, every run keeping its
// label; by left column the table holds every domain once, columns ascending.
TEST(HostileSortKeys, DomainTableOfSinglePixels) {
    constexpr int32_t kW = 512, kH = 512;
    std::vector<uint8_t> img(size_t(kW) * kH, 0);
    for (int32_t y = 0; y < kH; y += 2)
        for (int32_t x = 0; x < kW; x += 2) img[size_t(y) * kW + x] = 1;
    qxtest::Labelled l;
    qxtest::label(img.data(), kW, kW, kH, 8, l);
    ASSERT_NE(l.model, nullptr);
    const int32_t n = l.model->domainCount;
    ASSERT_EQ(n, (kW / 2) * (kH / 2));
    const std::vector<QXBI_DOMAIN_RUN*> before(l.model->domains, l.model->domains + n);
    uint64_t bytes = 0;
    _QXBI_SortDomainBufferSize(QXBI_SIZE{kW, kH}, &bytes);
    std::vector<uint64_t> buffer(size_t(bytes / 8 + 1));
    for (const uint32_t mode : {0u, 1u, 2u, 3u}) {
        for (int32_t i = 0; i < n; ++i) l.model->domains[i] = before[size_t(i)];
        for (int32_t i = 0; i < n; ++i) l.model->domains[i]->label = i;
        _QXBI_SortDomainArray(l.model, mode, reinterpret_cast<uint8_t*>(buffer.data()));
        std::vector<bool> seen(size_t(n), false);
        int32_t prevX = -1;
        for (int32_t k = 0; k < n; ++k) {
            const QXBI_DOMAIN_RUN* r = l.model->domains[k];
            ASSERT_EQ(r->label, k) << "mode " << mode;
            const size_t at = size_t(r - l.model->runs);
            ASSERT_LT(at, size_t(n));
            ASSERT_FALSE(seen[at]) << "mode " << mode;
            seen[at] = true;
            if (mode < 3) {
                ASSERT_EQ(r, before[size_t(k)]) << "mode " << mode << " domain " << k;
            } else {
                ASSERT_GE(int32_t(r->first), prevX) << "domain " << k;
                prevX = r->first;
            }
        }
    }
}

// The hole model of a 0/1 image as the removal of one border domain at a
// time gives it: the complement labelled at connectivity 8, then every domain
// touching the border removed with _QXBI_RemoveDomain, from the last to the
// first.
struct HoleModel {
    std::vector<uint64_t> model, scratch;
    QXBI_DOMAIN_ARRAY* m = nullptr;
    int32_t labelled = 0;  // domains and runs of the complement, before removal
    uint32_t runs = 0;
};

void holesOneByOne(const std::vector<uint8_t>& img, int32_t w, int32_t h, HoleModel& out) {
    const QXBI_SIZE s{w, h};
    uint64_t mb = 0, sb = 0;
    _QXBI_FindHoleModelSize_8u(s, &mb);
    _QXBI_FindDomainBufferSize_8u(s, 8, &sb);
    out.model.assign(size_t(mb / 8 + 1), 0);
    out.scratch.assign(size_t(sb / 8 + 1), 0);
    std::vector<uint8_t> comp(img.size());
    _QXBI_BinComplement_8u_C1R(img.data(), w, comp.data(), w, s);
    auto* m = reinterpret_cast<QXBI_DOMAIN_ARRAY*>(out.model.data());
    _QXBI_FindDomain_8u_C1R(comp.data(), w, s, m, reinterpret_cast<uint8_t*>(out.scratch.data()), 8, &out.m);
    out.labelled = m->domainCount;
    out.runs = m->runCount;
    for (int32_t i = m->domainCount - 1; i >= 0; --i) {
        QXBI_RECT r;
        _QXBI_DomainBoundRect(&m->domains[i], &r);
        if (r.x == 0 || r.y == 0 || r.x + r.width == w || r.y + r.height == h) _QXBI_RemoveDomain(m, i);
    }
}

void holes(const std::vector<uint8_t>& img, int32_t w, int32_t h, HoleModel& out) {
    const QXBI_SIZE s{w, h};
    uint64_t mb = 0, sb = 0;
    _QXBI_FindHoleModelSize_8u(s, &mb);
    _QXBI_FindHoleBufferSize_8u(s, &sb);
    out.model.assign(size_t(mb / 8 + 1), 0);
    out.scratch.assign(size_t(sb / 8 + 1), 0);
    _QXBI_FindHole_8u_C1R(img.data(), w, s, reinterpret_cast<QXBI_DOMAIN_ARRAY*>(out.model.data()),
                          reinterpret_cast<uint8_t*>(out.scratch.data()), &out.m);
}

// Everything a caller can read of a model: counts, runs per row, every run's
// label, the table's entries (as run positions, null as -1) up to the
// labelled count.
std::vector<int64_t> describeModel(const QXBI_DOMAIN_ARRAY* m, int32_t labelled, uint32_t runs) {
    std::vector<int64_t> v{m->domainCount, m->runCount};
    for (uint32_t y = 0; y < m->height; ++y) v.push_back(m->runsPerRow[y]);
    for (uint32_t i = 0; i < runs; ++i) v.push_back(m->runs[i].label);
    for (int32_t i = 0; i < labelled; ++i) v.push_back(m->domains[i] ? int64_t(m->domains[i] - m->runs) : -1);
    return v;
}

// A mesh: pixels with an odd column and an odd row are background pockets,
// the rest foreground; the pockets along the border are opened to it. The
// holes are the inner pockets, every one its own domain.
std::vector<uint8_t> openMesh(int32_t w, int32_t h) {
    std::vector<uint8_t> img(size_t(w) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) img[size_t(y) * w + x] = uint8_t((x % 2 == 0) || (y % 2 == 0));
    for (int32_t x = 1; x < w; x += 2) img[size_t(x)] = 0;
    for (int32_t y = 1; y < h; y += 2) img[size_t(y) * w] = 0;
    return img;
}

TEST(HostileHoles, BorderPocketsRemovedAsOneAtATime) {
    std::mt19937 rng(31);
    std::vector<std::pair<std::vector<uint8_t>, QXBI_SIZE>> images;
    for (const int32_t w : {1, 2, 5, 16, 37})
        for (const int32_t h : {1, 3, 8, 29})
            for (const uint32_t density : {2u, 3u, 5u}) {
                std::vector<uint8_t> img(size_t(w) * h);
                for (auto& v : img) v = uint8_t(rng() % density != 0);
                images.emplace_back(img, QXBI_SIZE{w, h});
            }
    images.emplace_back(openMesh(40, 31), QXBI_SIZE{40, 31});
    images.emplace_back(openMesh(64, 64), QXBI_SIZE{64, 64});
    for (const auto& [img, s] : images) {
        HoleModel want, got;
        holesOneByOne(img, s.width, s.height, want);
        holes(img, s.width, s.height, got);
        ASSERT_NE(got.m, nullptr);
        ASSERT_EQ(describeModel(got.m, want.labelled, want.runs), describeModel(want.m, want.labelled, want.runs))
            << s.width << "x" << s.height;
    }
}

// A mesh 65536 pixels wide: 32768 pockets along the top border, labelled
// before the million inner pockets. Removed one at a time, each moved every
// inner pocket down the table once: 3e10 moves, about a minute. The inner
// pockets are the holes, each a single pixel, in raster order.
TEST(HostileHoles, WideMeshWithPocketsAlongTheBorder) {
    constexpr int32_t kW = 65536, kH = 66;
    const std::vector<uint8_t> img = openMesh(kW, kH);
    HoleModel got;
    holes(img, kW, kH, got);
    ASSERT_NE(got.m, nullptr);
    constexpr int32_t kPerRow = (kW - 4) / 2, kRows = (kH - 4) / 2;
    ASSERT_EQ(got.m->domainCount, kPerRow * kRows);
    for (int32_t i = 0; i < got.m->domainCount; ++i) {
        const QXBI_DOMAIN_RUN* r = got.m->domains[i];
        ASSERT_EQ(r->label, i);
        ASSERT_EQ(r->next, -1);
        ASSERT_EQ(int32_t(r->row), 3 + 2 * (i / kPerRow)) << i;
        ASSERT_EQ(int32_t(r->first), 3 + 2 * (i % kPerRow)) << i;
        ASSERT_EQ(r->first, r->last);
    }
}

}  // namespace
