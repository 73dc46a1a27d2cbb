# Stop and Start while the frame callback calls locked entry points.
qx_add_sim_gtest(test_stop_deadlock LABELS concurrency)
