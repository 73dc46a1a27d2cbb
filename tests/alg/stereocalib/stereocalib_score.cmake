# Calibration quality scores: the saddle score's window statistics against a
# brute-force reference, its score arithmetic and its checks.
qx_add_gtest(test_stereocalib_score_saddle SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereocalib_score_saddle.cpp)
# Corner arithmetic of the sharpness and RGB-D scores on rendered blurred
# boards and exact synthetic geometry.
qx_add_gtest(test_stereocalib_score_corners SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereocalib_score_corners.cpp)
# The sharpness and RGB-D calibration scores end to end on rendered boards.
qx_add_gtest(test_stereocalib_score_workers SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereocalib_score_workers.cpp)
# Hostile callers: the sharpness score's corner windows and corner positions
# at the int range's ends and beyond, the median stereo start over no view,
# rotation vectors whose squares overflow, the stereo solvers on values that
# are not finite and on views and counts beyond their work.
qx_add_gtest(test_stereocalib_hostile SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereocalib_hostile.cpp)
# Hostile callers, second round: the RGB-D calibrations with board sizes
# beyond their corner sets, the float remap's column table beyond 16 bits,
# the library rectification with a baseline whose reciprocal overflows, the
# image-based stereo calibration with two image shapes of one pixel count.
qx_add_gtest(test_stereocalib_hostile2 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereocalib_hostile2.cpp)
