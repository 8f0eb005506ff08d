// Test seam of the relay-service transport: where its shared objects live and
// how long it waits. Not exported; production code never calls it.
#pragma once

struct LxRelaySeams {
    const char* pszNamePrefix;    // put before every shared-memory window name ("")
    const char* pszLockFolder;    // folder of the lock files, ending in '/' ("/tmp/")
    unsigned dwLockWaitSeconds;   // taking a window's lock (30)
    unsigned dwButtonWaitMs;      // a button poll's wait for its reply (1000)
    unsigned dwReplyBoundMs;      // any other reply, "pending" ones included (180000)
};
// Takes effect for clients made after the call; nullptr restores the defaults.
void LxSeamSetRelay(const LxRelaySeams* pSeams);
