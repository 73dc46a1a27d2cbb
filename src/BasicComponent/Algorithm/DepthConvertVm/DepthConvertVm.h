// CDepthConvertVm: owner of one stereo-engine instance that serves the
// session's depth conversions (process type 15: depth to points and depth
// registration into the colour camera).
//
// Memory: records 0 and 1 of m_stBinoMemTab receive the engine's two blocks
// (aligned allocations made by Init and freed by DeInit or the destructor).
// The engine handle lives at the start of block 0 and holds nothing else, so
// freeing the blocks ends it.
//
// Threads: no lock of its own; the session serialises Init, DeInit and the
// conversions of one converter.
#ifndef QX_DEPTH_CONVERT_VM_H_
#define QX_DEPTH_CONVERT_VM_H_

#include <cstdint>

#include "qxb3d_binostereo.h"

class CDepthConvertVm {
public:
    CDepthConvertVm();
    ~CDepthConvertVm();
    CDepthConvertVm(const CDepthConvertVm&) = delete;
    CDepthConvertVm& operator=(const CDepthConvertVm&) = delete;

    // Clears every field (does not free anything).
    void RetsetMember();
    // Sizes, allocates and creates the engine for depth maps up to
    // 4000 x 3000 (DeInit first, so a second Init starts clean). 0, the
    // engine's status, or 0xFFFFFFFF when a block cannot be allocated; on
    // failure nothing is left allocated.
    uint32_t Init();
    // Frees the two blocks and clears the handle. Always 0.
    uint32_t DeInit();
    // One type-15 run. 0, 0x80060004 for a null record, or the engine's
    // status (a converter without engine gives the engine's null-handle code).
    uint32_t HfrVmCalProcess(_QXB3D_BINOSTEREO_COMMON_DATA_TRANS_INPUT* pstInput,
                             _QXB3D_BINOSTEREO_COMMON_DATA_TRANS_OUTPUT* pstOutput);

    // Largest depth map the engine was sized for.
    static constexpr uint32_t kMaxWidth = 4000;
    static constexpr uint32_t kMaxHeight = 3000;

private:
    QXB3D_BINOSTEREO_HANDLE m_hHandle;
    QXB_MEM_TAB_V3 m_stBinoMemTab[8];
};

#endif  // QX_DEPTH_CONVERT_VM_H_
