// Run-time search for the platform libraries that stand beside
// libQx3dRgbd.so: the camera-control library and the image-scaling library.
//
// Search path, for a bare file name: the folder of the object that contains
// this code (libQx3dRgbd.so, or the program it is linked into), then
// <that folder>/../../lib/linux64, then the absolute folders of the dynamic
// linker's search for that object (LD_LIBRARY_PATH, its run path, the system
// folders), then the loader cache. The current directory is never searched.
#ifndef QX_QX_PEER_LIBRARY_H_
#define QX_QX_PEER_LIBRARY_H_

namespace qx::device {

// Opens the first file of that name along the search path (dlopen,
// RTLD_LAZY | RTLD_LOCAL); null when none opens. The caller keeps the
// handle for the life of the process and serialises its own calls. Null
// also when the search runs out of memory; *pbNoMemory (when given) then
// becomes true, else false, so that the caller can look again later.
void* openPeerLibrary(const char* pFileName, bool* pbNoMemory = nullptr);

}  // namespace qx::device

#endif  // QX_QX_PEER_LIBRARY_H_
