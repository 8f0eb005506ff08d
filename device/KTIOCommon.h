// What the two transports to a remote side (the direct link and the relay
// service) share: a client that carries each transfer of an exchange, and the
// log of the device record read from the device file.
#pragma once

#include "core/LXDeviceList.h"
#include "device/IoObject.h"

#include <cstdint>

// The transfers of one exchange over a client whose Io(kind, data, length)
// carries each, with the kinds of the command, the data-in and the data-out.
template <class Client, auto kCommand, auto kIn, auto kOut>
class KTClientLink : public IoObject::IoLink {
public:
    explicit KTClientLink(Client& client) : m_client(client) {}
    bool SendCommand(const uint8_t* pbCommand) override
    {
        return m_client.Io(kCommand, const_cast<uint8_t*>(pbCommand), LX_COMMAND_SIZE);
    }
    bool ReadIn(void* pData, uint32_t dwLength) override { return m_client.Io(kIn, pData, dwLength); }
    bool WriteOut(const void* pData, uint32_t dwLength) override
    {
        return m_client.Io(kOut, const_cast<void*>(pData), dwLength);
    }

private:
    Client& m_client;
};

// The record's ids, texts, address and port, one log line each.
void LogKTDeviceRecord(const LxDrvDeviceInformation& record);
