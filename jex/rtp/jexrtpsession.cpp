// The RTP session object: construction, sockets, lifecycle, destinations,
// transport and crypto events. The packet paths are in jexrtpsessiondata.cpp.
#include "jex/rtp/jexrtpsession.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/os/jextime.h"
#include "jex/utils/jexstr.h"
#include "jex/ice/jexicecandidatepair.h"
#include "jex/ice/jexicechecks.h"
#include "jex/rtp/jexrtpsession_impl.h"
#include "jex/transport/jexsocketengine.h"
#include "jex/transport/jextransportplugininline.h"

namespace {

// Sets up and tears down an RTP session together with its RTCP session, and decides when sockets,
// ICE, key exchange and RTCP start and stop. Start brings up the sockets or ICE gathering,
// SetDestinations connects the paths, and the transport, ICE and crypto callbacks carry on from
// there and report to the owner. One main lock, shared with the RTCP session, covers the state; a
// read lock on the guard marks a running callback, so that Stop can wait for it. The callbacks
// leave the main lock before they call the owner or start crypto or RTCP.
const char* MediaTypeName(int32_t type) {
  switch (type) {
    case 0:
      return "audio";
    case 1:
      return "video";
    default:
      return "application";
  }
}

// Fills the listener's slot for a closed socket, an event on which the session does nothing.
void SocketClosedNoop(JexTransportReceiver, JexTransportSocket*, JexSocketStatus) {}
void CryptoNoop(JexCryptoCallbacks* const*) {}

// One table serves all sessions. A callback gets the address of the session's own listener field,
// not of this table, and works its way back to the session from that.
JexTransportReceiverPlugIn kListener = {.newConnection = &JexRtpSessionOnNewConnection,
                                        .startComplete = &JexRtpSessionOnSocketStarted,
                                        .socketClosed = &SocketClosedNoop,
                                        .connectComplete = &JexRtpSessionOnConnectionConnected,
                                        .connectionClosed = &JexRtpSessionOnConnectionClosed,
                                        .processData = &JexRtpSessionProcessData,
                                        .processPacket = &JexRtpSessionProcessPacket};

// Shared by all sessions like the listener table; here the address of the session's
// cryptoCallbacks field identifies the session.
JexCryptoCallbacks kCryptoCallbacks = {.keysEstablished = &JexRtpSessionOnCryptoUp,
                                       .keysLost = &JexRtpSessionOnCryptoDown,
                                       .sendPacket = &JexRtpSessionCryptoSendPacket,
                                       .deliverRtp = &JexRtpSessionDeliverRtp,
                                       .deliverRtcp = &JexRtpSessionDeliverRtcp,
                                       .reserved = &CryptoNoop,
                                       .event = &JexRtpSessionOnCryptoEvent};

// --- owner relays of the RTCP session ------------------------------------------

void RelayRtcpEvent(JexRtcpSession* r, const JexRtcpPacket* packet) {
  // The cast holds only while rtcp is the first member of JexRtpSession, so that both objects
  // start at the same address. Moving that member would break the three relays.
  JexRtpSession* s = reinterpret_cast<JexRtpSession*>(r);
  if (s->rtcpEvent != nullptr) s->rtcpEvent(s, packet);
}
// Both run with the main lock held.
void RelayLocalSourceRemoved(JexRtcpSession* r, uint32_t ssrc) {
  JexRtpSession* s = reinterpret_cast<JexRtpSession*>(r);
  if (s->cryptoSession != nullptr) s->cryptoSession->ops->removeLocalSource(s->cryptoSession, ssrc);
}
void RelayRemoteSourceRemoved(JexRtcpSession* r, uint32_t ssrc) {
  JexRtpSession* s = reinterpret_cast<JexRtpSession*>(r);
  if (s->cryptoSession != nullptr)
    s->cryptoSession->ops->removeRemoteSource(s->cryptoSession, ssrc);
}

// --- helpers ---------------------------------------------------------------------

const JexTransportAddress* Preferred(const JexVector<JexTransportAddress>* v) {
  // Picks the first address flagged as default, else the first of the list; null for a missing or
  // empty list.
  if (v == nullptr || JexVectorIsEmpty(v)) return nullptr;
  for (const JexTransportAddress* a = v->begin; a != v->end; ++a)
    if ((a->flags & JEX_TRANSPORTADDRESS_DEFAULT) != 0) return a;
  return v->begin;
}

// The address with port + 1 on the same plug-in; false when it cannot be made.
bool NextPort(const JexTransportAddress* a, JexTransportAddress* out) {
  // Works on a copy, so the given address stays as it was: 5004 yields 5005. On success the caller
  // owns the new address and must destruct it.
  JexSocketAddress sa = a->socketAddress;
  sa.port = (sa.port + 1) & 0xFFFF;
  return JexTransportAddressConstructFromSocketAddress(out, a->plugIn, &sa) != nullptr;
}

// Tells whether a neighbouring RTCP port can be derived: the address must be held as a socket
// address and already name a port.
bool HasSocketPort(const JexTransportAddress* a) {
  return (a->flags & JEX_TRANSPORTADDRESS_SOCKETADDRESS) != 0 && a->socketAddress.port != 0;
}

void SocketAddressText(JexTransportSocket* socket, char* text, JexSizeT size) {
  // Written first, so that the early returns below still leave a printable text.
  JexStrCopyBounded(text, "unknown address", size);
  if (socket == nullptr || socket->plugIn == nullptr || socket->plugIn->getLocalAddress == nullptr)
    return;
  JexTransportAddress a;
  if (!socket->plugIn->getLocalAddress(socket, &a)) return;
  JexSocketAddressToString(&a.socketAddress, text, size);
  JexTransportAddressDestruct(&a);
}

// Accepts a null socket or transport, which lets teardown pass on whatever was opened, such as the
// absent RTCP socket of a muxed session.
void DestroySocket(JexTransportPlugIn** transport, JexTransportSocket* socket) {
  if (socket != nullptr && transport != nullptr && *transport != nullptr &&
      (*transport)->destroySocket != nullptr)
    (*transport)->destroySocket(transport, socket);
}

void StopSocket(JexTransportSocket* socket) {
  if (socket != nullptr && socket->plugIn != nullptr && socket->plugIn->stop != nullptr)
    socket->plugIn->stop(socket);
}

// Starts one socket without waiting: its start state.
int32_t StartSocket(JexRtpSession* s, JexTransportSocket* socket) {
  // A socket that is accepted but not yet running is PENDING; its outcome arrives later in
  // JexRtpSessionOnSocketStarted, which replaces the state stored from this result.
  bool running = false;
  JexSocketStatus status = 0;
  if (!JexTransportSocketStartAsync(socket, &s->listener, &running, &status))
    return JEX_RTPSESSION_SOCKET_STOPPED;
  return running ? JEX_RTPSESSION_SOCKET_STARTED : JEX_RTPSESSION_SOCKET_PENDING;
}

// Lock held. Starts the RTP socket and then the RTCP socket; ready when both run.
void StartSockets(JexRtpSession* s, bool* ready) {
  s->rtpSocketState = StartSocket(s, s->rtpSocket);
  bool ok = s->rtpSocketState == JEX_RTPSESSION_SOCKET_STARTED;
  if (s->rtcpSocket != nullptr) {
    s->rtcpSocketState = StartSocket(s, s->rtcpSocket);
    // RTP is of no use here without its RTCP socket, so a failed RTCP start takes the RTP socket
    // down too. Both then read STOPPED and ready becomes false.
    if (s->rtcpSocketState == JEX_RTPSESSION_SOCKET_STOPPED) {
      StopSocket(s->rtpSocket);
      s->rtpSocketState = JEX_RTPSESSION_SOCKET_STOPPED;
    }
    ok = ok && s->rtcpSocketState == JEX_RTPSESSION_SOCKET_STARTED;
  }
  if (ready != nullptr) *ready = ok;
}

// Plain transport. Opens the receive sockets; on success the transport,
// sockets and framing flag are the new ones and the paths are cleared. On
// failure nothing of the session changes.
bool OpenReceiveSockets(JexRtpSession* s, const JexVector<JexTransportAddress>* local,
                        const JexVector<JexTransportAddress>* localRtcp, bool mux) {
  const JexTransportAddress* rtpLocal = Preferred(local);
  if (rtpLocal == nullptr) return false;
  // With mux there is no second socket, so the RTCP list is not looked at.
  const JexTransportAddress* rtcpLocal = mux ? nullptr : Preferred(localRtcp);
  JexTransportPlugIn** transport = rtpLocal->plugIn;
  if (transport == nullptr || *transport == nullptr) {
    JEX_LOG_ERROR(JexRtpLogCategory, "Invalid transport (%p) plugin.", (void*)transport);
    return false;
  }
  const JexTransportPlugIn* t = *transport;
  bool datagram = t->isDatagram != nullptr && t->isDatagram(transport);
  bool message = t->isMessageOriented != nullptr && t->isMessageOriented(transport);
  JexTransportAddress derived;
  bool haveDerived = false;
  if (!mux && rtcpLocal == nullptr) {
    // No RTCP address was given: an RTP address with port 5004 gets RTCP on 5005.
    if (HasSocketPort(rtpLocal)) {
      if (!NextPort(rtpLocal, &derived)) {
        JEX_LOG_ERROR(JexRtpLogCategory, "%s: Unable to construct local RTCP transport address.",
                      JexRtpSessionName(s));
        return false;
      }
      haveDerived = true;
      rtcpLocal = &derived;
    } else {
      // Without a fixed port there is no next one to name, so both sockets are asked for with the
      // same address.
      rtcpLocal = rtpLocal;
    }
  }
  JexTransportSocket* rtp = nullptr;
  JexTransportSocket* rtcp = nullptr;
  JexSocketStatus rtpStatus = 0, rtcpStatus = 0;
  bool ok;
  if (mux) {
    rtp = t->createSocket != nullptr ? t->createSocket(transport, rtpLocal, &rtpStatus) : nullptr;
    ok = rtp != nullptr;
    if (!ok)
      JEX_LOG_ERROR(JexRtpLogCategory,
                    "%s: Unable to open local mux'ed RTP/RTCP socket: status code %d.",
                    JexRtpSessionName(s), (int)rtpStatus);
  } else {
    ok = JexTransportCreateSocketPair(transport, rtpLocal, rtcpLocal, &rtp, &rtcp, &rtpStatus,
                                      &rtcpStatus);
    if (!ok)
      JEX_LOG_ERROR(JexRtpLogCategory,
                    "%s: Unable to open local RTP and RTCP sockets: status codes %d / %d",
                    JexRtpSessionName(s), (int)rtpStatus, (int)rtcpStatus);
  }
  // Freed before the result is tested, so that the failure return does not leak it.
  if (haveDerived) JexTransportAddressDestruct(&derived);
  if (!ok) return false;
  // Nothing below can fail, which is what keeps the session unchanged on every earlier return.
  s->transport = transport;
  s->rtpSocket = rtp;
  s->rtcpSocket = rtcp;
  s->rtpSocketState = s->rtcpSocketState = JEX_RTPSESSION_SOCKET_STOPPED;
  // Only a byte stream needs packet boundaries added; NewPath reads this flag to decide whether a
  // path gets a framer, so it must be set before paths are made.
  s->streamFraming = !datagram && !message;
  // The old paths are overwritten, not closed. A caller that replaces open sockets has to save
  // paths and sockets beforehand and release them itself, as JexRtpSessionSetInterfaces does.
  memset(&s->rtpPath, 0, sizeof(s->rtpPath));
  memset(&s->rtcpPath, 0, sizeof(s->rtcpPath));
  s->hasConnection = false;
  // A plain transport's datagrams have the local address's family and go
  // in a channel when its plug-in relays them.
  JexRtpSessionSetWirePath(s, rtpLocal->socketAddress.family == JEX_SOCKETADDRESS_FAMILY_IPV6,
                           t->isRelayed != nullptr && t->isRelayed(transport));
  char rtpText[64], rtcpText[64];
  SocketAddressText(rtp, rtpText, sizeof(rtpText));
  if (mux)
    JexStrCopyBounded(rtcpText, "(muxed)", sizeof(rtcpText));
  else
    SocketAddressText(rtcp, rtcpText, sizeof(rtcpText));
  JEX_LOG_DEBUG(JexRtpLogCategory, "%s: Opened RTP ports: RTP=%s, RTCP=%s", JexRtpSessionName(s),
                rtpText, rtcpText);
  return true;
}

// Lock held. Rebuilds a payload type -> clock rate table; never fails.
bool BuildSampleRateMap(JexRtpSession* s, uint32_t* map, const JexConnection* d) {
  // A rate of 0 marks a payload type as unknown, so clearing also drops types of an earlier
  // description. A null description leaves the whole table unknown.
  memset(map, 0, sizeof(uint32_t) * JEX_RTPSESSION_PAYLOAD_TYPES);
  if (d == nullptr) return true;
  const char* media = MediaTypeName(d->mediaType);
  for (const JexPayloadEntry* e = d->payloads.begin; e != d->payloads.end; ++e) {
    const JexMediaCodec* codec = JexMediaCodecGet(&e->codec);
    uint32_t rate = codec != nullptr ? codec->clockRate : 0;
    // Tested before the table is touched, because the payload type is the index into it.
    if (e->payloadType >= JEX_RTPSESSION_PAYLOAD_TYPES) {
      JEX_LOG_ERROR(JexRtpLogCategory, "%s: Invalid payload type %d specified for media type %s",
                    JexRtpSessionName(s), (int)e->payloadType, media);
      continue;
    }
    if (rate == 0) {
      JEX_LOG_ERROR(JexRtpLogCategory,
                    "%s: Invalid clock rate %d specified for media type %s (payload type %d)",
                    JexRtpSessionName(s), (int)rate, media, (int)e->payloadType);
      continue;
    }
    // The first entry for a payload type wins: if 96 comes with 90000 and again with 48000, the
    // table keeps 90000 and the second entry is only logged. Bad entries are skipped one by one
    // and do not spoil the rest.
    if (map[e->payloadType] != 0) {
      JEX_LOG_ERROR(JexRtpLogCategory,
                    "%s: Error inserting payload type %d (media type %s, clock rate %d) into "
                    "clock rate map: duplicate payload type",
                    JexRtpSessionName(s), (int)e->payloadType, media, (int)rate);
      continue;
    }
    map[e->payloadType] = rate;
  }
  return true;
}

// Lock held. Replaces the session's description copy; false, with the old
// copy kept, on allocation failure.
bool TakeLocalDescription(JexRtpSession* s, const JexConnection* d) {
  // The session's own copy may be passed back in; copying it onto itself would destruct the source
  // first.
  if (d == &s->localDescription) return true;
  JexConnection copy;
  // The new description is copied in full before the stored one is touched, so running out of
  // memory here costs nothing.
  if (JexConnectionConstructCopy(&copy, d) == nullptr) return false;
  JexConnection old;
  // Swap by copy: lists inside a JexConnection must not be moved bytewise.
  if (JexConnectionConstructCopy(&old, &s->localDescription) == nullptr) {
    JexConnectionDestruct(&copy);
    return false;
  }
  // The stored copy must be destructed before it is constructed again. From here until the
  // construction succeeds, the saved old copy is the only way back.
  JexConnectionDestruct(&s->localDescription);
  if (JexConnectionConstructCopy(&s->localDescription, &copy) == nullptr) {
    // Restores the old copy; it fitted before.
    JexConnectionConstructCopy(&s->localDescription, &old);
    JexConnectionDestruct(&old);
    JexConnectionDestruct(&copy);
    return false;
  }
  JexConnectionDestruct(&old);
  JexConnectionDestruct(&copy);
  return true;
}

// Fills a path with a receive buffer and, on a byte stream, a framer. The connection stays null
// for the caller to set. On success the caller owns the path and releases it with
// JexRtpSessionClosePath; on failure nothing stays allocated.
bool NewPath(JexRtpSession* s, JexRtpSessionPath* path) {
  memset(path, 0, sizeof(*path));
  // The literal 32 must match the size given back in JexRtpSessionClosePath; the assertion below
  // makes sure the buffer record fits.
  path->buffer = (JexDataBuffer*)JexAllocatorAllocate(s->allocator, 32);
  if (path->buffer == nullptr) return false;
  static_assert(sizeof(JexDataBuffer) <= 32, "connection buffer allocation");
  memset(path->buffer, 0, 32);
  JexDataBufferConstructDefault(path->buffer);
  if (s->streamFraming) {
    path->framer =
        (JexRtpStreamFramer*)JexAllocatorAllocate(s->allocator, sizeof(JexRtpStreamFramer));
    if (path->framer == nullptr) {
      JexAllocatorDeallocate(s->allocator, path->buffer, 32);
      path->buffer = nullptr;
      return false;
    }
    JexRtpStreamFramerConstruct(path->framer, true, s->allocator);
  }
  return true;
}

// Turns a missing connection into NOTCONNECTED, and takes a transport that offers no state query
// as connected, since it can report nothing else.
int32_t ConnectionState(JexTransportConnection c) {
  if (c == nullptr) return JEX_TRANSPORTCONNECTIONSTATE_NOTCONNECTED;
  if ((*c)->getState == nullptr) return JEX_TRANSPORTCONNECTIONSTATE_CONNECTED;
  return (*c)->getState(c);
}

// True when the path has a connection in state 1 (or without a state query).
bool PathConnected(const JexRtpSessionPath* p) {
  return p->connection != nullptr &&
         ConnectionState(p->connection) == JEX_TRANSPORTCONNECTIONSTATE_CONNECTED;
}

// Called with the main lock left, because the crypto session's callbacks into this object enter
// that same lock. A null session is ignored, and a failed start is only logged.
void StartCrypto(JexRtpSession* s, JexCryptoSession* crypto) {
  if (crypto != nullptr && !crypto->ops->start(crypto))
    JEX_LOG_ERROR(JexRtpLogCategory, "%s: Unable to start the crypto session",
                  JexRtpSessionName(s));
}

// Releases an unused new path (its connection, if any, on the socket).
void DropPath(JexRtpSession* s, JexTransportSocket* socket, JexRtpSessionPath* p) {
  JexRtpSessionClosePath(s, socket, p);
}

// The relay of the ICE stream's raw arrival callback to the receive hook.
void IceArrival(JexIceMediaStream* stream, uint32_t, const JexSocketPacketInfo* info) {
  JexRtpSession* s = (JexRtpSession*)stream->userData;
  JexTransportReceiveTime time;
  // Stays null when the stream has no arrival data, so the hook can tell unknown times from real
  // ones.
  const JexTransportReceiveTime* rt = nullptr;
  if (info != nullptr) {
    time.reference = info->previousWaitReturn;
    time.arrival = info->firstTrigger;
    time.datagramArrival = info->datagramArrival;
    rt = &time;
  }
  // There is no packet at this point, hence the null data and zero length: the hook learns of the
  // arrival times alone.
  if (s->receiveHook != nullptr) s->receiveHook(s, rt, nullptr, 0);
}

// The handle to use: the caller's when it names an instance, else a copy of
// the current instance in local (released by the caller).
JexSharedPtr* IceHandle(JexRtpSession* s, JexSharedPtr* given, JexSharedPtr* local) {
  // Constructed in every case, so that callers can destruct local without knowing which handle was
  // chosen.
  JexSharedPtrConstructDefault(local);
  if (given != nullptr && given->object != nullptr) return given;
  JexIceMediaStreamGetInstance(&s->ice, local);
  return local;
}

// Lock held. A new ICE generation and its gathering; the handle of the
// generation goes to *iceHandle when given.
bool StartIce(JexRtpSession* s, JexSharedPtr* iceHandle, bool* ready) {
  // Drops the caller's old generation first. The handle is then empty, so IceHandle picks the
  // current instance and the caller's slot is filled from it below.
  if (iceHandle != nullptr) {
    JexSharedPtrDestruct(iceHandle);
    JexSharedPtrConstructDefault(iceHandle);
  }
  // Must come before the handle is fetched, or the handle would name the generation being
  // replaced.
  if (!JexIceMediaStreamResetInstance(&s->ice)) return false;
  JexSharedPtr local;
  JexSharedPtr* handle = IceHandle(s, iceHandle, &local);
  if (iceHandle != nullptr && handle == &local) {
    JexIceMediaStreamGetInstance(&s->ice, iceHandle);
  }
  bool complete = false;
  // A muxed session needs one component rather than two, and that has to be settled before
  // gathering begins, so no addresses are gathered for RTCP.
  bool ok = (!s->rtcpMuxInUse || JexIceMediaStreamSetComponentCount(&s->ice, handle, 1)) &&
            JexIceMediaStreamStartAddressGathering(
                &s->ice, handle, &JexRtpSessionOnIceAddressGatheringProgress, s, &complete);
  JexSharedPtrDestruct(&local);
  // False while gathering goes on; JexRtpSessionOnIceAddressGatheringProgress reports the end of
  // it.
  if (ready != nullptr) *ready = ok && complete;
  return ok;
}

// Lock held. The remote ICE state and candidates, then gathering or checks
// as far as the generation has come.
bool SetIceDestinations(JexRtpSession* s, const JexVector<JexTransportAddress>* remoteAddresses,
                        const JexVector<JexTransportAddress>* remoteRtcpAddresses,
                        const JexConnection* remote, int32_t iceRole, JexSharedPtr* iceHandle,
                        bool* gatheringComplete, bool* connected) {
  // Credentials the peer did not send are passed as null, not as empty text.
  const char* ufrag = remote != nullptr && remote->iceUsernamePresent ? remote->iceUsername.text
                                                                      : nullptr;
  const char* password = remote != nullptr && remote->icePasswordPresent ? remote->icePassword.text
                                                                         : nullptr;
  JexSharedPtr local;
  JexSharedPtrConstructDefault(&local);
  // From here h names the generation that the remote addresses, the state queries and the checks
  // all work on; it is the caller's slot unless that is missing or the stream's current instance
  // is used.
  JexSharedPtr* h = iceHandle;
  bool ok = true;
  if (iceHandle != nullptr && iceHandle->object == nullptr) {
    // An empty slot lets the stream choose the generation: the peer's new
    // credentials restart ICE, and the slot receives the new generation.
    ok = JexIceMediaStreamSetRemoteIceState(&s->ice, ufrag, password, false, iceRole != 0,
                                            iceHandle);
    // If the stream left the slot empty, it kept the current generation, which is then looked up
    // so that the calls below have a handle.
    if (ok && iceHandle->object == nullptr) ok = JexIceMediaStreamGetInstance(&s->ice, iceHandle);
  } else {
    h = IceHandle(s, iceHandle, &local);
    ok = JexIceMediaStreamSetRemoteIceState(&s->ice, ufrag, password, false, iceRole != 0, h);
  }
  // Component 1 carries RTP and component 2 RTCP. Credentials go in before the candidates, and the
  // first failure skips everything after it. Missing remote addresses count as failure, while RTCP
  // addresses may be absent or, with mux, are ignored.
  ok = ok && remoteAddresses != nullptr &&
            JexIceMediaStreamSetRemoteAddresses(&s->ice, 1, h, remoteAddresses) &&
            (s->rtcpMuxInUse || remoteRtcpAddresses == nullptr ||
             JexIceMediaStreamSetRemoteAddresses(&s->ice, 2, h, remoteRtcpAddresses));
  bool done = !ok;
  // Only a generation whose checks have not begun needs anything started; a repeated call on a
  // running or finished one just refreshes the remote side.
  if (!done && JexIceMediaStreamGetCheckingState(&s->ice, h) == JEX_ICE_STATE_STARTUP) {
    int32_t gathering = JexIceMediaStreamGetGatheringState(&s->ice, h);
    if (gathering == JEX_ICE_STATE_STARTUP) {
      bool complete = false;
      ok = JexIceMediaStreamStartAddressGathering(
          &s->ice, h, &JexRtpSessionOnIceAddressGatheringProgress, s, &complete);
      // Gathering that is still going on ends this call: its progress callback finds the remote
      // state set and starts the checks then. If gathering finished at once, the checks start
      // below.
      done = !ok || !complete;
    } else if (gathering == JEX_ICE_STATE_INPROGRESS) {
      // Gathering was started earlier, by JexRtpSessionStart for example, and has not ended. The
      // same progress callback will start the checks.
      if (gatheringComplete != nullptr) *gatheringComplete = false;
      done = true;
    }
    if (!done)
      ok = JexIceMediaStreamStartConnectivityChecking(
          &s->ice, h, &JexRtpSessionOnIceConnectivityCheckingComplete, s);
  }
  // Checks may already be complete, as when destinations are set again for a generation in use; no
  // further callback is needed then to learn of the connection.
  if (ok && connected != nullptr)
    *connected = JexIceMediaStreamGetCheckingState(&s->ice, h) == JEX_ICE_STATE_COMPLETE;
  JexSharedPtrDestruct(&local);
  return ok;
}

}  // namespace

