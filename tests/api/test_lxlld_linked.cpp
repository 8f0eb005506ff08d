// A host linked against liblxlld.so at build time: its own copies of the
// driver's globals (copy relocations) are the ones the driver reads.
#include "classic/LXLLDGlobals.h"
#include "classic/lxlld_api.h"

#include <gtest/gtest.h>

TEST(LxlldLinkedHost, StatusWrittenByTheHostIsReported)
{
    ASSERT_TRUE(InitializeDriver());
    dwStatus = 129;
    dwStatusLong = 2019;
    dwMessageStatusLong = 2027;
    uint8_t bStatus = 0;
    uint64_t qwStatus = 0;
    EXPECT_TRUE(GetScannerStatus(nullptr, nullptr, nullptr, &bStatus));
    EXPECT_TRUE(GetScannerStatusEx(nullptr, nullptr, nullptr, &qwStatus));
    EXPECT_EQ(bStatus, 129);
    EXPECT_EQ(qwStatus, 2019u);

    dwStatus = dwStatusLong = 0;
    EXPECT_TRUE(GetScannerStatusEx(nullptr, nullptr, nullptr, &qwStatus));
    EXPECT_EQ(qwStatus, 2027u);

    // And what the driver writes, the host sees.
    ASSERT_TRUE(InitializeDriver());
    EXPECT_EQ(dwMessageStatusLong, 0u);
    EXPECT_EQ(bGammaTable[7][200], 200);
    EXPECT_TRUE(TerminateDriver());
}
