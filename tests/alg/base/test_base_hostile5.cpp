// Pixel kernels on regions whose every row ends at its own unreadable page,
// against element-wise brute force; selection among many equal keys;
// inversion at the ends of the exponent range.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "qxbi_arith.h"
#include "qxbi_image.h"
#include "qxbm_matrix.h"
#include "qxbs_stat.h"
#include "test_matrix_util.h"
#include "qxbi_region.h"

namespace {

// An image of height rows of width elements of T, each row ending where an
// inaccessible page begins: any read or write past a row's last element
// faults. The step (in elements) spans the row's pages and its guard page.
template <typename T>
class GuardedImage {
public:
    // The row is pushed to the end of its data pages, so its last element ends exactly at a guard
    // page. For example, with 4096-byte pages and 17 floats (68 bytes), there is one data page,
    // the stride is 8192 bytes, and row 0 starts 68 bytes before the first guard.
    GuardedImage(int32_t width, int32_t height) : width_(width), height_(height) {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t rowBytes = static_cast<size_t>(width) * sizeof(T);
        // Rounds up to whole pages. For example, 1025 floats is 4100 bytes, which needs 2 data
        // pages.
        dataPages_ = (rowBytes + page_ - 1) / page_;
        // A zero width would give zero data pages, so the guard page would sit at the row start;
        // one page is kept instead.
        if (dataPages_ == 0) dataPages_ = 1;
        // Every row block spans its data pages plus one guard page and is page-aligned. Offsetting
        // each row by this stride puts every row's end against its own guard.
        const size_t stride = (dataPages_ + 1) * page_;
        bytes_ = stride * static_cast<size_t>(height);
        // One anonymous mapping holds every row, and all of it starts out writable; the guards are
        // revoked afterwards, one page per row.
        base_ =
            static_cast<uint8_t*>(mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        // Row y's guard is the page directly after its data pages, at stride * y + dataPages_ *
        // page_ from the mapping start.
        for (int32_t y = 0; y < height; ++y)
            mprotect(base_ + stride * static_cast<size_t>(y) + dataPages_ * page_, page_, PROT_NONE);
        // Only the end of a row is guarded. Bytes before a row's first element are mapped slack
        // unless the row fills its data pages exactly, so a kernel reading before the start would
        // not fault.
        first_ = reinterpret_cast<T*>(base_ + dataPages_ * page_ - rowBytes);
        // The step is in elements, and it divides exactly only while sizeof(T) divides the page
        // size; this holds for every element type used here, including 16-byte complex values. For
        // floats with one data page and 4096-byte pages, the step is 2048.
        step_ = static_cast<int32_t>(stride / sizeof(T));
    }
    // The guard pages lie inside the same mapping, so one munmap of bytes_ releases every row and
    // guard.
    ~GuardedImage() { munmap(base_, bytes_); }
    // Copies are forbidden because two objects would then unmap the same region twice.
    GuardedImage(const GuardedImage&) = delete;
    GuardedImage& operator=(const GuardedImage&) = delete;

    // Returns the first element of row 0, not the mapping start, which is what the kernels and
    // at() expect.
    T* data() { return first_; }
    int32_t step() const { return step_; }
    // Widening y to ptrdiff_t keeps y * step from overflowing int32 for large strides.
    T& at(int32_t x, int32_t y) { return first_[static_cast<ptrdiff_t>(y) * step_ + x]; }
    // The size is the logical width and height only; callers pass step() separately to the
    // kernels.
    QXBI_SIZE size() const { return QXBI_SIZE{width_, height_}; }

private:
    int32_t width_, height_;
    // page_ is the system page size in bytes, dataPages_ is the number of readable pages per row,
    // and bytes_ is the mapping length that munmap needs.
    size_t page_ = 0, dataPages_ = 0, bytes_ = 0;
    uint8_t* base_ = nullptr;
    T* first_ = nullptr;
    int32_t step_ = 0;
};

// Compares object representations, so +0 and -0 differ, and so do NaNs with different payloads.
template <typename T>
bool sameBits(T a, T b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Values that reach the ends of each type's range, mixed with random ones.
template <typename T>
T pick(std::mt19937& rng) {
    // For floating types, one draw in three comes from the special list, which includes signed
    // zeros, infinities, NaN, the smallest normal and denormal values, and the largest finite
    // value.
    if constexpr (std::is_floating_point_v<T>) {
        const T special[] = {T(0),
                             -T(0),
                             T(1),
                             T(-1),
                             std::numeric_limits<T>::max(),
                             -std::numeric_limits<T>::max(),
                             std::numeric_limits<T>::min(),
                             std::numeric_limits<T>::denorm_min(),
                             std::numeric_limits<T>::infinity(),
                             -std::numeric_limits<T>::infinity(),
                             std::numeric_limits<T>::quiet_NaN(),
                             T(0.5)};
        const uint32_t r = rng();
        // Taking the index from r / 3 rather than r keeps the choice of special value independent
        // of the r % 3 test. With 12 entries, r = 39 gives index 13 % 12 = 1, which is -0.
        if (r % 3 == 0) return special[(r / 3) % (sizeof(special) / sizeof(special[0]))];
        // A random int32 divided by 2^31 lies in [-1, 1). It is then scaled by 2^k for k in [-30,
        // 29], so ordinary values have mixed magnitudes.
        return std::ldexp(T(int32_t(rng())) / T(1u << 31), int(rng() % 60) - 30);
    } else {
        // For integer types, a quarter of the values are the type's maximum, a quarter its
        // minimum, and the rest random bit patterns.
        const uint32_t r = rng();
        if (r % 4 == 0) return std::numeric_limits<T>::max();
        if (r % 4 == 1) return std::numeric_limits<T>::min();
        T v;
        // 64 random bits are built, and memcpy takes the first sizeof(T) bytes of their
        // representation, so every bit pattern of T can occur.
        const uint64_t bits = (uint64_t(rng()) << 32) | rng();
        std::memcpy(&v, &bits, sizeof(T));
        return v;
    }
}

// Each part of the complex value is drawn independently with pick. The element type is taken from
// the re member, so this works for both complex structs.
template <typename C>
C pickComplex(std::mt19937& rng) {
    using E = decltype(C{}.re);
    return C{pick<E>(rng), pick<E>(rng)};
}

// Any NaN matches any NaN whatever its sign or payload; every other value must match bit for bit.
// So a reference that yields -0 requires the kernel to yield -0 too.
template <typename T>
bool sameValue(T a, T b) {
    if constexpr (std::is_floating_point_v<T>) {
        if (std::isnan(a) && std::isnan(b)) return true;
    }
    return sameBits(a, b);
}
// Complex values are compared part by part rather than with memcmp of the struct, so padding never
// enters the comparison, and a NaN in either part follows the NaN rule.
bool sameValue(QXBI_32FC a, QXBI_32FC b) { return sameValue(a.re, b.re) && sameValue(a.im, b.im); }
bool sameValue(QXBI_64FC a, QXBI_64FC b) { return sameValue(a.re, b.re) && sameValue(a.im, b.im); }

// The widths sit at, just below and just above 16, plus small odd sizes, so row tails of many
// lengths end right against the guard page.
const int32_t kWidths[] = {1, 15, 16, 17, 33, 67};

// dst = f(src) by the kernel against brute force, out of place and in place
// (in place when the kernel given for it is not null).
template <typename S, typename D, typename K, typename R, typename G>
void checkUnary(const char* name, K kernel, R ref, G gen, uint32_t seed) {
    // A fixed seed makes each run draw the same values. The height of 2 makes the second row start
    // past the first row's guard, so a kernel that ignores the step reads the wrong data or
    // faults.
    std::mt19937 rng(seed);
    for (int32_t w : kWidths) {
        const int32_t h = 2;
        GuardedImage<S> src(w, h);
        GuardedImage<D> dst(w, h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) src.at(x, y) = gen(rng);
        // The kernel runs once over the whole image. Its result is checked afterwards against the
        // reference applied to each source element read back from src.
        kernel(src.data(), src.step(), dst.data(), dst.step(), src.size());
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                ASSERT_TRUE(sameValue(dst.at(x, y), ref(src.at(x, y)))) << name << " width " << w << " at " << x;
    }
}

// Both operands are filled from one generator, alternating a then b per pixel. The reference is
// called as ref(a, b), which fixes the operand roles; for example, Sub8u expects a - b saturated.
template <typename S, typename D, typename K, typename R, typename G>
void checkBinary(const char* name, K kernel, R ref, G gen, uint32_t seed) {
    std::mt19937 rng(seed);
    for (int32_t w : kWidths) {
        const int32_t h = 2;
        GuardedImage<S> a(w, h), b(w, h);
        GuardedImage<D> dst(w, h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                a.at(x, y) = gen(rng);
                b.at(x, y) = gen(rng);
            }
        // The sources are passed as (a, b), then the destination, then the size of a; all three
        // images have the same size.
        kernel(a.data(), a.step(), b.data(), b.step(), dst.data(), dst.step(), a.size());
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                ASSERT_TRUE(sameValue(dst.at(x, y), ref(a.at(x, y), b.at(x, y))))
                    << name << " width " << w << " at " << x << "," << y;
    }
}

// The kernel overwrites a, so a's original values are saved in a dense w-by-h copy, indexed y * w
// + x rather than by the guarded step.
template <typename T, typename K, typename R, typename G>
void checkInPlaceBinary(const char* name, K kernel, R ref, G gen, uint32_t seed) {
    std::mt19937 rng(seed);
    for (int32_t w : kWidths) {
        const int32_t h = 2;
        GuardedImage<T> a(w, h), b(w, h);
        std::vector<T> before(size_t(w) * h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                a.at(x, y) = gen(rng);
                b.at(x, y) = gen(rng);
                before[size_t(y) * w + x] = a.at(x, y);
            }
        // The result lands in a, and b is only read. The reference is applied to the saved old a
        // and to b.
        kernel(a.data(), a.step(), b.data(), b.step(), a.size());
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                ASSERT_TRUE(sameValue(a.at(x, y), ref(before[size_t(y) * w + x], b.at(x, y))))
                    << name << " width " << w << " at " << x << "," << y;
    }
}

// Unary form of the in-place check: the old values are kept in before, and the kernel rewrites a
// in place.
template <typename T, typename K, typename R, typename G>
void checkInPlaceUnary(const char* name, K kernel, R ref, G gen, uint32_t seed) {
    std::mt19937 rng(seed);
    for (int32_t w : kWidths) {
        const int32_t h = 2;
        GuardedImage<T> a(w, h);
        std::vector<T> before(size_t(w) * h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) before[size_t(y) * w + x] = a.at(x, y) = gen(rng);
        kernel(a.data(), a.step(), a.size());
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                ASSERT_TRUE(sameValue(a.at(x, y), ref(before[size_t(y) * w + x])))
                    << name << " width " << w << " at " << x << "," << y;
    }
}

// A plain function template, so gen<T> can be passed where a generator callable taking the engine
// is expected.
template <typename T>
T gen(std::mt19937& rng) {
    return pick<T>(rng);
}

// The element kernels have one form for every CPU level (the SSE mask
// inversion is called by name), so one pass covers them.
TEST(HostilePixels, LogicAndComparisonsOnGuardedRowsMatchBruteForce) {
    // Logical negation with a full-byte true: 0 maps to 255, and every nonzero byte maps to 0.
    checkUnary<uint8_t, uint8_t>(
        "Not8u", _QXBI_Not_8u_C1R, [](uint8_t v) { return uint8_t(v == 0 ? 255 : 0); }, gen<uint8_t>, 1);
    // This generator makes about one byte in three zero (a random byte can also be zero), so both
    // outputs of the mask inversion occur often.
    checkUnary<uint8_t, uint8_t>(
        "Not8uSSE", _QXBI_Not_8u_C1R_SSE, [](uint8_t v) { return uint8_t(v == 0 ? 255 : 0); },
        [](std::mt19937& r) { return uint8_t(r() % 3 == 0 ? 0 : r()); }, 2);
    checkUnary<uint16_t, uint8_t>(
        "Not16u", _QXBI_Not_16u8u_C1R, [](uint16_t v) { return uint8_t(v == 0 ? 255 : 0); }, gen<uint16_t>, 3);
    // For signed sources the reference treats every value <= 0 like zero. For example, -5 maps to
    // 255 and 3 maps to 0.
    checkUnary<int16_t, uint8_t>(
        "Not16s", _QXBI_Not_16s8u_C1R, [](int16_t v) { return uint8_t(v <= 0 ? 255 : 0); }, gen<int16_t>, 4);
    checkUnary<uint32_t, uint8_t>(
        "Not32u", _QXBI_Not_32u8u_C1R, [](uint32_t v) { return uint8_t(v == 0 ? 255 : 0); }, gen<uint32_t>, 5);
    checkUnary<int32_t, uint8_t>(
        "Not32s", _QXBI_Not_32s8u_C1R, [](int32_t v) { return uint8_t(v <= 0 ? 255 : 0); }, gen<int32_t>, 6);
    checkInPlaceUnary<uint8_t>(
        "Not8uI", _QXBI_Not_8u_C1IR, [](uint8_t v) { return uint8_t(v == 0 ? 255 : 0); }, gen<uint8_t>, 7);
    // Only the lowest bit is flipped. For example, 0 gives 1, 1 gives 0, 2 gives 3 and 255 gives
    // 254.
    checkUnary<uint8_t, uint8_t>(
        "BinComp", _QXBI_BinComplement_8u_C1R, [](uint8_t v) { return uint8_t(v ^ 1); }, gen<uint8_t>, 8);
    checkInPlaceUnary<uint8_t>(
        "BinCompI", _QXBI_BinComplement_8u_C1IR, [](uint8_t v) { return uint8_t(v ^ 1); }, gen<uint8_t>, 9);
    // The result is 1 when either operand is nonzero and 0 only when both are zero. For example,
    // (0, 7) gives 1.
    checkBinary<uint8_t, uint8_t>(
        "BinUnion", _QXBI_BinUnion_8u_C1R, [](uint8_t a, uint8_t b) { return uint8_t(a || b ? 1 : 0); }, gen<uint8_t>,
        10);
    checkInPlaceBinary<uint8_t>(
        "BinUnionI", _QXBI_BinUnion_8u_C1IR, [](uint8_t a, uint8_t b) { return uint8_t(a || b ? 1 : 0); }, gen<uint8_t>,
        11);

    // Comparisons with a constant.
    for (uint8_t c : {uint8_t(0), uint8_t(128), uint8_t(255)}) {
        // With c = 255 no byte is greater, so every output is 0. With c = 0 only zero bytes give
        // 0.
        checkUnary<uint8_t, uint8_t>(
            "Cmp8u",
            [c](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, QXBI_SIZE r) {
                _QXBI_CompareC_Greater_8u_C1R(s, ss, c, d, ds, r);
            },
            [c](uint8_t v) { return uint8_t(v > c ? 255 : 0); }, gen<uint8_t>, 12);
        checkInPlaceUnary<uint8_t>(
            "Cmp8uI", [c](uint8_t* s, int32_t ss, QXBI_SIZE r) { _QXBI_CompareC_Greater_8u_C1IR(s, ss, c, r); },
            [c](uint8_t v) { return uint8_t(v > c ? 255 : 0); }, gen<uint8_t>, 13);
    }
    // With INT32_MAX nothing is greater, so all outputs are 0. With INT32_MIN every value except
    // INT32_MIN itself gives 255.
    for (int32_t c : {INT32_MIN, -1, 0, INT32_MAX}) {
        checkUnary<int32_t, uint8_t>(
            "Cmp32s",
            [c](const int32_t* s, int32_t ss, uint8_t* d, int32_t ds, QXBI_SIZE r) {
                _QXBI_CompareC_Greater_32s8u_C1R(s, ss, c, d, ds, r);
            },
            [c](int32_t v) { return uint8_t(v > c ? 255 : 0); }, gen<int32_t>, 14);
        // The same constants seen as unsigned are 0x80000000, 0xFFFFFFFF (no value is greater), 0
        // and 0x7FFFFFFF.
        const uint32_t uc = uint32_t(c);
        checkUnary<uint32_t, uint8_t>(
            "Cmp32u",
            [uc](const uint32_t* s, int32_t ss, uint8_t* d, int32_t ds, QXBI_SIZE r) {
                _QXBI_CompareC_Greater_32u8u_C1R(s, ss, uc, d, ds, r);
            },
            [uc](uint32_t v) { return uint8_t(v > uc ? 255 : 0); }, gen<uint32_t>, 15);
        // The upper 16 bits of each constant give -32768, -1, 0 and 32767, which are the ends of
        // the int16 range plus -1 and 0.
        const int16_t sc = int16_t(c >> 16);
        checkUnary<int16_t, uint8_t>(
            "Cmp16s",
            [sc](const int16_t* s, int32_t ss, uint8_t* d, int32_t ds, QXBI_SIZE r) {
                _QXBI_CompareC_Greater_16s8u_C1R(s, ss, sc, d, ds, r);
            },
            [sc](int16_t v) { return uint8_t(v > sc ? 255 : 0); }, gen<int16_t>, 16);
        // The unsigned 16-bit views of the same shifts are 32768, 65535, 0 and 32767.
        const uint16_t usc = uint16_t(c >> 16);
        checkUnary<uint16_t, uint8_t>(
            "Cmp16u",
            [usc](const uint16_t* s, int32_t ss, uint8_t* d, int32_t ds, QXBI_SIZE r) {
                _QXBI_CompareC_Greater_16u8u_C1R(s, ss, usc, d, ds, r);
            },
            [usc](uint16_t v) { return uint8_t(v > usc ? 255 : 0); }, gen<uint16_t>, 17);
    }
    // With a NaN constant every comparison is false, so all outputs are 0. 1e-40 is below float's
    // smallest normal value, and 3.5e38 is beyond float's largest finite value.
    for (double c :
         {0.0, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(), 1e-40, 3.5e38}) {
        const float fc = float(c);
        checkUnary<float, uint8_t>(
            "Cmp32f",
            [fc](const float* s, int32_t ss, uint8_t* d, int32_t ds, QXBI_SIZE r) {
                // Unlike the integer forms, the floating-point comparisons take the constant after
                // the size.
                _QXBI_CompareC_Greater_32f8u_C1R(s, ss, d, ds, r, fc);
            },
            [fc](float v) { return uint8_t(v > fc ? 255 : 0); }, gen<float>, 18);
        checkUnary<double, uint8_t>(
            "Cmp64f",
            [c](const double* s, int32_t ss, uint8_t* d, int32_t ds, QXBI_SIZE r) {
                _QXBI_CompareC_Greater_64f8u_C1R(s, ss, d, ds, r, c);
            },
            [c](double v) { return uint8_t(v > c ? 255 : 0); }, gen<double>, 19);
    }
}

TEST(HostilePixels, SumsDifferencesAndAbsoluteValuesOnGuardedRowsMatchBruteForce) {
    // Clamping in int64 means a - b or a + b of two 16-bit values cannot overflow before the
    // clamp.
    auto sat = [](int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); };
    // Saturated subtraction. For example, 10 - 200 gives 0 rather than wrapping to 66.
    checkBinary<uint8_t, uint8_t>(
        "Sub8u", _QXBI_Sub_8u_C1RSfs, [&](uint8_t a, uint8_t b) { return uint8_t(sat(int64_t(a) - b, 0, 255)); },
        gen<uint8_t>, 20);
    checkBinary<uint16_t, uint16_t>(
        "Sub16u", _QXBI_Sub_16u_C1RSfs, [&](uint16_t a, uint16_t b) { return uint16_t(sat(int64_t(a) - b, 0, 65535)); },
        gen<uint16_t>, 21);
    checkInPlaceBinary<uint16_t>(
        "Sub16uI", _QXBI_Sub_16u_C1IRSfs,
        [&](uint16_t a, uint16_t b) { return uint16_t(sat(int64_t(a) - b, 0, 65535)); }, gen<uint16_t>, 22);
    checkBinary<int16_t, int16_t>(
        "Sub16s", _QXBI_Sub_16s_C1RSfs,
        [&](int16_t a, int16_t b) { return int16_t(sat(int64_t(a) - b, -32768, 32767)); }, gen<int16_t>, 23);
    // The reference wraps modulo 2^32 through unsigned arithmetic. For example, INT32_MIN - 1
    // gives INT32_MAX.
    checkBinary<int32_t, int32_t>(
        "Sub32s", _QXBI_Sub_32s_C1RSfs, [](int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); },
        gen<int32_t>, 24);
    // The special values reach infinity - infinity = NaN, which matches any NaN the kernel gives.
    checkBinary<float, float>(
        "Sub32f", _QXBI_Sub_32f_C1R, [](float a, float b) { return a - b; }, gen<float>, 25);
    checkBinary<double, double>(
        "Sub64f", _QXBI_Sub_64f_C1R, [](double a, double b) { return a - b; }, gen<double>, 26);
    // The real and imaginary parts are subtracted separately, each rounded to float.
    checkBinary<QXBI_32FC, QXBI_32FC>(
        "Sub32fc", _QXBI_Sub_32fc_C1R,
        [](QXBI_32FC a, QXBI_32FC b) {
            return QXBI_32FC{a.re - b.re, a.im - b.im};
        },
        pickComplex<QXBI_32FC>, 27);
    checkBinary<QXBI_64FC, QXBI_64FC>(
        "Sub64fc", _QXBI_Sub_64fc_C1R,
        [](QXBI_64FC a, QXBI_64FC b) {
            return QXBI_64FC{a.re - b.re, a.im - b.im};
        },
        pickComplex<QXBI_64FC>, 28);
    checkBinary<uint8_t, uint8_t>(
        "Add8u", _QXBI_Add_8u_C1RSfs, [&](uint8_t a, uint8_t b) { return uint8_t(sat(int64_t(a) + b, 0, 255)); },
        gen<uint8_t>, 29);
    checkBinary<uint16_t, uint16_t>(
        "Add16u", _QXBI_Add_16u_C1RSfs, [&](uint16_t a, uint16_t b) { return uint16_t(sat(int64_t(a) + b, 0, 65535)); },
        gen<uint16_t>, 30);
    checkInPlaceBinary<uint16_t>(
        "Add16uI", _QXBI_Add_16u_C1IRSfs,
        [&](uint16_t a, uint16_t b) { return uint16_t(sat(int64_t(a) + b, 0, 65535)); }, gen<uint16_t>, 31);
    checkBinary<int16_t, int16_t>(
        "Add16s", _QXBI_Add_16s_C1RSfs,
        [&](int16_t a, int16_t b) { return int16_t(sat(int64_t(a) + b, -32768, 32767)); }, gen<int16_t>, 32);
    // This 32-bit sum wraps modulo 2^32 with no saturation. For example, INT32_MAX + 1 gives
    // INT32_MIN.
    checkBinary<int32_t, int32_t>(
        "Add32s", _QXBI_Add_32s_C1R, [](int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); },
        gen<int32_t>, 33);
    checkBinary<float, float>(
        "Add32f", _QXBI_Add_32f_C1R, [](float a, float b) { return a + b; }, gen<float>, 34);
    checkBinary<double, double>(
        "Add64f", _QXBI_Add_64f_C1R, [](double a, double b) { return a + b; }, gen<double>, 35);
    checkInPlaceBinary<float>(
        "Add32fI", _QXBI_Add_32f_C1IR, [](float a, float b) { return a + b; }, gen<float>, 36);
    checkInPlaceBinary<double>(
        "Add64fI", _QXBI_Add_64f_C1IR, [](double a, double b) { return a + b; }, gen<double>, 37);
    checkBinary<QXBI_32FC, QXBI_32FC>(
        "Add32fc", _QXBI_Add_32fc_C1R,
        [](QXBI_32FC a, QXBI_32FC b) {
            return QXBI_32FC{a.re + b.re, a.im + b.im};
        },
        pickComplex<QXBI_32FC>, 38);
    checkInPlaceBinary<QXBI_64FC>(
        "Add64fcI", _QXBI_Add_64fc_C1IR,
        [](QXBI_64FC a, QXBI_64FC b) {
            return QXBI_64FC{a.re + b.re, a.im + b.im};
        },
        pickComplex<QXBI_64FC>, 39);
    checkInPlaceBinary<QXBI_32FC>(
        "Add32fcI", _QXBI_Add_32fc_C1IR,
        [](QXBI_32FC a, QXBI_32FC b) {
            return QXBI_32FC{a.re + b.re, a.im + b.im};
        },
        pickComplex<QXBI_32FC>, 40);
    // The sum widens to int32, so there is no saturation: 255 + 255 gives 510.
    checkBinary<uint8_t, int32_t>(
        "Add8u32s", _QXBI_Add_8u32s_C1R, [](uint8_t a, uint8_t b) { return int32_t(a) + int32_t(b); }, gen<uint8_t>,
        41);
    // The second operand acts as a mask: the result is the source byte where the mask is nonzero
    // and 0 elsewhere.
    checkBinary<uint8_t, uint8_t>(
        "Add8uM", _QXBI_Add_8u_C1RM, [](uint8_t s, uint8_t m) { return uint8_t(m ? s : 0); }, gen<uint8_t>, 42);

