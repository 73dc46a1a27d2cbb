// Test images and scratch buffers shared by the algorithm tests.
//
// Image<T>: w x h elements in rows of `step` elements (width plus padding;
// the default padding of 3 makes kernels that confuse width and step read the
// wrong pixels). Scratch: a heap block of exactly the size a kernel reports,
// so AddressSanitizer sees a single-byte overrun; an optional offset moves it
// off the allocator's alignment.
#ifndef QX_QX_TEST_IMAGE_H_
#define QX_QX_TEST_IMAGE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "qxb_base.h"

namespace qxtest {

template <typename T>
struct Image {
    int32_t w = 0, h = 0, step = 0;
    std::vector<T> px;

    Image() = default;
    Image(int32_t width, int32_t height, int32_t pad = 3, T fill = T(0))
        : w(width),
          h(height),
          step(width + pad),
          px(static_cast<size_t>(height) * static_cast<size_t>(width + pad), fill) {}

    T& at(int32_t x, int32_t y) { return px[static_cast<size_t>(y) * static_cast<size_t>(step) + x]; }
    T at(int32_t x, int32_t y) const { return px[static_cast<size_t>(y) * static_cast<size_t>(step) + x]; }
    T* row(int32_t y) { return px.data() + static_cast<size_t>(y) * static_cast<size_t>(step); }
    const T* row(int32_t y) const { return px.data() + static_cast<size_t>(y) * static_cast<size_t>(step); }
    T* data() { return px.data(); }
    const T* data() const { return px.data(); }
    QXBI_SIZE size() const { return QXBI_SIZE{w, h}; }
};

class Scratch {
public:
    explicit Scratch(uint64_t size, size_t offset = 0)
        : mem_(new uint8_t[static_cast<size_t>(size) + offset]), p_(mem_.get() + offset) {}
    uint8_t* data() { return p_; }
    template <typename T>
    T* as() {
        return reinterpret_cast<T*>(p_);
    }

private:
    std::unique_ptr<uint8_t[]> mem_;
    uint8_t* p_;
};

}  // namespace qxtest

#endif  // QX_QX_TEST_IMAGE_H_
