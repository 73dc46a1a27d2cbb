# Levenberg-Marquardt solvers against analytic optima and a dense Gauss-Newton
# reference; the loop's rules read from the printed iteration table.
qx_add_gtest(test_lm_solvers SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_lm_solvers.cpp EIGEN)