    // Absolute values.
    checkUnary<int16_t, int16_t>(
        "Abs16s", _QXBI_Abs_16s_C1R, [](int16_t v) { return int16_t(v < 0 ? uint16_t(-int32_t(v)) : v); }, gen<int16_t>,
        43);
    // The reference maps the minimum value to itself by wrapping. For example, negating INT32_MIN
    // in uint32 gives 0x80000000, which is INT32_MIN again; likewise -32768 for int16 in Abs16s.
    checkUnary<int32_t, int32_t>(
        "Abs32s", _QXBI_Abs_32s_C1R, [](int32_t v) { return int32_t(v < 0 ? 0u - uint32_t(v) : uint32_t(v)); },
        gen<int32_t>, 44);
    // Since -0 < 0 is false, -0 maps to -0, so the kernel must keep the sign bit of a negative
    // zero. A NaN stays a NaN.
    checkUnary<float, float>(
        "Abs32f", _QXBI_Abs_32f_C1R, [](float v) { return v < 0 ? -v : v; }, gen<float>, 45);
    checkUnary<double, double>(
        "Abs64f", _QXBI_Abs_64f_C1R, [](double v) { return v < 0 ? -v : v; }, gen<double>, 46);
    checkInPlaceUnary<int16_t>(
        "Abs16sI", _QXBI_Abs_16s_C1IR, [](int16_t v) { return int16_t(v < 0 ? uint16_t(-int32_t(v)) : v); },
        gen<int16_t>, 47);
    checkInPlaceUnary<int32_t>(
        "Abs32sI", _QXBI_Abs_32s_C1IR, [](int32_t v) { return int32_t(v < 0 ? 0u - uint32_t(v) : uint32_t(v)); },
        gen<int32_t>, 48);
    checkInPlaceUnary<float>(
        "Abs32fI", _QXBI_Abs_32f_C1IR, [](float v) { return v < 0 ? -v : v; }, gen<float>, 49);
    checkInPlaceUnary<double>(
        "Abs64fI", _QXBI_Abs_64f_C1IR, [](double v) { return v < 0 ? -v : v; }, gen<double>, 50);
}

