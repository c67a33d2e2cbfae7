// What the Jingle translation needs beside the bindings when it turns a
// received RTP description into the media model: the format parameters of a
// payload-type applied to the codec built from it, and the connection that
// carries a media kind.
#ifndef JEX_XMPP_PLUGIN_JEXJINGLETRANSLATION_H
#define JEX_XMPP_PLUGIN_JEXJINGLETRANSLATION_H

#include "jex/rtp/jexmediacodec.h"
#include "jex/signaling/jexsessiondialog.h"
#include "jex/xmpp/plugin/jexjinglertp_gen.h"

extern "C" {

// Applies the "parameter" children of payloadType (a
// JexJingleRtpPayloadElementType) to codec, in document order:
// - "apt" (a payload-type id, read as the C library reads a decimal) and
//   "bindings" (ids joined by "/") append the codec that codecs holds for
//   each id to the codec's associated codecs; an id codecs does not hold is
//   skipped. A "bindings" value of 128 bytes or more ends the walk there.
// - For an "H264" codec, "profile" and "level" (signed decimals) replace
//   that byte of "profile-level-id" (42E032 when it is absent or not six
//   hexadecimal digits; left as it was when the new byte is outside
//   0..255), and "packetization-mode" becomes 1.
// Every other parameter is skipped. A change makes the codec handle unique
// first; one that cannot be made (allocation failure) is logged and leaves
// the codec as it was.
void JexJingleApplyPayloadParameters(JexSharedPtr* codec,
                                     JexUnorderedMap<uint32_t, JexSharedPtr>* codecs,
                                     const JexSharedPtr* payloadType);

// The connection id of the first media description of capabilities, in
// connection-id order, whose media kind is kind (JEX_MEDIADESCRIPTION_KIND_*);
// 0xFFFFFFFF (-1 as a 32-bit value) when there is none or no capabilities.
uint32_t JexMediaCapabilitiesFindConnectionOfKind(const JexSessionCapabilities* capabilities,
                                                  int32_t kind);

}  // extern "C"

#endif
