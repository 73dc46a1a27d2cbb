# Homography estimators and transforms, the calibration homography, the
# regression fit with perspective removal, and the board-detection helpers.
qx_add_gtest(test_target_homography SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_homography.cpp EIGEN)
qx_add_gtest(test_target_homoregres SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_homoregres.cpp)
qx_add_gtest(test_target_boardcommon SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_boardcommon.cpp)
