/*
 * Puts a TLS layer over another transport: it fills the transport and socket plug-in tables and
 * passes the plain network work on to the lower plug-in. Settings travel one way: the address
 * setters write them into a JexCsTlsAddressInfo, and creating a socket turns that record into an
 * SSL_CTX plus copied fields. The transport's lock guards the list of incoming connections still
 * in their handshake, which the accept timer, socket destruction and transport destruction take
 * entries from. The transport has to exist before its addresses and sockets, and is destructed
 * after them.
 */
#include "jex/transport/tls/jexcstlstransport.h"

#include <openssl/err.h>
#include <string.h>

#include <mutex>

#include "jex/transport/tls/jexcstlscert.h"
#include "jex/transport/tls/jexcstlstransport_impl.h"
#include "jex/transport/tls/jexcsutils.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexos.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextimermanager.h"
#include "jex/os/jextime.h"
#include "jex/transport/jextransportplugininline.h"
#include "jex/utils/jexbase64.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexutils.h"

namespace {

// The accept timer fires once per period and drops handshakes that have reached the maximum age,
// here two periods. A connection therefore lives somewhat longer than the limit: with checks at 5,
// 10 and 15 (in units of 1000000000), one created at 1 is aged 9 at the second check and goes at
// the third, aged 14.
const JexTime kAcceptCheckPeriod = 5000000000LL;
const JexTime kAcceptMaximumAge = 10000000000LL;

// The slot under which a connection is stored in its SSL object. It is one per process, shared by
// the transports, and stays -1 until the first transport is constructed.
int g_connectionIndex = -1;
std::once_flag g_connectionIndexOnce;
int32_t g_tlsCounter = 0;

// The timer thread of the connect time-outs of transports built without a
// timer manager: started by the first such transport that needs it, ended
// with the last one.
std::mutex g_sharedTimersMutex;
// Counts the transports using g_sharedTimers, guarded by the mutex above. With two of them it goes
// 0, 1 (constructed), 2, 1, 0 (destructed).
int32_t g_sharedTimersUsers = 0;
JexTimerManager g_sharedTimers;

// Each successful call needs one ReleaseSharedTimers_. The count rises only after the manager has
// been constructed, so a failed call leaves it at 0, needs no release, and the next caller tries
// again.
JexTimerManager* AcquireSharedTimers_() {
  std::lock_guard<std::mutex> lock(g_sharedTimersMutex);
  if (g_sharedTimersUsers == 0 &&
      JexTimerManagerConstruct(&g_sharedTimers, "TlsTimers", JexThreadGetNormalPriority(), 1,
                               JexMemoryGetAllocator()) == nullptr) {
    JEX_LOG_ERROR(JexCsTlsGetLogCategory(), "TLS connect timer thread could not be started.");
    return nullptr;
  }
  ++g_sharedTimersUsers;
  return &g_sharedTimers;
}

// The manager is destructed with the mutex still held. A transport that asks for it at that moment
// waits, finds the count at 0 and constructs it anew, rather than getting one that is being taken
// down.
void ReleaseSharedTimers_() {
  std::lock_guard<std::mutex> lock(g_sharedTimersMutex);
  if (--g_sharedTimersUsers == 0) JexTimerManagerDestruct(&g_sharedTimers);
}

// Fetching the category is what sets it up, so an invalid one makes this entry of the table report
// failure.
bool TlsCategoryStart_(void) { return JexCsTlsGetLogCategory() != JEX_LOGCATEGORY_INVALID; }
void TlsCategoryStop_(void) { JexCsTlsResetLogCategory(); }

const JexInitTableEntry kTlsTable[] = {
    {&JexUtilsInitialize, &JexUtilsUninitialize, "JexUtils"},
    {&JexOsInitialize, &JexOsUninitialize, "JexOs"},
    {&JexTransportInitialize, &JexTransportUninitialize, "JexTransport"},
    {&JexCsUtilsInitialize, &JexCsUtilsUninitialize, "JexCsUtils"},
    {&TlsCategoryStart_, &TlsCategoryStop_, "JexCsTls"},
};

// The handle of a transport is the address of its plugIn field, which points to transportTable.
// The cast back relies on that field being the first member of JexCsTlsTransport.
JexCsTlsTransport* Transport_(JexTransportPlugIn** plugIn) { return (JexCsTlsTransport*)plugIn; }

// The TLS information of an address made by a TLS transport; byName
// recognises the transport by its plug-in name, otherwise by its address
// type being exactly "TLS".
JexCsTlsAddressInfo* Info_(const JexTransportAddress* address, bool byName) {
  // Incomplete addresses give null, which the setters turn into false and the getters into null.
  // The flag and the pointer are both checked, because DestructAddressPlugInData_ clears the
  // pointer and leaves the flag set.
  if (address == nullptr || address->plugIn == nullptr || *address->plugIn == nullptr)
    return nullptr;
  if ((address->flags & JEX_TRANSPORTADDRESS_PLUGINDATA) == 0 || address->plugInData == nullptr)
    return nullptr;
  const JexTransportPlugIn* t = *address->plugIn;
  // Both branches require the name prefix, since it is what shows that plugInData really is a
  // JexCsTlsAddressInfo before the cast below. Without byName the address type has to match as
  // well: an address of a transport constructed with the type "TLS2" passes with byName and gives
  // null without it.
  if (byName) {
    const char* name = t->getName != nullptr ? t->getName(address->plugIn) : nullptr;
    if (name == nullptr || strncmp(name, "JexCsTls/", 9) != 0) return nullptr;
  } else {
    const char* type = t->getAddressType != nullptr ? t->getAddressType(address->plugIn) : nullptr;
    if (type == nullptr || strcmp(type, "TLS") != 0) return nullptr;
    const char* name = t->getName != nullptr ? t->getName(address->plugIn) : nullptr;
    if (name == nullptr || strncmp(name, "JexCsTls/", 9) != 0) return nullptr;
  }
  return (JexCsTlsAddressInfo*)address->plugInData;
}

// Gives the strings of the record an index, so that constructing, copying and destructing them can
// be plain loops. The index is not checked and has to lie in 0 to 9. A string added here also
// needs kInfoStringCount raised and a message at the same position in kInfoStringFailures.
JexString* InfoStrings_(JexCsTlsAddressInfo* info, int i) {
  JexString* all[] = {&info->certificate, &info->privateKey,    &info->privateKeyPassword,
                      &info->caPem,       &info->authorityList, &info->hostName,
                      &info->cipherList,  &info->preSharedKey,  &info->pskIdentity,
                      &info->pskHint};
  return all[i];
}
const int kInfoStringCount = 10;
const char* const kInfoStringFailures[] = {
    "TlsTransportAddressCreate: Could not construct the cert string.",
    "TlsTransportAddressCreate: Could not construct the private key string.",
    "TlsTransportAddressCreate: Could not construct the password string.",
    "TlsTransportAddressCreate: Could not construct the authority list string.",
    "TlsTransportAddressCreate: Could not construct the authority list string.",
    "TlsTransportAddressCreate: Could not construct the host name string.",
    "TlsTransportAddressCreate: Could not construct the cipher list string.",
    "TlsTransportAddressCreate: Could not construct the pre-shared key string.",
    "TlsTransportAddressCreate: Could not construct the pre-shared key identity string.",
    "TlsTransportAddressCreate: Could not construct the pre-shared key hint string.",
};

// Expects a fully built record: the ten strings and the lower address are destructed
// unconditionally. The record is given back to the allocator stored in it, which need not be the
// one of the transport at hand.
void InfoFree_(JexCsTlsAddressInfo* info) {
  for (int i = 0; i < kInfoStringCount; ++i) JexStringDestruct(InfoStrings_(info, i));
  JexTransportAddressDestruct(&info->lowerAddress);
  JexAllocatorDeallocate(info->allocator, info, sizeof(*info));
}

// A fresh information record: strings empty, verification on, old TLS off.
JexCsTlsAddressInfo* InfoNew_(JexAllocator* allocator, const JexTransportAddress* lower,
                              JexTransportPlugIn** lowerPlugIn) {
  JexLogCategory category = JexCsTlsGetLogCategory();
  JexCsTlsAddressInfo* info =
      (JexCsTlsAddressInfo*)JexAllocatorAllocate(allocator, sizeof(JexCsTlsAddressInfo));
  if (info == nullptr) {
    JEX_LOG_ERROR(category, "TlsTransportAddressCreate: JexAllocatorAllocate failed.");
    return nullptr;
  }
  // Leaves startTls and remoteCertRequiredIncoming false; the settings that start as true are set
  // at the end.
  memset((void*)info, 0, sizeof(*info));
  info->allocator = allocator;
  // A given lower address is copied, so the caller still owns the one it passed in. Without one,
  // the record gets a default address of the lower plug-in.
  JexTransportAddress* made =
      lower != nullptr ? JexTransportAddressConstructCopy(&info->lowerAddress, lower)
                       : JexTransportAddressConstructDefault(&info->lowerAddress, lowerPlugIn);
  if (made == nullptr) {
    JEX_LOG_ERROR(category, "TlsTransportAddressCreate: TransportAddressConstruct failed.");
    JexAllocatorDeallocate(allocator, info, sizeof(*info));
    return nullptr;
  }
  // On a failure the strings built so far are destructed backwards. If index 5 fails, the host
  // name message is logged, the inner loop runs from 4 down to 0, and the lower address and the
  // memory follow. The failed string itself is not destructed.
  for (int i = 0; i < kInfoStringCount; ++i) {
    if (JexStringConstructDefault(InfoStrings_(info, i), allocator) == nullptr) {
      JEX_LOG_ERROR(category, "%s", kInfoStringFailures[i]);
      while (i-- > 0) JexStringDestruct(InfoStrings_(info, i));
      JexTransportAddressDestruct(&info->lowerAddress);
      JexAllocatorDeallocate(allocator, info, sizeof(*info));
      return nullptr;
    }
  }
  // Outgoing connections verify the peer and its host name unless a setter turns that off; a
  // certificate from incoming peers is asked for only on request.
  info->remoteCertRequiredOutgoing = true;
  info->verifyHostName = true;
  info->disableOldTls = true;
  return info;
}

// Hands the record over to the address, which owns it from here on. Data already attached is
// released first, through the plug-in that made it. Flags and plugInData are read before they are
// written, so they must hold defined values even when the address is still being constructed.
void Attach_(JexTransportAddress* address, JexCsTlsAddressInfo* info) {
  if ((address->flags & JEX_TRANSPORTADDRESS_PLUGINDATA) != 0 && address->plugInData != nullptr) {
    const JexTransportPlugIn* t = address->plugIn != nullptr ? *address->plugIn : nullptr;
    if (t != nullptr && t->destructAddressPlugInData != nullptr)
      t->destructAddressPlugInData(address->plugIn, address, address->plugInData);
  }
  address->plugInData = info;
  address->flags |= JEX_TRANSPORTADDRESS_PLUGINDATA;
}

// A null value means "clear this setting", so a later call of a setter can take back what an
// earlier one stored.
bool AssignOrClear_(JexString* target, const JexString* value) {
  if (value == nullptr) return JexStringAssignCStr(target, "") != nullptr;
  return JexStringAssign(target, value) != nullptr;
}

// --- transport table ---------------------------------------------------

JexTransportAddress* ConstructDefaultAddress_(JexTransportPlugIn** plugIn,
                                              JexTransportAddress* address) {
  JexCsTlsTransport* t = Transport_(plugIn);
  return JexCsTlsTransportAddressCreate(address, t, nullptr, t->allocator) ? address : nullptr;
}

JexTransportAddress* ConstructAddressFromSocketAddress_(JexTransportPlugIn** plugIn,
                                                        JexTransportAddress* address,
                                                        const JexSocketAddress* socketAddress) {
  // The lower address is a temporary: JexCsTlsTransportAddressCreate copies it into the new
  // record, so it is destructed here on success and failure alike. The host name stays empty,
  // since a socket address carries none.
  JexCsTlsTransport* t = Transport_(plugIn);
  JexTransportAddress lower;
  if (JexTransportAddressConstructFromSocketAddress(&lower, t->lower, socketAddress) == nullptr)
    return nullptr;
  bool ok = JexCsTlsTransportAddressCreate(address, t, &lower, t->allocator);
  JexTransportAddressDestruct(&lower);
  return ok ? address : nullptr;
}

JexTransportAddress* ConstructAddressFromString_(JexTransportPlugIn** plugIn,
                                                 JexTransportAddress* address, const char* text,
                                                 JexSizeT length) {
  // The lower plug-in parses the whole text, port included, and decides whether it is valid. The
  // host name is then cut out of the same text separately, because the lower address need not keep
  // it.
  JexCsTlsTransport* t = Transport_(plugIn);
  JexTransportAddress lower;
  if (JexTransportAddressConstructFromName(&lower, t->lower, text, length) == nullptr)
    return nullptr;
  bool ok = JexCsTlsTransportAddressCreate(address, t, &lower, t->allocator);
  JexTransportAddressDestruct(&lower);
  if (!ok) return nullptr;
  // The host name is the text before the port: after a bracketed IPv6
  // literal (brackets kept), else up to the first ":".
  JexSizeT end = length;
  // Starting the search at the bracket skips the colons inside an IPv6 literal. For "[::1]:443"
  // the bracket is at 4 and the colon at 5, which gives "[::1]"; for "example.org:443" the colon
  // at 11 gives "example.org". Without a colon the whole text is the host name. The text is
  // searched by length, so it needs no terminator.
  const char* close = (const char*)memchr(text, ']', length);
  const char* from = close != nullptr ? close : text;
  const char* colon = (const char*)memchr(from, ':', length - (JexSizeT)(from - text));
  if (colon != nullptr) end = (JexSizeT)(colon - text);
  // The record was attached by the call above. From here on a failure has to destruct the whole
  // address, which releases the record with it.
  JexCsTlsAddressInfo* info = (JexCsTlsAddressInfo*)address->plugInData;
  if (JexStringAssignCStrLen(&info->hostName, text, end) == nullptr) {
    JEX_LOG_ERROR(JexCsTlsGetLogCategory(),
                  "TlsTransportAddressCreate: Could not construct the host name string.");
    JexTransportAddressDestruct(address);
    return nullptr;
  }
  return address;
}

bool CopyAddressPlugInData_(JexTransportPlugIn** plugIn, JexTransportAddress* destination,
                            const JexTransportAddress*, const void* data) {
  // Makes a deep copy, so that source and copy can be changed and destructed independently. The
  // destination is written only at the very end; if a string cannot be copied, the new record is
  // freed and the destination is left as it was.
  JexCsTlsTransport* t = Transport_(plugIn);
  const JexCsTlsAddressInfo* source = (const JexCsTlsAddressInfo*)data;
  JexCsTlsAddressInfo* info = InfoNew_(t->allocator, &source->lowerAddress, t->lower);
  if (info == nullptr) return false;
  for (int i = 0; i < kInfoStringCount; ++i) {
    if (JexStringAssign(InfoStrings_(info, i), InfoStrings_((JexCsTlsAddressInfo*)source, i)) ==
        nullptr) {
      InfoFree_(info);
      return false;
    }
  }
  // InfoNew_ has filled the flags with defaults, so they are carried over one by one. A flag added
  // to the record needs a line here, or copies of an address silently fall back to its default.
  info->remoteCertRequiredIncoming = source->remoteCertRequiredIncoming;
  info->remoteCertRequiredOutgoing = source->remoteCertRequiredOutgoing;
  info->verifyHostName = source->verifyHostName;
  info->disableOldTls = source->disableOldTls;
  info->startTls = source->startTls;
  destination->plugInData = info;
  destination->flags |= JEX_TRANSPORTADDRESS_PLUGINDATA;
  return true;
}

// The pointer is cleared so that a second pass finds nothing left to free. Null data is accepted.
void DestructAddressPlugInData_(JexTransportPlugIn**, JexTransportAddress* address, void* data) {
  if (data != nullptr) InfoFree_((JexCsTlsAddressInfo*)data);
  address->plugInData = nullptr;
}

JexSizeT AddressToString_(JexTransportPlugIn** plugIn, const JexTransportAddress* address,
                          char* buffer, JexSizeT size) {
  JexCsTlsTransport* t = Transport_(plugIn);
  const JexCsTlsAddressInfo* info = (address->flags & JEX_TRANSPORTADDRESS_PLUGINDATA) != 0
                                        ? (const JexCsTlsAddressInfo*)address->plugInData
                                        : nullptr;
  // A TLS address prints as its lower address, with nothing that marks it as TLS. The lower
  // plug-in formats it if it can; otherwise the socket address is used when there is one.
  if (info != nullptr && *t->lower != nullptr && (*t->lower)->addressToString != nullptr)
    return (*t->lower)->addressToString(t->lower, &info->lowerAddress, buffer, size);
  if (info != nullptr && (info->lowerAddress.flags & JEX_TRANSPORTADDRESS_SOCKETADDRESS) != 0)
    return JexSocketAddressToString(&info->lowerAddress.socketAddress, buffer, size);
  // With nothing to print the result is an empty string of length 0. A buffer of size 0 is not
  // touched, not even for the terminator.
  if (size > 0) buffer[0] = 0;
  return 0;
}

const char* GetAddressType_(JexTransportPlugIn** plugIn) {
  return JexStringGetCStr(&Transport_(plugIn)->addressType);
}
const char* GetName_(JexTransportPlugIn** plugIn) {
  return JexStringGetCStr(&Transport_(plugIn)->plugInName);
}
bool Yes_(JexTransportPlugIn**) { return true; }
bool No_(JexTransportPlugIn**) { return false; }
// TLS adds no relay of its own, so the answer is that of the lower transport, or false if it
// offers no such function.
bool IsRelayed_(JexTransportPlugIn** plugIn) {
  JexTransportPlugIn** lower = Transport_(plugIn)->lower;
  return *lower != nullptr && (*lower)->isRelayed != nullptr && (*lower)->isRelayed(lower);
}

// --- socket table --------------------------------------------------------

JexCsTlsSocket* Socket_(JexTransportSocket* socket) { return (JexCsTlsSocket*)socket; }

// Precedence is a property of the network socket below. False also means that the lower plug-in
// does not support it, in which case value is not written.
bool GetSocketPrecedence_(JexTransportSocket* socket, int32_t* value) {
  JexTransportSocket* lower = Socket_(socket)->lowerSocket;
  if (lower->plugIn->getPrecedence == nullptr) return false;
  return lower->plugIn->getPrecedence(lower, value);
}

bool SetSocketPrecedence_(JexTransportSocket* socket, int32_t dscpClass) {
  JexTransportSocket* lower = Socket_(socket)->lowerSocket;
  if (lower->plugIn->setPrecedence == nullptr) return false;
  return lower->plugIn->setPrecedence(lower, dscpClass);
}

// The handle is compared, not the type: the remote address has to come from this very transport
// instance. That also justifies the cast of its plugInData. The question itself goes to the lower
// socket, with the lower address it understands.
bool CanConnectTo_(JexTransportSocket* socket, const JexTransportAddress* remote) {
  JexCsTlsSocket* s = Socket_(socket);
  if (remote == nullptr || remote->plugIn != JexCsTlsTransportGetPlugIn(s->transport)) return false;
  const JexCsTlsAddressInfo* info = (const JexCsTlsAddressInfo*)remote->plugInData;
  if (info == nullptr || s->lowerSocket->plugIn->canConnectTo == nullptr) return false;
  return s->lowerSocket->plugIn->canConnectTo(s->lowerSocket, &info->lowerAddress);
}

// Called by OpenSSL while it decrypts the private key file; the return value is the length of the
// pass phrase. An unset password gives 0. One that does not fit is cut to leave room for the
// terminator: with a size of 5, a password of 6 characters is copied as its first 4 and 4 is
// returned.
int JexCsTlsTransportOpenSslPasswordCb(char* buffer, int size, int, void* userData) {
  if (size <= 0) return 0;
  buffer[0] = 0;
  const JexString* password = (const JexString*)userData;
  if (password == nullptr) return 0;
  JexSizeT n = JexStringGetLength(password);
  if (n > (JexSizeT)(size - 1)) n = (JexSizeT)(size - 1);
  memcpy(buffer, JexStringGetCStr(password), n);
  buffer[n] = 0;
  return (int)n;
}

void JexCsTlsTransportOpenSslLogMsgCb(int writeFlag, int, int, const void* bytes, size_t length,
                                      SSL*, void*) {
  JexCsTlsLogRawSentOrReceiveMsg(writeFlag != 0, bytes, length, JexAllocatorGetDefault());
}

bool CopySocketStrings_(JexCsTlsSocket* s, const JexCsTlsAddressInfo* info,
                        JexAllocator* allocator) {
  // The two arrays run in parallel, so a string added to one needs its source at the same position
  // in the other. The copies let the socket outlive the address it was created from.
  JexString* targets[] = {&s->cipherList, &s->preSharedKey, &s->pskIdentity, &s->pskHint};
  const JexString* sources[] = {&info->cipherList, &info->preSharedKey, &info->pskIdentity,
                                &info->pskHint};
  for (int i = 0; i < 4; ++i) {
    // Undoes the copies made so far, so that after a false return the caller has no strings to
    // destruct.
    if (JexStringConstructCopy(targets[i], sources[i]) == nullptr) {
      while (i-- > 0) JexStringDestruct(targets[i]);
      return false;
    }
  }
  (void)allocator;
  return true;
}

void DestroySocketStrings_(JexCsTlsSocket* s) {
  JexStringDestruct(&s->cipherList);
  // The key leaves no copy behind in freed memory.
  OPENSSL_cleanse((void*)JexStringGetCStr(&s->preSharedKey), JexStringGetLength(&s->preSharedKey));
  JexStringDestruct(&s->preSharedKey);
  JexStringDestruct(&s->pskIdentity);
  JexStringDestruct(&s->pskHint);
}

// Whether two cipher lists hold the same suites in the same order.
bool SameCiphers_(STACK_OF(SSL_CIPHER) * a, STACK_OF(SSL_CIPHER) * b) {
  // Comparing pointers is enough, as OpenSSL hands out the same SSL_CIPHER object for the same
  // suite. Order counts because it expresses preference: the same two suites swapped are a
  // different list.
  int n = sk_SSL_CIPHER_num(a);
  if (n != sk_SSL_CIPHER_num(b)) return false;
  for (int i = 0; i < n; ++i)
    if (sk_SSL_CIPHER_value(a, i) != sk_SSL_CIPHER_value(b, i)) return false;
  return true;
}

// Gives the context the cipher list of the socket's connections, so that
// a connection need not build its own: the outgoing one, which serves the
// incoming ones too when both select the same suites (or the incoming one
// when only that is valid). Building lists is left to the connections,
// which report an invalid one, when none fits.
void PresetCiphers_(JexCsTlsSocket* s, SSL_CTX* context) {
  // Leaves its result in s->contextCiphers: index 0 tells that the context's list suits outgoing
  // connections, index 1 that it suits incoming ones. Both start as false, so an early return
  // simply makes the connections build their own lists.
  JexAllocator* allocator = s->transport->allocator;
  JexString in, out;
  if (!JexCsTlsTransportBuildCipherList(s, true, &in, allocator)) return;
  if (!JexCsTlsTransportBuildCipherList(s, false, &out, allocator)) {
    JexStringDestruct(&in);
    return;
  }
  // The context holds a single list and the next call replaces it. The incoming selection is
  // therefore duplicated before the outgoing one is tried; null means that the incoming list was
  // not valid.
  STACK_OF(SSL_CIPHER)* incoming = nullptr;
  if (SSL_CTX_set_cipher_list(context, JexStringGetCStr(&in)) == 1)
    incoming = sk_SSL_CIPHER_dup(SSL_CTX_get_ciphers(context));
  // The outgoing list goes in last, so it is the one that stays. If both texts select the same
  // suites, both flags become true; if they differ, incoming connections set their own list.
  if (SSL_CTX_set_cipher_list(context, JexStringGetCStr(&out)) == 1) {
    s->contextCiphers[0] = true;
    s->contextCiphers[1] = incoming != nullptr &&
                           SameCiphers_(incoming, SSL_CTX_get_ciphers(context));
  } else if (incoming != nullptr) {
    // The outgoing list was refused, so the incoming one is set once more to make sure that the
    // context holds it when the flag says so.
    s->contextCiphers[1] = SSL_CTX_set_cipher_list(context, JexStringGetCStr(&in)) == 1;
  }
  sk_SSL_CIPHER_free(incoming);
  // A refused list is no error at this point. Its entry must not stay in the thread's error queue,
  // where a later call could take it for its own failure.
  ERR_clear_error();
  JexStringDestruct(&out);
  JexStringDestruct(&in);
}

// Configures the socket's OpenSSL context from the local address.
bool JexCsTlsTransportOpenSslSocketCreate(JexCsTlsSocket* s, const JexCsTlsAddressInfo* info,
                                          JexSocketStatus* status) {
  JexLogCategory category = JexCsTlsGetLogCategory();
  char error[256];
  // TLS_method negotiates the version and serves both directions, which is needed as one context
  // is used for incoming and outgoing connections.
  SSL_CTX* context = SSL_CTX_new_ex(nullptr, nullptr, TLS_method());
  if (context == nullptr) {
    JEX_LOG_ERROR(category, "TLS Socket %p (base %p) SSL_CTX_new failed (err:%s)", (void*)s,
                  (void*)&s->base, JexCsTlsTransportOpenSslGetLastErrStr(error, sizeof(error)));
    *status = JEX_CSTLS_STATUS_CTX_NEW;
    OPENSSL_thread_stop();
    return false;
  }
  // Clearing this option makes outgoing connections refuse servers that do not support secure
  // renegotiation, whatever the library's default is.
  SSL_CTX_clear_options(context, SSL_OP_LEGACY_SERVER_CONNECT);
  uint64_t options = SSL_OP_NO_SSLv3 | SSL_OP_CIPHER_SERVER_PREFERENCE |
                     SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION;
  if (info->disableOldTls) options |= SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1;
  SSL_CTX_set_options(context, options);
  // Set in both cases, so that a minimum taken from the system's OpenSSL configuration does not
  // decide. With disableOldTls the lowest version is TLS 1.2, otherwise TLS 1.0.
  SSL_CTX_set_min_proto_version(context, info->disableOldTls ? TLS1_2_VERSION : TLS1_VERSION);
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
  s->remoteCertRequiredIncoming = info->remoteCertRequiredIncoming;
  s->remoteCertRequiredOutgoing = info->remoteCertRequiredOutgoing;
  s->verifyHostName = info->verifyHostName;
  // From here on the socket owns strings. Each later failure has to pass through
  // DestroySocketStrings_, which the common failure block below does.
  if (!CopySocketStrings_(s, info, s->transport->allocator)) {
    JEX_LOG_ERROR(category, "TLS Socket %p (base %p) could not construct cipher list string",
                  (void*)s, (void*)&s->base);
    *status = JEX_CSTLS_STATUS_INTERNAL;
    SSL_CTX_free(context);
    OPENSSL_thread_stop();
    return false;
  }
  // Later steps record their failure here instead of returning, so that strings and context are
  // released in one place.
  JexSocketStatus failure = JEX_SOCKETSTATUS_OK;
  // Trust comes from the first source that is set: the authority file, then the PEM text, then the
  // platform's store. The sources are not combined. A platform store that cannot be loaded is an
  // error only if a certificate is required in one of the directions; otherwise the socket is
  // created without trusted roots.
  const bool anyRequired = info->remoteCertRequiredIncoming || info->remoteCertRequiredOutgoing;
  if (!JexStringIsEmpty(&info->authorityList)) {
    // This pass over the file serves the debug log alone. The trust is loaded by
    // SSL_CTX_load_verify_locations below, which opens the file again and reports it if it is
    // missing, so a failed open is ignored here.
    if (JexLogIsEnabled(JEX_LOGLEVEL_DEBUG, category)) {
      BIO* file = BIO_new_file(JexStringGetCStr(&info->authorityList), "r");
      JexString text;
      if (file != nullptr && JexStringConstructDefault(&text, s->transport->allocator) != nullptr) {
        char chunk[4096];
        int n;
        while ((n = BIO_read(file, chunk, sizeof(chunk))) > 0)
          JexStringAppendCStrLen(&text, chunk, (JexSizeT)n);
        JexCsTlsTransportEnumerateCertificates(&text, nullptr, false);
        JexStringDestruct(&text);
      }
      BIO_free(file);
      ERR_clear_error();
    }
    if (SSL_CTX_load_verify_locations(context, JexStringGetCStr(&info->authorityList), nullptr) !=
        1) {
      JEX_LOG_ERROR(
          category,
          "TLS Socket %p (base %p) could not load specified certificate authority list from %s (err:%s)",
          (void*)s, (void*)&s->base, JexStringGetCStr(&info->authorityList),
          JexCsTlsTransportOpenSslGetLastErrStr(error, sizeof(error)));
      failure = JEX_CSTLS_STATUS_TRUST_LOAD;
    }
  } else if (!JexStringIsEmpty(&info->caPem)) {
    if (!JexCsTlsTransportEnumerateCertificates(&info->caPem, context, true)) {
      // The text itself may be long; the count of bytes says enough.
      JEX_LOG_ERROR(category,
                    "TLS Socket %p (base %p) could not load certificate authority string: %s",
                    (void*)s, (void*)&s->base, JexStringGetCStr(&info->caPem));
      failure = JEX_CSTLS_STATUS_TRUST_LOAD;
    }
  } else if (!JexCsTlsTransportLoadPlatformCA(context) && anyRequired) {
    JEX_LOG_ERROR(
        category,
        "TLS Socket %p (base %p) requires certificate authority list when remote certificate required",
        (void*)s, (void*)&s->base);
    failure = JEX_CSTLS_STATUS_NO_TRUST;
  }
  if (failure == JEX_SOCKETSTATUS_OK && !JexStringIsEmpty(&info->certificate)) {
    // The certificate goes in before the key, because OpenSSL then checks that the key belongs to
    // it: a key of another certificate fails here rather than in the first handshake. Without a
    // certificate, a configured private key is not looked at.
    if (SSL_CTX_use_certificate_chain_file(context, JexStringGetCStr(&info->certificate)) != 1) {
      JEX_LOG_ERROR(category,
                    "TLS Socket %p (base %p) could not load specified certificate from %s (err:%s)",
                    (void*)s, (void*)&s->base, JexStringGetCStr(&info->certificate),
                    JexCsTlsTransportOpenSslGetLastErrStr(error, sizeof(error)));
      failure = JEX_CSTLS_STATUS_CERTIFICATE;
    } else {
      SSL_CTX_set_default_passwd_cb(context, &JexCsTlsTransportOpenSslPasswordCb);
      // OpenSSL passes this pointer to the callback as userData, and the callback reads it as a
      // JexString.
      SSL_CTX_set_default_passwd_cb_userdata(context, (void*)&info->privateKeyPassword);
      int loaded = SSL_CTX_use_PrivateKey_file(context, JexStringGetCStr(&info->privateKey),
                                               SSL_FILETYPE_PEM);
      // The pass phrase belongs to the address: the context keeps no pointer to it.
      SSL_CTX_set_default_passwd_cb_userdata(context, nullptr);
      if (loaded != 1) {
        JEX_LOG_ERROR(
            category,
            "TLS Socket %p (base %p) could not load specified private key from %s (err:%s)",
            (void*)s, (void*)&s->base, JexStringGetCStr(&info->privateKey),
            JexCsTlsTransportOpenSslGetLastErrStr(error, sizeof(error)));
        failure = JEX_CSTLS_STATUS_PRIVATE_KEY;
      }
    }
  }
  // Undoes everything done so far. s->context has not been set yet, so the caller has just the
  // socket base and the memory left to release.
  if (failure != JEX_SOCKETSTATUS_OK) {
    *status = failure;
    DestroySocketStrings_(s);
    SSL_CTX_free(context);
    OPENSSL_thread_stop();
    return false;
  }
  SSL_CTX_set_msg_callback(context, &JexCsTlsTransportOpenSslLogMsgCb);
  PresetCiphers_(s, context);
  s->context = context;
  // Frees the data OpenSSL keeps for the calling thread, as the failure paths do too. If the
  // thread uses OpenSSL again, the data is set up anew.
  OPENSSL_thread_stop();
  return true;
}

void JexCsTlsTransportAcceptListCheck(JexTimer*, void* data) {
  JexCsTlsTransport* t = (JexCsTlsTransport*)data;
  JEX_LOG_DEBUG(JexCsTlsGetLogCategory(), "AcceptListCheck: checking for expired connections");
  // Runs before the lock is taken, since the expiry enters the same lock itself and destroys
  // connections outside it.
  JexCsTlsTransportExpireAccepting(t, kAcceptMaximumAge);
  JexCriticalSectionEnter(&t->lock);
  // The timer is started again after each run. The flag is tested under the lock because
  // JexCsTlsTransportDestruct sets it under the lock and stops the timer afterwards: either the
  // restart comes first and is stopped, or the flag is seen and there is no restart.
  if (!t->destructing) JexTimerStart(&t->acceptTimer, kAcceptCheckPeriod);
  JexCriticalSectionLeave(&t->lock);
}

}  // namespace