TEST(HostilePixels, ProductsWithAConstantOnGuardedRowsMatchBruteForce) {
    // The constants are truncated per type: c8 takes 0, 255, 255, 0, 255; c16 takes 0, 255, 65535,
    // 0, 65535; and c32 takes 0, 255, 65535, INT32_MIN, -1.
    for (uint32_t c : {0u, 255u, 65535u, 0x80000000u, 0xFFFFFFFFu}) {
        const uint8_t c8 = uint8_t(c);
        const uint16_t c16 = uint16_t(c);
        const int32_t c32 = int32_t(c);
        // The product fits in int32, since it is at most 255 * 255 = 65025.
        checkUnary<uint8_t, int32_t>(
            "MulC8u32s",
            [c8](const uint8_t* s, int32_t ss, int32_t* d, int32_t ds, QXBI_SIZE r) {
                _QXBI_MulC_8u32s_C1R(c8, s, ss, d, ds, r);
            },
            [c8](uint8_t v) { return int32_t(v) * int32_t(c8); }, gen<uint8_t>, 51);
        // The product is formed in uint32 and then reinterpreted. For example, 65535 * 65535 =
        // 0xFFFE0001 becomes a negative int32.
        checkUnary<uint16_t, int32_t>(
            "MulC16u32s",
            [c16](const uint16_t* s, int32_t ss, int32_t* d, int32_t ds, QXBI_SIZE r) {
                _QXBI_MulC_16u32s_C1R(c16, s, ss, d, ds, r);
            },
            [c16](uint16_t v) { return int32_t(uint32_t(v) * uint32_t(c16)); }, gen<uint16_t>, 52);
        // The product wraps modulo 2^32. For example, 2 * INT32_MIN gives 0.
        checkUnary<int32_t, int32_t>(
            "MulC32s",
            [c32](const int32_t* s, int32_t ss, int32_t* d, int32_t ds, QXBI_SIZE r) {
                _QXBI_MulC_32s_C1R(c32, s, ss, d, ds, r);
            },
            [c32](int32_t v) { return int32_t(uint32_t(v) * uint32_t(c32)); }, gen<int32_t>, 53);
        // Both integers are rounded to float before the float product, which is then rounded
        // again.
        checkUnary<int32_t, float>(
            "MulC32s32f",
            [c32](const int32_t* s, int32_t ss, float* d, int32_t ds, QXBI_SIZE r) {
                _QXBI_MulC_32s32f_C1R(c32, s, ss, d, ds, r);
            },
            [c32](int32_t v) { return float(v) * float(c32); }, gen<int32_t>, 54);
        // Only the low 8 bits of the product are kept. For example, 255 * 255 = 65025 leaves 1.
        checkInPlaceUnary<uint8_t>(
            "MulC8uI", [c8](uint8_t* s, int32_t ss, QXBI_SIZE r) { _QXBI_MulC_8u_C1IR(c8, s, ss, r); },
            [c8](uint8_t v) { return uint8_t(uint32_t(v) * c8); }, gen<uint8_t>, 55);
        const int16_t c16s = int16_t(c16);
        // c16s takes the values 0, 255, -1, 0, -1, and the product wraps to 16 bits. For example,
        // -32768 * -1 = 32768 stores as -32768.
        checkInPlaceUnary<int16_t>(
            "MulC16sI", [c16s](int16_t* s, int32_t ss, QXBI_SIZE r) { _QXBI_MulC_16s_C1IR(c16s, s, ss, r); },
            [c16s](int16_t v) { return int16_t(uint16_t(uint32_t(int32_t(v)) * uint32_t(int32_t(c16s)))); },
            gen<int16_t>, 56);
        checkInPlaceUnary<int32_t>(
            "MulC32sI", [c32](int32_t* s, int32_t ss, QXBI_SIZE r) { _QXBI_MulC_32s_C1IR(c32, s, ss, r); },
            [c32](int32_t v) { return int32_t(uint32_t(v) * uint32_t(c32)); }, gen<int32_t>, 57);
    }
    // 3.0e38 is still a finite float, while 1e-300 rounds to float zero. The infinite constant
    // produces NaN from 0 * infinity.
    for (double c : {0.0, -1.0, 3.0e38, 1e-300, std::numeric_limits<double>::infinity()}) {
        const float fc = float(c);
        checkUnary<float, float>(
            "MulC32f",
            [fc](const float* s, int32_t ss, float* d, int32_t ds, QXBI_SIZE r) {
                _QXBI_MulC_32f_C1R(s, ss, d, ds, r, fc);
            },
            [fc](float v) { return v * fc; }, gen<float>, 58);
        checkUnary<double, double>(
            "MulC64f",
            [c](const double* s, int32_t ss, double* d, int32_t ds, QXBI_SIZE r) {
                _QXBI_MulC_64f_C1R(s, ss, d, ds, r, c);
            },
            [c](double v) { return v * c; }, gen<double>, 59);
        checkInPlaceUnary<float>(
            "MulC32fI", [fc](float* s, int32_t ss, QXBI_SIZE r) { _QXBI_MulC_32f_C1IR(s, ss, r, fc); },
            [fc](float v) { return v * fc; }, gen<float>, 60);
        checkInPlaceUnary<double>(
            "MulC64fI", [c](double* s, int32_t ss, QXBI_SIZE r) { _QXBI_MulC_64f_C1IR(s, ss, r, c); },
            [c](double v) { return v * c; }, gen<double>, 61);
        // When c = 0, -c / 3 is -0, so the constant has a negative-zero imaginary part, which the
        // bitwise comparison detects.
        const QXBI_32FC cc{fc, float(-c / 3)};
        // Each of the four products is stored in a float before the difference and the sum. The
        // kernel must therefore round each product separately, giving (re*cre - im*cim, im*cre +
        // re*cim).
        auto cm32 = [cc](QXBI_32FC v) {
            const float rr = v.re * cc.re, ii = v.im * cc.im, ir = v.im * cc.re, ri = v.re * cc.im;
            return QXBI_32FC{rr - ii, ir + ri};
        };
        checkUnary<QXBI_32FC, QXBI_32FC>(
            "MulC32fc",
            [cc](const QXBI_32FC* s, int32_t ss, QXBI_32FC* d, int32_t ds, QXBI_SIZE r) {
                _QXBI_MulC_32fc_C1R(s, ss, d, ds, r, cc);
            },
            cm32, pickComplex<QXBI_32FC>, 62);
        checkInPlaceUnary<QXBI_32FC>(
            "MulC32fcI", [cc](QXBI_32FC* s, int32_t ss, QXBI_SIZE r) { _QXBI_MulC_32fc_C1IR(s, ss, r, cc); }, cm32,
            pickComplex<QXBI_32FC>, 63);
        // This is the double-precision counterpart; its constant is {c, -c/3} with no rounding to
        // float.
        const QXBI_64FC dc{c, -c / 3};
        auto cm64 = [dc](QXBI_64FC v) {
            const double rr = v.re * dc.re, ii = v.im * dc.im, ir = v.im * dc.re, ri = v.re * dc.im;
            return QXBI_64FC{rr - ii, ir + ri};
        };
        checkUnary<QXBI_64FC, QXBI_64FC>(
            "MulC64fc",
            [dc](const QXBI_64FC* s, int32_t ss, QXBI_64FC* d, int32_t ds, QXBI_SIZE r) {
                _QXBI_MulC_64fc_C1R(s, ss, d, ds, r, dc);
            },
            cm64, pickComplex<QXBI_64FC>, 64);
        checkInPlaceUnary<QXBI_64FC>(
            "MulC64fcI", [dc](QXBI_64FC* s, int32_t ss, QXBI_SIZE r) { _QXBI_MulC_64fc_C1IR(s, ss, r, dc); }, cm64,
            pickComplex<QXBI_64FC>, 65);
    }
}

