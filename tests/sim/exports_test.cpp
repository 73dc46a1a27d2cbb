// libQx3dRgbd.so exports one pointer variable per camera-control function,
// named after the function and null until the loader fills it.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include "CameraControlDefs.h"

namespace {

TEST(LoaderExports, EveryFunctionHasANamedPointerVariable) {
    void* lib = dlopen(QX_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    int count = 0;
#define QXSIM_EXPECT_VARIABLE(name, ret, params)                    \
    {                                                               \
        void* sym = dlsym(lib, #name);                              \
        EXPECT_NE(sym, nullptr) << #name;                           \
        Dl_info info;                                               \
        if (sym != nullptr && dladdr(sym, &info) != 0) {            \
            EXPECT_EQ(*static_cast<void**>(sym), nullptr) << #name; \
            ++count;                                                \
        }                                                           \
    }
    QX_CC_REQUIRED_FUNCTIONS(QXSIM_EXPECT_VARIABLE)
    QX_CC_OPTIONAL_FUNCTIONS(QXSIM_EXPECT_VARIABLE)
    QX_CC_ACCESS_FUNCTIONS(QXSIM_EXPECT_VARIABLE)
    EXPECT_EQ(count, 57);
    // The loader's internals stay hidden.
    EXPECT_EQ(dlsym(lib, "g_hCamDll"), nullptr);
    dlclose(lib);
}

}  // namespace
