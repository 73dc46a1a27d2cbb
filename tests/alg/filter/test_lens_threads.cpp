// One set of undistortion maps read by several threads at once, each with its
// own destination: every thread gets the single-threaded result.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "qxbi_lens.h"

namespace {

// Builds the maps once and takes a single-threaded reference, then four threads run the same
// undistortion five times each, all reading the shared map and source; every thread's buffer must
// equal the reference.
TEST(LensThreads, SharedMapsGiveTheSameResult) {
    const QXBI_SIZE size{160, 120};
    const float k[9] = {150, 0, 80.5f, 0, 151, 59.5f, 0, 0, 1};
    const QXBI_LEN_DISTORT_COEFS c{-0.12f, 0.03f, 0.0008f, -0.0005f, 0.002f, 0.01f, -0.004f, 0.001f};
    uint64_t bytes = 0;
    _QXBI_LenUndoDistortBufferSize(size, &bytes);
    std::unique_ptr<uint8_t[]> buf(new uint8_t[bytes]);
    QXBI_LEN_UNDISTORT_MAP* map = nullptr;
    _QXBI_LenUndoDistortInit(size, k, &c, buf.get(), &map);
    std::vector<uint8_t> src(size_t(size.width) * size.height), ref(src.size());
    // At width 160, i / 160 is the row, so the pattern changes along both axes and a wrong map
    // lookup changes the output.
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 7 + i / 160);
    _QXBI_LenUndoDistort_8u_C1(src.data(), size.width, ref.data(), size.width, size, map);
    std::vector<std::vector<uint8_t>> out(4, std::vector<uint8_t>(src.size()));
    std::vector<std::thread> threads;
    for (auto& o : out)
        threads.emplace_back([&, dst = o.data()] {
            for (int rep = 0; rep < 5; ++rep)
                _QXBI_LenUndoDistort_8u_C1(src.data(), size.width, dst, size.width, size, map);
        });
    // Joining first makes sure every write has finished before the buffers are compared.
    for (auto& t : threads) t.join();
    for (const auto& o : out) EXPECT_EQ(o, ref);
}

}  // namespace
