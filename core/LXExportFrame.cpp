#include "core/LXExportFrame.h"

bool GetLastStatusCode(const CScannerManagerScannerItem* pItem, bool* pblFromStatus, long* plCode)
{
    const bool blFromStatus = pItem->lLastError == LX_OK;
    if (pblFromStatus)
        *pblFromStatus = blFromStatus;
    *plCode = blFromStatus ? pItem->lLastStatus : pItem->lLastError;
    return true;
}

long LxFailureStatus(const CScannerManagerScannerItem* pItem, int32_t lCode)
{
    long lStatus = lCode;
    if (lStatus == LX_OK && pItem)
        GetLastStatusCode(pItem, nullptr, &lStatus);
    return lStatus != LX_OK ? lStatus : LX_ERR_GENERAL;
}

CScannerManagerScannerItem& LxTargetItem(const uint32_t* pHandle)
{
    if (!pHandle)
        LxFail(LX_ERR_PARAMETER);
    CScannerManagerScannerItem* pItem = pManager ? pManager->GetTargetScannerItem(*pHandle) : nullptr;
    if (!pItem)
        LxFail(LX_ERR_NO_DEVICE);
    return *pItem;
}
