// Handing memory back after a flood. A burst of inbound work (connections, requests) leaves
// the allocator holding the peak's memory once everything of it is freed: glibc keeps freed
// chunks for reuse and returns only the top of each heap. Some time after such a burst, when
// the transactions it made have ended, the stack asks the allocator to return its free pages.
// Loop thread only.
#pragma once

namespace sipstack {

// Inbound work done on the loop thread: a SIP message received, an incoming connection seen.
void noteInboundWork();
// Stops the pending trim (library shutdown).
void memoryTrimReset();

}  // namespace sipstack
