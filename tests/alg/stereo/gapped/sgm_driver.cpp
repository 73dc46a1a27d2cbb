// sgm_driver.cpp with its scratch blocks placed apart (see gapped_scratch.h).
#include "../../target/gapped_scratch.h"
// clang-format off
#include "../../../../alg/stereo/src/sgm_driver.cpp"
