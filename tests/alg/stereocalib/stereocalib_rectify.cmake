# Rectification: Rodrigues conversions against OpenCV, the own and library
# constructions, the undistort-rectify map against initUndistortRectifyMap,
# the 8-bit and float remaps, and point rectification against
# undistortPoints.
qx_add_gtest(test_stereocalib_rectify_cv SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereocalib_rectify_cv.cpp OPENCV)
qx_add_gtest(test_stereocalib_check SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereocalib_check.cpp)
# The vector forms of the undistort-rectify map against the plain form.
qx_add_gtest(test_stereocalib_rectify_forms SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereocalib_rectify_forms.cpp)
