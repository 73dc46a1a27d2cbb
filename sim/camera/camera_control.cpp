// The 57 functions of the stand-in "libQxCameraControl.so", with C linkage,
// over the virtual camera world of libQxSimControl.so. Every call is
// journalled and may be failed by an injected fault.
//
// Variant builds leave functions out (loader failure paths):
//   QXSIM_OMIT_FILE_ACCESS   QX_CC_FileAccessRead and QX_CC_FileAccessWrite
//   QXSIM_OMIT_REQUIRED      QX_CC_ClearImageBuffer (a required name)
//   QXSIM_OMIT_ACCESS_CHECK  QX_CC_IsDeviceAccessible
//   QXSIM_OMIT_INT64         QX_CC_SetIntValueEx and QX_CC_GetIntValueEx
//   QXSIM_OMIT_FEATURE_LOAD  QX_CC_FeatureLoad (a soft required name)
#include "sim_world.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

// Gives each entry point an unmangled C name and default visibility, so the functions stay
// exported for dlsym even when the library is built with hidden visibility by default.
#define QXCC_API extern "C" __attribute__((visibility("default")))

using namespace qxsim;

namespace {

// The value QX_CC_GetSDKVersion both journals and returns.
constexpr uint32_t kVersion = 0x03020100u;
// Upper bound, 16 MiB, on a host file that QX_CC_FileAccessWrite copies into a device file; a
// larger file makes readFile fail and the call is refused.
constexpr size_t kMaxDeviceFile = 16u << 20;

// One journalled call.
class Call {
public:
    // h is null for a null handle and otherwise is whatever findHandle gives. Every entry point
    // that needs a handle refuses a null h with QX_CC_E_HANDLE. The journal's argument list starts
    // with the handle's name, so later args() calls append after it.
    Call(const char* fn, void* handle) : fn_(fn), h(handle ? findHandle(handle) : nullptr) {
        args_ = handle ? handleName(h) : std::string();
    }
    // For calls that take no handle: h stays null and the argument list starts empty.
    Call(const char* fn) : fn_(fn) {}
    // Formats into a 600-byte buffer, so longer argument text is cut short by vsnprintf rather
    // than overrunning. Each call adds ", " before its text unless the list is still empty.
    void args(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        char b[600];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(b, sizeof b, fmt, ap);
        va_end(ap);
        if (!args_.empty()) args_ += ", ";
        args_ += b;
    }
    // Asks the world whether an injected fault matches this function and key. On true, *code holds
    // the code the call must return instead of doing its work.
    bool fault(const char* key, uint32_t* code) { return World::get().takeFault(fn_, key, code); }
    // Journals one line such as QX_CC_SetIntValue(<handle>, "Width", 640) = 0. The %#x flag prints
    // a zero result as plain 0 and others as 0x…. The code is returned as int so entry points can
    // return it directly.
    int ret(uint32_t r) {
        char b[32];
        std::snprintf(b, sizeof b, ") = %#x", r);
        World::get().log(std::string(fn_) + "(" + args_ + b);
        return static_cast<int>(r);
    }
    // 0, or the code that refuses a call that needs an opened device.
    uint32_t need_open() {
        // The checks run in order: handle, then presence, then opened. The world mutex and the
        // handle mutex are taken one after the other and never held together.
        if (!h) return QX_CC_E_HANDLE;
        {
            std::lock_guard<std::mutex> lk(World::get().mu);
            if (!h->cam->present) return QX_CC_E_PRECONDITION;
        }
        std::lock_guard<std::mutex> lk(h->m);
        return h->opened ? 0 : QX_CC_E_CALLORDER;
    }
    // Looks only at the transport; unlike need_open it checks neither presence nor whether the
    // device is open. GigE calls therefore report QX_CC_E_SUPPORT for a USB camera before any
    // open-state code.
    uint32_t needGige() {
        if (!h) return QX_CC_E_HANDLE;
        return h->cam->desc.transport == QXSIM_TRANSPORT_GIGE ? 0 : QX_CC_E_SUPPORT;
    }
    // Dereferences h without a null check, so every caller runs need_open first, which has already
    // refused a null handle.
    bool grabbing() {
        std::lock_guard<std::mutex> lk(h->m);
        return h->grabbing;
    }
    const char* fn_;
    HandlePtr h;
    std::string args_;
};

// Every entry point starts with this, so an injected fault takes precedence over all argument and
// state checks. The faulted call is still journalled with the arguments gathered so far.
#define QXCC_FAULT(c, key)                                               \
    do {                                                                 \
        uint32_t fault_code_;                                            \
        if ((c).fault((key), &fault_code_)) return (c).ret(fault_code_); \
    } while (0)

// Keeps null C strings out of the %s conversions of the journal.
const char* q(const char* s) { return s ? s : "(null)"; }

// Serial number of a device record, bounded by its field width.
std::string recordSerial(const _QX_CC_DEVICE_INFO_* r, size_t* width) {
    // strnlen bounds the copy by the field's size, so a serial that fills its field without a
    // terminator still gives a bounded string. *width is set alongside so that findBySerialLocked
    // compares the same number of bytes.
    if (r->nTLayerType == QX_CC_GIGE_DEVICE) {
        *width = sizeof r->SpecialInfo.stGigEInfo.chSerialNumber;
        return std::string(r->SpecialInfo.stGigEInfo.chSerialNumber,
                           strnlen(r->SpecialInfo.stGigEInfo.chSerialNumber, *width));
    }
    if (r->nTLayerType == QX_CC_USB_DEVICE) {
        *width = sizeof r->SpecialInfo.stUsbInfo.chSerialNumber;
        return std::string(r->SpecialInfo.stUsbInfo.chSerialNumber,
                           strnlen(r->SpecialInfo.stUsbInfo.chSerialNumber, *width));
    }
    *width = 0;
    // An unknown transport type gives width 0, which CreateHandle and IsDeviceAccessible treat as
    // no usable record.
    return std::string();
}

// Opens a file to read or to write (created or truncated, as fopen's "rb"
// and "wb" do) without waiting: opening a FIFO blocks until another process
// opens its other end, and its data are whatever that process writes. A
// FIFO (or a socket) is refused.
FILE* openFile(const char* path, bool write) {
    // O_NONBLOCK makes open return at once on a FIFO instead of waiting for the other end. For
    // writing, a FIFO with no reader makes open itself fail. New files get 0666 less the process
    // umask.
    const int fd = open(path, (write ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY) | O_NONBLOCK, 0666);
    if (fd < 0) return nullptr;
    struct stat st;
    // After the type check the descriptor is switched back to blocking, so later reads and writes
    // on a regular file behave as they would after a plain fopen.
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || flags < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    FILE* f = fdopen(fd, write ? "wb" : "rb");
    // fdopen does not take the descriptor when it fails, so it is closed here; on success fclose
    // closes it.
    if (f == nullptr) close(fd);
    return f;
}

// Reads in 64 KiB chunks and fails as soon as the total would pass limit. With a 1 MiB limit, a
// file of exactly 1048576 bytes passes, and one of 1048577 fails on the seventeenth chunk. The
// output is cleared only after the open succeeds, and on failure it keeps what was read so far.
bool readFile(const char* path, std::vector<uint8_t>* out, size_t limit) {
    FILE* f = openFile(path, false);
    if (f == nullptr) return false;
    out->clear();
    uint8_t buf[65536];
    size_t n;
    bool ok = true;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        if (out->size() + n > limit) {
            ok = false;
            break;
        }
        out->insert(out->end(), buf, buf + n);
    }
    // fread returning 0 means either end of file or an error; ferror separates the two.
    if (std::ferror(f)) ok = false;
    std::fclose(f);
    return ok;
}

bool writeFile(const char* path, const void* data, size_t size) {
    FILE* f = openFile(path, true);
    if (f == nullptr) return false;
    bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;  // an empty file has no data pointer
    // Buffered data reaches the file only at fclose, so a write error such as a full disk can
    // appear only in its result.
    ok = (std::fclose(f) == 0) && ok;
    return ok;
}

