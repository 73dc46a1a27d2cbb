// The exported C++ round(double): halves away from zero. This file includes
// no math header, so the definition cannot clash with the C library's round.

double round(double x);

// floor(x + 0.5) (ceil(x - 0.5) below) rounds the sum itself: the largest
// double below a half (0.49999999999999994 + 0.5 gives 1) and the odd
// integers from 2^52 to 2^53 (x + 0.5 is a tie that goes to the even
// neighbour) came out one too far from zero. The distance to the integer
// part is exact for every double, so it decides the rounding instead; every
// result the sum gave right stays the same, a zero from a value that is not
// positive stays -0.0, infinities and NaN pass through.
double round(double x) {
    if (x > 0) {
        const double dFloor = __builtin_floor(x);
        return x - dFloor >= 0.5 ? dFloor + 1.0 : dFloor;
    }
    const double dCeil = __builtin_ceil(x);
    const double dRound = dCeil - x >= 0.5 ? dCeil - 1.0 : dCeil;
    return dRound == 0.0 ? -0.0 : dRound;
}