// Copies, fills and conversions on the same guarded rows.
TEST(HostilePixels, CopySetConvertOnGuardedRows) {
    // Copies are compared with sameValue, so a NaN copied with a different payload still passes;
    // all other bits must survive.
    checkUnary<uint8_t, uint8_t>(
        "Copy8u", _QXBI_Copy_8u_C1R, [](uint8_t v) { return v; }, gen<uint8_t>, 70);
    checkUnary<double, double>(
        "Copy64f", _QXBI_Copy_64f_C1R, [](double v) { return v; }, gen<double>, 71);
    checkUnary<QXBI_64FC, QXBI_64FC>(
        "Copy64fc", _QXBI_Copy_64fc_C1R, [](QXBI_64FC v) { return v; }, pickComplex<QXBI_64FC>, 72);
    // Values below lo give dlo. Values not below hi give dhi, and a NaN also lands there because
    // both comparisons are false. Everything else is truncated toward zero. For example, 3.7 gives
    // 3, -0.5 gives 0 for 8u, and 255.9 gives 255.
    auto satf = [](float v, float lo, float hi, double dlo, double dhi) {
        if (v < lo) return dlo;
        if (!(v < hi)) return dhi;
        return double(std::trunc(v));
    };
    checkUnary<float, uint8_t>(
        "Cvt32f8u", _QXBI_Convert_32f8u_C1RSfs, [&](float v) { return uint8_t(satf(v, 0, 255, 0, 255)); }, gen<float>,
        73);
    checkUnary<float, uint16_t>(
        "Cvt32f16u", _QXBI_Convert_32f16u_C1RSfs, [&](float v) { return uint16_t(satf(v, 0, 65535, 0, 65535)); },
        gen<float>, 74);
    checkUnary<float, int16_t>(
        "Cvt32f16s", _QXBI_Convert_32f16s_C1RSfs,
        [&](float v) { return int16_t(satf(v, -32768, 32767, -32768, 32767)); }, gen<float>, 75);
    // The bounds are exact powers of two in float. Any value at or above 2147483648 gives
    // 2147483647, and values below -2147483648 give INT32_MIN.
    checkUnary<float, int32_t>(
        "Cvt32f32s", _QXBI_Convert_32f32s_C1RSfs,
        [&](float v) { return int32_t(satf(v, -2147483648.0f, 2147483648.0f, -2147483648.0, 2147483647.0)); },
        gen<float>, 76);
    checkUnary<int32_t, uint8_t>(
        "Cvt32s8u", _QXBI_Convert_32s8u_C1RSfs, [](int32_t v) { return uint8_t(std::clamp(v, 0, 255)); }, gen<int32_t>,
        77);
    checkUnary<int32_t, int16_t>(
        "Cvt32s16s", _QXBI_Convert_32s16s_C1RSfs, [](int32_t v) { return int16_t(std::clamp(v, -32768, 32767)); },
        gen<int32_t>, 78);
    // Large values round to the nearest float. For example, 0xFFFFFFFF becomes 4294967296.0f.
    checkUnary<uint32_t, float>(
        "Cvt32u32f", _QXBI_Convert_32u32f_C1R, [](uint32_t v) { return float(v); }, gen<uint32_t>, 79);
    checkUnary<int32_t, float>(
        "Cvt32s32f", _QXBI_Convert_32s32f_C1R, [](int32_t v) { return float(v); }, gen<int32_t>, 80);
}