// --- shared with the data path ------------------------------------------------------

const char* JexRtpSessionName(const JexRtpSession* s) {
  // Gives an empty string instead of null, so the result can go straight into a log format.
  return s->rtcp.name.text != nullptr ? s->rtcp.name.text : "";
}

namespace {

// The sessions whose callbacks the calling thread is inside, innermost
// last, each with what its owner deferred to the callbacks' end. Deeper
// nesting than kFrames is not kept (nothing can be deferred there).
struct CallbackFrame {
  // Compared as a pointer to find the frames of one session; run stays null until the owner defers
  // something.
  JexRtpSession* session;
  void (*run)(void*);
  void* argument;
};
// Deeper callbacks still work, but leave no frame behind.
constexpr unsigned kFrames = 8;
thread_local CallbackFrame t_frames[kFrames];
// Counts every entered callback, recorded or not, so that enters and exits stay paired. At depth 9
// the exit brings it to 8 and finds no frame to look at.
thread_local unsigned t_frameDepth = 0;  // may exceed kFrames

}  // namespace

// Opens a callback. True means that the guard is held for reading and the main lock is held too;
// the caller ends with JexRtpSessionLeave, or leaves the lock itself and calls JexRtpSessionExit.
// False means that nothing is held and the callback must return at once.
bool JexRtpSessionEnter(JexRtpSession* s) {
  if (!JexRwLockTryReadLock(&s->guard)) return false;
  JexCriticalSectionEnter(&s->lock);
  // Read under the main lock, where Stop sets it. A callback that took the guard before Stop asked
  // for it but comes to the lock afterwards is turned away here.
  if (s->guardClosed) {
    JexCriticalSectionLeave(&s->lock);
    JexRwLockReadUnlock(&s->guard);
    return false;
  }
  // Resets the slot as well, so work deferred by an earlier callback at this depth cannot run
  // twice.
  if (t_frameDepth < kFrames) t_frames[t_frameDepth] = {s, nullptr, nullptr};
  ++t_frameDepth;
  return true;
}

