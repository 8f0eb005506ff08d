// The initial device query: what the driver learns of a device when it
// becomes the current one.
#include "classic/LXLLDSelect.h"

#include "classic/ClassicDeviceExport.h"
#include "classic/LXLLDClock.h"
#include "classic/LXLLDGlobals.h"
#include "classic/LXLLDUltraSonic.h"
#include "classic/io/IoObject.h"
#include "classic/scan/CScanner.h"
#include "classic/service/LXLLDNvm.h"
#include "core/LXDrvByteOrder.h"
#include "core/dbg.h"

#include <cstring>
#include <new>

namespace {

constexpr uint32_t kInquiryAsked = 166;   // what the first INQUIRY asks for
constexpr uint8_t kDateTimeType = 0xA8;
constexpr uint32_t kDateTimeSize = 9;
constexpr uint8_t kAccessoryType = 0x64;
constexpr uint32_t kEndorserInquirySize = sizeof EndorserInquiryData;
// The 0x80 near the end is 128, the size of NvmEndorser, and must stay equal to it.
constexpr uint8_t kEndorserNvmRead[LXLLD_CDB_SIZE] = {0x28, 0x00, 0x69, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00};
// The 0x07 is the length of the date block and must match kImprinterDateSize.
constexpr uint8_t kImprinterDateSend[LXLLD_CDB_SIZE] = {0x2A, 0x00, 0x48, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00};
constexpr uint32_t kImprinterDateSize = 7;
constexpr uint32_t kImprinterVersionAt = 32;

bool IsDigit(uint8_t b)
{
    return b >= '0' && b <= '9';
}

// Month, day, hour, minute and second of the local time, a byte each, after
// the year.
void PutTimeOfYear(uint8_t* p, const std::tm& t)
{
    // tm_mon counts from 0, so January is sent as 1.
    p[0] = uint8_t(t.tm_mon + 1);
    p[1] = uint8_t(t.tm_mday);
    p[2] = uint8_t(t.tm_hour);
    p[3] = uint8_t(t.tm_min);
    p[4] = uint8_t(t.tm_sec);
}

// One run of the query against one device. Run calls the steps in order; a failing step throws
// false, which skips the rest and is caught in InternalInitializeScanner.
struct Query {
    IoObject& io;
    CScanner& scanner;

    bool Has(Device_Features e) const { return scanner.GetFeature(e); }
    // A failed command ends the query with the command object's pair.
    void Step(bool blOk) const
    {
        // The status pair is copied before the throw, so the catcher only has to return false.
        if (!blOk) {
            SetClassicStatusFrom(io);
            throw false;
        }
    }

    void Inquiry() const
    {
        memset(&InquiryData, 0, sizeof InquiryData);
        // The reply goes to a scratch record: a device may send more than the
        // record holds, and a short reply leaves zeros behind, not old bytes.
        uint8_t bScratch[kInquiryAsked] = {};
        bool blOk = io.Inquiry(bScratch, kInquiryAsked);
        // A device with this feature gets a second try that asks for 165 bytes, the record's own
        // size, instead of 166. The scratch is cleared again so that nothing of the failed reply
        // remains.
        if (!blOk && Has(DF_LongInquiry)) {
            memset(bScratch, 0, sizeof bScratch);
            blOk = io.Inquiry(bScratch, sizeof InquiryData);
        }
        Step(blOk);
        // Only the first 165 bytes are kept; a 166th byte is dropped.
        memcpy(InquiryData.bData, bScratch, sizeof InquiryData);
    }

    void SendDateTime() const
    {
        DbgPrintf(1, "=> Internal_SendDateTime");
        const std::tm t = ClassicLocalTime();
        uint8_t b[kDateTimeSize];
        // tm_year counts from 1900, so 124 becomes 2024. Four bytes of year and five from
        // PutTimeOfYear fill the nine of the block.
        WriteDeviceDWORD(b, uint32_t(t.tm_year + 1900));
        PutTimeOfYear(b + 4, t);
        const bool blOk = io.Send(b, sizeof b, kDateTimeType, 0);
        // Logged before Step, which may throw and would leave the log without its closing line.
        DbgPrintf(1, "<= Internal_SendDateTime ret=%d", blOk);
        Step(blOk);
    }

