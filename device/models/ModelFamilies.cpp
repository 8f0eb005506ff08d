/*
 * Applies a shared set of defaults in each family's constructor and answers a few model queries
 * with fixed values; the duplex query instead sets a flag byte and hands out m_wDeMuxDuplex.
 */
#include "device/models/ModelFamilies.h"

COspreyFamily::COspreyFamily(const Device_Features* pFeatureList) : CScanner(pFeatureList)
{
    ApplyModelDefaults(kOspreyDefaults);
}

// Model devices give the duplex interleave unit themselves.
void COspreyFamily::GetDeMuxDuplexInformation(uint8_t* pbFlag, uint32_t* pdwValue) const
{
    // Each output is optional, so a caller may pass null for the one it does not need.
    if (pbFlag)
        *pbFlag = 1;
    if (pdwValue)
        *pdwValue = m_wDeMuxDuplex;
}

long COspreyFamily::GetFlashRAMCCDType() const
{
    return 3;
}

CHeronFamily::CHeronFamily(const Device_Features* pFeatureList) : CScanner(pFeatureList)
{
    ApplyModelDefaults(kHeronDefaults);
}

uint32_t CHeronFamily::GetJPEGSizeBoundary() const
{
    return 32;
}

void CHeronFamily::GetDeMuxDuplexInformation(uint8_t* pbFlag, uint32_t* pdwValue) const
{
    if (pbFlag)
        *pbFlag = 1;
    if (pdwValue)
        *pdwValue = m_wDeMuxDuplex;
}

void CHeronFamily::InitializeVariables()
{
    ApplyModelDefaults(kHeronDefaults);
}
