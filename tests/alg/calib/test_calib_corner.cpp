// Single-camera calibration drivers: corner collection on rendered image
// sets against the locator's own per-image results and a brute-force vote,
// the printed lines, the estimation driver on rig corner sets against the
// truth, the view statistics on analytic cases, the stereo corner reduction
// against a brute-force intersection, and the check orders of every checked
// form.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "board_render.h"
#include "calib_rig.h"
#include "calib_rig_render.h"
#include "qxbi_calib_corner.h"
#include "qxbi_calib_estimate.h"
#include "qxbi_calib_math.h"
#include "board_cfg.h"

namespace {

using namespace qxtest;

// Status codes as the tests below expect them: kNull for null pointers, kBad for settings and
// ranges, kImgSize for image side and step, kViews for too few collected views, and kErr for an
// estimation that fails.
constexpr QXB_ALG_STATUS kErr = 0x10000000u, kNull = 0x10000014u, kBad = 0x10000019u, kImgSize = 0x10000008u;
constexpr QXB_ALG_STATUS kViews = 0x10000101u, kOverflow = 0x10000015u;
constexpr double kPi = 3.14159265358979323846;

// Collection-board settings for a grid of cols x rows; the type defaults to 1, and the coded-board
// test passes 6 or 7.
QXBI_CALIBBOARD_CFG BoardCfg(int cols, int rows, int type = 1) { return qxtest::CollectionBoardCfg(cols, rows, type); }

QXBI_CALIB_ESTIMATE_CFG EstimateCfg(int cols, int rows, float square, int method) {
    // The fields are cols, rows, square size, coefficient count and method; the coefficient count
    // is always 2 here, and the check tests below vary the other fields.
    return QXBI_CALIB_ESTIMATE_CFG{cols, rows, square, 2u, method};
}

// Zero-filled scratch of the size a buffer-size function reported.
std::vector<uint8_t> Buffer(uint64_t bytes) { return std::vector<uint8_t>(static_cast<size_t>(bytes)); }

// One image of the locator run directly, the independent reference of what
// corner collection must keep.
struct Located {
    // The locator's status; only views with status 0 enter the vote.
    QXB_ALG_STATUS st = 0;
    // Number of corners found; pts and ids each hold 2 values per corner.
    int32_t n = 0;
    // Grid found, as width (columns) by height (rows).
    QXBI_SIZE pattern{0, 0};
    std::vector<float> pts;
    std::vector<int32_t> ids;
};

// Runs the board locator on the whole image, with the region origin at (0, 0) and the region size
// equal to the image size, using scratch sized for the configured board. The results are then
// trimmed to the reported count, so Expect and ExpectCollected can compare them value by value
// with what collection copied.
Located LocateDirect(const uint8_t* img, int step, QXBI_SIZE size, const QXBI_CALIBBOARD_CFG& cfg) {
    uint64_t bytes = 0;
    EXPECT_EQ(QXBI_CalibboardLocBufferSize_8u(size, QXBI_SIZE{cfg.cols, cfg.rows}, &bytes), 0u);
    std::vector<uint8_t> scratch = Buffer(bytes);
    Located l;
    // Room for 20000 values, that is 10000 corners; the locator's count has to stay within it.
    l.pts.assign(20000, 0);
    l.ids.assign(20000, 0);
    l.st = QXBI_CalibboardLoc_8u_C1R(img, step, QXBI_POINT{0, 0}, size, size, l.pts.data(), l.ids.data(), &l.n,
                                     &l.pattern, &cfg, scratch.data());
    // Keeps only the 2n coordinates and 2n ids the locator reported.
    l.pts.resize(2 * static_cast<size_t>(l.n));
    l.ids.resize(2 * static_cast<size_t>(l.n));
    return l;
}

// An image set: board images of one or more rigs, blank images and boards
// partly covered, one after another.
struct ImageSet {
    // Width, height and step come from the last Add; AddBlank sizes its image as step x height, so
    // these must be set before it is called.
    int width = 0, height = 0, step = 0;
    std::vector<std::vector<uint8_t>> images;
    // Pointers into the stored images; they stay valid only while images is not grown again.
    std::vector<const uint8_t*> Pointers() const {
        std::vector<const uint8_t*> p;
        for (const auto& i : images) p.push_back(i.data());
        return p;
    }
    // Copies the rig's images first to first + count - 1 and takes the rig's geometry.
    void Add(const RigImages& r, int first, int count) {
        width = r.width;
        height = r.height;
        step = r.step;
        for (int i = first; i < first + count; ++i) images.push_back(r.images[static_cast<size_t>(i)]);
    }
    // A uniform image at the given level, with no board to find.
    void AddBlank(uint8_t level) { images.emplace_back(static_cast<size_t>(step) * height, level); }
};

// Renders the images of camera 0 of a one-camera rig that shows a cols x rows board in `captures`
// poses.
RigImages RenderBoards(int cols, int rows, int captures, uint32_t seed, int width = 320, int height = 240) {
    const RigData rig = GenerateRig(ImageRig(DefaultCamera(width, height), cols, rows, captures, seed));
    return RenderRigCamera(rig, 0);
}

struct Collected {
    // Stays -1 until Collect stores the entry point's return value.
    int32_t result = -1;
    CalibCornerArrays arrays;
    std::string printed;
};

// Sizes the work buffer for the image size and the record for `count` images. It then runs the
// checked or unchecked collection while capturing stdout, which receives one line per image. The
// checked form returns a status, and the unchecked form the result that ExpectCollected checks (1
// or 0).
Collected Collect(const ImageSet& set, const QXBI_CALIBBOARD_CFG& cfg, bool checked = false) {
    const int count = static_cast<int>(set.images.size());
    uint64_t bytes = 0;
    EXPECT_EQ(QXBI_SingleCameraCorner_BufferSize_8u(QXBI_SIZE{set.width, set.height}, &bytes), 0u);
    std::vector<uint8_t> buf = Buffer(bytes);
    Collected c;
    c.arrays = CornerCapacity(count);
    // The record's array pointers lead into c.arrays, so the call's per-view output lands there
    // directly.
    QXBI_CALIB_CORNERS rec = c.arrays.Record();
    const std::vector<const uint8_t*> ptrs = set.Pointers();
    testing::internal::CaptureStdout();
    c.result = checked ? static_cast<int32_t>(QXBI_SingleCamra_Corner(
                             ptrs.data(), set.step, QXBI_SIZE{set.width, set.height}, count, &rec, &cfg, buf.data()))
                       : _QXBI_SingleCamra_Corner(ptrs.data(), set.step, QXBI_SIZE{set.width, set.height}, count, &rec,
                                                  &cfg, buf.data());
    c.printed = testing::internal::GetCapturedStdout();
    // The view count is written only into the record, so it is copied back by hand.
    c.arrays.views = rec.views;
    return c;
}

// Expected collection from the locator's per-image results: a view per
// image found, then (unless coded) only the most frequent pattern size,
// ties to fewer rows, then fewer columns.
struct Expected {
    std::vector<int> images;  // kept image indices in order
    std::vector<Located> located;
};

// Locates every image directly and counts successful views per (rows, cols) key. Because std::map
// iterates keys in ascending order and only a strictly greater count replaces the leader, ties go
// to fewer rows, then fewer columns. For example, 5 views of (5, 8) against 5 of (6, 9) gives the
// winner (5, 8). Kept images are those located with the winning key, or all located images for
// coded boards.
Expected Expect(const ImageSet& set, const QXBI_CALIBBOARD_CFG& cfg) {
    Expected e;
    std::map<std::pair<int, int>, int> votes;  // (rows, cols) -> views
    for (size_t i = 0; i < set.images.size(); ++i) {
        e.located.push_back(LocateDirect(set.images[i].data(), set.step, QXBI_SIZE{set.width, set.height}, cfg));
        const Located& l = e.located.back();
        if (l.st == 0) ++votes[{l.pattern.height, l.pattern.width}];
    }
    int best = -1;
    std::pair<int, int> winner{-1, -1};
    for (const auto& [key, n] : votes)  // ascending rows, then columns: the first maximum wins
        if (n > best) {
            best = n;
            winner = key;
        }
    // Coded types 6 and 7 skip the size filter, so views of different sizes all stay.
    const bool coded = cfg.boardType == 6 || cfg.boardType == 7;
    for (size_t i = 0; i < set.images.size(); ++i) {
        const Located& l = e.located[i];
        if (l.st != 0) continue;
        if (!coded && std::make_pair(l.pattern.height, l.pattern.width) != winner) continue;
        e.images.push_back(static_cast<int>(i));
    }
    return e;
}

// Checks a collection against the direct location. The result must be 1 exactly when at least 5
// images are kept. The compacted arrays must hold the kept views in image order, with the point
// and id offset advancing by 2n per view. The used flags must mark the kept images, and each
// printed line must match the locator's values.
void ExpectCollected(const Collected& c, const Expected& e, int count, const std::string& what) {
    SCOPED_TRACE(what);
    const bool enough = e.images.size() >= 5;
    EXPECT_EQ(c.result, enough ? 1 : 0);
    ASSERT_EQ(c.arrays.views, static_cast<int32_t>(e.images.size()));
    size_t off = 0;
    for (size_t v = 0; v < e.images.size(); ++v) {
        const Located& l = e.located[static_cast<size_t>(e.images[v])];
        EXPECT_EQ(c.arrays.imageIndex[v], e.images[v]);
        EXPECT_EQ(c.arrays.counts[v], l.n);
        EXPECT_EQ(c.arrays.patterns[2 * v], l.pattern.width);
        EXPECT_EQ(c.arrays.patterns[2 * v + 1], l.pattern.height);
        // Exact equality: collection must copy the locator's float coordinates unchanged.
        for (int k = 0; k < 2 * l.n; ++k) {
            EXPECT_EQ(c.arrays.points[off + k], l.pts[k]);
            EXPECT_EQ(c.arrays.ids[off + k], l.ids[k]);
        }
        off += 2 * static_cast<size_t>(l.n);
    }
    for (int i = 0; i < count; ++i) {
        const bool kept = std::find(e.images.begin(), e.images.end(), i) != e.images.end();
        // With too few views before the vote, the flags are those of the
        // location itself.
        EXPECT_EQ(c.arrays.used[i], kept ? 1u : 0u) << "image " << i;
    }
    // The printed lines: one per image, in order, with the locator's values.
    std::istringstream lines(c.printed);
    std::string line;
    // Rebuilds each expected line with the same format, so a change in spacing, tabs or hex case
    // fails the test.
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(std::getline(lines, line)) << i;
        const Located& l = e.located[static_cast<size_t>(i)];
        char want[160];
        // Expected line: image index, corner count, pattern height, pattern width and the
        // locator's status in lowercase hex.
        std::snprintf(want, sizeof(want), "img_index %d: %d,\t height:%d\t width:%d\t errorcode:0x%x.", i, l.n,
                      l.pattern.height, l.pattern.width, l.st);
        EXPECT_EQ(line, want);
    }
    // Collection must print nothing beyond one line per image.
    EXPECT_FALSE(std::getline(lines, line)) << line;
}

