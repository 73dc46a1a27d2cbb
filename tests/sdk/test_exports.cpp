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

// Loads the library at QX_LIB_PATH. RTLD_NOW resolves all symbols at load, and RTLD_LOCAL keeps
// them out of the global scope, so lookups must go through h. h is null if loading fails, which
// tests report with dlerror, and the destructor closes only a handle that was opened.
struct Lib {
    void* h = dlopen(QX_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
    ~Lib() {
        if (h) dlclose(h);
    }
};

// Defined dynamic symbols of the library (raw names), read with nm.
std::vector<std::string> DefinedSymbols() {
    // Runs nm over the library path in single quotes and keeps the last space-separated field of
    // each output line. If the command cannot be started the list is empty, which callers assert
    // against.
    std::vector<std::string> names;
    std::string cmd = std::string("nm -D --defined-only '") + QX_LIB_PATH + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        return names;
    }
    char line[4096];
    while (fgets(line, sizeof(line), p) != nullptr) {
        std::string s(line);
        // Strips the trailing newline and any carriage return so that names compare exactly.
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) {
            s.pop_back();
        }
        // nm prints the address, the type and then the name, so the name follows the last space; a
        // line without a space is skipped.
        size_t sp = s.rfind(' ');
        if (sp != std::string::npos) {
            names.push_back(s.substr(sp + 1));
        }
    }
    // Waits for nm to exit and closes the pipe.
    pclose(p);
    return names;
}

std::string Demangle(const std::string& name) {
    int status = 0;
    // __cxa_demangle returns a malloc'ed string with status 0 on success; plain C names such as
    // the entry points fail to demangle and are returned unchanged. free on a null pointer does
    // nothing.
    char* d = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    std::string out = (status == 0 && d) ? d : name;
    free(d);
    return out;
}

// compare with a length longer than s compares all of s against p and gives nonzero, so a string
// shorter than the prefix never matches.
bool StartsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

// C names, checked one by one with dlsym.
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

