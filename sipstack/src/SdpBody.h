// The session description a message body carries: the body itself when it is application/sdp
// (or has no type at all, as some older phones send it), or else the first application/sdp part
// of a multipart body (RFC 2046; gateways send SDP beside other parts), found in parts nested up
// to kMaxMultipartDepth deep. Every other part is left aside.
#pragma once

#include <string>

struct sip_msg;

namespace sipstack {

constexpr int kMaxMultipartDepth = 4;

enum class BodySdp {
    None,    // no body
    Found,   // the session description is in `sdp`
    NotSdp,  // a body of another type, or a multipart body without an application/sdp part
};

// `contentType`: the Content-Type header's value, empty when there is none.
BodySdp findSdp(const std::string& contentType, const std::string& body, std::string& sdp);
// The same for a received message; its body ends where Content-Length says, if sooner.
BodySdp findSdp(const struct sip_msg* msg, std::string& sdp);

}  // namespace sipstack
