// Token accounts and login targets.
#include "jex/zelkaclient/user/zelkausertoken.h"

#include <string.h>

#include "jex/utils/jexbase64.h"
#include "jex/utils/jexstr.h"
#include "jex/zelkaclient/core/zelkaapi_impl.h"

namespace {

// A host goes into a URI as it is: nothing that would end or change it.
bool HostUsable(const char* host) {
  // The loop refuses the first byte that would break the URI text. "a b" fails at the blank, since
  // every byte up to 0x20 is covered by one comparison, and 0x7f is named apart because it lies
  // above that range.
  if (host == nullptr || *host == '\0') return false;
  for (const char* p = host; *p != '\0'; ++p) {
    // Without the unsigned type a byte above 0x7f could be negative where char is signed, and
    // would then be refused as if it were a control character.
    unsigned char c = (unsigned char)*p;
    if (c <= ' ' || c == 0x7f || c == '/' || c == '?' || c == '#' || c == '@' || c == '\\')
      return false;
  }
  return true;
}

}  // namespace

bool ZelkaUserTokenGetAccount(const char* token, JexString* account) {
  // Cleared before the first check, so each refusal leaves the output empty.
  JexStringClear(account);
  if (token == nullptr || *token == '\0') return false;
  JexString decoded;
  JexStringConstructDefault(&decoded, account->allocator);
  bool ok = JexBase64DecodeToString(token, strlen(token), &decoded) && decoded.length > 0;
  if (ok) {
    // Texts 1 and 2 must each end in a NUL inside the decoded bytes.
    const char* bytes = decoded.text;
    const char* end = bytes + decoded.length;
    // For the decoded bytes "a@b", NUL, "u@c", NUL, "pw" (10 in all) first is at index 3 and
    // second at index 7, so the account is the 3 bytes from index 4. When the first NUL is the
    // last byte, the second search covers 0 bytes and finds nothing.
    const char* first = static_cast<const char*>(memchr(bytes, '\0', decoded.length));
    const char* second =
        first == nullptr ? nullptr
                         : static_cast<const char*>(memchr(first + 1, '\0', end - (first + 1)));
    ok = second != nullptr &&
         JexStringAssignCStrLen(account, first + 1, (JexSizeT)(second - (first + 1))) != nullptr;
  }
  // Reached on success and failure alike: the buffer holds everything the token decoded to, not
  // just the account.
  ZelkaStringWipeDestruct(&decoded);
  if (!ok) JexStringClear(account);
  return ok;
}

bool ZelkaUserTenantTokenUserName(const char* token, const char* host, JexString* userName) {
  JexStringClear(userName);
  if (!HostUsable(host)) return false;
  JexString account;
  JexStringConstructDefault(&account, userName->allocator);
  bool ok = ZelkaUserTokenGetAccount(token, &account);
  // The last "@" is the one looked for, so an earlier one inside the node part stays. A failed
  // read gives null here and shares the path of an account without "@".
  const char* at = ok ? strrchr(JexStringGetCStr(&account), '@') : nullptr;
  ok = at != nullptr;
  if (ok) {
    JexSizeT where = (JexSizeT)(at - account.text);
    // Replaced in place, one character for another, so the length stays right: "alice@dom" becomes
    // "alice_dom" at index 5, and with host "h" the result is "alice_dom@h".
    account.text[where] = '_';
    ok = JexStringAssign(userName, &account) != nullptr &&
         JexStringAppendChar(userName, '@') != nullptr &&
         JexStringAppendCStr(userName, host) != nullptr;
  }
  ZelkaStringWipeDestruct(&account);
  // An append may fail after the account was already assigned; the partial name must not reach the
  // caller.
  if (!ok) JexStringClear(userName);
  return ok;
}

void ZelkaUserLoginTargetConstruct(ZelkaUserLoginTarget* target, JexAllocator* allocator) {
  target->path = ZELKA_USERLOGINPATH_None;
  target->port = 0;
  JexStringConstructDefault(&target->uri, allocator);
  JexStringConstructDefault(&target->latencyUrl, allocator);
}

void ZelkaUserLoginTargetDestruct(ZelkaUserLoginTarget* target) {
  JexStringDestruct(&target->latencyUrl);
  JexStringDestruct(&target->uri);
}

bool ZelkaUserLoginTargetBuild(ZelkaUserLoginTarget* target, const char* scheme, const char* host,
                               uint32_t port) {
  // Everything from an earlier build is reset first, so a target can be built again and a refusal
  // leaves nothing stale.
  target->path = ZELKA_USERLOGINPATH_None;
  target->port = 0;
  JexStringClear(&target->uri);
  JexStringClear(&target->latencyUrl);
  if (!HostUsable(host) || port > 65535) return false;
  bool ok = true;
  if (scheme == nullptr || *scheme == '\0' || JexStrCaseCmp(scheme, "wss") == 0) {
    target->port = port == 0 ? 443 : port;
    ok = JexStringAssignFormatted(&target->uri, "wss://%s:%u/ws-xmpp", host, target->port) &&
         JexStringAssignFormatted(&target->latencyUrl, "https://%s:%u/static/poolreflectors.json",
                                  host, target->port);
    // The path is set even when a text failed; the shared rollback at the end takes it back.
    target->path = ZELKA_USERLOGINPATH_XmppWss;
  } else if (JexStrCaseCmp(scheme, "ws") == 0) {
    target->port = port == 0 ? 5280 : port;
    ok = JexStringAssignFormatted(&target->uri, "ws://%s:%u/ws-xmpp", host, target->port);
    target->path = ZELKA_USERLOGINPATH_XmppWs;
  } else if (JexStrCaseCmp(scheme, "xmpp") == 0) {
    target->port = port == 0 ? 5222 : port;
    ok = JexStringAssignFormatted(&target->uri, "xmpp:%s:%u", host, target->port);
    target->path = ZELKA_USERLOGINPATH_Xmpp;
  } else if (JexStrCaseCmp(scheme, "https") == 0) {
    target->port = port == 0 ? 443 : port;
    ok = JexStringAssignFormatted(&target->uri, "https://%s:%u/.well-known/host-meta", host,
                                  target->port);
    target->path = ZELKA_USERLOGINPATH_XmppHostMeta;
  } else if (JexStrCaseCmp(scheme, "v") == 0) {
    // No default port and no URI here: port 0 stays 0 and both texts stay empty.
    target->port = port;
    target->path = ZELKA_USERLOGINPATH_Portal;
  } else {
    // No rollback is needed, as the target is still in its reset state.
    return false;
  }
  if (!ok) {
    target->path = ZELKA_USERLOGINPATH_None;
    JexStringClear(&target->uri);
    JexStringClear(&target->latencyUrl);
  }
  return ok;
}
