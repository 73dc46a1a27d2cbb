// Stereo engine: parameter table and configuration commands.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "qxb3d_binostereo.h"
#include "stereo_test_util.h"

using qxtest::deviceAbility;
using qxtest::Engine;

namespace {

// One row of the parameter table: the id, the inclusive lowest and highest accepted values, and
// the value a freshly created engine reports.
struct Range {
    uint32_t id;
    int32_t lo;
    int32_t hi;
    int32_t def;
};

// The parameter table as users see it documented.
const Range kRanges[] = {
    {1, 5, 40, 11},    {2, 0, 400, 0},    {3, 16, 288, 240},  {4, 1, 2, 2},      {5, 1, 2, 1},      {6, 0, 9, 4},
    {257, 1, 3, 1},    {258, 1, 1, 1},    {259, 0, 255, 155}, {260, -64, 64, 0}, {261, -64, 64, 0}, {513, 0, 100, 80},
    {514, 0, 100, 80}, {515, 0, 100, 80}, {516, 0, 100, 80},  {769, 3, 100, 7},  {770, 1, 255, 15}, {771, 1, 2, 1},
    {772, 1, 2, 1},    {773, 0, 100, 30}, {774, 20, 100, 50}, {775, 0, 255, 20}, {776, 0, 255, 40}, {777, 1, 2, 1},
    {1025, 1, 2, 1},   {1026, 0, 10, 1},
};

// Each test gets its own engine built from deviceAbility(). get and set wrap command 1, which
// carries a single 8-byte id/value record.
class BinoStereoConfig : public ::testing::Test {
protected:
    // ASSERT stops the test here if the engine cannot be built, so no test body runs with an
    // invalid handle.
    void SetUp() override { ASSERT_EQ(e.make(deviceAbility()), QXB_STS_OK); }
    // The value is primed with INT_MIN, so a read that succeeds without writing shows up as
    // INT_MIN rather than a plausible number. A failed read is reported with its id, and the test
    // goes on with the primed value.
    int32_t get(uint32_t id) {
        _QXB3D_BINOSTEREO_PARAM p{id, INT_MIN};
        EXPECT_EQ(QXB3D_BINOSTEREO_GetConfig(e.handle, 1, &p, sizeof p), QXB_STS_OK) << id;
        return p.nValue;
    }
    // Returns the status instead of asserting it, so callers can expect both acceptance and
    // refusal.
    QXB_ALG_STATUS set(uint32_t id, int32_t v) {
        _QXB3D_BINOSTEREO_PARAM p{id, v};
        return QXB3D_BINOSTEREO_SetConfig(e.handle, 1, &p, sizeof p);
    }
    // The test engine, whose handle, memory tables and handle block the tests read and poke
    // directly.
    Engine e;
};

}  // namespace

// For each row, checks the default, then values one step outside each bound, then each bound
// itself. For id 1 (5..40, default 11): 4, 41 and INT_MIN are refused and 11 stays, while 5 and
// then 40 read back.
TEST_F(BinoStereoConfig, EveryIdAtAndBeyondItsBounds) {
    // Pins the row count at 26, so a dropped or duplicated row shows up here rather than as
    // silently missing coverage.
    ASSERT_EQ(sizeof kRanges / sizeof kRanges[0], 26u);
    for (const Range& r : kRanges) {
        EXPECT_EQ(get(r.id), r.def) << r.id;
        // A refused value must not be stored; the following get shows the default is still there.
        EXPECT_EQ(set(r.id, r.lo - 1), QXB_STS_ERR_PARAM_VALUE) << r.id;
        EXPECT_EQ(get(r.id), r.def) << r.id;
        EXPECT_EQ(set(r.id, r.hi + 1), QXB_STS_ERR_PARAM_VALUE) << r.id;
        // INT_MIN probes far below every lower bound. The smallest lo is -64, so lo - 1 never
        // overflows.
        EXPECT_EQ(set(r.id, INT_MIN), QXB_STS_ERR_PARAM_VALUE) << r.id;
        // Setting lo and then hi leaves each id at its upper bound, which the second loop relies
        // on.
        EXPECT_EQ(set(r.id, r.lo), QXB_STS_OK) << r.id;
        EXPECT_EQ(get(r.id), r.lo) << r.id;
        EXPECT_EQ(set(r.id, r.hi), QXB_STS_OK) << r.id;
        EXPECT_EQ(get(r.id), r.hi) << r.id;
    }
    // Each id has its own slot: after setting every id to its upper bound,
    // each still reads back its own value.
    for (const Range& r : kRanges) {
        // Runs only after every id has been written, so one id's write overwriting another's
        // storage would show up here.
        EXPECT_EQ(get(r.id), r.hi) << r.id;
    }
    // Command 3 restores the defaults.
    EXPECT_EQ(QXB3D_BINOSTEREO_SetConfig(e.handle, 3, nullptr, 0), QXB_STS_OK);
    // Command 3, sent with no data and size 0, must bring every one of the 26 ids back to its
    // default.
    for (const Range& r : kRanges) {
        EXPECT_EQ(get(r.id), r.def) << r.id;
    }
}