// Meaningful once a transport has been constructed; before that it returns -1, which is no valid
// index.
int JexCsTlsGetConnectionIndex(void) { return g_connectionIndex; }

// Chooses the timer manager on first use, so a transport that never asks for one starts no shared
// thread. The choice is made under the lock, which keeps two threads from both counting as shared
// users. If the shared manager cannot be had, null is returned, nothing is recorded, and the next
// call tries again.
JexTimerManager* JexCsTlsTransportGetConnectTimers(JexCsTlsTransport* t) {
  JexCriticalSectionEnter(&t->lock);
  if (t->connectTimers == nullptr) {
    t->connectTimers = t->timerManager != nullptr ? t->timerManager : AcquireSharedTimers_();
    // Remembers that a shared use was counted, so that JexCsTlsTransportDestruct gives back
    // exactly that one and never touches a manager supplied by the caller.
    t->sharedConnectTimers = t->timerManager == nullptr && t->connectTimers != nullptr;
  }
  JexTimerManager* timers = t->connectTimers;
  JexCriticalSectionLeave(&t->lock);
  return timers;
}

bool JexCsTlsTransportSetConnectTimeout(JexCsTlsTransport* t, JexTime timeout) {
  // Zero and negative values are refused and the present time-out stays, so there is no value that
  // means "no time-out".
  if (t == nullptr || timeout <= 0) return false;
  JexCriticalSectionEnter(&t->lock);
  t->connectTimeout = timeout;
  JexCriticalSectionLeave(&t->lock);
  return true;
}

