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

bool isSoftName(const char* pName) {
    static const char* const s_apSoft[] = {QX_CC_SOFT_FUNCTION_NAMES};
    for (const char* p : s_apSoft)
        if (std::strcmp(p, pName) == 0) return true;
    return false;
}

#define QX_CC_ENTRY(name, ret, params) {#name, reinterpret_cast<void**>(&name), isSoftName(#name)},
const LookupEntry* requiredTable(size_t* pCount) {
    static const LookupEntry s_astTable[] = {QX_CC_REQUIRED_FUNCTIONS(QX_CC_ENTRY)};
    *pCount = sizeof(s_astTable) / sizeof(s_astTable[0]);
    return s_astTable;
}
const LookupEntry* optionalTable(size_t* pCount) {
    static const LookupEntry s_astTable[] = {QX_CC_OPTIONAL_FUNCTIONS(QX_CC_ENTRY)};
    *pCount = sizeof(s_astTable) / sizeof(s_astTable[0]);
    return s_astTable;
}
#undef QX_CC_ENTRY

int firstObjectBase(struct dl_phdr_info* pInfo, size_t, void* pData) {
    *static_cast<ElfW(Addr)*>(pData) = pInfo->dlpi_addr;
    return 1;  // the first object is the program itself
}

// The object (shared library or program) that holds this code: its folder,
// without a trailing '/', and a handle to it (null for the program's own
// handle, which dlopen(nullptr) gives). Empty folder when it cannot be told.
struct OwnObject {
    std::string strFolder;
    std::string strPath;
    bool bProgram = false;
};

OwnObject findOwnObject() {
    OwnObject stOwn;
    Dl_info stInfo;
    std::memset(&stInfo, 0, sizeof(stInfo));
    if (dladdr(reinterpret_cast<void*>(&findOwnObject), &stInfo) == 0 || stInfo.dli_fname == nullptr) return stOwn;
    ElfW(Addr) nProgramBase = 0;
    dl_iterate_phdr(firstObjectBase, &nProgramBase);
    stOwn.bProgram = reinterpret_cast<ElfW(Addr)>(stInfo.dli_fbase) == nProgramBase;
    std::string strPath = stInfo.dli_fname;
    if (stOwn.bProgram) {
        // A program's name as it was started (argv[0]) may be relative to a
        // directory the process has left since; ask the kernel instead.
        char chExe[PATH_MAX];
        const ssize_t nLen = readlink("/proc/self/exe", chExe, sizeof(chExe) - 1);
        if (nLen <= 0) return stOwn;
        chExe[nLen] = '\0';
        strPath = chExe;
    }
    if (strPath.empty() || strPath[0] != '/') return stOwn;
    const size_t nSlash = strPath.rfind('/');
    stOwn.strPath = strPath;
    stOwn.strFolder = strPath.substr(0, nSlash);
    return stOwn;
}

// Tries the folders that the dynamic linker searches on behalf of our own
// object (LD_LIBRARY_PATH, the object's run path, the system folders), by
// full path, so that the result does not depend on which code calls dlopen.
void* openFromSearchPath(const OwnObject& stOwn) {
    void* hSelf = stOwn.bProgram
                      ? dlopen(nullptr, RTLD_LAZY)
                      : (stOwn.strPath.empty() ? nullptr : dlopen(stOwn.strPath.c_str(), RTLD_LAZY | RTLD_NOLOAD));
    if (hSelf == nullptr) return nullptr;
    void* hLib = nullptr;
    Dl_serinfo stSize;
    if (dlinfo(hSelf, RTLD_DI_SERINFOSIZE, &stSize) == 0 && stSize.dls_size >= sizeof(Dl_serinfo)) {
        std::string strBuffer(stSize.dls_size, '\0');
        Dl_serinfo* pInfo = reinterpret_cast<Dl_serinfo*>(strBuffer.data());
        if (dlinfo(hSelf, RTLD_DI_SERINFOSIZE, pInfo) == 0 && dlinfo(hSelf, RTLD_DI_SERINFO, pInfo) == 0) {
            for (unsigned int i = 0; i < pInfo->dls_cnt && hLib == nullptr; ++i) {
                const char* pDir = pInfo->dls_serpath[i].dls_name;
                if (pDir == nullptr || pDir[0] != '/') continue;  // never relative to the current directory
                const std::string strFile = std::string(pDir) + "/" QX_CAM_DLL_NAME;
                if (access(strFile.c_str(), F_OK) == 0) hLib = dlopen(strFile.c_str(), RTLD_LAZY);
            }
        }
    }
    dlclose(hSelf);
    return hLib;
}

// Opens the library once; the caller holds g_xLoaderMutex.
uint32_t OpenCamDll(_TRACE_LEVEL_ enFailLevel) {
    if (g_hCamDll != nullptr) return 0;
    const OwnObject stOwn = findOwnObject();
    if (!stOwn.strFolder.empty()) {
        const std::string astrTry[] = {stOwn.strFolder + "/" QX_CAM_DLL_NAME,
                                       stOwn.strFolder + "/../../lib/linux64/" QX_CAM_DLL_NAME};
        for (const std::string& strFile : astrTry) {
            if (access(strFile.c_str(), F_OK) != 0) continue;
            g_hCamDll = dlopen(strFile.c_str(), RTLD_LAZY);
            if (g_hCamDll != nullptr) return 0;
        }
    }
    g_hCamDll = openFromSearchPath(stOwn);
    if (g_hCamDll != nullptr) return 0;
    // Last, the loader cache.
    g_hCamDll = dlopen(QX_CAM_DLL_NAME, RTLD_LAZY);
    if (g_hCamDll != nullptr) return 0;
    QX_WRITE_LOG(enFailLevel, "LoadLibrary fail\r\n");
    return QX3D_RGBD_E_LOAD_LIBRARY;
}

// Looks up one name unless found before; true when the pointer is set.
bool lookUp(const char* pName, void** ppFunction) {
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
    if (uint32_t nRet = OpenCamDll(TRACE_LEVEL_INFO)) return nRet;
    size_t nCount = 0;
    const LookupEntry* pTable = optionalTable(&nCount);
    for (size_t i = 0; i < nCount; ++i)
        if (!lookUp(pTable[i].pName, pTable[i].ppFunction)) return QX3D_RGBD_E_LOAD_LIBRARY;
    return 0;
}

uint32_t LoadCamDllEnumFunction() { return LoadOne("QX_CC_EnumDevices", reinterpret_cast<void**>(&QX_CC_EnumDevices)); }

uint32_t LoadCamDllIsDeviceAccessible() {
    return LoadOne("QX_CC_IsDeviceAccessible", reinterpret_cast<void**>(&QX_CC_IsDeviceAccessible));
}

uint32_t LoadCamDllGetSDKVersionFunction() {
    return LoadOne("QX_CC_GetSDKVersion", reinterpret_cast<void**>(&QX_CC_GetSDKVersion));
}