// Each id sits just outside an id block of the table (0 and 7 around 1..6, 256 and 262 around
// 257..261, and so on), plus the largest uint32. Both set and get refuse them with ERR_PARAM_ID
// rather than a value error.
TEST_F(BinoStereoConfig, UnknownIds) {
    for (uint32_t id : {0u, 7u, 256u, 262u, 512u, 517u, 768u, 778u, 1024u, 1027u, 0xFFFFFFFFu}) {
        EXPECT_EQ(set(id, 1), QXB_STS_ERR_PARAM_ID) << id;
        _QXB3D_BINOSTEREO_PARAM p{id, 0};
        EXPECT_EQ(QXB3D_BINOSTEREO_GetConfig(e.handle, 1, &p, sizeof p), QXB_STS_ERR_PARAM_ID) << id;
    }
}

// Command 2 takes a list record with nCount entries. A bad entry anywhere fails the whole call,
// and none of the entries before it is applied.
TEST_F(BinoStereoConfig, ListsAreAllOrNothing) {
    // Value-initialised, so entries past nCount are zero.
    _QXB3D_BINOSTEREO_PARAM_LIST list{};
    list.nCount = 3;
    list.stParam[0] = {1, 21};
    list.stParam[1] = {259, 10};
    list.stParam[2] = {3, 289};  // out of range
    // 289 is one above id 3's bound of 288. The next two reads show that entries 0 and 1 were not
    // applied either: ids 1 and 259 keep 11 and 155.
    EXPECT_EQ(QXB3D_BINOSTEREO_SetConfig(e.handle, 2, &list, sizeof list), QXB_STS_ERR_PARAM_VALUE);
    EXPECT_EQ(get(1), 11);
    EXPECT_EQ(get(259), 155);
    list.stParam[2] = {9, 1};  // unknown id
    // An unknown id in the last slot gives ERR_PARAM_ID with the same all-or-nothing effect.
    EXPECT_EQ(QXB3D_BINOSTEREO_SetConfig(e.handle, 2, &list, sizeof list), QXB_STS_ERR_PARAM_ID);
    EXPECT_EQ(get(1), 11);

    // A repeated id ends with its last value.
    list.stParam[2] = {1, 23};
    // Entries are applied in order, so id 1 is set to 21 and then to 23.
    EXPECT_EQ(QXB3D_BINOSTEREO_SetConfig(e.handle, 2, &list, sizeof list), QXB_STS_OK);
    EXPECT_EQ(get(1), 23);
    EXPECT_EQ(get(259), 10);

    // Both counts are refused by set and get alike. The 2052-byte list record fits a 4-byte count
    // and 256 eight-byte entries, so 257 is one more entry than it can hold.
    for (uint32_t n : {0u, 257u}) {
        list.nCount = n;
        EXPECT_EQ(QXB3D_BINOSTEREO_SetConfig(e.handle, 2, &list, sizeof list), QXB_STS_ERR_PARAM_COUNT);
        EXPECT_EQ(QXB3D_BINOSTEREO_GetConfig(e.handle, 2, &list, sizeof list), QXB_STS_ERR_PARAM_COUNT);
    }

    // Reading a list: an unknown id anywhere means nothing is written.
    list.nCount = 3;
    // Each value is primed with -7, so any entry the read writes is visible.
    list.stParam[0] = {1, -7};
    list.stParam[1] = {2, -7};
    list.stParam[2] = {999, -7};
    // Id 999 in the last entry fails the read, and entry 0 keeps -7: valid entries before it are
    // not filled in either.
    EXPECT_EQ(QXB3D_BINOSTEREO_GetConfig(e.handle, 2, &list, sizeof list), QXB_STS_ERR_PARAM_ID);
    EXPECT_EQ(list.stParam[0].nValue, -7);
    list.stParam[2] = {1026, -7};
    // With all ids known, every entry is written: id 1 holds 23 from the earlier list, id 2 its
    // default 0, and id 1026 its default 1.
    EXPECT_EQ(QXB3D_BINOSTEREO_GetConfig(e.handle, 2, &list, sizeof list), QXB_STS_OK);
    EXPECT_EQ(list.stParam[0].nValue, 23);
    EXPECT_EQ(list.stParam[1].nValue, 0);
    EXPECT_EQ(list.stParam[2].nValue, 1);
}

