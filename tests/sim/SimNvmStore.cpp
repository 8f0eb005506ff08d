/*
 * Answers reads and takes sent blocks by data type for two stores: the NVM record with its tags
 * and the imprinter block, and a map of single values. Read builds a reply in the form of its type
 * and returns false for what the store does not hold; Sent drops such blocks without a word. The
 * setters and getters share a mutex with Read and Sent, so a test can prepare or inspect a store
 * while another thread serves it. Sent carries out an armed write failure and passes an armed
 * corruption on to the next whole read.
 */
#include "SimNvmStore.h"

#include <algorithm>

namespace lxsim {

namespace {

// Where the fields shared by both versions start after the header.
size_t HeaderSize(uint8_t bVersion)
{
    return bVersion == 1 ? 4 : 5;
}

constexpr uint16_t kDTQSize = 2;
constexpr size_t kTagHeader = 4;

// Offsets of a version-1 record (version 2 holds them one byte further on);
// tags 11 to 21 are the fields only version 2 has, at their own offsets.
struct TagRow {
    uint16_t wOffset;
    uint8_t bWidth;
    bool blVersion2Only;
};
constexpr TagRow kTags[22] = {
    {90, 16, false},   // IdentifyInfo
    {106, 16, false},  // FormalName
    {32, 6, false},    // BornMonth, BornDay, BornYear
    {4, 4, false},     // PadScanCount
    {77, 4, false},    // RollerCount
    {74, 2, false},    // PowerSavingTime
    {126, 2, false},   // PowerOffTime
    {48, 1, false},    // CCDType
    {125, 1, false},   // FunctionIndex
    {128, 4, false},   // PowerOnTime
    {133, 4, true},    // ReverseRollerCount
    {137, 4, true},    // PickupRollerCount
    {141, 4, true},    // PadLife
    {145, 4, true},    // ReverseRollerLife
    {149, 4, true},    // PickupRollerLife
    {153, 2, true},    // ERPSettingTime
    {155, 4, true},    // ADFRollerLife
    {159, 4, true},    // FrictionRollerCount
    {163, 4, true},    // FrictionRollerLife
    {167, 1, true},    // LowInkCartridgeWarning
    {168, 4, true},    // CleanCounter
    {123, 1, false},   // PreFeed
};

} // namespace

Bytes SimNvmStore::Record() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_record;
}

void SimNvmStore::SetRecord(Bytes record)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_record = std::move(record);
}

void SimNvmStore::CorruptNextReadBack()
{
    // Only arms it: the next whole write that is kept moves it on to the read that follows.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_blCorruptArmed = true;
}

void SimNvmStore::FailWrite(uint32_t dwSkip)
{
    // Counted down by whole writes alone: with 2, two writes are kept and the third fails.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failWrite = dwSkip;
}

Bytes SimNvmStore::ImprinterMemory() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_imprinter;
}

void SimNvmStore::SetImprinterMemory(Bytes block)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_imprinter = std::move(block);
}

uint32_t SimNvmStore::Writes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writes;
}

SimNvmStore::Field SimNvmStore::TagField(uint8_t bVersion, uint32_t dwTag)
{
    if (dwTag < 1 || dwTag > 22)
        return {0, 0};
    // Tags count from 1, the table from 0.
    const TagRow& row = kTags[dwTag - 1];
    if (row.blVersion2Only)
        return bVersion == 2 ? Field{row.wOffset, row.bWidth} : Field{0, 0};
    // Version 2 has one more header byte, which moves the shared fields: tag 3 is at 32 in version
    // 1 and at 33 in version 2.
    return {static_cast<uint16_t>(row.wOffset + (bVersion == 2 ? 1 : 0)), row.bWidth};
}

bool SimNvmStore::Read(uint16_t wDataType, uint32_t dwLength, Bytes& reply, std::optional<SimSense>&)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (wDataType == kImprinterMemory) {
        reply = m_imprinter;
        return !m_imprinter.empty();
    }
    // Byte 2 holds the version that every offset below depends on, so a record too short for a
    // header is not served. The imprinter block above does not need one.
    if (m_record.size() < 5)
        return false;
    if (wDataType == kRead) {
        reply = m_record;
        // Only the read of the record itself, not of its header.
        if (m_blCorruptNext && dwLength > 5) {
            m_blCorruptNext = false;
            // Changes the reply, not the record, so a further read gives the true bytes again. The
            // index is 4 + 29 = 33 in version 1 and 5 + 29 = 34 in version 2, the second byte of
            // tag 3 in both.
            reply[HeaderSize(reply[2]) + 29] ^= 0x5A;   // the low byte of BornMonth
        }
        return true;
    }
    if (wDataType < kFirstTag || wDataType > kLastTag)
        return false;
    // Type 256 is tag 1 and 277 is tag 22. A width of 0 means the version lacks the tag; a record
    // that ends before the field is refused as well.
    const Field f = TagField(m_record[2], wDataType - kFirstTag + 1);
    if (f.bWidth == 0 || f.wOffset + f.bWidth > m_record.size())
        return false;
    // Four header bytes, with 1 in byte 2 and the width in byte 3, then the value: a tag of width
    // 2 is answered in 6 bytes.
    reply.assign(kTagHeader + f.bWidth, 0);
    reply[2] = 1;
    reply[3] = f.bWidth;
    std::copy_n(m_record.begin() + f.wOffset, f.bWidth, reply.begin() + kTagHeader);
    return true;
}