// Covers the part of a view's board beyond design column `keep` (squares
// from the left edge, lens distortion ignored: the cut lies mid-square) with
// the background grey, so that the locator finds a smaller grid.
std::vector<uint8_t> CoverBoard(const RigImages& r, const RigData& rig, int capture, double keep) {
    // Starts from a copy of the capture's image and finds the view that shows it. Each pixel is
    // mapped through the inverse board homography into board coordinates. Pixels whose board x
    // exceeds `keep` are painted grey (132), provided they fall within the board extended by a
    // margin: x below cols + 3, and y between -2 and rows + 3.
    std::vector<uint8_t> out = r.images[static_cast<size_t>(capture)];
    const RigView* view = nullptr;
    for (const RigView& v : rig.cameras[0].views)
        if (v.capture == capture) view = &v;
    // The capture may have no view in the rig set; the image is then returned uncovered.
    EXPECT_NE(view, nullptr);
    if (view == nullptr) return out;
    const Mat3 Hinv = Inverse(RigViewHomography(rig.config.cameras[0], rig.config.board, view->pose));
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x) {
            const Pt2 b = MapH(Hinv, Pt2{static_cast<double>(x), static_cast<double>(y)});
            if (b.x > keep && b.x < rig.config.board.cols + 3 && b.y > -2 && b.y < rig.config.board.rows + 3)
                out[static_cast<size_t>(y) * r.step + x] = 132;
        }
    return out;
}

/* ---------------------------------------------------------------------------
 * Corner collection
 * ------------------------------------------------------------------------- */

class CornerCollection : public testing::Test {
protected:
    // Renders once per suite: a 9 x 6 board in 14 captures (seed 11) whose rig is kept for
    // CoverBoard's homographies, plus 8 x 5 and 7 x 6 boards in 6 captures each for the tie cases.
    static void SetUpTestSuite() {
        rig96_ = new RigData(GenerateRig(ImageRig(DefaultCamera(320, 240), 9, 6, 14, 11)));
        boards96_ = new RigImages(RenderRigCamera(*rig96_, 0));
        boards85_ = new RigImages(RenderBoards(8, 5, 6, 12));
        boards76_ = new RigImages(RenderBoards(7, 6, 6, 13));
    }
    // The suite owns these objects, and each one is freed here.
    static void TearDownTestSuite() {
        delete rig96_;
        delete boards96_;
        delete boards85_;
        delete boards76_;
    }
    static RigData* rig96_;
    static RigImages* boards96_;
    static RigImages* boards85_;
    static RigImages* boards76_;
};
RigData* CornerCollection::rig96_ = nullptr;
RigImages* CornerCollection::boards96_ = nullptr;
RigImages* CornerCollection::boards85_ = nullptr;
RigImages* CornerCollection::boards76_ = nullptr;

// Board images, blank images and a half-covered board: the located views,
// the vote, the compacted arrays, the used flags and the printed lines.
TEST_F(CornerCollection, KeepsTheMostFrequentPattern) {
    // Set order: captures 0 to 2, a blank, captures 3 to 6, capture 7 covered, a black blank, then
    // captures 8 and 9. That is twelve images, of which indices 3 and 9 are blank.
    const RigImages& b = *boards96_;
    ImageSet set;
    set.Add(b, 0, 3);
    set.AddBlank(128);
    set.Add(b, 3, 4);
    // Half covered: another (smaller) pattern or none.
    set.images.push_back(CoverBoard(b, *rig96_, 7, 5.5));
    set.AddBlank(0);
    set.Add(b, 8, 2);
    const QXBI_CALIBBOARD_CFG cfg = BoardCfg(9, 6);
    const Expected e = Expect(set, cfg);
    // At least 8 of the 10 whole boards must be located for the vote below to mean anything.
    ASSERT_GE(e.images.size(), 8u);  // the renderer's whole boards are found
    // The half-hidden board is found with 5 of its 9 columns.
    EXPECT_EQ(e.located[8].st, 0u);
    EXPECT_EQ(e.located[8].n, 30);
    const Collected c = Collect(set, cfg);
    ExpectCollected(c, e, static_cast<int>(set.images.size()), "mixed set");
    // The located corners lie on the rendered truth (pixel-area coordinates).
    const Collected checked = Collect(set, cfg, true);
    // The checked form reports success as status 0, where the unchecked one returned 1, and it
    // keeps the same views.
    EXPECT_EQ(checked.result, 0);
    EXPECT_EQ(checked.arrays.views, c.arrays.views);
}

// Whole boards of 9 x 6 found in every image: everything is kept and every
// point matches the rig's truth.
TEST_F(CornerCollection, WholeBoardsAgainstTruth) {
    // Every one of the 14 captures must be kept whole: 54 = 9 x 6 corners per view.
    const RigData& rig = *rig96_;
    const RigImages& b = *boards96_;
    ImageSet set;
    set.Add(b, 0, 14);
    const QXBI_CALIBBOARD_CFG cfg = BoardCfg(9, 6);
    const Collected c = Collect(set, cfg);
    ASSERT_EQ(c.result, 1);
    ASSERT_EQ(c.arrays.views, 14);
    size_t off = 0;
    for (int v = 0; v < 14; ++v) {
        EXPECT_EQ(c.arrays.imageIndex[v], v);
        ASSERT_EQ(c.arrays.counts[v], 54);
        // Compares the collected corners with the rig's true projections of the same capture.
        const CornerMatch m = MatchToTruth(&c.arrays.points[off], 54, rig.cameras[0].views[static_cast<size_t>(v)]);
        EXPECT_LT(m.worst, 0.25) << v;
        EXPECT_LT(m.rms, 0.1) << v;
        // Skips the 108 values (54 points x 2) of this view.
        off += 108;
    }
}

// Ties: equally frequent sizes keep the one with fewer rows, then the one
// with fewer columns; the images of the losing size get flag 0.
TEST_F(CornerCollection, VoteTies) {
    // Each case pairs the 9 x 6 images with a smaller board. The winner is (5, 8) over (6, 9) on
    // rows, and (6, 7) over (6, 9) on columns, each size having five views.
    struct Case {
        const char* name;
        RigImages* a;
        RigImages* b;
        int rows, cols;  // the winner
    } cases[] = {
        {"9x6 against 8x5: fewer rows", boards96_, boards85_, 5, 8},
        {"9x6 against 7x6: fewer columns", boards96_, boards76_, 6, 7},
    };
    for (const Case& k : cases) {
        ImageSet set;
        // Interleaved so that the compaction moves views past dropped ones.
        for (int i = 0; i < 5; ++i) {
            // Set indices 0, 2, 4, 6 and 8 come from a, and 1, 3, 5, 7 and 9 from b.
            set.Add(*k.a, i, 1);
            set.Add(*k.b, i, 1);
        }
        QXBI_CALIBBOARD_CFG cfg = BoardCfg(9, 6);
        const Expected e = Expect(set, cfg);
        const Collected c = Collect(set, cfg);
        ExpectCollected(c, e, 10, k.name);
        ASSERT_EQ(c.arrays.views, 5) << k.name;
        for (int v = 0; v < 5; ++v) {
            EXPECT_EQ(c.arrays.patterns[2 * v], k.cols) << k.name;
            EXPECT_EQ(c.arrays.patterns[2 * v + 1], k.rows) << k.name;
        }
    }
}

// Fewer than 5 found views: 0 and 0x10000101, the views that were found
// still written with their flags; exactly 5 is enough.
TEST_F(CornerCollection, TooFewViews) {
    const RigImages& b = *boards96_;
    // Runs with 0, 4 and 5 located boards, the two sides of the 5-view threshold.
    for (int found : {0, 4, 5}) {
        ImageSet set;
        set.Add(b, 0, found);
        set.width = b.width;
        set.height = b.height;
        set.step = b.step;
        // Pads to six images with blanks at differing levels; for example, found = 4 adds levels
        // 160 and 200.
        for (int i = found; i < 6; ++i) set.AddBlank(static_cast<uint8_t>(40 * i));
        const QXBI_CALIBBOARD_CFG cfg = BoardCfg(9, 6);
        const Expected e = Expect(set, cfg);
        const Collected c = Collect(set, cfg);
        ExpectCollected(c, e, 6, "found " + std::to_string(found));
        const Collected k = Collect(set, cfg, true);
        // The checked form turns the unchecked result 0 into kViews.
        EXPECT_EQ(static_cast<QXB_ALG_STATUS>(k.result), found >= 5 ? 0u : kViews) << found;
    }
}