// Interleaved to planar with conversion, and back, each image with rows
// that end at an unreadable page (the interleaved rows hold 3 w elements).
template <typename S, typename D, typename K, typename R>
void checkDeinterleave(const char* name, K kernel, R ref, uint32_t seed) {
    // The interleaved source rows are 3w elements wide, so each source row and each plane row ends
    // at its own guard page.
    std::mt19937 rng(seed);
    for (int32_t w : kWidths) {
        const int32_t h = 2;
        GuardedImage<S> src(3 * w, h);
        GuardedImage<D> p0(w, h), p1(w, h), p2(w, h);
        GuardedImage<D>* planes[3] = {&p0, &p1, &p2};
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < 3 * w; ++x) src.at(x, y) = pick<S>(rng);
        // The planes share one step: all three have the same layout.
        D* const dst[3] = {p0.data(), p1.data(), p2.data()};
        // Only p0's step is passed. The three planes have the same width and element type, so
        // GuardedImage gives them the same step.
        kernel(src.data(), src.step(), dst, p0.step(), QXBI_SIZE{w, h});
        // Plane c at column x must hold the converted source element 3x + c of the same row.
        for (int32_t c = 0; c < 3; ++c)
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    ASSERT_TRUE(sameValue(planes[c]->at(x, y), ref(src.at(3 * x + c, y))))
                        << name << " width " << w << " plane " << c << " at " << x;
        // Same-type cases are also re-interleaved and compared with the source. Only the uint8 and
        // float cases have a call for this, and they are the only same-type cases used here.
        if constexpr (std::is_same_v<S, D>) {
            GuardedImage<S> back(3 * w, h);
            const S* const from[3] = {p0.data(), p1.data(), p2.data()};
            if constexpr (std::is_same_v<S, uint8_t>)
                _QXBI_Copy_8u_P3C3R(from, p0.step(), back.data(), back.step(), QXBI_SIZE{w, h});
            else if constexpr (std::is_same_v<S, float>)
                _QXBI_Copy_32f_P3C3R(from, p0.step(), back.data(), back.step(), QXBI_SIZE{w, h});
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < 3 * w; ++x) ASSERT_TRUE(sameValue(back.at(x, y), src.at(x, y))) << name;
        }
    }
}