namespace {

// One SetConfig call: the command, whether a buffer is passed or nullptr, the size passed, and the
// status expected.
struct CmdCase {
    uint32_t cmd;
    bool data;
    uint64_t size;
    QXB_ALG_STATUS expect;
};

}  // namespace

// The table shows the rules per command. Unknown commands (0, 5, 6, 9 and the largest uint32) get
// ERR_CMD. Commands 1 and 2 check the pointer before the size. Commands 3 and 4 accept null data
// and any size. Command 7 needs exactly 40 bytes and command 8 exactly 88.
TEST_F(BinoStereoConfig, SetConfigCommandTable) {
    const CmdCase cases[] = {
        {0, true, 8, QXB_STS_ERR_CMD},
        {5, true, 8, QXB_STS_ERR_CMD},
        {6, true, 8, QXB_STS_ERR_CMD},
        {9, true, 8, QXB_STS_ERR_CMD},
        {0xFFFFFFFF, true, 8, QXB_STS_ERR_CMD},
        {1, false, 8, QXB_STS_ERR_NULL_PTR},
        {1, true, 7, QXB_STS_ERR_CMD_SIZE},
        {2, false, 2052, QXB_STS_ERR_NULL_PTR},
        {2, true, 2051, QXB_STS_ERR_CMD_SIZE},
        {3, false, 0, QXB_STS_OK},
        {4, false, 12345, QXB_STS_OK},
        {7, true, 40, QXB_STS_OK},
        {7, true, 41, QXB_STS_ERR_CMD_SIZE},
        {7, false, 40, QXB_STS_ERR_NULL_PTR},
        {8, true, 88, QXB_STS_OK},
        {8, true, 40, QXB_STS_ERR_CMD_SIZE},
        {8, false, 88, QXB_STS_ERR_NULL_PTR},
    };
    // 4096 zero bytes cover the largest size in the table (2052).
    std::vector<unsigned char> buf(4096, 0);
    buf[0] = 1;  // a valid parameter {1, 11} where a record is read
    buf[4] = 11;
    for (const CmdCase& c : cases) {
        // Copies the 384-byte handle area before each call so the call's effect on it can be
        // compared.
        std::vector<unsigned char> before(e.mem0.get(), e.mem0.get() + 384);
        const QXB_ALG_STATUS s = QXB3D_BINOSTEREO_SetConfig(e.handle, c.cmd, c.data ? buf.data() : nullptr, c.size);
        EXPECT_EQ(s, c.expect) << "command " << c.cmd << " size " << c.size;
        // A failing call, and commands 7 and 8 even when they succeed, must leave the handle bytes
        // as they were. Commands 3 and 4 may change them.
        if (s != QXB_STS_OK || c.cmd == 7 || c.cmd == 8) {
            EXPECT_EQ(std::memcmp(before.data(), e.mem0.get(), 384), 0) << "command " << c.cmd;
        }
    }
    // Sets the flag by hand, so the next call shows that command 4 clears it.
    e.spec()->nInitialised = 1;
    EXPECT_EQ(QXB3D_BINOSTEREO_SetConfig(e.handle, 4, nullptr, 0), QXB_STS_OK);
    EXPECT_EQ(e.spec()->nInitialised, 0u);
}

