// Hostile callers, fourth part: circle-grid orderings checked against the
// truth labels of constructed centre sets.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "circle_labels.h"
#include "homo_test_util.h"
#include "qxbi_circlesort.h"

using namespace qxtest;

namespace {

// Three circles of one board line, the third one or more cells beyond the
// second (the circles between them lost): the ordering linked the third to
// the second and labelled the three as consecutive circles of one line
// (rows 0, 1, 2 for circles 1 and 4 cells apart), a labelling that is not
// the board's. The check of a line labelled across a gap judged only grids
// of 4 circles or more. Evenly spaced three keep their labels.
TEST(TargetHostile4, CircleOrderingRefusesThreeCirclesLabelledAcrossAGap) {
    for (const int gap : {1, 2, 3, 4})
        for (const double turn : {0.0, 90.0, 17.0, 243.0}) {
            SCOPED_TRACE(testing::Message() << "gap " << gap << " turn " << turn);
            const double th = turn * 3.14159265358979323846 / 180;
            std::vector<QXBI_CIRCLE_CANDIDATE> cand;
            for (const int r : {0, 1, 1 + gap}) {
                const double gy = r * 40.0;
                QXBI_CIRCLE_CANDIDATE q{};
                q.x = static_cast<float>(300 - std::sin(th) * gy);
                q.y = static_cast<float>(100 + std::cos(th) * gy);
                q.radius = 10;
                q.fit = 1;
                q.col = 0;
                q.row = r;
                q.index = static_cast<int32_t>(cand.size()) + 1;
                cand.push_back(q);
            }
            uint64_t bytes = 0;
            _QXBI_CircleboardSort_BufferSize(3, &bytes);
            ExactBuffer buf(bytes);
            std::vector<QXBI_CIRCLE_GRID_POINT> got(3);
            int32_t count = -1, found[2] = {-1, -1}, status = 1;
            const int32_t pat[2] = {4, 7};
            _QXBI_Circleboard_Sort(cand.data(), 3, got.data(), &count, found, &status, pat, buf.p);
            EXPECT_EQ(status, 0);
            if (gap == 1) {
                ASSERT_EQ(count, 3);
                EXPECT_EQ(found[0] * found[1], 3);
            }
            EXPECT_TRUE(LabelsMatchTruth(got, count, cand)) << count << " circles";
        }
}

}  // namespace
