/*
 * Plays the device's side of the steps before a scan: it reports lamp state, calibration data and
 * background lines, and keeps the lamp, gain, matrix and gamma blocks it is sent. Read and Sent
 * pick by data type under m_mutex, and the reply builders rely on that lock being held. What is
 * sent changes a reply in one case only, when the switch-on block sets the lamp state. The replies
 * otherwise follow the public settings and, for the background, the count of reads since
 * ClearReceived.
 */
#include "SimPreparation.h"

#include <algorithm>

namespace lxsim {

namespace {

void PutBe16(uint8_t* p, uint16_t w)
{
    p[0] = static_cast<uint8_t>(w >> 8);
    p[1] = static_cast<uint8_t>(w);
}

constexpr uint8_t kSwitchOn[5] = {0, 0, 1, 5, 1};

// The first n bytes of a side, zero past its end.
Bytes Cut(const Bytes& side, size_t nFrom, size_t n)
{
    // From 8 with n of 4, a side of 10 bytes gives its last two and then two zeros; a start past
    // the end gives only zeros.
    Bytes out(n, 0);
    if (nFrom < side.size())
        std::copy_n(side.begin() + nFrom, std::min(n, side.size() - nFrom), out.begin());
    return out;
}

} // namespace

bool SimPreparation::Read(uint16_t wDataType, uint32_t dwLength, Bytes& reply, std::optional<SimSense>&)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    switch (wDataType) {
    case 0x00A0: reply = LampState(dwLength); return true;
    case 0x0060: reply = CalibrationInfo(dwLength); return true;
    case 0x0061: reply = CalibrationRaw(dwLength, false); return true;
    case 0x0062: reply = CalibrationRaw(dwLength, true); return true;
    case 0x009B: reply = BackgroundRead(dwLength); return true;
    default: return false;
    }
}

void SimPreparation::Sent(uint16_t wDataType, const Bytes& data, std::optional<SimSense>&)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    switch (wDataType) {
    case 0x00A0:
        m_lamp.push_back(data);
        // Only this exact block turns the lamp on. Other lamp blocks are recorded but leave the
        // state alone.
        if (data.size() == sizeof kSwitchOn && std::equal(data.begin(), data.end(), kSwitchOn))
            bLampState = 1;
        break;
    case 0x0082: m_gains.push_back(data); break;
    case 0x0083: m_matrices.push_back(data); break;
    case 0x0081: m_gammas.push_back(data); break;
    }
}

void SimPreparation::ClearReceived()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lamp.clear(), m_gains.clear(), m_matrices.clear(), m_gammas.clear();
    // Restarts the alternation in BackgroundRead, so the next read counts as even and gets the
    // front.
    m_dwBackgroundReads = 0;
}

// The list is passed by reference and copied only once the lock is held, so a Sent on another
// thread can't change it during the copy.
std::vector<Bytes> SimPreparation::Take(const std::vector<Bytes>& list) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return list;
}

// The readers below run under the lock.
Bytes SimPreparation::LampState(uint32_t n)
{
    // At least 5 bytes even when fewer are asked for, so that byte 4 exists.
    Bytes b(std::max<uint32_t>(n, 5), 0);
    b[4] = bLampState;
    return b;
}

Bytes SimPreparation::CalibrationInfo(uint32_t n)
{
    Bytes b(std::max<uint32_t>(n, 36), 0);
    PutBe16(&b[4], wCalWidth);
    b[6] = bCalBytesPerPixel;
    b[7] = bCalLines;
    b[8] = bCalState;
    b[9] = bCalFlags;
    for (int i = 0; i < 3; ++i)
        PutBe16(&b[13 + 2 * i], wCalTarget[i]);
    return b;
}

uint16_t SimPreparation::Sample(uint32_t k, uint32_t c, bool blColor) const
{
    // Summed in 32 bits and then clamped: a white of 65000 with an offset of 1000 gives 65535 and
    // doesn't wrap round. Rows past the end of rowOffset have no offset.
    int32_t v = wWhite[blColor ? c % 3 : 0] + (k < rowOffset.size() ? rowOffset[k] : 0);
    return static_cast<uint16_t>(std::clamp(v, 0, 0xFFFF));
}

// Rows of width samples (3 x width in colour), each sample one or two bytes,
// the low byte first, behind five header bytes.
Bytes SimPreparation::CalibrationRaw(uint32_t n, bool blColor)
{
    Bytes b(n, 0);
    const uint32_t dwChannels = blColor ? 3u * wCalWidth : wCalWidth;
    // In colour three lines make one row: 9 lines give 3 rows.
    const uint32_t dwRows = blColor ? bCalLines / 3u : bCalLines;
    for (uint32_t k = 0; k < dwRows; ++k)
        for (uint32_t c = 0; c < dwChannels; ++c) {
            const uint16_t v = Sample(k, c, blColor);
            // Width 100 in colour at two bytes: row 1, sample 2 is at 5 + (300 + 2) * 2 = 609.
            const size_t at = 5 + (size_t{k} * dwChannels + c) * bCalBytesPerPixel;
            // A sample that would not fit whole is left out, so a short request gets a cut block.
            if (at + bCalBytesPerPixel > b.size())
                continue;
            // One-byte samples keep the high byte of the 16-bit value.
            if (bCalBytesPerPixel == 1)
                b[at] = static_cast<uint8_t>(v >> 8);
            else
                b[at] = static_cast<uint8_t>(v), b[at + 1] = static_cast<uint8_t>(v >> 8);
        }
    return b;
}

Bytes SimPreparation::BackgroundRead(uint32_t n)
{
    const uint32_t dwRead = m_dwBackgroundReads++;
    if (!blDuplex)
        return Cut(backgroundFront, 0, n);
    switch (dwDuplexMode) {
    case 2: case 3: case 5: {
        // Front in the first half, rear in the second; for an odd n the rear gets the extra byte,
        // so 7 splits into 3 and 4.
        Bytes b = Cut(backgroundFront, 0, n / 2);
        Bytes r = Cut(backgroundRear, 0, n - n / 2);
        b.insert(b.end(), r.begin(), r.end());
        return b;
    }
    case 1: {
        Bytes b;
        // At least 1, as a unit of 0 would add nothing and the loop would never end. With a unit
        // of 4 and n of 10 the reply is front 0-3, rear 0-3, front 4-5: whole pairs are added and
        // the excess is cut off.
        const uint32_t u = std::max<uint32_t>(dwUnit, 1);
        for (uint32_t at = 0; b.size() < n; at += u) {
            Bytes f = Cut(backgroundFront, at, u), r = Cut(backgroundRear, at, u);
            b.insert(b.end(), f.begin(), f.end());
            b.insert(b.end(), r.begin(), r.end());
        }
        b.resize(n);
        return b;
    }
    default:
        return Cut(dwRead % 2 == 0 ? backgroundFront : backgroundRear, 0, n);
    }
}

} // namespace lxsim