bool JexCsTlsInitialize(void) {
  return JexInitTableInitializeCounted(kTlsTable, JEX_INITTABLE_COUNT(kTlsTable), &g_tlsCounter);
}

void JexCsTlsUninitialize(void) {
  JexInitTableUninitializeCounted(kTlsTable, JEX_INITTABLE_COUNT(kTlsTable), &g_tlsCounter);
}

// The memory belongs to the caller, and t is returned on success. Each failure path destructs what
// was built before it, so after null there is nothing to destruct. The lower plug-in and the timer
// manager are borrowed and have to outlive the transport.
JexCsTlsTransport* JexCsTlsTransportConstruct(JexCsTlsTransport* t, const char* addressType,
                                              JexTransportPlugIn** lower,
                                              JexTimerManager* timerManager,
                                              JexAllocator* allocator) {
  if (t == nullptr || lower == nullptr || allocator == nullptr) return nullptr;
  JexLogCategory category = JexCsTlsGetLogCategory();
  // The index is requested once per process. If that request fails, it is not repeated: the index
  // stays negative and later constructions fail at the check below as well.
  std::call_once(g_connectionIndexOnce, [] {
    g_connectionIndex = SSL_get_ex_new_index(0, (void*)"ConnPtr index", nullptr, nullptr, nullptr);
  });
  if (g_connectionIndex < 0) {
    JEX_LOG_ERROR(category, "TlsTransportConstruct: OpenSslInitialize failed.");
    return nullptr;
  }
  memset((void*)t, 0, sizeof(*t));
  if (JexStringConstructCStr(&t->addressType, addressType != nullptr ? addressType : "TLS",
                             allocator) == nullptr) {
    JEX_LOG_ERROR(category, "TlsTransportConstruct: StringConstructCStr of addressType failed.");
    return nullptr;
  }
  // A lower plug-in without a name function contributes an empty text, which gives the name
  // "JexCsTls/". Info_ recognises addresses by this prefix, so it has to match the one tested
  // there.
  const char* lowerName =
      (*lower != nullptr && (*lower)->getName != nullptr) ? (*lower)->getName(lower) : "";
  if (JexStringConstructFormatted(&t->plugInName, allocator, "%s/%s", "JexCsTls", lowerName) ==
      nullptr) {
    JEX_LOG_ERROR(category, "TlsTransportConstruct: StringConstructCStr of plugInName failed.");
    JexStringDestruct(&t->addressType);
    return nullptr;
  }
  JexTransportPlugInConstruct(
      &t->transportTable, &JexCsTlsTransportCreateSocket, nullptr, &JexCsTlsTransportDestroySocket,
      &ConstructDefaultAddress_, &ConstructAddressFromSocketAddress_, &ConstructAddressFromString_,
      &CopyAddressPlugInData_, &DestructAddressPlugInData_, &AddressToString_, &GetAddressType_,
      &GetName_, &Yes_, &No_, &No_, &IsRelayed_);
  JexTransportSocketPlugInConstruct(
      &t->socketTable, &JexCsTlsTransportSocketStart, nullptr, &JexCsTlsTransportSocketStop,
      &JexCsTlsTransportSocketCreateConnection, &JexCsTlsTransportSocketDestroyConnection,
      &JexCsTlsTransportSocketGetLocalAddress, nullptr, nullptr, nullptr, nullptr,
      &GetSocketPrecedence_, &SetSocketPrecedence_, &CanConnectTo_);
  JexCsTlsTransportFillConnectionTable(&t->connectionTable);
  JexCsTlsTransportFillReceiverTable(&t->receiverTable);
  // Makes &t->plugIn usable as the transport's handle: following it once leads to the table filled
  // above.
  t->plugIn = &t->transportTable;
  t->lower = lower;
  t->timerManager = timerManager;
  t->connectTimeout = JEX_CSTLS_DEFAULT_CONNECT_TIMEOUT;
  t->allocator = allocator;
  if (JexCriticalSectionConstruct(&t->lock) == nullptr) {
    JEX_LOG_ERROR(category, "TlsTransportConstruct: MutexConstruct failed.");
    JexStringDestruct(&t->plugInName);
    JexStringDestruct(&t->addressType);
    return nullptr;
  }
  // Without a timer manager there is no accept timer and so no periodic expiry; stalled handshakes
  // then stay listed until JexCsTlsTransportExpireAccepting is called or their socket or the
  // transport goes.
  if (timerManager != nullptr &&
      JexTimerConstruct(&t->acceptTimer, &JexCsTlsTransportAcceptListCheck, t, timerManager) ==
          nullptr) {
    JEX_LOG_ERROR(category, "TlsTransportConstruct: TimerConstruct failed.");
    JexCriticalSectionDestruct(&t->lock);
    JexStringDestruct(&t->plugInName);
    JexStringDestruct(&t->addressType);
    return nullptr;
  }
  JEX_LOG_INFO(category, "TLS Transport %p constructed (addressType:%s, cleanupTimer:%s)", (void*)t,
               JexStringGetCStr(&t->addressType), timerManager != nullptr ? "Y" : "N");
  // Started last, since the callback uses the lock and the list and may run at once.
  if (timerManager != nullptr) JexTimerStart(&t->acceptTimer, kAcceptCheckPeriod);
  return t;
}

