# Careless and hostile callers of the containers and the sparse-record tools
# (alignment of caller blocks, positions past the 32-bit range).
qx_add_gtest(test_graphopt_hostile SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_graphopt_hostile.cpp)
# Hostile callers of the optimiser core's run steps, callbacks and per-edge
# block functions (offsets that no gathering gave, arguments out of range).
qx_add_gtest(test_graphopt_hostile2 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_graphopt_hostile2.cpp)
# Hostile callers, third round.
qx_add_gtest(test_graphopt_hostile3 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_graphopt_hostile3.cpp)
# Hostile callers, fourth round.
qx_add_gtest(test_graphopt_hostile4 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_graphopt_hostile4.cpp)
# Hostile callers, fifth round.
qx_add_gtest(test_graphopt_hostile5 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_graphopt_hostile5.cpp EIGEN)
# Hostile callers, sixth round.
qx_add_gtest(test_graphopt_hostile6 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_graphopt_hostile6.cpp)
# Hostile callers, seventh round: stores of records off their alignment.
qx_add_gtest(test_graphopt_hostile7 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_graphopt_hostile7.cpp)
# Hostile callers, eighth round: problems far above or below unit scale.
qx_add_gtest(test_graphopt_hostile8 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_graphopt_hostile8.cpp)
# Hostile callers, ninth round: points near the camera plane, several graphs
# optimised at once (threads: run under TSan too).
qx_add_gtest(test_graphopt_hostile9 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_graphopt_hostile9.cpp
  LABELS concurrency)
# Hostile callers, tenth round: trial steps that leave the domain of the
# residuals.
qx_add_gtest(test_graphopt_hostile10 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_graphopt_hostile10.cpp)
# Hostile callers, eleventh round: graph files under a decimal-comma numeric
# locale, also in several threads at once (run under TSan too).
qx_add_gtest(test_graphopt_hostile11 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_graphopt_hostile11.cpp
  LABELS concurrency)
# Hostile callers, twelfth round: results that must not depend on what the
# caller's buffers and blocks held before the call.
qx_add_gtest(test_graphopt_hostile12 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_graphopt_hostile12.cpp)
# Hostile callers, thirteenth round: graph files read back bit for bit.
qx_add_gtest(test_graphopt_hostile13 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_graphopt_hostile13.cpp)