// The handle is checked before anything else. A null handle gives NULL_PTR. A block whose 16 tag
// characters match but whose byte 16 is not zero gives ERR_HANDLE even with command 99, which
// would otherwise be an unknown command.
TEST_F(BinoStereoConfig, HandleChecksComeFirst) {
    _QXB3D_BINOSTEREO_PARAM p{1, 11};
    EXPECT_EQ(QXB3D_BINOSTEREO_SetConfig(nullptr, 1, &p, 8), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXB3D_BINOSTEREO_GetConfig(nullptr, 1, &p, 8), QXB_STS_ERR_NULL_PTR);
    // A zeroed block the size of the handle area, so only the tag bytes written next differ from
    // zero.
    auto fake = qxtest::alignedBlock(384, 0);
    std::memcpy(fake.get(), "QXB3D_BINOSTEREO", 16);
    fake.get()[16] = 'X';  // tag not terminated
    EXPECT_EQ(QXB3D_BINOSTEREO_SetConfig(fake.get(), 99, &p, 8), QXB_STS_ERR_HANDLE);
    EXPECT_EQ(QXB3D_BINOSTEREO_GetConfig(fake.get(), 99, &p, 8), QXB_STS_ERR_HANDLE);
    // With a valid handle, a null data pointer is caught as NULL_PTR.
    EXPECT_EQ(QXB3D_BINOSTEREO_GetConfig(e.handle, 1, nullptr, 8), QXB_STS_ERR_NULL_PTR);
}

