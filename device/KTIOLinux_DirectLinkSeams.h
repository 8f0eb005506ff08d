// Test seam of the direct link: its long waits. Not exported; production code
// never calls it.
#pragma once

// Waits of the direct link in milliseconds: the greeting (3000), each of the
// seven waits of a stalled read or write (5000) and the pause after a
// disconnect (1000). nullptr restores the defaults.
struct LxDirectLinkWaits {
    unsigned dwGreetingMs;
    unsigned dwReadWaitMs;
    unsigned dwDisconnectMs;
};
void LxSeamSetDirectLinkWaits(const LxDirectLinkWaits* pWaits);
