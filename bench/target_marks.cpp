// Coded-mark and orientation-mark costs: Reed-Solomon correction of a
// 24-symbol word with 0 and 9 symbol errors, decoding of one rendered mark
// (module sizes 4 and 8), and the corner-bar, dot and dark-triangle
// detectors on a rendered 640 x 480 board. No peer: absolute times.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "../tests/support/board_render.h"
#include "qxbi_codedmark.h"
#include "qxbi_orientmark.h"

// The renderer lives in the test-support library, which the benchmark
// programs do not link: its one source is compiled in here.
#include "../tests/support/board_render.cpp"

namespace {

using namespace qxtest;

// Expands each byte into eight 0/1 values, most significant bit first; 0xA0 becomes
// 1,0,1,0,0,0,0,0.
std::vector<uint32_t> Bits(const std::vector<uint8_t>& w) {
    std::vector<uint32_t> b(w.size() * 8);
    for (size_t j = 0; j < w.size(); ++j)
        for (int k = 0; k < 8; ++k) b[8 * j + k] = (w[j] >> (7 - k)) & 1;
    return b;
}

void BM_ErrorCorrect(benchmark::State& st) {
    // 6 data symbols plus 18 parity symbols make the 24-symbol word. With 18 parity symbols,
    // Reed-Solomon corrects up to 9 symbol errors, so Arg(9) sits at the limit.
    std::vector<uint8_t> w = RsEncode({11, 22, 33, 44, 55, 66}, 18);
    // The positions (k*5) % 24 for k = 0..8 are 0, 5, 10, 15, 20, 1, 6, 11, 16, all distinct. XOR
    // with 0x3C + k is never zero, so each error really changes a symbol. With Arg(0) the loop
    // does not run.
    for (int k = 0; k < st.range(0); ++k) w[(k * 5) % 24] ^= static_cast<uint8_t>(0x3C + k);
    const std::vector<uint32_t> bits = Bits(w);
    std::vector<uint8_t> scratch(1280);
    std::vector<uint32_t> out(24);
    for (auto _ : st) {
        // 18 and 24 repeat the parity count and the word length used by the encoder.
        benchmark::DoNotOptimize(QXBI_ErrorCorrect(bits.data(), 18, 24, out.data(), scratch.data()));
    }
}
BENCHMARK(BM_ErrorCorrect)->Arg(0)->Arg(9);

void BM_DecodeMark(benchmark::State& st) {
    // This is the module size in pixels, so the 16-unit mark spans s = 64 or 128 px inside an
    // image of s + 60 px.
    const double px = static_cast<double>(st.range(0));
    const std::array<Pt2, 4> from{{{0, 0}, {16, 0}, {16, 16}, {0, 16}}};
    const double s = 16 * px;
    // The corners are moved by 2 to 4 px so the mark is slightly skewed rather than axis-aligned.
    const std::array<Pt2, 4> to{{{20, 20}, {20 + s, 24}, {18 + s, 22 + s}, {22, 20 + s}}};
    const Mat3 H = HomographyFrom4(from, to);
    const int side = static_cast<int>(s) + 60;
    const std::vector<uint8_t> img =
        RenderCodedMarks(side, side, {{CodedMarkModules(RsEncode({1, 2, 3, 4, 5, 6}, 18)), H}}, 30, 220, 0.7, 2, 1);
    std::vector<float> c;
    for (const auto& p : CodedMarkCorners(H)) {
        // Corners are shifted by half a pixel before decoding, as MakeBoard does with its truth
        // points.
        c.push_back(static_cast<float>(p.x + 0.5));
        c.push_back(static_cast<float>(p.y + 0.5));
    }
    uint64_t sz = 0;
    QXBI_DeCodeBufferSize_8u(&sz);
    std::vector<uint8_t> scratch(sz);
    QXBI_DECODE_RESULT res{};
    for (auto _ : st) {
        // The count is reset so every run starts from an empty result.
        res.count = 0;
        QXBI_DeCode_8u(1, c.data(), img.data(), side, QXBI_SIZE{side, side}, &res, scratch.data());
        benchmark::DoNotOptimize(res.count);
    }
    // valid[0] comes from the last timed run.
    st.counters["valid"] = res.valid[0];
}
BENCHMARK(BM_DecodeMark)->Arg(4)->Arg(8);

// pts holds interleaved x, y; ids holds two values per point; cols x rows is the pattern size the
// detectors receive.
struct Board {
    std::vector<uint8_t> img;
    std::vector<float> pts;
    std::vector<int32_t> ids;
    int cols, rows;
};

constexpr int kW = 640, kH = 480;

// The board's unit square is mapped to a square of about 42 px at (130, 100). mark 0, 1 or 2
// paints the bar, four dots or the triangle, in board-square coordinates through pb.H.
Board MakeBoard(int mark) {
    const BoardDesign d = Checkerboard(10, 8, 1.5);
    const std::array<Pt2, 4> from{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
    const std::array<Pt2, 4> to{{{130, 100}, {172, 102}, {171, 144}, {129, 142}}};
    const PlacedBoard pb{d, HomographyFrom4(from, to)};
    RenderParams rp;
    rp.width = kW;
    rp.height = kH;
    rp.background = 1.0;
    rp.blur = 0.7;
    Board b;
    b.img = Render({pb}, rp);
    if (mark == 0) PaintBar(b.img, kW, kH, pb.H, {-0.3, -0.3}, {-1.1, -1.1}, 0.15, 20);
    if (mark == 1) {
        const int sq[4][2] = {{1, 4}, {3, 4}, {1, 6}, {1, 0}};
        for (const auto& s : sq) PaintAnnulus(b.img, kW, kH, pb.H, {s[0] + 0.5, s[1] + 0.5}, 0, 0.28, 20);
    }
    if (mark == 2) PaintTriangle(b.img, kW, kH, pb.H, {0.0, 0.05}, {1.0, 0.05}, {0.5, -0.5}, 20);
    const auto pts = TruthPoints(pb, rp.camera);
    const auto ids = d.Ids();
    for (size_t i = 0; i < pts.size(); ++i) {
        b.pts.push_back(static_cast<float>(pts[i].x + 0.5));
        b.pts.push_back(static_cast<float>(pts[i].y + 0.5));
        b.ids.push_back(ids[i][0]);
        b.ids.push_back(ids[i][1]);
    }
    b.cols = 9;
    b.rows = 7;
    return b;
}

void BM_MarkDetector(benchmark::State& st) {
    const int mark = static_cast<int>(st.range(0));
    const Board b = MakeBoard(mark);
    const QXBI_SIZE size{kW, kH};
    uint64_t sz = 0;
    // Each detector has its own size query. The triangle one takes its arguments in the other
    // order.
    if (mark == 0) _QXB_CALIB_checkerboard_corner_sign_BufferSize_8u(&sz, size);
    if (mark == 1) _QXB_CALIB_checkerboard_corner_dot_sign_BufferSize_8u(&sz, size);
    if (mark == 2) _QXB_CALIB_checkerboard_corner_trg_sign_BufferSize_8u(size, &sz);
    std::vector<uint8_t> scratch(sz);
    // The output buffers hold one point (two floats, two ids) per pattern position.
    const int n = b.cols * b.rows;
    std::vector<float> po(2 * n);
    std::vector<int32_t> io(2 * n);
    QXBI_SIZE pat{};
    int32_t r = 0;
    for (auto _ : st) {
        const QXBI_SIZE pin{b.cols, b.rows};
        if (mark == 0)
            r = _QXB_CALIB_checkerboard_corner_sign(b.img.data(), kW, size, b.pts.data(), b.ids.data(), pin, n,
                                                    po.data(), io.data(), &pat, scratch.data());
        if (mark == 1)
            r = _QXB_CALIB_checkerboard_corner_dot_sign(b.img.data(), kW, size, b.pts.data(), b.ids.data(), pin, n,
                                                        po.data(), io.data(), &pat, scratch.data());
        if (mark == 2)
            r = _QXB_CALIB_checkerboard_corner_trg_sign(b.img.data(), kW, size, b.pts.data(), b.ids.data(), pin, n,
                                                        po.data(), io.data(), &pat, scratch.data());
        benchmark::DoNotOptimize(r);
    }
    // r is the last run's return value.
    st.counters["found"] = r;
}
// 0 corner bar, 1 dots, 2 dark triangle.
BENCHMARK(BM_MarkDetector)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
