// Calls the library's exported C++ round(double) from a file that sees no
// math header (the C library's round has C linkage and the same name).
#include "QxRound.h"

double CallQxRound(double x) { return round(x); }
