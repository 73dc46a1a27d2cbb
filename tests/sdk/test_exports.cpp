// The shared library exports its public names and hides internal ones.
#include <gtest/gtest.h>
#include <dlfcn.h>

namespace {

struct Lib {
    void* h = dlopen(QX_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
    ~Lib() { if (h) dlclose(h); }
};

TEST(SdkExports, PublicDataIsVisible) {
    Lib lib;
    ASSERT_NE(lib.h, nullptr) << dlerror();
    EXPECT_NE(dlsym(lib.h, "g_strCurrentDllPath"), nullptr);
}

}  // namespace
