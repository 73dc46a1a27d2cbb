// The fuzz targets' common part: failure reports, a private temporary
// directory, corpus files and, without libFuzzer, the standalone main with
// its deterministic mutator.
#include "fuzz_driver.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace qxfuzz {

namespace {

// The input currently under test, set by InputScope and read by fail; it is null outside a scope,
// so a fail there reports 0 bytes and writes no file.
const uint8_t* gInput = nullptr;
size_t gInputSize = 0;

// Holds the process's temporary directory; an empty path means it was never created. The
// destructor runs at static destruction and removes the tree, ignoring errors through the
// error_code. abort() runs no destructors, so after a fail the directory stays.
struct TempDir {
    std::string path;
    ~TempDir() {
        if (path.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};
TempDir gTemp;

// Creates the directory and its parents, then writes each seed as seed-0, seed-1 and so on. It
// exits with status 2 at the first file that cannot be written.
void writeCorpus(const std::string& dir) {
    std::filesystem::create_directories(dir);
    const std::vector<std::string> seeds = seedCorpus();
    for (size_t i = 0; i < seeds.size(); ++i) {
        const std::string p = dir + "/seed-" + std::to_string(i);
        if (!writeBytes(p, seeds[i].data(), seeds[i].size())) {
            fprintf(stderr, "%s: cannot write %s\n", kTargetName, p.c_str());
            exit(2);
        }
    }
    printf("%s: %zu seeds written to %s\n", kTargetName, seeds.size(), dir.c_str());
}

}  // namespace

// Only the pointer is kept, not a copy, so the bytes must outlive the scope.
InputScope::InputScope(const uint8_t* data, size_t size) {
    gInput = data;
    gInputSize = size;
}
// Clearing here keeps a later fail outside any input from reporting stale bytes.
InputScope::~InputScope() {
    gInput = nullptr;
    gInputSize = 0;
}

// The report file in the current directory is overwritten by each failure. If writing it fails,
// the only sign is the missing second message; abort() then ends the process either way.
void fail(const char* what) {
    fprintf(stderr, "%s: invariant broken: %s (input of %zu bytes)\n", kTargetName, what, gInputSize);
    const std::string p = std::string("fuzz-failure-") + kTargetName + ".bin";
    if (gInput && writeBytes(p, gInput, gInputSize))
        fprintf(stderr, "%s: input written to %s\n", kTargetName, p.c_str());
    fflush(stderr);
    abort();
}

// The directory is created on the first call, and every later call reuses it.
std::string tempPath(const char* name) {
    if (gTemp.path.empty()) {
        // Memory-backed where there is one: the targets write a file or two
        // for every input.
        const std::filesystem::path base =
            access("/dev/shm", W_OK) == 0 ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
        std::string tmpl = (base / "qxfuzz-XXXXXX").string();
        // mkdtemp replaces the six X's in the string's own buffer, so tmpl then holds the real
        // name.
        if (!mkdtemp(tmpl.data())) {
            perror("mkdtemp");
            abort();
        }
        gTemp.path = tmpl;
    }
    // name is joined as it is; a name with a slash needs that subdirectory to exist already.
    return gTemp.path + "/" + name;
}

// Returns false on a failed open, a short write or a failed close. ok is taken before fclose so
// both results count, and a size of 0 leaves an empty file.
bool writeBytes(const std::string& path, const void* data, size_t size) {
    // A new file rather than a truncated one (some file systems flush a
    // file that was truncated and written again when it is closed).
    remove(path.c_str());
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

// Reads 4096-byte chunks until fread gives 0. A missing file and an empty file both give "", and a
// read error partway returns the bytes read so far.
std::string readBytes(const std::string& path) {
    std::string s;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) s.append(buf, n);
    fclose(f);
    return s;
}

}  // namespace qxfuzz

#ifdef QX_FUZZ_LIBFUZZER

// libFuzzer passes flags of the form --name to the target: --write-corpus=DIR
// writes the seeds (to start a corpus directory) and exits.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // sizeof(kFlag) - 1 is 15, the prefix length without its NUL; what follows the prefix is the
    // directory.
    const char kFlag[] = "--write-corpus=";
    for (int i = 1; i < *argc; ++i)
        if (strncmp((*argv)[i], kFlag, sizeof(kFlag) - 1) == 0) {
            qxfuzz::writeCorpus((*argv)[i] + sizeof(kFlag) - 1);
            exit(0);
        }
    return 0;
}

