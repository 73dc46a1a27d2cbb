// GF(2^8) arithmetic, Reed-Solomon correction against the test support's
// systematic encoder, and the coded-mark decoder on rendered marks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "board_render.h"
#include "qxbi_codedmark.h"

namespace {

using qxtest::GfMulRef;

// Builds its own exp/log tables by repeated doubling with the reference product, so the library's
// tables are checked against values it did not compute. At i = 255 the product returns to 1, so
// log[1] ends as 255 rather than staying unset. log[0] stays 0 because 0 has no logarithm.
struct RefTables {
    uint32_t exp[256], log[256];
    RefTables() {
        // Built in the test: alpha^i by the reference product.
        exp[0] = 1;
        log[0] = 0;
        uint8_t v = 1;
        for (int i = 1; i <= 255; ++i) {
            v = GfMulRef(v, 2);
            exp[i] = v;
            log[v] = static_cast<uint32_t>(i);
        }
    }
};

// Compares both tables entry by entry, then checks the multiplication routes on all 65536 pairs
// against GfMulRef. ASSERT stops at the first wrong product rather than reporting thousands.
TEST(GaloisField, TablesMatchAConstructionAndTheTableFreeProduct) {
    RefTables ref;
    uint32_t e[256], l[256];
    QXBI_GF_InitTable(e, l);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(e[i], ref.exp[i]) << i;
        EXPECT_EQ(l[i], ref.log[i]) << i;
    }
    EXPECT_EQ(e[255], 1u);
    EXPECT_EQ(l[1], 255u);
    for (uint32_t a = 0; a < 256; ++a)
        for (uint32_t b = 0; b < 256; ++b) {
            const uint32_t want = GfMulRef(static_cast<uint8_t>(a), static_cast<uint8_t>(b));
            ASSERT_EQ(QXBI_GF_Mul(a, b), want) << a << " " << b;
            ASSERT_EQ(QXB_GenCode_gf_mul_LUT(a, b, e, l), want) << a << " " << b;
        }
}

