// A scanner of the vendor protocol, as a plain object: it takes 12-byte
// commands, serves data-in of the requested length, takes data-out and answers
// the 3-byte status, with pending sense for check conditions. Front ends
// (TCP, USB) attach it to a real transport; it knows nothing about them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lxsim {

using Bytes = std::vector<uint8_t>;

// A byte buffer whose growth does not clear: large blocks are written whole anyway.
template <class T>
struct UninitAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitAllocator<U>;
    };
    UninitAllocator() = default;
    template <class U>
    UninitAllocator(const UninitAllocator<U>&) {}
    template <class U>
    void construct(U* p) { ::new (static_cast<void*>(p)) U; }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) { ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...); }
};
using Block = std::vector<uint8_t, UninitAllocator<uint8_t>>;

// The page fields a device reports in its sense data.
struct SimPageFields {
    uint32_t dwWidth = 0;
    uint32_t dwHeight = 0;
    uint32_t dwImageSize = 0;
    uint16_t wJpegDri = 0;
    uint32_t dwBytesPerLine = 0;
    uint32_t dwScanMode = 0;
};

struct SimSense {
    uint8_t bResponse = 0x70;
    uint8_t bKey = 0;
    uint8_t bAsc = 0;
    uint8_t bAscq = 0;
    uint32_t dwInfo = 0;
    SimPageFields fields;

    static SimSense Code(uint8_t bKey, uint16_t wAscAscq, uint32_t dwInfo = 0);
    Bytes Encode() const;   // the 44 bytes of a request sense
};

// One sheet: a front side and an optional rear side. Image reads (data type
// 0x0000) take blocks from the sides in turn; the block in which a side ends
// is padded and answered with a check condition of wEndCode (end of page by
// default) whose information field holds the valid bytes.
struct SimPage {
    Bytes front;
    Bytes rear;
    // JPEG transfer: complete JPEG files, one a block, front side only. Each is
    // made as long as the block with fill bytes before its EOI, as a device
    // fills its blocks; the last one ends the page.
    std::vector<Bytes> strips;
    bool blDuplex = false;
    uint16_t wEndCode = 0x8004;
    SimPageFields fields;
    // Bytes of the last block that carry nothing: not counted as valid data.
    uint32_t dwGap = 0;
};

enum class SimFaultKind {
    CheckCondition,    // status 2 with the fault's sense
    StatusCtrlId,      // status with another control id
    DataCtrlId,        // data-in with another control id
    UndefinedStatus,   // status byte bStatus
    ShortDataIn,       // the transport serves only dwBytes of the data-in phase (USB: then empty transfers)
    ShortDataOut,      // the transport takes only dwBytes of the data-out phase (USB only)
    Disconnect,        // the transport drops the link after dwBytes of the data-in phase (or at the status)
    Stall,             // the transport sends dwBytes of the data-in phase, then nothing more
    ZeroLengthPacket,  // USB: one zero-length packet once dwBytes of the data-in phase went (its length: before the status)
    ZeroLengthPackets, // USB: only zero-length packets once dwBytes of the data-in phase went, the status included
};

// Applies once, to the next command that matches opcode and data type.
struct SimFault {
    SimFaultKind kind = SimFaultKind::CheckCondition;
    uint8_t bOpcode = 0;        // 0: any command
    int32_t iDataType = -1;     // -1: any; else command bytes 3-4
    SimSense sense;
    uint8_t bStatus = 0;
    uint32_t dwBytes = 0;
    uint32_t dwSkip = 0;        // matching commands to let pass first
};

enum class SimPhase { Idle, DataIn, DataOut, Status };

struct SimLogEntry {
    enum Kind { Command, DataIn, DataOut, Status, Button } kind;
    uint32_t dwLength;   // bytes of the phase
    Bytes bytes;         // the first kLogBytes of them
    std::chrono::steady_clock::time_point at;   // when the phase ended
};

// Makes sheet n (from 0) of a batch when the feeder reaches it, so that a
// batch need not be held in memory.
using SimPageSource = std::function<std::shared_ptr<const SimPage>(uint32_t dwSheet)>;
// One data-out phase of a Send, in the order the device took them.
struct SimDataOut {
    uint16_t wDataType;
    Bytes bytes;
};

