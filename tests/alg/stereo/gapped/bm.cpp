// bm.cpp with its scratch blocks placed apart (see gapped_scratch.h).
#include "../../target/gapped_scratch.h"
// clang-format off
#include "../../../../alg/stereo/src/bm.cpp"
