// Max/min filters on integer images, AVX-512 form of the small-mask row steps
// (maxmin_small.h) and of the mid-mask steps (maxmin_mid.h): 64 bytes per
// register, the last partial block through masked loads and stores, which
// touch no element outside the mask. Compiled for AVX-512 F and BW by its file
// name (cmake/QxAlgArea.cmake); called only on a CPU with both.
#include <immintrin.h>

#include <cstdint>
#include <type_traits>

#include "maxmin_mid.h"
#include "maxmin_small.h"

namespace {

template <typename Elem, bool IsMax>
struct Avx512 {
    using T = Elem;
    static constexpr int32_t kLanes = 64 / static_cast<int32_t>(sizeof(T));
    static constexpr bool kOverlap = false;
    static constexpr bool kMasked = true;
    static __m512i load(const T* p) { return _mm512_loadu_si512(p); }
    static void store(T* p, __m512i v) { _mm512_storeu_si512(p, v); }
    // The first n elements (0 < n < kLanes), the others 0.
    static __m512i loadPart(const T* p, int32_t n) {
        if constexpr (sizeof(T) == 1)
            return _mm512_maskz_loadu_epi8((1ULL << n) - 1, p);
        else
            return _mm512_maskz_loadu_epi16((1U << n) - 1, p);
    }
    static void storePart(T* p, __m512i v, int32_t n) {
        if constexpr (sizeof(T) == 1)
            _mm512_mask_storeu_epi8(p, (1ULL << n) - 1, v);
        else
            _mm512_mask_storeu_epi16(p, (1U << n) - 1, v);
    }
    static __m512i pick(__m512i a, __m512i b) {
        if constexpr (std::is_same_v<T, uint8_t>)
            return IsMax ? _mm512_max_epu8(a, b) : _mm512_min_epu8(a, b);
        else if constexpr (std::is_same_v<T, uint16_t>)
            return IsMax ? _mm512_max_epu16(a, b) : _mm512_min_epu16(a, b);
        else
            return IsMax ? _mm512_max_epi16(a, b) : _mm512_min_epi16(a, b);
    }
    static constexpr bool kIsMax = IsMax;
    static __m512i splat(T v) {
        if constexpr (sizeof(T) == 1)
            return _mm512_set1_epi8(static_cast<char>(v));
        else
            return _mm512_set1_epi16(static_cast<int16_t>(v));
    }
    static T pickScalar(T a, T b) { return qx::filter::pickElement<T, IsMax>(a, b); }
};

}  // namespace

namespace qx::filter {

template <typename T, bool IsMax>
SmallSteps<T> smallStepsAvx512() {
    return SmallBody<Avx512<T, IsMax>>::steps();
}

template <typename T, bool IsMax>
MidSteps<T> midStepsAvx512() {
    return MidBody<Avx512<T, IsMax>>::steps();
}

template SmallSteps<uint8_t> smallStepsAvx512<uint8_t, true>();
template SmallSteps<uint8_t> smallStepsAvx512<uint8_t, false>();
template SmallSteps<uint16_t> smallStepsAvx512<uint16_t, true>();
template SmallSteps<uint16_t> smallStepsAvx512<uint16_t, false>();
template SmallSteps<int16_t> smallStepsAvx512<int16_t, true>();
template SmallSteps<int16_t> smallStepsAvx512<int16_t, false>();

template MidSteps<uint8_t> midStepsAvx512<uint8_t, true>();
template MidSteps<uint8_t> midStepsAvx512<uint8_t, false>();
template MidSteps<uint16_t> midStepsAvx512<uint16_t, true>();
template MidSteps<uint16_t> midStepsAvx512<uint16_t, false>();
template MidSteps<int16_t> midStepsAvx512<int16_t, true>();
template MidSteps<int16_t> midStepsAvx512<int16_t, false>();

}  // namespace qx::filter
