// The exported C++ round(double): halves away from zero. This file includes
// no math header, so the definition cannot clash with the C library's round.

double round(double x);

double round(double x) { return x > 0 ? __builtin_floor(x + 0.5) : __builtin_ceil(x - 0.5); }