#ifndef QXSIM_OMIT_FEATURE_LOAD  // the value parsing of QX_CC_FeatureLoad
// End of a feature file's value text that starts at `from`: trailing blanks,
// among them the carriage return of a CR LF file, are no part of it.
size_t valueEnd(const std::string& text, size_t from) {
    // Example: for "42 \r" and from 0, end moves from 4 back to 2, leaving "42".
    size_t end = text.size();
    while (end > from && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r')) --end;
    return end;
}

// A feature file's value as a whole decimal integer of 64 bits; false for
// text that is no number, has anything after its digits or leaves the range.
bool parseInteger(const std::string& text, int64_t* out) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtoll sets errno only on failure, so it is cleared first, or a stale ERANGE would refuse a
    // good value.
    errno = 0;
    const long long v = std::strtoll(begin, &end, 10);
    // strtoll skips leading blanks; after the number only trailing blanks may follow. For "  7\r",
    // end stops at 3 and valueEnd trims back to 3, so the value is accepted. For "12x", end is 2
    // but valueEnd gives 3, so it is refused.
    if (end == begin || errno == ERANGE || static_cast<size_t>(end - begin) != valueEnd(text, end - begin))
        return false;
    *out = v;
    return true;
}

// A feature file's value as a whole floating-point number.
bool parseReal(const std::string& text, double* out) {
    const char* begin = text.c_str();
    char* end = nullptr;
    const double v = std::strtod(begin, &end);
    // The same whole-text rule as parseInteger: for "3.5\r", end is 3 and the trailing carriage
    // return is trimmed, so the value is accepted.
    if (end == begin || static_cast<size_t>(end - begin) != valueEnd(text, end - begin)) return false;
    *out = v;
    return true;
}
#endif

// Picks the nodes a feature file stores: readable and writable values.
bool featureNode(const Node& n, bool usb) {
    // Only values that can be both read and written, available on the camera's own transport, and
    // of the five value types go into a feature file. Commands and read-only nodes are left out.
    if (n.access != QX_AM_RW || (usb ? !n.usb : !n.gige)) return false;
    return n.type == QX_IFT_IInteger || n.type == QX_IFT_IFloat || n.type == QX_IFT_IBoolean ||
           n.type == QX_IFT_IEnumeration || n.type == QX_IFT_IString;
}

int saveImage(Call& c, _QX_CC_SAVE_IMAGE_PARAM_* p) {
    // Argument checks come after the fault check, so a refused null parameter journals no
    // arguments.
    QXCC_FAULT(c, nullptr);
    if (p == nullptr || p->pData == nullptr || p->pFileName == nullptr || p->nWidth == 0 || p->nHeight == 0)
        return c.ret(QX_CC_E_PARAMETER);
    c.args("\"%s\", %ux%u, %#" PRIx64, p->pFileName, p->nWidth, p->nHeight, p->enPixelType);
    // Payloads are compared with n by division: two or three times n, for
    // sides near 2^32, wraps 64 bits to a count a short payload covers.
    const size_t n = static_cast<size_t>(p->nWidth) * p->nHeight;
    std::string out;
    // Raw output copies nDataLen bytes as they are, with no check against the image size.
    if (p->nFormat == QX_CC_SAVE_RAW) {
        out.assign(reinterpret_cast<const char*>(p->pData), p->nDataLen);
    } else if (p->nFormat == QX_CC_SAVE_PNM) {
        char head[64];
        // Mono8 needs n bytes; the 64-byte header holds the longest possible "P5\nW H\n65535\n"
        // with two ten-digit sides.
        if (p->enPixelType == QXSIM_PIXEL_MONO8 && p->nDataLen >= n) {
            std::snprintf(head, sizeof head, "P5\n%u %u\n255\n", p->nWidth, p->nHeight);
            out = head;
            out.append(reinterpret_cast<const char*>(p->pData), n);
        } else if (p->enPixelType == QXSIM_PIXEL_DEPTH16 && p->nDataLen / 2 >= n) {
            std::snprintf(head, sizeof head, "P5\n%u %u\n65535\n", p->nWidth, p->nHeight);
            out = head;
            for (size_t i = 0; i < n; ++i) {  // PNM stores 16-bit samples big-endian
                out.push_back(static_cast<char>(p->pData[2 * i + 1]));
                out.push_back(static_cast<char>(p->pData[2 * i]));
            }
        } else if (p->enPixelType == QXSIM_PIXEL_RGB8_PLANAR && p->nDataLen / 3 >= n) {
            // Planar RGB, with all R, then all G, then all B, is interleaved per pixel. For a 2 x
            // 1 image, R0 R1 G0 G1 B0 B1 becomes R0 G0 B0 R1 G1 B1.
            std::snprintf(head, sizeof head, "P6\n%u %u\n255\n", p->nWidth, p->nHeight);
            out = head;
            for (size_t i = 0; i < n; ++i)
                for (int k = 0; k < 3; ++k) out.push_back(static_cast<char>(p->pData[k * n + i]));
        } else {
            return c.ret(QX_CC_E_PARAMETER);
        }
    } else {
        return c.ret(QX_CC_E_PARAMETER);
    }
    // A file that cannot be opened or written is reported with the same parameter code as a bad
    // argument.
    return c.ret(writeFile(p->pFileName, out.data(), out.size()) ? 0 : QX_CC_E_PARAMETER);
}

}  // namespace

// ================================================================== discovery

QXCC_API unsigned int QX_CC_GetSDKVersion(void) {
    // Has no fault check and no failure path; the journal line only records the call.
    Call c("QX_CC_GetSDKVersion");
    c.ret(kVersion);
    return kVersion;
}

// The layer type must be a non-zero mask of the GigE and USB bits alone; for example, GIGE|USB
// lists both kinds. Absent cameras are skipped.
QXCC_API int QX_CC_EnumDevices(unsigned int nTLayerType, _QX_CC_DEVICE_INFO_LIST_* pstDevList) {
    Call c("QX_CC_EnumDevices");
    c.args("%#x", nTLayerType);
    QXCC_FAULT(c, nullptr);
    if (pstDevList == nullptr || nTLayerType == 0 || (nTLayerType & ~(QX_CC_GIGE_DEVICE | QX_CC_USB_DEVICE)) != 0)
        return c.ret(QX_CC_E_PARAMETER);
    World& w = World::get();
    std::lock_guard<std::mutex> lk(w.mu);
    w.ensureDefaultsLocked();
    uint32_t n = 0;
    for (auto& cam : w.cameras) {
        // Cameras past QX_CC_MAX_DEVICE_NUM are skipped rather than written out of bounds. The
        // list holds pointers to the world's own records, not copies.
        if (!cam->present || (cam->desc.transport & nTLayerType) == 0 || n == QX_CC_MAX_DEVICE_NUM) continue;
        pstDevList->pDeviceInfo[n++] = cam->record.get();
    }
    // Unused slots are nulled, so a caller scanning the whole array never meets a pointer left
    // over from an earlier enumeration.
    for (uint32_t i = n; i < QX_CC_MAX_DEVICE_NUM; ++i) pstDevList->pDeviceInfo[i] = nullptr;
    pstDevList->nDeviceNum = n;
    c.args("-> %u devices", n);
    return c.ret(0);
}

#ifndef QXSIM_OMIT_ACCESS_CHECK
// The serial is extracted before the fault check so that even a faulted call journals which device
// was asked for.
QXCC_API bool QX_CC_IsDeviceAccessible(const _QX_CC_DEVICE_INFO_* pstDevInfo, unsigned int nAccessMode) {
    Call c("QX_CC_IsDeviceAccessible");
    uint32_t code;
    bool ok = false;
    size_t width = 0;
    std::string serial = pstDevInfo ? recordSerial(pstDevInfo, &width) : std::string();
    c.args("\"%s\", %u", serial.c_str(), nAccessMode);
    // A fault turns into false and journals 0; the fault code itself is not reported, since the
    // function returns only a bool.
    if (c.fault(nullptr, &code)) {
        c.ret(0);
        return false;
    }
    // Access modes 1..7 are accepted, as in QX_CC_OpenDevice. A device counts as accessible when
    // it is found and no handle has it open.
    if (pstDevInfo != nullptr && width != 0 && nAccessMode >= 1 && nAccessMode <= 7) {
        World& w = World::get();
        std::lock_guard<std::mutex> lk(w.mu);
        w.ensureDefaultsLocked();
        auto cam = w.findBySerialLocked(serial.c_str(), width);
        ok = cam && cam->opened_by == nullptr;
    }
    c.ret(ok ? 1 : 0);
    return ok;
}
#endif

