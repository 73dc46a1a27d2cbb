#include <gtest/gtest.h>

#include "qxbi_calib_corner.h"

namespace {
TEST(CalibCorner, Placeholder) { SUCCEED(); }
}  // namespace
