// Stereo engine: ability rules, memory sizing, creation and re-creation.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "qxb3d_binostereo.h"
#include "stereo_test_util.h"

using qxtest::alignedBlock;
using qxtest::deviceAbility;
using qxtest::Engine;

namespace {

// One CheckAbilityParam case: its name, an edit applied to a fresh deviceAbility() copy, and the
// status expected.
struct AbilityCase {
    const char* name;
    void (*edit)(_QXB3D_BINOSTEREO_ABILITY&);
    QXB_ALG_STATUS expect;
};

// In these cases: width must be at least 640, height at least 480, and flags between 1 and 63.
// nFrames is checked only with bit 0x01, and views and board size only with bit 0x08. Setting
// nReserved to -1 is refused.
const AbilityCase kAbilityCases[] = {
    {"device record", [](_QXB3D_BINOSTEREO_ABILITY&) {}, QXB_STS_OK},
    {"width 639", [](_QXB3D_BINOSTEREO_ABILITY& a) { a.nMaxWidth = 639; }, QXB_STS_ERR_HANDLE},
    {"width 640", [](_QXB3D_BINOSTEREO_ABILITY& a) { a.nMaxWidth = 640; }, QXB_STS_OK},
    {"height 479", [](_QXB3D_BINOSTEREO_ABILITY& a) { a.nMaxHeight = 479; }, QXB_STS_ERR_HANDLE},
    {"height 480", [](_QXB3D_BINOSTEREO_ABILITY& a) { a.nMaxHeight = 480; }, QXB_STS_OK},
    {"flags 0", [](_QXB3D_BINOSTEREO_ABILITY& a) { a.nFlags = 0; }, QXB_STS_ERR_HANDLE},
    {"flags 64", [](_QXB3D_BINOSTEREO_ABILITY& a) { a.nFlags = 64; }, QXB_STS_ERR_HANDLE},
    {"flags 63", [](_QXB3D_BINOSTEREO_ABILITY& a) { a.nFlags = 63; }, QXB_STS_OK},
    {"frames 0 with depth",
     [](_QXB3D_BINOSTEREO_ABILITY& a) {
         // 0x21 adds bit 0x01 to the device's 0x20, which brings nFrames under the 1..4 check: 0
         // and 5 are refused and 4 is accepted.
         a.nFlags = 0x21;
         a.nFrames = 0;
     },
     QXB_STS_ERR_HANDLE},
    {"frames 5 with depth",
     [](_QXB3D_BINOSTEREO_ABILITY& a) {
         a.nFlags = 0x21;
         a.nFrames = 5;
     },
     QXB_STS_ERR_HANDLE},
    {"frames 4 with depth",
     [](_QXB3D_BINOSTEREO_ABILITY& a) {
         a.nFlags = 0x21;
         a.nFrames = 4;
     },
     QXB_STS_OK},
    {"frames 0 without depth", [](_QXB3D_BINOSTEREO_ABILITY& a) { a.nFrames = 0; }, QXB_STS_OK},
    {"views 4 with 0x08",
     [](_QXB3D_BINOSTEREO_ABILITY& a) {
         // 0x28 adds bit 0x08, which turns on the board checks. Views 4 and 41, and columns or
         // rows of 1 or 51, are refused. A 2×2 board with 5 views passes.
         a.nFlags = 0x28;
         a.nViews = 4;
     },
     QXB_STS_ERR_HANDLE},
    {"views 41 with 0x08",
     [](_QXB3D_BINOSTEREO_ABILITY& a) {
         a.nFlags = 0x28;
         a.nViews = 41;
     },
     QXB_STS_ERR_HANDLE},
    {"cols 1 with 0x08",
     [](_QXB3D_BINOSTEREO_ABILITY& a) {
         a.nFlags = 0x28;
         a.nBoardCols = 1;
     },
     QXB_STS_ERR_HANDLE},
    {"cols 51 with 0x08",
     [](_QXB3D_BINOSTEREO_ABILITY& a) {
         a.nFlags = 0x28;
         a.nBoardCols = 51;
     },
     QXB_STS_ERR_HANDLE},
    {"rows 1 with 0x08",
     [](_QXB3D_BINOSTEREO_ABILITY& a) {
         a.nFlags = 0x28;
         a.nBoardRows = 1;
     },
     QXB_STS_ERR_HANDLE},
    {"rows 51 with 0x08",
     [](_QXB3D_BINOSTEREO_ABILITY& a) {
         a.nFlags = 0x28;
         a.nBoardRows = 51;
     },
     QXB_STS_ERR_HANDLE},
    {"board 2x2, 5 views",
     [](_QXB3D_BINOSTEREO_ABILITY& a) {
         a.nFlags = 0x28;
         a.nBoardCols = 2;
         a.nBoardRows = 2;
         a.nViews = 5;
     },
     QXB_STS_OK},
    {"board unchecked without 0x08",
     [](_QXB3D_BINOSTEREO_ABILITY& a) {
         // Without bit 0x08, even 0 columns, 99 rows and 0 views are accepted.
         a.nBoardCols = 0;
         a.nBoardRows = 99;
         a.nViews = 0;
     },
     QXB_STS_OK},
    {"reserved -1", [](_QXB3D_BINOSTEREO_ABILITY& a) { a.nReserved = -1; }, QXB_STS_ERR_HANDLE},
};

}  // namespace