// Creates a handle without opening the device; QX_CC_OpenDevice must follow before node, memory or
// file calls pass need_open.
QXCC_API int QX_CC_CreateHandle(void** handle, const _QX_CC_DEVICE_INFO_* pstDevInfo) {
    Call c("QX_CC_CreateHandle");
    size_t width = 0;
    std::string serial = pstDevInfo ? recordSerial(pstDevInfo, &width) : std::string();
    c.args("\"%s\"", serial.c_str());
    QXCC_FAULT(c, nullptr);
    if (handle == nullptr || pstDevInfo == nullptr || width == 0) return c.ret(QX_CC_E_PARAMETER);
    World& w = World::get();
    std::lock_guard<std::mutex> lk(w.mu);
    w.ensureDefaultsLocked();
    auto cam = w.findBySerialLocked(serial.c_str(), width);
    // The record's layer type must match the camera's transport, so a record edited to the other
    // type is refused.
    if (!cam || cam->desc.transport != pstDevInfo->nTLayerType) return c.ret(QX_CC_E_PARAMETER);
    auto h = std::make_shared<HandleCore>();
    // Handles are numbered from a world-wide counter. The map is keyed by the raw pointer handed
    // out, which is what findHandle is given on later calls.
    h->serial_no = w.next_handle++;
    h->cam = cam;
    // The map entry, not the caller, keeps the handle alive until QX_CC_DestroyHandle erases it.
    w.handles[h.get()] = h;
    *handle = h.get();
    return c.ret(0);
}

QXCC_API int QX_CC_DestroyHandle(void* handle) {
    Call c("QX_CC_DestroyHandle", handle);
    QXCC_FAULT(c, nullptr);
    if (!c.h) return c.ret(QX_CC_E_HANDLE);
    {
        std::lock_guard<std::mutex> lk(World::get().mu);
        // The map entry goes first, under the world lock, so later calls with this pointer no
        // longer find it. handleDestroy then runs on c.h without the world lock held.
        World::get().handles.erase(handle);
    }
    handleDestroy(c.h);
    return c.ret(0);
}

QXCC_API int QX_CC_OpenDevice(void* handle, unsigned int nAccessMode, unsigned short nSwitchoverKey) {
    Call c("QX_CC_OpenDevice", handle);
    c.args("%u, %u", nAccessMode, nSwitchoverKey);
    QXCC_FAULT(c, nullptr);
    if (!c.h) return c.ret(QX_CC_E_HANDLE);
    // nSwitchoverKey is only journalled; the mode must lie in 1..7.
    if (nAccessMode < 1 || nAccessMode > 7) return c.ret(QX_CC_E_PARAMETER);
    return c.ret(handleOpen(c.h));
}

QXCC_API int QX_CC_CloseDevice(void* handle) {
    Call c("QX_CC_CloseDevice", handle);
    QXCC_FAULT(c, nullptr);
    if (!c.h) return c.ret(QX_CC_E_HANDLE);
    return c.ret(handleClose(c.h));
}

QXCC_API int QX_CC_GetDeviceInfo(void* handle, _QX_CC_DEVICE_INFO_* pstDevInfo) {
    Call c("QX_CC_GetDeviceInfo", handle);
    QXCC_FAULT(c, nullptr);
    if (!c.h) return c.ret(QX_CC_E_HANDLE);
    if (pstDevInfo == nullptr) return c.ret(QX_CC_E_PARAMETER);
    std::lock_guard<std::mutex> lk(World::get().mu);
    // The whole record is copied under the world lock, so it cannot change halfway through the
    // copy.
    if (!c.h->cam->present) return c.ret(QX_CC_E_PRECONDITION);
    std::memcpy(pstDevInfo, c.h->cam->record.get(), sizeof *pstDevInfo);
    return c.ret(0);
}

// ================================================================== acquisition

QXCC_API int QX_CC_StartGrabbing(void* handle) {
    Call c("QX_CC_StartGrabbing", handle);
    QXCC_FAULT(c, nullptr);
    if (!c.h) return c.ret(QX_CC_E_HANDLE);
    return c.ret(handleStart(c.h));
}

QXCC_API int QX_CC_StopGrabbing(void* handle) {
    Call c("QX_CC_StopGrabbing", handle);
    QXCC_FAULT(c, nullptr);
    if (!c.h) return c.ret(QX_CC_E_HANDLE);
    return c.ret(handleStop(c.h));
}

QXCC_API int QX_CC_SetImageNodeNum(void* handle, unsigned int nNum) {
    Call c("QX_CC_SetImageNodeNum", handle);
    c.args("%u", nNum);
    QXCC_FAULT(c, nullptr);
    if (uint32_t r = c.need_open()) return c.ret(r);
    // The order is open check, then range 1..64, then not-grabbing, so a closed device reports the
    // call-order or precondition code before a bad count.
    if (nNum < 1 || nNum > 64) return c.ret(QX_CC_E_PARAMETER);
    std::lock_guard<std::mutex> lk(c.h->m);
    if (c.h->grabbing) return c.ret(QX_CC_E_CALLORDER);
    c.h->node_num = nNum;
    return c.ret(0);
}

QXCC_API int QX_CC_GetImageBuffer(void* handle, _QX_FRAME_OUT_* pFrame, unsigned int nMsec) {
    Call c("QX_CC_GetImageBuffer", handle);
    c.args("%u", nMsec);
    QXCC_FAULT(c, nullptr);
    if (!c.h) return c.ret(QX_CC_E_HANDLE);
    uint32_t r = handleGetBuffer(c.h, pFrame, nMsec);
    // The frame number is appended only on success; pFrame is read here only then.
    if (r == 0) c.args("-> frame %u", pFrame->stFrameInfo.nFrameNum);
    return c.ret(r);
}

QXCC_API int QX_CC_FreeImageBuffer(void* handle, _QX_FRAME_OUT_* pFrame) {
    Call c("QX_CC_FreeImageBuffer", handle);
    QXCC_FAULT(c, nullptr);
    if (!c.h) return c.ret(QX_CC_E_HANDLE);
    return c.ret(handleFreeBuffer(c.h, pFrame));
}

QXCC_API int QX_CC_GetOneFrameTimeout(void* handle, unsigned char* pData, unsigned int nDataSize,
                                      _QX_FRAME_OUT_INFO_EX_* pFrameInfo, unsigned int nMsec) {
    Call c("QX_CC_GetOneFrameTimeout", handle);
    c.args("%u, %u", nDataSize, nMsec);
    QXCC_FAULT(c, nullptr);
    if (!c.h) return c.ret(QX_CC_E_HANDLE);
    return c.ret(handleOneFrame(c.h, pData, nDataSize, pFrameInfo, nMsec));
}

#ifndef QXSIM_OMIT_REQUIRED
// The required-name entry point that the QXSIM_OMIT_REQUIRED variant leaves out.
QXCC_API int QX_CC_ClearImageBuffer(void* handle) {
    Call c("QX_CC_ClearImageBuffer", handle);
    QXCC_FAULT(c, nullptr);
    if (!c.h) return c.ret(QX_CC_E_HANDLE);
    return c.ret(handleClearBuffers(c.h));
}
#endif

QXCC_API int QX_CC_RegisterImageCallBackEx(void* handle, QX_CC_ImageCallBackEx cbOutput, void* pUser) {
    Call c("QX_CC_RegisterImageCallBackEx", handle);
    c.args("%s", cbOutput ? "cb" : "null");
    QXCC_FAULT(c, nullptr);
    if (!c.h) return c.ret(QX_CC_E_HANDLE);
    return c.ret(handleRegisterImage(c.h, cbOutput, pUser));
}

QXCC_API int QX_CC_RegisterExceptionCallBack(void* handle, QX_CC_ExceptionCallBack cbException, void* pUser) {
    Call c("QX_CC_RegisterExceptionCallBack", handle);
    c.args("%s", cbException ? "cb" : "null");
    QXCC_FAULT(c, nullptr);
    if (!c.h) return c.ret(QX_CC_E_HANDLE);
    return c.ret(handleRegisterException(c.h, cbException, pUser));
}

