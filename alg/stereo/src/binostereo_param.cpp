// Stereo engine parameters and configuration commands.
#include <cstdint>
#include <cstring>

#include "binostereo_internal.h"
#include "qxb3d_binostereo.h"

namespace {

// Each entry ties one public parameter id to its inclusive range lo..hi, its default, and one slot
// in the handle. Every id and every slot index appears once in kParams, so a lookup by id finds
// one place to read or write.
struct ParamDef {
    uint32_t id;
    int32_t lo;
    int32_t hi;
    int32_t def;
    bool basic;  // stored in nParamBasic (else nParamOther)
    int index;   // slot within that array
};

// The 26 parameters with their ranges, defaults and places in the handle.
constexpr ParamDef kParams[QXB3D_BINOSTEREO_PARAM_COUNT] = {
    {1, 5, 40, 11, true, 0},      {2, 0, 400, 0, true, 1},      {3, 16, 288, 240, true, 2},
    {4, 1, 2, 2, true, 3},        {5, 1, 2, 1, true, 4},        {6, 0, 9, 4, true, 5},
    {513, 0, 100, 80, false, 0},  {514, 0, 100, 80, false, 1},  {515, 0, 100, 80, false, 2},
    {516, 0, 100, 80, false, 3},  {257, 1, 3, 1, false, 4},     {259, 0, 255, 155, false, 5},
    {258, 1, 1, 1, false, 6},     {260, -64, 64, 0, false, 7},  {261, -64, 64, 0, false, 8},
    {770, 1, 255, 15, false, 9},  {769, 3, 100, 7, false, 10},  {771, 1, 2, 1, false, 11},
    {772, 1, 2, 1, false, 12},    {773, 0, 100, 30, false, 13}, {774, 20, 100, 50, false, 14},
    {775, 0, 255, 20, false, 15}, {776, 0, 255, 40, false, 16}, {777, 1, 2, 1, false, 17},
    {1025, 1, 2, 1, false, 18},   {1026, 0, 10, 1, false, 19},
};

// A linear search over the 26 entries. An id missing from kParams gives null, which each caller
// turns into QXB_STS_ERR_PARAM_ID.
const ParamDef* findParam(uint32_t id) {
    for (const ParamDef& p : kParams) {
        if (p.id == id) {
            return &p;
        }
    }
    return nullptr;
}

// The index is not checked here. It depends on kParams keeping basic slots within 0..5 and other
// slots within 0..19.
int32_t* slot(_QXB3D_BINOSTEREO_SPEC* s, const ParamDef& p) {
    return p.basic ? &s->nParamBasic[p.index] : &s->nParamOther[p.index];
}

// The const twin of the slot lookup above, used by the getters so they can read a const state.
const int32_t* slot(const _QXB3D_BINOSTEREO_SPEC* s, const ParamDef& p) {
    return p.basic ? &s->nParamBasic[p.index] : &s->nParamOther[p.index];
}

// Id and range of one pair: 0, QXB_STS_ERR_PARAM_ID or QXB_STS_ERR_PARAM_VALUE.
QXB_ALG_STATUS _QXB3D_BINOSTEREO_CheckParamValue(const _QXB3D_BINOSTEREO_PARAM& prm) {
    const ParamDef* p = findParam(prm.nId);
    if (p == nullptr) {
        return QXB_STS_ERR_PARAM_ID;
    }
    // The range is inclusive at both ends. For example, id 3 accepts 16 through 288, so 289 is
    // refused. Id 258 has lo equal to hi, so it accepts only 1.
    if (prm.nValue < p->lo || prm.nValue > p->hi) {
        return QXB_STS_ERR_PARAM_VALUE;
    }
    return QXB_STS_OK;
}

// Stores a value by id (the range is the caller's business).
QXB_ALG_STATUS _QXB3D_BINOSTEREO_SetParamValue(_QXB3D_BINOSTEREO_SPEC* s, uint32_t id, int32_t value) {
    // Stores without any range check. SetSingleParam and SetParamList call it only after
    // _QXB3D_BINOSTEREO_CheckParamValue has passed.
    const ParamDef* p = findParam(id);
    if (p == nullptr) {
        return QXB_STS_ERR_PARAM_ID;
    }
    *slot(s, *p) = value;
    return QXB_STS_OK;
}

QXB_ALG_STATUS _QXB3D_BINOSTEREO_GetParamValue(const _QXB3D_BINOSTEREO_SPEC* s, uint32_t id, int32_t* value) {
    const ParamDef* p = findParam(id);
    // For an unknown id, *value is left as it was.
    if (p == nullptr) {
        return QXB_STS_ERR_PARAM_ID;
    }
    *value = *slot(s, *p);
    return QXB_STS_OK;
}

// A count of 0 is refused, as is any count above QXB3D_BINOSTEREO_PARAM_LIST_MAX. The loops over
// stParam trust this bound.
bool listCountOk(uint32_t n) { return n >= 1 && n <= QXB3D_BINOSTEREO_PARAM_LIST_MAX; }

// Byte count of a rectification map's third buffer: h (8w + 32) for the FPGA
// layout (0), 8 w h for the HiSi layout (1); formed in 64 bits.
QXB_ALG_STATUS rectMapBytes(_QXB3D_BINOSTEREO_RECT_MAP_BUF_SIZE* q) {
    const int64_t w = q->stMapSize.width;
    const int64_t h = q->stMapSize.height;
    // Only layouts 0 and 1 are known. Any other layout, and any empty map size, is
    // QXB_STS_ERR_BAD_ARG.
    if (w < 1 || h < 1 || q->nLayout > 1) {
        return QXB_STS_ERR_BAD_ARG;
    }
    // 8 x h x (w or w + 4); a count that does not fit 64 bits is refused
    // rather than reported wrapped.
    const uint64_t row = static_cast<uint64_t>(q->nLayout == 1 ? w : w + 4);
    // h and row each fit 32 bits, so their product fits 64 bits, and this test ensures the later
    // multiply by 8 does too. For example, w 640 and h 480 in layout 0 give 8 × 480 × 644 =
    // 2,472,960 bytes. In layout 1 they give 8 × 480 × 640 = 2,457,600 bytes.
    if (static_cast<uint64_t>(h) * row > UINT64_MAX / 8) {
        return QXB_STS_ERR_BAD_ARG;
    }
    q->nBytes = 8 * static_cast<uint64_t>(h) * row;
    return QXB_STS_OK;
}

// Runs f on a copy of the caller's record R at `data`, which may lie at any
// byte: the record is never accessed in place as R. With `writeBack` the copy
// returns to the caller's memory when f succeeds (a failing f writes
// nothing, so nothing is copied back).
template <typename R, typename F>
QXB_ALG_STATUS onRecordCopy(void* data, bool writeBack, F f) {
    R record;
    // The record is copied bytewise into an aligned local, so the caller's buffer needs no
    // particular alignment.
    std::memcpy(&record, data, sizeof record);
    const QXB_ALG_STATUS sts = f(&record);
    if (writeBack && sts == QXB_STS_OK) {
        std::memcpy(data, &record, sizeof record);
    }
    return sts;
}

}  // namespace

