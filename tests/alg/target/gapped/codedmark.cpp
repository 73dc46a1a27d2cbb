// codedmark.cpp with its scratch blocks placed apart (see gapped_scratch.h).
#include "../gapped_scratch.h"
// clang-format off
#include "../../../../alg/target/src/codedmark.cpp"