// A unit of the device that answers some data types itself (a store, a
// state machine). The device asks its units, in the order they were
// attached, before its fixed replies; they run under the device's lock and
// must not call back into it.
class SimDataUnit {
public:
    virtual ~SimDataUnit() = default;
    // A read of dwLength bytes: true when the unit serves the type. A shorter
    // reply is padded; a check set ends the exchange with that sense.
    virtual bool Read(uint16_t wDataType, uint32_t dwLength, Bytes& reply, std::optional<SimSense>& check) = 0;
    // A completed data-out; a check set ends the exchange with that sense.
    virtual void Sent(uint16_t wDataType, const Bytes& data, std::optional<SimSense>& check) = 0;
};

// One interface of the USB configuration the device reports.
struct SimInterface {
    uint8_t bClass = 0xFF;
    struct Endpoint {
        uint8_t bAddress;
        uint8_t bAttributes;
    };
    std::vector<Endpoint> endpoints;
};

// A configuration descriptor with its interfaces and endpoints.
Bytes BuildConfigDescriptor(const std::vector<SimInterface>& interfaces, uint8_t bConfigurationValue = 1);

// A minimal inquiry record of the given length (version 2, length in bytes 3-4).
Bytes SimInquiryRecord(uint16_t wLength);

class SimDevice {
public:
    static constexpr size_t kLogBytes = 4096;

    SimDevice();

    // Profile. Set before a front end serves, or at any time between exchanges.
    void SetIds(uint16_t wVendorID, uint16_t wProductID, const std::string& serial);
    uint16_t VendorID() const;
    uint16_t ProductID() const;
    std::string Serial() const;
    void SetInquiry(Bytes record);
    void SetReadData(uint16_t wDataType, Bytes data);       // answered by Read of that type
    void SetMediaData(uint8_t bMode, Bytes data);           // answered by MediaCheck of that mode
    void SetButtonPacket(Bytes packet);                     // the 20 bytes of a bare button read
    void PushButtonReport(Bytes report);                    // one report of the interrupt endpoint
    // USB strings: manufacturer and product (the serial comes with SetIds).
    void SetStrings(const std::string& manufacturer, const std::string& product);
    // The next n reads of the manufacturer string answer from the sleep state.
    void SetSleepingReads(uint32_t n);
    void SetConfigDescriptor(Bytes config);
    void AddPage(std::shared_ptr<const SimPage> page);
    // After the added pages, dwSheets sheets (UINT32_MAX: without end) made by the source.
    void SetPageSource(SimPageSource source, uint32_t dwSheets);
    void InjectFault(const SimFault& fault);
    // A device in continuous scanning packs its pages back to back: the block
    // in which a page ends goes on with the next page's first bytes.
    void SetContinuousPacking(bool blOn);
    // Each image read takes at least this long, as a device's mechanics do.
    void SetImageReadDelay(std::chrono::microseconds delay) { m_imageDelayUs = delay.count(); }
    // The sense the next request sense reports, as of a condition the device is in.
    void SetPendingSense(const SimSense& sense);
    void ClearPages();      // also forgets where the sides were
    void ClearFaults();
    void SetLogging(bool blOn);
    void AttachUnit(std::shared_ptr<SimDataUnit> unit);

    // What the device received.
    std::vector<SimLogEntry> Log() const;
    std::vector<Bytes> Commands() const;                    // the 12 bytes of each command
    void ClearLog();
    std::optional<Bytes> SentData(uint16_t wDataType) const;  // last Send of that type
    std::vector<SimDataOut> DataOuts() const;                  // every Send, in order
    std::optional<Bytes> Window() const;                       // last SetWindow block
    // Sheets still in the feeder. Once pages or a page source were given, a
    // media check of mode 0 answers byte 4 = 1 while there are any, else 0.
    size_t PagesLeft() const;

    // The exchange, driven by a front end.
    void Command(const uint8_t* pbCommand);
    SimPhase Phase() const;
    uint32_t DataInLeft() const;
    uint32_t DataOutLeft() const;
    void DataIn(uint8_t* p, uint32_t n);        // the next n bytes of the data-in phase (zeros past its end)
    // The same without a copy: points at up to n next bytes and returns how
    // many there are (the rest of n is padding); valid until the next call.
    uint32_t DataInView(uint32_t n, const uint8_t** pp);
    void DataOut(const uint8_t* p, uint32_t n);
    void Status(uint8_t* pbStatus);             // 3 bytes; ends the exchange
    void ButtonPacket(uint8_t* p, uint32_t n);
    // The next report of the interrupt endpoint, cut to n bytes; nullopt while there is none.
    std::optional<uint32_t> TakeButtonReport(uint8_t* p, uint32_t n);
    // A transport fault (short data-in, disconnect) armed for the current exchange.
    std::optional<SimFault> TransportFault() const;

