// Map from the signed module status onto the algorithm status codes.
#include "qxb_base.h"

namespace {

// Indexed by status + 29: -k maps to 0x10000000 + (k - 1), 0 to success and
// +1 to the warning code.
constexpr QXB_ALG_STATUS kZvaMap[31] = {
    0x1000001C, 0x1000001B, 0x1000001A, 0x10000019, 0x10000018, 0x10000017, 0x10000016, 0x10000015,
    0x10000014, 0x10000013, 0x10000012, 0x10000011, 0x10000010, 0x1000000F, 0x1000000E, 0x1000000D,
    0x1000000C, 0x1000000B, 0x1000000A, 0x10000009, 0x10000008, 0x10000007, 0x10000006, 0x10000005,
    0x10000004, 0x10000003, 0x10000002, 0x10000001, 0x10000000, 0x00000000, 0x1000001D,
};

}  // namespace

extern "C" QXB_ALG_STATUS QXB_ZvaStatusToQxbAlgStatus(ZVA_STATUS status) {
    if (status < -29 || status > 1) return QXB_STS_ERR;
    return kZvaMap[status + 29];
}