// Worked case: 0x80 times 2 is 0x100, and XOR with the modulus 0x11D (tested below through gf_div)
// leaves 0x1D.
TEST(GaloisField, ExamplesAndEdgeArguments) {
    uint32_t e[256], l[256];
    QXBI_GF_InitTable(e, l);
    EXPECT_EQ(QXBI_GF_Mul(0x80, 2), 0x1Du);
    EXPECT_EQ(QXBI_GF_Inverse_LUT(1, e, l), 1u);
    // Zero and the out-of-range 256 have no inverse, and both give 0 rather than an error status.
    EXPECT_EQ(QXBI_GF_Inverse_LUT(0, e, l), 0u);
    EXPECT_EQ(QXBI_GF_Inverse_LUT(256, e, l), 0u);
    for (uint32_t a = 1; a < 256; ++a) EXPECT_EQ(QXBI_GF_Mul(a, QXBI_GF_Inverse_LUT(a, e, l)), 1u) << a;
    uint32_t out = 77;
    // A zero dividend gives 0. A zero divisor or a dividend above 255 returns 0x10000019 and
    // leaves out untouched, still 77.
    EXPECT_EQ(QXBI_GF_Div_LUT(0, 5, e, l, &out), 0);
    EXPECT_EQ(out, 0u);
    out = 77;
    EXPECT_EQ(QXBI_GF_Div_LUT(5, 0, e, l, &out), (int32_t)0x10000019);
    EXPECT_EQ(out, 77u);
    EXPECT_EQ(QXBI_GF_Div_LUT(300, 5, e, l, &out), (int32_t)0x10000019);
    // The reverse of the first example: 0x1D divided by 2 gives back 0x80.
    ASSERT_EQ(QXBI_GF_Div_LUT(0x1D, 2, e, l, &out), 0);
    EXPECT_EQ(out, 0x80u);
    // Powers, including zero and huge or negative exponents.
    EXPECT_EQ(QXBI_GF_Pow_LUT(0, 0, e, l), 1u);
    EXPECT_EQ(QXBI_GF_Pow_LUT(0, 3, e, l), 0u);
    EXPECT_EQ(QXBI_GF_Pow_LUT(999, 3, e, l), 0u);
    // Exponents are taken modulo 255, so INT32_MAX, which is 2147483647 = 255 × 8421504 + 127,
    // picks e[127]. An exponent of -1 gives the inverse.
    EXPECT_EQ(QXBI_GF_Pow_LUT(2, INT32_MAX, e, l), e[INT32_MAX % 255]);
    EXPECT_EQ(QXBI_GF_Pow_LUT(2, -1, e, l), QXBI_GF_Inverse_LUT(2, e, l));
    EXPECT_EQ(QXBI_GF_Pow_LUT(3, 5, e, l), QXBI_GF_Mul(QXBI_GF_Mul(QXBI_GF_Mul(3, 3), QXBI_GF_Mul(3, 3)), 3));
    // The one-argument form gives alpha^n. A negative n gives 1, the same as n = 0. alpha^8 is
    // 0x80 doubled, so 0x1D.
    EXPECT_EQ(QXBI_GF_Pow(0), 1u);
    EXPECT_EQ(QXBI_GF_Pow(-4), 1u);
    EXPECT_EQ(QXBI_GF_Pow(8), 0x1Du);
    uint8_t rem = 0;
    // Reduction by the field modulus: 0x100 leaves 0x1D, and 0x5, already below degree 8, is its
    // own remainder. A zero modulus returns 0x10000000.
    EXPECT_EQ(QXB_GenCode_gf_div(0x100, 0x11D, &rem), 0);
    EXPECT_EQ(rem, 0x1D);
    EXPECT_EQ(QXB_GenCode_gf_div(0x5, 0x11D, &rem), 0);
    EXPECT_EQ(rem, 0x5);
    EXPECT_EQ(QXB_GenCode_gf_div(0x5, 0, &rem), (int32_t)0x10000000);
}