QXCC_API int QX_CC_RegisterEventCallBackEx(void* handle, const char* pEventName, QX_CC_EventCallBackEx cbEvent,
                                           void* pUser) {
    Call c("QX_CC_RegisterEventCallBackEx", handle);
    c.args("\"%s\", %s", q(pEventName), cbEvent ? "cb" : "null");
    // The fault is keyed by the event name, so a fault can target one event; the all-events form
    // keys on nullptr instead.
    QXCC_FAULT(c, pEventName);
    if (!c.h) return c.ret(QX_CC_E_HANDLE);
    if (pEventName == nullptr || pEventName[0] == 0) return c.ret(QX_CC_E_PARAMETER);
    return c.ret(handleRegisterEvent(c.h, pEventName, cbEvent, pUser));
}

QXCC_API int QX_CC_RegisterAllEventCallBack(void* handle, QX_CC_EventCallBackEx cbEvent, void* pUser) {
    Call c("QX_CC_RegisterAllEventCallBack", handle);
    c.args("%s", cbEvent ? "cb" : "null");
    QXCC_FAULT(c, nullptr);
    if (!c.h) return c.ret(QX_CC_E_HANDLE);
    // A null event name registers for all events through the same handleRegisterEvent path.
    return c.ret(handleRegisterEvent(c.h, nullptr, cbEvent, pUser));
}

QXCC_API int QX_CC_GetAllMatchInfo(void* handle, _QX_CC_ALL_MATCH_INFO_* pstInfo) {
    Call c("QX_CC_GetAllMatchInfo", handle);
    QXCC_FAULT(c, nullptr);
    if (uint32_t r = c.need_open()) return c.ret(r);
    if (pstInfo == nullptr || pstInfo->pInfo == nullptr) return c.ret(QX_CC_E_PARAMETER);
    // Only the frame-statistics type is served; any other type is unsupported rather than a
    // parameter error.
    if (pstInfo->nType != QX_CC_MATCH_TYPE_FRAME_STATS) return c.ret(QX_CC_E_SUPPORT);
    if (pstInfo->nInfoSize < sizeof(_QX_CC_FRAME_STATS_)) return c.ret(QX_CC_E_PARAMETER);
    _QX_CC_FRAME_STATS_ st{};
    {
        std::lock_guard<std::mutex> lk(c.h->m);
        // Both counters are read under one handle lock, so they come from the same moment.
        st.nFramesDelivered = c.h->delivered;
        st.nFramesLost = c.h->lost;
    }
    std::memcpy(pstInfo->pInfo, &st, sizeof st);
    return c.ret(0);
}

QXCC_API int QX_CC_DisplayOneFrame(void* handle, void* pstDisplayInfo) {
    Call c("QX_CC_DisplayOneFrame", handle);
    QXCC_FAULT(c, nullptr);
    if (!c.h) return c.ret(QX_CC_E_HANDLE);
    (void)pstDisplayInfo;
    // Reached only for a known handle and when no fault is injected.
    return c.ret(QX_CC_E_SUPPORT);  // no display on a virtual camera
}

QXCC_API int QX_CC_SaveImageEx(void* handle, _QX_CC_SAVE_IMAGE_PARAM_* pstParam) {
    Call c("QX_CC_SaveImageEx", handle);
    // The handle is only named in the journal: saveImage never checks it, so both save entry
    // points work without an open device.
    return saveImage(c, pstParam);
}

QXCC_API int QX_CC_SaveImageEx2(void* handle, _QX_CC_SAVE_IMAGE_PARAM_* pstParam) {
    Call c("QX_CC_SaveImageEx2", handle);
    return saveImage(c, pstParam);
}

// ================================================================== nodes

#define QXCC_NODE_PROLOGUE(c, key)                           \
    QXCC_FAULT(c, key);                                      \
    if (uint32_t r_ = (c).need_open()) return (c).ret(r_);   \
    if ((key) == nullptr) return (c).ret(QX_CC_E_PARAMETER); \
    const bool grabbing_ = (c).grabbing();                   \
    std::lock_guard<std::mutex> wl_(World::get().mu);        \
    Camera& cam_ = *(c).h->cam

QXCC_API int QX_CC_SetIntValue(void* handle, const char* strKey, unsigned int nValue) {
    Call c("QX_CC_SetIntValue", handle);
    c.args("\"%s\", %u", q(strKey), nValue);
    QXCC_NODE_PROLOGUE(c, strKey);
    return c.ret(nodeSetInt(cam_, strKey, static_cast<int64_t>(nValue), grabbing_));
}

QXCC_API int QX_CC_GetIntValue(void* handle, const char* strKey, _QX_CC_INTVALUE_* pstValue) {
    Call c("QX_CC_GetIntValue", handle);
    c.args("\"%s\"", q(strKey));
    QXCC_NODE_PROLOGUE(c, strKey);
    if (pstValue == nullptr) return c.ret(QX_CC_E_PARAMETER);
    Node* n;
    if (uint32_t r = nodeLookup(cam_, strKey, QX_IFT_IInteger, &n, false, grabbing_)) return c.ret(r);
    // Only the low 32 bits reach the caller: an ival of 0x100000005 reads back as 5.
    pstValue->nCurValue = static_cast<uint32_t>(n->ival);  // low 32 bits of each
    pstValue->nMax = static_cast<uint32_t>(n->imax);
    pstValue->nMin = static_cast<uint32_t>(n->imin);
    pstValue->nInc = static_cast<uint32_t>(n->iinc);
    c.args("-> %" PRId64, n->ival);
    return c.ret(0);
}

#ifndef QXSIM_OMIT_INT64
QXCC_API int QX_CC_SetIntValueEx(void* handle, const char* strKey, int64_t nValue) {
    Call c("QX_CC_SetIntValueEx", handle);
    c.args("\"%s\", %" PRId64, q(strKey), nValue);
    QXCC_NODE_PROLOGUE(c, strKey);
    return c.ret(nodeSetInt(cam_, strKey, nValue, grabbing_));
}

QXCC_API int QX_CC_GetIntValueEx(void* handle, const char* strKey, _QX_CC_INTVALUE_EX_* pstValue) {
    Call c("QX_CC_GetIntValueEx", handle);
    c.args("\"%s\"", q(strKey));
    QXCC_NODE_PROLOGUE(c, strKey);
    if (pstValue == nullptr) return c.ret(QX_CC_E_PARAMETER);
    Node* n;
    if (uint32_t r = nodeLookup(cam_, strKey, QX_IFT_IInteger, &n, false, grabbing_)) return c.ret(r);
    pstValue->nCurValue = n->ival;
    pstValue->nMax = n->imax;
    pstValue->nMin = n->imin;
    pstValue->nInc = n->iinc;
    c.args("-> %" PRId64, n->ival);
    return c.ret(0);
}
#endif

QXCC_API int QX_CC_SetEnumValue(void* handle, const char* strKey, unsigned int nValue) {
    Call c("QX_CC_SetEnumValue", handle);
    c.args("\"%s\", %u", q(strKey), nValue);
    QXCC_NODE_PROLOGUE(c, strKey);
    return c.ret(nodeSetEnum(cam_, strKey, nValue, grabbing_));
}

QXCC_API int QX_CC_SetEnumValueByString(void* handle, const char* strKey, const char* strValue) {
    Call c("QX_CC_SetEnumValueByString", handle);
    c.args("\"%s\", \"%s\"", q(strKey), q(strValue));
    QXCC_NODE_PROLOGUE(c, strKey);
    if (strValue == nullptr) return c.ret(QX_CC_E_PARAMETER);
    Node* n;
    if (uint32_t r = nodeLookup(cam_, strKey, QX_IFT_IEnumeration, &n, true, grabbing_)) return c.ret(r);
    // The text is matched against entry names, and the entry's number is then set through
    // nodeSetEnum, which applies the same checks as QX_CC_SetEnumValue. No match gives
    // QX_CC_E_GC_RANGE.
    for (auto& e : n->entries)
        if (e.second == strValue) return c.ret(nodeSetEnum(cam_, strKey, e.first, grabbing_));
    return c.ret(QX_CC_E_GC_RANGE);
}

