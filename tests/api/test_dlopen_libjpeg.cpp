// liblxdrv.so as a host loads it binds libjpeg-turbo through the link that
// the build places beside it, in the library's folder (not the host's).
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <fstream>
#include <string>

namespace {

bool LibJPEGMapped()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libjpeg.so.62") != std::string::npos)
            return true;
    return false;
}

TEST(HostLibJPEG, StartBindsAndLastStopUnbinds)
{
    ASSERT_FALSE(LibJPEGMapped()) << "this program links no JPEG library";
    void* pDriver = dlopen(LXDRV_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(pDriver, nullptr) << dlerror();
    auto initialize = reinterpret_cast<long (*)(const char*)>(dlsym(pDriver, "InitializeLib"));
    auto terminate = reinterpret_cast<long (*)()>(dlsym(pDriver, "TerminateLib"));
    ASSERT_TRUE(initialize && terminate);
    EXPECT_EQ(initialize(nullptr), 0);
    EXPECT_TRUE(LibJPEGMapped());
    EXPECT_EQ(terminate(), 0);
    EXPECT_FALSE(LibJPEGMapped());
    dlclose(pDriver);
}

} // namespace