TEST(BinoStereoAbility, RulesOfTheAbilityTable) {
    // Each case starts from its own deviceAbility() copy, so edits never carry over to the next
    // case.
    for (const AbilityCase& c : kAbilityCases) {
        _QXB3D_BINOSTEREO_ABILITY a = deviceAbility();
        c.edit(a);
        EXPECT_EQ(QXB3D_BINOSTEREO_CheckAbilityParam(&a), c.expect) << c.name;
    }
    EXPECT_EQ(QXB3D_BINOSTEREO_CheckAbilityParam(nullptr), QXB_STS_ERR_NULL_PTR);
}

// The device ability needs only table 0: 384 bytes, 128-byte alignment, attribute 1. Table 1 is
// empty but still reports alignment 128 and space 1.
TEST(BinoStereoGetMemSize, DeviceAbilityNeedsOnlyTheHandleArea) {
    _QXB3D_BINOSTEREO_ABILITY a = deviceAbility();
    QXB_MEM_TAB_V3 tab[8];
    // The 0xAB fill shows that every byte of all eight records is written. Records 2..7 come back
    // entirely zero, reserved bytes included.
    std::memset(tab, 0xAB, sizeof tab);
    ASSERT_EQ(QXB3D_BINOSTEREO_GetMemSize(&a, tab), QXB_STS_OK);
    EXPECT_EQ(tab[0].size, 384u);
    EXPECT_EQ(tab[0].alignment, 128u);
    EXPECT_EQ(tab[0].attribute, 1u);
    EXPECT_EQ(tab[0].space, 1u);
    EXPECT_EQ(tab[0].base, nullptr);
    EXPECT_EQ(tab[0].base2, nullptr);
    EXPECT_EQ(tab[1].size, 0u);
    EXPECT_EQ(tab[1].alignment, 128u);
    EXPECT_EQ(tab[1].attribute, 0u);
    EXPECT_EQ(tab[1].space, 1u);
    EXPECT_EQ(tab[1].base, nullptr);
    // Everything else of the eight records is zero.
    std::vector<unsigned char> zero(sizeof(QXB_MEM_TAB_V3), 0);
    for (int i = 2; i < 8; ++i) {
        EXPECT_EQ(std::memcmp(&tab[i], zero.data(), zero.size()), 0) << "table " << i;
    }
    EXPECT_EQ(tab[0].context, nullptr);
    EXPECT_EQ(tab[1].reserved3[63], 0);
}