void JexCsTlsTransportDestruct(JexCsTlsTransport* t) {
  if (t == nullptr) return;
  JEX_LOG_INFO(JexCsTlsGetLogCategory(), "Destructing TLS Transport %p", (void*)t);
  JexCriticalSectionEnter(&t->lock);
  // Has to be set before the timer is stopped, or a check under way could start it again after the
  // stop. It also makes JexCsTlsTransportExpireAccepting return without touching the list.
  t->destructing = true;
  JexCriticalSectionLeave(&t->lock);
  if (t->timerManager != nullptr) JexTimerStop(&t->acceptTimer);
  // Takes one connection at a time from the head and destroys it after leaving the lock. Starting
  // again at the head means that no pointer into the list is kept while the lock is open.
  for (;;) {
    JexCriticalSectionEnter(&t->lock);
    JexCsTlsConnection* c = t->acceptFirst;
    if (c != nullptr) JexCsTlsTransportAcceptListRemove(t, c);
    JexCriticalSectionLeave(&t->lock);
    if (c == nullptr) break;
    JexCsTlsTransportConnectionDestroy(c);
  }
  if (t->timerManager != nullptr) JexTimerDestruct(&t->acceptTimer);
  // Comes after the loop, since the connections' time-outs may run on these timers. Other
  // transports can still be using the shared manager, so this gives back one use and does not
  // necessarily end it.
  if (t->sharedConnectTimers) ReleaseSharedTimers_();
  JexCriticalSectionDestruct(&t->lock);
  JexStringDestruct(&t->plugInName);
  JexStringDestruct(&t->addressType);
}

