// Free local ports on 127.0.0.1, free for UDP and TCP alike, chosen at random so that tests
// running in parallel rarely meet. Nothing is held: bind soon after asking.
#pragma once

#include <cstdint>

namespace vorlane::test {

// One port free for both UDP and TCP; 0 when none was found.
uint16_t freePort();
// The first of `count` consecutive ports all free for UDP and TCP (baresip also takes
// sip_listen+1; kamailio's TLS listener can take the next one); 0 when none was found.
uint16_t freePortBlock(unsigned count);

}  // namespace vorlane::test
