// Defaults and simple overrides that several model classes share although the
// class tree does not relate them: COsprey and CFinch; CHeron, CCurlew, CSparrow,
// CSparrow_DPI300with200X200 and CSkua.
#pragma once

#include "device/CScanner.h"

constexpr LxModelDefaults kOspreyDefaults{0x40000, 1, 0, 0};
constexpr LxModelDefaults kHeronDefaults{0x40000, 1, 0, 7};

class COspreyFamily : public CScanner {
public:
    explicit COspreyFamily(const Device_Features* pFeatureList);

    void GetDeMuxDuplexInformation(uint8_t* pbFlag, uint32_t* pdwValue) const override;
    long GetFlashRAMCCDType() const override;
};

class CHeronFamily : public CScanner {
public:
    explicit CHeronFamily(const Device_Features* pFeatureList);

    uint32_t GetJPEGSizeBoundary() const override;
    void GetDeMuxDuplexInformation(uint8_t* pbFlag, uint32_t* pdwValue) const override;
    // Sets the model's defaults again.
    virtual void InitializeVariables();
};
