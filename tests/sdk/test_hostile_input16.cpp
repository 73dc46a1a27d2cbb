// Memory that runs out for one chunk of a frame: the frame goes on without
// that chunk's image, and every other chunk of the frame still arrives,
// whichever comes first in the chunk list. The copy of a large chunk fails
// for real: a forked child lowers its address-space limit below what the
// copy needs and assembles the frame there.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "frame_test_util.h"

using frametest::World;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kLimitedAddressSpaceWorks = false;  // the sanitizers reserve huge address ranges
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kLimitedAddressSpaceWorks = false;
#else
constexpr bool kLimitedAddressSpaceWorks = true;
#endif
#else
constexpr bool kLimitedAddressSpaceWorks = true;
#endif

size_t AddressSpaceInUse() {
    std::ifstream f("/proc/self/statm");
    size_t pages = 0;
    f >> pages;
    return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Runs fn in a forked child and gives its result (0..255, the child's exit
// status), or -1 when the child did not end normally. fn may lower the
// child's address-space limit with LimitGrowth.
template <class Fn>
int InChild(Fn fn) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) _exit(fn());
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// The calling process may map at most `room` bytes more than it holds now.
bool LimitGrowth(size_t room) {
    struct rlimit lim;
    lim.rlim_cur = lim.rlim_max = AddressSpaceInUse() + room;
    return setrlimit(RLIMIT_AS, &lim) == 0;
}

struct ChunkBytes {
    std::unique_ptr<uint8_t[]> bytes;  // header, then payload (left uninitialised)
    uint32_t length = 0;
};

ChunkBytes MakeChunk(uint32_t header, uint32_t type, uint32_t width, uint32_t height, uint32_t payload) {
    ChunkBytes c;
    c.length = header + payload;
    c.bytes.reset(new uint8_t[c.length]);
    const uint32_t fields[3] = {type, width, height};
    std::memset(c.bytes.get(), 0, header);
    std::memcpy(c.bytes.get(), fields, sizeof fields);
    return c;
}

uint8_t HalfByte(uint32_t i) { return static_cast<uint8_t>(i % 251); }

// In a child process of its own (which opens the session itself, so that no
// lock of the session or its log can be held by a thread that the fork left
// behind): a USB session gets a frame's chunks, a colour image so large that
// its copy cannot be allocated and the two half images (640 x 960, 8 bits),
// in the given order. Exit status: bit 0 the failure was reported, bit 1 the
// colour image is absent, bit 2 both half images came with their bytes;
// 100 and up for a failed step.
int AssembleWithColourTooLarge(const std::string& serial, bool colourFirst) {
    void* h = nullptr;
    if (QX3D_RGBD_OpenDeviceBySerialNumber(&h, serial.c_str()) != 0) return 101;
    CManager* s = frametest::Session(h);
    if (s == nullptr) return 102;
    // 256 MB of colour payload, never touched, so it costs address space
    // only; the process may then grow by 64 MB, far below another copy.
    constexpr uint32_t kColourSide = 9472;  // 9472 x 9472 x 3 bytes, about 256 MB
    const ChunkBytes colour = MakeChunk(QXSIM_CHUNK_COLOUR_HEADER, QXSIM_PIXEL_RGB8_PLANAR, kColourSide, kColourSide,
                                        kColourSide * kColourSide * 3);
    ChunkBytes halves = MakeChunk(QXSIM_CHUNK_HALVES_HEADER, QXSIM_PIXEL_MONO8, 640, 960, 640 * 960);
    for (uint32_t i = 0; i < 640u * 960u; ++i) halves.bytes[QXSIM_CHUNK_HALVES_HEADER + i] = HalfByte(i);
    _QX_CHUNK_DATA_CONTENT_ list[2]{};
    _QX_CHUNK_DATA_CONTENT_& c = list[colourFirst ? 0 : 1];
    _QX_CHUNK_DATA_CONTENT_& d = list[colourFirst ? 1 : 0];
    c.pChunkData = colour.bytes.get();
    c.nChunkID = QXSIM_CHUNK_COLOUR;
    c.nChunkLen = colour.length;
    d.pChunkData = halves.bytes.get();
    d.nChunkID = QXSIM_CHUNK_HALVES;
    d.nChunkLen = halves.length;
    if (!LimitGrowth(size_t{64} << 20)) return 103;

    s->ClearAllLocalData();
    const uint32_t chunks = s->UpdateChunkDataToLocal(list, 2, 0, 0);
    _QX3D_RGBD_FRAME_DATA_ f{};
    if (s->FillFrameData(&f) != 0) return 104;
    int bits = chunks == QX3D_RGBD_E_RESOURCE ? 1 : 0;
    uint32_t found = 0;
    bool colourSeen = false;
    for (uint32_t k = 0; k < f.nImageCount; ++k) {
        const _QX3D_RGBD_IMAGE_DATA_& im = f.stImageData[k];
        if (im.nStreamType == QX3D_RGBD_STREAM_COLOR) colourSeen = true;
        const bool first = im.nStreamType == QX3D_RGBD_STREAM_FIRST_HALF;
        if (!first && im.nStreamType != QX3D_RGBD_STREAM_SECOND_HALF) continue;
        const uint8_t* want = halves.bytes.get() + QXSIM_CHUNK_HALVES_HEADER + (first ? 0 : 640 * 480);
        if (im.nWidth == 640 && im.nHeight == 480 && im.pData != nullptr && std::memcmp(im.pData, want, 640 * 480) == 0)
            ++found;
    }
    if (!colourSeen) bits |= 2;
    if (found == 2) bits |= 4;
    return bits;
}

// In either order of the chunks the half images come and the colour image
// is left out; the failed allocation is still reported.
TEST(HostileInput16, OtherChunksArriveWhenOneChunkCannotBeCopied) {
    if (!kLimitedAddressSpaceWorks) GTEST_SKIP() << "the sanitizer's reserved address space cannot be limited";
    qxtest::ScopedTempDir dir;
    QXSIM_Reset(0);
    const int id = World::AddCamera(QXSIM_TRANSPORT_USB);
    ASSERT_GT(id, 0);
    const std::string serial = frametest::SerialOf(id);
    for (const bool colourFirst : {true, false}) {
        EXPECT_EQ(InChild([&] { return AssembleWithColourTooLarge(serial, colourFirst); }), 7)
            << (colourFirst ? "colour chunk first" : "half images first");
    }
    QXSIM_Reset(1);
}

}  // namespace
