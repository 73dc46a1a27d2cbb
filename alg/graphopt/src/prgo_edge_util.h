// Plain record accessors shared by the edge types: fields found by byte
// offsets in the record; no checks (the stores and the core pass valid
// records).
#ifndef QX_PRGO_EDGE_UTIL_H_
#define QX_PRGO_EDGE_UTIL_H_

#include <stddef.h>
#include <string.h>

#include "prgo.h"

namespace qx::graphopt::edge {

// An edge type's slot list as a registry gives it: at most the four slots of
// a record, each of a node type that exists. Other lists are not read.
inline bool slotsValid(const PRGO_EDGE_INFO& ei) {
    if (ei.nNodes > 4) return false;
    for (uint32_t k = 0; k < ei.nNodes; ++k)
        if (ei.nodeTypes[k] >= PRGO_NODE_TYPES) return false;
    return true;
}

// The values of an edge record before its node slots (every field its
// residual, Jacobian and measurement read), copied into an aligned local
// record. A stored record lies wherever its store's record size puts it, and
// a size that is not a multiple of 8 leaves records off the alignment of
// their doubles, so the fields are not read as members in place.
template <class T>
const T* fieldsOf(const void* edge, T* local) {
    memcpy(local, edge, offsetof(T, node));
    return local;
}

// D residual values, NN node slots at NODES, MEASN measurement values at
// MEAS, INFON information values at INFO, the residual offset at EOFS.
template <size_t SIZE, uint32_t D, uint32_t NN, size_t MEAS, uint32_t MEASN, size_t INFO, uint32_t INFON, size_t NODES,
          size_t EOFS = 12>
struct Layout {
    // The header fields byte-wise: a record to be added may lie at any
    // address of the caller's memory.
    static int32_t readI32(const void* r, size_t at) {
        int32_t v;
        memcpy(&v, static_cast<const uint8_t*>(r) + at, sizeof(v));
        return v;
    }
    static void writeI32(void* r, size_t at, int32_t v) { memcpy(static_cast<uint8_t*>(r) + at, &v, sizeof(v)); }
    static PR_STATUS getId(const void* r, int32_t* v) {
        *v = readI32(r, 0);
        return 0;
    }
    static PR_STATUS setId(void* r, int32_t v) {
        writeI32(r, 0, v);
        return 0;
    }
    static PR_STATUS getState(const void* r, int32_t* v) {
        *v = readI32(r, 4);
        return 0;
    }
    static PR_STATUS setState(void* r, int32_t v) {
        writeI32(r, 4, v);
        return 0;
    }
    static PR_STATUS getEofs(const void* r, int32_t* v) {
        *v = readI32(r, EOFS);
        return 0;
    }
    static PR_STATUS setEofs(void* r, int32_t v) {
        writeI32(r, EOFS, v);
        return 0;
    }
    static PR_STATUS getNode(const void* r, uint32_t slot, void** node) {
        if (slot >= NN) return PR_STS_ERR_FAIL;
        memcpy(node, static_cast<const uint8_t*>(r) + NODES + 8 * slot, sizeof(void*));
        return 0;
    }
    static PR_STATUS setNode(void* r, uint32_t slot, void* node) {
        if (slot >= NN) return PR_STS_ERR_FAIL;
        memcpy(static_cast<uint8_t*>(r) + NODES + 8 * slot, &node, sizeof(void*));
        return 0;
    }
    static PR_STATUS getMeas(const void* r, double* v) {
        memcpy(v, static_cast<const uint8_t*>(r) + MEAS, 8 * MEASN);
        return 0;
    }
    static PR_STATUS setMeas(void* r, const double* v) {
        memcpy(static_cast<uint8_t*>(r) + MEAS, v, 8 * MEASN);
        return 0;
    }
    static PR_STATUS getInfo(const void* r, double* v) {
        memcpy(v, static_cast<const uint8_t*>(r) + INFO, 8 * INFON);
        return 0;
    }
    static PR_STATUS setInfo(void* r, const double* v) {
        memcpy(static_cast<uint8_t*>(r) + INFO, v, 8 * INFON);
        return 0;
    }
    static PR_STATUS fill(PRGO_EDGE_INFO* info, uint32_t code, const uint32_t (&types)[NN]) {
        if (!info) return PR_STS_ERR_NULL;
        info->code = code;
        info->registered = 1;
        info->dim = D;
        info->recSize = SIZE;
        info->nNodes = NN;
        for (uint32_t k = 0; k < 4; ++k) info->nodeTypes[k] = k < NN ? types[k] : 0;
        info->residual = nullptr;
        info->jacobian = nullptr;
        info->energy = nullptr;
        info->hessian = nullptr;
        info->gradient = nullptr;
        info->get_id = getId;
        info->set_id = setId;
        info->get_node = getNode;
        info->set_node = setNode;
        info->get_state = getState;
        info->set_state = setState;
        info->get_eofs = getEofs;
        info->set_eofs = setEofs;
        info->get_meas = getMeas;
        info->set_meas = setMeas;
        info->get_info = getInfo;
        info->set_info = setInfo;
        return 0;
    }
};

}  // namespace qx::graphopt::edge

#endif  // QX_PRGO_EDGE_UTIL_H_