QXCC_API int QX_CC_GetEnumValue(void* handle, const char* strKey, _QX_CC_ENUMVALUE_* pstValue) {
    Call c("QX_CC_GetEnumValue", handle);
    c.args("\"%s\"", q(strKey));
    QXCC_NODE_PROLOGUE(c, strKey);
    if (pstValue == nullptr) return c.ret(QX_CC_E_PARAMETER);
    Node* n;
    if (uint32_t r = nodeLookup(cam_, strKey, QX_IFT_IEnumeration, &n, false, grabbing_)) return c.ret(r);
    std::memset(pstValue, 0, sizeof *pstValue);
    pstValue->nCurValue = static_cast<uint32_t>(n->ival);
    // Entries beyond QX_CC_MAX_ENUM_ENTRIES are dropped from the supported list; the current value
    // is reported regardless.
    for (auto& e : n->entries)
        if (pstValue->nSupportedNum < QX_CC_MAX_ENUM_ENTRIES)
            pstValue->nSupportValue[pstValue->nSupportedNum++] = e.first;
    c.args("-> %u", pstValue->nCurValue);
    return c.ret(0);
}

QXCC_API int QX_CC_SetFloatValue(void* handle, const char* strKey, float fValue) {
    Call c("QX_CC_SetFloatValue", handle);
    c.args("\"%s\", %.9g", q(strKey), static_cast<double>(fValue));
    QXCC_NODE_PROLOGUE(c, strKey);
    return c.ret(nodeSetFloat(cam_, strKey, fValue, grabbing_));
}

QXCC_API int QX_CC_GetFloatValue(void* handle, const char* strKey, _QX_CC_FLOATVALUE_* pstValue) {
    Call c("QX_CC_GetFloatValue", handle);
    c.args("\"%s\"", q(strKey));
    QXCC_NODE_PROLOGUE(c, strKey);
    if (pstValue == nullptr) return c.ret(QX_CC_E_PARAMETER);
    Node* n;
    if (uint32_t r = nodeLookup(cam_, strKey, QX_IFT_IFloat, &n, false, grabbing_)) return c.ret(r);
    std::memset(pstValue, 0, sizeof *pstValue);
    // The stored doubles are narrowed to float for this interface.
    pstValue->fCurValue = static_cast<float>(n->fval);
    pstValue->fMax = static_cast<float>(n->fmax);
    pstValue->fMin = static_cast<float>(n->fmin);
    c.args("-> %.9g", n->fval);
    return c.ret(0);
}

QXCC_API int QX_CC_SetStringValue(void* handle, const char* strKey, const char* strValue) {
    Call c("QX_CC_SetStringValue", handle);
    c.args("\"%s\", \"%s\"", q(strKey), q(strValue));
    QXCC_NODE_PROLOGUE(c, strKey);
    return c.ret(nodeSetString(cam_, strKey, strValue, grabbing_));
}

QXCC_API int QX_CC_GetStringValue(void* handle, const char* strKey, _QX_CC_STRINGVALUE_* pstValue) {
    Call c("QX_CC_GetStringValue", handle);
    c.args("\"%s\"", q(strKey));
    QXCC_NODE_PROLOGUE(c, strKey);
    if (pstValue == nullptr) return c.ret(QX_CC_E_PARAMETER);
    Node* n;
    if (uint32_t r = nodeLookup(cam_, strKey, QX_IFT_IString, &n, false, grabbing_)) return c.ret(r);
    std::memset(pstValue, 0, sizeof *pstValue);
    // snprintf cuts a value longer than chCurValue and always terminates it.
    std::snprintf(pstValue->chCurValue, sizeof pstValue->chCurValue, "%s", n->sval.c_str());
    pstValue->nMaxLength = static_cast<int64_t>(n->smax);
    c.args("-> \"%s\"", pstValue->chCurValue);
    return c.ret(0);
}

QXCC_API int QX_CC_SetBoolValue(void* handle, const char* strKey, bool bValue) {
    Call c("QX_CC_SetBoolValue", handle);
    c.args("\"%s\", %d", q(strKey), bValue ? 1 : 0);
    QXCC_NODE_PROLOGUE(c, strKey);
    return c.ret(nodeSetBool(cam_, strKey, bValue, grabbing_));
}

QXCC_API int QX_CC_GetBoolValue(void* handle, const char* strKey, bool* pbValue) {
    Call c("QX_CC_GetBoolValue", handle);
    c.args("\"%s\"", q(strKey));
    QXCC_NODE_PROLOGUE(c, strKey);
    if (pbValue == nullptr) return c.ret(QX_CC_E_PARAMETER);
    Node* n;
    if (uint32_t r = nodeLookup(cam_, strKey, QX_IFT_IBoolean, &n, false, grabbing_)) return c.ret(r);
    *pbValue = n->name == "ChunkEnable" ? cam_.chunk_enable[cam_.chunk_selector] : n->bval;
    c.args("-> %d", *pbValue ? 1 : 0);
    return c.ret(0);
}

QXCC_API int QX_CC_SetCommandValue(void* handle, const char* strKey) {
    Call c("QX_CC_SetCommandValue", handle);
    c.args("\"%s\"", q(strKey));
    QXCC_NODE_PROLOGUE(c, strKey);
    Node* n;
    if (uint32_t r = nodeLookup(cam_, strKey, QX_IFT_ICommand, &n, true, grabbing_)) return c.ret(r);
    // A software trigger makes a frame only in software-trigger mode; in any
    // other mode the camera ignores it.
    if (n->name == "TriggerSoftware" && cam_.nodes["TriggerMode"].ival == 1 && cam_.nodes["TriggerSource"].ival == 7)
        handleTrigger(c.h, 1);
    return c.ret(0);
}

QXCC_API int QX_CC_InvalidateNodes(void* handle) {
    Call c("QX_CC_InvalidateNodes", handle);
    QXCC_FAULT(c, nullptr);
    if (uint32_t r = c.need_open()) return c.ret(r);
    // Requires an open device so that the call order matches the other node calls.
    return c.ret(0);  // node values are never cached
}

QXCC_API int QX_XML_GetNodeAccessMode(void* handle, const char* strName, unsigned int* penAccessMode) {
    Call c("QX_XML_GetNodeAccessMode", handle);
    c.args("\"%s\"", q(strName));
    QXCC_NODE_PROLOGUE(c, strName);
    if (penAccessMode == nullptr) return c.ret(QX_CC_E_PARAMETER);
    auto it = cam_.nodes.find(strName);
    if (it == cam_.nodes.end()) return c.ret(QX_CC_E_GC_ARGUMENT);
    const Node& n = it->second;
    const bool usb = cam_.desc.transport == QXSIM_TRANSPORT_USB;
    // A node the camera's transport does not carry reads as not available. A read-write node
    // locked while grabbing reads as read-only during grabbing, which matches the refusals of the
    // setters.
    uint32_t mode = (usb ? n.usb : n.gige) ? n.access : static_cast<uint32_t>(QX_AM_NA);
    if (mode == QX_AM_RW && n.locked_while_grabbing && grabbing_) mode = QX_AM_RO;
    *penAccessMode = mode;
    c.args("-> %u", mode);
    return c.ret(0);
}

QXCC_API int QX_XML_GetNodeInterfaceType(void* handle, const char* strName, unsigned int* penType) {
    Call c("QX_XML_GetNodeInterfaceType", handle);
    c.args("\"%s\"", q(strName));
    QXCC_NODE_PROLOGUE(c, strName);
    (void)grabbing_;
    if (penType == nullptr) return c.ret(QX_CC_E_PARAMETER);
    auto it = cam_.nodes.find(strName);
    if (it == cam_.nodes.end()) return c.ret(QX_CC_E_GC_ARGUMENT);
    *penType = it->second.type;
    c.args("-> %u", *penType);
    return c.ret(0);
}