// Closes a callback whose main lock has already been left, then runs what the owner deferred. Must
// be called on the thread that entered, as the frames belong to the thread.
void JexRtpSessionExit(JexRtpSession* s) {
  // Released before deferred work runs, so that work which stops the session does not find this
  // callback still counted. From here on s is only compared as a pointer, not read.
  JexRwLockReadUnlock(&s->guard);
  --t_frameDepth;
  if (t_frameDepth >= kFrames) return;
  // Copied out because the slot may be used again by callbacks that start while the deferred
  // function runs.
  CallbackFrame frame = t_frames[t_frameDepth];
  if (frame.run == nullptr) return;
  // An outer callback of the same session still runs on this thread: the
  // deferred work waits for it.
  for (unsigned i = t_frameDepth; i-- > 0;) {
    // Searches outward for the nearest callback of the same session. With A, B, A on the stack,
    // work deferred in the inner A moves to the outer A and runs when that one exits.
    if (t_frames[i].session != s) continue;
    t_frames[i].run = frame.run;
    t_frames[i].argument = frame.argument;
    return;
  }
  frame.run(frame.argument);
}

void JexRtpSessionLeave(JexRtpSession* s) {
  JexCriticalSectionLeave(&s->lock);
  JexRtpSessionExit(s);
}

// Hands work to the innermost callback of this session on the calling thread. False means that it
// was not taken: no such callback is recorded on this thread, or that one already holds deferred
// work. The caller then has to deal with the work itself.
bool JexRtpSessionDeferUntilCallbacksReturn(JexRtpSession* s, void (*run)(void*), void* argument) {
  // Depth may run past the array, so the search is held to the recorded frames.
  unsigned depth = t_frameDepth < kFrames ? t_frameDepth : kFrames;
  for (unsigned i = depth; i-- > 0;) {
    if (t_frames[i].session != s) continue;
    if (t_frames[i].run != nullptr) return false;
    t_frames[i].run = run;
    t_frames[i].argument = argument;
    return true;
  }
  return false;
}

void JexRtpSessionClosePath(JexRtpSession* s, JexTransportSocket* socket, JexRtpSessionPath* p) {
  // The connection goes before its buffer, since it was created with a pointer to that buffer. The
  // socket must be the one the connection belongs to, which is why callers pass the old socket
  // with an old path.
  if (p->connection != nullptr && socket != nullptr && socket->plugIn != nullptr &&
      socket->plugIn->destroyConnection != nullptr)
    socket->plugIn->destroyConnection(socket, p->connection);
  if (p->buffer != nullptr) {
    JexDataBufferDestruct(p->buffer);
    JexAllocatorDeallocate(s->allocator, p->buffer, 32);
  }
  if (p->framer != nullptr) {
    JexRtpStreamFramerDestruct(p->framer);
    JexAllocatorDeallocate(s->allocator, p->framer, sizeof(JexRtpStreamFramer));
  }
  // Leaves an empty path, for which a further close does nothing; callers use this to close paths
  // that were never opened.
  memset(p, 0, sizeof(*p));
}

// The receiver is the address of the listener field inside the session, so subtracting the field's
// offset gives the session. It works only for a receiver that came from a session's own field, as
// StartSocket passes it.
JexRtpSession* JexRtpSessionFromReceiver(JexTransportReceiver receiver) {
  return reinterpret_cast<JexRtpSession*>(reinterpret_cast<char*>(receiver) -
                                          offsetof(JexRtpSession, listener));
}

// The same step back for the crypto callbacks: constructSession was given the address of the
// cryptoCallbacks field.
JexRtpSession* JexRtpSessionFromCallbacks(JexCryptoCallbacks* const* callbacks) {
  return reinterpret_cast<JexRtpSession*>(
      reinterpret_cast<char*>(const_cast<JexCryptoCallbacks**>(callbacks)) -
      offsetof(JexRtpSession, cryptoCallbacks));
}

void JexRtpSessionStartRtcp(JexRtpSession* s) { JexRtcpSessionStartRtcp(&s->rtcp); }

// --- sample window ---------------------------------------------------------------

JexSampleWindow* JexSampleWindowConstruct(JexSampleWindow* w, JexSizeT capacity,
                                          JexAllocator* allocator) {
  // Rejects an empty window, whose index arithmetic would divide by zero, and a capacity whose
  // size in bytes would overflow.
  if (capacity == 0 || capacity > SIZE_MAX / sizeof(int64_t)) return nullptr;
  w->samples = (int64_t*)JexAllocatorAllocate(allocator, capacity * sizeof(int64_t));
  if (w->samples == nullptr) return nullptr;
  if (JexCriticalSectionConstruct(&w->lock) == nullptr) {
    JexAllocatorDeallocate(allocator, w->samples, capacity * sizeof(int64_t));
    return nullptr;
  }
  w->allocator = allocator;
  w->capacity = capacity;
  w->next = w->count = 0;
  w->maximum = w->sum = 0;
  return w;
}

void JexSampleWindowDestruct(JexSampleWindow* w) {
  // Uses the capacity to give back the exact size allocated, so capacity must not change during
  // the window's life.
  JexAllocatorDeallocate(w->allocator, w->samples, w->capacity * sizeof(int64_t));
  w->samples = nullptr;
  JexCriticalSectionDestruct(&w->lock);
}