// A null lowerAddress gives the record a default lower address. On false the address is unchanged;
// on true it owns the new record, and one it held before has been released.
bool JexCsTlsTransportAddressCreate(JexTransportAddress* address, JexCsTlsTransport* t,
                                    const JexTransportAddress* lowerAddress,
                                    JexAllocator* allocator) {
  JexCsTlsAddressInfo* info = InfoNew_(allocator, lowerAddress, t->lower);
  if (info == nullptr) return false;
  Attach_(address, info);
  return true;
}

bool JexCsTlsTransportAddressSetTlsInfo(JexTransportAddress* address, const JexString* certificate,
                                        const JexString* privateKey,
                                        const JexString* privateKeyPassword,
                                        const JexString* authorityList, const JexString* caPem,
                                        bool remoteCertRequiredIncoming,
                                        bool remoteCertRequiredOutgoing) {
  JexCsTlsAddressInfo* info = Info_(address, true);
  if (info == nullptr) return false;
  JexLogCategory category = JexCsTlsGetLogCategory();
  // Certificate and private key are paths of files, read when a socket is created. They are set or
  // cleared as a group: a certificate needs a key, and without a certificate a key or password
  // passed in is ignored.
  if (certificate != nullptr) {
    if (JexStringAssign(&info->certificate, certificate) == nullptr) {
      JEX_LOG_ERROR(category,
                    "TlsTransportAddressSetTlsInfo: StringAssign failed for certificate.");
      return false;
    }
    if (privateKey == nullptr) {
      JEX_LOG_ERROR(
          category,
          "TlsTransportAddressSetTlsInfo: Failed - private key required with certificate.");
      return false;
    }
    if (JexStringAssign(&info->privateKey, privateKey) == nullptr) {
      JEX_LOG_ERROR(category,
                    "TlsTransportAddressSetTlsInfo: StringAssign failed for private key.");
      return false;
    }
    // A null password clears the stored one, so that the password of an earlier key is not applied
    // to the new one.
    if (!AssignOrClear_(&info->privateKeyPassword, privateKeyPassword)) {
      JEX_LOG_ERROR(category,
                    "TlsTransportAddressSetTlsInfo: StringAssign failed for private key password.");
      return false;
    }
  } else {
    JexStringAssignCStr(&info->certificate, "");
    JexStringAssignCStr(&info->privateKey, "");
    JexStringAssignCStr(&info->privateKeyPassword, "");
  }
  // Both may be set, but creating a socket then uses authorityList and ignores caPem.
  if (!AssignOrClear_(&info->authorityList, authorityList)) {
    JEX_LOG_ERROR(category,
                  "TlsTransportAddressSetTlsInfo: StringAssign failed for authority list.");
    return false;
  }
  if (!AssignOrClear_(&info->caPem, caPem)) {
    JEX_LOG_ERROR(category,
                  "TlsTransportAddressSetTlsInfo: StringAssign failed for authority list.");
    return false;
  }
  info->remoteCertRequiredIncoming = remoteCertRequiredIncoming;
  info->remoteCertRequiredOutgoing = remoteCertRequiredOutgoing;
  return true;
}

