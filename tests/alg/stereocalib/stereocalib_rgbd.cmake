# The engine's RGB-D calibration workers: the parameter transfer against a
# scaling written in the test, the record conversion, the limits and the
# scratch layouts.
qx_add_gtest(test_stereocalib_rgbd_paramtrans SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereocalib_rgbd_paramtrans.cpp)
# RGB-D stereo calibration (type 10) on rendered captures of a stereo rig.
qx_add_gtest(test_stereocalib_rgbd_stereo SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereocalib_rgbd_stereo.cpp)
# Stereo calibration correction (type 7) against two rendered flat targets.
qx_add_gtest(test_stereocalib_correct SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereocalib_correct.cpp)
# RGB-D calibration (type 8) on rendered captures of a three-camera rig.
qx_add_gtest(test_stereocalib_rgbd_calib SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereocalib_rgbd_calib.cpp)
# Hostile and round-trip cases of the rectification and the RGB-D workers.
qx_add_gtest(test_stereocalib_hostile18 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereocalib_hostile18.cpp)
# Point rectification: the integer form against the float form, positions at infinity.
qx_add_gtest(test_stereocalib_hostile19 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereocalib_hostile19.cpp)
qx_add_gtest(test_stereocalib_hostile20 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereocalib_hostile20.cpp)
qx_add_gtest(test_stereocalib_hostile21 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereocalib_hostile21.cpp)