TEST(GaloisField, Polynomials) {
    uint32_t g[3] = {9, 9, 9}, w[3] = {7, 7, 7};
    // (x + 1)(x + 2) is x^2 + 3x + 2 in GF(2^8), because 1 XOR 2 is 3. It is stored constant first
    // in n + 1 entries, and the work array comes back zeroed.
    QXBI_GF_GenPloy(g, 2, w);
    EXPECT_EQ(g[0], 2u);
    EXPECT_EQ(g[1], 3u);
    EXPECT_EQ(g[2], 1u);
    EXPECT_EQ(w[0] | w[1] | w[2], 0u);
    QXBI_GF_GenPloy(g, 1, w);
    EXPECT_EQ(g[0], 1u);
    EXPECT_EQ(g[1], 1u);
    uint64_t sz = 0;
    // The call returns the same 128 it writes for 18 roots, so the return value here is compared
    // with 128 rather than with 0.
    EXPECT_EQ(QXB_GenCode_gf_gen_ploy_BufferSize(18, &sz), 128u);
    EXPECT_EQ(sz, 128u);
    // Generator roots are alpha^0..alpha^(n-1).
    uint32_t g18[19], w18[19];
    QXBI_GF_GenPloy(g18, 18, w18);
    // Every alpha^i for i < 18 must be a root, and alpha^18 must not be, which fixes the first
    // root at alpha^0.
    for (int i = 0; i < 18; ++i) EXPECT_EQ(QXBI_GF_PloyEval(g18, 18, QXBI_GF_Pow(i)), 0u) << i;
    EXPECT_NE(QXBI_GF_PloyEval(g18, 18, QXBI_GF_Pow(18)), 0u);
    // Right-aligned add, product, scale.
    const uint32_t p[3] = {1, 2, 3}, q[2] = {4, 5};
    uint32_t s[3];
    QXBI_GF_PloyAdd(p, 2, q, 1, s);
    EXPECT_EQ(s[0], 1u);
    EXPECT_EQ(s[1], 2u ^ 4u);
    EXPECT_EQ(s[2], 3u ^ 5u);
    uint32_t pm[4] = {9, 9, 9, 9};
    // Checks the product through evaluation: at each point, including 0, the product's value must
    // equal the product of the two values.
    QXBI_GF_PloyMul(p, 2, q, 1, pm);
    for (uint32_t x : {0u, 1u, 7u, 200u})
        EXPECT_EQ(QXBI_GF_PloyEval(pm, 3, x), QXBI_GF_Mul(QXBI_GF_PloyEval(p, 2, x), QXBI_GF_PloyEval(q, 1, x)));
    // Scaling multiplies each entry, so p[1] = 2 times 0x80 gives 0x1D.
    QXBI_GF_PloyScale(p, 2, 0x80, s);
    EXPECT_EQ(s[1], 0x1Du);
    // Division: remainder of p by a monic divisor, checked by p = quot q + rem
    // through evaluation at a root of q.
    uint32_t dv[6] = {5, 7, 11, 13, 17, 19}, rm[2];
    const uint32_t mon[3] = {2, 3, 1};  // roots 1 and 2
    const uint32_t v1 = QXBI_GF_PloyEval(dv, 5, 1), v2 = QXBI_GF_PloyEval(dv, 5, 2);
    // The same division is refused with a last argument of 4 and accepted with 5.
    EXPECT_EQ(QXBI_GF_PloyDiv(dv, 5, mon, 2, rm, 4), (int32_t)0x10000019);
    ASSERT_EQ(QXBI_GF_PloyDiv(dv, 5, mon, 2, rm, 5), 0);
    EXPECT_EQ(QXBI_GF_PloyEval(rm, 1, 1), v1);
    EXPECT_EQ(QXBI_GF_PloyEval(rm, 1, 2), v2);
    uint32_t low[2] = {1, 1};
    // A dividend of lower degree than the divisor is refused.
    EXPECT_EQ(QXBI_GF_PloyDiv(low, 1, mon, 2, rm, 1), (int32_t)0x10000019);
    uint32_t fl[3];
    // Reverses the coefficient order: fl[0] takes p[2] = 3 and fl[2] takes p[0] = 1. An output
    // degree below the input's, or a null input, is refused.
    EXPECT_EQ(QXBI_ErrorCorrectFlipPloyCoeffs(p, 2, fl, 2), 0);
    EXPECT_EQ(fl[0], 3u);
    EXPECT_EQ(fl[2], 1u);
    EXPECT_EQ(QXBI_ErrorCorrectFlipPloyCoeffs(p, 2, fl, 1), (int32_t)0x10000019);
    EXPECT_EQ(QXBI_ErrorCorrectFlipPloyCoeffs(nullptr, 2, fl, 2), (int32_t)0x10000019);
}

// Spreads each symbol into eight uint32 entries, most significant bit first, so 0xA0 becomes
// 1,0,1,0,0,0,0,0. This is the bit layout QXBI_ErrorCorrect is fed in these tests.
std::vector<uint32_t> ToBits(const std::vector<uint8_t>& word) {
    std::vector<uint32_t> bits(word.size() * 8);
    for (size_t j = 0; j < word.size(); ++j)
        for (int b = 0; b < 8; ++b) bits[8 * j + b] = (word[j] >> (7 - b)) & 1;
    return bits;
}

// Horner evaluation with sym[j] as the coefficient of x^j, at alpha^0 through alpha^(m-1). The
// word is a code word only if all m syndromes are zero.
bool IsCodeword(const std::vector<uint32_t>& sym, int m) {
    for (int i = 0; i < m; ++i) {
        uint32_t v = 0, x = QXBI_GF_Pow(i);
        for (int j = static_cast<int>(sym.size()) - 1; j >= 0; --j) v = QXBI_GF_Mul(v, x) ^ sym[j];
        if (v) return false;
    }
    return true;
}