bool JexCsTlsTransportAddressSetTlsCipherList(JexTransportAddress* address,
                                              const JexString* cipherList) {
  // The text is stored without being checked. Whether it names usable suites shows when it is
  // handed to OpenSSL. A null list clears the setting.
  JexCsTlsAddressInfo* info = Info_(address, true);
  if (info == nullptr) return false;
  if (!AssignOrClear_(&info->cipherList, cipherList)) {
    JEX_LOG_ERROR(JexCsTlsGetLogCategory(),
                  "TlsTransportAddressSetTlsCipherList: StringAssign failed for cipher list.");
    return false;
  }
  return true;
}

bool JexCsTlsTransportAddressSetVerifyHostName(JexTransportAddress* address) {
  JexCsTlsAddressInfo* info = Info_(address, true);
  if (info == nullptr) return false;
  info->verifyHostName = true;
  return true;
}

// Concerns outgoing connections; what is asked of incoming peers is set by
// JexCsTlsTransportAddressSetTlsInfo. Like the other setters it changes the address alone: a
// socket created earlier has its own copy of the flags.
bool JexCsTlsTransportAddressSetVerification(JexTransportAddress* address, bool verifyPeer,
                                             bool verifyHostName) {
  JexCsTlsAddressInfo* info = Info_(address, true);
  if (info == nullptr) return false;
  info->remoteCertRequiredOutgoing = verifyPeer;
  info->verifyHostName = verifyHostName;
  return true;
}

bool JexCsTlsTransportAddressSetDisableOldTls(JexTransportAddress* address, bool disable) {
  JexCsTlsAddressInfo* info = Info_(address, true);
  if (info == nullptr) return false;
  // Read when a socket is created, where true sets TLS 1.2 as the lowest version and false allows
  // TLS 1.0.
  info->disableOldTls = disable;
  return true;
}

bool JexCsTlsTransportAddressSetStartTls(JexTransportAddress* address, bool startTls) {
  JexCsTlsAddressInfo* info = Info_(address, true);
  if (info == nullptr) return false;
  info->startTls = startTls;
  return true;
}

