// Per-test scratch folder: the process changes into a fresh temporary
// directory for the life of the object and removes it afterwards, so tests
// that write files (log, calibration, ini) never see each other's files.
#ifndef QX_QX_TEST_TMPDIR_H_
#define QX_QX_TEST_TMPDIR_H_
#include <string>

namespace qxtest {

class ScopedTempDir {
public:
    ScopedTempDir();
    ~ScopedTempDir();
    ScopedTempDir(const ScopedTempDir&) = delete;
    ScopedTempDir& operator=(const ScopedTempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string previous_;
};

}  // namespace qxtest

#endif  // QX_QX_TEST_TMPDIR_H_
