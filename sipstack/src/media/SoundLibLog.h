// What the sound libraries print goes to the stack's log at debug level instead of the
// terminal: ALSA's errors through its error handler, and what speexdsp (its "got slapped
// (reset)" warning) and libpulse write to the standard error stream.
#pragma once

namespace sipstack::media {

// Idempotent; call before the sound system starts.
void routeSoundLibraryOutput();

}  // namespace sipstack::media