TEST(BinoStereoGetMemSize, FailuresAndWhatTheyLeave) {
    QXB_MEM_TAB_V3 tab[8];
    _QXB3D_BINOSTEREO_ABILITY a = deviceAbility();
    // Either null pointer gives NULL_PTR.
    EXPECT_EQ(QXB3D_BINOSTEREO_GetMemSize(nullptr, tab), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXB3D_BINOSTEREO_GetMemSize(&a, nullptr), QXB_STS_ERR_NULL_PTR);

    // A broken ability is refused before any table is touched.
    std::memset(tab, 0xAB, sizeof tab);
    a.nMaxWidth = 639;
    EXPECT_EQ(QXB3D_BINOSTEREO_GetMemSize(&a, tab), QXB_STS_ERR_HANDLE);
    // The record keeps its 0xAB fill, so an invalid ability is refused before any table is
    // written.
    EXPECT_EQ(tab[3].size, 0xABABABABABABABABull);

    // Every module is part of this build: each calibration ability sizes a
    // scratch table.
    for (uint32_t flags : {0x02u, 0x08u, 0x10u, 0x2Au, 0x16u, 0x3Fu}) {
        a = deviceAbility();
        a.nFlags = flags;
        EXPECT_EQ(QXB3D_BINOSTEREO_GetMemSize(&a, tab), QXB_STS_OK) << flags;
        EXPECT_GT(tab[1].size, 0u) << flags;
    }
}

// Max sizes so large that the depth pipeline's or the fusion's tables cannot
// be counted in 64 bits are refused as a total beyond 63 bits, never sized
// with a wrapped (small) count that a later process type would overrun.
TEST(BinoStereoGetMemSize, TablesBeyondSixtyThreeBitsAreRefused) {
    struct Case {
        uint32_t flags;
        int32_t w, h;
    };
    // Bits 0x01 and 0x04 at sizes near or at 2^30 or INT32_MAX.
    const Case cases[] = {
        {0x05, 1 << 30, 1 << 30}, {0x01, 1 << 30, 1 << 30}, {0x04, INT32_MAX, 900000000}, {0x21, INT32_MAX, INT32_MAX}};
    for (const Case& c : cases) {
        _QXB3D_BINOSTEREO_ABILITY a = deviceAbility();
        a.nFlags = c.flags;
        a.nMaxWidth = c.w;
        a.nMaxHeight = c.h;
        QXB_MEM_TAB_V3 tab[8];
        // Unlike an invalid ability, an overflow writes the tables. Sizes 0 and 1 come back as 0
        // even though tab starts uninitialised.
        EXPECT_EQ(QXB3D_BINOSTEREO_GetMemSize(&a, tab), QXB_STS_ERR_OVERFLOW) << c.flags << " " << c.w << " " << c.h;
        EXPECT_EQ(tab[0].size, 0u);
        EXPECT_EQ(tab[1].size, 0u);
    }
}