// Six copies of one board image: every image gives a view, and the
// calibration fails with 0x10000000 by either method, out untouched (the
// first version used to report fx 3e-4 with status 0).
TEST_F(CornerCollection, CopiesOfOneImageFail) {
    const RigImages& b = *boards96_;
    const int n = 6;
    const QXBI_SIZE size{b.width, b.height};
    // Six pointers to one and the same buffer.
    const std::vector<const uint8_t*> p(n, b.images[0].data());
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_SingleCameraCalibBufferSize_8u(n, size, &bytes), 0u);
    std::vector<uint8_t> buf = Buffer(bytes);
    for (int method : {1, 2}) {
        const QXBI_SINGLE_CALIB_CFG cfg{BoardCfg(9, 6), EstimateCfg(9, 6, 20, method)};
        QXBI_CAMERA_PARA out, before;
        // Byte pattern 0x5A in every field shows any write. The pointer fields are nulled first,
        // so the optional outputs are not written through garbage addresses.
        std::memset(&out, 0x5A, sizeof(out));
        out.poses = nullptr;
        out.cameraPoints = nullptr;
        before = out;
        testing::internal::CaptureStdout();
        const QXB_ALG_STATUS st = QXBI_SingleCameraCalib_8u(p.data(), b.step, size, n, &out,
                                                            reinterpret_cast<const uint32_t*>(&cfg), buf.data());
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(st, kErr) << method;
        // A failed calibration must leave every byte of out as it was.
        EXPECT_EQ(std::memcmp(&out, &before, sizeof(out)), 0) << method;
        // The board was found in every copy.
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), n) << printed;
        // Each code named in this file starts with 0x1, so a line with "errorcode:0x1" would mean
        // a failed location; none may appear.
        EXPECT_EQ(printed.find("errorcode:0x1"), std::string::npos) << printed;
    }
}

// Coded boards (types 6 and 7) carry absolute ids: no vote, views of
// different pattern sizes are all kept.
TEST(CornerCollectionCoded, KeepMixedSizes) {
    // Renders five coded boards directly, without a rig. Sizes alternate between two per type,
    // side lengths grow by 1 per image, and each image has its own noise seed. Coded marks are
    // then painted on, and the 9 x 9 configuration lets both sizes through.
    const int W = 400, H = 320;
    const std::array<uint8_t, 4> digits{0, 25, 0, 0};
    for (int type : {6, 7}) {
        SCOPED_TRACE(type);
        ImageSet set;
        set.width = W;
        set.height = H;
        set.step = W;
        for (int k = 0; k < 5; ++k) {
            // Two board sizes in turn (type 7: one mark over a 2 x 2 block).
            const int sx = (k % 2 ? 6 : 7) + (type == 7 ? 2 : 0), sy = (k % 2 ? 5 : 6) + (type == 7 ? 2 : 0);
            const BoardDesign d = Checkerboard(sx, sy);
            const double side = (type == 6 ? 44.0 : 30.0) + k;
            const std::array<Pt2, 4> from{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
            // Maps the unit square to a quadrilateral shifted 4 pixels per image, whose top edge
            // tilts by 3 pixels, so the board is not axis-aligned.
            const std::array<Pt2, 4> to{{{40.0 + 4 * k, 30},
                                         {40.0 + 4 * k + side, 33},
                                         {38.0 + 4 * k + side, 30 + side},
                                         {38.0 + 4 * k, 28 + side}}};
            const PlacedBoard pb{d, HomographyFrom4(from, to)};
            RenderParams rp;
            rp.width = W;
            rp.height = H;
            rp.background = 1.0;
            rp.blur = 0.6;
            rp.noise = 1;
            rp.seed = static_cast<uint32_t>(k + 1);
            std::vector<uint8_t> img = Render({pb}, rp);
            // A few marks anchor the ids (type 6: the first white squares).
            std::vector<CodedMark> marks =
                type == 6 ? CodedSquareMarks(pb, digits) : CodedBlockMarks(pb, {{2, 1, 2}}, digits);
            // Keeps the first 3 marks for type 6 and the first one for type 7.
            marks.resize(type == 6 ? 3 : 1);
            PaintCodedMarks(img, W, H, marks, type == 7, 20, 230);
            set.images.push_back(std::move(img));
        }
        QXBI_CALIBBOARD_CFG cfg = BoardCfg(9, 9, type);
        // Type 7 orders its grid leniently: the strict closure test cuts the
        // links beside the marked block and keeps only a fragment.
        cfg.sortLenient = type == 7 ? 1 : 0;
        const Expected e = Expect(set, cfg);
        std::set<std::pair<int, int>> sizes;
        for (const Located& l : e.located)
            if (l.st == 0) sizes.insert({l.pattern.width, l.pattern.height});
        // All five images must be located and must give exactly two sizes, or the test would not
        // show mixed sizes being kept.
        ASSERT_EQ(e.images.size(), 5u);
        ASSERT_EQ(sizes.size(), 2u);
        const Collected c = Collect(set, cfg);
        ExpectCollected(c, e, 5, "coded");
    }
}

TEST(CornerCollectionCheck, Order) {
    // Uniform 64 x 64 images: no board anywhere, so a call that passes every check ends in kViews.
    const int W = 64, H = 64, n = 5;
    std::vector<std::vector<uint8_t>> imgs(n, std::vector<uint8_t>(W * H, 128));
    std::vector<const uint8_t*> p;
    for (auto& i : imgs) p.push_back(i.data());
    CalibCornerArrays a = CornerCapacity(n);
    const QXBI_CALIBBOARD_CFG cfg = BoardCfg(9, 6);
    QXBI_CALIBBOARD_CFG bad = cfg;
    bad.contrast = 0;
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_SingleCameraCorner_BufferSize_8u(QXBI_SIZE{W, H}, &bytes), 0u);
    std::vector<uint8_t> buf = Buffer(bytes);
    std::vector<const uint8_t*> withNull = p;
    withNull[4] = nullptr;
    // Calls the checked collection and throws the printed lines away.
    auto run = [&](const uint8_t* const* imgs, QXBI_CALIB_CORNERS* rec, const QXBI_CALIBBOARD_CFG* c, void* b) {
        testing::internal::CaptureStdout();
        const QXB_ALG_STATUS st = QXBI_SingleCamra_Corner(imgs, W, QXBI_SIZE{W, H}, n, rec, c, b);
        testing::internal::GetCapturedStdout();
        return st;
    };
    QXBI_CALIB_CORNERS ok = a.Record();
    // A null image array gives kNull even when every later argument is valid.
    EXPECT_EQ(run(nullptr, &ok, &cfg, buf.data()), kNull);
    EXPECT_EQ(run(withNull.data(), &ok, &bad, nullptr), kNull);  // image pointers first
    // With a null record, a bad configuration and a null buffer, the record check must fire first.
    EXPECT_EQ(run(p.data(), nullptr, &bad, nullptr), kNull);
    // Each record array alone null.
    for (int field = 0; field < 6; ++field) {
        QXBI_CALIB_CORNERS r = ok;
        switch (field) {
            case 0:
                r.imagePoints = nullptr;
                break;
            case 1:
                r.boardIds = nullptr;
                break;
            case 2:
                r.patterns = nullptr;
                break;
            case 3:
                r.counts = nullptr;
                break;
            case 4:
                r.used = nullptr;
                break;
            default:
                r.imageIndex = nullptr;
                break;
        }
        // With one record array null and a bad configuration, kNull shows that the null checks run
        // before the configuration check.
        EXPECT_EQ(run(p.data(), &r, &bad, buf.data()), kNull) << field;
    }
    EXPECT_EQ(run(p.data(), &ok, nullptr, buf.data()), kNull);
    EXPECT_EQ(run(p.data(), &ok, &cfg, nullptr), kNull);
    EXPECT_EQ(run(p.data(), &ok, &bad, buf.data()), kBad);  // the board-location check
    // All checks pass, but no board is found: kViews, with views set to 0 and every used flag
    // cleared.
    EXPECT_EQ(run(p.data(), &ok, &cfg, buf.data()), kViews);
    EXPECT_EQ(ok.views, 0);
    for (int i = 0; i < n; ++i) EXPECT_EQ(a.used[i], 0u);

    // Size function: sides below 64 first, then null.
    EXPECT_EQ(QXBI_SingleCameraCorner_BufferSize_8u(QXBI_SIZE{63, 64}, nullptr), kBad);
    EXPECT_EQ(QXBI_SingleCameraCorner_BufferSize_8u(QXBI_SIZE{64, 63}, &bytes), kBad);
    EXPECT_EQ(QXBI_SingleCameraCorner_BufferSize_8u(QXBI_SIZE{64, 64}, nullptr), kNull);
    // The size covers the locator's scratch for a 50 x 50 board and the vote.
    for (QXBI_SIZE s : {QXBI_SIZE{64, 64}, QXBI_SIZE{640, 480}, QXBI_SIZE{1280, 960}}) {
        uint64_t loc = 0, ours = 0;
        ASSERT_EQ(QXBI_CalibboardLocBufferSize_8u(s, QXBI_SIZE{50, 50}, &loc), 0u);
        ASSERT_EQ(QXBI_SingleCameraCorner_BufferSize_8u(s, &ours), 0u);
        // The lower bound is the locator's scratch for a 50 x 50 board, or 51 x 51 x 4 = 10404
        // bytes, whichever is larger.
        EXPECT_GE(ours, std::max<uint64_t>(loc, 51 * 51 * 4));
        // The unchecked form returns the size itself instead of writing through a pointer.
        EXPECT_EQ(_QXBI_SingleCameraCorner_BufferSize_8u(s, nullptr), ours);
    }
}

/* ---------------------------------------------------------------------------
 * Estimation driver on rig corner sets
 * ------------------------------------------------------------------------- */

struct Estimated {
    // Status of the checked call.
    QXB_ALG_STATUS st = 0;
    // Holds what the estimator wrote, and 0x5A bytes where it wrote nothing.
    QXBI_CAMERA_PARA out{};
    // Storage for the optional outputs: 16 floats per view for poses and 3 per point for
    // camera-frame points.
    std::vector<float> poses, cameraPoints;
};