QXCC_API int QX_XML_GetGenICamXML(void* handle, unsigned char* pData, unsigned int nDataSize, unsigned int* pnDataLen) {
    Call c("QX_XML_GetGenICamXML", handle);
    c.args("%u", nDataSize);
    QXCC_FAULT(c, nullptr);
    if (uint32_t r = c.need_open()) return c.ret(r);
    if (pnDataLen == nullptr) return c.ret(QX_CC_E_PARAMETER);
    std::string x;
    {
        std::lock_guard<std::mutex> lk(World::get().mu);
        x = descriptionXml(*c.h->cam);
    }
    // The length counts the terminator: it is the buffer size needed.
    *pnDataLen = static_cast<unsigned int>(x.size() + 1);
    // Callers can pass a null buffer to learn the size: for 1000 characters of XML, *pnDataLen
    // becomes 1001 and a 1000-byte buffer is refused.
    if (pData == nullptr || nDataSize < x.size() + 1)
        return c.ret(QX_CC_E_PARAMETER);  // *pnDataLen says how much is needed
    std::memcpy(pData, x.c_str(), x.size() + 1);
    return c.ret(0);
}

// ================================================================== memory and files

QXCC_API int QX_CC_ReadMemory(void* handle, void* pBuffer, int64_t nAddress, int64_t nLength) {
    Call c("QX_CC_ReadMemory", handle);
    c.args("%#" PRIx64 ", %" PRId64, nAddress, nLength);
    QXCC_FAULT(c, nullptr);
    if (uint32_t r = c.need_open()) return c.ret(r);
    std::lock_guard<std::mutex> lk(World::get().mu);
    auto& regs = c.h->cam->registers;
    // The end check is written as a subtraction: with nLength already at most the size, it cannot
    // overflow. With 4096 registers, address 3996 and length 100 pass; address 4000 and length 100
    // are refused.
    if (pBuffer == nullptr || nAddress < 0 || nLength <= 0 || nLength > static_cast<int64_t>(regs.size()) ||
        nAddress > static_cast<int64_t>(regs.size()) - nLength)
        return c.ret(QX_CC_E_PARAMETER);
    std::memcpy(pBuffer, regs.data() + nAddress, static_cast<size_t>(nLength));
    return c.ret(0);
}

QXCC_API int QX_CC_WriteMemory(void* handle, const void* pBuffer, int64_t nAddress, int64_t nLength) {
    Call c("QX_CC_WriteMemory", handle);
    c.args("%#" PRIx64 ", %" PRId64, nAddress, nLength);
    QXCC_FAULT(c, nullptr);
    if (uint32_t r = c.need_open()) return c.ret(r);
    std::lock_guard<std::mutex> lk(World::get().mu);
    auto& regs = c.h->cam->registers;
    if (pBuffer == nullptr || nAddress < 0 || nLength <= 0 || nLength > static_cast<int64_t>(regs.size()) ||
        nAddress > static_cast<int64_t>(regs.size()) - nLength)
        return c.ret(QX_CC_E_PARAMETER);
    std::memcpy(regs.data() + nAddress, pBuffer, static_cast<size_t>(nLength));
    return c.ret(0);
}

#ifndef QXSIM_OMIT_FILE_ACCESS
QXCC_API int QX_CC_FileAccessRead(void* handle, _QX_CC_FILE_ACCESS_T* pstFileAccess) {
    Call c("QX_CC_FileAccessRead", handle);
    const char* dev = pstFileAccess ? pstFileAccess->pDevFileName : nullptr;
    c.args("\"%s\", \"%s\"", q(dev), q(pstFileAccess ? pstFileAccess->pUserFileName : nullptr));
    // The fault is keyed by the device file name, so one file's transfer can be failed alone.
    QXCC_FAULT(c, dev);
    if (uint32_t r = c.need_open()) return c.ret(r);
    if (pstFileAccess == nullptr || dev == nullptr || pstFileAccess->pUserFileName == nullptr)
        return c.ret(QX_CC_E_PARAMETER);
    std::vector<uint8_t> data;
    QXSIM_FILE_HOOK hook = nullptr;
    void* hook_user = nullptr;
    {
        std::lock_guard<std::mutex> lk(World::get().mu);
        auto it = c.h->cam->files.find(dev);
        if (it == c.h->cam->files.end()) return c.ret(QX_CC_E_PARAMETER);
        // The contents and the hook are taken under the world lock; the copy lets the host file be
        // written after the lock is released.
        data = it->second;
        hook = World::get().file_read_hook;
        hook_user = World::get().file_read_user;
    }
    {
        std::lock_guard<std::mutex> lk(c.h->m);
        // Progress shows the full size with nothing done until the host file is written, and it
        // stays that way if writing fails.
        c.h->file_total = static_cast<int64_t>(data.size());
        c.h->file_done = 0;
    }
    // The hook runs with no lock held and before the host file is created, so it can act on the
    // path first.
    if (hook != nullptr) hook(pstFileAccess->pUserFileName, hook_user);
    if (!writeFile(pstFileAccess->pUserFileName, data.data(), data.size())) return c.ret(QX_CC_E_PARAMETER);
    std::lock_guard<std::mutex> lk(c.h->m);
    c.h->file_done = c.h->file_total;
    return c.ret(0);
}

QXCC_API int QX_CC_FileAccessWrite(void* handle, _QX_CC_FILE_ACCESS_T* pstFileAccess) {
    Call c("QX_CC_FileAccessWrite", handle);
    const char* dev = pstFileAccess ? pstFileAccess->pDevFileName : nullptr;
    c.args("\"%s\", \"%s\"", q(dev), q(pstFileAccess ? pstFileAccess->pUserFileName : nullptr));
    QXCC_FAULT(c, dev);
    if (uint32_t r = c.need_open()) return c.ret(r);
    // An empty device name is refused here, where QX_CC_FileAccessRead simply finds no such file.
    if (pstFileAccess == nullptr || dev == nullptr || dev[0] == 0 || pstFileAccess->pUserFileName == nullptr)
        return c.ret(QX_CC_E_PARAMETER);
    std::vector<uint8_t> data;
    if (!readFile(pstFileAccess->pUserFileName, &data, kMaxDeviceFile)) return c.ret(QX_CC_E_PARAMETER);
    {
        std::lock_guard<std::mutex> lk(World::get().mu);
        // Creates the device file or replaces it whole; progress jumps straight to complete
        // because the copy is already done.
        c.h->cam->files[dev] = data;
    }
    std::lock_guard<std::mutex> lk(c.h->m);
    c.h->file_total = c.h->file_done = static_cast<int64_t>(data.size());
    return c.ret(0);
}
#endif

QXCC_API int QX_CC_GetFileAccessProgress(void* handle, _QX_CC_FILE_ACCESS_PROGRESS_T* pstProgress) {
    Call c("QX_CC_GetFileAccessProgress", handle);
    QXCC_FAULT(c, nullptr);
    if (uint32_t r = c.need_open()) return c.ret(r);
    if (pstProgress == nullptr) return c.ret(QX_CC_E_PARAMETER);
    std::lock_guard<std::mutex> lk(c.h->m);
    std::memset(pstProgress, 0, sizeof *pstProgress);
    // Reports the last transfer made through this handle, or 0 of 0 before any.
    pstProgress->nCompleted = c.h->file_done;
    pstProgress->nTotal = c.h->file_total;
    return c.ret(0);
}