TEST(HostilePixels, ChannelRearrangementsOnGuardedRows) {
    // In the copy cases the reference is the identity, so each plane must hold every third source
    // element unchanged.
    checkDeinterleave<uint8_t, uint8_t>(
        "Copy8uC3P3", _QXBI_Copy_8u_C3P3R, [](uint8_t v) { return v; }, 90);
    checkDeinterleave<float, float>(
        "Copy32fC3P3", _QXBI_Copy_32f_C3P3R, [](float v) { return v; }, 91);
    checkDeinterleave<uint8_t, float>(
        "Cvt8u32fC3P3", _QXBI_Convert_8u32f_C3P3R, [](uint8_t v) { return float(v); }, 92);
    checkDeinterleave<uint16_t, float>(
        "Cvt16u32fC3P3", _QXBI_Convert_16u32f_C3P3R, [](uint16_t v) { return float(v); }, 93);
    checkDeinterleave<int16_t, float>(
        "Cvt16s32fC3P3", _QXBI_Convert_16s32f_C3P3R, [](int16_t v) { return float(v); }, 94);
    checkDeinterleave<int32_t, float>(
        "Cvt32s32fC3P3", _QXBI_Convert_32s32f_C3P3R, [](int32_t v) { return float(v); }, 95);
    checkDeinterleave<uint32_t, float>(
        "Cvt32u32fC3P3", _QXBI_Convert_32u32f_C3P3R, [](uint32_t v) { return float(v); }, 96);
    checkDeinterleave<uint8_t, double>(
        "Cvt8u64fC3P3", _QXBI_Convert_8u64f_C3P3R, [](uint8_t v) { return double(v); }, 97);
    checkDeinterleave<int16_t, double>(
        "Cvt16s64fC3P3", _QXBI_Convert_16s64f_C3P3R, [](int16_t v) { return double(v); }, 98);
    checkDeinterleave<uint16_t, double>(
        "Cvt16u64fC3P3", _QXBI_Convert_16u64f_C3P3R, [](uint16_t v) { return double(v); }, 99);
}

