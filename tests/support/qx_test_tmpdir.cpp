/*
 * Makes a unique directory with mkdtemp under the system temporary path and switches into it,
 * remembering the old working directory. The destructor switches back before removing the tree,
 * and errors are held in an error_code rather than thrown.
 */
#include "qx_test_tmpdir.h"

#include <filesystem>
#include <stdexcept>
#include <cstdlib>
#include <unistd.h>

namespace qxtest {

ScopedTempDir::ScopedTempDir() {
    previous_ = std::filesystem::current_path().string();
    std::string tmpl = (std::filesystem::temp_directory_path() / "qxtest-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
    std::filesystem::current_path(path_);
}

ScopedTempDir::~ScopedTempDir() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
    std::filesystem::remove_all(path_, ec);
}

}  // namespace qxtest