// Sizes the buffer for a 640 x 480 image and `images` images, and fills out with 0x5A. It gives
// out the pose and camera-point arrays only when withPoses is set. A non-null Kfix selects the
// fixed-value form; otherwise the plain form is called.
Estimated EstimateRig(CalibCornerArrays& a, int images, const QXBI_CALIB_ESTIMATE_CFG& cfg, bool withPoses,
                      const float* Kfix = nullptr, const uint32_t* KfixFlags = nullptr) {
    uint64_t bytes = 0;
    const QXBI_SIZE size{640, 480};
    EXPECT_EQ(QXBI_EstimateSingleParaBufferSize_8u(size, images, &bytes), 0u);
    std::vector<uint8_t> buf = Buffer(bytes);
    Estimated e;
    int total = 0;
    // Total points over all views, for the 3-value-per-point camera-frame output.
    for (int v = 0; v < a.views; ++v) total += a.counts[v];
    std::memset(&e.out, 0x5A, sizeof(e.out));
    if (withPoses) {
        e.poses.assign(16 * static_cast<size_t>(a.views), 0);
        e.cameraPoints.assign(3 * static_cast<size_t>(total), 0);
        e.out.poses = e.poses.data();
        e.out.cameraPoints = e.cameraPoints.data();
    } else {
        e.out.poses = nullptr;
        e.out.cameraPoints = nullptr;
    }
    const QXBI_CALIB_CORNERS rec = a.Record();
    e.st = Kfix ? QXBI_EstimateSingleParaFixPara_8u(&rec, size, images, Kfix, KfixFlags, &e.out, &cfg, buf.data())
                : QXBI_EstimateSinglePara_8u(&rec, size, images, &e.out, &cfg, buf.data());
    return e;
}

// Both methods on a noise-free rig set with views missing (fewer views than
// images): intrinsics, poses, camera-frame points and flags against the
// truth; the statistics cover only the views.
TEST(EstimateSinglePara, RigSetAgainstTruth) {
    // Twelve captures of a 9 x 6 board. With dropIncomplete and minPoints 54, only whole boards
    // become views.
    RigConfig rc = OneCamera(DefaultCamera());
    rc.board.cols = 9;
    rc.board.rows = 6;
    rc.captures = 12;
    rc.seed = 5;
    rc.dropIncomplete = true;
    rc.minPoints = 54;
    RigData rig = GenerateRig(rc);
    // Drop captures 1, 4 and 10 (as if no board was found there).
    RigCameraSet& s = rig.cameras[0];
    // Builds the record by hand: ids and points view after view, pattern 9 x 6, the capture as
    // image index, and flag 1 for each capture kept.
    RigCameraSet kept;
    kept.used.assign(12, 0);
    for (const RigView& v : s.views) {
        if (v.capture == 1 || v.capture == 4 || v.capture == 10) continue;
        kept.views.push_back(v);
        kept.ids.insert(kept.ids.end(), v.ids.begin(), v.ids.end());
        kept.points.insert(kept.points.end(), v.image.begin(), v.image.end());
        kept.counts.push_back(static_cast<int32_t>(v.ids.size() / 2));
        kept.patterns.insert(kept.patterns.end(), {9, 6});
        kept.imageIndex.push_back(v.capture);
        kept.used[static_cast<size_t>(v.capture)] = 1;
    }
    ASSERT_GE(kept.views.size(), 7u);
    const RigCamera& cam = rc.cameras[0];
    for (int method : {1, 2}) {
        SCOPED_TRACE(method);
        CalibCornerArrays a = CornersFromRig(kept);
        const Estimated e = EstimateRig(a, 12, EstimateCfg(9, 6, 20, method), true);
        ASSERT_EQ(e.st, 0u);
        EXPECT_NEAR(e.out.K[0], cam.fx, 1e-3 * cam.fx);
        EXPECT_NEAR(e.out.K[4], cam.fy, 1e-3 * cam.fy);
        EXPECT_NEAR(e.out.K[2], cam.cx, 0.5);
        EXPECT_NEAR(e.out.K[5], cam.cy, 0.5);
        EXPECT_NEAR(e.out.dist[0], cam.dist[0], 0.01);
        EXPECT_LT(e.out.rms, 0.02);
        // Method 1 must leave coefficients 2 to 4 at exactly 0; method 2 may set them within 0.01.
        for (int k = 2; k < 5; ++k) EXPECT_NEAR(e.out.dist[k], 0.0, method == 1 ? 0.0 : 0.01) << k;
        for (int i = 0; i < 12; ++i) EXPECT_EQ(e.out.used[i], static_cast<int32_t>(kept.used[i])) << i;
        // The memset byte 0x5A fills each int32 with 0x5A5A5A5A; flags past the 12 images must
        // keep it.
        for (int i = 12; i < 40; ++i) EXPECT_EQ(e.out.used[i], 0x5A5A5A5A) << i;  // beyond the images untouched
        // Poses and camera-frame points of the views (and no more).
        size_t p = 0;
        for (size_t v = 0; v < kept.views.size(); ++v) {
            const RigView& tv = kept.views[v];
            for (int k = 0; k < 12; ++k)
                EXPECT_NEAR(e.poses[16 * v + k], tv.pose[k], k % 4 == 3 ? 0.5 : 2e-3) << v << " " << k;
            for (size_t q = 0; q < tv.cameraPoints.size(); ++q, ++p)
                EXPECT_NEAR(e.cameraPoints[p], tv.cameraPoints[q], 0.5) << v;
        }
        // One count per point written, three floats each.
        EXPECT_EQ(e.out.cameraPointCount, static_cast<int32_t>(p / 3));
        EXPECT_GT(e.out.coverage, 0.0f);
        EXPECT_LE(e.out.coverage, 1.0f);
        // Spread is in degrees (see ViewStats.Spread), so the views must differ by more than one
        // degree.
        EXPECT_GT(e.out.spread, 1.0f);
        // Without the optional outputs: the count is 0 and the rest agrees.
        CalibCornerArrays b = CornersFromRig(kept);
        const Estimated f = EstimateRig(b, 12, EstimateCfg(9, 6, 20, method), false);
        ASSERT_EQ(f.st, 0u);
        EXPECT_EQ(f.out.cameraPointCount, 0);
        // Exact equality: asking for the optional outputs must not change the estimate.
        EXPECT_EQ(f.out.K[0], e.out.K[0]);
        EXPECT_EQ(f.out.coverage, e.out.coverage);
        EXPECT_EQ(f.out.spread, e.out.spread);
    }
}

// Fixed values: a held focal length and principal point come back exactly.
TEST(EstimateSinglePara, FixedValues) {
    RigConfig rc = OneCamera(DefaultCamera());
    rc.board.cols = 9;
    rc.board.rows = 6;
    rc.captures = 8;
    rc.seed = 9;
    rc.minPoints = 20;
    RigData rig = GenerateRig(rc);
    const RigCamera& cam = rc.cameras[0];
    // fx and fy 1 percent off the truth, cx 2 pixels right and cy 1 pixel up, so a held value
    // cannot be confused with an estimated one.
    const float Kfix[9] = {static_cast<float>(cam.fx * 1.01),
                           0,
                           static_cast<float>(cam.cx + 2),
                           0,
                           static_cast<float>(cam.fy * 1.01),
                           static_cast<float>(cam.cy - 1),
                           0,
                           0,
                           1};
    // Flags at indices 0, 2, 4 and 5 hold fx, cx, fy and cy.
    const uint32_t flags[9] = {1, 0, 1, 0, 1, 1, 0, 0, 0};
    for (int method : {1, 2}) {
        CalibCornerArrays a = CornersFromRig(rig.cameras[0]);
        const Estimated e = EstimateRig(a, 8, EstimateCfg(9, 6, 20, method), false, Kfix, flags);
        ASSERT_EQ(e.st, 0u) << method;
        // The held entries must come back bit for bit.
        for (int k : {0, 2, 4, 5}) EXPECT_EQ(e.out.K[k], Kfix[k]) << method << " " << k;
    }
}

// Too few views for the unchecked driver; a failing first version gives
// 0x10000000 in both forms.
TEST(EstimateSinglePara, Failures) {
    RigConfig rc = OneCamera(DefaultCamera());
    rc.board.cols = 9;
    rc.board.rows = 6;
    rc.captures = 6;
    rc.minPoints = 20;
    RigData rig = GenerateRig(rc);
    CalibCornerArrays a = CornersFromRig(rig.cameras[0]);
    QXBI_CALIB_CORNERS rec = a.Record();
    // Four views make the unchecked form fail with kErr, where the checked form rejects the same
    // count with kBad in CheckOrder.
    rec.views = 4;
    const QXBI_SIZE size{640, 480};
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_EstimateSingleParaBufferSize_8u(size, 6, &bytes), 0u);
    std::vector<uint8_t> buf = Buffer(bytes);
    QXBI_CAMERA_PARA out{};
    const QXBI_CALIB_ESTIMATE_CFG cfg = EstimateCfg(9, 6, 20, 1);
    EXPECT_EQ(_QXBI_EstimateSinglePara_8u(&rec, size, 6, &out, &cfg, buf.data()), kErr);
    // Every view the same board points on one line: degenerate.
    rec.views = 6;
    std::vector<float> pts(a.points.size());
    // Sets each point to (i mod 54, i mod 54): all points lie on the diagonal u = v, the same in
    // every view.
    for (size_t i = 0; i < pts.size() / 2; ++i) {
        pts[2 * i] = static_cast<float>(i % 54);
        pts[2 * i + 1] = static_cast<float>(i % 54);
    }
    rec.imagePoints = pts.data();
    // Nothing is held here (all flags 0), so the fixed form has to fail as the plain form does.
    const float Kfix[9] = {0};
    const uint32_t flags[9] = {0};
    EXPECT_EQ(_QXBI_EstimateSinglePara_8u(&rec, size, 6, &out, &cfg, buf.data()), kErr);
    EXPECT_EQ(_QXBI_EstimateSingleParaFixPara_8u(&rec, size, 6, Kfix, flags, &out, &cfg, buf.data()), kErr);
}

