# Hostile callers: extreme counts and indices, NaN and infinite input, and
# degenerate configurations across the area.
qx_add_gtest(test_geometry_hostile SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_geometry_hostile.cpp)
qx_add_gtest(test_geometry_hostile_sweep SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_geometry_hostile_sweep.cpp)
qx_add_gtest(test_geometry_hostile2 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_geometry_hostile2.cpp)
qx_add_gtest(test_geometry_hostile3 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_geometry_hostile3.cpp)
qx_add_gtest(test_geometry_hostile4 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_geometry_hostile4.cpp)
qx_add_gtest(test_geometry_hostile5 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_geometry_hostile5.cpp)
qx_add_gtest(test_geometry_hostile6 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_geometry_hostile6.cpp)
qx_add_gtest(test_geometry_hostile7 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_geometry_hostile7.cpp)
qx_add_gtest(test_geometry_hostile8 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_geometry_hostile8.cpp)
qx_add_gtest(test_geometry_hostile9 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_geometry_hostile9.cpp)
qx_add_gtest(test_geometry_hostile10 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_geometry_hostile10.cpp)
# Hostile callers, eleventh round: pseudo-inverses of wide range.
qx_add_gtest(test_geometry_hostile11 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_geometry_hostile11.cpp)
# Hostile callers, twelfth round: results that must not depend on what the
# caller's scratch held before the call.
qx_add_gtest(test_geometry_hostile12 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_geometry_hostile12.cpp)
# Hostile callers, thirteenth round: roots far apart, results under permuted
# and moved input.
qx_add_gtest(test_geometry_hostile13 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_geometry_hostile13.cpp)
# Hostile callers, fourteenth round: polynomials with roots far apart below a
# complex pair.
qx_add_gtest(test_geometry_hostile14 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_geometry_hostile14.cpp)
# Hostile callers, fifteenth round: round trips and inverse pairs.
qx_add_gtest(test_geometry_hostile15 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_geometry_hostile15.cpp OPENCV EIGEN)
# Hostile callers, sixteenth round: formulas that cancel near +-1.
qx_add_gtest(test_geometry_hostile16 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_geometry_hostile16.cpp)
# Hostile callers, seventeenth round: float forms against their double twins.
qx_add_gtest(test_geometry_hostile17 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_geometry_hostile17.cpp)
# Hostile callers, eighteenth round: consensus fits with one element not finite or far off.
qx_add_gtest(test_geometry_hostile18 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_geometry_hostile18.cpp)
# Hostile callers, nineteenth round: problems moved far from the origin.
qx_add_gtest(test_geometry_hostile19 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_geometry_hostile19.cpp)
# Hostile callers, twentieth round: one image or the world far off, principal points off-centre.
qx_add_gtest(test_geometry_hostile20 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_geometry_hostile20.cpp)
