// Runs the driver's debug log at level 1, unbuffered, into a private folder
// for one test, and gives back the messages written, without their prefixes.
// Either driver's log start serves: the test links one of them.
#pragma once

#include "core/dbg.h"
#include "core/DbgSeams.h"
#include "support/TestDir.h"

#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

class LogCapture {
public:
    LogCapture()
    {
        mkdir((m_dir / "logs").c_str(), 0700);
        m_dir.Write("Debug.conf", "DebugLevel 1\nBufferedLog 0\nSavePath " + (m_dir / "logs") + "\n");
        LxSeamSetDebugConfigFile((m_dir / "Debug.conf").c_str());
        DbgSetDebugLevel(0);
        InitializeDbg();
    }
    ~LogCapture()
    {
        TerminateDbg();
        LxSeamSetDebugConfigFile(nullptr);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> Messages() const
    {
        static const std::regex kLine(R"(^[0-9a-f]+-[0-9a-f]+:\[[0-9:.]+\] : *(.*)\r$)");
        std::vector<std::string> out;
        std::istringstream in(TestDir::Read(m_dir / "logs/LXDrv.txt"));
        std::smatch m;
        for (std::string line; std::getline(in, line);)
            if (std::regex_match(line, m, kLine))
                out.push_back(m[1]);
        return out;
    }

    bool Contains(const std::string& message) const
    {
        for (const std::string& m : Messages())
            if (m == message)
                return true;
        return false;
    }

private:
    TestDir m_dir;
};