// Writes into a ring and keeps the sum up to date, so reading needs no walk over the samples. With
// capacity 3, the samples 5, 9, 2 sum to 16; adding 4 replaces the 5 and gives 15.
void JexSampleWindowAdd(JexSampleWindow* w, int64_t sample) {
  JexCriticalSectionEnter(&w->lock);
  // The maximum covers the time since construction or reset, not just the window: it stays after
  // its sample has been overwritten. It starts at 0, so negative samples never show in it.
  if (sample > w->maximum) w->maximum = sample;
  // In a full ring, next points at the oldest sample, which leaves the sum before it is
  // overwritten.
  if (w->count == w->capacity)
    w->sum -= w->samples[w->next];
  else
    ++w->count;
  w->samples[w->next] = sample;
  w->sum += sample;
  w->next = (w->next + 1) % w->capacity;
  JexCriticalSectionLeave(&w->lock);
}

void JexSampleWindowReset(JexSampleWindow* w) {
  JexCriticalSectionEnter(&w->lock);
  // The old samples stay in memory but are not counted: with count 0, nothing is subtracted until
  // the ring has filled again.
  w->maximum = w->next = w->count = 0;
  w->sum = 0;
  JexCriticalSectionLeave(&w->lock);
}

// Takes the values in one hold of the lock, so count, sum and maximum belong together. A null
// pointer skips that value. For an average the caller must first check for a count of 0.
void JexSampleWindowGet(JexSampleWindow* w, JexSizeT* count, int64_t* sum, int64_t* maximum) {
  JexCriticalSectionEnter(&w->lock);
  if (count != nullptr) *count = w->count;
  if (sum != nullptr) *sum = w->sum;
  if (maximum != nullptr) *maximum = w->maximum;
  JexCriticalSectionLeave(&w->lock);
}

// --- construction ------------------------------------------------------------------

JexRtpSession* JexRtpSessionConstructFull(
    JexRtpSession* s, uint32_t profile, uint32_t mode, JexRtpSessionReceiveHookFunc receiveHook,
    JexRtpSessionRtpReceivedFunc rtpReceived, JexRtpSessionRtcpEventFunc rtcpEvent,
    JexRtpSessionTransportErrorFunc transportError, JexRtpSessionCryptoEventFunc cryptoEvent,
    JexRtpSessionGatheringProgressFunc gatheringProgress,
    JexRtpSessionConnectivityFunc connectivity, JexTimerManager* timerManager,
    JexTime feedbackInterval, uint8_t reducedSize, JexCryptoPlugIn* const* cryptoPlugIn,
    const JexString* name, uint64_t sessionBandwidth,
    const JexVector<JexTransportAddress>* localAddresses,
    const JexVector<JexTransportAddress>* localRtcpAddresses, const JexSharedPtr* iceSession,
    const JexConnection* localDescription, const JexConnection* remoteDescription,
    const JexRtpSessionRateMeter* receiveRate, void* owner, JexAllocator* allocator) {
  if (s == nullptr || localDescription == nullptr || allocator == nullptr) return nullptr;
  memset(s, 0, sizeof(*s));
  const char* text = name != nullptr && name->text != nullptr ? name->text : "";
  // Records how far construction has come, so that the failure path undoes just those parts. It is
  // raised only after a part has succeeded.
  int step = 0;
  if (JexCriticalSectionConstruct(&s->lock) == nullptr) goto fail;
  step = 1;
  if (JexRwLockConstruct(&s->guard, allocator) == nullptr) goto fail;
  step = 2;
  // Gets the session's main lock to use as its own, which is why the lock is made first and
  // destructed last.
  if (JexRtcpSessionConstruct(&s->rtcp, profile, mode, &JexRtpSessionSendRtcp, &RelayRtcpEvent,
                              &RelayLocalSourceRemoved, &RelayRemoteSourceRemoved, timerManager,
                              feedbackInterval, reducedSize != 0, sessionBandwidth, text, s,
                              &s->lock, allocator) == nullptr)
    goto fail;
  step = 4;
  JexRtpPacketConstruct(&s->receivePacket, allocator);
  JexDataBufferConstructDefault(&s->socketBuffers[0]);
  JexDataBufferConstructDefault(&s->socketBuffers[1]);
  if (JexConnectionConstructCopy(&s->localDescription, localDescription) == nullptr) goto fail;
  step = 5;
  s->allocator = allocator;
  s->timerManager = timerManager;
  // The result is not looked at, since bad entries are only logged and skipped.
  BuildSampleRateMap(s, s->receiveClockRates, &s->localDescription);
  s->owner = owner;
  s->started = false;
  // Keeps callbacks out until JexRtpSessionStart opens the guard; sockets may exist before that.
  s->guardClosed = true;
  s->rtcpMuxAllowed = s->localDescription.rtcpMux;
  // Mux is used only when both descriptions ask for it. Without a remote description yet, it can
  // still be turned on by Start or SetDestinations.
  s->rtcpMuxInUse = s->rtcpMuxAllowed && remoteDescription != nullptr && remoteDescription->rtcpMux;
  s->listener = &kListener;
  s->receiveHook = receiveHook;
  s->usesIce = iceSession != nullptr;
  s->iceSuccess = false;
  if (s->usesIce) {
    // Made with two components, since mux may not be agreed yet; StartIce lowers the number to 1
    // when it is. The arrival relay is installed only with a receive hook, so it need not expect a
    // null one at that time.
    if (JexIceMediaStreamConstruct(
            &s->ice, 2, iceSession, localAddresses, receiveHook != nullptr ? &IceArrival : nullptr,
            &JexRtpSessionOnIcePacketReceived, &JexRtpSessionOnIceComponentClosed, text, s,
            allocator) == nullptr)
      goto fail;
    JexIceMediaStreamSetPathStateCallback(&s->ice, &JexRtpSessionOnIcePathState);
  } else if (!OpenReceiveSockets(s, localAddresses, localRtcpAddresses, s->rtcpMuxInUse)) {
    // The sockets are opened here but not started, so local addresses are known and can be offered
    // to the peer before Start.
    goto fail;
  }
  step = 6;
  s->rtpReceived = rtpReceived;
  s->rtcpEvent = rtcpEvent;
  s->transportError = transportError;
  s->cryptoEvent = cryptoEvent;
  s->gatheringProgress = gatheringProgress;
  s->connectivity = connectivity;
  // The address of this field, not the table's, is what the crypto session later receives.
  s->cryptoCallbacks = &kCryptoCallbacks;
  s->cryptoPlugIn = cryptoPlugIn;
  s->cryptoSession = nullptr;
  s->cryptoEstablished = false;
  if (receiveRate != nullptr) s->receiveRate = *receiveRate;
  if (JexSampleWindowConstruct(&s->sendDelay, JEX_RTPSESSION_SEND_DELAY_SAMPLES, allocator) ==
      nullptr)
    goto fail;
  step = 7;
  if (JexTimerConstruct(&s->errorTimer, &JexRtpSessionReportErrors, s, timerManager) == nullptr)
    goto fail;
  JEX_LOG_DEBUG(JexRtpLogCategory, "%s: Constructed JexRtpSession %p", text, (void*)s);
  return s;

fail:
  // Each case undoes one part and falls into the next, in the reverse order of construction. A
  // failure of the sample window, for instance, arrives with step 6 and so releases the sockets,
  // the description and everything below, but not the window.
  switch (step) {
    case 7:
      JexSampleWindowDestruct(&s->sendDelay);
      [[fallthrough]];
    case 6:
      if (s->usesIce) {
        JexIceMediaStreamDestruct(&s->ice);
      } else {
        DestroySocket(s->transport, s->rtcpSocket);
        DestroySocket(s->transport, s->rtpSocket);
      }
      [[fallthrough]];
    case 5:
      JexConnectionDestruct(&s->localDescription);
      [[fallthrough]];
    case 4:
      JexRtpPacketDestruct(&s->receivePacket);
      [[fallthrough]];
    case 3:
      JexRtcpSessionDestruct(&s->rtcp);
      [[fallthrough]];
    case 2:
      JexRwLockDestruct(&s->guard);
      [[fallthrough]];
    case 1:
      JexCriticalSectionDestruct(&s->lock);
      [[fallthrough]];
    default:
      break;
  }
  return nullptr;
}

void JexRtpSessionDestruct(JexRtpSession* s) {
  JEX_LOG_DEBUG(JexRtpLogCategory, "%s: Destructed JexRtpSession %p", JexRtpSessionName(s),
                (void*)s);
  // Ends callbacks, paths and RTCP before anything they use is released. It is harmless on a
  // session that was never started or is already stopped.
  JexRtpSessionStop(s, "Session terminated");
  // Follows the stop and precedes the rest, because its callback works on this session.
  JexTimerDestruct(&s->errorTimer);
  if (s->cryptoSession != nullptr) {
    (*s->cryptoPlugIn)->destructSession(s->cryptoPlugIn, s->cryptoSession);
    s->cryptoSession = nullptr;
  }
  JexSampleWindowDestruct(&s->sendDelay);
  // ICE sessions own no sockets here; those belong to the stream.
  if (s->usesIce) {
    JexIceMediaStreamDestruct(&s->ice);
  } else {
    DestroySocket(s->transport, s->rtcpSocket);
    DestroySocket(s->transport, s->rtpSocket);
    s->rtcpSocket = s->rtpSocket = nullptr;
  }
  JexConnectionDestruct(&s->localDescription);
  JexRtpPacketDestruct(&s->receivePacket);
  JexDataBufferDestruct(&s->socketBuffers[0]);
  JexDataBufferDestruct(&s->socketBuffers[1]);
  JexRtcpSessionDestruct(&s->rtcp);
  JexRwLockDestruct(&s->guard);
  // Last, as the RTCP session destructed above shares this lock.
  JexCriticalSectionDestruct(&s->lock);
}

// --- lifecycle ----------------------------------------------------------------------

