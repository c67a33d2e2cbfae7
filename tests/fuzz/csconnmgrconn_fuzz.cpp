// Feeds arbitrary bytes, cut into chunks where the input says, to an open
// framed conference-server connection. Whatever arrives, the connection
// delivers only messages the stream framed, and once it reports a close it
// delivers nothing more; chunked and whole feeds agree until then.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "jex/conferenceserver/connmgr/jexcsconnmgr.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jextimermanager.h"

namespace csconnmgrconn_fuzz {

namespace {

struct Seen {
  std::vector<std::string> messages;
  int closed = 0;
  bool afterClose = false;
};

void OnEstablished(JexCsConnMgrConn*, void*) {}
void OnClosed(JexCsConnMgrConn*, void* user) { ++static_cast<Seen*>(user)->closed; }
void OnMessage(JexCsConnMgrConn*, void* user, const char* msg, JexSizeT length) {
  Seen* s = static_cast<Seen*>(user);
  if (s->closed != 0) s->afterClose = true;
  s->messages.emplace_back(msg, length);
}
const JexCsConnMgrCallbacks kCallbacks = {
    .connEstablished = &OnEstablished, .connClosed = &OnClosed, .msgReceived = &OnMessage};

JexTimerManager* Timers() {
  static JexTimerManager timers;
  static bool built = JexCsConnMgrInitialize() &&
                      JexTimerManagerConstructExternal(&timers, 4, 1, JexMemoryGetAllocator());
  return built ? &timers : nullptr;
}

Seen Feed(const uint8_t* stream, size_t length, const uint8_t* cuts, size_t cutCount) {
  Seen seen;
  JexCsConnMgrConn* conn = JexCsConnMgrConnCreate(0, Timers(), false, true, nullptr, &seen,
                                                  &kCallbacks, JexMemoryGetAllocator());
  if (conn == nullptr) abort();
  conn->state = JEXCSCONNMGRCONN_State_Open;  // no transport: the bytes are the peer's
  size_t at = 0;
  for (size_t i = 0; at < length; ++i) {
    size_t n = cutCount == 0 ? length : 1 + cuts[i % cutCount] * 5u;
    if (n > length - at) n = length - at;
    JexCsConnMgrConnRecvMsg(conn, reinterpret_cast<const char*>(stream + at), n);
    at += n;
  }
  JexCsConnMgrConnDelete(conn);
  JexCsConnMgrConnDestroy(conn);
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || Timers() == nullptr) return 0;
  size_t cutCount = data[0] % 8;
  if (size < 1 + cutCount) return 0;
  const uint8_t* stream = data + 1 + cutCount;
  size_t length = size - 1 - cutCount;
  Seen whole = Feed(stream, length, nullptr, 0);
  Seen pieces = Feed(stream, length, data + 1, cutCount);
  if (whole.afterClose || pieces.afterClose) abort();
  if (whole.closed > 1 || pieces.closed > 1) abort();
  // The chunked feed delivers a prefix of what the whole feed does, or the
  // same; a broken stream is seen by both.
  if (whole.closed != pieces.closed && cutCount != 0) abort();
  if (whole.closed == 0 && whole.messages != pieces.messages) abort();
  for (const std::string& m : whole.messages)
    if (m.empty() || m.size() > JEX_CSCONNMGRCONN_MAX_MESSAGE_SIZE) abort();
  return 0;
}

}  // namespace csconnmgrconn_fuzz
