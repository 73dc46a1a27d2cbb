// Region analysis against OpenCV where the definitions agree.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <array>
#include <set>
#include <vector>

#include "qxbi_contour.h"
#include "qxbi_hull.h"
#include "qxbi_region.h"
#include "test_region_util.h"

namespace {

using qxtest::Form;
using qxtest::Labelled;

// Same 4/8 connectivity definitions: partitions, areas and boxes agree
// (label numbers do not: OpenCV counts the background as label 0).
TEST(RegionCv, LabellingMatchesConnectedComponentsWithStats) {
    // The sizes include a single column and a single row, and each size is run at five densities.
    // The seed advances per image, so no two images repeat.
    const int sizes[][2] = {{1, 29}, {29, 1}, {15, 17}, {64, 48}, {101, 67}, {33, 150}};
    uint32_t seed = 9;
    for (const auto& sz : sizes) {
        const int w = sz[0], h = sz[1];
        for (double density : {0.1, 0.3, 0.5, 0.7, 0.9}) {
            std::vector<uint8_t> img = qxtest::randomBinary(w, h, density, seed++);
            // The Mat header wraps img's buffer without copying it: h rows by w columns of 8-bit
            // pixels.
            cv::Mat m(h, w, CV_8U, img.data());
            for (int conn : {4, 8}) {
                cv::Mat lab, stats, cent;
                // OpenCV counts the background as label 0, so subtracting 1 gives the number of
                // foreground components, the count our model should report.
                const int n = cv::connectedComponentsWithStats(m, lab, stats, cent, conn, CV_32S) - 1;
                // Shifting every OpenCV label down by one maps the background to -1, the
                // convention modelLabels uses.
                std::vector<int> ref(size_t(w) * h);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) ref[size_t(y) * w + x] = lab.at<int>(y, x) - 1;
                Labelled L;
                qxtest::label(img.data(), w, w, h, uint32_t(conn), L, Form::kSse);
                const std::vector<int> ours = qxtest::modelLabels(L.model, w, h);
                // This is an ASSERT because the per-domain checks below look up OpenCV's stats
                // through this label correspondence, and those lookups mean nothing once the
                // partitions differ.
                ASSERT_TRUE(qxtest::samePartition(ours, ref, L.model->domainCount, n));
                for (int k = 0; k < L.model->domainCount; ++k) {
                    const QXBI_DOMAIN_RUN* r = L.model->domains[k];
                    // The first pixel of the domain's first run lies inside the component, so its
                    // shifted label plus 1 is the component's row in stats and cent. Row 0 of
                    // stats holds the background.
                    const int cvl = ref[size_t(r->row) * w + r->first] + 1;
                    uint32_t area = 0;
                    QXBI_RECT rc;
                    // It fills both the pixel area and the bounding box, compared below with the
                    // five CC_STAT columns.
                    _QXBI_DomainBoundRectAndArea(&L.model->domains[k], &area, &rc);
                    EXPECT_EQ(int(area), stats.at<int>(cvl, cv::CC_STAT_AREA));
                    EXPECT_EQ(rc.x, stats.at<int>(cvl, cv::CC_STAT_LEFT));
                    EXPECT_EQ(rc.y, stats.at<int>(cvl, cv::CC_STAT_TOP));
                    EXPECT_EQ(rc.width, stats.at<int>(cvl, cv::CC_STAT_WIDTH));
                    EXPECT_EQ(rc.height, stats.at<int>(cvl, cv::CC_STAT_HEIGHT));
                    // Our centre carries the half-pixel offset of pixel areas.
                    float c[2];
                    _QXBI_DomainCenter(&L.model->domains[k], c);
                    // One pixel at (3, 4) has an OpenCV centroid of (3, 4) and our centre at (3.5,
                    // 4.5). The small tolerance covers float against double.
                    EXPECT_NEAR(c[0] - 0.5, cent.at<double>(cvl, 0), 1e-3);
                    EXPECT_NEAR(c[1] - 0.5, cent.at<double>(cvl, 1), 1e-3);
                }
            }
        }
    }
}