bool JexRtpSessionStart(JexRtpSession* s, const JexConnection* local, const JexConnection* remote,
                        void* cryptoToken, JexSharedPtr* iceHandle, bool* ready) {
  JexCriticalSectionEnter(&s->lock);
  // A null description keeps the stored one. A new one also replaces the receive clock rates, even
  // when the session already runs.
  if (local != nullptr) {
    if (!TakeLocalDescription(s, local)) {
      JexCriticalSectionLeave(&s->lock);
      return false;
    }
    BuildSampleRateMap(s, s->receiveClockRates, &s->localDescription);
  }
  s->rtcpMuxAllowed = s->localDescription.rtcpMux;
  // Mux is dropped when the local side no longer allows it, and taken up when the peer offers it;
  // once in use, a missing remote description does not turn it off.
  if (!s->rtcpMuxAllowed)
    s->rtcpMuxInUse = false;
  else if (!s->rtcpMuxInUse)
    s->rtcpMuxInUse = remote != nullptr && remote->rtcpMux;
  // Starting twice is not an error: description and mux have been refreshed above, and sockets,
  // ICE and crypto are left alone.
  if (s->started) {
    JexCriticalSectionLeave(&s->lock);
    if (ready != nullptr) *ready = true;
    return true;
  }
  // Opened before sockets or gathering start, since their callbacks may arrive on other threads at
  // once; those wait for the main lock until this call leaves it.
  s->guardClosed = false;
  s->started = true;
  // The plug-in decides from the local description whether this session is to be encrypted. An
  // existing crypto session is kept, so its keys outlive a stop and a new start.
  if (s->cryptoPlugIn != nullptr && *s->cryptoPlugIn != nullptr &&
      (*s->cryptoPlugIn)->applies(s->cryptoPlugIn, &s->localDescription) &&
      s->cryptoSession == nullptr) {
    JexCryptoSession* crypto = (*s->cryptoPlugIn)
                                   ->constructSession(s->cryptoPlugIn, &s->cryptoCallbacks,
                                                      JexRtpSessionName(s), cryptoToken);
    if (crypto == nullptr || !crypto->ops->setLocalConnection(crypto, &s->localDescription)) {
      JEX_LOG_ERROR(JexRtpLogCategory, "%s: Unable to create the crypto session",
                    JexRtpSessionName(s));
      if (crypto != nullptr) (*s->cryptoPlugIn)->destructSession(s->cryptoPlugIn, crypto);
      JexCriticalSectionLeave(&s->lock);
      return false;
    }
    s->cryptoSession = crypto;
    // A failure reported for an earlier crypto session says nothing about the new one.
    s->hasCryptoFailure = false;
    // Until its first protected packet shows its trailer, the common suite's.
    if (__atomic_load_n(&s->wire.srtpTrailer, __ATOMIC_RELAXED) == 0)
      __atomic_store_n(&s->wire.srtpTrailer, JEX_WIRE_SRTP_DEFAULT_TRAILER, __ATOMIC_RELAXED);
  }
  if (s->usesIce && !StartIce(s, iceHandle, ready)) {
    // The stream is stopped with the lock left: stopping waits for ICE
    // callbacks, which take the lock.
    JexCryptoSession* crypto = s->cryptoSession;
    // Taken out of the session under the lock and destructed after it is left, so no later
    // callback can find it. The session is then as before the start and may be started again.
    s->cryptoSession = nullptr;
    s->started = false;
    s->guardClosed = true;
    JexCriticalSectionLeave(&s->lock);
    JexIceMediaStreamStop(&s->ice);
    if (crypto != nullptr) (*s->cryptoPlugIn)->destructSession(s->cryptoPlugIn, crypto);
    return false;
  }
  // The return value does not tell whether the sockets run; ready does. Sockets still pending
  // report later through the gathering progress callback.
  if (!s->usesIce) StartSockets(s, ready);
  bool started = s->started;
  JexCriticalSectionLeave(&s->lock);
  return started;
}

void JexRtpSessionStop(JexRtpSession* s, const char* reason) {
  JexCriticalSectionEnter(&s->lock);
  // Remembered because a second stop may come: it still closes paths and the guard, but does not
  // stop ICE or the sockets again.
  bool wasStarted = s->started;
  s->started = false;
  // A goodbye makes sense only if RTCP has a way out: a selected ICE pair, an RTCP connection, or
  // an RTP connection that carries RTCP as well.
  bool traffic = s->usesIce ? s->iceSuccess
                            : s->rtcpPath.connection != nullptr ||
                                  (s->rtcpMuxInUse && s->rtpPath.connection != nullptr);
  if (wasStarted && traffic) {
    // The goodbye goes out before the paths close. RTCP stopping waits for
    // RTCP timer callbacks, which take the main lock: it is left first.
    JexCriticalSectionLeave(&s->lock);
    JexRtcpSessionRemoveAllLocalMembers(&s->rtcp, reason);
    JexCriticalSectionEnter(&s->lock);
  }
  // The paths are moved out under the lock, so the data path finds none from here on, while the
  // connections themselves are closed further down, after the running callbacks have left.
  JexRtpSessionPath rtp = s->rtpPath, rtcp = s->rtcpPath;
  memset(&s->rtpPath, 0, sizeof(s->rtpPath));
  memset(&s->rtcpPath, 0, sizeof(s->rtcpPath));
  s->hasConnection = false;
  s->rtcpMuxInUse = false;
  // Forget the wire path along with the paths, so a later start works it out anew.
  s->wireSocket = nullptr;
  s->wireFollowed = false;
  // Set only after the goodbye, so callbacks could still enter while it was sent. With the write
  // lock below it makes the barrier: new callbacks see the flag, older ones are waited for.
  s->guardClosed = true;
  s->pendingRtcpErrors = 0;
  JexCriticalSectionLeave(&s->lock);
  // Without a goodbye (or with no local source left to say it) RTCP still
  // stops; a stopped RTCP session ignores this.
  JexRtcpSessionStopRtcp(&s->rtcp);
  // Waits until callbacks running on other threads have left; later ones
  // find the guard closed.
  JexRwLockWriteLock(&s->guard);
  // Released at once, since holding it has no further use: the closed flag already keeps later
  // callbacks out.
  JexRwLockWriteUnlock(&s->guard);
  // Follows the barrier, so no callback is left that could set the timer again.
  JexTimerStop(&s->errorTimer);
  if (s->cryptoSession != nullptr) s->cryptoSession->ops->stop(s->cryptoSession);
  // Uses the sockets the connections belong to, so it has to come before these are stopped.
  JexRtpSessionClosePath(s, s->rtcpSocket, &rtcp);
  JexRtpSessionClosePath(s, s->rtpSocket, &rtp);
  if (wasStarted && s->usesIce) JexIceMediaStreamStop(&s->ice);
  if (wasStarted) {
    StopSocket(s->rtcpSocket);
    StopSocket(s->rtpSocket);
    // Cleared only once everything is down; the lock could not be held across the stops above.
    JexCriticalSectionEnter(&s->lock);
    s->iceSuccess = false;
    s->rtpSocketState = s->rtcpSocketState = JEX_RTPSESSION_SOCKET_STOPPED;
    s->cryptoEstablished = false;
    JexCriticalSectionLeave(&s->lock);
  }
}

bool JexRtpSessionSetDestinations(JexRtpSession* s,
                                  const JexVector<JexTransportAddress>* remoteAddresses,
                                  const JexVector<JexTransportAddress>* remoteRtcpAddresses,
                                  const JexConnection* remote, int32_t iceRole,
                                  JexSharedPtr* iceHandle, bool* gatheringComplete,
                                  bool* connected) {
  // Defaults for the returns below: only ICE that is still gathering sets the first to false, and
  // only a path that is usable now sets the second to true.
  if (gatheringComplete != nullptr) *gatheringComplete = true;
  if (connected != nullptr) *connected = false;
  JexCriticalSectionEnter(&s->lock);
  if (!s->started) {
    JEX_LOG_ERROR(JexRtpLogCategory, "%s: SetDestinations called for stopped RTP session %p",
                  JexRtpSessionName(s), (void*)s);
    JexCriticalSectionLeave(&s->lock);
    return false;
  }
  // The peer has already connected to us, so there is nothing to connect to; its paths are kept as
  // they are.
  if (s->hasConnection) {
    JexCriticalSectionLeave(&s->lock);
    return true;
  }
  bool remoteMux = remote != nullptr && remote->rtcpMux;
  // Mux can still be agreed here, if the peer's description arrives only now. The reverse is
  // refused: once mux is in use, a peer without it, or no description at all, is an error.
  if (!s->rtcpMuxInUse) {
    if (s->rtcpMuxAllowed && remoteMux) s->rtcpMuxInUse = true;
  } else if (!remoteMux) {
    JEX_LOG_ERROR(JexRtpLogCategory,
                  "%s: Remote is not using RTCP mux when it is required locally.",
                  JexRtpSessionName(s));
    JexCriticalSectionLeave(&s->lock);
    return false;
  }
  bool mux = s->rtcpMuxInUse;
  // A null list is an error, but an empty one is not: in that case the RTCP address is derived
  // from the RTP address further down.
  if (remoteRtcpAddresses == nullptr && !mux) {
    JEX_LOG_ERROR(JexRtpLogCategory, "%s: No RTCP destinations specified when not using RTCP mux.",
                  JexRtpSessionName(s));
    JexCriticalSectionLeave(&s->lock);
    return false;
  }
  if (s->cryptoSession != nullptr && remote != nullptr &&
      !s->cryptoSession->ops->setRemoteConnection(s->cryptoSession, remote)) {
    JexCriticalSectionLeave(&s->lock);
    return false;
  }
  // Sending uses the peer's payload types, receiving the local ones, hence two tables. It is
  // rebuilt before the paths are connected.
  BuildSampleRateMap(s, s->sendClockRates, remote);
  if (s->usesIce) {
    bool ok = SetIceDestinations(s, remoteAddresses, remoteRtcpAddresses, remote, iceRole,
                                 iceHandle, gatheringComplete, connected);
    JexCriticalSectionLeave(&s->lock);
    return ok;
  }
  const JexTransportAddress* rtpRemote = Preferred(remoteAddresses);
  if (rtpRemote == nullptr) {
    JexCriticalSectionLeave(&s->lock);
    return false;
  }
  // Noted before the path is replaced: with mux, RTCP is started for the first connection only and
  // not again when destinations change.
  bool firstRtp = s->rtpPath.connection == nullptr;
  JexRtpSessionPath rtp, rtcp;
  // An empty RTCP path is stored and closed like any other, so the muxed case needs no code of its
  // own below.
  memset(&rtcp, 0, sizeof(rtcp));
  if (!NewPath(s, &rtp)) {
    JexCriticalSectionLeave(&s->lock);
    return false;
  }
  int32_t rtpState = 0, rtcpState = 0;
  JexSocketStatus status = 0;
  rtp.connection =
      JexTransportSocketCreateConnection(s->rtpSocket, rtpRemote, rtp.buffer, &rtpState, &status);
  bool ok = rtp.connection != nullptr;
  bool isConnected = false, startRtcp = false, startCrypto = false;
  if (ok && mux) {
    // A connection still being set up leaves this false; JexRtpSessionOnConnectionConnected then
    // starts RTCP and reports to the owner.
    isConnected = rtpState == JEX_TRANSPORT_CONNECTSTATE_CONNECTED;
    startRtcp = firstRtp && isConnected;
  } else if (ok) {
    const JexTransportAddress* rtcpRemote = Preferred(remoteRtcpAddresses);
    JexTransportAddress derived;
    bool haveDerived = false;
    if (rtcpRemote == nullptr) {
      // The peer's RTCP port by convention: RTP on 6000 gives RTCP on 6001.
      ok = NextPort(rtpRemote, &derived);
      haveDerived = ok;
      rtcpRemote = &derived;
    }
    if (ok) ok = NewPath(s, &rtcp);
    if (ok) {
      rtcp.connection = JexTransportSocketCreateConnection(s->rtcpSocket, rtcpRemote, rtcp.buffer,
                                                           &rtcpState, &status);
      ok = rtcp.connection != nullptr;
    }
    if (haveDerived) JexTransportAddressDestruct(&derived);
    // The session counts as connected only with both connections up, while RTCP may start as soon
    // as its own connection is.
    isConnected = rtpState == JEX_TRANSPORT_CONNECTSTATE_CONNECTED &&
                  rtcpState == JEX_TRANSPORT_CONNECTSTATE_CONNECTED;
    startRtcp = rtcpState == JEX_TRANSPORT_CONNECTSTATE_CONNECTED;
  }
  if (!ok) {
    JEX_LOG_ERROR(JexRtpLogCategory, "%s: Unable to connect to the remote RTP destination",
                  JexRtpSessionName(s));
    // Only the new paths are released, and the session's current ones have not been touched, so
    // earlier destinations stay in use after a failure. RTCP may not have got as far as a path;
    // closing an empty one does nothing.
    DropPath(s, s->rtcpSocket, &rtcp);
    DropPath(s, s->rtpSocket, &rtp);
    JexCriticalSectionLeave(&s->lock);
    return false;
  }
  // The network is ready but the keys are not. The handshake starts instead of RTCP, and connected
  // stays false until JexRtpSessionOnCryptoUp reports it.
  if (isConnected && s->cryptoSession != nullptr) {
    startCrypto = true;
    isConnected = false;
    startRtcp = false;
  }
  // New paths replace the old ones in one hold of the lock, so the data path sees either set but
  // no gap. The old ones are closed after the lock is left.
  JexRtpSessionPath oldRtp = s->rtpPath, oldRtcp = s->rtcpPath;
  s->rtpPath = rtp;
  s->rtcpPath = rtcp;
  JexCryptoSession* crypto = s->cryptoSession;
  JexCriticalSectionLeave(&s->lock);
  if (startCrypto) StartCrypto(s, crypto);
  if (startRtcp) JexRtpSessionStartRtcp(s);
  JexRtpSessionClosePath(s, s->rtcpSocket, &oldRtcp);
  JexRtpSessionClosePath(s, s->rtpSocket, &oldRtp);
  if (connected != nullptr) *connected = isConnected;
  return true;
}

