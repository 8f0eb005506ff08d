// liblxlld.so as a host loads it: dlopen, and its functions and globals by name.
#pragma once

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

class LxlldHost {
public:
    // Loads the library once per process (flags of the first call).
    static LxlldHost& Get(int flags = RTLD_NOW | RTLD_LOCAL)
    {
        static LxlldHost host(flags);
        return host;
    }

    void* Handle() const { return m_pHandle; }

    template <class T> T* Sym(const char* pszName) const
    {
        void* p = m_pHandle ? dlsym(m_pHandle, pszName) : nullptr;
        EXPECT_NE(p, nullptr) << pszName;
        return reinterpret_cast<T*>(p);
    }

    // The exported names of a version script, in its order.
    static std::vector<std::string> MapNames(const std::string& path)
    {
        std::vector<std::string> names;
        std::ifstream in(path);
        bool blGlobal = false;
        for (std::string word; in >> word;) {
            if (word == "global:")
                blGlobal = true;
            else if (word == "local:")
                blGlobal = false;
            else if (blGlobal && word.back() == ';')
                names.push_back(word.substr(0, word.size() - 1));
        }
        return names;
    }

private:
    explicit LxlldHost(int flags) : m_pHandle(dlopen(LXLLD_LIBRARY, flags)) {}
    void* m_pHandle;
};

using LxlldBoolFn = bool();
using LxlldStatusFn = bool(void*, void*, void*, uint8_t*);
using LxlldStatusExFn = bool(void*, void*, void*, uint64_t*);