TEST(ReedSolomon, SizesAndArgumentChecks) {
    uint64_t sz = 0;
    // m counts check symbols and n counts all symbols: 18 of 24 needs 1280 bytes. m = 1, m = n and
    // a null size pointer are all refused.
    ASSERT_EQ(QXBI_ErrorCorrectBufferSize(18, 24, &sz), 0u);
    EXPECT_EQ(sz, 1280u);
    EXPECT_EQ(QXBI_ErrorCorrectBufferSize(1, 24, &sz), 0x10000019u);
    EXPECT_EQ(QXBI_ErrorCorrectBufferSize(24, 24, &sz), 0x10000019u);
    EXPECT_EQ(QXBI_ErrorCorrectBufferSize(18, 24, nullptr), 0x10000014u);
    std::vector<uint8_t> scratch(sz);
    std::vector<uint32_t> bits(192), out(24);
    EXPECT_EQ(QXBI_ErrorCorrect(nullptr, 18, 24, out.data(), scratch.data()), (int32_t)0x10000014);
    EXPECT_EQ(QXBI_ErrorCorrect(bits.data(), 18, 24, nullptr, scratch.data()), (int32_t)0x10000014);
    EXPECT_EQ(QXBI_ErrorCorrect(bits.data(), 18, 24, out.data(), nullptr), (int32_t)0x10000014);
    EXPECT_EQ(QXBI_ErrorCorrect(bits.data(), 24, 24, out.data(), scratch.data()), (int32_t)0x10000019);
    EXPECT_EQ(QXBI_ErrorCorrect(bits.data(), 1, 24, out.data(), scratch.data()), (int32_t)0x10000019);
    std::vector<uint32_t> big(8 * 256);
    // 256 symbols exceed what GF(2^8) can index, so the call is refused before out is touched.
    EXPECT_EQ(QXBI_ErrorCorrect(big.data(), 18, 256, out.data(), scratch.data()), (int32_t)0x10000019);
    // 192 zero bits: the zero word passes through.
    std::fill(out.begin(), out.end(), 99u);
    EXPECT_EQ(QXBI_ErrorCorrect(bits.data(), 18, 24, out.data(), scratch.data()), 0);
    for (uint32_t v : out) EXPECT_EQ(v, 0u);
}

// Random messages with e symbol errors at random positions (check symbols
// included): up to 9 come back exact; 10 or more give -1000 or a code word.
TEST(ReedSolomon, RoundTripsAgainstTheSystematicEncoder) {
    std::mt19937 rng(7);
    // 18 and 10 check symbols, which correct up to 9 and 5 symbol errors; errors run past both
    // limits up to 14.
    for (int m : {18, 10}) {
        const int n = 24;
        uint64_t sz = 0;
        ASSERT_EQ(QXBI_ErrorCorrectBufferSize(m, n, &sz), 0u);
        std::vector<uint8_t> scratch(sz);
        for (int errors = 0; errors <= 14; ++errors) {
            for (int trial = 0; trial < 40; ++trial) {
                std::vector<uint8_t> data(n - m);
                for (auto& d : data) d = static_cast<uint8_t>(rng());
                const std::vector<uint8_t> word = qxtest::RsEncode(data, m);
                std::vector<uint8_t> rx = word;
                // A shuffled index list gives distinct error positions. XOR with 1..255 makes each
                // chosen symbol really differ.
                std::vector<int> pos(n);
                for (int i = 0; i < n; ++i) pos[i] = i;
                std::shuffle(pos.begin(), pos.end(), rng);
                for (int k = 0; k < errors; ++k) rx[pos[k]] ^= static_cast<uint8_t>(1 + rng() % 255);
                const std::vector<uint32_t> bits = ToBits(rx);
                // 0xDEAD makes any entry the decoder failed to write show up as a mismatch.
                std::vector<uint32_t> out(n, 0xDEAD);
                const int32_t st = QXBI_ErrorCorrect(bits.data(), m, n, out.data(), scratch.data());
                // Within m/2 errors the result must be exact. Beyond that, a successful status is
                // allowed only if the output is some code word, because miscorrection to a
                // neighbour is possible; otherwise the status must be -1000.
                if (errors <= m / 2) {
                    ASSERT_EQ(st, 0) << "m " << m << " errors " << errors;
                    for (int j = 0; j < n; ++j) ASSERT_EQ(out[j], word[j]) << j;
                } else if (st == 0) {
                    EXPECT_TRUE(IsCodeword(out, m)) << "m " << m << " errors " << errors;
                } else {
                    EXPECT_EQ(st, -1000);
                }
            }
        }
    }
}

