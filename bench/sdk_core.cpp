// Device-layer overheads: the caller's cost of one log line, the handle
// lookup and lock of an entry point, and one ini lookup.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "HandleFactory.h"
#include "Qx3dRgbdApi.h"
#include "QxAsyncLog.h"
#include "QxPlatform.h"

namespace {

// Runs every benchmark inside a fresh temporary folder (log files, ini).
struct ScratchDir {
    std::string strPath;
    ScratchDir() {
        char tmpl[] = "/tmp/qxbench-XXXXXX";
        if (mkdtemp(tmpl) != nullptr && chdir(tmpl) == 0) {
            strPath = tmpl;
            mkdir("./Qx3dRgbdLog", 0775);
        }
    }
    ~ScratchDir() {
        if (!strPath.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(strPath, ec);
        }
    }
} g_scratch;

// Caller side of QxWriteLog with the writer thread running. Lines that find
// the ring full are counted as lost, which costs the same as queuing.
void BM_QxWriteLog(benchmark::State& state) {
    if (state.thread_index() == 0) {
        CreateAsyncLog("./Qx3dRgbdLog", 100);
        QxLog_SetLevel(TRACE_LEVEL_ALL);
    }
    int n = 0;
    for (auto _ : state) {
        QX_WRITE_LOG(TRACE_LEVEL_INFO, "[Bench] frame %d width %d height %d type %#x.\r\n", n++, 640, 480, 0x011000B8);
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        DestroyAsyncLog();
    }
}
BENCHMARK(BM_QxWriteLog)->Threads(1)->Threads(4)->UseRealTime();

// A line whose level the writer skips is still formatted and queued.
void BM_QxWriteLogNoLog(benchmark::State& state) {
    for (auto _ : state) {
        QX_WRITE_LOG(TRACE_LEVEL_INFO, "[Bench] no log object %d.\r\n", 1);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QxWriteLogNoLog);

// Handle lookup, lock, re-check and unlock around one session call.
void BM_LockedEntryPoint(benchmark::State& state) {
    CMyHandleFactory* f = CMyHandleFactory::CreateFactory();
    void* h = f->CreateHandle();
    for (auto _ : state) {
        benchmark::DoNotOptimize(QX3D_RGBD_Stop(h));
    }
    QX3D_RGBD_CloseDevice(&h);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LockedEntryPoint);

void BM_IniLookup(benchmark::State& state) {
    FILE* f = fopen("bench.ini", "w");
    if (f != nullptr) {
        fputs("[LogConfig]\nLogSize=200\n[Debug]\nDebugMode=0\n[CameraConfig]\nBufferNode=0x10\n", f);
        fclose(f);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(Linux_GetPrivateProfileInt("CameraConfig", "BufferNode", 1, "bench.ini"));
    }
}
BENCHMARK(BM_IniLookup);

}  // namespace

BENCHMARK_MAIN();
