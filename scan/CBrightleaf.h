// The adapter through which the driver starts and ends its image library.
#pragma once

class CBrightleaf {
public:
    CBrightleaf() = default;
    // Ends the library when Terminate has not.
    ~CBrightleaf();
    CBrightleaf(const CBrightleaf&) = delete;
    CBrightleaf& operator=(const CBrightleaf&) = delete;

    // Starts the library and hands it the driver's debug level and folder.
    bool Initialize();
    // Ends the start this adapter made; a second call does nothing.
    void Terminate();

private:
    bool m_blStarted = false;
};

// The driver's adapter, from LXInitializeDriver to LXTerminateDriver.
extern CBrightleaf* pBrightleaf;
