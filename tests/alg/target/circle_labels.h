// Circle-grid labels against a render's truth, for the ordering tests.
#ifndef QX_TESTS_TARGET_CIRCLE_LABELS_H_
#define QX_TESTS_TARGET_CIRCLE_LABELS_H_

#include <array>
#include <cstdint>
#include <vector>

#include "qxbi_circlesort.h"

namespace qxtest {

// Output labels against the truth labels the candidates carry (matched by
// position): one of the eight lattice symmetries plus a shift maps every
// output label onto its circle's truth label.
inline bool LabelsMatchTruth(const std::vector<QXBI_CIRCLE_GRID_POINT>& got, int32_t count,
                             const std::vector<QXBI_CIRCLE_CANDIDATE>& cand) {
    if (count == 0) return true;
    std::vector<std::array<int, 2>> want(count);
    for (int32_t i = 0; i < count; ++i) {
        int k = -1;
        for (size_t j = 0; j < cand.size(); ++j)
            if (cand[j].x == got[i].x && cand[j].y == got[i].y) k = static_cast<int>(j);
        if (k < 0) return false;
        want[i] = {cand[k].col, cand[k].row};
    }
    static const int S[8][4] = {{1, 0, 0, 1},  {0, 1, 1, 0},  {-1, 0, 0, 1},  {0, -1, 1, 0},
                                {1, 0, 0, -1}, {0, 1, -1, 0}, {-1, 0, 0, -1}, {0, -1, -1, 0}};
    for (const auto& s : S) {
        const int tx = want[0][0] - (s[0] * got[0].col + s[1] * got[0].row);
        const int ty = want[0][1] - (s[2] * got[0].col + s[3] * got[0].row);
        bool ok = true;
        for (int32_t i = 0; i < count && ok; ++i)
            ok = want[i][0] == tx + s[0] * got[i].col + s[1] * got[i].row &&
                 want[i][1] == ty + s[2] * got[i].col + s[3] * got[i].row;
        if (ok) return true;
    }
    return false;
}

}  // namespace qxtest

#endif  // QX_TESTS_TARGET_CIRCLE_LABELS_H_
