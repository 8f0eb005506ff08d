// A library loaded globally before liblxlld.so with helpers of the same names
// is never called by the driver: its own calls stay inside it.
#include "LxlldHost.h"

#include <gtest/gtest.h>

TEST(LxlldInterposition, OwnCallsStayInTheDriver)
{
    void* pOther = dlopen(LXLLD_INTERPOSER, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(pOther, nullptr) << dlerror();
    // The global scope holds the other library's helpers.
    ASSERT_EQ(dlsym(RTLD_DEFAULT, "DbgPrintf"), dlsym(pOther, "DbgPrintf"));
    int& nCalls = *static_cast<int*>(dlsym(pOther, "nInterposerCalls"));

    LxlldHost& host = LxlldHost::Get();
    ASSERT_NE(host.Handle(), nullptr) << dlerror();
    *host.Sym<double>("fCPUSpeed") = 0.0;
    ASSERT_TRUE(host.Sym<LxlldBoolFn>("InitializeDriver")());
    EXPECT_EQ(*host.Sym<uint8_t>("blDebugInitialized"), 1);   // its own log start ran
    EXPECT_EQ(*host.Sym<double>("fCPUSpeed"), 100.0);
    uint8_t bStatus = 0xEE;
    EXPECT_TRUE(host.Sym<LxlldStatusFn>("GetScannerStatus")(nullptr, nullptr, nullptr, &bStatus));
    EXPECT_EQ(bStatus, 0);
    ASSERT_TRUE(host.Sym<LxlldBoolFn>("TerminateDriver")());
    EXPECT_EQ(*host.Sym<uint8_t>("blDebugInitialized"), 0);
    EXPECT_EQ(nCalls, 0);
}