bool JexCsTlsTransportAddressSetTlsPreSharedKey(JexTransportAddress* address, const JexString* key,
                                                const JexString* identity, const JexString* hint) {
  // Without byName, so the address type has to be exactly "TLS".
  JexCsTlsAddressInfo* info = Info_(address, false);
  if (info == nullptr) return false;
  JexLogCategory category = JexCsTlsGetLogCategory();
  // A null key switches the pre-shared key off altogether: identity and hint go with it, whatever
  // was passed for them.
  if (key == nullptr) {
    // Wiped before the assignment, while pointer and length still describe the old key; afterwards
    // its bytes could remain in memory that is out of reach.
    OPENSSL_cleanse((void*)JexStringGetCStr(&info->preSharedKey),
                    JexStringGetLength(&info->preSharedKey));
    JexStringAssignCStr(&info->preSharedKey, "");
    JexStringAssignCStr(&info->pskIdentity, "");
    JexStringAssignCStr(&info->pskHint, "");
    return true;
  }
  if (!AssignOrClear_(&info->pskIdentity, identity)) {
    JEX_LOG_ERROR(category,
                  "TlsTransportAddressSetTlsPreSharedKey: StringAssign failed for pskIdentity.");
    return false;
  }
  if (!AssignOrClear_(&info->pskHint, hint)) {
    JEX_LOG_ERROR(category,
                  "TlsTransportAddressSetTlsPreSharedKey: StringAssign failed for pskHint.");
    return false;
  }
  OPENSSL_cleanse((void*)JexStringGetCStr(&info->preSharedKey),
                  JexStringGetLength(&info->preSharedKey));
  JexStringAssignCStr(&info->preSharedKey, "");
  // An empty key is accepted: identity and hint have been stored and no key is set.
  if (JexStringIsEmpty(key)) return true;
  // The key is given as Base64 and stored as the raw bytes it stands for: "AQID" becomes the three
  // bytes 1, 2 and 3. The old key has been removed by now, so text that does not decode leaves the
  // address without a key.
  if (!JexBase64DecodeToString(JexStringGetCStr(key), JexStringGetLength(key),
                               &info->preSharedKey)) {
    JEX_LOG_ERROR(
        category,
        "TlsTransportAddressSetTlsPreSharedKey: JexBase64Decode failed for preSharedKey.");
    return false;
  }
  return true;
}

bool JexCsTlsTransportAddressSetHostName(JexTransportAddress* address, const JexString* hostName) {
  JexCsTlsAddressInfo* info = Info_(address, false);
  if (info == nullptr) return false;
  // Replaces the name cut out of the address text, for instance when the address holds a number
  // but the peer is known by a name. A null name clears it.
  if (!AssignOrClear_(&info->hostName, hostName)) {
    JEX_LOG_ERROR(JexCsTlsGetLogCategory(),
                  "TlsTransportAddressSetHostName: StringAssign failed for host name.");
    return false;
  }
  return true;
}

const JexString* JexCsTlsTransportAddressGetAuthorityList(const JexTransportAddress* address) {
  JexCsTlsAddressInfo* info = Info_(address, false);
  // Points into the address's own record, not to a copy: it is valid while the address lives and
  // shows later changes by the setters. The same holds for the two getters below.
  return info != nullptr ? &info->authorityList : nullptr;
}

const JexString* JexCsTlsTransportAddressGetCaPem(const JexTransportAddress* address) {
  JexCsTlsAddressInfo* info = Info_(address, false);
  return info != nullptr ? &info->caPem : nullptr;
}

const JexString* JexCsTlsTransportAddressGetHostName(const JexTransportAddress* address) {
  JexCsTlsAddressInfo* info = Info_(address, true);
  return info != nullptr ? &info->hostName : nullptr;
}

JexTransportSocket* JexCsTlsTransportCreateSocket(JexTransportPlugIn** plugIn,
                                                  const JexTransportAddress* local,
                                                  JexSocketStatus* status) {
  JexSocketStatus localStatus = JEX_SOCKETSTATUS_OK;
  // Lets the code below and the functions it calls write a status without testing for null each
  // time.
  if (status == nullptr) status = &localStatus;
  JexCsTlsTransport* t = Transport_(plugIn);
  JexLogCategory category = JexCsTlsGetLogCategory();
  // The address has to come from this same transport instance, because its plugInData is cast
  // without a further check and its lower address is given to this transport's lower plug-in.
  if (local == nullptr || local->plugIn != plugIn ||
      (local->flags & JEX_TRANSPORTADDRESS_PLUGINDATA) == 0 || local->plugInData == nullptr) {
    JEX_LOG_ERROR(category, "TlsTransportCreateSocket: Address not created by this transport.");
    *status = JEX_CSTLS_STATUS_FOREIGN_ADDRESS;
    return nullptr;
  }
  const JexCsTlsAddressInfo* info = (const JexCsTlsAddressInfo*)local->plugInData;
  JexCsTlsSocket* s = (JexCsTlsSocket*)JexAllocatorAllocate(t->allocator, sizeof(JexCsTlsSocket));
  if (s == nullptr) {
    JEX_LOG_ERROR(category, "TlsTransportCreateSocket: JexAllocatorAllocate failed.");
    *status = JEX_CSTLS_STATUS_NO_MEMORY;
    return nullptr;
  }
  // The zeros matter: closing starts as false, context as null and both contextCiphers flags as
  // false.
  memset((void*)s, 0, sizeof(*s));
  s->transport = t;
  // handOff is what the lower socket sees as its receiver once the socket is started. It lies
  // inside the socket, so the socket must not be freed while the lower one can still deliver.
  s->handOff.table = &t->receiverTable;
  s->handOff.transport = t;
  if (JexTransportSocketConstructBase(&s->base, &t->socketTable) == nullptr) {
    JEX_LOG_ERROR(category, "TlsTransportCreateSocket: SocketConstructBase failed.");
    *status = JEX_CSTLS_STATUS_SEMAPHORE;
    JexAllocatorDeallocate(t->allocator, s, sizeof(*s));
    return nullptr;
  }
  // Cleans up its own strings and context when it fails, which is why this path releases just the
  // base and the memory, while the next one releases the strings and the context too.
  if (!JexCsTlsTransportOpenSslSocketCreate(s, info, status)) {
    JEX_LOG_ERROR(category, "TlsTransportCreateSocket: OpenSslSocketCreate failed (statusCode=%d).",
                  (int)*status);
    JexTransportSocketDestructBase(&s->base);
    JexAllocatorDeallocate(t->allocator, s, sizeof(*s));
    return nullptr;
  }
  // Done last, so that the lower transport is not asked for a socket when the certificate or trust
  // settings are unusable. Its own status is passed through to the caller.
  s->lowerSocket = (*t->lower)->createSocket(t->lower, &info->lowerAddress, status);
  if (s->lowerSocket == nullptr) {
    JEX_LOG_ERROR(category,
                  "TlsTransportCreateSocket: TransportCreateSocket failed (statusCode=%d).",
                  (int)*status);
    DestroySocketStrings_(s);
    SSL_CTX_free(s->context);
    JexTransportSocketDestructBase(&s->base);
    JexAllocatorDeallocate(t->allocator, s, sizeof(*s));
    return nullptr;
  }
  JEX_LOG_INFO(category, "TLS Socket %p (base %p) created", (void*)s, (void*)&s->base);
  return &s->base;
}

