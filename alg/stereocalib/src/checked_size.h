// The checked form of the engine workers' size functions (scores, correction,
// RGB-D calibrations): their unchecked forms write 0 for a layout that does
// not fit 64 bits or holds a part that cannot be sized.
#ifndef QX_CHECKED_SIZE_H_
#define QX_CHECKED_SIZE_H_

#include <stdint.h>

#include "qxb_base.h"

namespace qx {
namespace stereocalib {
namespace {

// Runs unchecked(bytes) unless bytes is null (QXB_STS_ERR_NULL_PTR); a 0
// it writes is QXB_STS_ERR_OVERFLOW, never a usable size.
template <class Unchecked>
QXB_ALG_STATUS checkedSize(uint64_t* bytes, Unchecked&& unchecked) {
    if (bytes == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    unchecked(bytes);
    return *bytes == 0 ? QXB_STS_ERR_OVERFLOW : QXB_STS_OK;
}

}  // namespace
}  // namespace stereocalib
}  // namespace qx

#endif  // QX_CHECKED_SIZE_H_
