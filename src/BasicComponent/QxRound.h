// The exported C++ round(double): the integer nearest to x, halves away from
// zero (the value of floor(x + 0.5) for x > 0, else ceil(x - 0.5), without
// the rounding of that sum); a zero result of x <= 0 is -0.0, so 0.0 gives
// -0.0. Include only where <cmath>/<math.h> are not seen, since the C
// library's round has C linkage.
#ifndef QX_QX_ROUND_H_
#define QX_QX_ROUND_H_

double round(double x);

#endif  // QX_QX_ROUND_H_
