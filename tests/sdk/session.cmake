# Device session over the virtual cameras: discovery, open, state, exceptions,
# parameters, files and network settings, and close racing the unlocked calls.
qx_add_gtest(test_session SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_session.cpp LIBS QxSimControl)
add_dependencies(test_session QxCameraControl)
qx_add_gtest(test_session_param SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_session_param.cpp LIBS QxSimControl)
add_dependencies(test_session_param QxCameraControl)
qx_add_gtest(test_session_stress SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_session_stress.cpp LIBS QxSimControl
             LABELS concurrency)
add_dependencies(test_session_stress QxCameraControl)