    void ReadAccessoryState() const
    {
        Step(io.Read(bAccessoriyState, sizeof bAccessoriyState, kAccessoryType, LXLLD_DEFAULT_QUALIFIER, 0));
        // Bit 0 is set here when the device left it clear and inquiry byte 62 has none of bits 7,
        // 5 and 3 (0xA8).
        if (!(bAccessoriyState[0] & 0x01) && !(InquiryData.bData[62] & 0xA8))
            bAccessoriyState[0] |= 0x01;
    }

    void ReadEndorser() const
    {
        Step(io.EndorserInquiry(EndorserInquiryData, kEndorserInquirySize));
        uint8_t bBlock[LXLLD_CDB_SIZE];
        // The command is copied so that the call works on a block of its own and the constant
        // stays as it is.
        memcpy(bBlock, kEndorserNvmRead, sizeof bBlock);
        Step(io.EndoserDoIo(bBlock, &NvmEndorser, sizeof NvmEndorser, 0));
        if (!bImprinterStatus)
            return;
        const uint8_t* v = EndorserInquiryData + kImprinterVersionAt;
        // Text such as "1.23" gives 100 + 20 + 3 = 123. Text of another shape is not converted.
        if (IsDigit(v[0]) && v[1] == '.' && IsDigit(v[2]) && IsDigit(v[3]))
            wImprinterVersion = uint16_t(100 * (v[0] - '0') + 10 * (v[2] - '0') + (v[3] - '0'));
        const std::tm t = ClassicLocalTime();
        uint8_t b[kImprinterDateSize];
        // The year takes two bytes here, not four as in SendDateTime, which with the five that
        // follow makes seven.
        WriteDeviceWORD(b, uint16_t(t.tm_year + 1900));
        PutTimeOfYear(b + 2, t);
        memcpy(bBlock, kImprinterDateSend, sizeof bBlock);
        Step(io.EndoserDoIo(bBlock, b, 0, sizeof b));
    }

    void CountUltraSonicSensors() const
    {
        // The old array must go before the count changes: an array set by a host is freed by the
        // old bUltraSonicSensorCount.
        FreeUltraSonicConcernAreaArray();
        const uint8_t* I = InquiryData.bData;
        if (!(I[128] & 0x01)) {
            bUltraSonicSensorCount = 0;
            return;
        }
        // A count byte of 0 on a device that has the sensor bit means one sensor; 3 means three.
        bUltraSonicSensorCount = I[147] ? I[147] : 1;
        // Without bit 2 of byte 133 the array pointer stays null, although the count is set.
        if (I[133] & 0x04)
            AllocateUltraSonicConcernAreaArray(bUltraSonicSensorCount);
    }

    void Run() const
    {
        // Must come first: the steps below choose their work by bits of InquiryData.
        Inquiry();
        const uint8_t* I = InquiryData.bData;
        if (Has(DF_SendDateTime) && (I[157] & 0x01))
            SendDateTime();
        if (Has(DF_FeederLimits) && (I[93] & 0x80))
            ReadAccessoryState();
        // Devices with this feature are not asked for their NVM; the record is zeroed so that no
        // data of an earlier device stays.
        if (Has(DF_FormalName))
            memset(&NvmScanner, 0, sizeof NvmScanner);
        else if (!ReadNVMDataInternal(&NvmScanner))
            throw false;
        // Read before ReadEndorser, which uses bImprinterStatus to decide whether to go on to the
        // version and the date.
        bImprinterStatus = io.GetImprinterStatus();
        bEndorserStatus = io.GetEndorserStatus();
        if (bEndorserStatus == 1)
            ReadEndorser();
        CountUltraSonicSensors();
        // Reached only when every step has succeeded. The sent marks and the firmware's copy of
        // the parameters belong to the previous device or session, so they start again from zero.
        blHadSendScanParameter = 0;
        blHadSendGammaTable = 0;
        memset(&gFirmwareScanParameter, 0, sizeof gFirmwareScanParameter);
    }
};

} // namespace

bool InternalInitializeScanner()
{
    try {
        return ClassicWithDevice([](IoObject& io) {
            // The query needs the scanner object as well as the IO object, because Has asks it for
            // features.
            if (!pScanner) {
                SetClassicStatus(kClassicNoDevice);
                return false;
            }
            Query{io, *pScanner}.Run();
            return true;
        });
    } catch (bool) {
    } catch (const std::bad_alloc&) {
        // The sensor array can fail to allocate; unlike a failed step, that has not set the status
        // pair yet.
        SetClassicStatus(kClassicNoMemory);
    }
    return false;
}
