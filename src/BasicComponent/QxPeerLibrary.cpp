// Run-time search for the platform libraries beside libQx3dRgbd.so.
#include "QxPeerLibrary.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <new>
#include <string>

namespace {

int firstObjectBase(struct dl_phdr_info* pInfo, size_t, void* pData) {
    *static_cast<ElfW(Addr)*>(pData) = pInfo->dlpi_addr;
    return 1;  // the first object is the program itself
}

// The object (shared library or program) that holds this code: its folder,
// without a trailing '/', and its path. Empty folder when it cannot be told.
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
// A folder of that list relative to the current directory (an empty entry
// of LD_LIBRARY_PATH is ".") is never tried; *pbRelativeHit tells whether
// one of them holds the file, which the linker's own search by bare name
// would then take before its cache.
void* openFromSearchPath(const OwnObject& stOwn, const char* pFileName, bool* pbRelativeHit) {
    void* hSelf = stOwn.bProgram
                      ? dlopen(nullptr, RTLD_LAZY)
                      : (stOwn.strPath.empty() ? nullptr : dlopen(stOwn.strPath.c_str(), RTLD_LAZY | RTLD_NOLOAD));
    if (hSelf == nullptr) return nullptr;
    // Closed on every way out, also when the search runs out of memory.
    struct SelfRef {
        void* h;
        ~SelfRef() { dlclose(h); }
    } stSelf{hSelf};
    void* hLib = nullptr;
    Dl_serinfo stSize;
    if (dlinfo(hSelf, RTLD_DI_SERINFOSIZE, &stSize) == 0 && stSize.dls_size >= sizeof(Dl_serinfo)) {
        std::string strBuffer(stSize.dls_size, '\0');
        Dl_serinfo* pInfo = reinterpret_cast<Dl_serinfo*>(strBuffer.data());
        if (dlinfo(hSelf, RTLD_DI_SERINFOSIZE, pInfo) == 0 && dlinfo(hSelf, RTLD_DI_SERINFO, pInfo) == 0) {
            for (unsigned int i = 0; i < pInfo->dls_cnt && hLib == nullptr; ++i) {
                const char* pDir = pInfo->dls_serpath[i].dls_name;
                if (pDir == nullptr) continue;
                const std::string strFile = std::string(pDir[0] != '\0' ? pDir : ".") + "/" + pFileName;
                if (pDir[0] != '/') {  // never relative to the current directory
                    if (access(strFile.c_str(), F_OK) == 0) *pbRelativeHit = true;
                    continue;
                }
                if (access(strFile.c_str(), F_OK) == 0) hLib = dlopen(strFile.c_str(), RTLD_LAZY);
            }
        }
    }
    return hLib;
}

// Whether the loaded object's name is a full path: a name the linker found
// through a folder relative to the current directory is not.
bool loadedByFullPath(void* hLib) {
    struct link_map* pMap = nullptr;
    return dlinfo(hLib, RTLD_DI_LINKMAP, &pMap) == 0 && pMap != nullptr && pMap->l_name != nullptr &&
           pMap->l_name[0] == '/';
}

// The search of openPeerLibrary; throws std::bad_alloc when its texts cannot
// be allocated (nothing is left open then).
void* searchPeerLibrary(const char* pFileName) {
    const OwnObject stOwn = findOwnObject();
    if (!stOwn.strFolder.empty()) {
        const std::string astrTry[] = {stOwn.strFolder + "/" + pFileName,
                                       stOwn.strFolder + "/../../lib/linux64/" + pFileName};
        for (const std::string& strFile : astrTry) {
            if (access(strFile.c_str(), F_OK) != 0) continue;
            void* hLib = dlopen(strFile.c_str(), RTLD_LAZY);
            if (hLib != nullptr) return hLib;
        }
    }
    bool bRelativeHit = false;
    void* hLib = openFromSearchPath(stOwn, pFileName, &bRelativeHit);
    if (hLib != nullptr) return hLib;
    // Last, the loader cache. The linker searches a bare name through
    // LD_LIBRARY_PATH first, relative entries included: not when one of them
    // holds the file, and a library it found through one after all (put
    // there meanwhile) is not used.
    if (bRelativeHit) return nullptr;
    hLib = dlopen(pFileName, RTLD_LAZY);
    if (hLib != nullptr && !loadedByFullPath(hLib)) {
        dlclose(hLib);
        return nullptr;
    }
    return hLib;
}

}  // namespace

void* qx::device::openPeerLibrary(const char* pFileName, bool* pbNoMemory) {
    if (pbNoMemory != nullptr) *pbNoMemory = false;
    if (pFileName == nullptr || pFileName[0] == '\0' || std::strchr(pFileName, '/') != nullptr) return nullptr;
    try {
        return searchPeerLibrary(pFileName);
    } catch (const std::bad_alloc&) {
        if (pbNoMemory != nullptr) *pbNoMemory = true;
        return nullptr;
    }
}
