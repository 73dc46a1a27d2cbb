// Stereo engine handle: ability rules, memory plan, creation in caller memory.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "binostereo_internal.h"
#include "qxb3d_binostereo.h"
#include "qxb3d_binostereo_calib.h"
#include "qxb3d_binostereo_depth.h"
#include "qxb3d_binostereo_fuse.h"

namespace {

constexpr uint64_t kAlign = QXB3D_BINOSTEREO_MEM_ALIGN;
constexpr uint64_t kHandleBytes = QXB3D_BINOSTEREO_HANDLE_BYTES;
constexpr uint32_t kAllBits = 0x3Fu;

// Largest disparity count the depth pipeline is sized for.
constexpr uint32_t kDepthDisparities = 288;
// Largest view count the image and RGB-D scores are sized for, and largest
// disparity count of the calibration correction.
constexpr uint32_t kScoreViews = 40;
constexpr uint32_t kCorrectDisparities = 288;

// Largest max-size pixel counts whose depth-pipeline (about 140 bytes a
// pixel) and fusion (about 13 bytes a pixel) tables are counted exactly in 64
// bits. Beyond them those tables need more than 2^63 bytes, and their 64-bit
// counts could wrap to small values that a later process type would overrun.
constexpr uint64_t kDepthMaxPixels = uint64_t{1} << 57;
constexpr uint64_t kFuseMaxPixels = uint64_t{1} << 60;

uint64_t maxPixels(const _QXB3D_BINOSTEREO_SPEC* state) {
    return static_cast<uint64_t>(std::max(state->stMaxSize.width, 0)) *
           static_cast<uint64_t>(std::max(state->stMaxSize.height, 0));
}

// QXB_STS_ERR_OVERFLOW when the depth or fusion tables of the max size do
// not fit 63 bits.
QXB_ALG_STATUS checkCountable(const _QXB3D_BINOSTEREO_SPEC* state) {
    const uint64_t n = maxPixels(state);
    if (((state->nFlags & QXB3D_BINOSTEREO_ABILITY_DEPTH) != 0 && n > kDepthMaxPixels) ||
        ((state->nFlags & QXB3D_BINOSTEREO_ABILITY_FUSE) != 0 && n > kFuseMaxPixels)) {
        return QXB_STS_ERR_OVERFLOW;
    }
    return QXB_STS_OK;
}

// Rounds up to a multiple of the table alignment; false when it overflows.
bool roundUp(uint64_t n, uint64_t* out) {
    if (n > UINT64_MAX - (kAlign - 1)) {
        return false;
    }
    *out = (n + kAlign - 1) / kAlign * kAlign;
    return true;
}

}  // namespace

