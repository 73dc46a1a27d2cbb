// Helpers of the virtual-camera tests: a session-free adapter fixture, the
// log captured into a string, and an independent reader of the stand-in's
// frames.
#ifndef QX_SIM_TEST_UTIL_H_
#define QX_SIM_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CameraModule.h"
#include "QxAsyncLog.h"
#include "qx_test_tmpdir.h"
#include "qxsim_control.h"

namespace qxtest {

// Captures the device log of one test: created in the temporary folder at
// full level, read back after the last reference is gone (which flushes it).
class LogCapture {
public:
    LogCapture() {
        mkdir("simlog", 0775);
        active_ = CreateAsyncLog("simlog", 5) == 0;
        if (active_) QxLog_SetLevel(TRACE_LEVEL_ALL);
    }
    ~LogCapture() { finish(); }
    std::string finish() {
        if (active_) {
            DestroyAsyncLog();
            active_ = false;
            std::ifstream in("simlog/Qx3dRgbd_00.log", std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            text_ = ss.str();
        }
        return text_;
    }

private:
    bool active_ = false;
    std::string text_;
};

// Enumerates and returns copies of the records (both transports).
inline std::vector<_QX_CC_DEVICE_INFO_> enumerate(uint32_t* pRet = nullptr) {
    _QX_CC_DEVICE_INFO_LIST_ list;
    std::memset(&list, 0, sizeof list);
    const uint32_t r = CCameraModule::Enum(5, &list);
    if (pRet) *pRet = r;
    std::vector<_QX_CC_DEVICE_INFO_> out;
    if (r == 0)
        for (uint32_t i = 0; i < list.nDeviceNum; ++i) out.push_back(*list.pDeviceInfo[i]);
    return out;
}

inline bool serialIs(const _QX_CC_DEVICE_INFO_& r, const char* serial) {
    const char* f = r.nTLayerType == QX_CC_GIGE_DEVICE ? r.SpecialInfo.stGigEInfo.chSerialNumber
                                                       : r.SpecialInfo.stUsbInfo.chSerialNumber;
    const size_t w = r.nTLayerType == QX_CC_GIGE_DEVICE ? 16 : 64;
    return std::string(f, strnlen(f, w)) == serial;
}

// The record of the camera with this serial from a fresh enumeration.
inline bool findRecord(const char* serial, _QX_CC_DEVICE_INFO_* out) {
    for (auto& r : enumerate())
        if (serialIs(r, serial)) {
            *out = r;
            return true;
        }
    return false;
}

inline uint32_t rd32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// One chunk as the reader sees it.
struct ParsedChunk {
    uint32_t id = 0, length = 0;
    uint32_t type = 0, width = 0, height = 0;  // from the header when long enough
    std::vector<uint8_t> payload;              // after the header
};

// A frame read byte by byte from the data pointer and the 264-byte info,
// using only the documented offsets (no record types).
struct ParsedFrame {
    uint32_t width = 0, height = 0, number = 0, length = 0, chunk_count = 0;
    uint64_t pixel_type = 0, timestamp = 0;
    bool null_list = false;
    std::vector<uint8_t> main;
    std::vector<ParsedChunk> chunks;
};

inline ParsedFrame parseFrame(const uint8_t* data, const void* info264) {
    const uint8_t* in = static_cast<const uint8_t*>(info264);
    ParsedFrame f;
    uint16_t w16, h16;
    std::memcpy(&w16, in + 0, 2);
    std::memcpy(&h16, in + 2, 2);
    f.width = w16;
    f.height = h16;
    std::memcpy(&f.pixel_type, in + 8, 8);
    f.number = rd32(in + 16);
    f.timestamp = (static_cast<uint64_t>(rd32(in + 20)) << 32) | rd32(in + 24);
    f.length = rd32(in + 40);
    f.chunk_count = rd32(in + 108);
    const uint8_t* list;
    std::memcpy(&list, in + 112, sizeof list);
    f.main.assign(data, data + f.length);
    f.null_list = list == nullptr;
    if (list == nullptr) return f;
    for (uint32_t i = 0; i < f.chunk_count; ++i) {
        const uint8_t* e = list + 48 * i;
        const uint8_t* cd;
        std::memcpy(&cd, e, sizeof cd);
        ParsedChunk c;
        c.id = rd32(e + 8);
        c.length = rd32(e + 12);
        const uint32_t header = c.id == 0xA5A53D0Bu ? 32 : c.id == 0xA5A53D11u ? 28 : 0;
        if (header != 0 && c.length >= 12) {
            c.type = rd32(cd);
            c.width = rd32(cd + 4);
            c.height = rd32(cd + 8);
        }
        if (c.length > header) c.payload.assign(cd + header, cd + c.length);
        f.chunks.push_back(std::move(c));
    }
    return f;
}

}  // namespace qxtest

#endif  // QX_SIM_TEST_UTIL_H_