// Hull of the non-zero pixels: same vertex set and orientation as convexHull
// (OpenCV's "counter-clockwise" counts with y up, which is clockwise on the
// screen like ours).
TEST(RegionCv, ImageHullBoxAndCircleMatchOpenCv) {
    uint32_t seed = 300;
    // 3 widths × 2 heights × 2 densities give 12 images; the sparse density often leaves too few
    // points.
    for (int w : {9, 31, 64})
        for (int h : {7, 40}) {
            for (double density : {0.02, 0.2}) {
                std::vector<uint8_t> img = qxtest::randomBinary(w, h, density, seed++);
                std::vector<cv::Point> fg;
                // Foreground pixel coordinates are gathered row by row as points for the OpenCV
                // calls.
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        if (img[size_t(y) * w + x]) fg.emplace_back(x, y);
                // Fewer than three points give no polygon to compare.
                if (fg.size() < 3) continue;
                const std::vector<std::array<int32_t, 2>> ours = qxtest::binHull(img, w, h, 0);
                const uint32_t n = uint32_t(ours.size());
                const QXBI_SIZE s{w, h};
                std::vector<cv::Point> ref;
                // Arguments: clockwise false, returnPoints true.
                cv::convexHull(fg, ref, false, true);
                if (ref.size() < 3 || n < 3) continue;  // collinear sets: OpenCV keeps its own conventions
                std::set<std::pair<int, int>> a, b;
                // Comparing sets ignores the starting vertex and the order; orientation is checked
                // separately through the area sign.
                for (uint32_t i = 0; i < n; ++i) a.insert({ours[i][0], ours[i][1]});
                for (const cv::Point& p : ref) b.insert({p.x, p.y});
                EXPECT_EQ(a, b);
                // The vertex pairs are viewed as cv::Point so that contourArea can take them.
                const auto* op = reinterpret_cast<const cv::Point*>(ours.data());
                // With oriented set to true, contourArea returns a signed area, and its sign gives
                // the traversal direction of each hull.
                const double ourArea = cv::contourArea(std::vector<cv::Point>(op, op + n), true);
                EXPECT_EQ(ourArea > 0, cv::contourArea(ref, true) > 0);

                // Least-area box of the points: OpenCV's extents are ours
                // (between pixel coordinates) for the point form.
                const cv::RotatedRect rr = cv::minAreaRect(fg);
                uint64_t pb = 0;
                // The points form one row of fg.size() points, and the scratch size is asked for
                // that shape.
                const QXBI_SIZE ps{int32_t(fg.size()), 1};
                _QXBI_PtEncloseBoxBufferSize_32s(ps, &pb);
                std::vector<uint8_t> pbuf(pb);
                float box[5];
                uint32_t found = 0;
                _QXBI_PtEncloseBox_32s(reinterpret_cast<const int32_t(*)[2]>(fg.data()), ps, uint32_t(fg.size()),
                                       &found, box, pbuf.data());
                // One point set must give exactly one box.
                ASSERT_EQ(found, 1u);
                const double area = double(rr.size.width) * rr.size.height;
                // Only the areas are compared, width times height on both sides. For an area of
                // 100 the tolerance is 0.11; the absolute 1e-2 term covers near-zero areas.
                EXPECT_NEAR(double(box[2]) * box[3], area, 1e-3 * area + 1e-2);

                cv::Point2f cc;
                float cr = 0;
                cv::minEnclosingCircle(fg, cc, cr);
                uint64_t eb = 0;
                // The circle is computed from the image itself, not from fg, with scratch of the
                // reported size for s.
                _QXBI_BinEncloseCircleBufferSize_8u(s, &eb);
                std::vector<uint8_t> ebuf(eb);
                float c[2], r = 0;
                _QXBI_BinEncloseCircle_8u_C1R(img.data(), w, s, c, &r, ebuf.data());
                EXPECT_NEAR(r, cr, 1e-3 * cr + 1e-3);
                // Unlike the domain centre above, this centre is compared with no half-pixel
                // shift.
                EXPECT_NEAR(c[0], cc.x, 1e-2);
                EXPECT_NEAR(c[1], cc.y, 1e-2);
            }
        }
}

// Outer contour of every 8-connected domain: the same point set as
// findContours (external, no approximation) on the domain's own mask.
TEST(RegionCv, DomainContoursMatchFindContours) {
    uint32_t seed = 500;
    // 3 widths × 2 heights give one half-filled image each.
    for (int w : {6, 25, 48})
        for (int h : {5, 30}) {
            std::vector<uint8_t> img = qxtest::randomBinary(w, h, 0.5, seed++);
            Labelled L;
            // Connectivity 8 matches the 8-connected foreground that findContours traces.
            qxtest::label(img.data(), w, w, h, 8, L);
            for (int k = 0; k < L.model->domainCount; ++k) {
                QXBI_DOMAIN d = &L.model->domains[k];
                QXBI_RECT rc;
                std::vector<uint8_t> model, mask;
                const QXBI_CHAIN_CODE* cc = qxtest::domainChainCode(d, model, mask, rc);
                std::set<std::pair<int, int>> ours;
                // The chain's start point is relative to the domain's bounding box. Adding rc's
                // corner moves it to image coordinates.
                int x = cc->x + rc.x, y = cc->y + rc.y;
                // The codes run counter-clockwise from east with y pointing down: code 0 is right,
                // 2 is up, 4 is left, 6 is down.
                static const int dx[8] = {1, 1, 0, -1, -1, -1, 0, 1}, dy[8] = {0, -1, -1, -1, 0, 1, 1, 1};
                ours.insert({x, y});
                // Every visited point goes into the set, so a pixel the contour passes twice, such
                // as on a one-pixel bridge, counts once.
                for (uint32_t i = 0; i < cc->count; ++i) {
                    x += dx[cc->codes[i]], y += dy[cc->codes[i]];
                    ours.insert({x, y});
                }
                // Only this domain is drawn into a fresh zero mask, so findContours sees one
                // component and must return one external contour.
                cv::Mat dm = cv::Mat::zeros(h, w, CV_8U);
                _QXBI_DrawDomain_8u_C1IR(dm.data, int32_t(dm.step), d);
                std::vector<std::vector<cv::Point>> cs;
                cv::findContours(dm, cs, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
                ASSERT_EQ(cs.size(), 1u);
                std::set<std::pair<int, int>> ref;
                for (const cv::Point& p : cs[0]) ref.insert({p.x, p.y});
                EXPECT_EQ(ours, ref) << w << "x" << h << " domain " << k;
            }
        }
}

}  // namespace
