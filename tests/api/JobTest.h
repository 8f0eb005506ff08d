// Whole jobs against the simulated scanner: the host record, the sheets the
// device holds, and a host that scans them page by page.
#pragma once

#include "DriverTest.h"
#include "HostScan.h"
#include "SimPreparation.h"
#include "support/JobParameter.h"

#include "scan/LXScanParameter.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

class JobTest : public DriverTest {
protected:
    static JobExports InProcess() { return {&LXStartJob, &LXStartScan, &LXStopScan, &LXStopJob}; }

    // Opens the device and gives it the host record as LXSetParameter would.
    void Open(const SCANPARAMETER_UNION& param)
    {
        device.AttachUnit(preparation);
        dwHandle = StartAndOpen();
        Item(dwHandle).pScanner->SetAPScanParameter(&param);
        host = std::make_unique<HostScan>(InProcess(), kTestCtrlId, dwHandle);
    }

    // One sheet of the feeder; a two-sided sheet when rear is given.
    void AddSheet(lxsim::Bytes front, lxsim::Bytes rear = {}, uint16_t wEndCode = 0x8004)
    {
        auto page = std::make_shared<lxsim::SimPage>();
        page->front = std::move(front);
        page->blDuplex = !rear.empty();
        page->rear = std::move(rear);
        page->wEndCode = wEndCode;
        device.AddPage(page);
    }

    // The opcodes (with the flag of reserve and release, the type of reads
    // and sends) of the commands since the log was last emptied; image reads
    // in a row, with the request sense of their end, are folded into one "A8 0*".
    std::vector<std::string> Wire() const
    {
        std::vector<std::string> out;
        for (const lxsim::Bytes& c : device.Commands()) {
            if (c[0] == 0xE3)
                continue;
            char sz[32];
            if (c[0] == 0xE6 || c[0] == 0xE7)
                std::snprintf(sz, sizeof sz, "%02X %u", c[0], c[11]);
            else if (c[0] == 0xA8 || c[0] == 0xAA)
                std::snprintf(sz, sizeof sz, "%02X %X", c[0], c[3] << 8 | c[4]);
            else
                std::snprintf(sz, sizeof sz, "%02X", c[0]);
            if (std::string(sz) == "A8 0" && !out.empty() && out.back().rfind("A8 0", 0) == 0) {
                out.back() = "A8 0*";
                continue;
            }
            out.push_back(sz);
        }
        return out;
    }

    uint32_t dwHandle = 0;
    std::unique_ptr<HostScan> host;
    // Lamp, calibration, matrix, gamma and background of the job's preparation.
    std::shared_ptr<lxsim::SimPreparation> preparation = std::make_shared<lxsim::SimPreparation>();
};
