// Address queries of an RTP session, for the media connection: the active
// receive addresses and destinations of the RTP and RTCP paths and the
// local candidate lists. Each runs under the session's main lock and fails
// (logged) on a session that is not started. Over a plain transport the
// receive address (and its base) is the socket's local address, the
// destination (and its base) the connection's remote address; with RTCP
// multiplexed the RTCP queries answer for the RTP path.
#ifndef JEX_RTP_JEXRTPSESSIONINLINE_H
#define JEX_RTP_JEXRTPSESSIONINLINE_H

#include "jex/rtp/jexrtpsession.h"

extern "C" {

// Each fills a fresh address (the caller destructs it) and returns true, or
// returns false with nothing to destruct.
bool JexRtpSessionGetActiveRtpReceiveAddress(JexRtpSession* session, JexTransportAddress* address);
bool JexRtpSessionGetActiveRtcpReceiveAddress(JexRtpSession* session,
                                              JexTransportAddress* address);
bool JexRtpSessionGetActiveRtpDestination(JexRtpSession* session, JexTransportAddress* address);
bool JexRtpSessionGetActiveRtcpDestination(JexRtpSession* session, JexTransportAddress* address);
bool JexRtpSessionGetActiveRtpReceiveBaseAddress(JexRtpSession* session,
                                                 JexTransportAddress* address);
bool JexRtpSessionGetActiveRtcpReceiveBaseAddress(JexRtpSession* session,
                                                  JexTransportAddress* address);
bool JexRtpSessionGetActiveRtpBaseDestination(JexRtpSession* session,
                                              JexTransportAddress* address);
bool JexRtpSessionGetActiveRtcpBaseDestination(JexRtpSession* session,
                                               JexTransportAddress* address);
// The component's local addresses: the socket's one local address when it
// is valid. The vector is cleared first.
bool JexRtpSessionGetRtpReceiveAddresses(JexRtpSession* session,
                                         JexVector<JexTransportAddress>* addresses);
bool JexRtpSessionGetRtcpReceiveAddresses(JexRtpSession* session,
                                          JexVector<JexTransportAddress>* addresses);

}  // extern "C"

#endif