namespace {

// Tables prepared for Create, with table 0 filled with a canary.
struct CreateFixture {
    // Sizes the tables for the device ability. Then table 0 points at a 1024-byte block, larger
    // than the 384 bytes needed, and the empty table 1 at 128 bytes, both filled with 0xC5.
    _QXB3D_BINOSTEREO_ABILITY ab = deviceAbility();
    QXB_MEM_TAB_V3 tab[8]{};
    qxtest::Block mem0 = alignedBlock(1024, 0xC5);
    qxtest::Block mem1 = alignedBlock(128, 0xC5);
    CreateFixture() {
        // The status is not checked; the device ability is accepted in RulesOfTheAbilityTable.
        QXB3D_BINOSTEREO_GetMemSize(&ab, tab);
        tab[0].base = mem0.get();
        tab[1].base = mem1.get();
    }
    // True when none of the 1024 bytes differs from the 0xC5 fill, including those past the
    // 384-byte handle area.
    bool table0Untouched() const {
        for (int i = 0; i < 1024; ++i) {
            if (mem0.get()[i] != 0xC5) {
                return false;
            }
        }
        return true;
    }
};

// One Create case: its name, an edit to a fresh fixture, and the status expected.
struct CreateCase {
    const char* name;
    void (*edit)(CreateFixture&);
    QXB_ALG_STATUS expect;
};

// Taken together, the cases fix the order of the checks: base pointers, base alignment, the
// alignment field, stray non-empty tables, size multiples of 128, then the ability, then whether
// the sizes suffice.
const CreateCase kCreateCases[] = {
    {"null base of table 0", [](CreateFixture& f) { f.tab[0].base = nullptr; }, QXB_STS_ERR_NULL_PTR},
    {"null base of empty table 1", [](CreateFixture& f) { f.tab[1].base = nullptr; }, QXB_STS_ERR_NULL_PTR},
    {"misaligned base", [](CreateFixture& f) { f.tab[0].base = f.mem0.get() + 64; }, QXB_STS_ERR_MEM_ADDR_ALIGN},
    {"alignment field 64", [](CreateFixture& f) { f.tab[0].alignment = 64; }, QXB_STS_ERR_MEMTAB_ALIGN},
    {"non-empty unused table without base",
     [](CreateFixture& f) {
         // Table 5 is beyond what the device ability uses, but a non-zero size with no base is
         // still refused.
         f.tab[5].size = 128;
         f.tab[5].alignment = 128;
     },
     QXB_STS_ERR_MEMTAB_BASE},
    {"table 0 of 200 bytes", [](CreateFixture& f) { f.tab[0].size = 200; }, QXB_STS_ERR_MEM_SIZE_ALIGN},
    {"table 1 of 200 bytes", [](CreateFixture& f) { f.tab[1].size = 200; }, QXB_STS_ERR_MEM_SIZE_ALIGN},
    {"size before ability",
     [](CreateFixture& f) {
         // 200 is not a multiple of 128 and flags 0 is an invalid ability; the size-multiple error
         // is reported first.
         f.tab[0].size = 200;
         f.ab.nFlags = 0;
     },
     QXB_STS_ERR_MEM_SIZE_ALIGN},
    {"bad ability", [](CreateFixture& f) { f.ab.nFlags = 0; }, QXB_STS_ERR_HANDLE},
    {"ability before table size",
     [](CreateFixture& f) {
         // 256 is a multiple of 128 but below the 384 needed, and the ability is invalid; the
         // ability error is reported first.
         f.tab[0].size = 256;
         f.ab.nFlags = 0;
     },
     QXB_STS_ERR_HANDLE},
    {"table 0 of 256 bytes", [](CreateFixture& f) { f.tab[0].size = 256; }, QXB_STS_ERR_MEM_SIZE},
    {"depth pipeline beyond table 0", [](CreateFixture& f) { f.ab.nFlags = 0x21; }, QXB_STS_ERR_MEM_SIZE},
    {"score scratch beyond table 1", [](CreateFixture& f) { f.ab.nFlags = 0x22; }, QXB_STS_ERR_MEM_SIZE},
};

}  // namespace

TEST(BinoStereoCreate, ChecksInOrderAndFailuresWriteNothing) {
    // Each case gets a fresh fixture. A failure must leave h null and every byte of table 0 at
    // 0xC5.
    for (const CreateCase& c : kCreateCases) {
        CreateFixture f;
        c.edit(f);
        QXB3D_BINOSTEREO_HANDLE h = nullptr;
        EXPECT_EQ(QXB3D_BINOSTEREO_Create(&f.ab, f.tab, &h), c.expect) << c.name;
        EXPECT_EQ(h, nullptr) << c.name;
        EXPECT_TRUE(f.table0Untouched()) << c.name;
    }
    CreateFixture f;
    QXB3D_BINOSTEREO_HANDLE h = nullptr;
    // Each of the three pointer arguments is checked for null.
    EXPECT_EQ(QXB3D_BINOSTEREO_Create(nullptr, f.tab, &h), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXB3D_BINOSTEREO_Create(&f.ab, nullptr, &h), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXB3D_BINOSTEREO_Create(&f.ab, f.tab, nullptr), QXB_STS_ERR_NULL_PTR);
}

