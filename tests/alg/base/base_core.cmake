# Status codes, memory tables, CPU level, image checks/copy/set/convert,
# pixel arithmetic, statistics and sorting.
qx_add_gtest(test_qxb_base SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_qxb_base.cpp)
target_include_directories(test_qxb_base PRIVATE ${PROJECT_SOURCE_DIR}/alg/base/src)
qx_add_gtest(test_qxbi_image SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_qxbi_image.cpp)
qx_add_gtest(test_qxbi_arith SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_qxbi_arith.cpp)
qx_add_gtest(test_qxbs_stat SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_qxbs_stat.cpp ${CMAKE_CURRENT_LIST_DIR}/test_qxbs_sort.cpp)
target_include_directories(test_qxbs_stat PRIVATE ${PROJECT_SOURCE_DIR}/alg/base/src)