// The device layer's classes: every member that the library exports, by
// demangled name. These are the members that make up each class's interface
// (the session's methods that the entry points and the frame path name, the
// adapter's methods, the factory's, the log's and the ring's operations);
// helpers, nested classes and overloads of the implementation stay hidden.
struct ClassMembers {
    // Class name without "::", to which each member's demangled text is appended.
    const char* pClass;
    // Members as the demangler prints them after the class prefix; static data members appear by
    // their bare name, and nested-class members carry the nested class's own prefix.
    std::vector<std::string> members;
};
// Every listed member must be exported, and every exported symbol under these class prefixes must
// be listed here.
const ClassMembers kDeviceClasses[] = {
    {"CManager",
     {
         "CManager()",
         "~CManager()",
         "AllEventCallBack(_QX3D_RGBD_EXCEPTION_INFO_*)",
         "BindDevBySomeWay(unsigned int, char const*)",
         "BindDevice(_QX3D_RGBD_DEVICE_INFO_*)",
         "BindDeviceByIP(char const*)",
         "BindDeviceByName(char const*)",
         "BindDeviceBySerialNumber(char const*)",
         "CalibFileExport(char const*, char const*)",
         "CalibFileImport(char const*, char const*)",
         "CamGetDeviceInfo(_QX3D_RGBD_DEVICE_INFO_*)",
         "CamGetDeviceNumber(unsigned int, unsigned int*)",
         "CamGetValue(char const*, _QX3D_RGBD_PARAM_*)",
         "CamIsAccessible(_QX3D_RGBD_DEVICE_INFO_*, unsigned int)",
         "CamSetCommandValue(char const*)",
         "CamSetValue(char const*, _QX3D_RGBD_PARAM_*)",
         "ClearAllLocalData()",
         "CompareBindParm(unsigned int, char const*, _QX_CC_DEVICE_INFO_LIST_ const*, unsigned int*)",
         "ConnectDevice()",
         "CreateHandle(_QX_CC_DEVICE_INFO_*)",
         "DeInit()",
         "DepthMapConvert(_QX3D_RGBD_IMAGE_DATA_*, _QX3D_RGBD_IMAGE_DATA_*, _QX3D_RGBD_IMAGE_DATA_*)",
         "EnumDevices(unsigned int, _QX_CC_DEVICE_INFO_LIST_*)",
         "FetchFrame(_QX3D_RGBD_FRAME_DATA_*, unsigned int)",
         "FileAccessRead(_QX_CC_FILE_ACCESS_T*)",
         "FileAccessWrite(_QX_CC_FILE_ACCESS_T*)",
         "FillFrameData(_QX3D_RGBD_FRAME_DATA_*)",
         "GetCalibInfo(int, _QX3D_RGBD_CALIB_INFO_*)",
         "GetCamParamsType(char const*, _QX3D_RGBD_PARAM_*)",
         "GetCameraXML(unsigned char*, unsigned int, unsigned int*)",
         "GetDeviceList(unsigned int, _QX3D_RGBD_DEVICE_INFO_*, unsigned int, unsigned int*)",
         "GetGvcpTimeout(unsigned int*)",
         "GetIPString(char*, unsigned int)",
         "GetUpgradeProcess(unsigned int*)",
         "GetUserUSBType(int)",
         "ImageCallBack(unsigned char*, _QX_FRAME_OUT_INFO_EX_*)",
         "Init()",
         "InvalidateNodes()",
         "IsValid(char const*)",
         "LoadLogConfig()",
         "LocalUpgrade(char const*)",
         "PropertyExport(char const*)",
         "PropertyImport(char const*)",
         "ReadAddressMem(void*, long, long)",
         "RegisterExceptionCB(void (*)(_QX3D_RGBD_EXCEPTION_INFO_*, void*), void*)",
         "RegisterFrameCallBack(void (*)(_QX3D_RGBD_FRAME_DATA_*, void*), void*)",
         "Release()",
         "ResetMember()",
         "RgbResolutionAlign(_QX3D_RGBD_IMAGE_DATA_*, _QX3D_RGBD_IMAGE_DATA_*)",
         "SetGvcpTimeout(unsigned int)",
         "SetImageNodeNum(unsigned int)",
         "SetIpConfig(_QX3D_RGBD_IP_CONFIG_*)",
         "SetSoftTriggerSwitchAfterOpen()",
         "SetWorkModeAfterOpen()",
         "Start()",
         "Stop()",
         "UpdateChunkDataToLocal(_QX_CHUNK_DATA_CONTENT_*, unsigned int, unsigned int, unsigned int)",
         "WriteAddressMem(void const*, long, long)",
         "XML_GetNodeAccessMode(char const*, Qx3dRgbdAccessMode*)",
     }},
    {"CCameraModule",
     {
         "CCameraModule()",
         "~CCameraModule()",
         "CloseDevice()",
         "CreateHandle(_QX_CC_DEVICE_INFO_*)",
         "DeInit()",
         "DestroyHandle()",
         "Enum(unsigned int, _QX_CC_DEVICE_INFO_LIST_*)",
         "ErrCodeTrans(unsigned int)",
         "FileAccessRead(_QX_CC_FILE_ACCESS_T*)",
         "FileAccessWrite(_QX_CC_FILE_ACCESS_T*)",
         "FreeImageBuffer(_QX_FRAME_OUT_*)",
         "GIGE_ForceIpEx(unsigned int, unsigned int, unsigned int)",
         "GIGE_SetIpConfig(unsigned int)",
         "GetBoolValue(char const*, bool*)",
         "GetCamParamsType(char const*, unsigned int*)",
         "GetDeviceInfo(_QX_CC_DEVICE_INFO_*)",
         "GetEnumValue(char const*, _QX_CC_ENUMVALUE_*)",
         "GetFloatValue(char const*, _QX_CC_FLOATVALUE_*)",
         "GetGvcpTimeout(unsigned int*)",
         "GetIPVal(unsigned int*, char const*, unsigned int)",
         "GetImageBuffer(_QX_FRAME_OUT_*, unsigned int)",
         "GetIntValue(char const*, _QX3D_RGBD_INTPARAM_*)",
         "GetOneFrameTimeout(unsigned char*, unsigned int, _QX_FRAME_OUT_INFO_EX_*, unsigned int)",
         "GetOptimalPacketSize()",
         "GetStringValue(char const*, _QX_CC_STRINGVALUE_*)",
         "GetUpgradeProcess(unsigned int*)",
         "GetValue(char const*, _QX3D_RGBD_PARAM_*)",
         "Init()",
         "InvalidateNodes()",
         "IsDeviceAccessible(_QX_CC_DEVICE_INFO_*, unsigned int)",
         "OpenDevice()",
         "PropertyExport(char const*)",
         "PropertyImport(char const*)",
         "ReadMemory(void*, long, long)",
         "RegisterDwsVolumeEventInfoCallBack(void (*)(_QX_EVENT_OUT_INFO_*, void*), void*)",
         "RegisterExceptionCallBack(void (*)(unsigned int, void*), void*)",
         "RegisterImageCallBack(void (*)(unsigned char*, _QX_FRAME_OUT_INFO_EX_*, void*), void*)",
         "RegisterStereoVolumeEventInfoCallBack(void (*)(_QX_EVENT_OUT_INFO_*, void*), void*)",
         "ResetMember()",
         "SetBoolValue(char const*, bool)",
         "SetCommandValue(char const*)",
         "SetEnumValue(char const*, unsigned int)",
         "SetEnumValueByString(char const*, char const*)",
         "SetFloatValue(char const*, float)",
         "SetGvcpTimeout(unsigned int)",
         "SetImageNodeNum(unsigned int)",
         "SetIntValue(char const*, long)",
         "SetStringValue(char const*, char const*)",
         "SetValue(char const*, _QX3D_RGBD_PARAM_*)",
         "StartGrabbing()",
         "StopGrabbing()",
         "Upgrade(char const*)",
         "VirtualExceptionCBProc(unsigned int)",
         "VirtualImageCBProc(unsigned char*, _QX_FRAME_OUT_INFO_EX_*)",
         "WriteMemory(void const*, long, long)",
         "XML_GetGenICamXML(unsigned char*, unsigned int, unsigned int*)",
         "XML_GetNodeAccessMode(char const*, unsigned int*)",
     }},
    {"CHandleFactory",
     {
         "GetHandleMutex(void*) const",
         "GetHandleSignal(void*) const",
         "GetMutexHandle(CQXMutex*) const",
         "GetSignalHandle(_QX_HANDLE_SIGNAL_*) const",
         "MapHandleMutex(void*, CManager*)",
         "UnmapHandleMutex(void*)",
     }},
    {"CMyHandleFactory",
     {
         "CGarbo::~CGarbo()",
         "CreateFactory()",
         "CreateHandle()",
         "DestroyHandle(void*)",
         "GetFactory()",
         "m_cgCarbo",
         "m_pcHandleFactory",
         "m_xFactory",
     }},
    {"CQxAsyncLog",
     {
         "CQxAsyncLog()",
         "~CQxAsyncLog()",
         "AddtoList(_TRACE_LEVEL_, char*, unsigned int)",
         "BackUpLogFile(char const*, char const*)",
         "CreateLogFile(char const*, int)",
         "DeInit()",
         "GetDebugMode() const",
         "Init(char const*, unsigned int)",
         "Release()",
         "SetDebugMode(int)",
         "SetLevel(_TRACE_LEVEL_)",
         "WriteLogThread(void*)",
         "WriteLogThreadProc()",
     }},
    {"CBufList",
     {
         "CBufList()",
         "~CBufList()",
         "AdjustIndex(int)",
         "CommitRead()",
         "CommitWrite()",
         "EmptyDataNode()",
         "GetDataNodeCount()",
         "GetNodeData()",
         "GetOffestNodeData(unsigned int)",
         "GetSpareNode()",
         "InitBufList(unsigned int, unsigned int, unsigned int, unsigned int, unsigned int)",
         "IsCanRead()",
         "IsCanWrite()",
         "ReleaseBufList()",
         "RellocNodeMainBuf(_DATA_NODE_*, unsigned int)",
     }},
    {"CBufCtrl",
     {
         "~CBufCtrl()",
         "CommitRead()",
         "CommitWrite()",
         "EmptyDataNode()",
         "GetDataNode()",
         "GetDataNodeCount()",
         "GetOffsetDataNode(unsigned int)",
         "GetSpareNode()",
         "Init(unsigned int, unsigned int, unsigned int, unsigned int, unsigned int)",
         "RellocNodeMainBuf(_DATA_NODE_*, unsigned int)",
     }},
    {"CQXMutex",
     {
         "CQXMutex()",
         "~CQXMutex()",
     }},
    {"CDepthConvertVm",
     {
         "CDepthConvertVm()",
         "~CDepthConvertVm()",
         "DeInit()",
         "HfrVmCalProcess(_QXB3D_BINOSTEREO_COMMON_DATA_TRANS_INPUT*, _QXB3D_BINOSTEREO_COMMON_DATA_TRANS_OUTPUT*)",
         "Init()",
         "RetsetMember()",
     }},
};

