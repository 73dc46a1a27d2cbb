// Hostile callers of the camera calibration area, second round: the size
// function of the distance-corrected optimisation with view counts at the
// int range's end.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "qxbi_calib_mono.h"

namespace {

// The optimisation of the distance-corrected estimation works on the views
// and the two extra boards: its size function formed views + 2 in int32,
// which overflowed for the two largest view counts (UBSan: signed integer
// overflow) and then sized a negative plane count. Such counts are refused
// with -26, as every count whose plane and point product outgrows int32
// already was, and the size is left unwritten.
TEST(CorrectCalibSizeHostile, ViewCountAtTheIntLimitRefused) {
    const int32_t cases[][2] = {{4, INT32_MAX}, {4, INT32_MAX - 1}, {2500, INT32_MAX}, {4, INT32_MAX - 2}};
    for (const auto& size : cases) {
        SCOPED_TRACE(testing::Message() << size[0] << " points, " << size[1] << " views");
        uint64_t bytes = 7;
        EXPECT_EQ(QXBI_Correct_Calib_opti_BufferSize(size, &bytes), -26);
        EXPECT_EQ(bytes, 7u);
    }
    // A tame count still has its size.
    const int32_t tame[2] = {4, 40};
    uint64_t bytes = 0;
    EXPECT_EQ(QXBI_Correct_Calib_opti_BufferSize(tame, &bytes), 0);
    EXPECT_GT(bytes, 0u);
}

}  // namespace
