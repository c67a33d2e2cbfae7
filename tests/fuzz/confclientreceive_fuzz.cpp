// libFuzzer target: arbitrary bytes received by a conference client as
// generic data. The first byte picks the sender (the conference server or a
// participant) and the message id ("ConfData", "ConfMsg" or another); the
// rest is the payload. Every callback reads what it is handed, so a pointer
// into a released message shows up under the sanitizers. The store is
// emptied after each input.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "jex/conferenceserver/confclient/jexcsconfclient.h"
#include "jex/os/jexmemory.h"

namespace confclientreceive_fuzz {

namespace {

// Drives one long-lived conference client with a generic-data message per input and reads back
// what its callbacks receive. The entry point takes the client from Client(), which builds it once
// with the table from Callbacks(), then delivers the payload and clears the conference data. The
// callbacks pass strings, lists and numbers through Touch, TouchList and Dirs into the volatile
// g_sink, so the reads have to happen while the callback's arguments are in hand.
volatile size_t g_sink;
// Keeps what was read, so that no read is optimised away.
void Sink(size_t v) { g_sink = g_sink + v; }

// A null string counts as absent and is skipped. The first character is read only when the length
// is not zero, so an empty string never has its text pointer followed.
void Touch(const JexString* s) {
  if (s != nullptr) Sink(JexStringGetLength(s) + (JexStringGetLength(s) ? (size_t)s->text[0] : 0));
}
void TouchList(const JexVector<JexSharedPtr>* items) {
  for (JexSizeT i = 0; i < JexCsConfDataMessageListGetSize(items); ++i) {
    JexCsConfDataParserItemType type;
    const JexString *altId, *id, *name, *ctype, *source, *uri;
    const JexVector<JexSharedPtr>* presets;
    bool hasControl, hasStatus;
    uint32_t control;
    int status;
    // The output variables start uninitialised and hold something only when this call returns
    // true, so any further read of them belongs inside the branch.
    if (JexCsConfClientCameraListGetInfo(items, i, &type, &altId, &id, &name, &ctype, &hasControl, &control, &source,
                                         &hasStatus, &status, &uri, &presets)) {
      Touch(altId);
      Touch(id);
    }
  }
}
// Each direction arrives as an optional pointer: null adds 0 to the sink, anything else is
// dereferenced, which is where a stale pointer would show.
void Dirs(const uint32_t* p, const uint32_t* t, const uint32_t* z, const uint32_t* f) {
  for (const uint32_t* d : {p, t, z, f}) Sink(d == nullptr ? 0 : *d);
}

JexCsConfClientCallbacks Callbacks() {
  // Starts with every slot null, then fills slots with lambdas that capture nothing, as only those
  // convert to plain function pointers. Slots of the same signature share one reader, so changing
  // one lambda changes the check for each slot assigned from it.
  JexCsConfClientCallbacks cb = {};
  cb.sendGenericData = [](JexCsConfClient*, void*, const char*, const char*, const char*) { return true; };
  cb.cameraListChanged = [](JexCsConfClient*, void*, bool, const JexVector<JexSharedPtr>* items) { TouchList(items); };
  cb.recorderListChanged = [](JexCsConfClient*, void*, bool, const JexVector<JexSharedPtr>* items) {
    Sink(JexCsConfDataMessageListGetSize(items));
  };
  cb.routerListChanged = cb.recorderListChanged;
  cb.participantListChanged = cb.recorderListChanged;
  cb.cameraDefaultControlStart = [](JexCsConfClient*, void*, const char*, const JexString* c, const uint32_t* p,
                                    const uint32_t* t, const uint32_t* z, const uint32_t* f, uint32_t timeout) {
    Touch(c);
    Dirs(p, t, z, f);
    Sink(timeout);
  };
  cb.camera2DefaultControlStart = cb.cameraDefaultControlStart;
  cb.camera2DefaultControlNudge = [](JexCsConfClient*, void*, const char*, const JexString* c, const uint32_t* p,
                                     const uint32_t* t, const uint32_t* z, const uint32_t* f) {
    Touch(c);
    Dirs(p, t, z, f);
  };
  cb.cameraDefaultControlStop = [](JexCsConfClient*, void*, const char*, const JexString* c) { Touch(c); };
  cb.cameraDefaultControlContinue = cb.cameraDefaultControlStop;
  cb.camera2DefaultControlStop = cb.cameraDefaultControlStop;
  cb.cameraActivatePreset = [](JexCsConfClient*, void*, const char*, const JexString* c, uint32_t i) {
    Touch(c);
    Sink(i);
  };
  cb.cameraViscaControlCommand = [](JexCsConfClient*, void*, const char*, const JexString* c, const JexDataBuffer* b) {
    Touch(c);
    for (JexSizeT i = 0; i < b->length; ++i) Sink(b->data[i]);
  };
  cb.cameraViscaControlResponse = cb.cameraViscaControlCommand;
  cb.textMessageRecvd = [](JexCsConfClient*, void*, const char*, const JexString* t, bool) { Touch(t); };
  cb.mediaOffRecvd = [](JexCsConfClient*, void*, const char*, uint32_t s, bool o) { Sink(s + o); };
  return cb;
}

JexCsConfClient* Client() {
  static JexCsConfClient client;
  // The lambda runs on the first call only and its result is kept, null included, so a failed
  // construction is not retried and later inputs return early.
  static JexCsConfClient* made = [] {
    JexCsConfClientInitialize();
    JexString id;
    JexStringConstructCStr(&id, "scip://fuzz.example/alice@fuzz.example", JexMemoryGetAllocator());
    JexCsConfClientCallbacks cb = Callbacks();
    JexCsConfClient* c = JexCsConfClientConstruct(&client, &id, &cb, nullptr);
    JexStringDestruct(&id);
    return c;
  }();
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  JexCsConfClient* client = Client();
  if (client == nullptr || size == 0) return 0;
  static const char* const kIds[] = {"ConfData", "ConfMsg", "Other"};
  // Bit 0 picks the sender and the remaining bits the id. For a first byte of 3, bit 0 is set, so
  // the sender is "bob", and (3 >> 1) % 3 = 1 gives "ConfMsg".
  const char* sender = (data[0] & 1) ? "bob" : nullptr;
  const char* id = kIds[(data[0] >> 1) % 3];
  // The copy supplies the terminating NUL that the raw input lacks. Only the pointer is handed on,
  // so a NUL inside the input ends the payload early, and a one-byte input gives an empty payload.
  std::string payload(reinterpret_cast<const char*>(data + 1), size - 1);
  JexCsConfClientGenericDataReceived(client, nullptr, sender, id, payload.c_str(), nullptr);
  // The client outlives this call, so what one message stored has to go before the next input, or
  // a result would depend on the inputs that ran earlier.
  JexCsConfClientClearConfData(client);
  return 0;
}

}  // namespace confclientreceive_fuzz