extern "C" {

QXB_ALG_STATUS QXB3D_BINOSTEREO_CheckAbilityParam(const _QXB3D_BINOSTEREO_ABILITY* ability) {
    if (ability == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    if (ability->nMaxWidth < 640 || ability->nMaxHeight < 480) {
        return QXB_STS_ERR_HANDLE;
    }
    if (ability->nFlags < 1 || ability->nFlags > kAllBits) {
        return QXB_STS_ERR_HANDLE;
    }
    if ((ability->nFlags & QXB3D_BINOSTEREO_ABILITY_DEPTH) != 0 && (ability->nFrames < 1 || ability->nFrames > 4)) {
        return QXB_STS_ERR_HANDLE;
    }
    if ((ability->nFlags & QXB3D_BINOSTEREO_ABILITY_CORRECT) != 0) {
        if (ability->nViews < 5 || ability->nViews > 40) {
            return QXB_STS_ERR_HANDLE;
        }
        if (ability->nBoardCols < 2 || ability->nBoardCols > 50) {
            return QXB_STS_ERR_HANDLE;
        }
        if (ability->nBoardRows < 2 || ability->nBoardRows > 50) {
            return QXB_STS_ERR_HANDLE;
        }
    }
    if (ability->nReserved < 0) {
        return QXB_STS_ERR_HANDLE;
    }
    return QXB_STS_OK;
}

void QXB3D_BINOSTEREO_InitSpec(const _QXB3D_BINOSTEREO_ABILITY* ability, _QXB3D_BINOSTEREO_SPEC* state) {
    state->stMaxSize.width = ability->nMaxWidth;
    state->stMaxSize.height = ability->nMaxHeight;
    state->nFlags = ability->nFlags;
    state->nFrames = ability->nFrames;
    state->nViews = ability->nViews;
    state->nBoardCols = ability->nBoardCols;
    state->nBoardRows = ability->nBoardRows;
    state->nInitialised = 0;
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_AllocPersistMem(_QXB3D_BINOSTEREO_SPEC* state, QXB_MEM_TAB_V3* table0,
                                                uint64_t* bytes) {
    if (state == nullptr || table0 == nullptr || bytes == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    const QXB_ALG_STATUS countable = checkCountable(state);
    if (countable != QXB_STS_OK) {
        return countable;
    }
    auto* base = static_cast<uint8_t*>(table0->base);
    state->pDepthBlock = nullptr;
    state->pFusionCtx = nullptr;
    uint64_t total = kHandleBytes;
    if ((state->nFlags & QXB3D_BINOSTEREO_ABILITY_DEPTH) != 0) {
        uint64_t persist = 0;
        uint64_t scratch = 0;
        const QXB_ALG_STATUS sts =
            QXB3D_BINOSTEREO_FUSION_DEPTH_BufferSize(state->stMaxSize, kDepthDisparities, &persist, &scratch);
        if (sts != QXB_STS_OK) {
            return sts;
        }
        state->pDepthBlock = base == nullptr ? nullptr : base + total;
        total += persist;
    }
    if ((state->nFlags & QXB3D_BINOSTEREO_ABILITY_FUSE) != 0) {
        uint64_t persist = 0;
        uint64_t scratch = 0;
        const QXB_ALG_STATUS sts = QXB3D_BINOSTEREO_MULTI_FUSE_BufferSize(state->stMaxSize, &persist, &scratch);
        if (sts != QXB_STS_OK) {
            return sts;
        }
        state->pFusionCtx = base == nullptr ? nullptr : base + total;
        total += persist;
    }
    *bytes = total;
    if (total > table0->size) {
        return QXB_STS_ERR_MEM_SIZE;
    }
    return QXB_STS_OK;
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_AllocScratchMem(_QXB3D_BINOSTEREO_SPEC* state, QXB_MEM_TAB_V3* table1,
                                                uint64_t* bytes) {
    if (state == nullptr || table1 == nullptr || bytes == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    // Every module starts at the base of table 1; the largest need sizes it.
    // The modules are sized in the order 0x01, 0x04, 0x02, 0x08, 0x10 and the
    // first failing size function ends the layout.
    const uint32_t f = state->nFlags;
    const QXBI_SIZE m = state->stMaxSize;
    uint64_t need = 0;
    QXB_ALG_STATUS sts = checkCountable(state);
    if (sts != QXB_STS_OK) {
        return sts;
    }
    uint64_t a = 0;
    uint64_t b = 0;
    uint64_t c = 0;
    if ((f & QXB3D_BINOSTEREO_ABILITY_DEPTH) != 0) {
        sts = QXB3D_BINOSTEREO_FUSION_DEPTH_BufferSize(m, kDepthDisparities, &a, &b);
        if (sts != QXB_STS_OK) {
            return sts;
        }
        need = std::max(need, b);
    }
    if ((f & QXB3D_BINOSTEREO_ABILITY_FUSE) != 0) {
        sts = QXB3D_BINOSTEREO_MULTI_FUSE_BufferSize(m, &a, &b);
        if (sts != QXB_STS_OK) {
            return sts;
        }
        need = std::max(need, b);
    }
    if ((f & QXB3D_BINOSTEREO_ABILITY_SCORE) != 0) {
        if ((sts = QXB3D_BINOSTEREO_SaddleScore_BufferSize(m, &a)) != QXB_STS_OK ||
            (sts = QXB3D_BINOSTEREO_SharpnessScore_BufferSize(m, state->nViews, kScoreViews, &b)) != QXB_STS_OK ||
            (sts = QXB3D_BINOSTEREO_RgbdCalib_Score_BufferSize(m, kScoreViews, &c)) != QXB_STS_OK) {
            return sts;
        }
        need = std::max({need, a, b, c});
    }
    if ((f & QXB3D_BINOSTEREO_ABILITY_CORRECT) != 0) {
        if ((sts = QXB3D_BINOSTEREO_CorrectCalib_BufferSize(m, state->nViews, kCorrectDisparities, &a)) != QXB_STS_OK) {
            return sts;
        }
        need = std::max(need, a);
    }
    if ((f & QXB3D_BINOSTEREO_ABILITY_RGBD) != 0) {
        if ((sts = QXB3D_BINOSTEREO_RGBD_Calib_BufferSize(m, state->nViews, kScoreViews, &a)) != QXB_STS_OK) {
            return sts;
        }
        need = std::max(need, a);
    }
    state->pScratch = (f & ~QXB3D_BINOSTEREO_ABILITY_TRANS) != 0 ? table1->base : nullptr;
    *bytes = need;
    if (need > table1->size) {
        return QXB_STS_ERR_MEM_SIZE;
    }
    return QXB_STS_OK;
}

void QXB3D_BINOSTEREO_GetAbility(const _QXB3D_BINOSTEREO_SPEC* state, _QXB3D_BINOSTEREO_ABILITY* ability) {
    ability->nMaxWidth = state->stMaxSize.width;
    ability->nMaxHeight = state->stMaxSize.height;
    ability->nFlags = state->nFlags;
    ability->nFrames = state->nFrames;
    ability->nBoardCols = state->nBoardCols;
    ability->nBoardRows = state->nBoardRows;
    ability->nViews = state->nViews;
}

void QXB3D_BINOSTEREO_Restart(_QXB3D_BINOSTEREO_SPEC* state) { state->nInitialised = 0; }

uint32_t QXB3D_BINOSTEREO_GetVersion(void) { return QXB3D_BINOSTEREO_VERSION; }

QXB_ALG_STATUS QXB3D_BINOSTEREO_GetMemSize(const _QXB3D_BINOSTEREO_ABILITY* ability, QXB_MEM_TAB_V3 tables[8]) {
    if (ability == nullptr || tables == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    const QXB_ALG_STATUS check = QXB3D_BINOSTEREO_CheckAbilityParam(ability);
    if (check != QXB_STS_OK) {
        return check;
    }
    std::memset(tables, 0, 8 * sizeof(QXB_MEM_TAB_V3));

    // Run both layouts over unlimited local tables: only the byte counts matter.
    _QXB3D_BINOSTEREO_SPEC state;
    std::memset(&state, 0, sizeof state);
    QXB3D_BINOSTEREO_InitSpec(ability, &state);
    QXB_MEM_TAB_V3 local[2];
    std::memset(local, 0, sizeof local);
    for (QXB_MEM_TAB_V3& t : local) {
        t.size = static_cast<uint64_t>(INT64_MAX);
        t.alignment = static_cast<uint32_t>(kAlign);
    }
    uint64_t persist = 0;
    uint64_t scratch = 0;
    QXB_ALG_STATUS sts = QXB3D_BINOSTEREO_AllocPersistMem(&state, &local[0], &persist);
    if (sts != QXB_STS_OK) {
        return sts;
    }
    sts = QXB3D_BINOSTEREO_AllocScratchMem(&state, &local[1], &scratch);
    if (sts != QXB_STS_OK) {
        return sts;
    }
    uint64_t p128 = 0;
    uint64_t s128 = 0;
    if (!roundUp(persist, &p128) || !roundUp(scratch, &s128) || p128 > UINT64_MAX - s128 ||
        ((p128 + s128) >> 63) != 0) {
        return QXB_STS_ERR_OVERFLOW;
    }
    tables[0].size = p128;
    tables[0].alignment = static_cast<uint32_t>(kAlign);
    tables[0].attribute = QXB_MEM_ATTR_PERSISTENT;
    tables[0].space = QXB_MEM_SPACE_CPU;
    tables[1].size = s128;
    tables[1].alignment = static_cast<uint32_t>(kAlign);
    tables[1].attribute = QXB_MEM_ATTR_SCRATCH;
    tables[1].space = QXB_MEM_SPACE_CPU;
    return QXB_STS_OK;
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_Create(const _QXB3D_BINOSTEREO_ABILITY* ability, QXB_MEM_TAB_V3 tables[8],
                                       QXB3D_BINOSTEREO_HANDLE* handle) {
    if (ability == nullptr || tables == nullptr || handle == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    if (tables[0].base == nullptr || tables[1].base == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    const void* old = *handle;
    const bool recreate = old != nullptr && qx::stereo::hasTag(old);

    QXB_ALG_STATUS sts = QXB_CheckMemTabV3(tables, 8, static_cast<uint32_t>(kAlign));
    if (sts != QXB_STS_OK) {
        return sts;
    }
    if (tables[0].size % kAlign != 0 || tables[1].size % kAlign != 0) {
        return QXB_STS_ERR_MEM_SIZE_ALIGN;
    }
    sts = QXB3D_BINOSTEREO_CheckAbilityParam(ability);
    if (sts != QXB_STS_OK) {
        return sts;
    }
    if (tables[0].size < kHandleBytes) {
        return QXB_STS_ERR_MEM_SIZE;
    }

    // The new state is built aside and written into table 0 only when every
    // step has passed, so a failed call leaves the caller's memory (and an
    // old handle being re-created in place) as it was.
    const bool inPlace = recreate && old == tables[0].base;
    _QXB3D_BINOSTEREO_SPEC state;
    if (inPlace) {
        std::memcpy(&state, old, sizeof state);
    } else {
        std::memset(&state, 0, sizeof state);
    }
    QXB3D_BINOSTEREO_InitSpec(ability, &state);
    state.pDepthBlock = nullptr;
    state.pFusionCtx = nullptr;
    state.pScratch = nullptr;
    uint64_t bytes = 0;
    sts = QXB3D_BINOSTEREO_AllocPersistMem(&state, &tables[0], &bytes);
    if (sts != QXB_STS_OK) {
        return sts;
    }
    sts = QXB3D_BINOSTEREO_AllocScratchMem(&state, &tables[1], &bytes);
    if (sts != QXB_STS_OK) {
        return sts;
    }
    if ((state.nFlags & QXB3D_BINOSTEREO_ABILITY_FUSE) != 0) {
        sts = QXB3D_BINOSTEREO_MULTI_FUSE_Init(state.stMaxSize, &state.pFusionCtx, state.pFusionCtx, state.pScratch);
        if (sts != QXB_STS_OK) {
            return sts;
        }
    }

    if (recreate) {
        // The old state's fields up to its pointers are read through a copy:
        // a tagged slot need not be on the state's alignment.
        _QXB3D_BINOSTEREO_SPEC prevCopy;
        std::memset(&prevCopy, 0, sizeof prevCopy);
        std::memcpy(&prevCopy, old, offsetof(_QXB3D_BINOSTEREO_SPEC, pDepthBlock));
        const _QXB3D_BINOSTEREO_SPEC* prev = &prevCopy;
        std::memcpy(state.nParamBasic, prev->nParamBasic, sizeof state.nParamBasic);
        std::memcpy(state.nParamOther, prev->nParamOther, sizeof state.nParamOther);
        state.stWorkSize = prev->stWorkSize;
        // Maps built by an earlier initialisation exist only in the old
        // persistent memory: a handle moved elsewhere starts uninitialised,
        // and so does one without a depth block (the memory after the handle
        // area then belongs to the fusion context, which overwrites the maps)
        // or whose new max size no longer holds the working size the maps
        // were built for (the depth block and the scratch are now sized for
        // the smaller image).
        const bool fits =
            state.stWorkSize.width <= state.stMaxSize.width && state.stWorkSize.height <= state.stMaxSize.height;
        const bool depth = (state.nFlags & QXB3D_BINOSTEREO_ABILITY_DEPTH) != 0;
        state.nInitialised = inPlace && depth && fits ? prev->nInitialised : 0u;
    } else {
        QXB3D_BINOSTEREO_SetDefaultParam(&state);
        QXB3D_BINOSTEREO_Restart(&state);
    }
    std::memset(state.chTag, 0, sizeof state.chTag);
    std::memcpy(state.chTag, QXB3D_BINOSTEREO_TAG, sizeof(QXB3D_BINOSTEREO_TAG) - 1);

    std::memcpy(tables[0].base, &state, sizeof state);
    *handle = tables[0].base;
    return QXB_STS_OK;
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_Destroy(QXB3D_BINOSTEREO_HANDLE handle) {
    return handle == nullptr ? QXB_STS_ERR_NULL_PTR : QXB_STS_OK;
}

}  // extern "C"
