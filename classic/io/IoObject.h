// The classic command object: the 10-byte command blocks of the classic
// command set, the status byte with REQUEST SENSE and its mapping to long
// codes, and the image read with its end-of-page and multi-feed rules. A
// transport supplies DoIo and GetButtonStatus.
#pragma once

#include "classic/io/ClassicDeviceInfo.h"
#include "classic/lxobj.h"

#include <cstdint>

constexpr uint32_t LXLLD_CDB_SIZE = 10;
constexpr uint32_t LXLLD_SENSE_SIZE = 22;
constexpr uint32_t LXLLD_LONG_SENSE_SIZE = 32;
constexpr uint16_t LXLLD_DEFAULT_QUALIFIER = 0x0A0D;

constexpr uint8_t LXLLD_OP_TEST_UNIT_READY = 0x00;
constexpr uint8_t LXLLD_OP_REQUEST_SENSE = 0x03;
constexpr uint8_t LXLLD_OP_MEDIA_CHECK = 0x08;
constexpr uint8_t LXLLD_OP_INQUIRY = 0x12;
constexpr uint8_t LXLLD_OP_RESERVE_UNIT = 0x16;
constexpr uint8_t LXLLD_OP_RELEASE_UNIT = 0x17;
constexpr uint8_t LXLLD_OP_SCAN = 0x1B;
constexpr uint8_t LXLLD_OP_SET_WINDOW = 0x24;
constexpr uint8_t LXLLD_OP_READ = 0x28;
constexpr uint8_t LXLLD_OP_SEND = 0x2A;
constexpr uint8_t LXLLD_OP_OBJECT_POSITION = 0x31;

constexpr uint8_t LXLLD_STATUS_GOOD = 0;
constexpr uint8_t LXLLD_STATUS_CHECK_CONDITION = 2;

// The long codes the command object sets itself.
constexpr uint32_t LXLLD_ERR_BAD_REQUEST = 2005;
constexpr uint32_t LXLLD_ERR_ABORT = 2010;
constexpr uint32_t LXLLD_ERR_NO_DEVICE = 2019;
constexpr uint32_t LXLLD_ERR_EOP = 2022;
constexpr uint32_t LXLLD_ERR_TRANSPORT = 2023;
constexpr uint32_t LXLLD_ERR_EOP_MULTIFEED = 2027;
constexpr uint32_t LXLLD_ERR_UNKNOWN = 2999;
constexpr uint32_t LXLLD_ERR_MULTIFEED = 3101;

struct T_MICR_DATA {
    uint32_t dwStatus;
    uint32_t dwLength;
    uint8_t* pData;
};
struct ImprinterParameter;

class IoObject : public LXObj {
public:
    IoObject();
    virtual ~IoObject();
    IoObject(const IoObject&) = delete;
    IoObject& operator=(const IoObject&) = delete;