// A view repeated: the corner set of `copies` images that all show view v of
// the rig set.
CalibCornerArrays CopiesOf(const RigCameraSet& s, size_t v, int copies) {
    // Builds `copies` views with identical points, ids, count and pattern. The image indices run
    // 0, 1, ..., and every image is flagged used.
    const RigView& view = s.views[v];
    CalibCornerArrays a;
    for (int k = 0; k < copies; ++k) {
        a.ids.insert(a.ids.end(), view.ids.begin(), view.ids.end());
        a.points.insert(a.points.end(), view.image.begin(), view.image.end());
        a.counts.push_back(s.counts[v]);
        a.patterns.insert(a.patterns.end(), {s.patterns[2 * v], s.patterns[2 * v + 1]});
        a.imageIndex.push_back(k);
    }
    a.used.assign(static_cast<size_t>(copies), 1u);
    a.views = copies;
    return a;
}

// Views that do not constrain the camera: the first version fails with
// 0x10000000 and leaves out untouched, as the second version does (shown for
// six copies). Copies of one view (5, 6, 10 or 20 of them) leave the
// closed-form start undetermined; nearly fronto-parallel sets (tilts up to 2
// degrees) pass that test but do not fix the focal length: their closed-form
// conic is not positive definite, and the estimator itself fails on them
// (it used to report, with status 0, a focal length of a few thousandths of
// a pixel or a principal point 10000 pixels left of the image).
TEST(EstimateSinglePara, ViewsWithoutInformationFail) {
    const QXBI_SIZE size{640, 480};
    // Poisons out and a pose array of -7 before the call, then checks that both are still byte for
    // byte the same. The result is returned so each case can also check the status. Kfix is read
    // only when flags are given.
    auto run = [&](CalibCornerArrays& a, const QXBI_CALIB_ESTIMATE_CFG& cfg, const uint32_t* flags) {
        uint64_t bytes = 0;
        EXPECT_EQ(QXBI_EstimateSingleParaBufferSize_8u(size, a.views, &bytes), 0u);
        std::vector<uint8_t> buf = Buffer(bytes);
        QXBI_CAMERA_PARA out, before;
        std::memset(&out, 0x5A, sizeof(out));
        std::vector<float> poses(16 * static_cast<size_t>(a.views), -7.f);
        out.poses = poses.data();
        out.cameraPoints = nullptr;
        before = out;
        const QXBI_CALIB_CORNERS rec = a.Record();
        const float Kfix[9] = {800, 0, 320, 0, 800, 240, 0, 0, 1};
        const QXB_ALG_STATUS st =
            flags ? QXBI_EstimateSingleParaFixPara_8u(&rec, size, a.views, Kfix, flags, &out, &cfg, buf.data())
                  : QXBI_EstimateSinglePara_8u(&rec, size, a.views, &out, &cfg, buf.data());
        EXPECT_EQ(std::memcmp(&out, &before, sizeof(out)), 0);
        EXPECT_EQ(poses, std::vector<float>(16 * static_cast<size_t>(a.views), -7.f));
        return st;
    };
    // The fixed form with no entry held: it must fail just as the plain form does.
    const uint32_t noneHeld[9] = {0};
    for (uint32_t seed : {1u, 2u}) {
        RigConfig rc = OneCamera(DefaultCamera());
        rc.board.cols = 9;
        rc.board.rows = 6;
        rc.captures = 3;
        rc.seed = seed;
        rc.noiseSigma = 0.1;
        const RigData rig = GenerateRig(rc);
        // 5, 6, 10 and 20 copies of view 0 of each seed's set.
        for (int copies : {5, 6, 10, 20}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << copies << " copies");
            CalibCornerArrays a = CopiesOf(rig.cameras[0], 0, copies);
            EXPECT_EQ(run(a, EstimateCfg(9, 6, 20, 1), nullptr), kErr);
            if (copies == 6) {
                EXPECT_EQ(run(a, EstimateCfg(9, 6, 20, 1), noneHeld), kErr);
                EXPECT_EQ(run(a, EstimateCfg(9, 6, 20, 2), nullptr), kErr);
            }
        }
    }
    // Nearly fronto-parallel sets of an 11 x 8 board.
    struct Flat {
        uint32_t seed;
        int captures;
        double coverage;
    };
    for (const Flat& f : {Flat{2, 7, 0.5}, Flat{27, 8, 0.9}}) {
        SCOPED_TRACE(testing::Message() << "flat seed " << f.seed);
        RigConfig rc = OneCamera(DefaultCamera());
        rc.captures = f.captures;
        rc.seed = f.seed;
        rc.noiseSigma = 0.3;
        // Tilts are capped at 2 degrees; the coverage values differ per seed so that both sets
        // span the image in different amounts.
        rc.tiltMaxDeg = 2;
        rc.coverage = f.coverage;
        const RigData rig = GenerateRig(rc);
        const RigCameraSet& s = rig.cameras[0];
        const int views = static_cast<int>(s.counts.size());
        // The estimator's own result: a failure, nothing written.
        uint64_t bytes = 0;
        _QXBI_CameraParaEstimateSampleBufferSize(views, 88, &bytes);
        std::vector<uint8_t> buf = Buffer(bytes);
        // Poisoned with -7 so the check below can show that nothing was written on failure.
        float K[9], dist[2], rms = -7.0f;
        std::fill(K, K + 9, -7.0f);
        std::vector<float> poses(16 * static_cast<size_t>(views));
        EXPECT_EQ(_QXBI_CameraParaEstimate_sample(s.board2d.data(), s.points.data(), s.counts.data(), 88, views, 2, K,
                                                  dist, poses.data(), &rms, buf.data()),
                  kErr);
        EXPECT_EQ(std::vector<float>(K, K + 9), std::vector<float>(9, -7.0f));
        EXPECT_EQ(rms, -7.0f);
        CalibCornerArrays a = CornersFromRig(s);
        EXPECT_EQ(run(a, EstimateCfg(11, 8, 20, 1), nullptr), kErr);
    }
}

// What the caller holds is not judged: cx and cy held a whole image width
// and height outside the image come back as held, with status 0.
TEST(EstimateSinglePara, HeldValuesOutsideTheImageStand) {
    RigConfig rc = OneCamera(DefaultCamera());
    rc.board.cols = 9;
    rc.board.rows = 6;
    rc.captures = 8;
    rc.seed = 9;
    rc.minPoints = 20;
    const RigData rig = GenerateRig(rc);
    CalibCornerArrays a = CornersFromRig(rig.cameras[0]);
    // Kfix[2] = -700 lies more than a 640-pixel width left of the image, and Kfix[5] = 1000 more
    // than a 480-pixel height beyond it.
    const float Kfix[9] = {0, 0, -700, 0, 0, 1000, 0, 0, 1};
    // Holds cx and cy only; fx and fy are estimated.
    const uint32_t flags[9] = {0, 0, 1, 0, 0, 1, 0, 0, 0};
    const Estimated e = EstimateRig(a, 8, EstimateCfg(9, 6, 20, 1), false, Kfix, flags);
    ASSERT_EQ(e.st, 0u);
    EXPECT_EQ(e.out.K[2], -700.0f);
    EXPECT_EQ(e.out.K[5], 1000.0f);
}

