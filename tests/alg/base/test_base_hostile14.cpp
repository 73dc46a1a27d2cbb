// Counts and sums of the image base over images and label sets larger than
// 16-bit counters, against 64-bit brute force.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "qxbi_arith.h"
#include "qxbi_median.h"
#include "qxbi_region.h"
#include "qxbs_stat.h"
#include "test_region_util.h"

namespace {

using qxtest::Form;
using qxtest::Labelled;

// More than 65535 domains: isolated pixels every other row and column, and
// the same image with one long snake joining a band of them.
TEST(BaseHostile14, LabellingOfMoreThan65535Domains) {
    const int w = 1030, h = 1024;
    std::vector<uint8_t> img(size_t(w) * h, 0);
    for (int y = 0; y < h; y += 2)
        for (int x = 0; x < w; x += 2) img[size_t(y) * w + x] = 1;
    for (int x = 0; x < w; ++x) img[size_t(10) * w + x] = 1;  // one row-long domain
    for (const uint32_t conn : {4u, 8u})
        for (const Form form : {Form::kPlain, Form::kSse, Form::kMt})
            for (const bool multi : {false, true}) {
                Labelled m;
                qxtest::label(img.data(), w, w, h, conn, m, form, multi, nullptr, 4);
                ASSERT_NE(m.model, nullptr);
                std::vector<int> lab;
                const int n = qxtest::floodLabel(img, w, h, int(conn), lab, multi);
                ASSERT_GT(n, 65536);
                ASSERT_TRUE(qxtest::samePartition(lab, qxtest::modelLabels(m.model, w, h), n, m.model->domainCount))
                    << "conn " << conn << " form " << int(form) << " multi " << multi;
                uint64_t total = 0;
                for (int k = 0; k < m.model->domainCount; ++k) {
                    uint32_t a = 0;
                    _QXBI_DomainArea(m.model->domains + k, &a);
                    total += a;
                }
                uint64_t want = 0;
                for (uint8_t v : img) want += v != 0;
                ASSERT_EQ(total, want);
            }
}

// Medians and histograms over images of more than 2^24 pixels, where a float
// count stops counting.
TEST(BaseHostile14, CountsOverLargeImages) {
    const int32_t w = 4097, h = 4100;
    std::vector<uint8_t> img(size_t(w) * h, 255);
    std::mt19937 rng(3);
    uint64_t counts[256] = {};
    for (size_t i = 0; i < img.size(); ++i) {
        if (i % 3 == 0) img[i] = uint8_t(rng() % 7);
        ++counts[img[i]];
    }
    double hist[256];
    _QXBI_HistogramNorm_8u64f_C1R(img.data(), w, QXBI_SIZE{w, h}, hist);
    const double n = double(w) * h;
    for (int v = 0; v < 256; ++v) ASSERT_NEAR(hist[v], double(counts[v]) / n, 1e-7) << v;
    uint8_t med = 0;
    _QXBI_Median_8u_C1R(img.data(), w, QXBI_SIZE{w, h}, &med);
    EXPECT_EQ(int(med), 255);
    float mean = 0.f;
    uint64_t s = 0;
    for (uint8_t v : img) s += v;
    _QXBS_Mean_8u32f(img.data(), int32_t(img.size()), &mean);
    EXPECT_NEAR(mean, double(s) / n, 1e-3);
    uint8_t m8 = 0;
    _QXBS_Mean_8u(img.data(), int32_t(img.size()), &m8);
    EXPECT_EQ(int(m8), int(s / img.size()));
}

}  // namespace
