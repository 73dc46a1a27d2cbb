// Size functions of the base library: counts formed from negative, zero and
// extreme dimensions, and kernels run on a buffer of exactly the reported
// size that ends at an unreadable page.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "qxbm_matrix.h"

namespace {

// A block of `bytes` bytes whose last byte is followed by an unreadable page:
// a kernel that reaches past the block faults.
class TailGuarded {
public:
    explicit TailGuarded(uint64_t bytes) {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t dataPages = (static_cast<size_t>(bytes) + page_ - 1) / page_ + 1;
        total_ = (dataPages + 1) * page_;
        base_ =
            static_cast<uint8_t*>(mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base_ + dataPages * page_, page_, PROT_NONE);
        block_ = base_ + dataPages * page_ - bytes;
    }
    ~TailGuarded() { munmap(base_, total_); }
    TailGuarded(const TailGuarded&) = delete;
    TailGuarded& operator=(const TailGuarded&) = delete;
    uint8_t* data() { return block_; }

private:
    size_t page_ = 0, total_ = 0;
    uint8_t* base_ = nullptr;
    uint8_t* block_ = nullptr;
};

// The pivot record of an inversion: 8 bytes a row rounded up to 128; a
// matrix without rows needs none. A negative height (the unchecked form
// tests nothing, and the inversion then does nothing) must not turn into a
// count near 2^64.
TEST(BaseSizes, InvertPivotRecordOfEveryHeight) {
    struct Case {
        int32_t height;
        uint64_t bytes;
    };
    const Case cases[] = {
        {1, 128}, {16, 128}, {17, 256},  {0, 0},         {-1, 0},
        {-16, 0}, {-17, 0},  {-1000, 0}, {INT32_MIN, 0}, {INT32_MAX, (uint64_t{INT32_MAX} * 8 + 127) / 128 * 128}};
    for (const Case& c : cases) {
        uint64_t bytes = 12345;
        const uint64_t r = _QXBM_InvertBufferSize(QXBI_SIZE{c.height, c.height}, &bytes);
        EXPECT_EQ(bytes, c.bytes) << "height " << c.height;
        EXPECT_EQ(r, c.bytes) << "height " << c.height;
    }
}

// The inversion writes 2 x height pivot entries: a record of exactly the
// reported size that ends at an unreadable page holds them (16 rows fill
// the 128 bytes exactly), and the inverse is the true one.
TEST(BaseSizes, InvertFillsExactlyItsPivotRecord) {
    for (int32_t n : {1, 15, 16, 32}) {
        uint64_t bytes = 0;
        _QXBM_InvertBufferSize(QXBI_SIZE{n, n}, &bytes);
        TailGuarded piv(bytes);
        // Diagonal matrix with distinct powers of two: inverse exact.
        std::vector<double> a(static_cast<size_t>(n) * n, 0.0);
        for (int32_t i = 0; i < n; ++i) a[static_cast<size_t>(i) * n + i] = static_cast<double>(1u << (i % 8));
        ASSERT_EQ(_QXBM_Invert_64f_I(a.data(), n, QXBI_SIZE{n, n}, reinterpret_cast<uint32_t*>(piv.data())), 1);
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = 0; j < n; ++j)
                EXPECT_EQ(a[static_cast<size_t>(i) * n + j], i == j ? 1.0 / static_cast<double>(1u << (i % 8)) : 0.0);
    }
}

}  // namespace
