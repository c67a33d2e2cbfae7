// Portal SOAP documents: parse and write of a guest log-in answer, a CAC
// log-in answer, the user service's log-in answer and a user-service room
// search answer of 20 rooms, each in its envelope, with libxml2's parse of the same
// text into a tree as the reference. Reports microseconds (the benchmark
// time) and allocations per document. libxml2 is loaded at run time.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "jex/os/jexallocator.h"
#include "jex/os/jexmemory.h"
#include "jex/portal/jexportalsoap.h"
#include "jex/utils/jexstring.h"
#include "libxml2tree.h"

namespace {

// Four fixed SOAP texts are the input of three rows: parse, write and the libxml2 reference.
// Document picks a text by the row's argument, so equal arguments in different rows mean the same
// text and their figures can be compared. The parse and write rows pass Counting() to the portal
// code and report how far g_allocations moved during the loop, while the libxml2 row keeps a count
// of its own. Both macros are string literals, so they join the document bodies at compile time.
#define SOAP_OPEN "<Envelope xmlns=\"" JEX_PORTALSOAP_NAMESPACE "\"><Body>"
#define SOAP_CLOSE "</Body></Envelope>"

// The one text with an escaped character: the &amp; in roomDisplayName has to be decoded on
// parsing and escaped again on writing. It also carries the long endpointBehavior block.
const char kGuestLogIn[] = SOAP_OPEN
    "<LogInAsGuestResponse xmlns=\"http://xml.zelkaclient.invalid/portal/guest\">"
    "<guestID>4711</guestID><isLocked>false</isLocked><hasPin>true</hasPin>"
    "<zmaddress>cm.example.net:17992</zmaddress><proxyaddress>proxy.example.net</proxyaddress>"
    "<loctag>eu</loctag><un>guest4711</un><pak>p-1</pak><portal>https://portal.example.net</portal>"
    "<portalVersion>21.4.0</portalVersion><pak2>p-2</pak2><endpointExternalIPAddress>203.0.113.9"
    "</endpointExternalIPAddress><roomName>team</roomName><roomDisplayName>Team &amp; friends"
    "</roomDisplayName><minMediaPort>50000</minMediaPort><maxMediaPort>50100</maxMediaPort>"
    "<zrProxyConfig>tls:proxy.example.net:443</zrProxyConfig><endpointBehavior><welcomePage>1"
    "</welcomePage><beautyScreen>0</beautyScreen><loginModule>1</loginModule><publicChat>1"
    "</publicChat><leftPanel>1</leftPanel><inCallSearch>0</inCallSearch><inviteParticipants>1"
    "</inviteParticipants><contentSharing>1</contentSharing><shareDialogOnJoin>0"
    "</shareDialogOnJoin><displayLabels>1</displayLabels><remoteContentAccess>0"
    "</remoteContentAccess><cameraMuteControl>1</cameraMuteControl><muteCameraOnEntry>0"
    "</muteCameraOnEntry><audioMuteControl>1</audioMuteControl><muteAudioOnEntry>1"
    "</muteAudioOnEntry><deviceSettings>1</deviceSettings><pinnedParticipant>0"
    "</pinnedParticipant><recordConference>0</recordConference><exitOnUserHangup>0"
    "</exitOnUserHangup><automaticallyUpdate>1</automaticallyUpdate><lockUserName>0"
    "</lockUserName><enableAutoAnswer>0</enableAutoAnswer><participantNotification>1"
    "</participantNotification><fullScreenVideo>0</fullScreenVideo><logoutOnUserHangup>0"
    "</logoutOnUserHangup></endpointBehavior><jwtToken>eyJhbGciOiJIUzI1NiJ9.e30.sig</jwtToken>"
    "<refreshToken>r-1</refreshToken></LogInAsGuestResponse>" SOAP_CLOSE;

// The shortest of the four. The inner LogInResponse declares no namespace and so inherits that of
// CACLoginResponse; realUsername, authToken and portalVersion sit beside it, not inside it.
const char kCacLogIn[] = SOAP_OPEN
    "<CACLoginResponse xmlns=\"http://xml.zelkaclient.invalid/ws/cac\"><LogInResponse>"
    "<pak>p-1</pak><zmaddress>cm.example.net:17992</zmaddress><loctag>eu</loctag><pak2>p-2</pak2>"
    "<minimumPINLength>4</minimumPINLength><maximumPINLength>12</maximumPINLength><minMediaPort>"
    "50000</minMediaPort><maxMediaPort>50100</maxMediaPort><zrProxyConfig>tls:proxy.example.net:443"
    "</zrProxyConfig></LogInResponse><realUsername>ann</realUsername><authToken>t-1</authToken>"
    "<portalVersion>21.4.0</portalVersion></CACLoginResponse>" SOAP_CLOSE;

// A macro rather than a constant, because it is pasted between adjacent string literals, both here
// and in RoomSearch.
#define USER_NS "http://xml.zelkaclient.invalid/portal/user/v1_1"

// Its LogInResponse shares a local name with the element inside the CAC answer; only the namespace
// tells the two apart.
const char kUserLogIn[] = SOAP_OPEN
    "<LogInResponse xmlns=\"" USER_NS
    "\"><pak>p-1</pak><zmaddress>cm.example.net:17992"
    "</zmaddress><proxyaddress>proxy.example.net</proxyaddress><loctag>eu</loctag><pak2>p-2</pak2>"
    "<endpointExternalIPAddress>203.0.113.9</endpointExternalIPAddress><minimumPINLength>3"
    "</minimumPINLength><maximumPINLength>12</maximumPINLength><minMediaPort>50000</minMediaPort>"
    "<maxMediaPort>50100</maxMediaPort><zrProxyConfig>tls:proxy.example.net:443</zrProxyConfig>"
    "<endpointBehavior><welcomePage>1</welcomePage><beautyScreen>0</beautyScreen><loginModule>1"
    "</loginModule><publicChat>1</publicChat><leftPanel>1</leftPanel><inCallSearch>0</inCallSearch>"
    "<inviteParticipants>1</inviteParticipants><contentSharing>1</contentSharing><shareDialogOnJoin>0"
    "</shareDialogOnJoin><displayLabels>1</displayLabels><remoteContentAccess>0</remoteContentAccess>"
    "<cameraMuteControl>1</cameraMuteControl><muteCameraOnEntry>0</muteCameraOnEntry>"
    "<audioMuteControl>1</audioMuteControl><muteAudioOnEntry>1</muteAudioOnEntry><deviceSettings>1"
    "</deviceSettings><pinnedParticipant>0</pinnedParticipant><recordConference>0</recordConference>"
    "<exitOnUserHangup>0</exitOnUserHangup><automaticallyUpdate>1</automaticallyUpdate><lockUserName>0"
    "</lockUserName><enableAutoAnswer>0</enableAutoAnswer><participantNotification>1"
    "</participantNotification><fullScreenVideo>0</fullScreenVideo><logoutOnUserHangup>0"
    "</logoutOnUserHangup></endpointBehavior><authToken>t-1</authToken><portalVersion>21.4.0"
    "</portalVersion><jwtToken>eyJhbGciOiJIUzI1NiJ9.e30.sig</jwtToken><refreshToken>r-1"
    "</refreshToken></LogInResponse>" SOAP_CLOSE;

// A room search answer of 20 rooms.
const std::string& RoomSearch() {
  // The lambda runs once, on the first call. The string is static, so the c_str() pointer that
  // Document hands out stays valid until the program exits.
  static const std::string text = [] {
    std::string s = SOAP_OPEN
        "<SearchRoomsResponse xmlns=\"" USER_NS
        "\"><query>team</query>"
        "<queryField>name</queryField><start>0</start><limit>20</limit><sortBy>name</sortBy>"
        "<sortDir>ASC</sortDir><total>20</total>";
    // The number makes each room's entityID, name and extension distinct: room 7 gets extension
    // 1007 and owner 97, room 12 gets 10012 and 912. The loop count has to agree with the total
    // and limit written above.
    for (int i = 0; i < 20; ++i) {
      const std::string n = std::to_string(i);
      s += "<Room><entityID>" + n + "</entityID><name>team" + n + "</name><displayName>Team " + n +
           "</displayName><extension>100" + n + "</extension><description>Room " + n +
           "</description><ownerEntityID>9" + n +
           "</ownerEntityID><ownerName>Ann</ownerName>"
           "<type>public</type><pinned>false</pinned><locked>false</locked><enabled>true</enabled>"
           "<isInMyContacts>false</isInMyContacts></Room>";
    }
    return s + "</SearchRoomsResponse>" SOAP_CLOSE;
  }();
  return text;
}

// The index must be 0 to 3, in the order guest, CAC, user, room search. A further text needs an
// entry here and an Arg on each of the three BENCHMARK lines. The array itself is local, but its
// pointers refer to static storage and outlive the call.
const char* Document(int64_t i) {
  const char* const documents[] = {kGuestLogIn, kCacLogIn, kUserLogIn, RoomSearch().c_str()};
  return documents[i];
}

// A plain integer, not an atomic: the rows ask for no extra benchmark threads, and counting adds
// little to the time measured.
uint64_t g_allocations = 0;
JexAllocator* g_inner = nullptr;
// Counts the request before passing it on, so a failed allocation counts as well. Deallocations
// are forwarded uncounted.
void* CountingAllocate(JexAllocator*, JexSizeT size) {
  ++g_allocations;
  return JexAllocatorAllocate(g_inner, size);
}
void CountingDeallocate(JexAllocator*, void* p, JexSizeT size) {
  JexAllocatorDeallocate(g_inner, p, size);
}
JexAllocator* Counting() {
  static JexAllocator a;
  // g_inner doubles as the "already set up" flag. It keeps pointing at the original allocator
  // while the copy gets the counting functions; were it to point at the copy, CountingAllocate
  // would call itself without end. Copying the whole struct first carries over the fields that
  // aren't replaced.
  if (g_inner == nullptr) {
    g_inner = JexMemoryGetAllocator();  // the heap: usable before any module is started
    a = *g_inner;
    a.allocate = &CountingAllocate;
    a.deallocate = &CountingDeallocate;
  }
  return &a;
}

void BM_PortalParse(benchmark::State& state) {
  JexAllocator* a = Counting();
  JexString text;
  JexStringConstructCStr(&text, Document(state.range(0)), a);
  // Taken after the input string is built, so that string's own allocation stays out of the
  // figure.
  uint64_t before = g_allocations;
  for (auto _ : state) {
    // Each iteration creates and deletes a whole envelope, so the time covers releasing the tree
    // too. On a failed parse the loop is left with break, not return, so the text is still
    // destructed below.
    JexPortalSoapEnvelopeType* env = JexPortalSoapEnvelopeCreateFromXml(&text, 1, a);
    if (env == nullptr) {
      state.SkipWithError("the envelope did not parse");
      break;
    }
    JexPortalSoapEnvelopeDelete(env);
  }
  // kAvgIterations divides the value by the iteration count: 52000 allocations over 1000
  // iterations show as 52.
  state.counters["allocs/doc"] =
      benchmark::Counter((double)(g_allocations - before), benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.length);
  JexStringDestruct(&text);
}
BENCHMARK(BM_PortalParse)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

void BM_PortalWrite(benchmark::State& state) {
  JexAllocator* a = Counting();
  JexString text;
  JexStringConstructCStr(&text, Document(state.range(0)), a);
  JexPortalSoapEnvelopeType* env = JexPortalSoapEnvelopeCreateFromXml(&text, 1, a);
  // The text goes as soon as the envelope exists, yet the loop below goes on reading the envelope,
  // so the envelope must not depend on the text's storage.
  JexStringDestruct(&text);
  if (env == nullptr) {
    state.SkipWithError("the envelope did not parse");
    return;
  }
  uint64_t before = g_allocations;
  for (auto _ : state) {
    // A new, empty string each time, so every iteration pays for growing the output from nothing;
    // a reused one could keep its buffer and hide those allocations.
    JexString out;
    JexStringConstructDefault(&out, a);
    if (!JexPortalSoapEnvelopeEncodeRoot(env, 0, &out)) state.SkipWithError("write failed");
    JexStringDestruct(&out);
  }
  state.counters["allocs/doc"] =
      benchmark::Counter((double)(g_allocations - before), benchmark::Counter::kAvgIterations);
  JexPortalSoapEnvelopeDelete(env);
}
BENCHMARK(BM_PortalWrite)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

void BM_Libxml2ParseTree(benchmark::State& state) {
  const char* text = Document(state.range(0));
  // The length is measured once, before the timed loop inside the helper, and passed on as a batch
  // of one document, so allocs/doc means the same as in the rows above.
  jexbench::Libxml2ParseTree(state, text, strlen(text), "envelope.xml");
}
BENCHMARK(BM_Libxml2ParseTree)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