void SimNvmStore::Sent(uint16_t wDataType, const Bytes& block, std::optional<SimSense>& check)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (wDataType == kImprinterMemory) {
        m_imprinter = block;
        return;
    }
    if (m_record.size() < 5)
        return;
    if (wDataType == kWrite) {
        // The test sees the count before it drops, so 0 fails this very write. The record, the
        // write count and an armed corruption stay as they are, and the reset lets later writes
        // through.
        if (m_failWrite && (*m_failWrite)-- == 0) {
            m_failWrite.reset();
            check = SimSense::Code(4, 0);   // hardware error
            return;
        }
        // The block's header is the record's with the DTQ after it.
        const size_t nHeader = HeaderSize(m_record[2]);
        // In version 1 the block's bytes from 6 on go to the record's from 4 on. The record's own
        // header is kept, and its size never changes: excess bytes are dropped, and a short block
        // leaves the tail as it was.
        if (block.size() > nHeader + kDTQSize) {
            const size_t n = std::min(block.size() - nHeader - kDTQSize, m_record.size() - nHeader);
            std::copy_n(block.begin() + nHeader + kDTQSize, n, m_record.begin() + nHeader);
        }
        ++m_writes;
        // Also clears a corruption that an earlier write passed on but no read has used yet.
        m_blCorruptNext = m_blCorruptArmed;
        m_blCorruptArmed = false;
        return;
    }
    if (wDataType < kFirstTag || wDataType > kLastTag)
        return;
    const Field f = TagField(m_record[2], wDataType - kFirstTag + 1);
    if (f.bWidth == 0 || block.size() < kTagHeader || f.wOffset + f.bWidth > m_record.size())
        return;
    // A value shorter than the field replaces only its first bytes; a longer one is cut so that it
    // can't spill into the next field.
    const size_t n = std::min<size_t>(block.size() - kTagHeader, f.bWidth);
    std::copy_n(block.begin() + kTagHeader, n, m_record.begin() + f.wOffset);
}

// Short forms keep the value from byte 4, long forms from 7, table forms their record from 5;
// type 157 is sent as one byte in byte 3 and read back in byte 6.
const SimValueStore::Slot SimValueStore::kSlots[] = {
    {224, 4, 4, false}, {157, 3, 6, false}, {240, 7, 7, true}, {213, 4, 4, false}, {527, 7, 7, true},
    {158, 4, 4, false}, {141, 4, 4, false}, {142, 4, 7, true},  {226, 5, 7, true},
};

const SimValueStore::Slot* SimValueStore::SlotOf(uint16_t wDataType)
{
    for (const Slot& slot : kSlots)
        if (slot.wDataType == wDataType)
            return &slot;
    return nullptr;
}

Bytes SimValueStore::Value(uint16_t wDataType) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_values.find(wDataType);
    return it == m_values.end() ? Bytes{} : it->second;
}

void SimValueStore::SetValue(uint16_t wDataType, Bytes value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_values[wDataType] = std::move(value);
}

bool SimValueStore::Read(uint16_t wDataType, uint32_t, Bytes& reply, std::optional<SimSense>&)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Slot* pSlot = SlotOf(wDataType);
    auto it = m_values.find(wDataType);
    // Both are needed: SetValue stores any type, but without a slot there is no form to answer it
    // in.
    if (!pSlot || it == m_values.end())
        return false;
    const Bytes& value = it->second;
    reply.assign(pSlot->bReadAt + value.size(), 0);
    // The length counts the header too. One value byte of type 224 is answered in 5 bytes with 5
    // in byte 3; two of type 142 in 9 bytes, with 0 0 0 9 in bytes 3 to 6.
    const auto dwSize = static_cast<uint32_t>(reply.size());
    reply[2] = 1;
    if (pSlot->blLongRead) {
        for (int i = 0; i < 4; ++i)
            reply[3 + i] = static_cast<uint8_t>(dwSize >> (24 - 8 * i));
    } else {
        reply[3] = static_cast<uint8_t>(dwSize);
    }
    std::copy(value.begin(), value.end(), reply.begin() + pSlot->bReadAt);
    return true;
}

void SimValueStore::Sent(uint16_t wDataType, const Bytes& block, std::optional<SimSense>&)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A block that ends at or before the value's place stores an empty value, which a later read
    // answers with the header alone.
    if (const Slot* pSlot = SlotOf(wDataType))
        m_values[wDataType] = block.size() > pSlot->bSentAt ? Bytes(block.begin() + pSlot->bSentAt, block.end()) : Bytes{};
}

} // namespace lxsim