void JexCsTlsTransportDestroySocket(JexTransportPlugIn** plugIn, JexTransportSocket* socket) {
  JexCsTlsTransport* t = Transport_(plugIn);
  JexCsTlsSocket* s = Socket_(socket);
  // Null and sockets of another transport are ignored, and nothing is released for them.
  if (s == nullptr || s->transport != t) return;
  JEX_LOG_INFO(JexCsTlsGetLogCategory(), "Destroying TLS socket %p (base %p)", (void*)s,
               (void*)&s->base);
  // Incoming connections still in their handshake belong to no owner yet:
  // they go with their socket, before the receiver record they use does.
  // The lower socket stops accepting first (waiting for an accept under
  // way), so that none joins after the sweep; connections finishing their
  // handshake from now on are dropped instead of handed to the owner, and
  // one being handed over right now is waited for (it is the owner's then).
  if (s->lowerSocket->plugIn->stop != nullptr) s->lowerSocket->plugIn->stop(s->lowerSocket);
  JexCriticalSectionEnter(&t->lock);
  s->closing = true;
  JexCriticalSectionLeave(&t->lock);
  for (;;) {
    // Reset on each round, because it describes the list as found in that round alone.
    bool handingOver = false;
    JexCriticalSectionEnter(&t->lock);
    JexCsTlsConnection* c = t->acceptFirst;
    // Stops at the first connection of this socket that can be taken. Connections of other sockets
    // are passed over; those of this one being announced are passed over as well but noted. The
    // search starts from the head each time, as the list may change while the lock is open.
    while (c != nullptr && (c->socket != s || c->announcing)) {
      if (c->socket == s) handingOver = true;
      c = c->acceptNext;
    }
    if (c != nullptr) JexCsTlsTransportAcceptListRemove(t, c);
    JexCriticalSectionLeave(&t->lock);
    if (c != nullptr) {
      JexCsTlsTransportConnectionDestroy(c);
    } else if (handingOver) {
      // Gives the thread that is handing over time to finish; the list is then looked at again.
      // The call thus blocks until no connection of this socket is listed any more.
      JexThreadSleep(1000000);
    } else {
      break;
    }
  }
  (*t->lower)->destroySocket(t->lower, s->lowerSocket);
  // The connections that used the strings and the context through this socket, and the lower
  // socket, are gone by now.
  DestroySocketStrings_(s);
  SSL_CTX_free(s->context);
  OPENSSL_thread_stop();
  JexTransportSocketDestructBase(&s->base);
  JexAllocatorDeallocate(t->allocator, s, sizeof(*s));
}

bool JexCsTlsTransportSocketStart(JexTransportSocket* socket, JexTransportReceiver receiver,
                                  JexSocketStatus* status) {
  JexCsTlsSocket* s = Socket_(socket);
  JEX_LOG_INFO(JexCsTlsGetLogCategory(), "TLS socket %p (base %p) starting", (void*)s,
               (void*)&s->base);
  // Stored before the lower socket starts, because a connection can come in before the start call
  // returns and then needs the upper receiver. The release order makes sure that a thread which
  // sees the pointer also sees what was written before it.
  __atomic_store_n(&s->handOff.upper, receiver, __ATOMIC_RELEASE);
  return JexTransportSocketStart(s->lowerSocket, (JexTransportReceiver)&s->handOff, status);
}

void JexCsTlsTransportSocketStop(JexTransportSocket* socket) {
  JexCsTlsSocket* s = Socket_(socket);
  JEX_LOG_INFO(JexCsTlsGetLogCategory(), "TLS socket %p (base %p) stopping", (void*)s,
               (void*)&s->base);
  // The reverse of the start: first no more deliveries from below, then the receiver is cleared.
  // The other way round, a connection arriving in between would find no receiver.
  if (s->lowerSocket->plugIn->stop != nullptr) s->lowerSocket->plugIn->stop(s->lowerSocket);
  __atomic_store_n(&s->handOff.upper, (JexTransportReceiver) nullptr, __ATOMIC_RELEASE);
}

bool JexCsTlsTransportSocketGetLocalAddress(JexTransportSocket* socket,
                                            JexTransportAddress* address) {
  JexCsTlsSocket* s = Socket_(socket);
  JexCsTlsTransport* t = s->transport;
  if (address == nullptr || s->lowerSocket->plugIn->getLocalAddress == nullptr) return false;
  // Owned by this function until it is moved into the result. Each failure path after its
  // construction therefore destructs it.
  JexTransportAddress lower;
  if (JexTransportAddressConstructDefault(&lower, t->lower) == nullptr) return false;
  if (!s->lowerSocket->plugIn->getLocalAddress(s->lowerSocket, &lower)) {
    JexTransportAddressDestruct(&lower);
    return false;
  }
  bool ok = JexTransportAddressConstructDefault(address, JexCsTlsTransportGetPlugIn(t)) != nullptr;
  if (ok) {
    // The lower address moves into the new TLS information.
    JexCsTlsAddressInfo* info = (JexCsTlsAddressInfo*)address->plugInData;
    // The default lower address made with the record is released first, since the assignment
    // overwrites it bit by bit. After that the record owns what lower refers to, so lower is not
    // destructed on this path.
    JexTransportAddressDestruct(&info->lowerAddress);
    info->lowerAddress = lower;
    // Copies the socket address to the outer address too, so that code reading the address
    // directly finds host and port without knowing about the TLS record.
    if ((lower.flags & JEX_TRANSPORTADDRESS_SOCKETADDRESS) != 0)
      JexTransportAddressSetSocketAddress(address, &lower.socketAddress);
    return true;
  }
  JexTransportAddressDestruct(&lower);
  return false;
}

JexSizeT JexCsTlsTransportGetAcceptListLength(JexCsTlsTransport* t) {
  // Walks the list under the lock. The number can be out of date as soon as the lock is left, so
  // it suits statistics and tests rather than decisions.
  JexCriticalSectionEnter(&t->lock);
  JexSizeT n = 0;
  for (JexCsTlsConnection* c = t->acceptFirst; c != nullptr; c = c->acceptNext) ++n;
  JexCriticalSectionLeave(&t->lock);
  return n;
}

// Works in two steps: overdue connections are unlinked and marked closed under the lock, then
// destroyed after it has been left, so that slow teardown does not hold up new connections. A
// maximumAge of 0 takes every connection still in its handshake.
void JexCsTlsTransportExpireAccepting(JexCsTlsTransport* t, JexTime maximumAge) {
  JexCsTlsConnection* expired = nullptr;  // chained through acceptNext
  JexCriticalSectionEnter(&t->lock);
  if (t->destructing) {
    JexCriticalSectionLeave(&t->lock);
    return;
  }
  JexTime now = JexTimeGetCurrentMonotonicTime();
  // Only connections still in their handshake expire; one past it leaves
  // the list by itself once its owner has it.
  JexCsTlsConnection* next = nullptr;
  // Relies on the list being in order of creation, oldest first, so the walk ends at the first
  // connection that is too young. With a limit of 10 and ages 12, 11 and 4, the first two are
  // examined and the third ends the loop.
  for (JexCsTlsConnection* c = t->acceptFirst; c != nullptr && now - c->creationTime >= maximumAge;
       c = next) {
    // Read before the entry is unlinked, because acceptNext is reused below for the chain of
    // expired ones.
    next = c->acceptNext;
    // The connection's lock is taken inside the transport's. Code that needs both has to keep this
    // order, or two threads can block each other.
    JexCriticalSectionEnter(&c->lock);
    bool accepting = c->state == JEX_CSTLS_STATE_ACCEPTING && !c->announcing;
    // Set in the same locked section as the test, so the state cannot change in between. A thread
    // that takes the connection's lock later finds it closed and not accepting.
    if (accepting) c->state = JEX_CSTLS_STATE_CLOSED;
    JexCriticalSectionLeave(&c->lock);
    if (accepting) {
      JexCsTlsTransportAcceptListRemove(t, c);
      c->acceptNext = expired;
      expired = c;
    }
  }
  JexCriticalSectionLeave(&t->lock);
  // The chain is private to this call, so it needs no lock. The link is read before the connection
  // is destroyed and cleared so that the connection no longer points to another one.
  while (expired != nullptr) {
    JexCsTlsConnection* next = expired->acceptNext;
    expired->acceptNext = nullptr;
    JexCsTlsTransportConnectionDestroy(expired);
    expired = next;
  }
}
