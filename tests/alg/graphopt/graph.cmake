# Graph optimiser: interface, stores, node types, core callbacks and edge
# types against central differences and known optima.
qx_add_gtest(test_prgo_graph SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_prgo_graph.cpp)
qx_add_gtest(test_prgo_calib SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_prgo_calib.cpp)
qx_add_gtest(test_prgo_geom SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_prgo_geom.cpp)
qx_add_gtest(test_prgo_io SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_prgo_io.cpp)
qx_add_gtest(test_prgo_cv SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_prgo_cv.cpp OPENCV)
# Against Ceres on identical residuals, where Ceres is installed.
find_package(Ceres QUIET)
if(Ceres_FOUND)
  qx_add_gtest(test_prgo_ceres SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_prgo_ceres.cpp LIBS Ceres::ceres)
endif()
# Size functions of the solvers, stores, file scratch and core at the edge of
# 64 bits.
qx_add_gtest(test_graphopt_sizes SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_graphopt_sizes.cpp)
