// What a simulated scanner keeps and gives back: its non-volatile memory
// record with its tagged values and the imprinter's memory block, and the
// tagged values of the general operations, each in the block form of its data type.
#pragma once

#include "SimDevice.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

namespace lxsim {

// The NVM record in device form (version 1 or 2): read whole with data type
// 105 (its header first, then from its start), written whole with 133, one
// tag (1 to 22) read and written with 255 + tag; the imprinter memory block with 523.
class SimNvmStore : public SimDataUnit {
public:
    static constexpr uint16_t kRead = 105;
    static constexpr uint16_t kWrite = 133;
    static constexpr uint16_t kFirstTag = 256;
    static constexpr uint16_t kLastTag = 277;
    static constexpr uint16_t kImprinterMemory = 523;

    explicit SimNvmStore(Bytes record) : m_record(std::move(record)) {}

    Bytes Record() const;
    void SetRecord(Bytes record);
    // The next whole read after the next whole write answers with a date word changed, once.
    void CorruptNextReadBack();
    // The whole write after dwSkip more fails with a hardware error and is not kept, once.
    void FailWrite(uint32_t dwSkip);
    Bytes ImprinterMemory() const;
    void SetImprinterMemory(Bytes block);
    // Whole writes taken so far.
    uint32_t Writes() const;

    // Where tag 1 to 22 keeps its value in a record of the version: offset and
    // width (width 0: the version has no such tag).
    struct Field {
        uint16_t wOffset;
        uint8_t bWidth;
    };
    static Field TagField(uint8_t bVersion, uint32_t dwTag);

    bool Read(uint16_t wDataType, uint32_t dwLength, Bytes& reply, std::optional<SimSense>& check) override;
    void Sent(uint16_t wDataType, const Bytes& block, std::optional<SimSense>& check) override;

private:
    mutable std::mutex m_mutex;
    Bytes m_record;
    std::optional<uint32_t> m_failWrite;
    Bytes m_imprinter;
    bool m_blCorruptArmed = false;
    bool m_blCorruptNext = false;
    uint32_t m_writes = 0;
};

// One value per data type: a send replaces it (the bytes after the header of
// its send form), a read answers it in the read form of the type.
class SimValueStore : public SimDataUnit {
public:
    // The value of a type as the device keeps it; empty before a send.
    Bytes Value(uint16_t wDataType) const;
    void SetValue(uint16_t wDataType, Bytes value);

    bool Read(uint16_t wDataType, uint32_t dwLength, Bytes& reply, std::optional<SimSense>& check) override;
    void Sent(uint16_t wDataType, const Bytes& block, std::optional<SimSense>& check) override;

private:
    struct Slot {
        uint16_t wDataType;
        uint8_t bSentAt;   // where a sent block holds the value
        uint8_t bReadAt;   // where a read answers it
        bool blLongRead;   // the read's length in bytes 3-6, else in byte 3
    };
    static const Slot kSlots[];
    static const Slot* SlotOf(uint16_t wDataType);

    mutable std::mutex m_mutex;
    std::map<uint16_t, Bytes> m_values;
};

} // namespace lxsim
