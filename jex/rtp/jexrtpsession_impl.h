// What the two source files of the RTP session share; not for other users.
#ifndef JEX_RTP_JEXRTPSESSION_IMPL_H
#define JEX_RTP_JEXRTPSESSION_IMPL_H

#include "jex/rtp/jexrtpsession.h"

const char* JexRtpSessionName(const JexRtpSession* session);
// Callback entry: the guard for reading without blocking, then the main
// lock; false (nothing held) when the session is stopping or stopped.
bool JexRtpSessionEnter(JexRtpSession* session);
// Leaves the main lock and the guard.
void JexRtpSessionLeave(JexRtpSession* session);
// Gives back the guard of an Enter whose main lock was already left, and
// runs what the owner deferred to the end of the callbacks
// (JexRtpSessionDeferUntilCallbacksReturn) once this thread is inside no
// other callback of the session. Nothing of the session is read after.
void JexRtpSessionExit(JexRtpSession* session);
// Closes the path's connection on the socket and frees its buffer and framer.
void JexRtpSessionClosePath(JexRtpSession* session, JexTransportSocket* socket,
                            JexRtpSessionPath* path);
JexRtpSession* JexRtpSessionFromReceiver(JexTransportReceiver receiver);
JexRtpSession* JexRtpSessionFromCallbacks(JexCryptoCallbacks* const* callbacks);
// With the main lock released.
void JexRtpSessionStartRtcp(JexRtpSession* session);
// Main lock held. The path media takes is of that IP version and goes
// through a relay's channel or not: the wire form and the RTCP session's
// per-packet overhead follow it.
void JexRtpSessionSetWirePath(JexRtpSession* session, bool ipv6, bool relayed);

// The send function given to the RTCP session (main lock held).
void JexRtpSessionSendRtcp(JexRtcpSession* rtcp, const JexString* packet);
// The error timer's callback: reports RTCP send failures with no lock held.
void JexRtpSessionReportErrors(JexTimer* timer, void* data);
// Decrypted packets from the crypto session.
void JexRtpSessionDeliverRtp(JexCryptoCallbacks* const* callbacks, const JexDataBuffer* buffer,
                             const JexTransportAddress* source,
                             const JexTransportReceiveTime* receiveTime);
void JexRtpSessionDeliverRtcp(JexCryptoCallbacks* const* callbacks, const JexDataBuffer* buffer,
                              const JexTransportAddress* source,
                              const JexTransportReceiveTime* receiveTime);

#endif
