# The device layer under hostile use: waits ended by other threads, callbacks
# closing each other's sessions, stale handles, broken calibration data.
qx_add_sim_gtest(test_hostile_use LABELS concurrency)
# Hostile data: extreme calibration values, binary configuration files,
# frames that disagree with their headers, hostile arguments.
qx_add_sim_gtest(test_hostile_input)
# Hostile files and names: parameter files with malformed values, paths that
# name a FIFO; polling racing frame callbacks that come and go.
qx_add_sim_gtest(test_hostile_input2 LABELS concurrency)
# Failures of the camera library at every step of an open or a close; files
# of the session's folder swapped for a device or a huge sparse file.
qx_add_sim_gtest(test_hostile_input3)
# Parameters of every node through set and get, sessions used across their
# close, and callbacks that call back into the session.
qx_add_sim_gtest(test_hostile_input4 LABELS concurrency)
# Edges of the value ranges: point clouds of signed depth intrinsics against
# a double-precision reference.
qx_add_sim_gtest(test_hostile_input5)
# Register memory, buffer-node counts, time-outs and model names at their
# limits; two sessions assembling frames at the same time.
qx_add_sim_gtest(test_hostile_input6 LABELS concurrency)
# Independent references: the round of every kind of double, address texts
# with parts beyond 32 bits, point clouds of focal lengths below the float
# epsilon.
qx_add_gtest(test_hostile_input7 SOURCES test_hostile_input7.cpp test_round_helper.cpp LIBS QxSimControl Framix)
add_dependencies(test_hostile_input7 QxCameraControl)
target_compile_definitions(test_hostile_input7 PRIVATE QXSIM_CAMERA_LIB_DIR="$<TARGET_FILE_DIR:QxCameraControl>")
# Calibration files whose numbers carry blanks and line breaks around them.
qx_add_sim_gtest(test_hostile_input8)
# Conditions set outside the library: calibration numbers under a numeric
# locale with a decimal comma, the read-out's file written by another
# program, frame callbacks replaced while frames flow.
qx_add_sim_gtest(test_hostile_input9 LABELS concurrency)
# Conditions the application changes after the open: the working folder.
qx_add_sim_gtest(test_hostile_input10)
# Process-wide state under several threads calling different entry points at once.
qx_add_sim_gtest(test_hostile_input11 LABELS concurrency)
# Results that do not depend on what the session's buffers and the caller's
# records held before; sessions opened and closed while others' frames flow.
qx_add_sim_gtest(test_hostile_input12 LABELS concurrency)
# Allocation failures inside the library: every entry point reports a code
# and the session works again once memory is there; a frame callback that
# uses another camera while its own session closes.
qx_add_sim_gtest(test_hostile_input13 LABELS concurrency)
# Long sequences: modes and session keys changed between and during
# acquisitions against fresh sessions, replugs, many opens and closes;
# address and registration round trips.
qx_add_sim_gtest(test_hostile_input14)
# Conventions shared by the images of one frame: half images against the
# main image, frame numbers and time stamps of every entry.
qx_add_sim_gtest(test_hostile_input15)
# The same file as a program whose run path holds neither platform library:
# their search under a library path with relative entries.
qx_add_gtest(test_hostile_input15_loader SOURCES test_hostile_input15.cpp)
set_target_properties(test_hostile_input15_loader PROPERTIES BUILD_RPATH "\$ORIGIN/../lib/hostile15_absent")
target_compile_definitions(test_hostile_input15_loader PRIVATE QX_HOSTILE15_LOADER
  QXSIM_CAMERA_LIB_DIR="$<TARGET_FILE_DIR:QxCameraControl>")
add_dependencies(test_hostile_input15_loader QxCameraControl Framix)
# Memory that runs out for one chunk of a frame: the other chunks still arrive.
qx_add_sim_gtest(test_hostile_input16)
