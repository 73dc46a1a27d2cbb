// Run-time loader of the camera-control library.
#include "CamLoadLibrary.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <mutex>
#include <string>

#include "Qx3dRgbdApi.h"
#include "QxAsyncLog.h"

extern "C" {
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
void* g_hCamDll = nullptr;

struct LookupEntry {
    const char* pName;
    void** ppFunction;
    bool bSoft;
};

bool IsSoftName(const char* pName) {
    static const char* const s_apSoft[] = {QX_CC_SOFT_FUNCTION_NAMES};
    for (const char* p : s_apSoft)
        if (std::strcmp(p, pName) == 0) return true;
    return false;
}

#define QX_CC_ENTRY(name, ret, params) {#name, reinterpret_cast<void**>(&name), IsSoftName(#name)},
const LookupEntry* RequiredTable(size_t* pCount) {
    static const LookupEntry s_astTable[] = {QX_CC_REQUIRED_FUNCTIONS(QX_CC_ENTRY)};
    *pCount = sizeof(s_astTable) / sizeof(s_astTable[0]);
    return s_astTable;
}
const LookupEntry* OptionalTable(size_t* pCount) {
    static const LookupEntry s_astTable[] = {QX_CC_OPTIONAL_FUNCTIONS(QX_CC_ENTRY)};
    *pCount = sizeof(s_astTable) / sizeof(s_astTable[0]);
    return s_astTable;
}
#undef QX_CC_ENTRY

int FirstObjectBase(struct dl_phdr_info* pInfo, size_t, void* pData) {
    *static_cast<ElfW(Addr)*>(pData) = pInfo->dlpi_addr;
    return 1;  // the first object is the program itself
}

// Folder of the object (shared library or program) that holds this code,
// without a trailing '/'; empty when it cannot be told.
std::string OwnFolder() {
    Dl_info stInfo;
    std::memset(&stInfo, 0, sizeof(stInfo));
    if (dladdr(reinterpret_cast<void*>(&OwnFolder), &stInfo) == 0 || stInfo.dli_fname == nullptr) return std::string();
    std::string strPath = stInfo.dli_fname;
    if (strPath.empty() || strPath[0] != '/') {
        // A program's name as it was started (argv[0]) may be relative to a
        // directory the process has left since; ask the kernel instead.
        ElfW(Addr) nProgramBase = 0;
        dl_iterate_phdr(FirstObjectBase, &nProgramBase);
        if (reinterpret_cast<ElfW(Addr)>(stInfo.dli_fbase) != nProgramBase) return std::string();
        char chExe[PATH_MAX];
        const ssize_t nLen = readlink("/proc/self/exe", chExe, sizeof(chExe) - 1);
        if (nLen <= 0) return std::string();
        chExe[nLen] = '\0';
        strPath = chExe;
    }
    const size_t nSlash = strPath.rfind('/');
    return nSlash == std::string::npos ? std::string() : strPath.substr(0, nSlash);
}

// Opens the library once; the caller holds g_xLoaderMutex.
uint32_t OpenCamDll(_TRACE_LEVEL_ enFailLevel) {
    if (g_hCamDll != nullptr) return 0;
    const std::string strOwn = OwnFolder();
    if (!strOwn.empty()) {
        const std::string astrTry[] = {strOwn + "/" QX_CAM_DLL_NAME, strOwn + "/../../lib/linux64/" QX_CAM_DLL_NAME};
        for (const std::string& strFile : astrTry) {
            if (access(strFile.c_str(), F_OK) != 0) continue;
            g_hCamDll = dlopen(strFile.c_str(), RTLD_LAZY);
            if (g_hCamDll != nullptr) return 0;
        }
    }
    g_hCamDll = dlopen(QX_CAM_DLL_NAME, RTLD_LAZY);
    if (g_hCamDll != nullptr) return 0;
    QX_WRITE_LOG(enFailLevel, "LoadLibrary fail\r\n");
    return QX3D_RGBD_E_LOAD_LIBRARY;
}

// Looks up one name unless found before; true when the pointer is set.
bool LookUp(const char* pName, void** ppFunction) {
    if (*ppFunction != nullptr) return true;
    void* pFunction = dlsym(g_hCamDll, pName);
    if (pFunction == nullptr) {
        QX_WRITE_LOG(TRACE_LEVEL_ERROR, "GetProc %s fail\r\n", pName);
        return false;
    }
    *ppFunction = pFunction;
    return true;
}

uint32_t LoadOne(const char* pName, void** ppFunction) {
    std::lock_guard<std::mutex> xLock(g_xLoaderMutex);
    if (uint32_t nRet = OpenCamDll(TRACE_LEVEL_ERROR)) return nRet;
    return LookUp(pName, ppFunction) ? 0 : QX3D_RGBD_E_LOAD_LIBRARY;
}

}  // namespace

uint32_t LoadCamDllAllFunctions() {
    std::lock_guard<std::mutex> xLock(g_xLoaderMutex);
    if (uint32_t nRet = OpenCamDll(TRACE_LEVEL_ERROR)) return nRet;
    size_t nCount = 0;
    const LookupEntry* pTable = RequiredTable(&nCount);
    for (size_t i = 0; i < nCount; ++i)
        if (!LookUp(pTable[i].pName, pTable[i].ppFunction) && !pTable[i].bSoft) return QX3D_RGBD_E_LOAD_LIBRARY;
    return 0;
}

uint32_t LoadCamDllSpeFunction() {
    std::lock_guard<std::mutex> xLock(g_xLoaderMutex);
    if (uint32_t nRet = OpenCamDll(TRACE_LEVEL_INFO)) return nRet;
    size_t nCount = 0;
    const LookupEntry* pTable = OptionalTable(&nCount);
    for (size_t i = 0; i < nCount; ++i)
        if (!LookUp(pTable[i].pName, pTable[i].ppFunction)) return QX3D_RGBD_E_LOAD_LIBRARY;
    return 0;
}

uint32_t LoadCamDllEnumFunction() {
    return LoadOne("QX_CC_EnumDevices", reinterpret_cast<void**>(&QX_CC_EnumDevices));
}

uint32_t LoadCamDllIsDeviceAccessible() {
    return LoadOne("QX_CC_IsDeviceAccessible", reinterpret_cast<void**>(&QX_CC_IsDeviceAccessible));
}

uint32_t LoadCamDllGetSDKVersionFunction() {
    return LoadOne("QX_CC_GetSDKVersion", reinterpret_cast<void**>(&QX_CC_GetSDKVersion));
}
