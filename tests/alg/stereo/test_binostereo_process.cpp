// Stereo engine: process dispatch and the image descriptor check.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "qxb3d_binostereo.h"
#include "stereo_test_util.h"

using qxtest::alignedBlock;
using qxtest::deviceAbility;
using qxtest::Engine;

namespace {

// One process type: the ability bit it needs, and the exact input and output record sizes.
struct TypeRow {
    int32_t type;
    uint32_t bit;
    uint64_t in;
    uint64_t out;
};

// Process types with their ability bits and record sizes.
const TypeRow kTypes[] = {
    {1, 0x01, 428, 32},  {2, 0x01, 216, 256},   {3, 0x02, 80, 4},      {4, 0x02, 152, 20},    {5, 0x01, 128, 128},
    {6, 0x04, 128, 64},  {7, 0x08, 5568, 1040}, {8, 0x10, 8096, 1368}, {9, 0x10, 1416, 1368}, {10, 0x10, 5400, 1032},
    {11, 0x02, 2632, 4}, {12, 0x02, 360, 4},    {13, 0x02, 80, 4},     {14, 0x02, 152, 20},   {15, 0x20, 128, 80},
};

// A handle state with the given ability bits, built with the exported
// building blocks (Create refuses the bits this build cannot serve).
qxtest::Block fakeHandle(uint32_t flags) {
    // The block is zeroed before the state is filled and the tag copied in, so byte 16 stays zero
    // and ends the tag.
    auto mem = alignedBlock(384, 0);
    _QXB3D_BINOSTEREO_ABILITY a = deviceAbility();
    a.nFlags = flags;
    auto* s = reinterpret_cast<_QXB3D_BINOSTEREO_SPEC*>(mem.get());
    // Fills the state straight from an ability, so any combination of bits can be given.
    QXB3D_BINOSTEREO_InitSpec(&a, s);
    QXB3D_BINOSTEREO_SetDefaultParam(s);
    std::memcpy(s->chTag, "QXB3D_BINOSTEREO", 16);
    return mem;
}

}  // namespace

// With all bits set, each type checks both pointers and both exact sizes, then rejects a zeroed
// record in its own way. The 9000- and 2000-byte buffers exceed the largest input (8096) and
// output (1368).
TEST(BinoStereoProcess, DispatchTableOfTheFifteenTypes) {
    auto all = fakeHandle(0x3F);
    std::vector<unsigned char> in(9000, 0);
    std::vector<unsigned char> out(2000, 0);
    for (const TypeRow& t : kTypes) {
        SCOPED_TRACE(t.type);
        EXPECT_EQ(QXB3D_BINOSTEREO_Process(all.get(), t.type, nullptr, t.in, out.data(), t.out), QXB_STS_ERR_NULL_PTR);
        EXPECT_EQ(QXB3D_BINOSTEREO_Process(all.get(), t.type, in.data(), t.in, nullptr, t.out), QXB_STS_ERR_NULL_PTR);
        // Sizes must match exactly: one byte more of input is refused, just as one byte less of
        // output is.
        EXPECT_EQ(QXB3D_BINOSTEREO_Process(all.get(), t.type, in.data(), t.in + 1, out.data(), t.out),
                  QXB_STS_ERR_IO_SIZE);
        EXPECT_EQ(QXB3D_BINOSTEREO_Process(all.get(), t.type, in.data(), t.in, out.data(), t.out - 1),
                  QXB_STS_ERR_IO_SIZE);
        const QXB_ALG_STATUS right = QXB3D_BINOSTEREO_Process(all.get(), t.type, in.data(), t.in, out.data(), t.out);
        if (t.type == 15 || t.type == 6) {
            EXPECT_EQ(right, QXB_STS_ERR_NULL_PTR);  // zeroed record: no K1, no depth plane
        } else if (t.type == 3 || t.type == 13 || t.type == 4 || t.type == 14) {
            EXPECT_EQ(right, QXB_STS_ERR_IMG_FORMAT);  // zeroed record: format 0
        } else if (t.type >= 7 && t.type <= 12 && t.type != 9) {
            EXPECT_EQ(right, QXB_STS_ERR_BAD_ARG);  // zeroed record: square size, board type
        } else if (t.type == 1) {
            EXPECT_EQ(right, QXB_STS_ERR_IMG_SIZE);  // zeroed record: working size 0
        } else if (t.type == 2 || t.type == 5) {
            EXPECT_EQ(right, QXB_STS_ERR);  // not initialised
        } else if (t.type == 9) {
            EXPECT_EQ(right, QXB_STS_ERR_NULL_PTR);  // sizes pass; the transfer refuses zero source sizes
        } else {
            EXPECT_EQ(right, QXB_STS_ERR_MODE);  // module not in this build
        }
        // Without its ability bit every type is refused before its records are looked at.
        auto others = fakeHandle(0x3F & ~t.bit);
        EXPECT_EQ(QXB3D_BINOSTEREO_Process(others.get(), t.type, nullptr, 0, nullptr, 0), QXB_STS_ERR_MODE);
    }
}