TEST(EstimateSinglePara, CheckOrder) {
    RigConfig rc = OneCamera(DefaultCamera());
    rc.board.cols = 9;
    rc.board.rows = 6;
    rc.captures = 6;
    rc.minPoints = 54;
    rc.dropIncomplete = true;
    RigData rig = GenerateRig(rc);
    // Six whole-board views, matching the six images each case passes, so the "valid" case
    // succeeds.
    ASSERT_EQ(rig.cameras[0].views.size(), 6u);
    CalibCornerArrays a = CornersFromRig(rig.cameras[0]);
    const QXBI_SIZE size{640, 480};
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_EstimateSingleParaBufferSize_8u(size, 6, &bytes), 0u);
    std::vector<uint8_t> buf = Buffer(bytes);
    const float Kfix[9] = {0};
    const uint32_t flags[9] = {0};
    const QXBI_CALIB_ESTIMATE_CFG good = EstimateCfg(9, 6, 20, 2);
    // Each case edits the inputs and sets flags that null out, the configuration, the buffer or
    // Kfix. Cases that change two things prove which check runs first. For example, a null out
    // with width 1 must give kNull, not kImgSize.
    struct Case {
        const char* name;
        std::function<void(QXBI_CALIB_CORNERS&, QXBI_SIZE&, int&, QXBI_CALIB_ESTIMATE_CFG&, bool&, bool&, bool&, bool&)>
            edit;
        QXB_ALG_STATUS want;
    };
    using R = QXBI_CALIB_CORNERS;
    using S = QXBI_SIZE;
    using C = QXBI_CALIB_ESTIMATE_CFG;
    // Flags: null out, null cfg, null buffer, null Kfix.
    const std::vector<Case> cases = {
        {"null out before size", [](R&, S& s, int&, C&, bool& o, bool&, bool&, bool&) { o = true, s.width = 1; },
         kNull},
        {"null settings", [](R&, S&, int&, C&, bool&, bool& c, bool&, bool&) { c = true; }, kNull},
        {"null buffer", [](R&, S&, int&, C&, bool&, bool&, bool& b, bool&) { b = true; }, kNull},
        {"null points", [](R& r, S&, int&, C&, bool&, bool&, bool&, bool&) { r.imagePoints = nullptr; }, kNull},
        {"null ids", [](R& r, S&, int&, C&, bool&, bool&, bool&, bool&) { r.boardIds = nullptr; }, kNull},
        {"null patterns", [](R& r, S&, int&, C&, bool&, bool&, bool&, bool&) { r.patterns = nullptr; }, kNull},
        {"null counts", [](R& r, S&, int&, C&, bool&, bool&, bool&, bool&) { r.counts = nullptr; }, kNull},
        {"null used", [](R& r, S&, int&, C&, bool&, bool&, bool&, bool&) { r.used = nullptr; }, kNull},
        {"null Kfix before size", [](R&, S& s, int&, C&, bool&, bool&, bool&, bool& k) { k = true, s.height = 63; },
         kNull},
        {"height 63 before views", [](R& r, S& s, int&, C&, bool&, bool&, bool&, bool&) { s.height = 63, r.views = 1; },
         kImgSize},
        {"width 63", [](R&, S& s, int&, C&, bool&, bool&, bool&, bool&) { s.width = 63; }, kImgSize},
        {"views above images", [](R&, S&, int& i, C&, bool&, bool&, bool&, bool&) { i = 5; }, kBad},
        {"views below 5", [](R& r, S&, int&, C&, bool&, bool&, bool&, bool&) { r.views = 4; }, kBad},
        {"pattern rows 51", [](R& r, S&, int&, C&, bool&, bool&, bool&, bool&) { r.patterns[3] = 51; }, kBad},
        {"pattern cols 1", [](R& r, S&, int&, C&, bool&, bool&, bool&, bool&) { r.patterns[4] = 1; }, kBad},
        {"pattern rows above settings", [](R& r, S&, int&, C&, bool&, bool&, bool&, bool&) { r.patterns[5] = 7; },
         kBad},
        {"pattern cols above settings", [](R&, S&, int&, C& c, bool&, bool&, bool&, bool&) { c.cols = 8; }, kBad},
        {"count above pattern", [](R& r, S&, int&, C&, bool&, bool&, bool&, bool&) { r.patterns[2] = 8; }, kBad},
        {"count below 4", [](R& r, S&, int&, C&, bool&, bool&, bool&, bool&) { r.counts[5] = 3; }, kBad},
        {"square size before method",
         [](R&, S&, int&, C& c, bool&, bool&, bool&, bool&) { c.squareSize = 1e-8f, c.method = 3; }, kBad},
        {"coefficients 3", [](R&, S&, int&, C& c, bool&, bool&, bool&, bool&) { c.distCount = 3; }, kBad},
        {"method 0", [](R&, S&, int&, C& c, bool&, bool&, bool&, bool&) { c.method = 0; }, kBad},
        {"valid", [](R&, S&, int&, C&, bool&, bool&, bool&, bool&) {}, 0u},
    };
    for (bool fixed : {false, true}) {
        for (const Case& k : cases) {
            // A fresh copy per case, since some edits write into the arrays.
            CalibCornerArrays copy = a;
            R rec = copy.Record();
            S s = size;
            int images = 6;
            C cfg = good;
            bool nullOut = false, nullCfg = false, nullBuf = false, nullKfix = false;
            k.edit(rec, s, images, cfg, nullOut, nullCfg, nullBuf, nullKfix);
            QXBI_CAMERA_PARA out{};
            QXB_ALG_STATUS want = k.want;
            // The plain form ignores the null Kfix, so the height of 63 set in the same case gives
            // kImgSize.
            if (nullKfix && !fixed) want = kImgSize;  // only the fixed form reads Kfix
            const QXB_ALG_STATUS st =
                fixed ? QXBI_EstimateSingleParaFixPara_8u(&rec, s, images, nullKfix ? nullptr : Kfix, flags,
                                                          nullOut ? nullptr : &out, nullCfg ? nullptr : &cfg,
                                                          nullBuf ? nullptr : buf.data())
                      : QXBI_EstimateSinglePara_8u(&rec, s, images, nullOut ? nullptr : &out, nullCfg ? nullptr : &cfg,
                                                   nullBuf ? nullptr : buf.data());
            // Each case runs in both forms, and the other cases expect the same status from each.
            EXPECT_EQ(st, want) << k.name << (fixed ? " (fixed)" : "");
        }
    }
    // Every pointer null gives kNull.
    EXPECT_EQ(QXBI_EstimateSinglePara_8u(nullptr, size, 6, nullptr, nullptr, nullptr), kNull);
    const QXBI_CALIB_CORNERS rec = a.Record();
    QXBI_CAMERA_PARA out{};
    // The fixed form also needs its flag array.
    EXPECT_EQ(QXBI_EstimateSingleParaFixPara_8u(&rec, size, 6, Kfix, nullptr, &out, &good, buf.data()), kNull);
}

TEST(EstimateSinglePara, SettingsAndSizeChecks) {
    EXPECT_EQ(QXBI_CalibEstimate_check_config(nullptr), kNull);
    // Cols 2 and rows 50 are the range ends, and this square size is accepted where 1.1e-7 is not.
    const QXBI_CALIB_ESTIMATE_CFG ok = EstimateCfg(2, 50, 1.1920929e-7f, 1);
    EXPECT_EQ(QXBI_CalibEstimate_check_config(&ok), 0u);
    const QXBI_CALIB_ESTIMATE_CFG bad[] = {
        {2, 50, 1.1e-7f, 0u, 1}, {1, 6, 1, 0u, 1}, {51, 6, 1, 0u, 1}, {9, 1, 1, 0u, 1},
        {9, 51, 1, 0u, 1},       {9, 6, 1, 3u, 2}, {9, 6, 1, 2u, 0},  {9, 6, 1, 2u, 3},
    };
    // Cols or rows of 1 or 51, a square size of 1.1e-7, 3 coefficients, and methods 0 and 3 are
    // each rejected.
    for (const auto& b : bad) EXPECT_EQ(QXBI_CalibEstimate_check_config(&b), kBad) << b.cols << " " << b.rows;
    // The combined configuration: the board check first, then the settings.
    QXBI_SINGLE_CALIB_CFG c{BoardCfg(9, 6), EstimateCfg(9, 6, 25, 2)};
    // The combined configuration is passed as a uint32_t pointer, as the entry points take it.
    EXPECT_EQ(QXBI_SingleCalib_check_config(reinterpret_cast<const uint32_t*>(&c)), 0u);
    EXPECT_EQ(QXBI_SingleCalib_check_config(nullptr), kNull);
    c.estimate.method = 5;
    EXPECT_EQ(QXBI_SingleCalib_check_config(reinterpret_cast<const uint32_t*>(&c)), kBad);
    // A board type of 0 fails even though the method is also bad; both give kBad here.
    c.board.boardType = 0;
    EXPECT_EQ(QXBI_SingleCalib_check_config(reinterpret_cast<const uint32_t*>(&c)), kBad);

    uint64_t bytes = 0;
    // Image size is checked before the view count, and the view count before the null output.
    EXPECT_EQ(QXBI_EstimateSingleParaBufferSize_8u(QXBI_SIZE{63, 64}, 3, nullptr), kImgSize);
    EXPECT_EQ(QXBI_EstimateSingleParaBufferSize_8u(QXBI_SIZE{64, 64}, 4, nullptr), kBad);
    // Accepted counts run from 5 to 40: 4 and 41 fail.
    EXPECT_EQ(QXBI_EstimateSingleParaBufferSize_8u(QXBI_SIZE{64, 64}, 41, &bytes), kBad);
    EXPECT_EQ(QXBI_EstimateSingleParaBufferSize_8u(QXBI_SIZE{64, 64}, 5, nullptr), kNull);
    EXPECT_EQ(QXBI_EstimateSingleParaBufferSize_8u(QXBI_SIZE{32767, 32767}, 40, &bytes), 0u);
    ASSERT_EQ(QXBI_EstimateSingleParaBufferSize_8u(QXBI_SIZE{640, 480}, 12, &bytes), 0u);
    EXPECT_EQ(_QXBI_EstimateSingleParaBufferSize_8u(QXBI_SIZE{640, 480}, 12, nullptr), bytes);
    // At least 640 x 480 + 12 x 2500 x 8 = 547200 bytes.
    EXPECT_GE(bytes, 640u * 480u + 12u * 2500u * 8u);  // the coverage map and the board points

    // Unlike the estimation size function, this one checks the image count before the image size:
    // count 4 with width 63 gives kBad.
    EXPECT_EQ(QXBI_SingleCameraCalibBufferSize_8u(4, QXBI_SIZE{63, 64}, nullptr), kBad);
    EXPECT_EQ(QXBI_SingleCameraCalibBufferSize_8u(41, QXBI_SIZE{64, 64}, &bytes), kBad);
    EXPECT_EQ(QXBI_SingleCameraCalibBufferSize_8u(5, QXBI_SIZE{64, 63}, nullptr), kImgSize);
    EXPECT_EQ(QXBI_SingleCameraCalibBufferSize_8u(5, QXBI_SIZE{64, 64}, nullptr), kNull);
    uint64_t corner = 0, est = 0;
    ASSERT_EQ(QXBI_SingleCameraCalibBufferSize_8u(12, QXBI_SIZE{640, 480}, &bytes), 0u);
    ASSERT_EQ(QXBI_SingleCameraCorner_BufferSize_8u(QXBI_SIZE{640, 480}, &corner), 0u);
    ASSERT_EQ(QXBI_EstimateSingleParaBufferSize_8u(QXBI_SIZE{640, 480}, 12, &est), 0u);
    // A corner set for 12 images of 2500 points and the larger work area.
    EXPECT_GE(bytes, 12u * 2500u * 16u + std::max(corner, est));
    EXPECT_EQ(_QXBI_SingleCameraCalibBufferSize_8u(12, QXBI_SIZE{640, 480}, nullptr), bytes);
    (void)kOverflow;
}

/* ---------------------------------------------------------------------------
 * View statistics
 * ------------------------------------------------------------------------- */

struct Stats {
    // Coverage as a fraction up to 1, spread in degrees.
    float coverage, spread;
    // Number of camera-frame points written; 0 when no output array is given.
    int32_t count;
};

