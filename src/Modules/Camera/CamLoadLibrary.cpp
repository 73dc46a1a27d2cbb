// Run-time loader of the camera-control library.
#include "CamLoadLibrary.h"

#include <dlfcn.h>

#include <cstring>
#include <mutex>

#include "Qx3dRgbdApi.h"
#include "QxAsyncLog.h"
#include "QxPeerLibrary.h"

extern "C" {
// Each name in the three lists becomes one extern "C" pointer variable of type PFN_<name>,
// exported under the function's own name and null until a loader function finds it.
#define QX_CC_DEFINE_POINTER(name, ret, params) __attribute__((visibility("default"))) PFN_##name name = nullptr;
QX_CC_REQUIRED_FUNCTIONS(QX_CC_DEFINE_POINTER)
QX_CC_OPTIONAL_FUNCTIONS(QX_CC_DEFINE_POINTER)
QX_CC_ACCESS_FUNCTIONS(QX_CC_DEFINE_POINTER)
#undef QX_CC_DEFINE_POINTER
}

namespace {

// Guards the library handle and every pointer variable while they are
// written; each loader function holds it from start to end.
std::mutex g_xLoaderMutex;
// Stays null until openPeerLibrary succeeds, so after a failed open the next loader call tries
// again; nothing here resets it once it is set.
void* g_hCamDll = nullptr;

struct LookupEntry {
    const char* pName;
    void** ppFunction;
    bool bSoft;
};

// A linear strcmp over the five soft names. It runs once per table entry, when a table's static
// array is built on its first call.
bool isSoftName(const char* pName) {
    static const char* const s_apSoft[] = {QX_CC_SOFT_FUNCTION_NAMES};
    for (const char* p : s_apSoft)
        if (std::strcmp(p, pName) == 0) return true;
    return false;
}

#define QX_CC_ENTRY(name, ret, params) {#name, reinterpret_cast<void**>(&name), isSoftName(#name)},
// The function-local static array is built once, thread-safely, on the first call. nCount comes
// from the array size, which is 43 for the required list.
const LookupEntry* requiredTable(size_t* pCount) {
    static const LookupEntry s_astTable[] = {QX_CC_REQUIRED_FUNCTIONS(QX_CC_ENTRY)};
    *pCount = sizeof(s_astTable) / sizeof(s_astTable[0]);
    return s_astTable;
}
// The bSoft flags are filled in here too, but LoadCamDllSpeFunction never reads them.
const LookupEntry* optionalTable(size_t* pCount) {
    static const LookupEntry s_astTable[] = {QX_CC_OPTIONAL_FUNCTIONS(QX_CC_ENTRY)};
    *pCount = sizeof(s_astTable) / sizeof(s_astTable[0]);
    return s_astTable;
}
#undef QX_CC_ENTRY

// Opens the library once; the caller holds g_xLoaderMutex.
uint32_t OpenCamDll(_TRACE_LEVEL_ enFailLevel) {
    if (g_hCamDll != nullptr) return 0;
    bool bNoMemory = false;
    g_hCamDll = qx::device::openPeerLibrary(QX_CAM_DLL_NAME, &bNoMemory);
    if (g_hCamDll != nullptr) return 0;
    // Only a memory failure returns QX3D_RGBD_E_RESOURCE. Any other failure counts as a missing
    // library and is logged at the level the caller chose.
    if (bNoMemory) {
        // Not a missing library: the next call looks again.
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "LoadLibrary fail: no memory for the search\r\n");
        return QX3D_RGBD_E_RESOURCE;
    }
    QX_WRITE_LOG(enFailLevel, "LoadLibrary fail\r\n");
    return QX3D_RGBD_E_LOAD_LIBRARY;
}

// Looks up one name unless found before; true when the pointer is set.
bool lookUp(const char* pName, void** ppFunction) {
    // A pointer that is already set is never looked up again, so a repeated loader call searches
    // only the names still missing.
    if (*ppFunction != nullptr) return true;
    void* pFunction = dlsym(g_hCamDll, pName);
    if (pFunction == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "GetProc %s fail\r\n", pName);
        return false;
    }
    *ppFunction = pFunction;
    return true;
}

// The single-name loaders share this helper. One lock spans both the open and the lookup.
uint32_t LoadOne(const char* pName, void** ppFunction) {
    std::lock_guard<std::mutex> xLock(g_xLoaderMutex);
    if (uint32_t nRet = OpenCamDll(TRACE_LEVEL_ERROR)) return nRet;
    return lookUp(pName, ppFunction) ? 0 : QX3D_RGBD_E_LOAD_LIBRARY;
}

}  // namespace

uint32_t LoadCamDllAllFunctions() {
    std::lock_guard<std::mutex> xLock(g_xLoaderMutex);
    if (uint32_t nRet = OpenCamDll(TRACE_LEVEL_ERROR)) return nRet;
    size_t nCount = 0;
    const LookupEntry* pTable = requiredTable(&nCount);
    for (size_t i = 0; i < nCount; ++i)
        if (!lookUp(pTable[i].pName, pTable[i].ppFunction) && !pTable[i].bSoft) return QX3D_RGBD_E_LOAD_LIBRARY;
    return 0;
}

uint32_t LoadCamDllSpeFunction() {
    std::lock_guard<std::mutex> xLock(g_xLoaderMutex);
    // A missing library is logged only at info level here; the other loaders log it as an error.
    if (uint32_t nRet = OpenCamDll(TRACE_LEVEL_INFO)) return nRet;
    size_t nCount = 0;
    const LookupEntry* pTable = optionalTable(&nCount);
    for (size_t i = 0; i < nCount; ++i)
        if (!lookUp(pTable[i].pName, pTable[i].ppFunction)) return QX3D_RGBD_E_LOAD_LIBRARY;
    return 0;
}

// QX_CC_EnumDevices is also in the required list, so once it is found here LoadCamDllAllFunctions
// skips it.
uint32_t LoadCamDllEnumFunction() { return LoadOne("QX_CC_EnumDevices", reinterpret_cast<void**>(&QX_CC_EnumDevices)); }

// QX_CC_IsDeviceAccessible is in neither lookup table, so this is the only loader that ever sets
// its pointer.
uint32_t LoadCamDllIsDeviceAccessible() {
    return LoadOne("QX_CC_IsDeviceAccessible", reinterpret_cast<void**>(&QX_CC_IsDeviceAccessible));
}

uint32_t LoadCamDllGetSDKVersionFunction() {
    return LoadOne("QX_CC_GetSDKVersion", reinterpret_cast<void**>(&QX_CC_GetSDKVersion));
}