namespace {

// Lock held. A new ICE generation gathers on the stream's interfaces.
bool LocalIceRestart(JexRtpSession* s, JexSharedPtr* iceHandle, bool* ready) {
  // An empty handle asks the stream for a new generation; the handle comes back naming it.
  JexSharedPtr fresh;
  JexSharedPtrConstructDefault(&fresh);
  bool complete = false;
  bool ok = JexIceMediaStreamStartAddressGathering(
      &s->ice, &fresh, &JexRtpSessionOnIceAddressGatheringProgress, s, &complete);
  *ready = ok && complete;
  // The caller's handle changes only after gathering has started, so a failed restart leaves it
  // with the generation it had.
  if (ok && iceHandle != nullptr) ok = JexSharedPtrAssign(iceHandle, &fresh) != nullptr;
  JexSharedPtrDestruct(&fresh);
  return ok;
}

}  // namespace

void JexRtpSessionSetMediaPathCallback(JexRtpSession* s, JexRtpSessionMediaPathFunc f) {
  if (s != nullptr) s->mediaPath = f;
}

void JexRtpSessionSetKeysFailedCallback(JexRtpSession* s, JexRtpSessionKeysFailedFunc f) {
  if (s != nullptr) s->keysFailed = f;
}

// The failure is copied out under the lock, as another callback may replace it. When false is
// returned, out is left as it was. The record survives a stop, until a new crypto session is made.
bool JexRtpSessionGetCryptoFailure(JexRtpSession* s, JexCryptoFailure* out) {
  JexCriticalSectionEnter(&s->lock);
  const bool failed = s->hasCryptoFailure;
  if (failed) *out = s->cryptoFailure;
  JexCriticalSectionLeave(&s->lock);
  return failed;
}

bool JexRtpSessionRestartIce(JexRtpSession* s, JexSharedPtr* iceHandle, bool* ready) {
  if (ready != nullptr) *ready = false;
  if (s == nullptr || !s->usesIce) return false;
  JexCriticalSectionEnter(&s->lock);
  bool isReady = false;
  // A stopped session cannot restart ICE; the result is then false and ready stays false.
  bool ok = s->started && LocalIceRestart(s, iceHandle, &isReady);
  // The new instance's sockets may take the old ones' addresses.
  s->wireSocket = nullptr;
  s->wireFollowed = false;
  JexCriticalSectionLeave(&s->lock);
  if (!ok)
    JEX_LOG_ERROR(JexRtpLogCategory, "%s: could not restart ICE", JexRtpSessionName(s));
  else
    JEX_LOG_INFO(JexRtpLogCategory, "%s: ICE restarted", JexRtpSessionName(s));
  if (ready != nullptr) *ready = isReady;
  return ok;
}

bool JexRtpSessionFailOver(JexRtpSession* s, const JexVector<JexTransportAddress>* localAddresses,
                           int32_t* outcome) {
  *outcome = JEX_ICE_FAILOVER_NONE;
  JexCriticalSectionEnter(&s->lock);
  // Read under the lock, which is left again before the stream is called. Without ICE, or when
  // stopped, there is nothing to fail over: the call succeeds with the outcome NONE.
  const bool can = s->usesIce && s->started;
  JexCriticalSectionLeave(&s->lock);
  if (!can) return true;
  const bool ok = JexIceMediaStreamFailOver(&s->ice, localAddresses, outcome);
  JexCriticalSectionEnter(&s->lock);
  // Forgotten even if the stream fails, so the wire path is determined again from the packets'
  // actual socket.
  s->wireSocket = nullptr;
  s->wireFollowed = false;
  JexCriticalSectionLeave(&s->lock);
  return ok;
}

bool JexRtpSessionSetInterfaces(JexRtpSession* s,
                                const JexVector<JexTransportAddress>* localAddresses,
                                const JexVector<JexTransportAddress>* localRtcpAddresses,
                                JexSharedPtr* iceHandle, bool* ready) {
  if (s->usesIce) {
    bool added = false;
    if (!JexIceMediaStreamSetInterfaces(&s->ice, localAddresses, &added)) return false;
    JexCriticalSectionEnter(&s->lock);
    bool ok = true, isReady = true;
    if (s->started && !added) {
      // A local restart: a new generation gathers on the new interfaces
      // while the one in use carries media until the new one connects.
      ok = LocalIceRestart(s, iceHandle, &isReady);
    } else if (s->started) {
      // The stream took the interfaces into the running generation, so no restart is needed, but
      // their addresses are still to be gathered.
      isReady = false;
    }
    s->wireSocket = nullptr;
    s->wireFollowed = false;
    JexCriticalSectionLeave(&s->lock);
    if (ready != nullptr) *ready = isReady;
    return ok;
  }
  JexCriticalSectionEnter(&s->lock);
  // Saved because JexRtpSessionSetInterfaces opens the new sockets through a helper that
  // overwrites all of these. The locals are then the only hold on the old sockets and connections.
  JexTransportPlugIn** oldTransport = s->transport;
  JexTransportSocket* oldRtp = s->rtpSocket;
  JexTransportSocket* oldRtcp = s->rtcpSocket;
  JexRtpSessionPath oldRtpPath = s->rtpPath, oldRtcpPath = s->rtcpPath;
  bool oldHasConnection = s->hasConnection;
  int32_t oldRtpState = s->rtpSocketState, oldRtcpState = s->rtcpSocketState;
  // New sockets open while the old ones are still there, so a failure loses nothing and the
  // session keeps running on the old set.
  if (!OpenReceiveSockets(s, localAddresses, localRtcpAddresses, s->rtcpMuxInUse)) {
    JexCriticalSectionLeave(&s->lock);
    return false;
  }
  bool started = s->started;
  if (started)
    StartSockets(s, ready);
  else if (ready != nullptr)
    *ready = true;
  // Swapped and started under the lock; the old set is no longer reachable from the session and
  // can be released without it. The new paths are empty, so destinations have to be set again.
  JexCriticalSectionLeave(&s->lock);
  (void)oldHasConnection;
  (void)oldRtpState;
  (void)oldRtcpState;
  // Order matters for the old set: connections are closed on their socket first, then the sockets
  // are stopped, then destroyed by the transport that made them.
  JexRtpSessionClosePath(s, oldRtcp, &oldRtcpPath);
  JexRtpSessionClosePath(s, oldRtp, &oldRtpPath);
  if (started) {
    StopSocket(oldRtcp);
    StopSocket(oldRtp);
  }
  DestroySocket(oldTransport, oldRtcp);
  DestroySocket(oldTransport, oldRtp);
  return true;
}

bool JexRtpSessionUpdateLocalDescription(JexRtpSession* s, const JexConnection* d) {
  if (d == nullptr) return false;
  JexCriticalSectionEnter(&s->lock);
  bool ok = TakeLocalDescription(s, d);
  if (ok) {
    BuildSampleRateMap(s, s->receiveClockRates, &s->localDescription);
    s->rtcpMuxAllowed = s->localDescription.rtcpMux;
    // An update can only turn mux off, when the new description no longer allows it. Turning it on
    // needs the peer's consent and is left to Start and SetDestinations.
    if (!s->rtcpMuxAllowed || !s->rtcpMuxInUse) s->rtcpMuxInUse = false;
  }
  JexCriticalSectionLeave(&s->lock);
  return ok;
}

bool JexRtpSessionFillCryptoDescription(JexRtpSession* s, JexConnection* d) {
  JexCriticalSectionEnter(&s->lock);
  // Without a crypto session the description needs no additions, so that counts as success and d
  // stays unchanged.
  bool ok = s->cryptoSession == nullptr ||
            s->cryptoSession->ops->fillLocalCryptoDescription(s->cryptoSession, d);
  JexCriticalSectionLeave(&s->lock);
  return ok;
}

// --- socket options --------------------------------------------------------------------

