// A device item whose command object talks over the direct link to the
// simulated scanner, with a model object whose records the test sets.
#pragma once

#include "SimDevice.h"
#include "SimDirectLink.h"
#include "SimPreparation.h"
#include "support/SimDirectLinkRecord.h"

#include "core/CScannerManager.h"
#include "core/CScannerManagerScannerItem.h"
#include "device/CScanner.h"
#include "device/KTIOLinux_DirectLink.h"
#include "device/KTIOLinux_DirectLinkSeams.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <vector>

// The model object with its records open to the test.
class TestScanner : public CScanner {
public:
    SCANPARAMETER_UNION& Device() { return m_NewScanParameter; }
    SCANPARAMETER_UNION& Host() { return m_APScanParameter; }
    LX_InquiryData_UNION& Inquiry() { return m_Inquiry; }
    void SetFeatures(std::initializer_list<uint32_t> features)
    {
        for (uint32_t f : features)
            m_Features.set(f);
    }

    // DeMux unit and background chains as a model would give them.
    uint8_t bDeMuxKind = 0;
    uint32_t dwDeMuxUnit = 0;
    std::vector<CImageProcess_InitializeParameter> BackgroundList[2];
    void GetDeMuxDuplexInformation(uint8_t* pbFlag, uint32_t* pdwValue) const override
    {
        *pbFlag = bDeMuxKind;
        *pdwValue = dwDeMuxUnit;
    }
    void GetImageProcessVariable(uint32_t dwSide, uint32_t* pdwCount,
                                 const CImageProcess_InitializeParameter** ppList) const override
    {
        *pdwCount = 0;
        *ppList = nullptr;
        if (dwSide == 2 || dwSide == 3) {
            const auto& list = BackgroundList[dwSide - 2];
            *pdwCount = static_cast<uint32_t>(list.size());
            *ppList = list.empty() ? nullptr : list.data();
        }
    }
};

class PrepareRig : public ::testing::Test {
protected:
    void SetUp() override
    {
        static const LxDirectLinkWaits waits = {2000, 2000, 0};
        LxSeamSetDirectLinkWaits(&waits);
        device.AttachUnit(pPrep);
        ASSERT_TRUE(server.Start());
        LxDrvDeviceInformation r = SimDirectLinkRecord(device, server.Port(), 0x20000);
        item.pIoObject.reset(CKTIO_DIRECTLINK::Create(&r, 0x1234));
        ASSERT_NE(item.pIoObject, nullptr);
        scanner = new TestScanner;
        item.pScanner.reset(scanner);
        item.pIoObject->pItem = &item;
        device.ClearLog();
    }
    void TearDown() override
    {
        item.pIoObject.reset();
        server.Stop();
        LxSeamSetDirectLinkWaits(nullptr);
    }

    // Eight gamma tables of n entries; every entry of table t is t x 16 + 1.
    void MakeGamma(uint32_t n)
    {
        item.Gamma.assign(8 * n, 0);
        item.wGammaStride = static_cast<uint16_t>(4 * n);
        for (uint32_t t = 0; t < 8; ++t)
            for (uint32_t i = 0; i < n; ++i)
                item.Gamma[t * n + i] = static_cast<uint8_t>(t * 16 + 1);
    }

    // Reads of one data type the device received, with their lengths.
    std::vector<uint32_t> ReadLengths(uint16_t wDataType) const
    {
        std::vector<uint32_t> out;
        for (const lxsim::Bytes& c : device.Commands())
            if (c[0] == 0xA8 && (c[3] << 8 | c[4]) == wDataType)
                out.push_back(static_cast<uint32_t>(c[7]) << 24 | c[8] << 16 | c[9] << 8 | c[10]);
        return out;
    }

    lxsim::SimDevice device;
    std::shared_ptr<lxsim::SimPreparation> pPrep = std::make_shared<lxsim::SimPreparation>();
    lxsim::SimPreparation& prep = *pPrep;
    lxsim::SimDirectLinkServer server{device};
    CScannerManagerScannerItem item;
    TestScanner* scanner = nullptr;
};