extern "C" {

// Writes the default from kParams into every slot. It is used for a new handle in Create and by
// the SET_DEFAULT command.
void QXB3D_BINOSTEREO_SetDefaultParam(_QXB3D_BINOSTEREO_SPEC* state) {
    for (const ParamDef& p : kParams) {
        *slot(state, p) = p.def;
    }
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_SetSingleParam(_QXB3D_BINOSTEREO_SPEC* state, const _QXB3D_BINOSTEREO_PARAM* param) {
    if (state == nullptr || param == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    // The pair is validated before anything is stored, so a refused id or value leaves the state
    // unchanged.
    const QXB_ALG_STATUS sts = _QXB3D_BINOSTEREO_CheckParamValue(*param);
    if (sts != QXB_STS_OK) {
        return sts;
    }
    return _QXB3D_BINOSTEREO_SetParamValue(state, param->nId, param->nValue);
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_SetParamList(_QXB3D_BINOSTEREO_SPEC* state, const _QXB3D_BINOSTEREO_PARAM_LIST* list) {
    if (state == nullptr || list == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    if (!listCountOk(list->nCount)) {
        return QXB_STS_ERR_PARAM_COUNT;
    }
    // The first pass only validates every pair. Because of it, a list with one bad pair stores
    // nothing, instead of leaving earlier pairs applied.
    for (uint32_t i = 0; i < list->nCount; ++i) {
        const QXB_ALG_STATUS sts = _QXB3D_BINOSTEREO_CheckParamValue(list->stParam[i]);
        if (sts != QXB_STS_OK) {
            return sts;
        }
    }
    // Every id here is already known, so the ignored status is always OK. When an id appears
    // twice, the later pair's value is the one that stays.
    for (uint32_t i = 0; i < list->nCount; ++i) {
        _QXB3D_BINOSTEREO_SetParamValue(state, list->stParam[i].nId, list->stParam[i].nValue);
    }
    return QXB_STS_OK;
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_GetSingleParam(const _QXB3D_BINOSTEREO_SPEC* state, _QXB3D_BINOSTEREO_PARAM* param) {
    if (state == nullptr || param == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    // For an unknown id, nValue is untouched. Through GetConfig nothing is copied back to the
    // caller either.
    return _QXB3D_BINOSTEREO_GetParamValue(state, param->nId, &param->nValue);
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_GetParamList(const _QXB3D_BINOSTEREO_SPEC* state, _QXB3D_BINOSTEREO_PARAM_LIST* list) {
    if (state == nullptr || list == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    if (!listCountOk(list->nCount)) {
        return QXB_STS_ERR_PARAM_COUNT;
    }
    // All ids are checked before any value is read. A list with one unknown id therefore fails
    // without filling in the others.
    for (uint32_t i = 0; i < list->nCount; ++i) {
        if (findParam(list->stParam[i].nId) == nullptr) {
            return QXB_STS_ERR_PARAM_ID;
        }
    }
    for (uint32_t i = 0; i < list->nCount; ++i) {
        _QXB3D_BINOSTEREO_GetParamValue(state, list->stParam[i].nId, &list->stParam[i].nValue);
    }
    return QXB_STS_OK;
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_SetConfig(QXB3D_BINOSTEREO_HANDLE handle, uint32_t command, void* data, uint64_t size) {
    if (handle == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    // The tag and alignment are checked before any command is looked at, so even DEFAULT and
    // RESTART need a valid handle.
    if (!qx::stereo::isHandle(handle)) {
        return QXB_STS_ERR_HANDLE;
    }
    _QXB3D_BINOSTEREO_SPEC* state = qx::stereo::spec(handle);
    // Commands with a record: its expected size.
    uint64_t need = 0;
    switch (command) {
        case QXB3D_BINOSTEREO_SET_PARAM:
            need = sizeof(_QXB3D_BINOSTEREO_PARAM);
            break;
        case QXB3D_BINOSTEREO_SET_PARAM_LIST:
            need = sizeof(_QXB3D_BINOSTEREO_PARAM_LIST);
            break;
        case QXB3D_BINOSTEREO_SET_RESERVED_40:
            need = 40;
            break;
        case QXB3D_BINOSTEREO_SET_RESERVED_88:
            need = 88;
            break;
        // DEFAULT and RESTART carry no record, so they return before the data and size checks. Any
        // data and size passed with them are ignored.
        case QXB3D_BINOSTEREO_SET_DEFAULT:
            QXB3D_BINOSTEREO_SetDefaultParam(state);
            return QXB_STS_OK;
        case QXB3D_BINOSTEREO_SET_RESTART:
            QXB3D_BINOSTEREO_Restart(state);
            return QXB_STS_OK;
        default:
            return QXB_STS_ERR_CMD;
    }
    // data is tested only after the command is known. An unknown command therefore reports
    // QXB_STS_ERR_CMD even when data is null.
    if (data == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    if (size != need) {
        return QXB_STS_ERR_CMD_SIZE;
    }
    switch (command) {
        case QXB3D_BINOSTEREO_SET_PARAM:
            // writeBack is false, so set commands never modify the caller's record.
            return onRecordCopy<_QXB3D_BINOSTEREO_PARAM>(data, false, [state](const _QXB3D_BINOSTEREO_PARAM* r) {
                return QXB3D_BINOSTEREO_SetSingleParam(state, r);
            });
        case QXB3D_BINOSTEREO_SET_PARAM_LIST:
            return onRecordCopy<_QXB3D_BINOSTEREO_PARAM_LIST>(
                data, false,
                [state](const _QXB3D_BINOSTEREO_PARAM_LIST* r) { return QXB3D_BINOSTEREO_SetParamList(state, r); });
        default:
            // For these commands the size has been checked, but the data is never read.
            return QXB_STS_OK;  // commands 7 and 8: accepted, no effect
    }
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_GetConfig(QXB3D_BINOSTEREO_HANDLE handle, uint32_t command, void* data, uint64_t size) {
    // The version query runs before any handle check, so it works with a null or untagged handle.
    // It requires 8 bytes but writes only the first 4, leaving the other 4 as they were.
    if (command == QXB3D_BINOSTEREO_GET_VERSION) {
        if (data == nullptr) {
            return QXB_STS_ERR_NULL_PTR;
        }
        if (size != 8) {
            return QXB_STS_ERR_CMD_SIZE;
        }
        const uint32_t version = QXB3D_BINOSTEREO_GetVersion();
        std::memcpy(data, &version, sizeof version);
        return QXB_STS_OK;
    }
    // A null data pointer is reported before the handle is validated.
    if (handle == nullptr || data == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    if (!qx::stereo::isHandle(handle)) {
        return QXB_STS_ERR_HANDLE;
    }
    const _QXB3D_BINOSTEREO_SPEC* state = qx::stereo::spec(handle);
    uint64_t need = 0;
    switch (command) {
        case QXB3D_BINOSTEREO_GET_PARAM:
            need = sizeof(_QXB3D_BINOSTEREO_PARAM);
            break;
        case QXB3D_BINOSTEREO_GET_PARAM_LIST:
            need = sizeof(_QXB3D_BINOSTEREO_PARAM_LIST);
            break;
        case QXB3D_BINOSTEREO_GET_ABILITY:
            need = sizeof(_QXB3D_BINOSTEREO_ABILITY);
            break;
        case QXB3D_BINOSTEREO_GET_RESERVED_40:
            need = 40;
            break;
        case QXB3D_BINOSTEREO_GET_RECT_MAP_BUF_SIZE:
            need = sizeof(_QXB3D_BINOSTEREO_RECT_MAP_BUF_SIZE);
            break;
        default:
            return QXB_STS_ERR_CMD;
    }
    // An exact match is required. A larger buffer is refused just as a smaller one is.
    if (size != need) {
        return QXB_STS_ERR_CMD_SIZE;
    }
    // The records are worked on in copies (they may lie at any byte); the
    // ability record's bytes the query does not write go back as they came.
    switch (command) {
        case QXB3D_BINOSTEREO_GET_PARAM:
            return onRecordCopy<_QXB3D_BINOSTEREO_PARAM>(
                data, true, [state](_QXB3D_BINOSTEREO_PARAM* r) { return QXB3D_BINOSTEREO_GetSingleParam(state, r); });
        case QXB3D_BINOSTEREO_GET_PARAM_LIST:
            return onRecordCopy<_QXB3D_BINOSTEREO_PARAM_LIST>(data, true, [state](_QXB3D_BINOSTEREO_PARAM_LIST* r) {
                return QXB3D_BINOSTEREO_GetParamList(state, r);
            });
        case QXB3D_BINOSTEREO_GET_ABILITY:
            return onRecordCopy<_QXB3D_BINOSTEREO_ABILITY>(data, true, [state](_QXB3D_BINOSTEREO_ABILITY* r) {
                QXB3D_BINOSTEREO_GetAbility(state, r);
                return QXB_STS_OK;
            });
        case QXB3D_BINOSTEREO_GET_RECT_MAP_BUF_SIZE:
            // The map size and layout are read from the caller's record. nBytes is written back
            // only when rectMapBytes succeeds.
            return onRecordCopy<_QXB3D_BINOSTEREO_RECT_MAP_BUF_SIZE>(data, true, rectMapBytes);
        default:
            return QXB_STS_OK;  // command 5: accepted, nothing written
    }
}

}  // extern "C"