#ifndef QXSIM_OMIT_FEATURE_LOAD
QXCC_API int QX_CC_FeatureLoad(void* handle, const char* pFileName) {
    Call c("QX_CC_FeatureLoad", handle);
    c.args("\"%s\"", q(pFileName));
    QXCC_FAULT(c, nullptr);
    if (uint32_t r = c.need_open()) return c.ret(r);
    if (pFileName == nullptr) return c.ret(QX_CC_E_PARAMETER);
    std::vector<uint8_t> data;
    if (!readFile(pFileName, &data, 1u << 20)) return c.ret(QX_CC_E_PARAMETER);
    // Every line of a saved file ends with its line feed: a file whose last
    // line has none was cut short, and that line may hold a value with
    // digits missing.
    if (data.empty() || data.back() != '\n') return c.ret(QX_CC_E_PARAMETER);
    std::istringstream in(std::string(data.begin(), data.end()));
    std::string line;
    // Only the first line must start with the header; text after "QxCameraFeatures 1" on that line
    // is ignored.
    if (!std::getline(in, line) || line.rfind("QxCameraFeatures 1", 0) != 0) return c.ret(QX_CC_E_PARAMETER);
    // Read before the world lock is taken, for the same lock order as the node prologue.
    const bool grabbing = c.grabbing();
    std::lock_guard<std::mutex> lk(World::get().mu);
    Camera& cam = *c.h->cam;
    // A file with a value the camera refuses is refused as a whole: the
    // values its other lines set are taken back.
    const std::map<std::string, Node> savedNodes = cam.nodes;
    const uint32_t savedSelector = cam.chunk_selector;
    const std::map<uint32_t, bool> savedEnable = cam.chunk_enable;
    const float savedRate = cam.desc.frame_rate;
    char savedUser[sizeof cam.desc.user_name];
    // Besides the node map, the chunk state, the frame rate and the user name are the parts of the
    // camera that a refused file restores.
    std::memcpy(savedUser, cam.desc.user_name, sizeof savedUser);
    uint32_t first = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t eq = line.find('=');
        // Lines without '=' are skipped like comments. The name is everything before the first
        // '=', and the value is everything after it, untrimmed.
        if (eq == std::string::npos) continue;
        const std::string name = line.substr(0, eq), value = line.substr(eq + 1);
        auto it = cam.nodes.find(name);
        if (it == cam.nodes.end()) continue;  // a node of another model
        uint32_t r = 0;
        int64_t number = 0;
        double real = 0;
        switch (it->second.type) {
            case QX_IFT_IInteger:
                // An unparsable number is reported as a parameter error. A parsable one goes
                // through the same setter as QX_CC_SetIntValueEx, with the grabbing state read
                // earlier.
                r = parseInteger(value, &number) ? nodeSetInt(cam, name.c_str(), number, grabbing) : QX_CC_E_PARAMETER;
                break;
            case QX_IFT_IEnumeration:
                if (!parseInteger(value, &number))
                    r = QX_CC_E_PARAMETER;
                else if (number < 0 || number > static_cast<int64_t>(UINT32_MAX))
                    r = QX_CC_E_GC_RANGE;  // no entry of a 32-bit enumeration
                else
                    r = nodeSetEnum(cam, name.c_str(), static_cast<uint32_t>(number), grabbing);
                break;
            case QX_IFT_IFloat:
                // "Gain=3.5\r" parses as 3.5, because the carriage return is trimmed as a trailing
                // blank.
                r = parseReal(value, &real) ? nodeSetFloat(cam, name.c_str(), real, grabbing) : QX_CC_E_PARAMETER;
                break;
            case QX_IFT_IBoolean: {
                // After trimming, only the exact texts "1" and "0" are accepted; "true" or "01"
                // are refused.
                const std::string bit = value.substr(0, valueEnd(value, 0));
                r = bit == "1" || bit == "0" ? nodeSetBool(cam, name.c_str(), bit == "1", grabbing) : QX_CC_E_PARAMETER;
                break;
            }
            case QX_IFT_IString:
                // String values go to the setter as they stand, trailing blanks included.
                r = nodeSetString(cam, name.c_str(), value.c_str(), grabbing);
                break;
            default:
                break;
        }
        // Only the first failure is kept, and the later lines are still applied. The rollback
        // below then takes back every line, not just the ones after the failure.
        if (r != 0 && first == 0) first = r;
    }
    if (first != 0) {
        cam.nodes = savedNodes;
        cam.chunk_selector = savedSelector;
        cam.chunk_enable = savedEnable;
        cam.desc.frame_rate = savedRate;
        if (std::memcmp(savedUser, cam.desc.user_name, sizeof savedUser) != 0) {
            std::memcpy(cam.desc.user_name, savedUser, sizeof savedUser);
            // The record is rebuilt only when the user name actually changed, so enumerations see
            // the restored name.
            World::get().rebuildRecordLocked(cam);
        }
    }
    return c.ret(first);
}
#endif

QXCC_API int QX_CC_FeatureSave(void* handle, const char* pFileName) {
    Call c("QX_CC_FeatureSave", handle);
    c.args("\"%s\"", q(pFileName));
    QXCC_FAULT(c, nullptr);
    if (uint32_t r = c.need_open()) return c.ret(r);
    if (pFileName == nullptr) return c.ret(QX_CC_E_PARAMETER);
    std::string out = "QxCameraFeatures 1\n";
    {
        std::lock_guard<std::mutex> lk(World::get().mu);
        Camera& cam = *c.h->cam;
        out += std::string("# ") + cam.desc.model + " " + cam.desc.serial + "\n";
        const bool usb = cam.desc.transport == QXSIM_TRANSPORT_USB;
        // The selector is written before the value that depends on it.
        for (auto& [name, n] : cam.nodes) {
            // The chunk nodes are left out here and written below, as selector and enable pairs.
            if (!featureNode(n, usb) || name == "ChunkEnable" || name == "ChunkSelector") continue;
            // The loop follows the map's name order, so files come out sorted by node name.
            const std::string text = nodeText(cam, n);
            // One line per value: a text with a line break would read back
            // as a second line, setting whatever node it names.
            if (text.find('\n') != std::string::npos) return c.ret(QX_CC_E_PARAMETER);
            out += name + "=" + text + "\n";
        }
        for (auto& [sel, on] : cam.chunk_enable)
            out += "ChunkSelector=" + std::to_string(sel) + "\nChunkEnable=" + (on ? "1" : "0") + "\n";
        // The selector that was current is written last, so a load ends with it selected after
        // setting every pair.
        out += "ChunkSelector=" + std::to_string(cam.chunk_selector) + "\n";
    }
    return c.ret(writeFile(pFileName, out.data(), out.size()) ? 0 : QX_CC_E_PARAMETER);
}

QXCC_API int QX_CC_LocalUpgrade(void* handle, const void* pFilePathName) {
    Call c("QX_CC_LocalUpgrade", handle);
    const char* path = static_cast<const char*>(pFilePathName);
    c.args("\"%s\"", q(path));
    QXCC_FAULT(c, nullptr);
    if (uint32_t r = c.need_open()) return c.ret(r);
    if (path == nullptr) return c.ret(QX_CC_E_PARAMETER);
    std::vector<uint8_t> data;
    // An empty file is refused, as is one over 64 MiB; the check comes before the grabbing test.
    if (!readFile(path, &data, 64u << 20) || data.empty()) return c.ret(QX_CC_E_PARAMETER);
    if (c.grabbing()) return c.ret(QX_CC_E_CALLORDER);
    std::lock_guard<std::mutex> lk(World::get().mu);
    Camera& cam = *c.h->cam;
    // A negative progress means no upgrade has started. A new upgrade is refused while one stands
    // between 0 and 99, and allowed again once it has reached 100.
    if (cam.upgrade_progress >= 0 && cam.upgrade_progress < 100) return c.ret(QX_CC_E_CALLORDER);
    cam.upgrade_progress = 0;
    cam.pending_firmware.assign(data.begin(), data.end());
    return c.ret(0);
}

QXCC_API int QX_CC_GetUpgradeProcess(void* handle, unsigned int* pnProcess) {
    Call c("QX_CC_GetUpgradeProcess", handle);
    QXCC_FAULT(c, nullptr);
    if (uint32_t r = c.need_open()) return c.ret(r);
    if (pnProcess == nullptr) return c.ret(QX_CC_E_PARAMETER);
    std::lock_guard<std::mutex> lk(World::get().mu);
    Camera& cam = *c.h->cam;
    // The upgrade advances a quarter with every query: 0, 25, 50, 75, 100.
    if (cam.upgrade_progress < 0) {
        *pnProcess = 0;
    } else {
        *pnProcess = static_cast<unsigned int>(cam.upgrade_progress);
        if (cam.upgrade_progress < 100) {
            cam.upgrade_progress += 25;
            // The upgrade is counted on the query that moves progress from 75 to 100, once per
            // upgrade.
            if (cam.upgrade_progress == 100) ++cam.upgrades;
        }
    }
    c.args("-> %u", *pnProcess);
    return c.ret(0);
}

// ================================================================== GigE network