namespace {

enum SizeKind { kReceive, kSend };

// Asks the socket first and falls back to the connection, as a plug-in may offer the option on
// either. False when neither can answer; size is then not to be used.
bool GetSize(JexRtpSession* s, SizeKind kind, uint32_t* size) {
  JexCriticalSectionEnter(&s->lock);
  JexTransportSocket* socket = s->rtpSocket;
  JexTransportConnection c = s->rtpPath.connection;
  if (s->usesIce) {
    // Over ICE the session's own socket fields are unused, so the pair selected for component 1,
    // the RTP one, is asked. Before a pair is selected there may be nothing to ask.
    socket = JexIceMediaStreamGetSelectedSocket(&s->ice, 1);
    c = JexIceMediaStreamGetSelectedConnection(&s->ice, 1);
  }
  bool ok = false;
  if (socket != nullptr && socket->plugIn != nullptr) {
    auto f = kind == kReceive ? socket->plugIn->getReceiveBufferSize
                              : socket->plugIn->getSendBufferSize;
    if (f != nullptr) ok = f(socket, size);
  }
  if (!ok && c != nullptr) {
    auto f = kind == kReceive ? (*c)->getReceiveBufferSize : (*c)->getSendBufferSize;
    if (f != nullptr) ok = f(c, size);
  }
  JexCriticalSectionLeave(&s->lock);
  return ok;
}

bool SetSize(JexRtpSession* s, SizeKind kind, uint32_t size) {
  // Over ICE the stream keeps the size for every socket it has and gathers
  // later, the one selected in the end among them.
  if (s->usesIce)
    return JexIceMediaStreamSetSocketBufferSizes(&s->ice, kind == kReceive ? size : 0,
                                                 kind == kSend ? size : 0);
  JexCriticalSectionEnter(&s->lock);
  JexTransportSocket* socket = s->rtpSocket;
  JexTransportConnection c = s->rtpPath.connection;
  bool ok = false;
  if (socket != nullptr && socket->plugIn != nullptr) {
    auto f = kind == kReceive ? socket->plugIn->setReceiveBufferSize
                              : socket->plugIn->setSendBufferSize;
    if (f != nullptr) ok = f(socket, size);
  }
  // The connection is tried only if the socket refused or has no such option; one success is
  // enough.
  if (!ok && c != nullptr) {
    auto f = kind == kReceive ? (*c)->setReceiveBufferSize : (*c)->setSendBufferSize;
    if (f != nullptr) ok = f(c, size);
  }
  JexCriticalSectionLeave(&s->lock);
  return ok;
}

bool SetPrecedence(JexRtpSession* s, bool rtcp, int32_t value) {
  if (s->usesIce) return JexIceMediaStreamSetPrecedence(&s->ice, rtcp ? 2 : 1, value);
  JexCriticalSectionEnter(&s->lock);
  JexTransportSocket* socket = rtcp ? s->rtcpSocket : s->rtpSocket;
  JexTransportConnection c = rtcp ? s->rtcpPath.connection : s->rtpPath.connection;
  bool ok = false;
  if (socket != nullptr && socket->plugIn != nullptr && socket->plugIn->setPrecedence != nullptr)
    ok = socket->plugIn->setPrecedence(socket, value);
  // Unlike the buffer sizes, the value goes to both the socket and the connection, and success of
  // either counts.
  if (c != nullptr && (*c)->setPrecedence != nullptr && (*c)->setPrecedence(c, value)) ok = true;
  JexCriticalSectionLeave(&s->lock);
  return ok;
}

}  // namespace

bool JexRtpSessionGetReceiveBufferSize(JexRtpSession* s, uint32_t* size) {
  return GetSize(s, kReceive, size);
}
bool JexRtpSessionGetSendBufferSize(JexRtpSession* s, uint32_t* size) {
  return GetSize(s, kSend, size);
}
bool JexRtpSessionSetReceiveBufferSize(JexRtpSession* s, uint32_t size) {
  return SetSize(s, kReceive, size);
}
bool JexRtpSessionSetSendBufferSize(JexRtpSession* s, uint32_t size) {
  return SetSize(s, kSend, size);
}
bool JexRtpSessionSetRtpPrecedence(JexRtpSession* s, int32_t value) {
  // The value -1 stands for leaving the precedence as it is, so nothing is set and the call
  // succeeds.
  if (value == -1) return true;
  return SetPrecedence(s, false, value);
}
bool JexRtpSessionSetRtcpPrecedence(JexRtpSession* s, int32_t value) {
  return SetPrecedence(s, true, value);
}

void JexRtpSessionSetWirePath(JexRtpSession* s, bool ipv6, bool relayed) {
  // Atomic, because JexRtpSessionGetWireForm reads these without the main lock. Relaxed order is
  // enough as no other data depends on them.
  __atomic_store_n(&s->wire.ipv6, ipv6, __ATOMIC_RELAXED);
  __atomic_store_n(&s->wire.relayed, relayed, __ATOMIC_RELAXED);
  JexWireForm form = {ipv6, relayed, 0};
  // Follows from the path, so it is worked out again whenever the path changes.
  s->rtcp.overhead = JexWireFormTransportOverhead(&form);
}

void JexRtpSessionGetWireForm(const JexRtpSession* s, JexWireForm* out) {
  out->ipv6 = __atomic_load_n(&s->wire.ipv6, __ATOMIC_RELAXED);
  out->relayed = __atomic_load_n(&s->wire.relayed, __ATOMIC_RELAXED);
  out->srtpTrailer = __atomic_load_n(&s->wire.srtpTrailer, __ATOMIC_RELAXED);
}

bool JexRtpSessionGetLocalAddress(JexRtpSession* s, uint32_t component,
                                  JexTransportAddress* address) {
  if (s->usesIce)
    return JexIceMediaStreamGetSelectedLocalAddress(&s->ice, component, nullptr, address);
  JexCriticalSectionEnter(&s->lock);
  // Component 2 is RTCP, any other number gives the RTP socket. A muxed session has no RTCP
  // socket, so asking for component 2 fails there.
  JexTransportSocket* socket = component == 2 ? s->rtcpSocket : s->rtpSocket;
  bool ok = socket != nullptr && socket->plugIn != nullptr &&
            socket->plugIn->getLocalAddress != nullptr &&
            socket->plugIn->getLocalAddress(socket, address);
  JexCriticalSectionLeave(&s->lock);
  return ok;
}

void* JexRtpSessionGetOwner(const JexRtpSession* s) { return s->owner; }
JexRtcpSession* JexRtpSessionGetRtcpSession(JexRtpSession* s) { return &s->rtcp; }

// --- transport events --------------------------------------------------------------------

void* JexRtpSessionOnNewConnection(JexTransportReceiver receiver, JexTransportSocket* socket,
                                   JexTransportConnection connection, JexTransportPlugIn**) {
  JexRtpSession* s = JexRtpSessionFromReceiver(receiver);
  if (!JexRtpSessionEnter(s)) return nullptr;
  // The socket the connection came in on decides its path. With mux there is no RTCP socket, so
  // the connection becomes the RTP path.
  bool isRtcp = socket != nullptr && socket == s->rtcpSocket;
  JexRtpSessionPath* path = isRtcp ? &s->rtcpPath : &s->rtpPath;
  // One connection per path: the first one stays, and a second peer cannot push it out.
  if (path->connection != nullptr) {
    JEX_LOG_DEBUG(JexRtpLogCategory, "%s: New connection for %s ignored, already connected",
                  JexRtpSessionName(s), isRtcp ? "RTCP" : "RTP");
    JexRtpSessionLeave(s);
    return nullptr;
  }
  JexRtpSessionPath fresh;
  if (!NewPath(s, &fresh)) {
    JexRtpSessionLeave(s);
    return nullptr;
  }
  fresh.connection = connection;
  *path = fresh;
  s->hasConnection = true;
  // RTCP needs its own connection, or the RTP one when muxed; an RTP connection alone does not
  // start it.
  bool startRtcp = isRtcp || s->rtcpMuxInUse;
  bool startCrypto = false;
  JexCryptoSession* crypto = s->cryptoSession;
  // While keys are missing, RTCP waits. The handshake starts once every path the session needs is
  // there: with separate sockets, the first connection starts nothing and the second starts the
  // handshake.
  if (crypto != nullptr && !s->cryptoEstablished) {
    startRtcp = false;
    startCrypto = s->rtpPath.connection != nullptr &&
                  (s->rtcpMuxInUse || s->rtcpPath.connection != nullptr);
  }
  JexCriticalSectionLeave(&s->lock);
  if (startCrypto) StartCrypto(s, crypto);
  if (startRtcp) JexRtpSessionStartRtcp(s);
  // Only the main lock was left above; the guard is held up to here, so Stop cannot finish while
  // crypto or RTCP is being started.
  JexRtpSessionExit(s);
  // The buffer belongs to the path and lives until the path is closed; the caller must not free
  // it.
  return fresh.buffer;
}

void JexRtpSessionOnSocketStarted(JexTransportReceiver receiver, JexTransportSocket* socket,
                                  bool success, JexSocketStatus) {
  JexRtpSession* s = JexRtpSessionFromReceiver(receiver);
  if (!JexRtpSessionEnter(s)) return;
  if (!s->started) {
    JexRtpSessionLeave(s);
    return;
  }
  int32_t state = success ? JEX_RTPSESSION_SOCKET_STARTED : JEX_RTPSESSION_SOCKET_STOPPED;
  if (socket != nullptr && socket == s->rtcpSocket)
    s->rtcpSocketState = state;
  else if (socket == s->rtpSocket)
    s->rtpSocketState = state;
  // The owner hears nothing until both sockets have an outcome. If RTP has started and RTCP is
  // pending, this call is silent; when RTCP then starts, the report is success, and if it fails,
  // failure.
  bool pending = s->rtpSocketState == JEX_RTPSESSION_SOCKET_PENDING ||
                 (s->rtcpSocket != nullptr && s->rtcpSocketState == JEX_RTPSESSION_SOCKET_PENDING);
  bool all = s->rtpSocketState == JEX_RTPSESSION_SOCKET_STARTED &&
             (s->rtcpSocket == nullptr || s->rtcpSocketState == JEX_RTPSESSION_SOCKET_STARTED);
  JexCriticalSectionLeave(&s->lock);
  // Plain sockets use the same owner callback as ICE gathering, with a null handle and complete
  // set to true, so the owner can treat both alike.
  if (!pending && s->gatheringProgress != nullptr) s->gatheringProgress(s, nullptr, true, all);
  JexRtpSessionExit(s);
}

void JexRtpSessionOnConnectionConnected(JexTransportReceiver receiver,
                                        JexTransportConnection connection, void*, bool success,
                                        JexSocketStatus) {
  JexRtpSession* s = JexRtpSessionFromReceiver(receiver);
  if (!JexRtpSessionEnter(s)) return;
  if (!s->started) {
    JexRtpSessionLeave(s);
    return;
  }
  bool mux = s->rtcpMuxInUse;
  bool forRtcp = connection != nullptr && connection == s->rtcpPath.connection;
  int32_t rtpState = ConnectionState(s->rtpPath.connection);
  // Counted as connected under mux, as there is no separate RTCP connection to wait for.
  int32_t rtcpState = mux ? JEX_TRANSPORTCONNECTIONSTATE_CONNECTED
                          : ConnectionState(s->rtcpPath.connection);
  bool startRtcp = false, startCrypto = false, report = false, result = false;
  if (rtpState == JEX_TRANSPORTCONNECTIONSTATE_CONNECTING ||
      rtcpState == JEX_TRANSPORTCONNECTIONSTATE_CONNECTING) {
    // One connection is still being made, so the owner gets no report yet. RTCP need not wait for
    // RTP, though: if its own connection is the one that came up, it starts now.
    startRtcp = success && (mux || forRtcp);
  } else if (success && rtpState == JEX_TRANSPORTCONNECTIONSTATE_CONNECTED &&
             rtcpState == JEX_TRANSPORTCONNECTIONSTATE_CONNECTED) {
    // With crypto, a connected path is only the beginning: the handshake starts here and its
    // outcome is what the owner is told.
    if (s->cryptoSession != nullptr) {
      startCrypto = true;
    } else {
      // True for the connection that just came up. If RTCP was first, it was started by the
      // earlier call, and the later RTP event only makes the report.
      startRtcp = mux || forRtcp;
      report = true;
      result = true;
    }
  } else {
    // Reached when a connection failed or is missing with none in progress: no further event will
    // come, so the owner is told of the failure now.
    report = true;
    result = false;
  }
  JexCryptoSession* crypto = s->cryptoSession;
  JexCriticalSectionLeave(&s->lock);
  if (startCrypto) StartCrypto(s, crypto);
  if (startRtcp) JexRtpSessionStartRtcp(s);
  if (report && s->connectivity != nullptr) s->connectivity(s, nullptr, result);
  JexRtpSessionExit(s);
}