// Command 3 reads the version without a handle. It needs a size of 8 but writes only the first 4
// bytes: v[1] keeps its preset value. The result matches GetVersion.
TEST_F(BinoStereoConfig, GetConfigQueries) {
    // Version: no handle needed.
    uint32_t v[2] = {0, 0xDEADBEEF};
    EXPECT_EQ(QXB3D_BINOSTEREO_GetConfig(nullptr, 3, v, 8), QXB_STS_OK);
    EXPECT_EQ(v[0], 0x04C12A58u);
    EXPECT_EQ(v[1], 0xDEADBEEFu);
    EXPECT_EQ(QXB3D_BINOSTEREO_GetConfig(nullptr, 3, v, 4), QXB_STS_ERR_CMD_SIZE);
    EXPECT_EQ(QXB3D_BINOSTEREO_GetConfig(nullptr, 3, nullptr, 8), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXB3D_BINOSTEREO_GetVersion(), 0x04C12A58u);

    // Ability: the stored fields; the rest stays as it was.
    _QXB3D_BINOSTEREO_ABILITY a;
    // The 0x5A fill makes any field the query leaves alone visible: nReserved keeps 0x5A5A5A5A.
    std::memset(&a, 0x5A, sizeof a);
    // A size of 83 bytes is refused before anything is written.
    EXPECT_EQ(QXB3D_BINOSTEREO_GetConfig(e.handle, 4, &a, 83), QXB_STS_ERR_CMD_SIZE);
    EXPECT_EQ(QXB3D_BINOSTEREO_GetConfig(e.handle, 4, &a, sizeof a), QXB_STS_OK);
    // The reported fields are those the engine was created with from deviceAbility().
    EXPECT_EQ(a.nMaxWidth, 4000);
    EXPECT_EQ(a.nMaxHeight, 3000);
    EXPECT_EQ(a.nFlags, 0x20u);
    EXPECT_EQ(a.nFrames, 1u);
    EXPECT_EQ(a.nBoardCols, 50u);
    EXPECT_EQ(a.nBoardRows, 50u);
    EXPECT_EQ(a.nViews, 40u);
    EXPECT_EQ(a.nReserved, 0x5A5A5A5A);

    unsigned char r40[40];
    std::memset(r40, 0x11, sizeof r40);
    // Command 5 accepts exactly 40 bytes, and the first byte keeps its 0x11 fill. 39 bytes is
    // refused, and 6 and 0 are unknown read commands.
    EXPECT_EQ(QXB3D_BINOSTEREO_GetConfig(e.handle, 5, r40, 40), QXB_STS_OK);
    EXPECT_EQ(r40[0], 0x11);
    EXPECT_EQ(QXB3D_BINOSTEREO_GetConfig(e.handle, 5, r40, 39), QXB_STS_ERR_CMD_SIZE);
    EXPECT_EQ(QXB3D_BINOSTEREO_GetConfig(e.handle, 6, r40, 40), QXB_STS_ERR_CMD);
    EXPECT_EQ(QXB3D_BINOSTEREO_GetConfig(e.handle, 0, r40, 40), QXB_STS_ERR_CMD);

    // Buffer-size query for the rectification maps. At 640×480, layout 1 gives 8 bytes per pixel
    // (640 × 480 × 8 = 2457600), and layout 0 gives 15360 bytes more. Layout 2 and a zero width
    // are refused.
    _QXB3D_BINOSTEREO_RECT_MAP_BUF_SIZE q{{640, 480}, 0, 0, 0};
    EXPECT_EQ(QXB3D_BINOSTEREO_GetConfig(e.handle, 0x30000001, &q, sizeof q), QXB_STS_OK);
    EXPECT_EQ(q.nBytes, 2472960u);
    q.nLayout = 1;
    EXPECT_EQ(QXB3D_BINOSTEREO_GetConfig(e.handle, 0x30000001, &q, sizeof q), QXB_STS_OK);
    EXPECT_EQ(q.nBytes, 2457600u);
    q.nLayout = 2;
    EXPECT_EQ(QXB3D_BINOSTEREO_GetConfig(e.handle, 0x30000001, &q, sizeof q), QXB_STS_ERR_BAD_ARG);
    q = {{0, 480}, 0, 0, 0};
    EXPECT_EQ(QXB3D_BINOSTEREO_GetConfig(e.handle, 0x30000001, &q, sizeof q), QXB_STS_ERR_BAD_ARG);
    // 8 × 65536 × 65536 = 2^35, which does not fit in 32 bits, yet the answer is exact.
    q = {{65536, 65536}, 1, 0, 0};  // no 32-bit overflow
    EXPECT_EQ(QXB3D_BINOSTEREO_GetConfig(e.handle, 0x30000001, &q, sizeof q), QXB_STS_OK);
    EXPECT_EQ(q.nBytes, 8ull * 65536 * 65536);
    // 8 × INT32_MAX² is about 2^65 and cannot be held in 64 bits. Both layouts refuse it, and
    // nBytes keeps the 5 it was primed with.
    q = {{INT32_MAX, INT32_MAX}, 1, 0, 5};  // beyond 64 bits: refused, not wrapped
    EXPECT_EQ(QXB3D_BINOSTEREO_GetConfig(e.handle, 0x30000001, &q, sizeof q), QXB_STS_ERR_BAD_ARG);
    EXPECT_EQ(q.nBytes, 5u);
    q.nLayout = 0;
    EXPECT_EQ(QXB3D_BINOSTEREO_GetConfig(e.handle, 0x30000001, &q, sizeof q), QXB_STS_ERR_BAD_ARG);
    // A record size of 16 is refused before the query is evaluated.
    EXPECT_EQ(QXB3D_BINOSTEREO_GetConfig(e.handle, 0x30000001, &q, 16), QXB_STS_ERR_CMD_SIZE);
}
