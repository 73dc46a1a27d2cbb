// Region analysis against OpenCV where the definitions agree.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <vector>

#include "qxbi_region.h"
#include "test_region_util.h"

namespace {

using rtest::Form;
using rtest::Labelled;

// Same 4/8 connectivity definitions: partitions, areas and boxes agree
// (label numbers do not: OpenCV counts the background as label 0).
TEST(RegionCv, LabellingMatchesConnectedComponentsWithStats) {
    const int sizes[][2] = {{1, 29}, {29, 1}, {15, 17}, {64, 48}, {101, 67}, {33, 150}};
    uint32_t seed = 9;
    for (const auto& sz : sizes) {
        const int w = sz[0], h = sz[1];
        for (double density : {0.1, 0.3, 0.5, 0.7, 0.9}) {
            std::vector<uint8_t> img = rtest::RandomBinary(w, h, density, seed++);
            cv::Mat m(h, w, CV_8U, img.data());
            for (int conn : {4, 8}) {
                cv::Mat lab, stats, cent;
                const int n = cv::connectedComponentsWithStats(m, lab, stats, cent, conn, CV_32S) - 1;
                std::vector<int> ref(size_t(w) * h);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) ref[size_t(y) * w + x] = lab.at<int>(y, x) - 1;
                Labelled L;
                rtest::Label(img.data(), w, w, h, uint32_t(conn), L, Form::kSse);
                const std::vector<int> ours = rtest::ModelLabels(L.model, w, h);
                ASSERT_TRUE(rtest::SamePartition(ours, ref, L.model->domainCount, n));
                for (int k = 0; k < L.model->domainCount; ++k) {
                    const QXBI_DOMAIN_RUN* r = L.model->domains[k];
                    const int cvl = ref[size_t(r->row) * w + r->first] + 1;
                    uint32_t area = 0;
                    QXBI_RECT rc;
                    _QXBI_DomainBoundRectAndArea(&L.model->domains[k], &area, &rc);
                    EXPECT_EQ(int(area), stats.at<int>(cvl, cv::CC_STAT_AREA));
                    EXPECT_EQ(rc.x, stats.at<int>(cvl, cv::CC_STAT_LEFT));
                    EXPECT_EQ(rc.y, stats.at<int>(cvl, cv::CC_STAT_TOP));
                    EXPECT_EQ(rc.width, stats.at<int>(cvl, cv::CC_STAT_WIDTH));
                    EXPECT_EQ(rc.height, stats.at<int>(cvl, cv::CC_STAT_HEIGHT));
                    // Our centre carries the half-pixel offset of pixel areas.
                    float c[2];
                    _QXBI_DomainCenter(&L.model->domains[k], c);
                    EXPECT_NEAR(c[0] - 0.5, cent.at<double>(cvl, 0), 1e-3);
                    EXPECT_NEAR(c[1] - 0.5, cent.at<double>(cvl, 1), 1e-3);
                }
            }
        }
    }
}

}  // namespace
