# Frame path and depth conversion on the virtual cameras.
qx_add_sim_gtest(test_depth_convert)
qx_add_sim_gtest(test_frame_path)
qx_add_sim_gtest(test_frame_concurrency LABELS concurrency)