void JexRtpSessionOnConnectionClosed(JexTransportReceiver receiver,
                                     JexTransportConnection connection, void*, JexSocketStatus) {
  JexRtpSession* s = JexRtpSessionFromReceiver(receiver);
  if (!JexRtpSessionEnter(s)) return;
  JexRtpSessionPath closed;
  // Stays empty when the connection is not one of ours, and closing an empty path does nothing.
  memset(&closed, 0, sizeof(closed));
  JexTransportSocket* socket = nullptr;
  if (s->hasConnection && connection != nullptr) {
    if (connection == s->rtpPath.connection) {
      // Moved out and cleared under the lock, then closed after it, so that no other thread can
      // use the connection while it is being destroyed.
      closed = s->rtpPath;
      socket = s->rtpSocket;
      memset(&s->rtpPath, 0, sizeof(s->rtpPath));
    } else if (connection == s->rtcpPath.connection) {
      closed = s->rtcpPath;
      socket = s->rtcpSocket;
      memset(&s->rtcpPath, 0, sizeof(s->rtcpPath));
    }
    // With both paths gone the session accepts destinations again; as long as this is true,
    // JexRtpSessionSetDestinations changes nothing.
    if (s->rtpPath.connection == nullptr && s->rtcpPath.connection == nullptr)
      s->hasConnection = false;
  }
  JexCriticalSectionLeave(&s->lock);
  JexRtpSessionClosePath(s, socket, &closed);
  JexRtpSessionExit(s);
}

// --- crypto events ---------------------------------------------------------------------------

void JexRtpSessionOnCryptoUp(JexCryptoCallbacks* const* callbacks) {
  JexRtpSession* s = JexRtpSessionFromCallbacks(callbacks);
  if (!JexRtpSessionEnter(s)) return;
  s->cryptoEstablished = true;
  // Looks at the path that carries RTCP: the RTP path when muxed, else the RTCP path. RTCP is
  // started only if that is up.
  bool connected = s->usesIce ? s->iceSuccess
                              : PathConnected(s->rtcpMuxInUse ? &s->rtpPath : &s->rtcpPath);
  JexCriticalSectionLeave(&s->lock);
  if (connected) JexRtpSessionStartRtcp(s);
  if (s->connectivity != nullptr) s->connectivity(s, nullptr, true);
  JexRtpSessionExit(s);
}

void JexRtpSessionOnCryptoDown(JexCryptoCallbacks* const* callbacks, const JexCryptoFailure* failure) {
  JexRtpSession* s = JexRtpSessionFromCallbacks(callbacks);
  if (!JexRtpSessionEnter(s)) return;
  // Tells two cases apart: keys that were in use and are lost, and a handshake that never
  // succeeded.
  bool was = s->cryptoEstablished;
  s->cryptoEstablished = false;
  JexCryptoFailure why = {};
  if (failure != nullptr) why = *failure;
  // The text is cut off at the end of its array whatever came in, as it is printed and handed on
  // as a string.
  why.text[sizeof why.text - 1] = '\0';
  s->cryptoFailure = why;
  s->hasCryptoFailure = true;
  JexCriticalSectionLeave(&s->lock);
  JEX_LOG_WARNING(JexRtpLogCategory, "%s: keys %s: %s: %s", JexRtpSessionName(s),
                  was ? "lost" : "failed", JexCryptoFailureKindGetName(why.kind), why.text);
  if (s->keysFailed != nullptr) s->keysFailed(s, &why);
  // Only RTCP stops: RTP reception runs on under the session's own guard.
  if (was)
    JexRtcpSessionStopRtcp(&s->rtcp);
  else if (s->connectivity != nullptr)
    s->connectivity(s, nullptr, false);
  JexRtpSessionExit(s);
}

void JexRtpSessionOnCryptoEvent(JexCryptoCallbacks* const* callbacks, int32_t value) {
  JexRtpSession* s = JexRtpSessionFromCallbacks(callbacks);
  if (!JexRtpSessionEnter(s)) return;
  // The owner is called without the main lock, so it may call back into the session; the guard
  // alone keeps the session from being stopped underneath.
  JexCriticalSectionLeave(&s->lock);
  if (s->cryptoEvent != nullptr) s->cryptoEvent(s, value);
  JexRtpSessionExit(s);
}

// --- ICE events ------------------------------------------------------------------------------

void JexRtpSessionOnIceAddressGatheringProgress(JexIceMediaStream* stream, bool complete,
                                                bool success, const JexSharedPtr* handle,
                                                void* data) {
  JexRtpSession* s = (JexRtpSession*)data;
  if (!JexRtpSessionEnter(s)) return;
  if (!s->started) {
    JexRtpSessionLeave(s);
    return;
  }
  JexSharedPtr* h = const_cast<JexSharedPtr*>(handle);
  // Gathering and the peer's description may finish in either order. If the peer's credentials are
  // known, the checks start here; if not, JexRtpSessionSetDestinations starts them when it sets
  // the remote state. The STARTUP test keeps them from starting twice.
  if (complete && success &&
      JexIceMediaStreamGetCheckingState(stream, h) == JEX_ICE_STATE_STARTUP &&
      JexIceMediaStreamIsRemoteIceStateSet(stream, h) &&
      !JexIceMediaStreamStartConnectivityChecking(
          stream, h, &JexRtpSessionOnIceConnectivityCheckingComplete, s))
    JEX_LOG_ERROR(JexRtpLogCategory,
                  "%s: error starting ICE connectivity checking from within ICE address "
                  "gathering callback",
                  JexRtpSessionName(s));
  JexCriticalSectionLeave(&s->lock);
  // Intermediate progress is passed on too, with complete false, so the owner can send candidates
  // as they are found.
  if (s->gatheringProgress != nullptr) s->gatheringProgress(s, handle, complete, success);
  JexRtpSessionExit(s);
}

void JexRtpSessionOnIceConnectivityCheckingComplete(JexIceMediaStream*, bool success,
                                                    const JexSharedPtr*, void* data) {
  JexRtpSession* s = (JexRtpSession*)data;
  bool entered = JexRtpSessionEnter(s);
  // The two cases differ in what is held: after a refused entry nothing is, so only an entered
  // callback may leave.
  if (!entered || !s->started) {
    JEX_LOG_DEBUG(JexRtpLogCategory,
                  "%s: connectivity checking complete (success=%s) when !started -- race with "
                  "shutdown?",
                  JexRtpSessionName(s), success ? "true" : "false");
    if (entered) JexRtpSessionLeave(s);
    return;
  }
  if (success)
    JEX_LOG_DEBUG(JexRtpLogCategory, "%s: connectivity checking complete, success=true",
                  JexRtpSessionName(s));
  else
    JEX_LOG_WARNING(JexRtpLogCategory, "%s: connectivity checking complete, success=false",
                    JexRtpSessionName(s));
  // Stored before any follow-up: JexRtpSessionOnCryptoUp reads it to decide whether RTCP can
  // start, and Stop to decide whether a goodbye can be sent.
  s->iceSuccess = success;
  JexCryptoSession* crypto = s->cryptoSession;
  // Keys an earlier generation set up stay: after an ICE restart no new
  // handshake comes to report the connection, so the checks do.
  const bool keyed = crypto != nullptr && s->cryptoEstablished;
  JexCriticalSectionLeave(&s->lock);
  // Without crypto, success starts RTCP; with crypto but no keys, it starts the handshake and RTCP
  // follows from there. With keys from before an ICE restart neither is started, as both are
  // already in place.
  if (success && crypto != nullptr && !keyed)
    StartCrypto(s, crypto);
  else if (success && !keyed)
    JexRtpSessionStartRtcp(s);
  // With a handshake still ahead, the owner gets no report here; the crypto callbacks make it.
  if ((crypto == nullptr || keyed) && s->connectivity != nullptr)
    s->connectivity(s, nullptr, success);
  JexRtpSessionExit(s);
}

void JexRtpSessionOnIceComponentClosed(JexIceMediaStream* stream, uint32_t component) {
  JexRtpSession* s = (JexRtpSession*)stream->userData;
  if (!JexRtpSessionEnter(s)) return;
  // Nothing of the state is read here, so the lock is left at once; entering served to turn the
  // event away after a stop and to hold the guard.
  JexCriticalSectionLeave(&s->lock);
  if (component == 2) {
    JEX_LOG_INFO(JexRtpLogCategory, "%s: ICE component 2 (RTCP connection) closed.  Stopping RTCP.",
                 JexRtpSessionName(s));
    // Only RTCP stops: RTP reception runs on under the session's own guard.
    JexRtcpSessionStopRtcp(&s->rtcp);
  } else {
    // The peer's consent lapsed on the RTP path (RTCP too when muxed):
    // media stops until the owner restarts ICE.
    JEX_LOG_INFO(JexRtpLogCategory, "%s: ICE component %lu closed.  Media path lost.",
                 JexRtpSessionName(s), (unsigned long)component);
    if (s->mediaPath != nullptr) s->mediaPath(s, JEX_RTPSESSION_PATH_LOST);
  }
  JexRtpSessionExit(s);
}

void JexRtpSessionOnIcePathState(JexIceMediaStream* stream, uint32_t component, bool answering) {
  JexRtpSession* s = (JexRtpSession*)stream->userData;
  // The component is tested first, so an event for RTCP returns without having entered and owes no
  // matching exit.
  if (component != 1 || !JexRtpSessionEnter(s)) return;
  JexCriticalSectionLeave(&s->lock);
  JEX_LOG_INFO(JexRtpLogCategory, "%s: ICE media path %s.", JexRtpSessionName(s),
               answering ? "answering again" : "silent");
  // Silent is a passing state that may be followed by answering, unlike a closed component, which
  // is reported as lost.
  if (s->mediaPath != nullptr)
    s->mediaPath(s, answering ? JEX_RTPSESSION_PATH_ANSWERING : JEX_RTPSESSION_PATH_SILENT);
  JexRtpSessionExit(s);
}
