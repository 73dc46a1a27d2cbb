// The board-location settings the calibration tests use for their corner
// collection: contrast 30, automatic search windows from 3, the median
// prefilter, circularity 75 %, no reduction, dark circles on light.
#ifndef QX_BOARD_CFG_H_
#define QX_BOARD_CFG_H_

#include <cstdint>
#include <vector>

#include "qxbi_calibboard.h"

namespace qxtest {

inline QXBI_CALIBBOARD_CFG CollectionBoardCfg(int cols, int rows, int boardType) {
    QXBI_CALIBBOARD_CFG c{};
    c.cols = cols;
    c.rows = rows;
    c.boardType = boardType;
    c.contrast = 30;
    c.searchWin = 3;
    c.winMode = 1;
    c.prefilter = 1;
    c.circularity = 75;
    c.shrink = 1;
    c.polarity = 1;
    return c;
}

// What one board location gave: the status, the points and their ids, their
// number, the pattern size and the physical size (where the form reports
// one); -1 and -7 where the call left them.
struct LocatedBoard {
    QXB_ALG_STATUS st = 0;
    std::vector<float> pts;
    std::vector<int32_t> ids;
    int32_t count = -1;
    QXBI_SIZE pattern{-1, -1};
    float physical = -1;
};

}  // namespace qxtest

#endif  // QX_BOARD_CFG_H_
