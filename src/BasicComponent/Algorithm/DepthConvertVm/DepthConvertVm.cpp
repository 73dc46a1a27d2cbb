// Stereo-engine owner of the depth conversion.
#include "DepthConvertVm.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "Qx3dRgbdApi.h"
#include "QxAsyncLog.h"
#include "QxPlatform.h"

namespace {

// Depth transforms only (process type 15), sized for the largest sensor.
_QXB3D_BINOSTEREO_ABILITY ConverterAbility() {
    // Every field is zeroed first, so any field of the ability that is not set below reaches the
    // engine as zero.
    _QXB3D_BINOSTEREO_ABILITY stAbility;
    std::memset(&stAbility, 0, sizeof(stAbility));
    stAbility.nMaxWidth = static_cast<int32_t>(CDepthConvertVm::kMaxWidth);
    stAbility.nMaxHeight = static_cast<int32_t>(CDepthConvertVm::kMaxHeight);
    stAbility.nFlags = QXB3D_BINOSTEREO_ABILITY_TRANS;
    stAbility.nFrames = 1;
    stAbility.nBoardCols = 50;
    stAbility.nBoardRows = 50;
    stAbility.nViews = 40;
    stAbility.nReserved = 0;
    return stAbility;
}

}  // namespace

// Starting from a null handle and null buffer bases means the DeInit of a first Init, or of the
// destructor, only frees null pointers, which std::free ignores.
CDepthConvertVm::CDepthConvertVm() { RetsetMember(); }

CDepthConvertVm::~CDepthConvertVm() { DeInit(); }

void CDepthConvertVm::RetsetMember() {
    m_hHandle = nullptr;
    std::memset(m_stBinoMemTab, 0, sizeof(m_stBinoMemTab));
}

uint32_t CDepthConvertVm::Init() {
    QX_WRITE_LOG(TRACE_LEVEL_INFO, "[CDepthConvertVm::Init] begin.\r\n");
    // A repeated Init first releases the buffers and handle of the previous one, so the table is
    // refilled from scratch.
    DeInit();

    const _QXB3D_BINOSTEREO_ABILITY stAbility = ConverterAbility();
    uint32_t nRet = QXB3D_BINOSTEREO_GetMemSize(&stAbility, m_stBinoMemTab);
    if (nRet != 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[CDepthConvertVm::Init] QXB3D_BINOSTEREO_GetMemSize failed. sts[%#x].\r\n",
                     nRet);
    } else {
        QX_WRITE_LOG(TRACE_LEVEL_INFO,
                     "[CDepthConvertVm::Init] m_stBinoMemTab[0].size[%d], m_stBinoMemTab[1].size[%d].\r\n",
                     static_cast<int>(m_stBinoMemTab[0].size), static_cast<int>(m_stBinoMemTab[1].size));
        // An engine that asks for no second buffer still gets 128 bytes, so memalign has a
        // non-zero size and the null check below can pass.
        if (m_stBinoMemTab[1].size == 0) m_stBinoMemTab[1].size = 128;
        for (int i = 0; i < 2; ++i) {
            // An alignment of 0 in the table is read as 1, meaning no alignment demand.
            const size_t nAlign = m_stBinoMemTab[i].alignment != 0 ? m_stBinoMemTab[i].alignment : 1;
            m_stBinoMemTab[i].base = memalign(nAlign, static_cast<size_t>(m_stBinoMemTab[i].size));
        }
        if (m_stBinoMemTab[0].base == nullptr || m_stBinoMemTab[1].base == nullptr) {
            QX_WRITE_LOG(TRACE_LEVEL_ERROR,
                         "[CDepthConvertVm::Init] m_stBinoMemTab[0].base or m_stBinoMemTab[1].base is null.\r\n");
            // An allocation failure has no engine status, so all bits set stands for it.
            nRet = 0xFFFFFFFFu;
        } else {
            nRet = QXB3D_BINOSTEREO_Create(&stAbility, m_stBinoMemTab, &m_hHandle);
            if (nRet != 0) {
                m_hHandle = nullptr;
                QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[CDepthConvertVm::Init] QXB3D_BINOSTEREO_Create failed. sts[%#x].\r\n",
                             nRet);
            } else {
                QX_WRITE_LOG(TRACE_LEVEL_INFO, "[CDepthConvertVm::Init] QXB3D_BINOSTEREO_Create success.\r\n");
                QX_WRITE_LOG(TRACE_LEVEL_INFO, "[CDepthConvertVm::Init] end.\r\n");
                return 0;
            }
        }
    }
    // Every failure path, whether sizing, allocation or creation, ends here, where both buffers
    // are freed and the handle cleared before the status is returned.
    DeInit();
    QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[CDepthConvertVm::Init] catch a error, sts:[%#x].\r\n", nRet);
    return nRet;
}

uint32_t CDepthConvertVm::DeInit() {
    QX_WRITE_LOG(TRACE_LEVEL_INFO, "[CDepthConvertVm::DeInit] begin.\r\n");
    for (int i = 0; i < 2; ++i) {
        std::free(m_stBinoMemTab[i].base);
        m_stBinoMemTab[i].base = nullptr;
    }
    // No destroy call is made; the handle is only cleared along with the buffers it was created
    // over.
    m_hHandle = nullptr;
    QX_WRITE_LOG(TRACE_LEVEL_INFO, "[CDepthConvertVm::DeInit] end.\r\n");
    return 0;
}

uint32_t CDepthConvertVm::HfrVmCalProcess(_QXB3D_BINOSTEREO_COMMON_DATA_TRANS_INPUT* pstInput,
                                          _QXB3D_BINOSTEREO_COMMON_DATA_TRANS_OUTPUT* pstOutput) {
    // Null arguments are refused before the engine is reached, with the RGBD parameter code rather
    // than an engine status.
    if (pstInput == nullptr || pstOutput == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[HfrVmCalProcess] range_input or range_output is null.\r\n");
        return QX3D_RGBD_E_PARAMETER;
    }
    const double dStart = MyMilliseconds();
    // The structure sizes go along with the pointers; on failure the engine status is returned
    // unchanged, and the elapsed time is logged only on success.
    const uint32_t nRet = QXB3D_BINOSTEREO_Process(m_hHandle, QXB3D_BINOSTEREO_PROC_COMMON_TRANS, pstInput,
                                                   sizeof(*pstInput), pstOutput, sizeof(*pstOutput));
    if (nRet != 0) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "[HfrVmCalProcess] QXB3D_BINOSTEREO_Process failed, sts:[%#x].\r\n", nRet);
        return nRet;
    }
    QX_WRITE_LOG_DEBUG(TRACE_LEVEL_INFO, "[HfrVmCalProcess]  QXB3D_BINOSTEREO_Process success, cost[%f]ms.\r\n",
                       MyMilliseconds() - dStart);
    return 0;
}
