// The shared library exports its public names and hides internal ones.
#include <gtest/gtest.h>

#include <cxxabi.h>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <set>
#include <string>
#include <vector>

namespace {

struct Lib {
    void* h = dlopen(QX_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
    ~Lib() {
        if (h) dlclose(h);
    }
};

// Defined dynamic symbols of the library (raw names), read with nm.
std::vector<std::string> DefinedSymbols() {
    std::vector<std::string> names;
    std::string cmd = std::string("nm -D --defined-only '") + QX_LIB_PATH + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        return names;
    }
    char line[4096];
    while (fgets(line, sizeof(line), p) != nullptr) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) {
            s.pop_back();
        }
        size_t sp = s.rfind(' ');
        if (sp != std::string::npos) {
            names.push_back(s.substr(sp + 1));
        }
    }
    pclose(p);
    return names;
}

std::string Demangle(const std::string& name) {
    int status = 0;
    char* d = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    std::string out = (status == 0 && d) ? d : name;
    free(d);
    return out;
}

bool StartsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

const char* const kEntryPoints[] = {
    "QX3D_RGBD_GetSDKVersion", "QX3D_RGBD_Initialize", "QX3D_RGBD_Release", "QX3D_RGBD_GetDeviceNumber",
    "QX3D_RGBD_GetDeviceList", "QX3D_RGBD_CamIsAccessible", "QX3D_RGBD_OpenDevice", "QX3D_RGBD_OpenDeviceByIp",
    "QX3D_RGBD_OpenDeviceByName", "QX3D_RGBD_OpenDeviceBySerialNumber", "QX3D_RGBD_CloseDevice",
    "QX3D_RGBD_SetIpConfig", "QX3D_RGBD_GetDeviceInfo", "QX3D_RGBD_Start", "QX3D_RGBD_Stop", "QX3D_RGBD_FetchFrame",
    "QX3D_RGBD_RegisterFrameCallBack", "QX3D_RGBD_RegisterExceptionCallBack", "QX3D_RGBD_SoftTrigger",
    "QX3D_RGBD_Execute", "QX3D_RGBD_GetParam", "QX3D_RGBD_SetParam", "QX3D_RGBD_GetCalibInfo",
    "QX3D_RGBD_ExportAllParam", "QX3D_RGBD_ImportAllParam", "QX3D_RGBD_LocalUpgrade", "QX3D_RGBD_GetUpgradeProcess",
    "QX3D_RGBD_GetCameraXML", "QX3D_RGBD_XML_GetNodeAccessMode", "QX3D_RGBD_SetImageNodeNum",
    "QX3D_RGBD_InvalidateNodes", "QX3D_RGBD_ReadAddressMem", "QX3D_RGBD_WriteAddressMem", "QX3D_RGBD_FileAccessRead",
    "QX3D_RGBD_FileAccessWrite", "QX3D_RGBD_SetGvcpTimeout", "QX3D_RGBD_GetGvcpTimeout",
    // the eight plain-named wrappers and the exported data
    "QX_InitializeMutex", "QX_EnterMutex", "QX_LeaveMutex", "QX_DeleteMutex", "QX_CreateThread", "QX_WaitForThreadEnd",
    "QX_DestroyThread", "QX_EndThread", "g_strCurrentDllPath"};

// Algorithm functions of the interface whose names no wider test covers:
// the stereo calibration's mode chains, callable on their own.
const char* const kAlgorithmNames[] = {"_QXBI_StereoCalibPara_All", "_QXBI_StereoCalibPara_Ext",
                                       "_QXBI_StereoCalibPara_ExtAll", "_QXBI_StereoCalibPara_FixSample"};