// Shows the order of checks: a null handle gives NULL_PTR, an untagged block gives ERR_HANDLE, and
// with a valid handle any type outside 1..15 gives ERR_MODE.
TEST(BinoStereoProcess, HandleAndTypeChecksInOrder) {
    Engine e;
    ASSERT_EQ(e.make(deviceAbility()), QXB_STS_OK);
    unsigned char in[128] = {};
    unsigned char out[80] = {};
    EXPECT_EQ(QXB3D_BINOSTEREO_Process(nullptr, 15, in, 128, out, 80), QXB_STS_ERR_NULL_PTR);
    auto bad = alignedBlock(384, 0);
    EXPECT_EQ(QXB3D_BINOSTEREO_Process(bad.get(), 0, in, 128, out, 80), QXB_STS_ERR_HANDLE);
    for (int32_t type : {0, 16, -1, INT32_MIN}) {
        EXPECT_EQ(QXB3D_BINOSTEREO_Process(e.handle, type, in, 128, out, 80), QXB_STS_ERR_MODE) << type;
    }
    // The device engine has only the depth transforms.
    for (int32_t type = 1; type <= 14; ++type) {
        // Size 9000 matches none of the table's sizes, yet ERR_MODE is returned, because the
        // device flags 0x20 hold none of these types' bits.
        EXPECT_EQ(QXB3D_BINOSTEREO_Process(e.handle, type, in, 9000, out, 9000), QXB_STS_ERR_MODE) << type;
    }
}

namespace {

struct ImageCase {
    const char* name;
    uint32_t format;
    int32_t w;
    int32_t h;
    int32_t step[4];
    // Planes 0..planes-1 get a pointer and the rest stay null.
    int planes;  // how many plane pointers are set (from plane 0)
    ZVA_STATUS expect;
};

// In these cases, -8 is returned for the format, -9 for dimensions, -10 for a short step and -11
// for a missing plane. Worked examples: 201 at width 100 needs step 300 (299 fails), 203 needs
// 400, 104 accepts 200 and 106 refuses 199. Family 100 needs even width and height, while 103
// allows an odd height but not an odd width.
const ImageCase kImageCases[] = {
    {"mono ok", 1, 640, 480, {640}, 1, 0},
    {"depth ok", 3, 640, 480, {640}, 1, 0},
    {"depth step short", 3, 640, 480, {639}, 1, -10},
    {"depth null plane", 3, 640, 480, {640}, 0, -11},
    {"width 0", 3, 0, 480, {640}, 1, -9},
    {"height -1", 3, 640, -1, {640}, 1, -9},
    {"format 0", 0, 640, 480, {640}, 1, -8},
    {"format 4", 4, 640, 480, {640}, 1, -8},
    {"format 108", 108, 640, 480, {1280}, 1, -8},
    {"format 308", 308, 640, 480, {640}, 1, -8},
    {"100 ok", 100, 640, 480, {640, 320, 320}, 3, 0},
    {"100 odd width", 100, 641, 480, {641, 321, 321}, 3, -9},
    {"101 odd height", 101, 640, 481, {640, 320, 320}, 3, -9},
    {"100 chroma step short", 100, 640, 480, {640, 320, 319}, 3, -10},
    {"100 third plane null", 100, 640, 480, {640, 320, 320}, 2, -11},
    {"102 ok", 102, 640, 480, {640, 640}, 2, 0},
    {"102 second step short", 102, 640, 480, {640, 639}, 2, -10},
    {"103 odd height ok", 103, 640, 481, {640, 320, 320}, 3, 0},
    {"103 odd width", 103, 641, 480, {641, 321, 321}, 3, -9},
    {"104 step 2w", 104, 100, 10, {200}, 1, 0},
    {"106 step short", 106, 100, 10, {199}, 1, -10},
    {"105 three planes", 105, 100, 10, {100, 100, 100}, 3, 0},
    {"200 plane 2 null", 200, 100, 10, {100, 100, 100}, 2, -11},
    {"201 step 299", 201, 100, 10, {299}, 1, -10},
    {"201 step 300", 201, 100, 10, {300}, 1, 0},
    {"202 plane 3 null", 202, 100, 10, {100, 100, 100, 100}, 3, -11},
    {"204 step 3 short", 204, 100, 10, {100, 100, 100, 99}, 4, -10},
    {"203 step 4w", 203, 100, 10, {400}, 1, 0},
    {"205 step short", 205, 100, 10, {399}, 1, -10},
    {"307 ok", 307, 100, 10, {100}, 1, 0},
    {"steps before planes", 3, 640, 480, {639}, 0, -10},
    {"huge width, no overflow", 203, 0x7FFFFFFF, 1, {0x7FFFFFFF}, 1, -10},
};

}  // namespace

TEST(ZvaCheckImage, RulesPerFormatFamily) {
    // The check needs only non-null plane addresses; no case reads pixels.
    static unsigned char px[16];
    for (const ImageCase& c : kImageCases) {
        ZVA_IMAGE img;
        // Zeroed first, so steps and planes a case does not set are 0 and null.
        std::memset(&img, 0, sizeof img);
        img.format = c.format;
        img.width = c.w;
        img.height = c.h;
        for (int i = 0; i < 4; ++i) {
            img.step[i] = c.step[i];
        }
        for (int i = 0; i < c.planes; ++i) {
            img.plane[i] = px;
        }
        EXPECT_EQ(ZVA_CheckImage(&img), c.expect) << c.name;
    }
    // A null image gives -21.
    EXPECT_EQ(ZVA_CheckImage(nullptr), -21);
}