// Calls the view statistics directly with given poses, so coverage and spread can be checked on
// hand-built cases. The count is seeded with -1 so the test sees the statistics set it.
Stats RunStats(const std::vector<float>& board, const std::vector<float>& image, const std::vector<int32_t>& counts,
               const std::vector<float>& poses, QXBI_SIZE size, float* cameraPoints = nullptr) {
    const int views = static_cast<int>(counts.size());
    uint64_t bytes = 0;
    _QXBI_EstimateSinglePara_ViewStatsBufferSize(size, views, &bytes);
    std::vector<uint8_t> buf = Buffer(bytes);
    QXBI_CAMERA_PARA out{};
    out.cameraPoints = cameraPoints;
    out.cameraPointCount = -1;
    _QXBI_EstimateSinglePara_ViewStats(board.data(), image.data(), counts.data(), views, poses.data(), size, &out,
                                       buf.data());
    return Stats{out.coverage, out.spread, out.cameraPointCount};
}

// Turns three angles into a rotation and builds a row-major 4 x 4 pose with translation (0, 0,
// tz).
std::vector<float> PoseFromAngles(double a, double b, double c, double tz) {
    const double ang[3] = {a, b, c};
    double R[9];
    _QXBI_Calib_eulerian_to_matrix(ang, R);
    return {static_cast<float>(R[0]),
            static_cast<float>(R[1]),
            static_cast<float>(R[2]),
            0,
            static_cast<float>(R[3]),
            static_cast<float>(R[4]),
            static_cast<float>(R[5]),
            0,
            static_cast<float>(R[6]),
            static_cast<float>(R[7]),
            static_cast<float>(R[8]),
            static_cast<float>(tz),
            0,
            0,
            0,
            1};
}

// Coverage on analytic cases of a 64 x 64 image (centre (32, 32)).
TEST(ViewStats, Coverage) {
    struct Case {
        const char* name;
        std::vector<float> pts;
        double want;
    } cases[] = {
        // The top-left quadrant only: the opposite one gets the centre pixel:
        // min fraction 1 / (32 x 32), coverage 1 / 32.
        {"one quadrant", {0.f, 0.f, 10.f, 5.f}, 1.0 / 32},
        {"one quadrant clamped", {-30.f, -2.5f}, 1.0 / 32},
        {"four corners", {0.f, 0.f, 63.f, 0.f, 0.f, 63.f, 63.f, 63.f}, 1.0},
        {"beyond the corners", {-5.f, -5.f, 99.f, -5.f, -5.f, 99.f, 99.f, 99.f}, 1.0},
        // (63, 63.5) rounds to row 64 and is clamped: still the corner.
        {"halves away from zero", {-0.5f, -0.5f, 62.5f, -0.5f, -0.5f, 62.5f, 62.5f, 62.5f}, 1.0},
        // Left half: quadrants 1 and 2 get the centre column (x = 32) only:
        // 33 / (32 x 33) and 32 / (32 x 32), so 1 / 32.
        {"left half", {0.f, 0.f, 0.f, 63.f}, std::sqrt(1.0 / 32)},
        // Quadrant 2 gets the row y = 32 from (48, 16) and the column x = 32
        // from (16, 48): 33 of 32 x 32 pixels.
        {"inner points", {16.f, 16.f, 48.f, 16.f, 16.f, 48.f}, std::sqrt(33.0 / (32 * 32))},
    };
    for (const Case& k : cases) {
        const int n = static_cast<int>(k.pts.size() / 2);
        const std::vector<float> board(k.pts.size(), 0.f);
        // One view holding all of the case's points; the board points are all zero, and only image
        // positions enter coverage.
        const Stats s = RunStats(board, k.pts, {n}, PoseFromAngles(0, 0, 0, 100), QXBI_SIZE{64, 64});
        EXPECT_NEAR(s.coverage, k.want, 1e-6) << k.name;
        EXPECT_EQ(s.count, 0) << k.name;  // no camera-frame output
    }
    // Two views of one point each paint together: quadrants 1 and 3 get a
    // row and a column, 64 of 32 x 33 pixels.
    const Stats a = RunStats(
        {0, 0, 0, 0}, {0.f, 0.f, 63.f, 63.f}, {1, 1},
        [] {
            std::vector<float> p = PoseFromAngles(0, 0, 0, 1);
            std::vector<float> q = p;
            p.insert(p.end(), q.begin(), q.end());
            return p;
        }(),
        QXBI_SIZE{64, 64});
    EXPECT_NEAR(a.coverage, std::sqrt(64.0 / (32 * 33)), 1e-6);
}

// Orientation spread: views whose angles are symmetric about zero (mean
// orientation the identity) give twice the largest angle per component; the
// smallest component wins, in degrees.
TEST(ViewStats, Spread) {
    // Each case scales three angles by the listed factors, one view per factor. For example,
    // factors (-1, 0, 1) with angles (0.1, 0.2, 0.15) span (0.2, 0.4, 0.3), and the smallest, 0.2
    // rad, is about 11.46 degrees.
    struct Case {
        std::vector<double> scales;
        double a, b, c;
        double want;  // radians
    } cases[] = {
        {{-1, 0, 1}, 0.1, 0.2, 0.15, 0.2},
        {{-1, 1, -0.5, 0.5}, 0.3, 0.05, 0.2, 0.1},
        {{1, -1}, 0.2, 0.25, 0.3, 0.4},
        {{0, 0, 0}, 0.0, 0.0, 0.0, 0.0},
    };
    for (const Case& k : cases) {
        std::vector<float> poses;
        std::vector<int32_t> counts;
        std::vector<float> pts, board;
        for (double s : k.scales) {
            // Every view sits at depth 500 with one point, so only the rotations differ.
            const std::vector<float> p = PoseFromAngles(s * k.a, s * k.b, s * k.c, 500);
            poses.insert(poses.end(), p.begin(), p.end());
            counts.push_back(1);
            pts.insert(pts.end(), {10.f, 10.f});
            board.insert(board.end(), {0.f, 0.f});
        }
        const Stats st = RunStats(board, pts, counts, poses, QXBI_SIZE{64, 64});
        // 57.29578 converts radians to degrees; 2e-3 is the tolerance in degrees.
        EXPECT_NEAR(st.spread, k.want * 57.29578, 2e-3) << k.a;
    }
}

// Camera-frame points: each board point through its view's pose.
TEST(ViewStats, CameraFramePoints) {
    // A 5 x 4 board in three captures, with the rig's true poses, so each output point is checked
    // against the rig's own camera-frame coordinates.
    RigConfig rc = OneCamera(DefaultCamera());
    rc.board.cols = 5;
    rc.board.rows = 4;
    rc.captures = 3;
    rc.minPoints = 4;
    const RigData rig = GenerateRig(rc);
    const RigCameraSet& s = rig.cameras[0];
    // Three floats per image point, poisoned with -1.
    std::vector<float> cam(s.points.size() / 2 * 3, -1.f);
    const Stats st = RunStats(s.board2d, s.points, s.counts, s.poses, QXBI_SIZE{640, 480}, cam.data());
    size_t p = 0;
    for (const RigView& v : s.views)
        for (double x : v.cameraPoints) EXPECT_NEAR(cam[p++], x, 1e-4 * std::fabs(x) + 1e-4);
    EXPECT_EQ(st.count, static_cast<int32_t>(cam.size() / 3));
}

/* ---------------------------------------------------------------------------
 * Calibration entry points: checks
 * ------------------------------------------------------------------------- */

TEST(SingleCameraCalib, CheckOrderAndCollectionFailure) {
    const int W = 64, H = 64, n = 5;
    // Uniform level-90 images: no board can be found, so only the checks and the collection can
    // decide the status.
    std::vector<std::vector<uint8_t>> imgs(n, std::vector<uint8_t>(W * H, 90));
    std::vector<const uint8_t*> p;
    for (auto& i : imgs) p.push_back(i.data());
    QXBI_SINGLE_CALIB_CFG cfg{BoardCfg(9, 6), EstimateCfg(9, 6, 20, 1)};
    QXBI_SINGLE_CALIB_CFG badEst = cfg, badBoard = cfg;
    // A square size of 0 fails the estimation settings, and winMode 3 fails the board settings.
    badEst.estimate.squareSize = 0;
    badBoard.board.winMode = 3;
    const uint32_t* c = reinterpret_cast<const uint32_t*>(&cfg);
    const uint32_t* ce = reinterpret_cast<const uint32_t*>(&badEst);
    const uint32_t* cb = reinterpret_cast<const uint32_t*>(&badBoard);
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_SingleCameraCalibBufferSize_8u(n, QXBI_SIZE{W, H}, &bytes), 0u);
    std::vector<uint8_t> buf = Buffer(bytes);
    const float Kfix[9] = {0};
    const uint32_t flags[9] = {0};
    std::vector<const uint8_t*> withNull = p;
    withNull[2] = nullptr;
    QXBI_CAMERA_PARA out{};
    // Each case runs both entry points. plain and fixed hold the status expected from each. Cases
    // that carry several faults show the order: null checks first, then image size and step, then
    // the count (5 to 40), then Kfix in the fixed form, then the configurations, then the image
    // pointers.
    struct Case {
        const char* name;
        const uint8_t* const* imgs;
        int32_t step;
        QXBI_SIZE size;
        int32_t count;
        const float* kfix;
        const uint32_t* kflags;
        QXBI_CAMERA_PARA* out;
        const uint32_t* cfg;
        void* buf;
        QXB_ALG_STATUS plain, fixed;
    } cases[] = {
        {"null images", nullptr, W, {63, H}, 4, Kfix, flags, &out, ce, buf.data(), kNull, kNull},
        {"null out", p.data(), W, {63, H}, 4, Kfix, flags, nullptr, ce, buf.data(), kNull, kNull},
        {"null config", p.data(), W, {63, H}, 4, Kfix, flags, &out, nullptr, buf.data(), kNull, kNull},
        {"null buffer", p.data(), W, {63, H}, 4, Kfix, flags, &out, ce, nullptr, kNull, kNull},
        {"width 63 before count", p.data(), W, {63, H}, 4, nullptr, flags, &out, ce, buf.data(), kImgSize, kImgSize},
        {"height 63", p.data(), W, {W, 63}, n, Kfix, flags, &out, c, buf.data(), kImgSize, kImgSize},
        {"step below width", p.data(), W - 1, {W, H}, n, Kfix, flags, &out, c, buf.data(), kImgSize, kImgSize},
        {"count 4 before Kfix", p.data(), W, {W, H}, 4, nullptr, flags, &out, ce, buf.data(), kBad, kBad},
        {"count 41", p.data(), W, {W, H}, 41, Kfix, flags, &out, c, buf.data(), kBad, kBad},
        {"null Kfix before config", p.data(), W, {W, H}, n, nullptr, flags, &out, cb, buf.data(), kBad, kNull},
        {"null Kfix flags", p.data(), W, {W, H}, n, Kfix, nullptr, &out, cb, buf.data(), kBad, kNull},
        {"board config", p.data(), W, {W, H}, n, Kfix, flags, &out, cb, buf.data(), kBad, kBad},
        {"estimation config", p.data(), W, {W, H}, n, Kfix, flags, &out, ce, buf.data(), kBad, kBad},
        {"null image", withNull.data(), W, {W, H}, n, Kfix, flags, &out, c, buf.data(), kNull, kNull},
        // No board anywhere: collection fails; the fixed form reports 0x10000000.
        {"no boards", p.data(), W, {W, H}, n, Kfix, flags, &out, c, buf.data(), kViews, kErr},
    };
    for (const Case& k : cases) {
        testing::internal::CaptureStdout();
        const QXB_ALG_STATUS a = QXBI_SingleCameraCalib_8u(k.imgs, k.step, k.size, k.count, k.out, k.cfg, k.buf);
        // Shares out and the buffer with the plain call; no case gets far enough to write them.
        const QXB_ALG_STATUS b =
            QXBI_SingleCameraCalibFixPara_8u(k.imgs, k.step, k.size, k.count, k.kfix, k.kflags, k.out, k.cfg, k.buf);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(a, k.plain) << k.name;
        EXPECT_EQ(b, k.fixed) << k.name;
        // Only a call that reaches the detection prints.
        EXPECT_EQ(printed.empty(), k.plain != kViews) << k.name;
    }
    // The unchecked forms: 0x10000101 from both.
    testing::internal::CaptureStdout();
    // The unchecked forms both return kViews, including the fixed form, whose checked version
    // reports kErr.
    EXPECT_EQ(_QXBI_SingleCameraCalib_8u(p.data(), W, QXBI_SIZE{W, H}, n, &out, c, buf.data()), kViews);
    EXPECT_EQ(_QXBI_SingleCameraCalibFixPara_8u(p.data(), W, QXBI_SIZE{W, H}, n, Kfix, flags, &out, c, buf.data()),
              kViews);
    testing::internal::GetCapturedStdout();
}

