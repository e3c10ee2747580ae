// Starting and stopping the stack thread that runs libre's main loop (see StackLock.h).
#pragma once

namespace sipstack {

// Creates the wake queue and starts the loop thread; 0 or an errno value.
int startLoop();
// Ends the loop (its posted work runs first) and joins the thread. Not from the loop thread.
void stopLoop();
bool loopActive();

}  // namespace sipstack
