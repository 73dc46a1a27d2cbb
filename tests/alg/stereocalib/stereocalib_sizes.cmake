# Scratch sizes: every size function of the area over a table of inputs as
# the layouts give them, the exported score layouts block by block, and the
# overflow status of a layout that does not fit 64 bits.
qx_add_gtest(test_stereocalib_sizes SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stereocalib_sizes.cpp)
