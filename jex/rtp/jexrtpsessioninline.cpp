/*
 * Answers address queries by asking the transport objects a session holds. Each exported function
 * passes Ask a log text and a lambda, and Ask decides whether the lambda runs. The lambda names
 * the component, RTP or RTCP, and ends in one of three helpers: the socket's local address, the
 * connection's remote address, or a list built from the local address. The helpers take no lock
 * themselves, so they must run inside Ask.
 */
#include "jex/rtp/jexrtpsessioninline.h"

#include "jex/rtp/jexrtpsession_impl.h"

namespace {

// RTCP falls back to the RTP socket when it has none of its own. The result can still be null,
// which LocalAddress checks.
JexTransportSocket* Socket(JexRtpSession* s, bool rtcp) {
  if (!rtcp) return s->rtpSocket;
  return s->rtcpSocket != nullptr ? s->rtcpSocket : s->rtpSocket;
}

// RTCP's own connection wins when there is one. Failing that, RTCP gets the RTP connection if
// multiplexing is in use and null if not; an RTP query takes the RTP connection in either case.
JexTransportConnection Connection(JexRtpSession* s, bool rtcp) {
  if (rtcp && s->rtcpPath.connection != nullptr) return s->rtcpPath.connection;
  return rtcp && !s->rtcpMuxInUse ? nullptr : s->rtpPath.connection;
}

bool LocalAddress(JexRtpSession* s, bool rtcp, JexTransportAddress* address) {
  JexTransportSocket* socket = Socket(s, rtcp);
  // Each test guards the dereference after it, and a plug-in without getLocalAddress simply gives
  // false.
  return socket != nullptr && socket->plugIn != nullptr &&
         socket->plugIn->getLocalAddress != nullptr &&
         socket->plugIn->getLocalAddress(socket, address);
}

bool RemoteAddress(JexRtpSession* s, bool rtcp, JexTransportAddress* address) {
  JexTransportConnection c = Connection(s, rtcp);
  return c != nullptr && (*c)->getRemoteAddress != nullptr && (*c)->getRemoteAddress(c, address);
}

// Runs a query under the main lock; a stopped session logs the text.
template <typename Query>
bool Ask(JexRtpSession* s, const char* stoppedText, Query query) {
  // The started check and the query share one hold of the lock, so the query reads sockets and
  // connections in the same locked state as the flag.
  JexCriticalSectionEnter(&s->lock);
  bool ok = false;
  // stoppedText is a format whose single %s takes the session name. A query that fails on a
  // started session also gives false, but logs nothing here.
  if (!s->started)
    JEX_LOG_ERROR(JexRtpLogCategory, stoppedText, JexRtpSessionName(s));
  else
    ok = query();
  JexCriticalSectionLeave(&s->lock);
  return ok;
}

bool ReceiveAddresses(JexRtpSession* s, bool rtcp, JexVector<JexTransportAddress>* addresses) {
  JexTransportAddressVectorClear(addresses);
  JexTransportAddress a;
  // No local address is a success with an empty list; false is left for a failed push.
  if (!LocalAddress(s, rtcp, &a)) return true;
  bool valid = (a.flags & JEX_TRANSPORTADDRESS_SOCKETADDRESS) != 0;
  bool ok = !valid || JexTransportAddressVectorPushBack(addresses, &a);
  // Reached whether the address was pushed, refused or skipped as invalid, so it is released on
  // all of these paths.
  JexTransportAddressDestruct(&a);
  return ok;
}

}  // namespace

extern "C" {

bool JexRtpSessionGetActiveRtpReceiveAddress(JexRtpSession* s, JexTransportAddress* a) {
  return Ask(s, "%s: Can't get active RTP receive address from stopped session",
             [&] { return LocalAddress(s, false, a); });
}

bool JexRtpSessionGetActiveRtcpReceiveAddress(JexRtpSession* s, JexTransportAddress* a) {
  return Ask(s, "%s: Can't get active RTCP receive address from stopped session",
             [&] { return LocalAddress(s, true, a); });
}

bool JexRtpSessionGetActiveRtpDestination(JexRtpSession* s, JexTransportAddress* a) {
  return Ask(s, "%s: Can't get active RTP destination from stopped session",
             [&] { return RemoteAddress(s, false, a); });
}

bool JexRtpSessionGetActiveRtcpDestination(JexRtpSession* s, JexTransportAddress* a) {
  return Ask(s, "%s: Can't get active RTCP destination from stopped session",
             [&] { return RemoteAddress(s, true, a); });
}

bool JexRtpSessionGetActiveRtpReceiveBaseAddress(JexRtpSession* s, JexTransportAddress* a) {
  return Ask(s, "%s: Can't get active RTP receive base address from stopped session",
             [&] { return LocalAddress(s, false, a); });
}

bool JexRtpSessionGetActiveRtcpReceiveBaseAddress(JexRtpSession* s, JexTransportAddress* a) {
  return Ask(s, "%s: Can't get active RTCP receive base address from stopped session",
             [&] { return LocalAddress(s, true, a); });
}

bool JexRtpSessionGetActiveRtpBaseDestination(JexRtpSession* s, JexTransportAddress* a) {
  return Ask(s, "%s: Can't get active RTP base destination from stopped session",
             [&] { return RemoteAddress(s, false, a); });
}

bool JexRtpSessionGetActiveRtcpBaseDestination(JexRtpSession* s, JexTransportAddress* a) {
  return Ask(s, "%s: Can't get active RTCP base destination from stopped session",
             [&] { return RemoteAddress(s, true, a); });
}

// On a stopped session the vector keeps its old content, because the clearing is part of the query
// that Ask then skips.
bool JexRtpSessionGetRtpReceiveAddresses(JexRtpSession* s,
                                         JexVector<JexTransportAddress>* addresses) {
  return Ask(s, "%s: Can't get RTP receive addresses from stopped session",
             [&] { return ReceiveAddresses(s, false, addresses); });
}

bool JexRtpSessionGetRtcpReceiveAddresses(JexRtpSession* s,
                                          JexVector<JexTransportAddress>* addresses) {
  return Ask(s, "%s: Can't get RTCP receive addresses from stopped session",
             [&] { return ReceiveAddresses(s, true, addresses); });
}

}  // extern "C"