#else

namespace {

// splitmix64: a small generator whose sequence is the same everywhere.
struct Rng {
    // The state advances by a fixed step on each call, so the same --seed gives the same mutations
    // and a run can be reproduced.
    uint64_t s;
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // The result is in [0, n) by modulo. n == 0 gives 0 instead of dividing by zero.
    size_t below(size_t n) { return n ? static_cast<size_t>(next() % n) : 0; }
};

// Texts that cases 6 and 7 put in place of a whole token, each picked with equal chance.
const char* const kHostile[] = {
    "1e308",
    "-1e308",
    "1.7976931348623157e308",
    "1.35e154",
    "2e154",
    "-3e154",
    "1e-320",
    "4.9e-324",
    "nan",
    "-nan",
    "inf",
    "-inf",
    "infinity",
    "0x1p1023",
    "1e400",
    "-1e400",
    "2147483647",
    "2147483648",
    "-2147483648",
    "-2147483649",
    "4294967295",
    "4294967297",
    "9223372036854775807",
    "99999999999999999999999",
    "-0",
    "0",
    "1",
    "-1",
    "2",
    "13",
    "14",
    "255",
    "256",
    "0.5e",
    "1e",
    "+",
    "-",
    ".",
    "",
    "1.5\t2",
};

// A char array with no string literal, so sizeof gives its 15 bytes with no terminator among them.
const char kInteresting[] = {' ', '\n', '\0', '\t', '\r', '-', '+', '.', 'e', 'E', '0', '1', '9', 'x', '\xff'};

// Positions where a token starts (after a blank or line start).
std::vector<size_t> tokenStarts(const std::string& s) {
    std::vector<size_t> t;
    // A token starts at a byte that is neither blank nor newline, at position 0 or after one of
    // those. Tabs count as token bytes. For "a b\nc" the starts are 0, 2 and 4.
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] != ' ' && s[i] != '\n' && (i == 0 || s[i - 1] == ' ' || s[i - 1] == '\n')) t.push_back(i);
    return t;
}

void mutateOnce(std::string& s, const std::vector<std::string>& seeds, Rng& r) {
    // Values 0 to 10. Cases 6 and 7 share one branch, so hostile numbers come twice as often, and
    // 10 falls to default.
    switch (r.below(11)) {
        case 0:  // bit flip
            if (!s.empty()) s[r.below(s.size())] ^= static_cast<char>(1u << r.below(8));
            break;
        case 1:  // an interesting byte over one
            if (!s.empty()) s[r.below(s.size())] = kInteresting[r.below(sizeof(kInteresting))];
            break;
        case 2:  // truncation
            // The new length is 0 to size inclusive; an empty s stays empty.
            s.resize(r.below(s.size() + 1));
            break;
        case 3: {  // splice with another seed
            const std::string& o = seeds[r.below(seeds.size())];
            // A random prefix of s joined to a random suffix of another seed; either part may be
            // empty.
            s = s.substr(0, r.below(s.size() + 1)) + o.substr(r.below(o.size() + 1));
            break;
        }
        case 4: {  // a long line (around the reader's 8 KiB buffer), NULs in it at times
            std::string line;
            // 8180 to 8219 bytes, and in one case of four up to 19999 more.
            const size_t len = 8180 + r.below(40) + (r.below(4) == 0 ? r.below(20000) : 0);
            // The literal has 14 characters, so below(14) can pick each of them.
            for (size_t i = 0; i < len; ++i) line += "0123456789 -.e"[r.below(14)];
            // Index 63 at most is always inside, since len is at least 8180.
            if (r.below(2)) line[r.below(64)] = '\0';
            if (r.below(2)) line += seeds[r.below(seeds.size())].substr(0, 200);
            s.insert(r.below(s.size() + 1), line + "\n");
            break;
        }
        case 5:  // NUL bytes
            s.insert(r.below(s.size() + 1), std::string(1 + r.below(3), '\0'));
            break;
        case 6:
        case 7: {  // a token replaced by a hostile number
            const std::vector<size_t> t = tokenStarts(s);
            if (t.empty()) break;
            const size_t at = t[r.below(t.size())];
            size_t end = at;
            while (end < s.size() && s[end] != ' ' && s[end] != '\n') ++end;
            s.replace(at, end - at, kHostile[r.below(sizeof(kHostile) / sizeof(kHostile[0]))]);
            break;
        }
        case 8: {  // a line duplicated, dropped or moved
            std::vector<std::string> lines;
            // Each piece keeps its '\n'; a last line without one is kept as it is. "a\nb" splits
            // into "a\n" and "b", so moving "b" forward joins it to the next line.
            for (size_t b = 0; b < s.size();) {
                const size_t nl = s.find('\n', b);
                const size_t e = nl == std::string::npos ? s.size() : nl + 1;
                lines.push_back(s.substr(b, e - b));
                b = e;
            }
            if (lines.empty()) break;
            const size_t k = r.below(lines.size());
            const size_t op = r.below(3);
            if (op == 0)
                lines.insert(lines.begin() + static_cast<long>(r.below(lines.size() + 1)), lines[k]);
            else if (op == 1)
                lines.erase(lines.begin() + static_cast<long>(k));
            else
                std::swap(lines[k], lines[r.below(lines.size())]);
            s.clear();
            for (const auto& l : lines) s += l;
            break;
        }
        case 9: {  // random bytes inserted
            const size_t n = 1 + r.below(8);
            std::string b;
            // Any byte value 0 to 255, NUL included.
            for (size_t i = 0; i < n; ++i) b += static_cast<char>(r.next() & 0xFF);
            s.insert(r.below(s.size() + 1), b);
            break;
        }
        default:  // a range deleted
            if (!s.empty()) {
                const size_t at = r.below(s.size());
                // at < size, so size - at is at least 1 and the erase never runs past the end.
                // With size 10 and at 8, 1 or 2 bytes go.
                s.erase(at, 1 + r.below(std::min<size_t>(64, s.size() - at)));
            }
            break;
    }
}