// C entry points are found with dlsym; C++ names are matched in nm's demangled output, since dlsym
// would need them in mangled form.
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
    // An empty list means nm could not be read, and every check below would then pass vacuously.
    ASSERT_FALSE(demangled.empty());
    for (const char* name : kCxxNames) {
        EXPECT_EQ(demangled.count(name), 1u) << name;
    }
}

// Builds the full expected names and then compares them in both directions with what the library
// exports under the class prefixes.
TEST(SdkExports, DeviceClassesExportExactlyTheirInterface) {
    std::set<std::string> expected;
    std::vector<std::string> prefixes;
    for (const auto& c : kDeviceClasses) {
        prefixes.push_back(std::string(c.pClass) + "::");
        for (const auto& m : c.members) {
            // insert reports false when the name is already in the set, which catches a member
            // listed twice.
            EXPECT_TRUE(expected.insert(prefixes.back() + m).second) << "listed twice: " << m;
        }
    }
    std::set<std::string> exported;
    for (const auto& raw : DefinedSymbols()) {
        std::string d = Demangle(raw);
        for (const auto& p : prefixes) {
            // Complete-object and base-object constructors and destructors demangle to the same
            // text, so the set holds each of them only once.
            if (StartsWith(d, p)) {
                exported.insert(d);
                break;
            }
        }
    }
    ASSERT_FALSE(exported.empty());
    for (const auto& name : exported) {
        // Anything exported under a class prefix but not listed here fails.
        EXPECT_EQ(expected.count(name), 1u) << "exported but not part of the class's interface: " << name;
    }
    for (const auto& name : expected) {
        // Any listed member that is not exported fails.
        EXPECT_EQ(exported.count(name), 1u) << "part of the class's interface but not exported: " << name;
    }
}

// Every defined dynamic symbol must start with an allowed prefix, and one internal mangled name
// must not resolve through dlsym either.
TEST(SdkExports, NothingInternalIsVisible) {
    auto names = DefinedSymbols();
    ASSERT_FALSE(names.empty());
    for (auto& raw : names) {
        std::string d = Demangle(raw);
        bool bAllowed = false;
        for (const char* p : kAllowedPrefixes) {
            // The raw name is also tried, for names that do not demangle.
            bAllowed = bAllowed || StartsWith(d, p) || StartsWith(raw, p);
        }
        EXPECT_TRUE(bAllowed) << d;
    }
    Lib lib;
    ASSERT_NE(lib.h, nullptr) << dlerror();
    // The mangled name of an internal function, which must not be reachable.
    EXPECT_EQ(dlsym(lib.h, "_ZN2qx6device16buildCfgFilePathEPcm"), nullptr);
}

}  // namespace
