// Max/min filters on integer images, AVX2 form of the small-mask row steps
// (maxmin_small.h) and of the mid-mask steps (maxmin_mid.h): 32 bytes per
// register, the last partial block as the last full one again where the row
// has one, else element by element. Compiled for AVX2 by its file name
// (cmake/QxAlgArea.cmake); called only at AVX level 2.
#include <immintrin.h>

#include <cstdint>
#include <type_traits>

#include "maxmin_mid.h"
#include "maxmin_small.h"

namespace {

template <typename Elem, bool IsMax>
struct Avx2 {
    using T = Elem;
    static constexpr int32_t kLanes = 32 / static_cast<int32_t>(sizeof(T));
    static constexpr bool kOverlap = true;
    static constexpr bool kMasked = false;
    static __m256i load(const T* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void store(T* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static __m256i pick(__m256i a, __m256i b) {
        if constexpr (std::is_same_v<T, uint8_t>)
            return IsMax ? _mm256_max_epu8(a, b) : _mm256_min_epu8(a, b);
        else if constexpr (std::is_same_v<T, uint16_t>)
            return IsMax ? _mm256_max_epu16(a, b) : _mm256_min_epu16(a, b);
        else
            return IsMax ? _mm256_max_epi16(a, b) : _mm256_min_epi16(a, b);
    }
    static constexpr bool kIsMax = IsMax;
    static __m256i splat(T v) {
        if constexpr (sizeof(T) == 1)
            return _mm256_set1_epi8(static_cast<char>(v));
        else
            return _mm256_set1_epi16(static_cast<int16_t>(v));
    }
    static T pickScalar(T a, T b) { return qx::filter::pickElement<T, IsMax>(a, b); }
    // Not used (kMasked is false); present so that the bodies compile.
    static __m256i loadPart(const T* p, int32_t) { return load(p); }
    static void storePart(T* p, __m256i v, int32_t) { store(p, v); }
};

}  // namespace

namespace qx::filter {

template <typename T, bool IsMax>
SmallSteps<T> smallStepsAvx2() {
    return SmallBody<Avx2<T, IsMax>>::steps();
}

template <typename T, bool IsMax>
MidSteps<T> midStepsAvx2() {
    return MidBody<Avx2<T, IsMax>>::steps();
}

template SmallSteps<uint8_t> smallStepsAvx2<uint8_t, true>();
template SmallSteps<uint8_t> smallStepsAvx2<uint8_t, false>();
template SmallSteps<uint16_t> smallStepsAvx2<uint16_t, true>();
template SmallSteps<uint16_t> smallStepsAvx2<uint16_t, false>();
template SmallSteps<int16_t> smallStepsAvx2<int16_t, true>();
template SmallSteps<int16_t> smallStepsAvx2<int16_t, false>();

template MidSteps<uint8_t> midStepsAvx2<uint8_t, true>();
template MidSteps<uint8_t> midStepsAvx2<uint8_t, false>();
template MidSteps<uint16_t> midStepsAvx2<uint16_t, true>();
template MidSteps<uint16_t> midStepsAvx2<uint16_t, false>();
template MidSteps<int16_t> midStepsAvx2<int16_t, true>();
template MidSteps<int16_t> midStepsAvx2<int16_t, false>();

}  // namespace qx::filter