// Selection among many equal keys: the k-th smallest lands at lo + k - 1,
// nothing before it larger, nothing after it smaller, the range a permutation.
template <typename T>
void checkSelect(int32_t (*select)(T*, int32_t, int32_t, int32_t), uint32_t seed) {
    // The sizes cross 64, 128 and 4096, and with only 1 to 17 distinct keys most keys repeat; a
    // count of 1 makes every key equal.
    std::mt19937 rng(seed);
    for (int32_t n : {1, 2, 63, 64, 65, 66, 129, 300, 1000, 4097}) {
        for (int32_t distinct : {1, 2, 3, 17}) {
            std::vector<T> base(static_cast<size_t>(n));
            // Signed types are shifted down by one, so -1 occurs; unsigned keys run from 0 to
            // distinct - 1.
            for (auto& v : base) v = T(int(rng() % distinct) - (std::is_signed_v<T> ? 1 : 0));
            std::vector<T> sorted = base;
            std::sort(sorted.begin(), sorted.end());
            // For n = 1, n / 2 is 0, which the next check skips. Duplicate k values, such as n / 2
            // + 1 equal to n for n = 2, are simply checked twice.
            for (int32_t k : {1, 2, n / 3 + 1, n / 2, n / 2 + 1, n - 1, n}) {
                if (k < 1 || k > n) continue;
                // The keys go to indices 1 through n, with the sentinel 99 at both ends. 99 is
                // above every key drawn (at most 16), and the selection works on the closed range
                // 1 to n.
                std::vector<T> a(size_t(n) + 2, T(99));
                std::copy(base.begin(), base.end(), a.begin() + 1);
                // With lo = 1, the k-th smallest key must be returned at position lo + k - 1 = k.
                const int32_t p = select(a.data(), 1, n, k);
                ASSERT_EQ(p, k) << "n " << n << " k " << k;
                ASSERT_EQ(a[size_t(p)], sorted[size_t(k - 1)]) << "n " << n << " k " << k;
                for (int32_t i = 1; i < p; ++i) ASSERT_LE(a[size_t(i)], a[size_t(p)]);
                for (int32_t i = p + 1; i <= n; ++i) ASSERT_GE(a[size_t(i)], a[size_t(p)]);
                // Sorting the selected range and comparing it with the sorted input shows that no
                // key was lost or duplicated.
                std::vector<T> perm(a.begin() + 1, a.begin() + 1 + n);
                std::sort(perm.begin(), perm.end());
                ASSERT_EQ(perm, sorted);
                // The sentinels must be untouched, showing that the selection wrote nothing
                // outside the range it was given.
                ASSERT_EQ(a[0], T(99));
                ASSERT_EQ(a[size_t(n) + 1], T(99));
            }
        }
    }
}

TEST(HostileSelect, ManyEqualKeys) {
    checkSelect<int16_t>(_QXBS_QuickSelect_16s, 1);
    checkSelect<uint16_t>(_QXBS_QuickSelect_16u, 2);
    checkSelect<int32_t>(_QXBS_QuickSelect_32s, 3);
    checkSelect<uint32_t>(_QXBS_QuickSelect_32u, 4);
    checkSelect<float>(_QXBS_QuickSelect_32f, 5);
    checkSelect<double>(_QXBS_QuickSelect_64f, 6);
}