// Four threads each own their scratch, tables and bad[t] slot, so only the decoder's own shared
// state could make them disagree.
TEST(ReedSolomon, ConcurrentDecodingsAgree) {
    const std::vector<uint8_t> word = qxtest::RsEncode({1, 2, 3, 4, 5, 6}, 18);
    std::vector<std::thread> threads;
    std::vector<int> bad(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            std::vector<uint8_t> scratch(1280);
            uint32_t e[256], l[256];
            for (int it = 0; it < 200; ++it) {
                QXBI_GF_InitTable(e, l);
                std::vector<uint8_t> rx = word;
                // Two corrupted symbols per word, or one when both positions coincide; either way
                // within the 9 that 18 check symbols correct, so every decode must be exact.
                rx[(it + t) % 24] ^= 0x5A;
                rx[(it * 7 + 3) % 24] ^= 0x11;
                const std::vector<uint32_t> bits = ToBits(rx);
                std::vector<uint32_t> out(24);
                if (QXBI_ErrorCorrect(bits.data(), 18, 24, out.data(), scratch.data()) != 0) ++bad[t];
                for (int j = 0; j < 24; ++j)
                    if (out[j] != word[j]) ++bad[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(bad[t], 0) << t;
}

// ---------------------------------------------------------------------------
// Decoder on rendered marks.
// ---------------------------------------------------------------------------

struct MarkCase {
    std::vector<uint8_t> data;
    std::vector<uint8_t> word;
    qxtest::Mat3 H;
};

// Module square -> image: modules of `px` pixels, turned by `turnDeg`,
// tilted by a perspective term, centred at (cx, cy).
qxtest::Mat3 MarkPose(double px, double turnDeg, double tilt, double cx, double cy) {
    // Each corner of the 16-module square is offset from the centre (8, 8), scaled by px, and then
    // scaled by w = 1 + tilt·(x − 8)/8. With tilt 0.1 the left side shrinks by 0.9 and the right
    // grows by 1.1. The corners are then turned and shifted, and the homography is fitted through
    // the four.
    const double a = turnDeg * M_PI / 180.0;
    std::array<qxtest::Pt2, 4> from{{{0, 0}, {16, 0}, {16, 16}, {0, 16}}};
    std::array<qxtest::Pt2, 4> to;
    for (int i = 0; i < 4; ++i) {
        double x = (from[i].x - 8) * px, y = (from[i].y - 8) * px;
        const double w = 1.0 + tilt * (from[i].x - 8) / 8.0;
        x *= w;
        y *= w;
        to[i] = {cx + std::cos(a) * x - std::sin(a) * y, cy + std::sin(a) * x + std::cos(a) * y};
    }
    return qxtest::HomographyFrom4(from, to);
}

// Reference points in pixel-area coordinates (pixel centres at + 0.5), as
// the checkerboard routes hand them to the decoder.
std::vector<float> CornersOf(const qxtest::Mat3& H) {
    // Adds 0.5 to each mapped corner so the points use the pixel-area convention the decoder
    // expects.
    std::vector<float> c;
    for (const auto& p : qxtest::CodedMarkCorners(H)) {
        c.push_back(static_cast<float>(p.x + 0.5));
        c.push_back(static_cast<float>(p.y + 0.5));
    }
    return c;
}

class Decoder : public ::testing::Test {
protected:
    // Sizes the scratch once per test from the checked size query.
    void SetUp() override {
        uint64_t sz = 0;
        ASSERT_EQ(QXBI_DeCodeBufferSize_8u(&sz), 0u);
        scratch.resize(sz);
    }
    std::vector<uint8_t> scratch;
};

TEST_F(Decoder, BufferSizeAndArgumentChecks) {
    uint64_t sz = 0;
    _QXBI_DeCodeBufferSize_8u(&sz);
    // The size must cover at least the three listed parts and be a multiple of 128.
    EXPECT_GE(sz, 53632u + 1280u + 15232u);
    EXPECT_EQ(sz % 128, 0u);
    EXPECT_EQ(QXBI_DeCodeBufferSize_8u(nullptr), 0x10000014u);
    std::vector<uint8_t> img(100 * 100, 255);
    std::vector<float> corners(8 * 11, 50.f);
    QXBI_DECODE_RESULT res{};
    const QXBI_SIZE s{100, 100};
    // Mark counts 0 and 11 are refused; null pointers give 0x10000014 instead.
    EXPECT_EQ(QXBI_DeCode_8u(0, corners.data(), img.data(), 100, s, &res, scratch.data()), 0x10000019u);
    EXPECT_EQ(QXBI_DeCode_8u(11, corners.data(), img.data(), 100, s, &res, scratch.data()), 0x10000019u);
    EXPECT_EQ(QXBI_DeCode_8u(1, nullptr, img.data(), 100, s, &res, scratch.data()), 0x10000014u);
    EXPECT_EQ(QXBI_DeCode_8u(1, corners.data(), nullptr, 100, s, &res, scratch.data()), 0x10000014u);
    EXPECT_EQ(QXBI_DeCode_8u(1, corners.data(), img.data(), 100, s, nullptr, scratch.data()), 0x10000014u);
    EXPECT_EQ(QXBI_DeCode_8u(1, corners.data(), img.data(), 100, s, &res, nullptr), 0x10000014u);
    // A row step of 101 over a 100-wide image is refused, and so is an image only 59 rows high.
    EXPECT_EQ(QXBI_DeCode_8u(1, corners.data(), img.data(), 101, s, &res, scratch.data()), 0x10000019u);
    std::vector<uint8_t> small(59 * 100, 255);
    EXPECT_EQ(QXBI_DeCode_8u(1, corners.data(), small.data(), 100, QXBI_SIZE{100, 59}, &res, scratch.data()),
              0x10000019u);
}

// Modules of 2.2 to 20 pixels (the module size capped at 8), turned, tilted,
// blurred and noised, all read back with the code, centre and directions.
// At a module size of 2 the upright mark is sampled half a module apart, so
// only an upright, sharp mark is read reliably there.
TEST_F(Decoder, ReadsRenderedMarks) {
    struct Pose {
        double px, turn, tilt, blur, noise;
    };
    const Pose poses[] = {{2.2, 0, 0, 0, 0},       {3.5, 90, 0, 0.5, 2}, {5, 33, 0.1, 0.8, 4},     {8, 180, -0.1, 1, 3},
                          {12, 270, 0.05, 1.5, 5}, {20, 15, 0, 2, 4},    {6.5, -120, 0.15, 0.7, 6}};
    std::mt19937 rng(3);
    for (const Pose& p : poses) {
        std::vector<uint8_t> data(6);
        for (auto& d : data) d = static_cast<uint8_t>(rng());
        const std::vector<uint8_t> word = qxtest::RsEncode(data, 18);
        // The side leaves room for the mark at 1.7 times its 16-module span plus 20, with at least
        // 120. For px 20 that is 16 × 20 × 1.7 + 20 = 564.
        const int side = std::max(120, static_cast<int>(p.px * 16 * 1.7) + 20);
        const qxtest::Mat3 H = MarkPose(p.px, p.turn, p.tilt, side / 2.0, side / 2.0);
        const std::vector<uint8_t> img =
            qxtest::RenderCodedMarks(side, side, {{qxtest::CodedMarkModules(word), H}}, 30, 220, p.blur, p.noise, 11);
        const std::vector<float> c = CornersOf(H);
        QXBI_DECODE_RESULT res{};
        // The call succeeds as a whole even when a mark fails; each mark's success is reported
        // only in valid.
        ASSERT_EQ(QXBI_DeCode_8u(1, c.data(), img.data(), side, QXBI_SIZE{side, side}, &res, scratch.data()), 0u);
        EXPECT_EQ(res.valid[0], 1u) << "module " << p.px << " turn " << p.turn;
        if (res.valid[0] != 1u) continue;
        EXPECT_EQ(res.count, 1u);
        // The decoded code runs in reverse of the encoder's order: code[j] is word[23 − j] for the
        // first 12 symbols.
        for (int j = 0; j < 12; ++j) EXPECT_EQ(res.code[0][j], word[23 - j]) << j;
        const qxtest::Pt2 ctr = qxtest::MapH(H, {8, 8});
        // The centre is module (8, 8) mapped into the image, plus the same 0.5 pixel-area shift as
        // the corners.
        EXPECT_NEAR(res.centre[0][0], ctr.x + 0.5, 0.05);
        EXPECT_NEAR(res.centre[0][1], ctr.y + 0.5, 0.05);
        const auto k = qxtest::CodedMarkCorners(H);
        // dirA must be the unit vector from corner 0 to corner 1, and dirB the one from corner 0
        // to corner 3.
        const double la = std::hypot(k[1].x - k[0].x, k[1].y - k[0].y);
        EXPECT_NEAR(res.dirA[0][0], (k[1].x - k[0].x) / la, 1e-2);
        EXPECT_NEAR(res.dirA[0][1], (k[1].y - k[0].y) / la, 1e-2);
        const double lb = std::hypot(k[3].x - k[0].x, k[3].y - k[0].y);
        EXPECT_NEAR(res.dirB[0][0], (k[3].x - k[0].x) / lb, 1e-2);
        EXPECT_NEAR(res.dirB[0][1], (k[3].y - k[0].y) / lb, 1e-2);
    }
}

// A mark too small (corners 12 px apart) or with a non-finite corner stays
// undecoded while the next is read; slots beyond the count stay untouched
// and count accumulates.
TEST_F(Decoder, PerMarkFailuresAndSlots) {
    const std::vector<uint8_t> word = qxtest::RsEncode({9, 8, 7, 6, 5, 4}, 18);
    const int w = 200, h = 120;
    const qxtest::Mat3 H = MarkPose(4, 0, 0, 140, 60);
    const std::vector<uint8_t> img =
        qxtest::RenderCodedMarks(w, h, {{qxtest::CodedMarkModules(word), H}}, 20, 230, 0.5, 0, 1);
    // Three corner sets of eight floats: the tiny quad, the good mark, and the good mark again
    // with its first x made NaN at c[16].
    std::vector<float> c(8 * 3);
    const float tiny[8] = {20, 20, 32, 20, 28, 32, 20, 32};
    std::copy(tiny, tiny + 8, c.begin());
    const std::vector<float> good = CornersOf(H);
    std::copy(good.begin(), good.end(), c.begin() + 8);
    std::copy(good.begin(), good.end(), c.begin() + 16);
    c[16] = NAN;
    QXBI_DECODE_RESULT res;
    // 0xAB fill shows which fields the decoder writes. count starts at 5 and one success raises it
    // to 6, so count is added to, not reset.
    std::memset(&res, 0xAB, sizeof(res));
    res.count = 5;
    ASSERT_EQ(QXBI_DeCode_8u(3, c.data(), img.data(), w, QXBI_SIZE{w, h}, &res, scratch.data()), 0u);
    EXPECT_EQ(res.valid[0], 0u);
    EXPECT_EQ(res.valid[1], 1u);
    EXPECT_EQ(res.valid[2], 0u);
    EXPECT_EQ(res.count, 6u);
    EXPECT_EQ(res.code[0][0], 0xAB);  // undecoded slot's fields untouched
    EXPECT_EQ(res.valid[3], 0xABABABABu);
    EXPECT_EQ(res.code[1][0], word[23]);
    // A blank area fails the correction.
    std::vector<uint8_t> blank(w * h, 200);
    // Good corners on a featureless area still return 0 overall, but the correction fails and
    // valid stays 0.
    ASSERT_EQ(QXBI_DeCode_8u(1, good.data(), blank.data(), w, QXBI_SIZE{w, h}, &res, scratch.data()), 0u);
    EXPECT_EQ(res.valid[0], 0u);
}

// Coded boards from the test support: every inner white square of a
// one-mark-per-square board, and marks over 2 x 2 and 4 x 4 square blocks,
// read back with their board positions and size digits.
TEST_F(Decoder, ReadsCodedBoards) {
    const int W = 480, H = 400;
    const std::array<uint8_t, 4> digits{0, 25, 0, 0};
    for (int type : {6, 7}) {
        const qxtest::BoardDesign d = qxtest::Checkerboard(type == 6 ? 6 : 8, 6);
        // The board's unit square maps to a slightly skewed quad about 58 px on a side.
        std::array<qxtest::Pt2, 4> from{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
        std::array<qxtest::Pt2, 4> to{{{60, 50}, {118, 54}, {116, 113}, {58, 110}}};
        const qxtest::PlacedBoard pb{d, qxtest::HomographyFrom4(from, to)};
        qxtest::RenderParams rp;
        rp.width = W;
        rp.height = H;
        rp.background = 1.0;
        std::vector<uint8_t> img = qxtest::Render({pb}, rp);
        const std::vector<qxtest::CodedMark> marks = type == 6
                                                         ? qxtest::CodedSquareMarks(pb, digits)
                                                         : qxtest::CodedBlockMarks(pb, {{1, 0, 2}, {2, 2, 4}}, digits);
        ASSERT_FALSE(marks.empty());
        // The last flag follows the block-mark type 7.
        qxtest::PaintCodedMarks(img, W, H, marks, type == 7, 20, 230);
        for (const qxtest::CodedMark& m : marks) {
            std::vector<float> c;
            // Each mark's reference quad gets the same 0.5 pixel-area shift before decoding.
            for (const auto& p : qxtest::CodedMarkQuadReference(m)) {
                c.push_back(static_cast<float>(p.x + 0.5));
                c.push_back(static_cast<float>(p.y + 0.5));
            }
            QXBI_DECODE_RESULT res{};
            ASSERT_EQ(QXBI_DeCode_8u(1, c.data(), img.data(), W, QXBI_SIZE{W, H}, &res, scratch.data()), 0u);
            ASSERT_EQ(res.valid[0], 1u) << "type " << type << " id " << m.id[0] << "," << m.id[1];
            // The first two code symbols carry the mark's board position and the next four carry
            // the size digits.
            EXPECT_EQ(res.code[0][0], m.id[0]);
            EXPECT_EQ(res.code[0][1], m.id[1]);
            for (int k = 0; k < 4; ++k) EXPECT_EQ(res.code[0][2 + k], digits[k]);
        }
    }
}

}  // namespace
