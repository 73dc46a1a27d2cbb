# The device layer under hostile use: waits ended by other threads, callbacks
# closing each other's sessions, stale handles, broken calibration data.
qx_add_sim_gtest(test_hostile_use LABELS concurrency)
