#include "device/models/CRobin.h"

bool CRobin::SetInquiryData(LX_InquiryData_UNION* pInquiry)
{
    if (!pInquiry)
        return false;
    pInquiry->Ver2.bScanModeCaps[0] &= static_cast<uint8_t>(~0x01); // byte 51: gray through compressed transfer
    pInquiry->Ver2.bScanModeCaps[1] &= static_cast<uint8_t>(~0x10); // byte 52: colour through compressed transfer
    const LX_InquiryDataEAT_VER2 eat = m_InquiryEAT;
    return CScanner::SetInquiryData(pInquiry, &eat);
}
