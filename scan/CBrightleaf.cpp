#include "scan/CBrightleaf.h"

#include "core/dbg.h"
#include "imagelib/Interface.h"

CBrightleaf* pBrightleaf = nullptr;

namespace {

// The library does not read it.
constexpr char kCaller[] = "lxdrv";

} // namespace

CBrightleaf::~CBrightleaf()
{
    Terminate();
}

bool CBrightleaf::Initialize()
{
    DbgPrintf(1, "*** Use Brightleaf static library.");
    long lRet = InitializeLib(kCaller);
    if (lRet == 0) {
        m_blStarted = true;
        char szFolder[LX_DBG_PATH_MAX];
        DbgGetSavePath(szFolder, sizeof szFolder);
        lRet = SetDebugMode(DbgGetDebugLevel(), szFolder);
    }
    if (lRet != 0)
        DbgPrintf(1, "*** Brightleaf initialize fail lRet = %d", static_cast<int>(lRet));
    return lRet == 0;
}

// One stop per start: a second stop would end a start that another user of
// the library made.
void CBrightleaf::Terminate()
{
    if (!m_blStarted)
        return;
    m_blStarted = false;
    TerminateLib();
}
