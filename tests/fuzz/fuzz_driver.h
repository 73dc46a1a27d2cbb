// Fuzz targets: each target defines LLVMFuzzerTestOneInput (one input, its
// invariants checked inside) and the seed corpus, which it builds with the
// library's own writer. Built with libFuzzer (QX_FUZZ_LIBFUZZER, clang), the
// target runs under libFuzzer's main; otherwise fuzz_driver.cpp adds a
// standalone main that runs the seeds and a fixed, deterministic number of
// mutations of them (byte flips, truncations, splices, long lines, NUL bytes,
// hostile numbers), bounded in count and time, so that GCC builds and the
// sanitizer trees run the targets as ordinary tests.
//
//   fuzz_x [--runs N] [--seconds S] [--seed K]   seeds + N mutations
//   fuzz_x --write-corpus DIR (or =DIR)          writes the seeds as files
//   fuzz_x FILE...                               replays inputs (a failure)
#ifndef QX_FUZZ_DRIVER_H_
#define QX_FUZZ_DRIVER_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace qxfuzz {

// Defined by each target.
extern const char* const kTargetName;
std::vector<std::string> seedCorpus();

// The input under test, for the failure report (set by InputScope).
class InputScope {
public:
    InputScope(const uint8_t* data, size_t size);
    ~InputScope();
    InputScope(const InputScope&) = delete;
    InputScope& operator=(const InputScope&) = delete;
};

// A broken invariant: prints what, writes the input to
// "fuzz-failure-<target>.bin" in the current directory and aborts (libFuzzer
// then keeps its own copy too).
[[noreturn]] void fail(const char* what);
inline void check(bool ok, const char* what) {
    if (!ok) fail(what);
}

// A private temporary directory for the process (created on first use,
// removed at exit) and a file path inside it.
std::string tempPath(const char* name);
// Writes bytes to path (a new file); false when that fails.
bool writeBytes(const std::string& path, const void* data, size_t size);
// The whole content of path ("" when it cannot be read).
std::string readBytes(const std::string& path);

}  // namespace qxfuzz

#endif  // QX_FUZZ_DRIVER_H_
