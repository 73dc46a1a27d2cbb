// Process-wide data that the library exports.

// Folder prefix (application-written, never written by the library) used to
// locate "Qx3dRgbdCfg.ini"; empty means the current directory.
extern "C" {
__attribute__((visibility("default"))) char g_strCurrentDllPath[256] = {0};
}
