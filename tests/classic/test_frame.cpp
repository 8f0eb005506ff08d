// The export frame: what each kind of failure gives, and the exact lines.
#include "classic/ClassicExport.h"
#include "classic/LXLLDGlobals.h"
#include "classic/lxlld_api.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The messages from the first one equal to pszFrom on.
std::vector<std::string> From(const LogCapture& log, const std::string& from)
{
    // Lines logged before the wanted one are skipped. If it never appears the result is empty, so
    // the caller's comparison fails.
    const std::vector<std::string> all = log.Messages();
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i] == from)
            return {all.begin() + static_cast<long>(i), all.end()};
    return {};
}

} // namespace

TEST(ClassicFrame, EveryFailureKindGivesItsResultAndPair)
{
    // A thrown unsigned char carries the result itself and leaves both statuses alone. Handlers
    // match the exact type, so a thrown bool gives false even when it is true, and a thrown int
    // falls to the general case with 123 and 2999.
    struct Case {
        const char* name;
        std::function<bool()> work;
        bool blResult;
        uint32_t dwStatus, dwStatusLong;   // 7/7: left as it was
    };
    const Case cases[] = {
        {"success", [] { return true; }, true, 7, 7},
        {"plain failure", [] { return false; }, false, 7, 7},
        {"unsigned char 0", []() -> bool { throw static_cast<unsigned char>(0); }, false, 7, 7},
        {"unsigned char 1", []() -> bool { throw static_cast<unsigned char>(1); }, true, 7, 7},
        {"bool", []() -> bool { throw true; }, false, 7, 7},
        {"allocation", []() -> bool { throw std::bad_alloc(); }, false, 152, 2006},
        {"anything else", []() -> bool { throw std::runtime_error("x"); }, false, 123, 2999},
        {"an int", []() -> bool { throw 5; }, false, 123, 2999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        // 7 is none of the values a failure sets, so finding it afterwards means the frame did not
        // write the status.
        dwStatus = dwStatusLong = 7;
        EXPECT_EQ(ClassicExport({"Probe"}, c.work), c.blResult);
        EXPECT_EQ(dwStatus, c.dwStatus);
        EXPECT_EQ(dwStatusLong, c.dwStatusLong);
        const std::vector<std::string> want = {"=> Probe", std::string("<= Probe ret=") + (c.blResult ? "1" : "0")};
        // The whole tail is compared, so an extra line after the entry line fails the case as
        // well.
        EXPECT_EQ(From(log, "=> Probe"), want);
    }
}

TEST(ClassicFrame, ExportsWriteTheirLinesExactly)
{
    struct Case {
        const char* name;
        std::function<bool()> call;
        std::vector<std::string> lines;
    };
    uint8_t bStatus = 0;
    uint64_t qwStatus = 0;
    // The cases run in this order, with InitializeDriver first and TerminateDriver last. The
    // trailing spaces in some lines are part of the expected text.
    const Case cases[] = {
        {"InitializeDriver", [] { return InitializeDriver(); }, {"=> InitializeDriver ", "<= InitializeDriver ret=1"}},
        {"GetScannerStatus", [&] { return GetScannerStatus(nullptr, nullptr, nullptr, &bStatus); },
         {"=> GetScannerStatus", "ErrorCode=129", "<= GetScannerStatus "}},
        {"GetScannerStatusEx", [&] { return GetScannerStatusEx(nullptr, nullptr, nullptr, &qwStatus); },
         {"=> GetScannerStatusEx", "ErrorCode=2019", "<= GetScannerStatusEx "}},
        {"TerminateDriver", [] { return TerminateDriver(); }, {"=> TerminateDriver", "<= TerminateDriver ret=1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        // Both values are set afresh for each case, so what one export leaves behind cannot reach
        // the next. The plain call logs and returns the short status 129, the Ex call the long
        // status 2019, which would not fit in a byte.
        dwStatus = 129;
        dwStatusLong = 2019;
        EXPECT_TRUE(c.call());
        EXPECT_EQ(From(log, c.lines.front()), c.lines);
    }
    // The lambdas hold these variables by reference, so the values written inside the loop can be
    // checked once it is over.
    EXPECT_EQ(bStatus, 129);
    EXPECT_EQ(qwStatus, 2019u);
}