// C++ names the library exports (demangled).
const char* const kCxxNames[] = {
    "QX3D_RGBD_MapDepthToPointCloud(void*, _QX3D_RGBD_IMAGE_DATA_*, _QX3D_RGBD_IMAGE_DATA_*)",
    "CreateAsyncLog(char const*, unsigned int)",
    "DestroyAsyncLog()",
    "QxLog_SetLevel(_TRACE_LEVEL_)",
    "QxLog_SetDebugMode(int)",
    "QxWriteLog(_TRACE_LEVEL_, char*, int, char const*, ...)",
    "QxWriteLogDebugMode(_TRACE_LEVEL_, char*, int, char const*, ...)",
    "GetFileName(char*)",
    "LINUX_InitializeCriticalSection(pthread_mutex_t*)",
    "LINUX_EnterCriticalSection(pthread_mutex_t*)",
    "LINUX_LeaveCriticalSection(pthread_mutex_t*)",
    "LINUX_DeleteCriticalSection(pthread_mutex_t*)",
    "LINUX_WaitForThreadEnd(void*)",
    "LINUX_DestroyThread(void*)",
    "LINUX_EndThread()",
    "Linux_GetPrivateProfileInt(char const*, char const*, int, char const*)",
    "Linux_GetPrivateProfileString(char const*, char const*, char const*, char*, unsigned long, char const*)",
    "GetMyVersion(char*)",
    "MyMilliseconds()",
    "SetTime()",
    "QX_DebugInfo(char*, ...)",
    "QX_RunInfo(char*, ...)",
    "round(double)",
    "CQXMutex::CQXMutex()",
    "CQxAsyncLog::AddtoList(_TRACE_LEVEL_, char*, unsigned int)",
    "CBufList::InitBufList(unsigned int, unsigned int, unsigned int, unsigned int, unsigned int)",
    "CBufCtrl::GetSpareNode()",
    "CMyHandleFactory::CreateFactory()",
    "CHandleFactory::GetHandleMutex(void*) const",
};

// Prefixes of everything the library may export; the rest must stay hidden.
const char* const kAllowedPrefixes[] = {
    "QX3D_RGBD_", "QX_", "g_strCurrentDllPath", "QXB", "_QXB", "ZVA_", "_ZVA_", "PRM", "_PRM", "PRCV_", "_PRCV_",
    "PRGO_", "_PRGO_", "PRDS_", "_PRDS_", "CORE_", "_CORE_",
    "CManager::", "CCameraModule::", "CHandleFactory::", "CMyHandleFactory::", "CQxAsyncLog::", "CBufList::",
    "CBufCtrl::", "CQXMutex::", "CDepthConvertVm::", "CreateAsyncLog(", "DestroyAsyncLog(", "QxLog_", "QxWriteLog",
    "GetFileName(", "LINUX_", "Linux_GetPrivateProfile", "GetMyVersion(", "MyMilliseconds(", "SetTime(", "MySplit(",
    "round(double)",
    // linker-made markers
    "_init", "_fini", "_edata", "_end", "__bss_start"};

TEST(SdkExports, PublicNamesAreVisible) {
    Lib lib;
    ASSERT_NE(lib.h, nullptr) << dlerror();
    for (const char* name : kEntryPoints) {
        EXPECT_NE(dlsym(lib.h, name), nullptr) << name;
    }
    for (const char* name : kAlgorithmNames) {
        EXPECT_NE(dlsym(lib.h, name), nullptr) << name;
    }
    std::set<std::string> demangled;
    for (auto& n : DefinedSymbols()) {
        demangled.insert(Demangle(n));
    }
    ASSERT_FALSE(demangled.empty());
    for (const char* name : kCxxNames) {
        EXPECT_EQ(demangled.count(name), 1u) << name;
    }
}

TEST(SdkExports, NothingInternalIsVisible) {
    auto names = DefinedSymbols();
    ASSERT_FALSE(names.empty());
    for (auto& raw : names) {
        std::string d = Demangle(raw);
        bool bAllowed = false;
        for (const char* p : kAllowedPrefixes) {
            bAllowed = bAllowed || StartsWith(d, p) || StartsWith(raw, p);
        }
        EXPECT_TRUE(bAllowed) << d;
    }
    Lib lib;
    ASSERT_NE(lib.h, nullptr) << dlerror();
    EXPECT_EQ(dlsym(lib.h, "_ZN2qx6device16buildCfgFilePathEPcm"), nullptr);
}

}  // namespace
