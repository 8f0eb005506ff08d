// The test relay as a separate process (tools/lxsim_relay): started with its
// device file, name prefix and lock folder, ready once it has printed its
// ready line, stopped with SIGTERM (it then removes its objects) or killed.
#pragma once

#include <csignal>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

// A prefix for shared-memory names that no other test process uses.
inline std::string UniqueRelayPrefix()
{
    static int counter = 0;
    return "lxt" + std::to_string(getpid()) + "_" + std::to_string(++counter) + "_";
}

class SimRelayProcess {
public:
    SimRelayProcess() = default;
    ~SimRelayProcess() { Stop(); }
    SimRelayProcess(const SimRelayProcess&) = delete;
    SimRelayProcess& operator=(const SimRelayProcess&) = delete;

    // Starts the program and waits for its ready line; extra options follow the three paths.
    bool Start(const std::string& tool, const std::string& deviceFile, const std::string& prefix,
               const std::string& lockFolder, std::vector<std::string> extra = {})
    {
        int out[2];
        if (pipe(out) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> args = {tool, "--device-file", deviceFile, "--prefix", prefix, "--lock-folder",
                                         lockFolder};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&m_pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (rc != 0) {
            close(out[0]);
            m_pid = -1;
            return false;
        }
        m_out = fdopen(out[0], "r");
        return WaitLine("READY");
    }

    // Reads the program's output up to a line that begins with the text.
    bool WaitLine(const char* pszText)
    {
        char line[256];
        while (m_out && std::fgets(line, sizeof line, m_out))
            if (std::strncmp(line, pszText, std::strlen(pszText)) == 0)
                return true;
        return false;
    }

    // SIGTERM: the relay ends cleanly. The exit status, or -1.
    int Stop() { return End(SIGTERM); }
    int Kill() { return End(SIGKILL); }
    // Waits for a relay that ends by itself.
    int Wait() { return End(0); }
    pid_t Pid() const { return m_pid; }

private:
    int End(int sig)
    {
        int status = -1;
        if (m_pid > 0) {
            if (sig)
                kill(m_pid, sig);
            waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
        if (m_out)
            std::fclose(m_out);
        m_out = nullptr;
        return status;
    }

    pid_t m_pid = -1;
    FILE* m_out = nullptr;
};
