// Run-time loader of the camera-control library "libQxCameraControl.so".
//
// The library is opened once per process (never closed) and its functions
// are looked up by name into the exported pointer variables below, each named
// exactly like its function. A pointer, once found, is never looked up
// again. Every loader function returns 0 or 0x8006000B (library or function
// missing) and serialises on one process-wide lock, so threads that race on
// first use cause one load and all see complete pointer tables.
//
// Search path: the folder of the object that contains this loader
// (libQx3dRgbd.so, or the program it is linked into), then
// <that folder>/../../lib/linux64, then the absolute folders of the dynamic
// linker's search for that object (LD_LIBRARY_PATH, its run path, the system
// folders), then the loader cache. The loader never adds the current
// directory.
#ifndef QX_CAM_LOAD_LIBRARY_H_
#define QX_CAM_LOAD_LIBRARY_H_

#include <cstdint>

#include "CameraControlDefs.h"

#define QX_CAM_DLL_NAME "libQxCameraControl.so"

extern "C" {
#define QX_CC_DECLARE_POINTER(name, ret, params) extern __attribute__((visibility("default"))) PFN_##name name;
QX_CC_REQUIRED_FUNCTIONS(QX_CC_DECLARE_POINTER)
QX_CC_OPTIONAL_FUNCTIONS(QX_CC_DECLARE_POINTER)
QX_CC_ACCESS_FUNCTIONS(QX_CC_DECLARE_POINTER)
#undef QX_CC_DECLARE_POINTER
}

// Opens the library if needed and looks up the 43 required names in order,
// skipping names already found. A missing name stops it with 0x8006000B,
// except the five soft ones (QX_CC_GetAllMatchInfo, QX_GIGE_SetResend,
// QX_CC_FeatureLoad, QX_CC_FeatureSave, QX_CC_InvalidateNodes), whose
// absence is only logged.
uint32_t LoadCamDllAllFunctions();
// Opens the library if needed and looks up the 13 optional names in order;
// the first missing one stops it with 0x8006000B (later names stay
// unlooked-up).
uint32_t LoadCamDllSpeFunction();
// Open if needed and look up only QX_CC_EnumDevices / QX_CC_IsDeviceAccessible
// / QX_CC_GetSDKVersion.
uint32_t LoadCamDllEnumFunction();
uint32_t LoadCamDllIsDeviceAccessible();
uint32_t LoadCamDllGetSDKVersionFunction();

#endif  // QX_CAM_LOAD_LIBRARY_H_
