// Room-search answers turned into room information: 100 records with 10
// owners, 10 joined users and 3 messages each, converted by the user
// against the same values read from the same records into std::vector and
// std::string, in the same run. Counter: allocations per record.
#include <benchmark/benchmark.h>

#include <string.h>

#include <string>
#include <vector>

#include "bench/countingallocator.h"
#include "jex/os/jexmemory.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/xmpp/plugin/jexxmppcore.h"
#include "jex/xmpp/plugin/jexxmppdataforms_gen.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/user/zelkausersearch.h"

namespace {

JexAllocator* Heap() { return JexMemoryGetAllocator(); }

// Builds one form field and appends it to the vector. Plain values and options are independent: an
// empty list skips its setter, so a "joined" field ends up with options and no values. In each
// pair the first string is the option's label and the second its value.
void PushField(JexVector<JexSharedPtr>* fields, const char* name,
               const std::vector<std::string>& values,
               const std::vector<std::pair<std::string, std::string>>& pairs = {}) {
  JexSharedPtr f;
  JexXmppDataFieldConstructDefault(&f, Heap());
  JexXmppDataFieldSetVarCStr(&f, name);
  if (!values.empty()) {
    // The vector is only a carrier for the setter call and is destructed in the same block; the
    // options below follow the same pattern.
    JexVector<JexString> v;
    JexVectorStringConstructDefault(&v, Heap());
    for (const std::string& s : values) JexVectorStringAddCStr(&v, s.c_str(), false);
    JexXmppDataFieldSetValues(&f, &v);
    JexVectorStringDestruct(&v);
  }
  if (!pairs.empty()) {
    JexVector<JexSharedPtr> options;
    JexVectorSharedVoidPtrConstructDefault(&options, Heap());
    for (const auto& p : pairs) {
      JexSharedPtr o;
      JexXmppDataOptionConstructCStr(&o, p.second.c_str(), Heap());
      JexXmppDataOptionSetLabelCStr(&o, p.first.c_str());
      JexVectorSharedVoidPtrPushBack(&options, &o);
      // Drops the local handle only after the vector has been given the option; the field's own
      // handle is treated the same way at the end.
      JexSharedPtrDestruct(&o);
    }
    JexXmppDataFieldSetOptions(&f, &options);
    JexVectorSharedVoidPtrDestruct(&options);
  }
  JexVectorSharedVoidPtrPushBack(fields, &f);
  JexSharedPtrDestruct(&f);
}

// The answer: 100 records as the search management hands them over.
struct Answer {
  JexSearchResult r;
  Answer() {
    // Held for the run: the schema bindings the records are made of.
    static const bool started = ZelkaClientInitialize(nullptr);
    (void)started;
    // Has to come first: the fields set below and the items vector that the loop appends to belong
    // to the constructed result.
    JexSearchResultConstruct(&r, Heap());
    r.result = 0;
    r.count = 100;
    for (int k = 0; k < 100; ++k) {
      JexVector<JexSharedPtr> fields;
      JexVectorSharedVoidPtrConstructDefault(&fields, Heap());
      const std::string id = "room" + std::to_string(k) + "@muc.example.invalid";
      PushField(&fields, "id", {id});
      PushField(&fields, "name", {"Room number " + std::to_string(k)});
      PushField(&fields, "subject", {"The subject of the room"});
      PushField(&fields, "type", {"TOPIC"});
      PushField(&fields, "public", {"1"});
      PushField(&fields, "num_users", {"10"});
      PushField(&fields, "last_activity_time", {"2026-12-18T09:00:00Z"});
      // The ten owners are ten values of one field, while each joined user below is a field of its
      // own with a single option. Readers therefore loop over values for the former and over
      // repeated fields for the latter.
      std::vector<std::string> owners;
      for (int o = 0; o < 10; ++o) owners.push_back("owner" + std::to_string(o) + "@example.invalid");
      PushField(&fields, "owner", owners);
      for (int j = 0; j < 10; ++j)
        PushField(&fields, "joined", {},
                  {{"userId", "member" + std::to_string(j) + "@example.invalid"}});
      // Each message is one field whose six options carry its parts; the message ids run from 1 to
      // 3 within every record.
      for (int m = 0; m < 3; ++m)
        PushField(&fields, "messages", {},
                  {{"messageId", std::to_string(m + 1)}, {"userId", "owner0@example.invalid"},
                   {"userName", "Owner"}, {"text", "A message of the room"}, {"type", "1"},
                   {"time", "2026-12-18T08:59:00Z"}});
      // The item is made from the finished field list, handed to the result, and then both locals
      // are destructed, so that each record starts with an empty list.
      JexSharedPtr item;
      JexXmppDataItemConstruct(&item, &fields, Heap());
      JexVectorSharedVoidPtrPushBack(&r.items, &item);
      JexSharedPtrDestruct(&item);
      JexVectorSharedVoidPtrDestruct(&fields);
    }
  }
  ~Answer() { JexSearchResultDestruct(&r); }
};

void BM_UserRoomInfoFromSearchResult(benchmark::State& state) {
  Answer answer;
  // Read after the answer is built, because the counter is a running total for the program and
  // only the difference across the loop is wanted.
  uint64_t before = jexbench::g_allocations.load();
  for (auto _ : state) {
    // Constructed and destructed inside the loop, so each round pays for its allocations and
    // releases and no capacity carries over. The reference does the same with its rooms.
    JexVector<ZelkaRoomInfo> infos;
    ZelkaUserRoomInfoVectorConstruct(&infos, jexbench::Counting());
    ZelkaUserRoomInfoFromSearchResult_("User", nullptr, &answer.r, &infos);
    benchmark::DoNotOptimize(infos.begin);
    ZelkaUserRoomInfoVectorDestruct(&infos);
  }
  // Every round converts 100 records, so 10 rounds that made 5000 allocations would report 5 per
  // record.
  state.counters["allocations per record"] =
      (double)(jexbench::g_allocations.load() - before) / (double)(state.iterations() * 100);
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_UserRoomInfoFromSearchResult);

// The reference: the same values into standard containers, read from the
// same records the same way.
struct Message {
  // The zeros stand when a field has no such option, as with a "joined" field, which sets only the
  // user id.
  uint64_t id = 0;
  std::string userId, userName, body;
  int type = 0;
};
// Every field value is kept as text here, the public flag and the user count included; only the
// message id and type are parsed into numbers.
struct Room {
  std::string id, name, description, type, isPublic, numUsers, time;
  std::vector<std::string> owners, users;
  std::vector<Message> messages;
};

// Goes from the shared handle to the element and on to its attributes without null checks, so it
// is meant for fields built as PushField builds them.
const char* Name(const JexSharedPtr* f) {
  const auto* e = static_cast<const JexXmppDataFieldElement*>(f->object);
  const auto* a = static_cast<const JexXmppDataFieldAttrs*>(e->attributes.object);
  return JexStringGetCStr(&a->var);
}
// The same walk to the element's other half, which holds the values and the options.
const JexXmppDataFieldContent* Content(const JexSharedPtr* f) {
  const auto* e = static_cast<const JexXmppDataFieldElement*>(f->object);
  return static_cast<const JexXmppDataFieldContent*>(e->content.object);
}

void BM_StdContainersReference(benchmark::State& state) {
  Answer answer;
  for (auto _ : state) {
    std::vector<Room> rooms;
    // Matches the number of records, so appending rooms never reallocates the outer vector.
    rooms.reserve(100);
    for (const JexSharedPtr* it = answer.r.items.begin; it != answer.r.items.end; ++it) {
      const auto* ie = static_cast<const JexXmppDataItemElement*>(it->object);
      const auto* ic = static_cast<const JexXmppDataItemContent*>(ie->content.object);
      Room room;
      for (const JexSharedPtr* f = ic->fields.begin; f != ic->fields.end; ++f) {
        const char* n = Name(f);
        const JexXmppDataFieldContent* c = Content(f);
        // Takes the first value only. "joined" and "messages" fields have none, and the empty
        // string keeps v valid for them.
        const char* v = c->values.begin != c->values.end ? JexStringGetCStr(c->values.begin) : "";
        // The names are tried in order, so the cost depends on the field: "id" matches on the
        // first comparison, "messages" on the tenth.
        if (strcmp(n, "id") == 0) room.id = v;
        else if (strcmp(n, "name") == 0) room.name = v;
        else if (strcmp(n, "subject") == 0) room.description = v;
        else if (strcmp(n, "type") == 0) room.type = v;
        else if (strcmp(n, "public") == 0) room.isPublic = v;
        else if (strcmp(n, "num_users") == 0) room.numUsers = v;
        else if (strcmp(n, "last_activity_time") == 0) room.time = v;
        else if (strcmp(n, "owner") == 0) {
          for (const JexString* s = c->values.begin; s != c->values.end; ++s)
            room.owners.emplace_back(JexStringGetCStr(s));
        } else if (strcmp(n, "joined") == 0 || strcmp(n, "messages") == 0) {
          // Serves both kinds of field: a joined user needs only its userId, a message the rest as
          // well.
          Message m;
          // Options are matched by label, so their order does not matter, and a label that matches
          // nothing, such as "time", leaves m unchanged.
          for (const JexSharedPtr* o = c->options.begin; o != c->options.end; ++o) {
            const auto* oe = static_cast<const JexXmppDataOptionElement*>(o->object);
            const auto* oa = static_cast<const JexXmppDataOptionAttrs*>(oe->attributes.object);
            const auto* oc = static_cast<const JexXmppDataOptionContent*>(oe->content.object);
            const char* k = JexStringGetCStr(&oa->label);
            const char* value = JexStringGetCStr(&oc->value);
            if (strcmp(k, "userId") == 0) m.userId = value;
            else if (strcmp(k, "userName") == 0) m.userName = value;
            else if (strcmp(k, "text") == 0) m.body = value;
            else if (strcmp(k, "messageId") == 0) m.id = strtoull(value, nullptr, 10);
            else if (strcmp(k, "type") == 0) m.type = atoi(value);
          }
          // Only "joined" and "messages" reach this point, so the first letter is enough to tell
          // them apart.
          if (n[0] == 'j')
            room.users.push_back(std::move(m.userId));
          else
            room.messages.push_back(std::move(m));
        }
      }
      // Moving hands over the strings and vectors already allocated, so a room's contents are not
      // copied a second time.
      rooms.push_back(std::move(room));
    }
    benchmark::DoNotOptimize(rooms.data());
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_StdContainersReference);

}  // namespace

BENCHMARK_MAIN();
