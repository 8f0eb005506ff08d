// Linked only into the test variant of the driver that lists the relay: a
// host test cannot reach the internal seams through dlopen, so the variant
// takes the relay's names prefix and lock folder from the test's environment
// when it is loaded.
#include "device/KTIOLinuxSeams.h"

#include <cstdlib>

namespace {

struct RelayVariantSeams {
    RelayVariantSeams()
    {
        const char* pszPrefix = std::getenv("LXTEST_RELAY_PREFIX");
        const char* pszFolder = std::getenv("LXTEST_RELAY_LOCK_FOLDER");
        if (!pszPrefix || !pszFolder)
            return;
        static const LxRelaySeams seams = {pszPrefix, pszFolder, 2, 1000, 5000};
        LxSeamSetRelay(&seams);
    }
} gSeams;

} // namespace
