// A remote session description made fit for libre's decoder, which refuses the whole body
// over one malformed rtpmap, fmtp, rtcp or bandwidth line, even in a stream this side rejects.
#pragma once

#include <string>

namespace sipstack {

// Copies the SDP `text` into `out` for decoding:
// - fails (false) when `text` has no frame of a session description: "v=" first, an "o=" line
//   before the first "m=" line, at least one "m=" line;
// - leaves out lines that are not "<letter>=<value>";
// - keeps of a stream other than audio, or of one whose m= line is malformed, only its m= line
//   (port 0 when the port cannot be read), since nothing of it is used;
// - leaves out of an RTP audio stream's m= line the formats that are no payload type (0 to 127),
//   and refuses the stream (port 0) when none is left;
// - leaves out, at session level and in audio streams, the rtpmap, fmtp, rtcp and b= lines
//   that cannot be read, so that unknown or broken formats beside the ones used never fail
//   the offer.
// `dropped` counts the lines left out or rewritten.
bool repairRemoteSdp(const std::string& text, std::string& out, int& dropped);

}  // namespace sipstack