// A fresh Create returns table 0's base as the handle. It copies the ability into the state, loads
// the parameter defaults, and leaves the flag cleared and the scratch pointer null.
TEST(BinoStereoCreate, FreshCreateBuildsTaggedStateWithDefaults) {
    CreateFixture f;
    QXB3D_BINOSTEREO_HANDLE h = nullptr;
    ASSERT_EQ(QXB3D_BINOSTEREO_Create(&f.ab, f.tab, &h), QXB_STS_OK);
    ASSERT_EQ(h, f.tab[0].base);
    const auto* s = static_cast<const _QXB3D_BINOSTEREO_SPEC*>(h);
    // The whole 128-byte tag: 16 characters, then zeros.
    char tag[128] = "QXB3D_BINOSTEREO";
    EXPECT_EQ(std::memcmp(s->chTag, tag, sizeof tag), 0);
    EXPECT_EQ(s->stMaxSize.width, 4000);
    EXPECT_EQ(s->stMaxSize.height, 3000);
    EXPECT_EQ(s->nFlags, 0x20u);
    EXPECT_EQ(s->nViews, 40u);
    EXPECT_EQ(s->nInitialised, 0u);
    EXPECT_EQ(s->nParamBasic[2], 240);  // parameter 3
    EXPECT_EQ(s->nParamOther[5], 155);  // parameter 259
    EXPECT_EQ(s->pScratch, nullptr);
    // Only the 384-byte handle area is written.
    for (int i = 384; i < 1024; ++i) {
        ASSERT_EQ(f.mem0.get()[i], 0xC5) << i;
    }
    EXPECT_EQ(QXB3D_BINOSTEREO_Destroy(h), QXB_STS_OK);
}

// Passing an existing handle in h re-creates over it. The state set before the call shows what
// carries over.
TEST(BinoStereoCreate, RecreateKeepsParametersAndHandlesTheInitialisedFlag) {
    Engine e;
    ASSERT_EQ(e.make(deviceAbility()), QXB_STS_OK);
    _QXB3D_BINOSTEREO_PARAM p{3, 128};
    ASSERT_EQ(QXB3D_BINOSTEREO_SetConfig(e.handle, 1, &p, sizeof p), QXB_STS_OK);
    // Sets the flag and the working size by hand.
    e.spec()->nInitialised = 1;  // as after a successful initialisation
    e.spec()->stWorkSize = QXBI_SIZE{1280, 960};

    // In place: parameters and working size stay; the flag does not, since
    // this ability has no depth block that could hold the maps.
    _QXB3D_BINOSTEREO_ABILITY a = deviceAbility();
    // 2000 is still at least 640, so the device-sized tables still suffice.
    a.nMaxWidth = 2000;
    QXB3D_BINOSTEREO_HANDLE h = e.handle;
    ASSERT_EQ(QXB3D_BINOSTEREO_Create(&a, e.tab, &h), QXB_STS_OK);
    EXPECT_EQ(h, e.handle);
    EXPECT_EQ(e.spec()->stMaxSize.width, 2000);
    EXPECT_EQ(e.spec()->nParamBasic[2], 128);
    EXPECT_EQ(e.spec()->stWorkSize.width, 1280);
    EXPECT_EQ(e.spec()->nInitialised, 0u);

    // Into other memory full of 0xFF: the tag is whole, so the new handle is
    // valid; parameters move, the flag does not.
    QXB_MEM_TAB_V3 tab[8];
    ASSERT_EQ(QXB3D_BINOSTEREO_GetMemSize(&a, tab), QXB_STS_OK);
    auto m0 = alignedBlock(tab[0].size, 0xFF);
    auto m1 = alignedBlock(128, 0xFF);
    tab[0].base = m0.get();
    tab[1].base = m1.get();
    // h still holds the old handle, so its parameters are copied into the new memory.
    ASSERT_EQ(QXB3D_BINOSTEREO_Create(&a, tab, &h), QXB_STS_OK);
    ASSERT_EQ(h, tab[0].base);
    const auto* s = static_cast<const _QXB3D_BINOSTEREO_SPEC*>(h);
    // Bytes 16 and 127 are zero over the 0xFF fill, so the whole tag area is written.
    EXPECT_EQ(s->chTag[16], 0);
    EXPECT_EQ(s->chTag[127], 0);
    EXPECT_EQ(s->nParamBasic[2], 128);
    // Parameter 1 was never changed and comes across at its default 11.
    EXPECT_EQ(s->nParamBasic[0], 11);
    EXPECT_EQ(s->nInitialised, 0u);
    EXPECT_EQ(s->pDepthBlock, nullptr);
    p = {3, 0};
    // GetConfig through the new handle accepts it and reads the carried value 128.
    ASSERT_EQ(QXB3D_BINOSTEREO_GetConfig(h, 1, &p, sizeof p), QXB_STS_OK);
    EXPECT_EQ(p.nValue, 128);
}

