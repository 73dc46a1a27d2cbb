// The exported C++ round(double): x > 0 gives floor(x + 0.5), else
// ceil(x - 0.5) (halves away from zero; 0.0 gives -0.0). Include only where
// <cmath>/<math.h> are not seen, since the C library's round has C linkage.
#pragma once

double round(double x);
