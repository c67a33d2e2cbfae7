// libFuzzer target: arbitrary bytes read as iq requests arriving at a chat
// service, each handed to the chat service's handler its payload names
// (disco#info and disco#items of rooms, the room-search form and searches,
// the advanced search) with a room host that knows some rooms and answers
// every search with data. Nothing may crash, overread or leak. The
// connection never connects; the replies are built and dropped.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "jex/os/jexmemory.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/utils/jexvectorstring.h"
#include "jex/xmpp/plugin/jexxmppadvancedsearch_gen.h"
#include "jex/xmpp/plugin/jexxmppchatservice.h"
#include "jex/xmpp/plugin/jexxmppcore.h"
#include "jex/xmpp/plugin/jexxmppdataforms_gen.h"
#include "jex/xmpp/plugin/jexxmpproomservice.h"
#include "jex/xmpp/plugin/jexxmppstanza.h"
#include "jex/xmpp/plugin/jexxmppstreamparser.h"

namespace xmppchatservice_fuzz {

namespace {

JexAllocator* Heap() { return JexMemoryGetAllocator(); }

// Rooms whose name starts with "x" are unknown; the others have a name and
// a password (which no answer may show).
int32_t GetConfiguration(JexXmppRoomServiceListener*, const char* room, const char*,
                         JexRoomProperties* props) {
  // An empty room name has '\0' here and so counts as known.
  if (room[0] == 'x') return 2;
  JexStringAssignCStr(&props->name, room);
  // The bit marks the name as set in props; it goes with the assignment above.
  JexBitSetInsert(&props->changeMask, JEX_ROOMPROPERTIES_NAME);
  return 0;
}

// Adds a field whose name is passed for both text arguments, with the single option "one" whatever
// the type. If construction fails the field is left out and the search still answers with the
// rest.
void AddField(JexSearchFieldsResult* r, const char* name, int32_t type) {
  JexSearchField f;
  if (JexSearchFieldConstruct(&f, name, name, type, Heap()) == nullptr) return;
  JexVectorStringAddCStr(&f.options, "one", false);
  JexVectorSearchFieldPushBack(&r->fields, &f);
  JexSearchFieldDestruct(&f);
}

// Works for any vector of shared pointers, so it fills forms, advancedForms and reported alike.
// The local reference is dropped after the push, leaving the vector's own.
void AddDescription(JexVector<JexSharedPtr>* to, const char* name) {
  JexSharedPtr d;
  if (JexXmppAdvancedSearchFieldDescriptionTypeConstructCStr(
          &d, name, name, JEX_XMPPADVANCEDSEARCHFIELDDESCRIPTIONTYPEATTRSTYPE_Simple, Heap()) ==
      nullptr)
    return;
  JexVectorSharedVoidPtrPushBack(to, &d);
  JexSharedPtrDestruct(&d);
}

// Fills the whole result before choosing the return value, so for search type 0 the caller gets
// the nonzero code 4 together with a filled result, and for other types 0.
int32_t Fields(JexXmppRoomServiceListener*, const void* request, void* result) {
  const JexXmppRoomSearchAsk* a = static_cast<const JexXmppRoomSearchAsk*>(request);
  JexSearchFieldsResult* r = static_cast<JexSearchFieldsResult*>(result);
  AddField(r, "id", 0);
  AddField(r, "open", 3);
  AddField(r, "kind", 42);
  AddDescription(&r->forms, "name");
  AddDescription(&r->advancedForms, "created");
  return a->searchType == 0 ? 4 : 0;
}

// Echoes the request: each criterion's name becomes a data field without a value, and the same
// fields serve as the one item's content and as the reported columns. Names taken from the input
// thus flow back into the reply.
int32_t Search(JexXmppRoomServiceListener*, const void* request, void* result) {
  const JexXmppRoomSearchAsk* a = static_cast<const JexXmppRoomSearchAsk*>(request);
  JexSearchResult* r = static_cast<JexSearchResult*>(result);
  JexVector<JexSharedPtr> fields;
  JexVectorSharedVoidPtrConstructDefault(&fields, Heap());
  // criteria may be null; then the loop is skipped, and the item and the reported list are built
  // from an empty vector.
  for (const JexStringPair* p = a->criteria != nullptr ? a->criteria->begin : nullptr;
       a->criteria != nullptr && p != a->criteria->end; ++p) {
    JexSharedPtr f;
    if (JexXmppDataFieldConstructDefault(&f, Heap()) == nullptr) continue;
    JexXmppDataFieldSetVar(&f, &p->first);
    JexVectorSharedVoidPtrPushBack(&fields, &f);
    JexSharedPtrDestruct(&f);
  }
  JexSharedPtr item;
  if (JexXmppDataItemConstruct(&item, &fields, Heap()) != nullptr) {
    JexVectorSharedVoidPtrPushBack(&r->items, &item);
    JexSharedPtrDestruct(&item);
  }
  JexVectorSharedVoidPtrAssign(&r->reported, &fields);
  JexVectorSharedVoidPtrDestruct(&fields);
  // Paging values from the request drive both the count and the return code, so the input can
  // reach success and failure: first 14 returns 0, first 9 returns 2, each with the result filled
  // in.
  r->count = a->first + a->maximum;
  return (int32_t)(a->first % 7);
}

// Unlike Search it ignores the criteria and returns one description and one record with nothing
// set in it. The return code follows maximum: 7 gives 0, 10 gives 3.
int32_t AdvancedSearch(JexXmppRoomServiceListener*, const void* request, void* result) {
  const JexXmppRoomSearchAsk* a = static_cast<const JexXmppRoomSearchAsk*>(request);
  JexSearchResult* r = static_cast<JexSearchResult*>(result);
  AddDescription(&r->reported, "name");
  JexSharedPtr record;
  if (JexXmppAdvancedSearchRecordTypeConstruct(&record, Heap()) != nullptr) {
    JexVectorSharedVoidPtrPushBack(&r->items, &record);
    JexSharedPtrDestruct(&record);
  }
  // 68719476735, a count that does not fit in 32 bits.
  r->count = 0xFFFFFFFFFull;
  return (int32_t)(a->maximum % 7);
}

// Even search slots answer with form fields and odd ones with results: slot 1 through Search,
// slots 3 and 5 through AdvancedSearch. The empty initializer leaves callbacks not assigned here
// null.
JexXmppRoomServiceListenerOps MakeOps() {
  JexXmppRoomServiceListenerOps ops = {};
  ops.getConfiguration = &GetConfiguration;
  ops.search[0] = &Fields;
  ops.search[1] = &Search;
  ops.search[2] = &Fields;
  ops.search[3] = &AdvancedSearch;
  ops.search[4] = &Fields;
  ops.search[5] = &AdvancedSearch;
  return ops;
}
const JexXmppRoomServiceListenerOps kOps = MakeOps();

// Holds the connection, the room service and its listener together, because the service is given
// pointers to the other two; they must stay in place while it is used. ready turns true only once
// the lock and the service have both been constructed.
struct Fixture {
  JexXmppSignalingConnection connection;  // never connected
  JexXmppRoomService rooms;
  JexXmppRoomServiceListener listener{&kOps};
  bool ready = false;
  Fixture() {
    // Everything not set below stays zero. The lock, state, allocator and bound JID are filled in
    // before the room service is constructed on this connection.
    memset(&connection, 0, sizeof connection);
    if (JexCriticalSectionConstruct(&connection.stateLock) == nullptr) return;
    connection.state = JEX_XMPPCONNECTIONSTATE_Idle;
    connection.allocator = Heap();
    JexStringConstructDefault(&connection.boundJid, Heap());
    ready = JexXmppRoomServiceConstruct(&rooms, &connection, Heap()) != nullptr;
    if (ready) JexXmppRoomServiceSetListener(&rooms, &listener);
  }
};

// Takes only iq stanzas and dispatches on the first payload alone; further payloads are ignored.
// The name is checked before the cast, since only an iq's object may be read as an iq element.
void OnStanza(void* user, const char* name, const char*, const JexSharedPtr* h) {
  JexXmppRoomService* s = &((Fixture*)user)->rooms;
  if (strcmp(name, "iq") != 0) return;
  const JexXmppIqElement* e = (const JexXmppIqElement*)h->object;
  if (e == nullptr || e->items.begin == e->items.end) return;
  const JexXmppIqPayloadRecord* p = (const JexXmppIqPayloadRecord*)e->items.begin->object;
  if (p == nullptr) return;
  JexSharedPtr reply;
  // A fresh reply for each stanza, built before the kind is known, so it is destructed below for
  // unhandled kinds as well.
  if (JexXmppIqConstructCStr(&reply, "r", JEX_XMPPIQATTRSTYPE_Result, Heap()) == nullptr) return;
  switch (p->kind) {
    case JEX_XMPPIQPAYLOAD_DISCOINFOQUERY:
      JexXmppChatServiceDiscoInfo(s, h, &reply);
      break;
    case JEX_XMPPIQPAYLOAD_DISCOITEMSQUERY:
      JexXmppChatServiceDiscoItems(s, h, &reply, Heap());
      break;
    case JEX_XMPPIQPAYLOAD_SEARCHQUERY:
      JexXmppChatServiceSearch(s, h, &reply);
      break;
    case JEX_XMPPIQPAYLOAD_ADVANCEDSEARCHQUERY:
      JexXmppChatServiceAdvancedSearch(s, h, &reply);
      break;
    default:
      break;
  }
  JexSharedPtrDestruct(&reply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Both statics are set up on the first input and kept for all later ones, with initialization
  // run before the fixture is constructed. If either failed, every input returns at once.
  static bool started = JexSignalingInitialize();
  static Fixture fixture;
  if (!started || !fixture.ready) return 0;
  // The parser is new for each input, so no half-read stanza carries over, while the room service
  // behind it is shared. The fixture's address comes back to OnStanza as user.
  JexXmppStreamParser p;
  if (JexXmppStreamParserConstruct(&p, &OnStanza, &fixture, Heap()) == nullptr) return 0;
  // The result is not looked at: malformed input is as acceptable as a complete stream.
  JexXmppStreamParserFeed(&p, (const char*)data, size);
  JexXmppStreamParserDestruct(&p);
  return 0;
}

}  // namespace xmppchatservice_fuzz
