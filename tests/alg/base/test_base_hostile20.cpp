// Domain table sorts of long tables with few distinct keys (specks and short
// runs of a noisy or patterned image), against the literal quicksort whose
// order of equal keys callers see, and a table of 1.7 million domains whose
// areas rise once, which the procedure as written took 16 minutes to sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "qxbi_region.h"
#include "test_region_util.h"

namespace {

// The key of table entry i of the model for a sort mode (0 area, 1 top row,
// 2 bottom row, 3 left column, 4 right column).
int32_t keyOf(QXBI_DOMAIN_ARRAY* model, int32_t i, uint32_t mode) {
    uint32_t area = 0;
    QXBI_RECT r{};
    _QXBI_DomainBoundRectAndArea(model->domains + i, &area, &r);
    switch (mode) {
        case 0:
            return int32_t(area);
        case 1:
            return r.y;
        case 2:
            return r.y + r.height - 1;
        case 3:
            return r.x;
        default:
            return r.x + r.width - 1;
    }
}

// Sorts the model's table in a block of the size function's bytes.
void sortTable(QXBI_DOMAIN_ARRAY* model, QXBI_SIZE size, uint32_t mode) {
    uint64_t bytes = 0;
    _QXBI_SortDomainBufferSize(size, &bytes);
    std::vector<uint64_t> buffer(size_t(bytes / 8 + 1), 0x7F7F7F7F7F7F7F7Full);
    _QXBI_SortDomainArray(model, mode, reinterpret_cast<uint8_t*>(buffer.data()));
}

// Every table entry holds the domain the literal procedure puts there, and
// every run of entry k carries label k.
void expectLiteralOrder(const uint8_t* img, int32_t w, int32_t h, const char* what) {
    for (uint32_t mode = 0; mode <= 4; ++mode) {
        qxtest::Labelled lab;
        qxtest::label(img, w, w, h, 8, lab);
        QXBI_DOMAIN_ARRAY* model = lab.model;
        const int32_t n = model->domainCount;
        std::vector<QXBI_DOMAIN_RUN*> before(model->domains, model->domains + n);
        std::vector<QXBI_SORT_KEY> want(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) want[size_t(i)] = QXBI_SORT_KEY{keyOf(model, i, mode), i};
        qxtest::literalSort(want, 0, n - 1, mode == 0);
        sortTable(model, QXBI_SIZE{w, h}, mode);
        ASSERT_EQ(model->domainCount, n) << what << " mode " << mode;
        for (int32_t k = 0; k < n; ++k) {
            ASSERT_EQ(model->domains[k], before[size_t(want[size_t(k)].index)])
                << what << " mode " << mode << " entry " << k << " of " << n;
            const QXBI_DOMAIN_RUN* r = model->domains[k];
            for (; r; r = r->next < 0 ? nullptr : model->runs + r->next)
                ASSERT_EQ(r->label, k) << what << " mode " << mode << " entry " << k;
        }
    }
}

// An image of one horizontal run per area, left to right with a one-pixel
// gap, rows two apart: the table lists them in this order.
std::vector<uint8_t> runsOfAreas(const std::vector<int32_t>& areas, int32_t w, int32_t* h) {
    std::vector<uint8_t> img;
    int32_t x = 0, y = 0;
    img.assign(size_t(w), 0);
    for (int32_t a : areas) {
        if (x + a > w) {
            x = 0;
            y += 2;
            img.resize(size_t(w) * size_t(y + 1), 0);
        }
        for (int32_t k = 0; k < a; ++k) img[size_t(y) * size_t(w) + size_t(x + k)] = 1;
        x += a + 1;
    }
    *h = y + 1;
    return img;
}

// Tables of 1,500 to 4,500 domains whose keys take few values: areas rising
// in steps, alternating, drawn from a few sizes, and the specks of noisy
// images (every mode); long ranges among them are split off a few pairs at a
// time.
TEST(HostileDomainSort, LongTablesOfFewKeysEndWhereTheProcedurePutsThem) {
    std::mt19937 rng(29);
    struct Pattern {
        const char* what;
        std::vector<int32_t> areas;
    };
    std::vector<Pattern> patterns(4);
    patterns[0].what = "areas rising in three steps";
    patterns[1].what = "areas alternating";
    patterns[2].what = "areas of three sizes";
    patterns[3].what = "areas 1 to 40";
    for (int32_t i = 0; i < 3000; ++i) {
        patterns[0].areas.push_back(i < 40 ? 1 : i < 1800 ? 2 : 3);
        patterns[1].areas.push_back(1 + (i & 1));
        patterns[2].areas.push_back(1 + int32_t(rng() % 3));
        if (i < 1500) patterns[3].areas.push_back(1 + int32_t(rng() % 40));
    }
    for (const Pattern& p : patterns) {
        int32_t h = 0;
        const std::vector<uint8_t> img = runsOfAreas(p.areas, 256, &h);
        expectLiteralOrder(img.data(), 256, h, p.what);
    }
    for (const double density : {0.1, 0.3, 0.55}) {
        const int32_t w = 160, h = 150;
        std::bernoulli_distribution on(density);
        std::vector<uint8_t> img(size_t(w) * h);
        for (auto& v : img) v = on(rng) ? 1 : 0;
        expectLiteralOrder(img.data(), w, h, "noise");
    }
}

// A million specks, then 0.7 million two-pixel domains: sorted by area,
// every domain once, areas falling, labels following the table. The
// procedure as written splits off one speck per two scans of the whole
// remaining table here (about 10^12 steps: 16 minutes, beyond the suite's
// limit); the sort now takes well under a second.
TEST(HostileDomainSort, MillionDomainsWhoseAreasRiseOnce) {
    constexpr int32_t kW = 2048, kH = 4096;
    std::vector<uint8_t> img(size_t(kW) * kH, 0);
    for (int32_t y = 0; y < kH / 2; y += 2)
        for (int32_t x = 0; x < kW; x += 2) img[size_t(y) * kW + size_t(x)] = 1;
    for (int32_t y = kH / 2; y < kH; y += 2)
        for (int32_t x = 0; x + 1 < kW; x += 3)
            img[size_t(y) * kW + size_t(x)] = img[size_t(y) * kW + size_t(x) + 1] = 1;
    constexpr int32_t kSpecks = (kH / 4) * (kW / 2), kPairs = (kH / 4) * ((kW - 2) / 3 + 1);
    qxtest::Labelled lab;
    qxtest::label(img.data(), kW, kW, kH, 8, lab);
    QXBI_DOMAIN_ARRAY* model = lab.model;
    const int32_t n = model->domainCount;
    ASSERT_EQ(n, kSpecks + kPairs);
    std::vector<QXBI_DOMAIN_RUN*> sorted;
    {
        std::vector<QXBI_DOMAIN_RUN*> before(model->domains, model->domains + n);
        // 32 bytes a domain, what the size function gives for a table of
        // this count: the sort's blocks stay inside them.
        std::vector<uint64_t> buffer(size_t(n) * 4, 0);
        _QXBI_SortDomainArray(model, 0, reinterpret_cast<uint8_t*>(buffer.data()));
        sorted.assign(model->domains, model->domains + n);
        std::sort(before.begin(), before.end());
        std::vector<QXBI_DOMAIN_RUN*> now = sorted;
        std::sort(now.begin(), now.end());
        ASSERT_TRUE(now == before) << "the table holds every domain once";
    }
    for (int32_t k = 0; k < n; ++k) {
        const int32_t area = keyOf(model, k, 0);
        ASSERT_EQ(area, k < kPairs ? 2 : 1) << "entry " << k;
        ASSERT_EQ(model->domains[k]->label, k) << "entry " << k;
    }
}

}  // namespace
