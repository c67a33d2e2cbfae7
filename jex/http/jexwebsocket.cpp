/*
 * Runs the client end of WebSocket over a transport plug-in. A connection is built from a request,
 * listed in a client and connected; once it is up the handshake is sent, and received bytes gather
 * in one buffer that the handshake reader and then the frame parser consume from the front. The
 * client's list holds a shared reference to a connection, while the transport holds a weak pointer
 * that its callbacks first turn into a reference. The connection's lock guards parsing and
 * sending, is released around the user's callbacks and is taken before the client's lock when both
 * are needed.
 */
#include "jex/http/jexwebsocket.h"

#include <string.h>

#include "jex/http/jexhttpconnection.h"
#include "jex/os/jexlog.h"
#include "jex/os/jexrandom.h"
#include "jex/security/jexhash.h"
#include "jex/transport/jextransportaddress.h"
#include "jex/transport/jextransportplugininline.h"
#include "jex/utils/jexbase64.h"
#include "jex/utils/jexstr.h"

namespace {

typedef JexWebsocketConnection Conn;

JexWebsocketClient* ClientOf(JexTransportReceiver receiver) {
  // The transport is given the address of the client's listenerTable field as receiver; stepping
  // back by the field's offset gives the client around it.
  return (JexWebsocketClient*)((char*)receiver - offsetof(JexWebsocketClient, listenerTable));
}

void Log(JexLogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Log(JexLogLevel level, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  char text[512];
  JexVsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  // The finished text is passed as an argument to "%s", so a percent sign that came from a peer is
  // not read as a format again.
  JEX_LOG(level, JexWebsocketGetLogCategory(), "%s", text);
}

bool WriteFrame(Conn* c, uint8_t opcode, const void* payload, JexSizeT length, bool final) {
  // There is no transport connection before the connect and after the removal; sending then fails,
  // nothing is queued.
  if (c->lower == nullptr) return false;
  JexString frame;
  JexStringConstructDefault(&frame, c->allocator);
  bool ok = JexWebsocketBuildFrame(&frame, opcode, payload, length, final, c->clientSide) &&
            (*c->lower)->send(c->lower, frame.text, frame.length);
  JexStringDestruct(&frame);
  return ok;
}

// Removes the connection from its client (the transport connection goes).
void Remove(Conn* c) {
  c->state = JEX_WEBSOCKET_STATE_CLOSED;
  // The removal takes the connection's lock itself, and callers such as SendClose arrive with it
  // held, so the lock has to be re-enterable. The list's reference goes too: a caller that still
  // touches the connection afterwards needs a reference of its own.
  if (c->client != nullptr) JexWebsocketClientRemoveConnection(c->client, c);
}

bool SendClose(Conn* c, uint32_t status, const char* reason, JexSizeT reasonLength) {
  if (c->state == JEX_WEBSOCKET_STATE_OPEN) {
    uint8_t payload[JEX_WEBSOCKET_MAX_CONTROL_PAYLOAD];
    // The status takes two bytes of the control payload, so the reason is cut to what is left.
    // Status 1000 goes out as 0x03 0xE8, high byte first.
    if (reasonLength > sizeof payload - 2) reasonLength = sizeof payload - 2;
    payload[0] = (uint8_t)(status >> 8);
    payload[1] = (uint8_t)status;
    if (reasonLength != 0) memcpy(payload + 2, reason, reasonLength);
    const bool ok = WriteFrame(c, 8, payload, reasonLength + 2, true);
    // Set even when the write failed, so that a second call does not try another close frame.
    c->state = JEX_WEBSOCKET_STATE_CLOSE_SENT;
    return ok;
  }
  // A connection in any other state gets no close frame and is dropped; one that has sent its
  // close is left alone, because its wait for the peer is running.
  if (c->state != JEX_WEBSOCKET_STATE_CLOSE_SENT) Remove(c);
  return false;
}

void CloseWaitExpired(JexTimer* timer, void* data);

// Lock held. The peer of a failed connection has JEX_WEBSOCKET_CLOSE_WAIT to
// close the TCP connection after our close frame (RFC 6455 7.1.1); then the
// client's timer closes it. Without a timer it is closed at once.
void WaitForPeerClose(Conn* c) {
  JexWebsocketClient* client = c->client;
  if (client == nullptr) return;
  // Stored before the client's lock is taken, so a scan that follows under that lock finds it. One
  // timer serves the client's connections: if A fails at 0 and B one second later, the pending
  // timer fires for A, and CloseWaitExpired starts it again for the second that B has left.
  __atomic_store_n(&c->closeDeadline,
                   JexTimeGetCurrentMonotonicTime() + JEX_WEBSOCKET_CLOSE_WAIT, __ATOMIC_RELAXED);
  JexCriticalSectionEnter(&client->lock);
  bool waiting = false;
  // Once the client is stopping, no timer may be built or started, because the destructor has
  // already read whether there is one to destroy.
  if (!client->stopping) {
    // Built at the first failure, so a client without failed connections has no timer. If the
    // timer cannot be made, its manager is taken down again and the flag stays false, so the next
    // failure tries anew.
    if (!client->closeTimerBuilt &&
        JexTimerManagerConstruct(&client->closeTimers, "WebsocketClose",
                                 JexThreadGetNormalPriority(), 1, client->allocator) != nullptr) {
      if (JexTimerConstruct(&client->closeTimer, &CloseWaitExpired, client,
                            &client->closeTimers) != nullptr)
        client->closeTimerBuilt = true;
      else
        JexTimerManagerDestruct(&client->closeTimers);
    }
    waiting = client->closeTimerBuilt &&
              (JexTimerIsPending(&client->closeTimer) ||
               JexTimerStart(&client->closeTimer, JEX_WEBSOCKET_CLOSE_WAIT));
  }
  JexCriticalSectionLeave(&client->lock);
  if (!waiting) {
    Log(JEX_LOGLEVEL_INFO, "Websocket impl %p closes its TCP connection at once", (void*)c);
    Remove(c);
  }
}

// Called with the lock held; releases it around the close callback. The
// connection is failed: whatever the peer sends afterwards goes unread.
void ProtocolError(Conn* c, uint32_t status, const char* reason) {
  // Read before SendClose moves the state on. Only a connection that was open gets the wait and
  // the close callback; from an earlier state SendClose simply removes it.
  const bool wasOpen = c->state == JEX_WEBSOCKET_STATE_OPEN;
  // Set before the lock is released below, so bytes that arrive during the callback are dropped by
  // the receive function.
  c->failed = true;
  Log(JEX_LOGLEVEL_WARNING, "Websocket impl %p failed with %u: %s", (void*)c, (unsigned)status,
      reason);
  SendClose(c, status, reason, strlen(reason));
  if (wasOpen) WaitForPeerClose(c);
  if (wasOpen && c->closeCallback != nullptr) {
    JexString text;
    JexStringWrapCStrLen(&text, reason, strlen(reason), c->allocator);
    JexCriticalSectionLeave(&c->lock);
    c->closeCallback(c, status, &text, c->userData);
    JexCriticalSectionEnter(&c->lock);
  }
}

bool SendHandshake(Conn* c) {
  JexHttpRequest copy;
  // The handshake fields go into a copy, so the stored request keeps just what the caller listed;
  // ChoicesOffered_ later holds the server's answer against it.
  if (JexHttpRequestConstructCopy(&copy, &c->request) == nullptr) return false;
  // The size check at the end wants exactly four headers more than before, so an add that leaves
  // any other count stops the handshake.
  bool ok = JexHttpRequestAddHeader(&copy, "Upgrade", "websocket") != nullptr &&
            JexHttpRequestAddHeader(&copy, "Connection", "Upgrade") != nullptr &&
            JexHttpRequestAddHeader(&copy, "Sec-Websocket-Key", c->key.text) != nullptr &&
            JexHttpRequestAddHeader(&copy, "Sec-Websocket-Version", "13") != nullptr &&
            JexVectorGetSize(&copy.headers) == JexVectorGetSize(&c->request.headers) + 4;
  JexString text;
  JexStringConstructDefault(&text, c->allocator);
  ok = ok && JexHttpRequestSerialize(&copy, &text) && c->lower != nullptr &&
       (*c->lower)->send(c->lower, text.text, text.length);
  JexStringDestruct(&text);
  JexHttpRequestDestruct(&copy);
  // The state moves on only when the transport took the request; on false the callers give the
  // connection up.
  if (ok) c->state = JEX_WEBSOCKET_STATE_HANDSHAKE_SENT;
  return ok;
}

bool HeaderIs(const JexHttpResponse* r, const char* name, const char* value) {
  const char* v = JexHttpResponseGetHeader(r, name);
  return v != nullptr && JexStrCaseCmp(v, value) == 0;
}

// Calls f(element, length) for each element of the comma-separated lists
// in every header of that name (names compared without case), trimmed of
// spaces and tabs and cut at its parameters (";"); empty elements skipped.
// Stops early when f returns false, and returns false then.
template <typename F>
bool EachListElement_(const JexVector<JexStringPair>* headers, const char* name, F f) {
  for (const JexStringPair* h = headers->begin; h != headers->end; ++h) {
    if (JexStrCaseCmp(h->first.text, name) != 0) continue;
    const char* p = h->second.text;
    const char* end = p + h->second.length;
    while (p < end) {
      // In "a;x=1, ,b" the first comma is at 5 and the semicolon at 1, so f gets "a"; the blank
      // element is skipped and "b" follows. The semicolon is looked for only up to the comma, so
      // that a later element's parameters do not cut this one.
      const char* comma = (const char*)memchr(p, ',', (JexSizeT)(end - p));
      const char* stop = comma != nullptr ? comma : end;
      const char* semicolon = (const char*)memchr(p, ';', (JexSizeT)(stop - p));
      const char* last = semicolon != nullptr ? semicolon : stop;
      while (p < last && (*p == ' ' || *p == '\t')) ++p;
      while (last > p && (last[-1] == ' ' || last[-1] == '\t')) --last;
      if (last > p && !f(p, (JexSizeT)(last - p))) return false;
      p = stop + 1;
    }
  }
  return true;
}

// Whether a header list of the request names the element, byte for byte.
bool Offered_(const Conn* c, const char* name, const char* element, JexSizeT n) {
  bool found = false;
  // Returning false on a match stops the walk, so a later element cannot overwrite found. The
  // walk's own result is then of no use and is ignored.
  EachListElement_(&c->request.headers, name, [&](const char* e, JexSizeT m) {
    found = m == n && memcmp(e, element, n) == 0;
    return !found;
  });
  return found;
}

// The server may only choose what the client offered (RFC 6455 4.1): at
// most one sub-protocol, one the request listed, and no extension the
// request did not ask for (this client asks for none, so any is refused).
// Logs the reason and returns false otherwise.
bool ChoicesOffered_(const Conn* c, const JexHttpResponse* r) {
  // Counts across all headers of that name, so two headers with one protocol each are refused just
  // like one list of two, even if both were offered. With no such header the walk returns true:
  // the server chose nothing.
  int protocols = 0;
  bool ok = EachListElement_(&r->headers, "Sec-WebSocket-Protocol", [&](const char* e, JexSizeT n) {
    if (++protocols > 1) {
      Log(JEX_LOGLEVEL_WARNING, "WebSocket handshake on impl %p refused: more than one sub-protocol "
          "in the answer", (void*)c);
      return false;
    }
    if (Offered_(c, "Sec-WebSocket-Protocol", e, n)) return true;
    // The element points into the header and is not terminated at its end, so it is printed by
    // length, at most 64 bytes of it.
    Log(JEX_LOGLEVEL_WARNING, "WebSocket handshake on impl %p refused: the server chose "
        "sub-protocol \"%.*s\", which was not offered", (void*)c, (int)(n < 64 ? n : 64), e);
    return false;
  });
  return ok && EachListElement_(&r->headers, "Sec-WebSocket-Extensions",
                                [&](const char* e, JexSizeT n) {
    if (Offered_(c, "Sec-WebSocket-Extensions", e, n)) return true;
    Log(JEX_LOGLEVEL_WARNING, "WebSocket handshake on impl %p refused: the server chose "
        "extension \"%.*s\", which was not offered", (void*)c, (int)(n < 64 ? n : 64), e);
    return false;
  });
}

// Reads the handshake answer; called with the lock held, releases it around
// the connect-result callback. False while more bytes are needed.
void ReadHandshake(Conn* c) {
  JexString* b = &c->receiveBuffer;
  const void* end = JexMemFind(b->text, b->length, "\r\n\r\n", 4);
  if (end == nullptr) {
    // A peer that never ends its head would otherwise make the buffer grow on and on; at the limit
    // the connect fails.
    if (b->length >= JEX_HTTP_MAX_MESSAGE_SIZE) {
      Remove(c);
      JexCriticalSectionLeave(&c->lock);
      c->connectResult(c, false, nullptr, c->userData);
      JexCriticalSectionEnter(&c->lock);
    }
    return;
  }
  // Counts the blank line as well: with the four bytes found at offset 120 the head is 124 long,
  // and the strict check gets 122, up to the end of the last field's line.
  const JexSizeT headLength = (JexSizeT)((const char*)end - b->text) + 4;
  // The answer's head is held to what the HTTP client holds every response
  // head to (a status of three digits, no NUL, bare CR or LF, no folded
  // line) before its fields are read.
  uint32_t status = 0;
  const char* reason = "";
  const bool strict = JexHttpCheckResponseHead(b->text, headLength - 2, &status, &reason);
  if (!strict)
    Log(JEX_LOGLEVEL_WARNING, "WebSocket handshake on impl %p refused: %s", (void*)c, reason);
  JexHttpResponse response;
  JexHttpResponseConstruct(&response, c->allocator);
  if (!strict || !JexHttpResponseParseHead(&response, b->text, headLength)) {
    JexHttpResponseDestruct(&response);
    // Removed before the callback, so that the opener, which is called without the lock, finds the
    // connection already closed.
    Remove(c);
    JexCriticalSectionLeave(&c->lock);
    c->connectResult(c, false, nullptr, c->userData);
    JexCriticalSectionEnter(&c->lock);
    return;
  }
  // The subtraction cannot wrap, because the head was found inside the buffer. While the body is
  // incomplete the buffer stays as it is, and the head is parsed again when more bytes arrive.
  if (response.contentLength > b->length - headLength) {
    JexHttpResponseDestruct(&response);
    if (b->length >= JEX_HTTP_MAX_MESSAGE_SIZE) {
      Remove(c);
      JexCriticalSectionLeave(&c->lock);
      c->connectResult(c, false, nullptr, c->userData);
      JexCriticalSectionEnter(&c->lock);
    }
    return;
  }
  const JexSizeT bodyLength = (JexSizeT)response.contentLength;
  JexDataBuffer body;
  JexDataBufferConstructDefault(&body);
  if (bodyLength != 0 && JexDataBufferReserveDiscard(&body, bodyLength, c->allocator)) {
    memcpy(body.data, b->text + headLength, bodyLength);
    body.length = bodyLength;
    JexDataBufferAssign(&response.body, &body);
  }
  JexDataBufferDestruct(&body);
  // What remains are bytes that followed the answer; if the connection opens, the receive function
  // parses them as frames right away.
  JexStringErase(b, 0, headLength + bodyLength);
  JexString accept;
  JexStringConstructDefault(&accept, c->allocator);
  const char* given = JexHttpResponseGetHeader(&response, "Sec-Websocket-Accept");
  // The accept value must be the one computed from this connection's own key, so an answer made
  // for another handshake does not open it. A 101 that announces a body is refused too.
  const bool ok = (uint16_t)response.status == 101 && response.contentLength == 0 &&
                  HeaderIs(&response, "Connection", "Upgrade") &&
                  HeaderIs(&response, "Upgrade", "websocket") && given != nullptr &&
                  JexWebsocketComputeAccept(c->key.text, &accept) &&
                  strcmp(given, accept.text) == 0 && ChoicesOffered_(c, &response);
  JexStringDestruct(&accept);
  // Set before the callback, so that the opener may send from inside it. After a failure this
  // state also keeps JexWebsocketConnectionClosed_ from reporting the connect a second time.
  c->state = ok ? JEX_WEBSOCKET_STATE_OPEN : JEX_WEBSOCKET_STATE_HANDSHAKE_FAILED;
  JexCriticalSectionLeave(&c->lock);
  c->connectResult(c, ok, &response, c->userData);
  JexCriticalSectionEnter(&c->lock);
  JexHttpResponseDestruct(&response);
}

void Unmask(uint8_t* p, JexSizeT n, const uint8_t key[4], uint32_t* index) {
  // The index runs on between calls, so a payload can be unmasked in pieces: 5 bytes that arrive
  // as 3 and 2 use key bytes 0, 1, 2 and then 3, 0. XOR undoes itself, so the same loop masks
  // outgoing frames.
  for (JexSizeT i = 0; i < n; ++i) p[i] ^= key[(*index)++ & 3];
}

// Checks the next bytes of a UTF-8 text whose pieces arrive apart; the
// state carries a sequence cut between two pieces. False at the first byte
// that cannot stand there (overlong forms, surrogates and code points past
// U+10FFFF included).
bool Utf8Continue(Conn* c, const uint8_t* p, JexSizeT n) {
  for (JexSizeT i = 0; i < n; ++i) {
    const uint8_t b = p[i];
    // For E2 82 AC the lead byte sets a need of 2 and each following byte lowers it by one. If a
    // piece ends after 82, the need of 1 stays in the connection and the next piece must start
    // with a continuation byte.
    if (c->utf8Need != 0) {
      if (b < c->utf8Low || b > c->utf8High) return false;
      --c->utf8Need;
      // The narrowed limits hold for the second byte of a sequence; the later ones have the full
      // range.
      c->utf8Low = 0x80, c->utf8High = 0xBF;
      continue;
    }
    if (b < 0x80) continue;
    c->utf8Low = 0x80, c->utf8High = 0xBF;
    // C0 and C1 are left out because they could only spell ASCII in two bytes.
    if (b >= 0xC2 && b <= 0xDF) {
      c->utf8Need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      c->utf8Need = 2;
      // The lead byte alone does not settle these cases: E0 80 would spell a code point below
      // U+0800 in too many bytes, and ED A0 would begin the surrogates at U+D800.
      if (b == 0xE0) c->utf8Low = 0xA0;
      if (b == 0xED) c->utf8High = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      c->utf8Need = 3;
      // F0 needs at least 90 to reach U+10000, and F4 may go no further than 8F, which ends at
      // U+10FFFF.
      if (b == 0xF0) c->utf8Low = 0x90;
      if (b == 0xF4) c->utf8High = 0x8F;
    } else {
      return false;
    }
  }
  return true;
}

// The close codes a peer may send: the defined ones and those of the
// registered and private ranges.
bool CloseCodeAllowed(uint32_t code) {
  // 1004 to 1006 and 1015 to 2999 give false. 1005 and 1006, for example, stand for a close
  // without a status or without a frame, so they have no place in a frame.
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
         (code >= 3000 && code <= 4999);
}

void CloseFrame(Conn* c, uint8_t* payload, JexSizeT length) {
  if (c->state == JEX_WEBSOCKET_STATE_OPEN) {
    // The status is big-endian: 0x03 0xE8 gives 768 + 232 = 1000. An empty payload is allowed and
    // gives 0, which the callback receives with a null reason.
    const uint32_t status = length >= 2 ? ((uint32_t)payload[0] << 8) | payload[1] : 0;
    if (length == 1) {
      ProtocolError(c, 1002, "Close payload of one byte");
      return;
    }
    if (length >= 2 && !CloseCodeAllowed(status)) {
      ProtocolError(c, 1002, "Close code not allowed");
      return;
    }
    // A close frame may come between the fragments of a text message, and a sequence cut there
    // must not be carried into the reason.
    c->utf8Need = 0;
    if (length > 2 && (!Utf8Continue(c, payload + 2, length - 2) || c->utf8Need != 0)) {
      ProtocolError(c, 1007, "Close reason is not UTF-8");
      return;
    }
    JexString reason;
    JexStringConstructCStrLen(&reason, length >= 2 ? (const char*)payload + 2 : "",
                              length >= 2 ? length - 2 : 0, c->allocator);
    Log(JEX_LOGLEVEL_RECEIVED, "Received close frame on websocket impl %p, status %d, reason %s",
        (void*)c, (int)status, status != 0 ? reason.text : "");
    // The state leaves open before the lock is released, so a send from the callback or from
    // another thread is refused.
    c->state = JEX_WEBSOCKET_STATE_CLOSE_RECEIVED;
    JexCriticalSectionLeave(&c->lock);
    if (c->closeCallback != nullptr)
      c->closeCallback(c, status, status != 0 ? &reason : nullptr, c->userData);
    JexCriticalSectionEnter(&c->lock);
    JexStringDestruct(&reason);
    // The peer's payload is sent back as the answer. If the callback has closed the connection, no
    // transport connection is left and WriteFrame just returns false.
    WriteFrame(c, 8, payload, length, true);
  } else {
    Log(JEX_LOGLEVEL_RECEIVED, "Received close frame on websocket impl %p", (void*)c);
  }
  Remove(c);
}

// A frame length not in its shortest form: counted, the first one logged
// (a peer that always writes them would otherwise log every frame).
void NotShortest(Conn* c, const char* what) {
  if (c->longLengths++ == 0)
    Log(JEX_LOGLEVEL_WARNING,
        "%s on websocket impl %p (later lengths not in their shortest form are counted, not "
        "logged)",
        what, (void*)c);
}

// Parses frames from the receive buffer; lock held.
void ParseFrames(Conn* c) {
  JexString* b = &c->receiveBuffer;
  JexSizeT at = 0;
  // Relies on the numeric order of the states from open up to closed. The state is tested again
  // for each frame, because a callback or a close frame may have ended the connection.
  while (c->state >= JEX_WEBSOCKET_STATE_OPEN && c->state < JEX_WEBSOCKET_STATE_CLOSED) {
    uint8_t* p = (uint8_t*)b->text + at;
    const JexSizeT left = b->length - at;
    // While a data frame's payload is still arriving, its header is already consumed and the
    // frame's fields in the connection carry on from the last call.
    if (!c->inProgress) {
      if (left < 2) break;
      const bool fin = (p[0] & 0x80) != 0;
      const uint8_t opcode = p[0] & 0x0F;
      const bool masked = (p[1] & 0x80) != 0;
      // A value of 126 announces two more length bytes and 127 eight more: 0x7E 0x01 0x2C is 256 +
      // 44 = 300. The longest header is 2 + 8 + 4 = 14 bytes, and nothing is consumed before the
      // header is there in full.
      uint64_t length = p[1] & 0x7F;
      JexSizeT header = 2;
      if (length == 126)
        header += 2;
      else if (length == 127)
        header += 8;
      if (masked) header += 4;
      if (left < header) break;
      if (length == 126) {
        length = ((uint64_t)p[2] << 8) | p[3];
        if (length < 126) NotShortest(c, "Value < 126 encoded in 2 bytes");
      } else if (length == 127) {
        length = 0;
        for (int i = 0; i < 8; ++i) length = (length << 8) | p[2 + i];
        if (length <= 0xFFFF) NotShortest(c, "Value <= 0xfff encoded in 8 bytes");
      }
      if ((p[0] & 0x70) != 0) {
        ProtocolError(c, 1002, "Reserved bit set without an extension");
        break;
      }
      if (masked && c->clientSide) {
        ProtocolError(c, 1002, "Masked frame from the server");
        break;
      }
      if ((opcode > 2 && opcode < 8) || opcode > 10) {
        Log(JEX_LOGLEVEL_WARNING, "Websocket frame received with unknown opcode %d", (int)opcode);
        ProtocolError(c, 1002, "Unknown opcode");
        break;
      }
      if (opcode >= 8 && (length > JEX_WEBSOCKET_MAX_CONTROL_PAYLOAD || !fin)) {
        ProtocolError(c, 1002, "Control frame too long");
        break;
      }
      // This check and the next keep fragments in order: opcode 0 continues a message, 1 and 2
      // start one. Control frames may come in between, as they leave messageOpen alone.
      if (opcode == 0 && !c->messageOpen) {
        ProtocolError(c, 1002, "Continuation without a message");
        break;
      }
      if ((opcode == 1 || opcode == 2) && c->messageOpen) {
        ProtocolError(c, 1002, "New message inside a fragmented one");
        break;
      }
      // compared without a sum, which a 64-bit length would overflow
      if (opcode < 8 && (c->messageLength > JEX_WEBSOCKET_MAX_MESSAGE_SIZE ||
                         length > JEX_WEBSOCKET_MAX_MESSAGE_SIZE - c->messageLength)) {
        ProtocolError(c, 1009, "Message too big");
        break;
      }
      if (opcode >= 8 && left - header < length) break;  // a control frame is taken whole
      // A data frame whose header came alone waits for its first payload byte, so the callback is
      // not given an empty piece for it; a frame of length 0 goes on.
      if (opcode < 8 && length != 0 && left == header) break;
      if (opcode == 1 || opcode == 2) {
        // Not touched by opcode 0, so continuation frames keep the kind of the message they belong
        // to.
        c->messageText = opcode == 1;
        c->utf8Need = 0;
      }
      if (opcode < 8) c->messageOpen = !fin;
      c->frameFinal = fin;
      c->opcode = opcode;
      c->masked = masked;
      c->remaining = length;
      // The key is the last four bytes of the header, whichever length form came before it.
      if (masked) memcpy(c->maskKey, p + header - 4, 4);
      c->maskIndex = 0;
      at += header;
      p += header;
    }
    const JexSizeT available = b->length - at;
    // A data frame is passed on as far as it has arrived: of 1000 bytes with 400 present, 400 are
    // handled now and 600 stay in remaining for later calls.
    const JexSizeT n = c->remaining < available ? (JexSizeT)c->remaining : available;
    if (c->masked) Unmask(p, n, c->maskKey, &c->maskIndex);
    c->remaining -= n;
    at += n;
    const bool complete = c->remaining == 0;
    c->inProgress = !complete;
    const uint8_t opcode = c->opcode;
    if (opcode <= 2) {
      const bool final = c->frameFinal && complete;
      // A character may be cut between pieces or fragments, so an unfinished one is an error only
      // at the end of the message.
      if (c->messageText && (!Utf8Continue(c, p, n) || (final && c->utf8Need != 0))) {
        ProtocolError(c, 1007, "Invalid UTF-8 in a text message");
        break;
      }
      // Sums the pieces of a message for the size check at the next header. If 10 bytes are left
      // below the limit, a frame of 11 is refused as soon as its header is read, before its
      // payload is taken.
      c->messageLength = final ? 0 : c->messageLength + n;
      if (c->state == JEX_WEBSOCKET_STATE_OPEN) {
        Log(JEX_LOGLEVEL_RECEIVED, "Received %zu byte %s %s frame on websocket impl %p", (size_t)n,
            final ? "complete" : "incomplete", c->messageText ? "text" : "binary", (void*)c);
        JexDataBuffer piece;
        JexDataBufferConstructDefault(&piece);
        bool made = JexDataBufferReserveDiscard(&piece, n, c->allocator);
        if (made) {
          // The payload is copied, so that the callback, which runs without the lock, does not
          // work on the receive buffer itself.
          if (n != 0) memcpy(piece.data, p, n);
          piece.length = n;
          const bool text = c->messageText;
          JexCriticalSectionLeave(&c->lock);
          c->messageCallback(c, &piece, text, final, c->userData);
          JexCriticalSectionEnter(&c->lock);
        }
        JexDataBufferDestruct(&piece);
      } else {
        Log(JEX_LOGLEVEL_DEBUG,
            "Received %zu byte %s %s frame on websocket impl %p when in state %d", (size_t)n,
            final ? "complete" : "incomplete", c->messageText ? "text" : "binary", (void*)c,
            (int)c->state);
      }
    } else if (opcode == 8) {
      CloseFrame(c, p, n);
    } else if (opcode == 9) {
      // A ping is answered with opcode 10 and the same payload; a pong from the peer needs no
      // action and matches no branch.
      WriteFrame(c, 10, p, n, true);
    }
    // The frame may have raised a protocol error, or the callback may have shut the connection
    // down; in both cases what is left in the buffer is not parsed.
    if (c->failed) break;
    if (!complete) break;
  }
  // Parsed bytes are dropped once per call, not once per frame. An incomplete header stays at the
  // front for the next call.
  if (at != 0) JexStringErase(b, 0, at < b->length ? at : b->length);
}

void DeleteConnection(void* object, JexAllocator* allocator) {
  // Runs as the shared pointer's deleter, and directly from JexWebsocketConnectionConstruct when
  // the setup fails before a shared pointer owns the object.
  Conn* c = (Conn*)object;
  if (c->longLengths > 1)
    Log(JEX_LOGLEVEL_INFO,
        "Websocket impl %p read %u frames whose length was not in its shortest form", (void*)c,
        (unsigned)c->longLengths);
  if (c->state != JEX_WEBSOCKET_STATE_NEW && c->state != JEX_WEBSOCKET_STATE_CLOSED) {
    if (c->state == JEX_WEBSOCKET_STATE_OPEN) SendClose(c, 1001, "", 0);
    Remove(c);
  }
  if (c->hasRequest) JexHttpRequestDestruct(&c->request);
  JexStringDestruct(&c->key);
  JexStringDestruct(&c->receiveBuffer);
  JexCriticalSectionDestruct(&c->lock);
  JexWeakPtrDestruct(&c->self);
  // Both are copied out because the connection is freed first; the release runs last, when nothing
  // of the connection can use the data any more.
  JexWebsocketReleaseFunc release = c->releaseUserData;
  void* userData = c->userData;
  JexAllocatorDeallocate(allocator, c, sizeof *c);
  if (release != nullptr) release(userData);
}

JexTransportReceiverPlugIn g_websocketListenerTable = {
    .newConnection = &JexWebsocketClientNewConnection,
    .connectComplete = &JexWebsocketConnectionConnectComplete_,
    .connectionClosed = &JexWebsocketConnectionClosed_,
    .processData = &JexWebsocketConnectionDataReceived_,
    .processPacket = &JexWebsocketClientProcessPacket};

// On the client's timer thread: closes the failed connections whose wait
// is over and starts the timer again for the next. Deadlines are read
// atomically under the client's lock (a connection's lock comes first).
void CloseWaitExpired(JexTimer*, void* data) {
  JexWebsocketClient* client = (JexWebsocketClient*)data;
  for (;;) {
    const JexTime now = JexTimeGetCurrentMonotonicTime();
    JexTime next = 0;
    JexSharedPtr due;
    JexSharedPtrConstructDefault(&due);
    JexCriticalSectionEnter(&client->lock);
    for (JexWebsocketConnectionNode* n = client->first; n != nullptr; n = n->next) {
      Conn* c = (Conn*)JexSharedPtrGet(&n->connection);
      const JexTime deadline = __atomic_load_n(&c->closeDeadline, __ATOMIC_RELAXED);
      // Zero marks a connection that is not waiting for its peer to close.
      if (deadline == 0) continue;
      if (deadline <= now) {
        JexSharedPtrDestruct(&due);
        // The reference keeps the connection alive once the client's lock is released, and that
        // lock has to go before the connection's lock may be taken.
        JexSharedPtrConstructCopy(&due, &n->connection);
        break;
      }
      if (next == 0 || deadline < next) next = deadline;
    }
    // With nothing due, the timer is set for the nearest deadline. Each deadline that reaches next
    // is later than now, so the delay is positive.
    if (JexSharedPtrGet(&due) == nullptr && next != 0 && !client->stopping)
      JexTimerStart(&client->closeTimer, next - now);
    JexCriticalSectionLeave(&client->lock);
    Conn* c = (Conn*)JexSharedPtrGet(&due);
    if (c == nullptr) return;
    Log(JEX_LOGLEVEL_INFO,
        "Websocket impl %p: the peer did not close the TCP connection after the close frame; "
        "closing it",
        (void*)c);
    // Cleared so that the next pass does not pick the same connection again.
    __atomic_store_n(&c->closeDeadline, (JexTime)0, __ATOMIC_RELAXED);
    JexCriticalSectionEnter(&c->lock);
    // No close callback is made here, because ProtocolError already made it when the connection
    // failed. The reference in due keeps the lock valid until it is left below.
    Remove(c);
    JexCriticalSectionLeave(&c->lock);
    JexSharedPtrDestruct(&due);
  }
}

}  // namespace

JexLogCategory JexWebsocketGetLogCategory(void) {
  return JexLogRegisterCategoryWithGroups("JexWebsocket", "Websockets", "Web");
}

bool JexWebsocketBuildFrame(JexString* out, uint8_t opcode, const void* payload, JexSizeT length,
                            bool final, bool mask) {
  uint8_t header[14];
  JexSizeT h = 0;
  header[h++] = (uint8_t)((final ? 0x80 : 0) | (opcode & 0x0F));
  const uint8_t maskBit = mask ? 0x80 : 0;
  // The shortest length form is chosen: a final, masked text frame of 300 bytes starts 0x81 0xFE
  // 0x01 0x2C, and the four key bytes follow. The array's 14 bytes hold the longest header.
  if (length <= 125) {
    header[h++] = (uint8_t)(maskBit | length);
  } else if (length <= 0xFFFF) {
    header[h++] = (uint8_t)(maskBit | 126);
    header[h++] = (uint8_t)(length >> 8);
    header[h++] = (uint8_t)length;
  } else {
    header[h++] = (uint8_t)(maskBit | 127);
    // Widened to 64 bits first, because shifting a 32-bit JexSizeT by 56 would be undefined.
    for (int i = 7; i >= 0; --i) header[h++] = (uint8_t)((uint64_t)length >> (8 * i));
  }
  uint8_t key[4] = {0, 0, 0, 0};
  if (mask) {
    // Each masked frame gets a key of its own. Without random bytes no frame is built, and out has
    // not been touched yet.
    if (!JexRandomGetBytes(key, 4)) return false;
    memcpy(header + h, key, 4);
    h += 4;
  }
  const JexSizeT start = out->length;
  if (JexStringAppendCStrLen(out, (const char*)header, h) == nullptr ||
      (length != 0 && JexStringAppendCStrLen(out, (const char*)payload, length) == nullptr)) {
    // Takes back a header whose payload could not be appended, so out ends as it began.
    JexStringResize(out, start, nullptr);
    return false;
  }
  if (mask) {
    uint32_t index = 0;
    // Masking is done on the copy in out, so the caller's payload stays unchanged.
    Unmask((uint8_t*)out->text + start + h, length, key, &index);
  }
  return true;
}

bool JexWebsocketComputeAccept(const char* key, JexString* out) {
  static const char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  JexSha1 sha;
  uint8_t digest[JEX_SHA1_DIGEST_SIZE];
  JexSha1Construct(&sha);
  // The key is hashed as the text that was sent, not decoded first, and the constant goes in
  // without its NUL. The 20 digest bytes become 28 characters.
  if (!JexSha1Update(&sha, key, strlen(key)) || !JexSha1Update(&sha, kGuid, sizeof kGuid - 1) ||
      !JexSha1Final(&sha, digest))
    return false;
  JexStringAssignCStrLen(out, "", 0);
  return JexBase64EncodeToString(digest, sizeof digest, out, false);
}

// --- client -------------------------------------------------------------------

JexWebsocketClient* JexWebsocketClientConstruct(JexWebsocketClient* client,
                                                JexTransportPlugIn** transport,
                                                const JexTransportAddress* localAddress,
                                                JexAllocator* allocator) {
  memset((void*)client, 0, sizeof *client);
  client->allocator = allocator;
  // The address of this field is what the socket gets as its receiver, so the client must not be
  // moved once the socket has started.
  client->listenerTable = &g_websocketListenerTable;
  client->transport = transport;
  JexSocketStatus status = 0;
  if (localAddress != nullptr) {
    client->socket = (*transport)->createSocket(transport, localAddress, &status);
  } else {
    JexTransportAddress any;
    if (JexTransportAddressConstructDefault(&any, transport) == nullptr) return nullptr;
    client->socket = (*transport)->createSocket(transport, &any, &status);
    JexTransportAddressDestruct(&any);
  }
  if (client->socket == nullptr) return nullptr;
  JexCriticalSectionConstruct(&client->lock);
  if (!JexTransportSocketStart(client->socket, &client->listenerTable, &status)) {
    (*transport)->destroySocket(transport, client->socket);
    JexCriticalSectionDestruct(&client->lock);
    return nullptr;
  }
  return client;
}

void JexWebsocketClientDestruct(JexWebsocketClient* client) {
  if (client->socket->plugIn->stop != nullptr) client->socket->plugIn->stop(client->socket);
  JexCriticalSectionEnter(&client->lock);
  client->stopping = true;
  const bool timer = client->closeTimerBuilt;
  JexCriticalSectionLeave(&client->lock);
  // Destroyed without the client's lock, because CloseWaitExpired takes that lock; waiting for it
  // with the lock held would never end.
  if (timer) {
    // waits for a close wait that is running
    JexTimerDestruct(&client->closeTimer);
    JexTimerManagerDestruct(&client->closeTimers);
    client->closeTimerBuilt = false;
  }
  for (;;) {
    JexCriticalSectionEnter(&client->lock);
    JexWebsocketConnectionNode* node = client->first;
    JexSharedPtr hold;
    // The copy keeps the connection alive after the lock is left. A connection that another thread
    // is removing stays listed until that thread unlinks it, so the loop may meet the same one
    // again.
    if (node != nullptr) JexSharedPtrConstructCopy(&hold, &node->connection);
    JexCriticalSectionLeave(&client->lock);
    if (node == nullptr) break;
    Conn* c = (Conn*)JexSharedPtrGet(&hold);
    JexCriticalSectionEnter(&c->lock);
    // Marked closed without telling the user's callbacks.
    c->state = JEX_WEBSOCKET_STATE_CLOSED;
    JexCriticalSectionLeave(&c->lock);
    JexWebsocketClientRemoveConnection(client, c);
    JexSharedPtrDestruct(&hold);
  }
  (*client->transport)->destroySocket(client->transport, client->socket);
  JexCriticalSectionDestruct(&client->lock);
}

bool JexWebsocketClientAddConnection(JexWebsocketClient* client, const JexTransportAddress* remote,
                                     const JexSharedPtr* connection) {
  Conn* c = (Conn*)JexSharedPtrGet(connection);
  JexWebsocketConnectionNode* node = (JexWebsocketConnectionNode*)JexAllocatorAllocate(
      client->allocator, sizeof(JexWebsocketConnectionNode));
  if (node == nullptr) return false;
  // This reference keeps the connection alive when its owner drops the last one of theirs; it goes
  // when the connection is removed.
  JexSharedPtrConstructCopy(&node->connection, connection);
  int32_t connectState = 0;
  JexSocketStatus status = 0;
  JexTransportConnection lower =
      JexTransportSocketCreateConnection(client->socket, remote, &c->self, &connectState, &status);
  // A connectState of 1 means connected already and 2 still connecting. Anything else is a
  // failure, and what was made so far is undone, so the connection's client and node stay null.
  if (lower == nullptr || (connectState != 1 && connectState != 2)) {
    if (lower != nullptr) client->socket->plugIn->destroyConnection(client->socket, lower);
    JexSharedPtrDestruct(&node->connection);
    JexAllocatorDeallocate(client->allocator, node, sizeof *node);
    return false;
  }
  c->lower = lower;
  c->client = client;
  c->node = node;
  JexCriticalSectionEnter(&client->lock);
  node->previous = nullptr;
  node->next = client->first;
  if (client->first != nullptr) client->first->previous = node;
  client->first = node;
  JexCriticalSectionLeave(&client->lock);
  // Moved on only from new, so a state that was set during the create call is not overwritten.
  if (c->state == JEX_WEBSOCKET_STATE_NEW)
    c->state = connectState == 1 ? JEX_WEBSOCKET_STATE_CONNECTED : JEX_WEBSOCKET_STATE_CONNECTING;
  return true;
}

void JexWebsocketClientRemoveConnection(JexWebsocketClient* client, Conn* c) {
  JexCriticalSectionEnter(&c->lock);
  // The pointers are taken and cleared under the lock, so one caller gets them and a repeated call
  // finds null and does nothing. That makes it harmless for several close paths to end here.
  JexTransportConnection lower = c->lower;
  JexWebsocketConnectionNode* node = c->node;
  c->lower = nullptr;
  c->client = nullptr;
  c->node = nullptr;
  JexCriticalSectionLeave(&c->lock);
  if (lower != nullptr) client->socket->plugIn->destroyConnection(client->socket, lower);
  if (node == nullptr) return;
  JexCriticalSectionEnter(&client->lock);
  // Read while the node is still listed: a client being destructed on
  // another thread waits for its list to empty, and may go once it has.
  JexAllocator* allocator = client->allocator;
  if (node->previous != nullptr)
    node->previous->next = node->next;
  else
    client->first = node->next;
  if (node->next != nullptr) node->next->previous = node->previous;
  JexCriticalSectionLeave(&client->lock);
  // This may be the last reference and delete the connection, so it is dropped after the client's
  // lock is left, and the connection is not touched again.
  JexSharedPtrDestruct(&node->connection);
  JexAllocatorDeallocate(allocator, node, sizeof *node);
}

void* JexWebsocketClientNewConnection(JexTransportReceiver receiver, JexTransportSocket*,
                                      JexTransportConnection connection,
                                      JexTransportPlugIn** plugIn) {
  JexWebsocketClient* client = ClientOf(receiver);
  char peer[256] = "";
  if ((*connection)->getRemoteAddressText != nullptr)
    (*connection)->getRemoteAddressText(connection, peer, sizeof peer);
  // Terminated by hand, so the log line has a proper string whatever was written into the buffer.
  peer[sizeof peer - 1] = '\0';
  JexTransportPlugIn** t = plugIn != nullptr ? plugIn : client->transport;
  Log(JEX_LOGLEVEL_ERROR,
      "Not implemented: new connection received on websocket %s transport from %s",
      (*t)->getAddressType != nullptr ? (*t)->getAddressType(t) : "", peer);
  // The client takes no incoming connections, so there is no upper object to return.
  return nullptr;
}

void JexWebsocketClientProcessPacket(JexTransportReceiver receiver, JexTransportSocket*,
                                     const uint8_t*, JexSizeT, JexTransportPlugIn** plugIn,
                                     const JexTransportAddress* source,
                                     const JexSocketPacketInfo*) {
  // A datagram belongs to none of the client's connections, so it is logged and dropped.
  JexWebsocketClient* client = ClientOf(receiver);
  char peer[256] = "";
  JexTransportPlugIn** t = plugIn != nullptr ? plugIn : client->transport;
  if (source != nullptr && (*t)->addressToString != nullptr)
    (*t)->addressToString(t, source, peer, sizeof peer);
  peer[sizeof peer - 1] = '\0';
  Log(JEX_LOGLEVEL_ERROR, "Unexpected datagram data received on websocket %s transport from %s",
      (*t)->getAddressType != nullptr ? (*t)->getAddressType(t) : "", peer);
}

// --- connection ---------------------------------------------------------------

JexSharedPtr* JexWebsocketConnectionConstruct(JexSharedPtr* out, JexWebsocketClient* client,
                                              const JexHttpRequest* request,
                                              const JexTransportAddress* remote,
                                              JexWebsocketConnectResultFunc connectResult,
                                              JexWebsocketMessageFunc messageCallback,
                                              JexWebsocketCloseFunc closeCallback, void* userData) {
  JexSharedPtrConstructDefault(out);
  if (client == nullptr || request == nullptr || connectResult == nullptr ||
      messageCallback == nullptr)
    return nullptr;
  const JexUri* uri = &request->uri;
  const bool ws = JexStrCaseCmp(uri->scheme.text, "ws") == 0;
  const bool wss = JexStrCaseCmp(uri->scheme.text, "wss") == 0;
  if (!ws && !wss) return nullptr;
  JexAllocator* allocator = client->allocator;
  JexTransportAddress made;
  if (remote == nullptr) {
    JexString text;
    // Without a port in the URI the scheme decides. A host with a colon is put in brackets to set
    // it apart from the port: "::1" under ws becomes "[::1]:80".
    const uint32_t port = uri->port != 0 ? uri->port : (wss ? 443 : 80);
    const bool v6 = memchr(uri->host.text, ':', uri->host.length) != nullptr;
    if (JexStringConstructFormatted(&text, allocator, v6 ? "[%s]:%d" : "%s:%d", uri->host.text,
                                    (int)port) == nullptr)
      return nullptr;
    const bool ok = JexTransportAddressConstructFromName(&made, client->transport, text.text,
                                                         text.length) != nullptr;
    JexStringDestruct(&text);
    if (!ok) return nullptr;
    remote = &made;
  }
  Conn* c = (Conn*)JexAllocatorAllocate(allocator, sizeof(Conn));
  bool ok = c != nullptr;
  if (ok) {
    memset((void*)c, 0, sizeof *c);
    c->allocator = allocator;
    c->connectResult = connectResult;
    c->messageCallback = messageCallback;
    c->closeCallback = closeCallback;
    c->userData = userData;
    c->clientSide = true;
    c->secure = wss;
    JexStringConstructDefault(&c->key, allocator);
    JexStringConstructDefault(&c->receiveBuffer, allocator);
    JexCriticalSectionConstruct(&c->lock);
    JexWeakPtrConstructDefault(&c->self);
    // The 16 random bytes become a key of 24 characters, which is kept because the server's accept
    // value is checked against it.
    uint8_t nonce[16];
    c->hasRequest = JexHttpRequestConstructCopy(&c->request, request) != nullptr;
    ok = c->hasRequest && JexRandomGetBytes(nonce, sizeof nonce) &&
         JexBase64EncodeToString(nonce, sizeof nonce, &c->key, false);
    if (ok && JexSharedPtrConstruct(out, c, allocator, &DeleteConnection) == nullptr) ok = false;
    if (!ok) {
      // No release function can be set yet, so a failed construct leaves userData with the caller.
      DeleteConnection(c, allocator);
      c = nullptr;
    }
  }
  if (ok) {
    JexWeakPtrConstructFromShared(&c->self, out);
    // Held across the connect, so that a completion on another thread waits until the transport
    // connection, client and node are stored.
    JexCriticalSectionEnter(&c->lock);
    ok = JexWebsocketClientAddConnection(client, remote, out);
    if (ok && c->state == JEX_WEBSOCKET_STATE_CONNECTED) {
      ok = !c->secure && SendHandshake(c);  // a secure URI waits for the secure check
      if (c->secure) ok = true;
      if (c->secure && c->lower != nullptr) {
        bool secure = false;
        // The handshake carries the caller's request, so for wss it goes out only after the
        // transport says that it is secure.
        ok = (*c->lower)->getSecure != nullptr && (*c->lower)->getSecure(c->lower, &secure) &&
             secure && SendHandshake(c);
      }
    }
    JexCriticalSectionLeave(&c->lock);
    if (!ok) {
      // The lock is left before this, because dropping the reference can delete the connection
      // together with its lock. The null result reports the failure; connectResult is not called
      // from here.
      Remove(c);
      JexSharedPtrDestruct(out);
    }
  }
  if (remote == &made) JexTransportAddressDestruct(&made);
  return ok ? out : nullptr;
}

bool JexWebsocketConnectionWithLower(Conn* c, bool (*call)(JexTransportConnection, void*),
                                     void* data) {
  JexCriticalSectionEnter(&c->lock);
  // Runs under the lock, so that another thread cannot detach and destroy the transport connection
  // during the call. A connection without one gives false and the function is not called.
  const bool ok = c->lower != nullptr && call(c->lower, data);
  JexCriticalSectionLeave(&c->lock);
  return ok;
}

bool JexWebsocketConnectionSend(Conn* c, const void* bytes, JexSizeT length, bool text,
                                bool final) {
  JexCriticalSectionEnter(&c->lock);
  bool ok = false;
  if (c->state == JEX_WEBSOCKET_STATE_OPEN) {
    // A text sent as "He" with final false and "llo" with final true goes out with opcode 1 and
    // then 0; for the second piece the text argument is not looked at.
    const uint8_t opcode = c->sendingFragmented ? 0 : (text ? 1 : 2);
    ok = WriteFrame(c, opcode, bytes, length, final);
    // Left as it was after a failed write, so a retry uses the same opcode.
    if (ok) c->sendingFragmented = !final;
  }
  JexCriticalSectionLeave(&c->lock);
  return ok;
}

bool JexWebsocketConnectionShutDown(Conn* c, uint32_t status) {
  JexCriticalSectionEnter(&c->lock);
  // The state stays open, so that the transport's close is reported as the
  // end of an open connection.
  const bool open = c->state == JEX_WEBSOCKET_STATE_OPEN && !c->failed;
  JexTransportConnection lower = open ? c->lower : nullptr;
  if (open) {
    const uint8_t payload[2] = {(uint8_t)(status >> 8), (uint8_t)status};
    if (!WriteFrame(c, 8, payload, sizeof payload, true))
      Log(JEX_LOGLEVEL_INFO, "Close frame of websocket impl %p not sent", (void*)c);
    // From now on received bytes are dropped and a second shutdown returns false.
    c->failed = true;
  }
  JexCriticalSectionLeave(&c->lock);
  if (lower != nullptr && (*lower)->shutDown != nullptr) (*lower)->shutDown(lower);
  return open;
}

bool JexWebsocketConnectionClose(Conn* c, uint32_t status, const char* reason) {
  JexCriticalSectionEnter(&c->lock);
  const bool ok =
      c->state == JEX_WEBSOCKET_STATE_OPEN &&
      SendClose(c, status, reason != nullptr ? reason : "", reason != nullptr ? strlen(reason) : 0);
  // Read under the lock, because a removal on another thread clears it.
  JexWebsocketClient* client = c->client;
  // Closed before the transport connection goes, so a close event that still arrives finds this
  // state and calls no callback. The result tells whether the close frame was sent.
  c->state = JEX_WEBSOCKET_STATE_CLOSED;
  JexCriticalSectionLeave(&c->lock);
  if (client != nullptr) JexWebsocketClientRemoveConnection(client, c);
  return ok;
}

void JexWebsocketConnectionSetUserDataRelease(Conn* c, JexWebsocketReleaseFunc release) {
  JexCriticalSectionEnter(&c->lock);
  c->releaseUserData = release;
  JexCriticalSectionLeave(&c->lock);
}

void JexWebsocketConnectionConnectComplete_(JexTransportReceiver, JexTransportConnection lower,
                                            void* upper, bool success, JexSocketStatus) {
  JexSharedPtr hold;
  if (upper == nullptr ||
      JexSharedPtrConstructFromWeakPtr(&hold, (const JexWeakPtr*)upper) == nullptr)
    return;
  // The reference in hold keeps the connection alive to the end of this function, even when the
  // removal drops the one in the list.
  Conn* c = (Conn*)JexSharedPtrGet(&hold);
  JexCriticalSectionEnter(&c->lock);
  bool failed = false;
  if (success) {
    c->state = JEX_WEBSOCKET_STATE_CONNECTED;
    c->lower = lower;
    // Starts out true for ws, which needs no check; for wss the transport has to confirm it.
    bool secure = !c->secure;
    if (c->secure &&
        !((*lower)->getSecure != nullptr && (*lower)->getSecure(lower, &secure) && secure)) {
      Log(JEX_LOGLEVEL_WARNING,
          "Connection failed: transport connection for secure URI %s not marked as secure",
          c->request.uri.text.text);
      secure = false;
    }
    failed = !secure || !SendHandshake(c);
    if (failed) c->state = JEX_WEBSOCKET_STATE_HANDSHAKE_FAILED;
  } else {
    failed = true;
    c->state = JEX_WEBSOCKET_STATE_CLOSED;
  }
  JexCriticalSectionLeave(&c->lock);
  if (failed) {
    // Done after the lock is left and before the callback, so the opener hears of the failure when
    // the connection is already off the list.
    Remove(c);
    c->connectResult(c, false, nullptr, c->userData);
  }
  JexSharedPtrDestruct(&hold);
}

void JexWebsocketConnectionClosed_(JexTransportReceiver, JexTransportConnection, void* upper,
                                   JexSocketStatus) {
  JexSharedPtr hold;
  if (upper == nullptr ||
      JexSharedPtrConstructFromWeakPtr(&hold, (const JexWeakPtr*)upper) == nullptr)
    return;
  Conn* c = (Conn*)JexSharedPtrGet(&hold);
  JexCriticalSectionEnter(&c->lock);
  // Read before Remove overwrites it, because it decides who is told: connectResult during the
  // handshake, closeCallback with status 0 when open. After a sent or received close frame neither
  // is called, as the end was reported then.
  const int32_t before = c->state;
  JexCriticalSectionLeave(&c->lock);
  Remove(c);
  if (before == JEX_WEBSOCKET_STATE_CONNECTED || before == JEX_WEBSOCKET_STATE_HANDSHAKE_SENT)
    c->connectResult(c, false, nullptr, c->userData);
  else if (before == JEX_WEBSOCKET_STATE_OPEN && c->closeCallback != nullptr)
    c->closeCallback(c, 0, nullptr, c->userData);
  JexSharedPtrDestruct(&hold);
}

void JexWebsocketConnectionDataReceived_(JexTransportReceiver, JexTransportConnection, void* upper,
                                         const uint8_t* bytes, JexSizeT length, bool,
                                         const JexSocketPacketInfo*) {
  JexSharedPtr hold;
  if (upper == nullptr ||
      JexSharedPtrConstructFromWeakPtr(&hold, (const JexWeakPtr*)upper) == nullptr)
    return;
  Conn* c = (Conn*)JexSharedPtrGet(&hold);
  JexCriticalSectionEnter(&c->lock);
  if (c->failed) {
    // a failed connection reads nothing more, not even the peer's close
  } else if (JexStringAppendCStrLen(&c->receiveBuffer, (const char*)bytes, length) == nullptr) {
    // Kept because both calls below change the state, and the last test needs the one from before.
    const int32_t before = c->state;
    if (before == JEX_WEBSOCKET_STATE_OPEN)
      ProtocolError(c, 1002, "Data received in bad state");
    else if (before != JEX_WEBSOCKET_STATE_CLOSE_SENT)
      Remove(c);
    if (before == JEX_WEBSOCKET_STATE_HANDSHAKE_SENT) {  // the opener hears of it
      JexCriticalSectionLeave(&c->lock);
      c->connectResult(c, false, nullptr, c->userData);
      JexCriticalSectionEnter(&c->lock);
    }
  } else if (c->state == JEX_WEBSOCKET_STATE_HANDSHAKE_SENT) {
    ReadHandshake(c);
    // The callback inside ReadHandshake may have closed the connection, so the state is tested
    // again before the bytes behind the answer are parsed.
    if (c->state == JEX_WEBSOCKET_STATE_OPEN) ParseFrames(c);
  } else if (c->state >= JEX_WEBSOCKET_STATE_OPEN && c->state <= JEX_WEBSOCKET_STATE_CLOSED) {
    // Also reached when closed; the parser's loop then does not run and the bytes are left unread.
    ParseFrames(c);
  } else {
    Log(JEX_LOGLEVEL_WARNING, "Data received in surprising websocket connection state %d",
        (int)c->state);
    Remove(c);
  }
  JexCriticalSectionLeave(&c->lock);
  JexSharedPtrDestruct(&hold);
}
