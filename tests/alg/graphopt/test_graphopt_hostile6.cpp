// Hostile callers, sixth round: stores whose records have sizes that are not
// a multiple of 4.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "prgo.h"

namespace {

// Records of a size that is not a multiple of 4 lie at unaligned addresses
// in a node store, and so do the key tables behind 3 of them. Two store
// functions read them as aligned: the delete took the record's id as a
// PRGO_HEAD member (UndefinedBehaviorSanitizer: "member access within
// misaligned address ... for type 'struct PRGO_HEAD'") and the live test read
// the slot-key table as int32 ("load of misaligned address ... for type
// 'int32_t'"); the sanitizer stopped the program at each. The other store
// functions read ids through the registry and the tables byte-wise, as these
// two now do. The answers follow the store's contents: live for a stored
// record, not for a deleted one or an address inside a record.
TEST(GraphoptHostile6, LiveTestOnAStoreWithUnalignedTables) {
    for (uint64_t recSize : {40u, 41u, 42u, 43u}) {
        SCOPED_TRACE(testing::Message() << "record size " << recSize);
        PRGO_NODE_INFO nodeReg[PRGO_NODE_TYPES] = {};
        PRGO_EDGE_INFO edgeReg[PRGO_EDGE_TYPES] = {};
        ASSERT_EQ(PRGO_NODE_set_info_se2(&nodeReg[PRGO_NODE_SE2]), 0);
        PRGO_NODE_INFO& ni = nodeReg[PRGO_NODE_SE2];
        ni.recSize = recSize;
        ni.nMinId = 0;
        ni.nMaxId = 9;
        ni.nCapacity = 3;
        uint64_t bytes = 0, scratchBytes = 0;
        ASSERT_EQ(PRGO_DATA_BufferSize(nodeReg, edgeReg, &bytes, &scratchBytes), 0);
        std::vector<uint64_t> block(bytes / 8 + 1);
        void* data = nullptr;
        ASSERT_EQ(PRGO_DATA_Init(nodeReg, edgeReg, block.data(), nullptr, &data), 0);
        void* stored[3] = {};
        for (int32_t id = 0; id < 3; ++id) {
            uint8_t rec[64] = {};
            PRGO_NODE_se2 n{};
            n.h.id = id + 4;
            n.pose[0] = id;
            std::memcpy(rec, &n, sizeof(n));
            ASSERT_EQ(PRGO_DATA_Node_Add(data, rec, PRGO_NODE_SE2), 0);
            ASSERT_EQ(PRGO_DATA_Node_Get(data, id + 4, PRGO_NODE_SE2, &stored[id]), 0);
        }
        ASSERT_EQ(PRGO_DATA_Node_Del(data, stored[1], PRGO_NODE_SE2), 0);
        const bool want[3] = {true, false, true};
        for (int k = 0; k < 3; ++k) {
            uint8_t live = 7;
            ASSERT_EQ(PRGO_DATA_Node_IsLive(data, stored[k], PRGO_NODE_SE2, &live), 0) << k;
            EXPECT_EQ(live, want[k] ? 1 : 0) << k;
            live = 7;
            ASSERT_EQ(PRGO_DATA_Node_IsLive(data, static_cast<uint8_t*>(stored[k]) + 1, PRGO_NODE_SE2, &live), 0) << k;
            EXPECT_EQ(live, 0) << k;
        }
    }
}

}  // namespace