    Bytes DeviceDescriptor() const;
    Bytes ConfigDescriptor() const;
    // A string descriptor: index 0 lists the languages; nullopt for an index the device lacks.
    std::optional<Bytes> StringDescriptor(uint8_t bIndex);

private:
    struct Exchange;
    using Handler = void (SimDevice::*)(Exchange&);
    struct CommandRow {
        uint8_t bOpcode;
        Handler onCommand;    // prepares data-in and status
        Handler onDataOut;    // takes the completed data-out
    };
    static const CommandRow kCommands[];

    struct Exchange {
        uint8_t cmd[12];
        uint16_t wCtrlId;
        uint16_t wDataType;
        const CommandRow* pRow;
        Block in;
        // The data-in phase: the bytes of `in`, or of a block inside a page
        // that `page` keeps alive (image blocks are not copied).
        const uint8_t* pIn;
        uint32_t dwInSize;
        std::shared_ptr<const SimPage> page;
        uint32_t dwInPos;
        uint32_t dwOutLength;
        Bytes out;
        uint8_t bStatus;
        std::optional<SimFault> transportFault;
        bool blBadStatusId;
    };

    void OnRequestSense(Exchange& x);
    void OnMediaCheck(Exchange& x);
    void OnMediaData(Exchange& x);
    void OnInquiry(Exchange& x);
    void OnNoData(Exchange& x);
    void OnReleaseUnit(Exchange& x);
    void OnSetWindow(Exchange& x);
    void OnWindowData(Exchange& x);
    void OnRead(Exchange& x);
    void OnSend(Exchange& x);
    void OnSendData(Exchange& x);

    void ServeBytes(Exchange& x, const Bytes& data, uint32_t dwLength);
    uint8_t* ServeOwn(Exchange& x, uint32_t dwLength);
    void ServeImage(Exchange& x, uint32_t dwLength);
    void ServeStrip(Exchange& x, uint32_t dwLength);
    uint32_t PackNextPage(uint8_t* p, uint32_t dwLength, size_t nAt, int iSide);
    void Check(Exchange& x, const SimSense& sense);
    void Append(SimLogEntry::Kind kind, const uint8_t* p, uint32_t n);
    void FinishDataIn();
    size_t PagesLeftLocked() const;

    mutable std::mutex m_mutex;
    std::atomic<int64_t> m_imageDelayUs{0};
    uint16_t m_wVendorID = 0x29CC;
    uint16_t m_wProductID = 0x0001;
    std::string m_serial = "SIM0001";
    Bytes m_inquiry;
    std::map<uint16_t, Bytes> m_read;
    std::map<uint8_t, Bytes> m_media;
    std::map<uint16_t, Bytes> m_sent;
    std::vector<SimDataOut> m_dataOuts;
    std::vector<std::shared_ptr<SimDataUnit>> m_units;
    std::optional<Bytes> m_window;
    Bytes m_button;
    std::deque<Bytes> m_buttonReports;
    std::string m_manufacturer = "Sim Scanners";
    std::string m_product = "Sim Scanner 1";
    uint32_t m_sleepingReads = 0;
    Bytes m_config;
    std::deque<std::shared_ptr<const SimPage>> m_pages;
    SimPageSource m_source;
    bool m_blFeeder = false;
    bool m_blPacking = false;
    uint32_t m_dwSourceLeft = 0;
    uint32_t m_dwSourceMade = 0;
    uint32_t m_sidePos[2] = {0, 0};
    uint32_t m_packed[2] = {0, 0};   // bytes of the next sheet's sides already sent
    bool m_sideDone[2] = {false, false};
    int m_nextSide = 0;
    std::deque<SimFault> m_faults;
    SimSense m_pendingSense;
    bool m_havePendingSense = false;
    SimPhase m_phase = SimPhase::Idle;
    Exchange m_x{};
    bool m_logging = true;
    std::vector<SimLogEntry> m_log;
};

} // namespace lxsim
