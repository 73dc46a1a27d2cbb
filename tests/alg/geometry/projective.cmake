# Projective estimation: homography, projection and fundamental matrices,
# triangulation and match correction (OpenCV and Eigen as oracles), and the
# RANSAC over linear systems.
qx_add_gtest(test_prcv_fundam SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_prcv_fundam.cpp OPENCV EIGEN)
qx_add_gtest(test_prcv_fundam_threads SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_prcv_fundam_threads.cpp LABELS concurrency)
# The RANSAC estimators pinned bit for bit on fixed seeds and inputs.
qx_add_gtest(test_prcv_ransac SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_prcv_ransac.cpp)
