qx_add_gtest(test_sim_framix SOURCES test_framix.cpp LIBS Framix)
