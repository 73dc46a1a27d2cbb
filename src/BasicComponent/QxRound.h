// The exported C++ round(double): x > 0 gives floor(x + 0.5), else
// ceil(x - 0.5) (halves away from zero; 0.0 gives -0.0). Include only where
// <cmath>/<math.h> are not seen, since the C library's round has C linkage.
#ifndef QX_QX_ROUND_H_
#define QX_QX_ROUND_H_

double round(double x);

#endif  // QX_QX_ROUND_H_