    virtual bool InitializeDevice(LxDrvDeviceInformation* pInfo);
    virtual bool TerminateDevice();
    virtual bool CheckDevice();
    virtual bool TestUnit();
    virtual bool TestUnit(uint8_t bValue);
    virtual bool Inquiry(void* pBuffer, uint32_t dwLength);
    virtual bool Inquiry(void* pBuffer, uint32_t dwLength, uint8_t bUnit);
    virtual bool RequestSense();
    virtual bool MediaCheck(uint8_t bCode, uint32_t dwLength, void* pBuffer);
    virtual bool ReleaseUnit(uint8_t bCode);
    virtual bool ReserveUnit();
    virtual bool StartScan(bool blFirst, bool blSecond);
    virtual bool SetWindow(const void* pList, uint32_t dwLength);
    virtual bool Read(void* pBuffer, uint32_t dwLength, uint8_t bDataType, uint16_t wQualifier, uint8_t bReadType);
    virtual bool Read(void* pBuffer, uint32_t dwLength, uint8_t bDataType, uint8_t bReadType);
    virtual bool ReadImage(void* pFront, void* pRear, uint32_t dwSize, uint8_t bReadType, uint32_t* pdwSizeOut);
    virtual bool Send(const void* pBuffer, uint32_t dwLength, uint8_t bDataType, uint16_t wQualifier);
    virtual bool ObjectPosition(uint8_t bValue);
    virtual bool ProcessSense();
    virtual bool ProcessEndoserData();
    virtual bool EndorserInquiry(void* pBuffer, uint32_t dwLength);
    virtual uint8_t GetEndorserStatus();
    virtual bool EndoserDoIo(uint8_t* pbBlock, void* pBuffer, uint32_t dwIn, uint32_t dwOut);
    virtual bool IsEndorserError();
    virtual bool IsMicrOK();
    virtual uint8_t GetMicrStatus();
    virtual bool IsMicrReady();
    virtual bool GetMicrData(T_MICR_DATA* pData);
    virtual uint8_t GetImprinterStatus();
    virtual bool SetImprinterParameter(ImprinterParameter* pParameter, void* p1, void* p2);
    virtual bool ImprinterDoIo(uint8_t* pbBlock, void* pBuffer, uint32_t dwIn, uint32_t dwOut);
    virtual bool ImprinterSend(uint8_t bDataType, uint32_t dwLength, const void* pData);
    virtual bool ImprinterSend(uint8_t bDataType, uint16_t wQualifier, uint32_t dwLength, const void* pData);
    // One command: dwIn bytes from the device when non-zero, else dwOut to it.
    virtual bool DoIo(uint8_t* pbBlock, void* pBuffer, uint32_t dwIn, uint32_t dwOut) = 0;
    virtual void FilterBeforeIo(uint8_t* pbBlock, void* pBuffer, uint32_t dwIn, uint32_t dwOut);
    virtual void FilterAfterIo(uint8_t* pbBlock, void* pBuffer, uint32_t dwIn, uint32_t dwOut, bool* pblDone);
    // Seven bytes of the push-button report.
    virtual bool GetButtonStatus(uint8_t* pbReport) = 0;
    virtual bool PrepareReadImage();
    virtual bool FinishReadImage();
    virtual bool IoLockStart();
    virtual bool IoLockEnd();

    void SetTimeout(uint32_t dwIn, uint32_t dwOut);

    uint32_t dwInTimeout = 0;
    uint32_t dwOutTimeout = 0;
    LxDrvDeviceInformation DeviceInfo{};
    uint8_t blHoldMultiFeed = 0;
    uint8_t blPendingMultiFeed = 0;
    uint8_t blFirstRead = 0;
    uint8_t bSense[LXLLD_LONG_SENSE_SIZE] = {};
    uint32_t dwSenseInfo = 0;
    uint32_t dwSenseValue2 = 0;
    uint32_t dwSenseValue3 = 0;
    uint32_t dwSenseValue4 = 0;
    uint8_t blLongSense = 0;
    uint8_t blScanStarted = 0;
    char szInterface[16];
    char szInterface2[16];

protected:
    bool Run(uint8_t* pbBlock, void* pBuffer, uint32_t dwIn, uint32_t dwOut) { return DoIo(pbBlock, pBuffer, dwIn, dwOut); }
    bool Fail(uint32_t dwLong);
    void SetInterfaceTexts(const char* pszFirst, const char* pszSecond);

    uint8_t m_TestUnitReady[LXLLD_CDB_SIZE] = {};
    uint8_t m_RequestSense[LXLLD_CDB_SIZE] = {};
    uint8_t m_MediaCheck[LXLLD_CDB_SIZE] = {};
    uint8_t m_Inquiry[LXLLD_CDB_SIZE] = {};
    uint8_t m_ReserveUnit[LXLLD_CDB_SIZE] = {};
    uint8_t m_ReleaseUnit[LXLLD_CDB_SIZE] = {};
    uint8_t m_Scan[LXLLD_CDB_SIZE] = {};
    uint8_t m_SetWindow[LXLLD_CDB_SIZE] = {};
    uint8_t m_Read[LXLLD_CDB_SIZE] = {};
    uint8_t m_Send[LXLLD_CDB_SIZE] = {};
    uint8_t m_ObjectPosition[LXLLD_CDB_SIZE] = {};

private:
    // One side of an image read, judged by the long code of its failure.
    struct Side;
    bool ReadSide(Side& side, void* pBuffer, uint32_t dwSize, uint8_t bReadType, const char* pszName);
    static void FillTransfer(uint8_t* pbBlock, uint8_t bDataType, uint16_t wQualifier, uint32_t dwLength);
};

// The long code of a sense reply (22 or 32 bytes) whose response code is 0x70
// or 0x7F: from its key, then its ASC/ASCQ pair.
uint32_t ClassicSenseCode(const uint8_t* pbSense);

// Whether the current model object has the feature (false without one).
bool ClassicCurrentScannerHasFeature(uint32_t dwFeature);