// Inversion of well-conditioned matrices scaled by 2^e: a success must give
// finite elements equal to 2^-e times the unscaled inverse (scaling by a
// power of two is exact while nothing leaves the normal range).
template <typename T>
void checkScaledInverse(int n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<T> m(size_t(n) * n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) m[size_t(i) * n + j] = T(int(rng() % 9) - 4) + (i == j ? T(10) : T(0));
    std::vector<T> inv = m;
    std::vector<uint32_t> piv(size_t(2) * n + 32);
    int32_t ok = 0;
    if constexpr (sizeof(T) == 8)
        ok = _QXBM_Invert_64f_I(inv.data(), n, QXBI_SIZE{n, n}, piv.data());
    else
        ok = _QXBM_Invert_32f_I(inv.data(), n, QXBI_SIZE{n, n}, piv.data());
    // The unscaled inverse must succeed, because it is the reference for every scale.
    ASSERT_EQ(ok, 1);
    const int maxE = std::numeric_limits<T>::max_exponent;
    // min_exponent - digits is the exponent of denorm_min: -1074 for double and -149 for float.
    // The loop therefore starts two steps below that and ends one step past max_exponent.
    const int minE = std::numeric_limits<T>::min_exponent - std::numeric_limits<T>::digits;
    for (int e = minE - 2; e <= maxE + 1; e += 1) {
        std::vector<T> a(m.size());
        bool finite = true;
        // ldexp may overflow to infinity, and such scales are skipped. Underflow to subnormal
        // values or zero stays finite and is still inverted.
        for (size_t i = 0; i < m.size(); ++i) {
            a[i] = std::ldexp(m[i], e);
            finite = finite && std::isfinite(a[i]);
        }
        if (!finite) continue;
        if constexpr (sizeof(T) == 8)
            ok = _QXBM_Invert_64f_I(a.data(), n, QXBI_SIZE{n, n}, piv.data());
        else
            ok = _QXBM_Invert_32f_I(a.data(), n, QXBI_SIZE{n, n}, piv.data());
        // A failure is accepted at any scale; only a reported success is held to the checks below.
        if (ok != 1) continue;
        for (size_t i = 0; i < a.size(); ++i) {
            ASSERT_TRUE(std::isfinite(a[i])) << "2^" << e << " element " << i;
            const T want = std::ldexp(inv[i], -e);
            // The tolerance is 1e-3 relative, with a floor of 64 times denorm_min, so results near
            // the bottom of the range are compared in absolute terms.
            const T tol = std::max(std::fabs(want) * T(1e-3), std::numeric_limits<T>::denorm_min() * 64);
            ASSERT_NEAR(a[i], want, tol) << "n " << n << " scale 2^" << e << " element " << i;
        }
    }
}

TEST(HostileMatrix, InverseAtEveryScale) {
    for (int n : {1, 2, 3, 5}) {
        // The two types use different seeds, so float and double invert different matrices of the
        // same size.
        checkScaledInverse<double>(n, uint32_t(n));
        checkScaledInverse<float>(n, uint32_t(n) + 10);
    }
}

// Hole filling with the destination equal to the source: the region image
// whose holes are filled is the same as with a separate destination, and the
// pixels beyond the region of interest stay as they were.
TEST(HostileRegion, HoleFillingInPlaceKeepsTheRegion) {
    std::mt19937 rng(77);
    for (int32_t w : {3, 7, 16, 33})
        for (int32_t h : {3, 5, 12}) {
            // Each row has 5 padding bytes set to 9 beyond the region width, so a write outside
            // the region changes the vectors compared below.
            const int32_t step = w + 5;
            std::vector<uint8_t> img(size_t(step) * h, 9);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) img[size_t(y) * step + x] = uint8_t(rng() % 3 != 0);
            // A ring with a pocket inside it, so every image has a hole.
            for (int32_t y = 0; y < 3; ++y)
                for (int32_t x = 0; x < 3; ++x) img[size_t(y) * step + x] = uint8_t(!(x == 1 && y == 1));
            const QXBI_SIZE s{w, h};
            uint64_t fb = 0;
            // The buffer size is queried before either fill, and the same buffer serves both
            // calls.
            _QXBI_FillHoleRegionBufferSize_8u(s, &fb);
            std::vector<uint8_t> buf(fb);
            std::vector<uint8_t> apart(img.size(), 9);
            _QXBI_FillHoleRegion_8u_C1R(img.data(), step, apart.data(), step, s, buf.data());
            // The pocket at (1, 1), at offset step + 1, is enclosed by the ring of ones, so a
            // separate destination must show it filled with 1.
            ASSERT_EQ(apart[size_t(step) + 1], 1) << w << "x" << h;
            std::vector<uint8_t> inPlace = img;
            // The source and destination pointers are the same. Comparing whole vectors checks
            // both the filled region and the untouched padding against the separate-destination
            // result.
            _QXBI_FillHoleRegion_8u_C1R(inPlace.data(), step, inPlace.data(), step, s, buf.data());
            ASSERT_EQ(inPlace, apart) << w << "x" << h;
        }
}

// Least squares of a well-posed system at unit scale whose right-hand side is
// scaled by 2^e up to the top of the range: A^T b then overflows (it sums m
// products of size |b|), yet the solution, 2^e times that of the unscaled
// right-hand side, is representable. Scaling b is exact, so the solver owes
// that solution bit for bit, and success.
template <typename T>
void solveRhsScaled(int e, std::vector<T>& x, QXB_ALG_STATUS& sts) {
    constexpr int kM = 5, kN = 3;
    const T a0[kM][kN] = {{1, 2, -1}, {3, -1, 2}, {0, 1, 1}, {2, 2, -3}, {-1, 0.5, 4}};
    const T b0[kM] = {0.5, 1.25, -1, 0.75, 1};  // not in the range of A: a true residual
    std::vector<T> A(kM * kN), b(kM);
    for (int i = 0; i < kM; ++i) {
        for (int j = 0; j < kN; ++j) A[size_t(i) * kN + j] = a0[i][j];
        // e is at least -max_exponent / 2, so every b0 entry (0.5 or more in size) stays normal
        // and the scaling by 2^e is exact.
        b[size_t(i)] = std::ldexp(b0[i], e);
    }
    sts = qxtest::checkedLeastSquares(A, b, kM, kN, x);
}

template <typename T>
void expectRhsScaleFree() {
    std::vector<T> ref;
    QXB_ALG_STATUS sts = QXB_STS_ERR;
    solveRhsScaled<T>(0, ref, sts);
    ASSERT_EQ(sts, QXB_STS_OK);
    const T largest = std::max({std::fabs(ref[0]), std::fabs(ref[1]), std::fabs(ref[2])});
    int refExp = 0;
    // frexp writes refExp so that the largest magnitude is f * 2^refExp with f in [0.5, 1).
    std::frexp(largest, &refExp);
    // From the tiny end to the top of the range: b's largest element is 1.25
    // (exponent 1), so 2^(max_exponent - 1) is the last scale b survives.
    const int top = std::numeric_limits<T>::max_exponent - 1;
    // For double this runs e from -512 to 1023, and for float from -64 to 127.
    for (int e = -std::numeric_limits<T>::max_exponent / 2; e <= top; ++e) {
        std::vector<T> x;
        solveRhsScaled<T>(e, x, sts);
        // The solution must be representable: its largest element below the
        // overflow threshold.
        if (refExp + e > std::numeric_limits<T>::max_exponent) continue;
        ASSERT_EQ(sts, QXB_STS_OK) << "right-hand side at 2^" << e;
        // Each unknown must equal the reference solution times 2^e exactly, not just
        // approximately.
        for (int j = 0; j < 3; ++j)
            ASSERT_EQ(x[size_t(j)], std::ldexp(ref[size_t(j)], e)) << "right-hand side at 2^" << e << " unknown " << j;
    }
}

TEST(HostileMatrix, LeastSquaresOfARightHandSideNearTheTopOfTheRange) {
    // Both precisions run the same sweep, each up to the top of its own exponent range.
    expectRhsScaleFree<double>();
    expectRhsScaleFree<float>();
}

}  // namespace
