// A private temporary folder for one test, removed with its contents at the end.
#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Creates a uniquely named directory when constructed, hands out paths below it, and deletes the
// whole tree in its destructor. The object owns the directory, so it cannot be copied, while the
// static helpers work on full paths anywhere.
class TestDir {
public:
    TestDir()
    {
        const char* base = std::getenv("TMPDIR");
        // An unset and an empty TMPDIR both fall back to /tmp. mkdtemp overwrites the six X in
        // place, so it needs this writable string.
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/lxtest.XXXXXX";
        char* p = mkdtemp(tmpl.data());
        if (p)
            m_path = p;
    }
    ~TestDir()
    {
        // The path stays empty when mkdtemp failed, and then there is nothing to delete.
        if (!m_path.empty())
            (void)!std::system(("rm -rf '" + m_path + "'").c_str());
    }
    TestDir(const TestDir&) = delete;
    TestDir& operator=(const TestDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

    std::string Write(const std::string& name, const std::string& content, mode_t mode = 0600) const
    {
        const std::string full = *this / name;
        std::ofstream(full, std::ios::binary) << content;
        // The umask limits the mode of a newly created file; chmod sets exactly the bits asked
        // for.
        chmod(full.c_str(), mode);
        return full;
    }

    static std::string Read(const std::string& full)
    {
        std::ifstream f(full, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

    static bool Exists(const std::string& full)
    {
        // lstat does not follow links, so a dangling symbolic link counts as existing.
        struct stat st;
        return lstat(full.c_str(), &st) == 0;
    }

private:
    std::string m_path;
};