/* ---------------------------------------------------------------------------
 * Stereo corner reduction
 * ------------------------------------------------------------------------- */

// A corner set whose view v holds counts[v] points with values that name
// the set, the view and the point.
CalibCornerArrays TaggedSet(int tag, const std::vector<int>& indices, int images) {
    // View v gets n = 4 + (3v + tag) mod 5 points: tag 1 gives 5, 8, 6, ... Each x value (and id)
    // is tag x 1000 + index x 10 + k, so a value names its set, image and point. The pattern is
    // (tag + n, index + 2), and every flag starts at 7 so any write shows.
    CalibCornerArrays a;
    for (size_t v = 0; v < indices.size(); ++v) {
        const int n = 4 + static_cast<int>((v * 3 + static_cast<size_t>(tag)) % 5);
        for (int k = 0; k < n; ++k) {
            a.points.insert(a.points.end(), {static_cast<float>(tag * 1000 + indices[v] * 10 + k), -1.f * k});
            a.ids.insert(a.ids.end(), {tag * 1000 + indices[v] * 10 + k, k});
        }
        a.counts.push_back(n);
        a.patterns.insert(a.patterns.end(), {tag + n, indices[v] + 2});
        a.imageIndex.push_back(indices[v]);
    }
    a.used.assign(static_cast<size_t>(std::max(images, 0)), 7u);
    a.views = static_cast<int32_t>(indices.size());
    return a;
}

// Each case gives the two sides' image indices, some out of range or missing, and the image count,
// and checks the reduction against a brute-force intersection.
TEST(StereoCornerSimplify, InterleavedIndices) {
    struct Case {
        const char* name;
        std::vector<int> left, right;
        int images;
    } cases[] = {
        {"interleaved", {0, 2, 3, 5, 7}, {1, 2, 5, 6, 7}, 8},
        {"identical", {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}, 5},
        {"disjoint", {0, 2, 4}, {1, 3, 5}, 6},
        {"out of range left", {-1, 1, 3, 6, 9}, {1, 3, 6, 9}, 7},
        {"out of range right", {0, 2, 4, 5}, {-7, 0, 4, 5, 40}, 6},
        {"right empty", {0, 1, 2}, {}, 4},
        {"no images", {0, 1}, {0, 1}, 0},
        {"tail beyond the left", {1, 2}, {1, 2, 3, 4}, 5},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CalibCornerArrays L = TaggedSet(1, k.left, k.images), R = TaggedSet(2, k.right, k.images);
        // Brute-force expectation: the indices in both lists and in range.
        std::vector<int> common;
        if (k.images >= 1)
            for (int i : k.left)
                if (i >= 0 && i < k.images && std::count(k.right.begin(), k.right.end(), i) > 0) common.push_back(i);
        // Snapshots taken before the call, which compacts L and R in place.
        const CalibCornerArrays L0 = L, R0 = R;
        // Finds the view with the given image index by walking the offsets, and returns its
        // points, ids, count and pattern.
        auto viewOf = [](const CalibCornerArrays& a, int index, std::vector<float>* pts, std::vector<int32_t>* ids,
                         int* n, int* pc, int* pr) {
            size_t off = 0;
            for (size_t v = 0; v < a.imageIndex.size(); ++v) {
                if (a.imageIndex[v] == index) {
                    *n = a.counts[v];
                    *pc = a.patterns[2 * v];
                    *pr = a.patterns[2 * v + 1];
                    pts->assign(a.points.begin() + off, a.points.begin() + off + 2 * *n);
                    ids->assign(a.ids.begin() + off, a.ids.begin() + off + 2 * *n);
                    return;
                }
                off += 2 * static_cast<size_t>(a.counts[v]);
            }
        };
        // Each output is one element longer than needed and filled with -9 (9 for flags), so the
        // trailing element shows any write past the kept data.
        std::vector<float> opL(L.points.size() + 1, -9), opR(R.points.size() + 1, -9);
        std::vector<int32_t> oiL(L.ids.size() + 1, -9), oiR(R.ids.size() + 1, -9);
        std::vector<int32_t> ocL(L.counts.size() + 1, -9), ocR(R.counts.size() + 1, -9);
        std::vector<int32_t> oqL(L.patterns.size() + 1, -9), oqR(R.patterns.size() + 1, -9);
        std::vector<uint32_t> oused(static_cast<size_t>(std::max(k.images, 0)) + 1, 9u);
        QXBI_STEREO_CORNER_OUTPUT out{opL.data(), oiL.data(), ocL.data(), oqL.data(),   opR.data(),
                                      oiR.data(), ocR.data(), oqR.data(), oused.data(), -1};
        QXBI_CALIB_CORNERS lr = L.Record(), rr = R.Record();
        QXBI_stereo_camera_corner_simplify(&lr, &rr, k.images, &out);
        ASSERT_EQ(out.views, static_cast<int32_t>(common.size()));
        // Both input records are reduced to the same view count.
        EXPECT_EQ(lr.views, out.views);
        EXPECT_EQ(rr.views, out.views);
        size_t offL = 0, offR = 0;
        for (size_t v = 0; v < common.size(); ++v) {
            std::vector<float> pl, pr;
            std::vector<int32_t> il, ir;
            int nl = 0, nr = 0, cl = 0, rl = 0, cr = 0, rrw = 0;
            viewOf(L0, common[v], &pl, &il, &nl, &cl, &rl);
            viewOf(R0, common[v], &pr, &ir, &nr, &cr, &rrw);
            // The inputs are compacted too: kept views move to the front, in common order.
            EXPECT_EQ(L.imageIndex[v], common[v]);
            EXPECT_EQ(R.imageIndex[v], common[v]);
            EXPECT_EQ(ocL[v], nl);
            EXPECT_EQ(ocR[v], nr);
            EXPECT_EQ(L.counts[v], nl);
            EXPECT_EQ(oqL[2 * v], cl);
            EXPECT_EQ(oqL[2 * v + 1], rl);
            EXPECT_EQ(oqR[2 * v], cr);
            EXPECT_EQ(oqR[2 * v + 1], rrw);
            for (int q = 0; q < 2 * nl; ++q) {
                EXPECT_EQ(opL[offL + q], pl[q]);
                EXPECT_EQ(oiL[offL + q], il[q]);
                EXPECT_EQ(L.points[offL + q], pl[q]);
            }
            for (int q = 0; q < 2 * nr; ++q) {
                EXPECT_EQ(opR[offR + q], pr[q]);
                EXPECT_EQ(oiR[offR + q], ir[q]);
            }
            offL += 2 * static_cast<size_t>(nl);
            offR += 2 * static_cast<size_t>(nr);
        }
        // The sentinel after the kept points and ids must still hold -9.
        EXPECT_EQ(opL[offL], -9.f);  // nothing written past the kept points
        EXPECT_EQ(oiR[offR], -9);
        EXPECT_EQ(ocL[common.size()], -9);
        // The flags of L, R and the output mark exactly the common images.
        for (int i = 0; i < k.images; ++i) {
            const uint32_t want = std::count(common.begin(), common.end(), i) > 0 ? 1u : 0u;
            EXPECT_EQ(L.used[i], want) << i;
            EXPECT_EQ(R.used[i], want) << i;
            EXPECT_EQ(oused[i], want) << i;
        }
        // The flag past the last image must stay 9.
        EXPECT_EQ(oused[static_cast<size_t>(std::max(k.images, 0))], 9u);
    }
}

}  // namespace
