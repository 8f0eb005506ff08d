// What every stage thread shares: packet reads and writes on its pipes, the
// failed and cancelled flags, page-count moves, and the frame that keeps
// exceptions inside the thread.
#pragma once

#include "core/CExtPipe.h"
#include "core/CScannerManagerScannerItem.h"
#include "core/LXDrvThreadType.h"
#include "core/dbg.h"
#include "core/lxstatus.h"
#include "scan/LXJobRecord.h"
#include "scan/LXPipePacket.h"
#include "scan/LXScanParameter.h"

#include <cstdint>
#include <cstdio>
#include <new>
#include <vector>

// Log prefixes of one thread: its data line, and every other line.
struct LxStageTexts {
    const char* pszData;     // "... Get Image Packet size=%d"
    const char* pszPrefix;   // "... Forward Packet (Type=%d)", "... Effective size=%d"
    bool blEffective;        // data packets also log their effective size and last-image flag
};

// A pipe that failed (temporary-file error): the thread cannot go on.
struct LxPipeBroken {};

class LxStageThread {
public:
    explicit LxStageThread(CScannerManagerScannerItem& item, const LxStageTexts& texts);
    virtual ~LxStageThread() = default;
    LxStageThread(const LxStageThread&) = delete;
    LxStageThread& operator=(const LxStageThread&) = delete;

    // One packet; false when the thread is done.
    virtual bool Step() = 0;
    // After an exception inside Step: the rest of the packet is dropped, a
    // status packet goes to the current output and the thread fails.
    void Fail(int32_t lStatus);

protected:
    static bool IsData(const PipePacketHeader& h) { return h.dwType == PIPE_PACKET_DATA && h.dwSize != 0; }

    // The header of the next packet from the pipe; its payload is pending until read.
    PipePacketHeader ReadHeader(CExtPipe& in);
    // The pending payload into the buffer; false (payload dropped) when it does not fit.
    bool ReadPayload(CExtPipe& in, const LxJobBuffer& buffer);
    // The pending payload into own memory (forwarded packets).
    std::vector<uint8_t> ReadPayload(CExtPipe& in);
    void DropPayload(CExtPipe& in);
    // The caller reads the pending payload itself.
    void ClaimPayload() { m_pPendingIn = nullptr, m_dwPending = 0; }
    void Write(CExtPipe& out, const PipePacketHeader& h, const void* pData = nullptr, uint32_t dwSize = 0);
    void WriteZeros(CExtPipe& out, uint64_t qwSize);
    // A data header without payload carrying the status; the thread fails.
    void WriteStatus(CExtPipe& out, int32_t lStatus);
    // Logs a data packet; true (its payload dropped) when the thread no longer takes data.
    bool DataDropped(CExtPipe& in, const PipePacketHeader& h);
    void LogData(const PipePacketHeader& h) const;
    // The packet with its payload, unchanged.
    void Forward(CExtPipe& in, CExtPipe& out, const PipePacketHeader& h);
    void LogForward(const PipePacketHeader& h) const;
    // At a release packet: the item's cancel flag, under its critical section.
    void TakeCancel();
    static void MovePage(CExtPipe& in, CExtPipe& out);
    // Grows a rear output until the bytes fit, past its maximum if need be: the
    // host reads it only after the whole front page. False when no block can be had.
    static bool GrowFor(CExtPipe& rear, uint64_t qwBytes);

    // Raw dumps at debug level above 2: files in the save path named from the
    // device's serial number and the thread's pattern ("%s-...").
    static bool Dumping() { return DbgGetDebugLevel() > 2; }
    template <class... Args>
    void Dump(const void* pData, uint32_t dwSize, const char* pszPattern, Args... args) const
    {
        char szName[LX_DBG_PATH_MAX];
        std::snprintf(szName, sizeof szName, pszPattern, m_Item.DeviceInfo.SerialNumber, args...);
        AppendDebugRawFile(szName, pData, dwSize);
    }
    template <class... Args>
    void DeleteDump(const char* pszPattern, Args... args) const
    {
        char szName[LX_DBG_PATH_MAX];
        std::snprintf(szName, sizeof szName, pszPattern, m_Item.DeviceInfo.SerialNumber, args...);
        DeleteDebugRawFile(szName);
    }

    // Where a failure inside Step reports (the thread's current output).
    CExtPipe* m_pStatusOut = nullptr;

    CScannerManagerScannerItem& m_Item;
    LxJobRecord& m_Job;
    const SCANPARAMETER_UNION& m_Host;
    const SCANPARAMETER_UNION& m_Device;
    const LxStageTexts& m_Texts;
    uint32_t m_dwPrevType = PIPE_PACKET_EOP;
    uint32_t m_dwPage = 1;
    bool m_blFailed = false;
    bool m_blCancelled = false;

private:
    CExtPipe* m_pPendingIn = nullptr;
    uint32_t m_dwPending = 0;
};

// The entry of a stage thread: registers with the log, runs the thread's
// steps, keeps every exception inside, and ends the thread.
template <class Thread>
void* LxRunStage(void* pItem)
{
    DbgNewThread(GetCurrentLxThreadId());
    try {
        Thread thread(*static_cast<CScannerManagerScannerItem*>(pItem));
        for (bool blMore = true; blMore;) {
            try {
                blMore = thread.Step();
            } catch (const LxPipeBroken&) {
                blMore = false;
            } catch (const std::bad_alloc&) {
                thread.Fail(LX_ERR_MEMORY);
            } catch (...) {
                thread.Fail(LX_ERR_GENERAL);
            }
        }
    } catch (...) {
        DbgPrintf(1, "Stage thread could not start");
    }
    DbgDelThread(GetCurrentLxThreadId());
    return nullptr;
}