// Table 1 of the device engine has size 0, so asking for the score scratch fails. All 384 handle
// bytes and the stored flags stay as before.
TEST(BinoStereoCreate, FailedInPlaceRecreateLeavesTheHandleAsItWas) {
    Engine e;
    ASSERT_EQ(e.make(deviceAbility()), QXB_STS_OK);
    std::vector<unsigned char> before(e.mem0.get(), e.mem0.get() + 384);
    _QXB3D_BINOSTEREO_ABILITY a = deviceAbility();
    a.nFlags = 0x22;  // asks for the scores, whose scratch the device engine's table 1 lacks
    QXB3D_BINOSTEREO_HANDLE h = e.handle;
    EXPECT_EQ(QXB3D_BINOSTEREO_Create(&a, e.tab, &h), QXB_STS_ERR_MEM_SIZE);
    EXPECT_EQ(std::memcmp(before.data(), e.mem0.get(), 384), 0);
    EXPECT_EQ(e.spec()->nFlags, 0x20u);
}

// With h null, Create ignores the tagged state already in that memory and loads the defaults:
// parameter 1 reads 11, not the 33 set before.
TEST(BinoStereoCreate, StaleTagInMemoryWithNullSlotIsAFreshCreate) {
    Engine e;
    ASSERT_EQ(e.make(deviceAbility()), QXB_STS_OK);
    _QXB3D_BINOSTEREO_PARAM p{1, 33};
    ASSERT_EQ(QXB3D_BINOSTEREO_SetConfig(e.handle, 1, &p, sizeof p), QXB_STS_OK);
    QXB3D_BINOSTEREO_HANDLE h = nullptr;
    _QXB3D_BINOSTEREO_ABILITY a = deviceAbility();
    ASSERT_EQ(QXB3D_BINOSTEREO_Create(&a, e.tab, &h), QXB_STS_OK);
    EXPECT_EQ(e.spec()->nParamBasic[0], 11);
}

// Destroy rejects only null. A pointer to an int with no tag is accepted.
TEST(BinoStereoDestroy, ChecksOnlyForNull) {
    EXPECT_EQ(QXB3D_BINOSTEREO_Destroy(nullptr), QXB_STS_ERR_NULL_PTR);
    int notAHandle = 7;
    EXPECT_EQ(QXB3D_BINOSTEREO_Destroy(&notAHandle), QXB_STS_OK);
}
