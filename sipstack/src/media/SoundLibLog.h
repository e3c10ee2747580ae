// The sound libraries' own error output (ALSA's error handler, JACK's error and info functions)
// goes to the stack's log at debug level instead of the terminal: a machine without a sound
// card or a JACK server would otherwise print a screenful at the first device probe.
#pragma once

namespace sipstack::media {

// Idempotent; call before the sound system starts.
void routeSoundLibraryOutput();

}  // namespace sipstack::media