QXCC_API int QX_CC_GetOptimalPacketSize(void* handle) {
    Call c("QX_CC_GetOptimalPacketSize", handle);
    QXCC_FAULT(c, nullptr);
    if (uint32_t r = c.needGige()) return c.ret(r);
    if (uint32_t r = c.need_open()) return c.ret(r);
    // On success the packet size is the return value itself; failures return their code through
    // the same int.
    c.ret(8164);
    return 8164;
}

QXCC_API int QX_GIGE_SetResend(void* handle, unsigned int bEnable, unsigned int nMaxResendPercent,
                               unsigned int nResendTimeout) {
    Call c("QX_GIGE_SetResend", handle);
    c.args("%u, %u, %u", bEnable, nMaxResendPercent, nResendTimeout);
    QXCC_FAULT(c, nullptr);
    if (uint32_t r = c.needGige()) return c.ret(r);
    if (uint32_t r = c.need_open()) return c.ret(r);
    // Only the percentage is checked, and nothing is stored; the enable flag and timeout are only
    // journalled.
    if (nMaxResendPercent > 100) return c.ret(QX_CC_E_PARAMETER);
    return c.ret(0);
}

QXCC_API int QX_GIGE_SetGvcpTimeout(void* handle, unsigned int nMillisec) {
    Call c("QX_GIGE_SetGvcpTimeout", handle);
    c.args("%u", nMillisec);
    QXCC_FAULT(c, nullptr);
    if (uint32_t r = c.needGige()) return c.ret(r);
    if (uint32_t r = c.need_open()) return c.ret(r);
    // Accepts 0..10000 ms and keeps the value per handle, so each handle of the same camera reads
    // back its own.
    if (nMillisec > 10000) return c.ret(QX_CC_E_PARAMETER);
    std::lock_guard<std::mutex> lk(c.h->m);
    c.h->gvcp_timeout_ms = nMillisec;
    return c.ret(0);
}

QXCC_API int QX_GIGE_GetGvcpTimeout(void* handle, unsigned int* pnMillisec) {
    Call c("QX_GIGE_GetGvcpTimeout", handle);
    QXCC_FAULT(c, nullptr);
    if (uint32_t r = c.needGige()) return c.ret(r);
    if (uint32_t r = c.need_open()) return c.ret(r);
    if (pnMillisec == nullptr) return c.ret(QX_CC_E_PARAMETER);
    std::lock_guard<std::mutex> lk(c.h->m);
    *pnMillisec = c.h->gvcp_timeout_ms;
    return c.ret(0);
}

namespace {
// Network changes need a GigE camera that nobody else has open; the handle
// need not be opened.
uint32_t networkCheckLocked(Call& c) {
    // The caller holds the world mutex. Presence and the other-handle check read camera state that
    // open and close change under it.
    if (!c.h) return QX_CC_E_HANDLE;
    if (c.h->cam->desc.transport != QXSIM_TRANSPORT_GIGE) return QX_CC_E_SUPPORT;
    if (!c.h->cam->present) return QX_CC_E_PRECONDITION;
    if (c.h->cam->opened_by != nullptr && c.h->cam->opened_by != c.h.get()) return QX_CC_E_ACCESS_DENIED;
    return 0;
}
// Checks that the set bits form one run reaching the top bit. For 0xFFFFFF00, ~m + 1 is 0x100,
// which shares no bit with ~m, so the result is true. For 0xFF00FF00, 0x00FF0100 & 0x00FF00FF
// leaves 0x00FF0000, so the result is false. Zero is excluded first because ~0 + 1 wraps to 0.
bool contiguousMask(uint32_t m) { return m != 0 && ((~m + 1u) & ~m) == 0; }
}  // namespace

QXCC_API int QX_GIGE_ForceIp(void* handle, unsigned int nIP) {
    Call c("QX_GIGE_ForceIp", handle);
    c.args("%#x", nIP);
    QXCC_FAULT(c, nullptr);
    std::lock_guard<std::mutex> lk(World::get().mu);
    if (uint32_t r = networkCheckLocked(c)) return c.ret(r);
    // The two addresses rejected are all zeros and all ones; no other address is checked.
    if (nIP == 0 || nIP == 0xFFFFFFFFu) return c.ret(QX_CC_E_PARAMETER);
    c.h->cam->desc.ip = nIP;
    // The device record is rebuilt so later enumerations and device info show the new address.
    World::get().rebuildRecordLocked(*c.h->cam);
    return c.ret(0);
}

QXCC_API int QX_GIGE_ForceIpEx(void* handle, unsigned int nIP, unsigned int nSubNetMask, unsigned int nDefaultGateWay) {
    Call c("QX_GIGE_ForceIpEx", handle);
    c.args("%#x, %#x, %#x", nIP, nSubNetMask, nDefaultGateWay);
    QXCC_FAULT(c, nullptr);
    std::lock_guard<std::mutex> lk(World::get().mu);
    if (uint32_t r = networkCheckLocked(c)) return c.ret(r);
    // The gateway is taken without any check.
    if (nIP == 0 || nIP == 0xFFFFFFFFu || !contiguousMask(nSubNetMask)) return c.ret(QX_CC_E_PARAMETER);
    Camera& cam = *c.h->cam;
    cam.desc.ip = nIP;
    cam.desc.mask = nSubNetMask;
    cam.desc.gateway = nDefaultGateWay;
    World::get().rebuildRecordLocked(cam);
    return c.ret(0);
}

QXCC_API int QX_GIGE_SetIpConfig(void* handle, unsigned int nType) {
    Call c("QX_GIGE_SetIpConfig", handle);
    c.args("%#x", nType);
    QXCC_FAULT(c, nullptr);
    std::lock_guard<std::mutex> lk(World::get().mu);
    if (uint32_t r = networkCheckLocked(c)) return c.ret(r);
    Camera& cam = *c.h->cam;
    switch (nType) {
        // Static keeps the current address and only records the mode.
        case QX_CC_IP_CFG_STATIC:
            break;
        case QX_CC_IP_CFG_DHCP:  // the virtual DHCP server leases 192.168.10.(100 + id)
            // The lease wraps in the last byte: id 200 gives (300) & 0xFF = 44.
            cam.desc.ip = 0xC0A80A00u | static_cast<uint32_t>((100 + cam.id) & 0xFF);
            cam.desc.mask = 0xFFFFFF00u;
            cam.desc.gateway = 0xC0A80A01u;
            break;
        case QX_CC_IP_CFG_LLA:  // 169.254.x.y from the last two MAC bytes
            // Each byte maps into 1..254, so neither is 0 or 255. For example, mac[4] = 18 gives
            // 19 and mac[5] = 255 gives 2, which makes 169.254.19.2.
            cam.desc.ip = 0xA9FE0000u | (static_cast<uint32_t>(cam.desc.mac[4] % 254 + 1) << 8) |
                          static_cast<uint32_t>(cam.desc.mac[5] % 254 + 1);
            cam.desc.mask = 0xFFFF0000u;
            cam.desc.gateway = 0;
            break;
        default:
            return c.ret(QX_CC_E_PARAMETER);
    }
    // An unknown type has already returned, so the mode is recorded only for the three accepted
    // types.
    cam.desc.ip_config = nType;
    World::get().rebuildRecordLocked(cam);
    return c.ret(0);
}

// Every function has exactly the signature the device layer expects.
#if !defined(QXSIM_OMIT_FILE_ACCESS) && !defined(QXSIM_OMIT_REQUIRED) && !defined(QXSIM_OMIT_ACCESS_CHECK) && \
    !defined(QXSIM_OMIT_INT64) && !defined(QXSIM_OMIT_FEATURE_LOAD)
#include <type_traits>
// Compares each function's own pointer type with the PFN_ type declared for its name; a mismatch
// stops the build with the function's name.
#define QXSIM_CHECK_SIGNATURE(name, ret, params) static_assert(std::is_same_v<decltype(&name), PFN_##name>, #name);
// Applies the check to every function the three lists name. This is compiled only when no variant
// omits a function, since the lists name all of them.
QX_CC_REQUIRED_FUNCTIONS(QXSIM_CHECK_SIGNATURE)
QX_CC_OPTIONAL_FUNCTIONS(QXSIM_CHECK_SIGNATURE)
QX_CC_ACCESS_FUNCTIONS(QXSIM_CHECK_SIGNATURE)
#endif