// The target's return value is not used by any caller.
int run(const std::string& s) { return LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

}  // namespace

int main(int argc, char** argv) {
    using namespace qxfuzz;
    uint64_t runs = 20000, seed = 1;
    double seconds = 60.0;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            // A value that is not a number parses as 0; --runs 0 runs the seeds only.
            runs = strtoull(argv[++i], nullptr, 10);
        } else if (a == "--seconds" && i + 1 < argc) {
            seconds = strtod(argv[++i], nullptr);
        } else if (a == "--seed" && i + 1 < argc) {
            seed = strtoull(argv[++i], nullptr, 10);
        } else if (a == "--write-corpus" && i + 1 < argc) {
            writeCorpus(argv[++i]);
            return 0;
        } else if (a.rfind("--write-corpus=", 0) == 0) {
            writeCorpus(a.substr(15));
            return 0;
        } else if (!a.empty() && a[0] == '-') {
            fprintf(stderr, "usage: %s [--runs N] [--seconds S] [--seed K] | --write-corpus DIR | FILE...\n", argv[0]);
            return 2;
        } else {
            files.push_back(a);
        }
    }
    if (!files.empty()) {
        // Replay runs each file once, in order, with no mutation; an unreadable file runs as an
        // empty input.
        for (const auto& f : files) run(readBytes(f));
        printf("%s: %zu inputs replayed\n", kTargetName, files.size());
        return 0;
    }
    // The clock starts before the seeds are built, so building and running them count toward the
    // time bound.
    const auto start = std::chrono::steady_clock::now();
    const std::vector<std::string> seeds = seedCorpus();
    if (seeds.empty()) {
        fprintf(stderr, "%s: no seeds\n", kTargetName);
        return 1;
    }
    for (const auto& s : seeds) run(s);
    Rng rng{seed};
    uint64_t done = 0;
    for (; done < runs; ++done) {
        // The clock is read only when done is a multiple of 256, so a run can exceed the bound by
        // up to 255 inputs.
        if ((done & 255) == 0 &&
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > seconds)
            break;
        std::string s = seeds[rng.below(seeds.size())];
        const size_t stack = 1 + rng.below(4);
        // One to four mutations are stacked on a fresh copy of one seed.
        for (size_t k = 0; k < stack; ++k) mutateOnce(s, seeds, rng);
        run(s);
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("%s: %zu seeds and %llu of %llu mutations (seed %llu) in %.1f s%s\n", kTargetName, seeds.size(),
           static_cast<unsigned long long>(done), static_cast<unsigned long long>(runs),
           static_cast<unsigned long long>(seed), took, done < runs ? ": stopped by the time bound" : "");
    return 0;
}

#endif  // QX_FUZZ_LIBFUZZER
