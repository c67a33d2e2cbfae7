// The API boundary's shared machinery: handle blocks of API objects, the
// head of every object's private record, and the checks and conversions the
// exports use. Internal to the library; applications include ZelkaClient.h.
#ifndef JEX_ZELKACLIENT_CORE_ZELKAAPI_H
#define JEX_ZELKACLIENT_CORE_ZELKAAPI_H

#include <type_traits>
#include <utility>

#include "zelkaexport.h"
#include "jex/os/jexlog.h"
#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexstring.h"
#include "jex/zelkaclient/core/zelkaapihandles.h"

// The category of the API boundary's own diagnostics (bad arguments from the
// application). Registered on first use; registration by name is idempotent.
JexLogCategory ZelkaApiGetLogCategory_(void);

// Argument checks of the exports: true when the pointer is set; otherwise
// the reason is logged at ERROR ("<api>: the <what> is null") and the
// export returns its failure value.
bool ZelkaApiCheckArgument_(const void* pointer, const char* api, const char* what);
// A text of the application's that goes out in an XML stanza: true when XML
// can carry every byte of it (and for a null text); otherwise the reason is
// logged at ERROR under `category` ("<api>: the <what> is not sent: byte
// <n> (0x<b>) is no character XML can carry") and nothing may be sent.
bool ZelkaApiTextCanBeSent_(JexLogCategory category, const char* text, const char* api,
                            const char* what);
inline bool ZelkaApiCheckRecord_(const void* record, const char* api) {
  return ZelkaApiCheckArgument_(record, api, "record");
}
// A count handed in must be 0 or more. A negative count is refused before
// anything is allocated or changed (logged at ERROR).
bool ZelkaApiCheckCount_(int32_t count, const char* api);
// An enumeration value handed in must be one of the enumeration's count
// values (0 to count - 1); anything else is refused (logged at ERROR, the
// record unchanged), so that no field ever holds an undefined value.
bool ZelkaApiCheckEnumeration_(int32_t value, int32_t count, const char* api, const char* type);

// A text Set: builds a temporary string from the C text with the heap
// allocator and assigns it to the field. A null text changes nothing.
void ZelkaApiSetText_(JexString* field, const char* text, const char* api);
// The C text of a callback's string argument; "" for a null argument.
const char* ZelkaApiTextOf_(const JexString* text, const char* api);
// What an operation export returns for a framework string result: its text,
// or "" when the plain function gave none.
const char* ZelkaApiTextResult_(const JexString* text);

// Element arrays handed out by Get...ArrayNative: count pointer-sized
// entries from the heap allocator, behind one hidden word that keeps the
// count, so that an array is always freed whole with the size it was
// allocated with. Free takes the application's count only as a check: a
// negative count or one that differs from the array's own is logged at
// ERROR and the array is freed all the same.
void** ZelkaApiElementArrayAllocate_(JexSizeT count);
// Lends the handle blocks an array's entries point at: until the innermost
// callback of the thread returns, or, outside callbacks, until the array
// is freed.
void ZelkaApiElementArrayLendHandles_(void** array, JexSizeT count);
void ZelkaApiFreeElementArray_(void* array, int32_t count, const char* api);

// Handles. The application holds an id of the handle table for every
// handle a construct or copy export gave it (zelkaapihandles.h); the blocks
// a callback or a vector lends it are the library's own handle blocks,
// recognised by the registry of lent blocks (ZelkaApiLendBlock_) for as
// long as they are lent, never by the pointer's value. Every export
// resolves the handles it is given before anything reads them
// (ZELKA_API_HANDLES); a stale, forged or unknown id, and a pointer that is
// neither an id nor a block lent now (one kept past its callback, or made
// up), is refused with one ERROR line per value ("<api>: the handle ..."),
// however often it is passed again.
ZelkaApiHandleTable* ZelkaApiHandles_(void);
// The registry of lent blocks: a block is lent from its first lend to its
// last unlend (a block lent twice, by nested callbacks, counts twice).
// Unlend takes the registry's lock, so that an export that found the block
// lent has copied its reference before the block can go.
void ZelkaApiLendBlock_(const JexSharedVoidPtr* block);
void ZelkaApiUnlendBlock_(const JexSharedVoidPtr* block);
bool ZelkaApiBlockIsLent_(const JexSharedVoidPtr* block);
// Lends the block until the innermost lend scope of the calling thread ends
// (a vector's element handed out inside a callback); false, nothing lent,
// when the thread runs no callback.
bool ZelkaApiLendInScope_(const JexSharedVoidPtr* block);
// Lends a handle block an object or record holds and an export returns (a
// room's user, a user's endpoint, a generation diff's participant) while
// its holder lives: it stays good while its object does, as before, until
// the holder forgets it (ZelkaApiForgetLent_); returns the block.
const JexSharedVoidPtr* ZelkaApiLendHeld_(const JexSharedVoidPtr* block);
// The memory that holds a block lent by ZelkaApiLendHeld_ goes (its record
// or object is destructed): the block is no longer taken, whatever was
// lent, so that a block later made at the same address is not taken for it.
void ZelkaApiForgetLent_(const JexSharedVoidPtr* block);
// A block from the heap allocator for a constructor to fill, and its
// release; the reference it holds is handed out with ZelkaApiHandleHandOut_.
JexSharedVoidPtr* ZelkaApiHandleAllocate_(void);
void ZelkaApiHandleFree_(JexSharedVoidPtr* handle);
// Moves the reference in *reference (left empty) into the table and returns
// the application's id for it. When the table cannot grow, the reference is
// released (its object destroyed when it was the last; logged) and null is
// returned.
JexSharedVoidPtr* ZelkaApiHandleHandOut_(JexSharedVoidPtr* reference, const char* api);
// A further strong reference to what the handle names, constructed in out.
// False (out empty, the refusal logged once per id) for an id that names no
// live handle; a null handle gives an empty reference and true.
bool ZelkaApiHandleCopyReference_(const JexSharedVoidPtr* handle, JexSharedVoidPtr* out,
                                  const char* api);
// What an export makes of a handle the application passed: a further
// strong reference in out for an id of a live handle or a block lent now;
// false (out empty, the refusal logged once per value) for anything else.
// Past this, the library's own code passes blocks it holds as they are.
bool ZelkaApiHandleResolve_(const JexSharedVoidPtr* handle, JexSharedVoidPtr* out,
                            const char* api);
// The block to read for a handle no export has resolved: the slot's own
// reference for a live id (valid until the id is destructed), the handle
// itself for a lent block; null, with the refusal logged, for a refused id.
const JexSharedVoidPtr* ZelkaApiHandleBlock_(const JexSharedVoidPtr* handle, const char* api);
// A new id for a further strong reference; null (logged) for a null or
// refused source or when the table cannot grow. An empty source copies to
// an id of an empty handle.
JexSharedVoidPtr* ZelkaApiHandleConstructCopy_(const JexSharedVoidPtr* source, const char* api);
// Empties the id's slot and drops its reference (the object is destroyed
// here when it was the last). A second destruct of the id, any id that
// names no live handle, and a block the library lent (not the
// application's to destruct) are refused with the reason logged.
void ZelkaApiHandleDestruct_(JexSharedVoidPtr* handle, const char* api);
JexTokenSharedPtr* ZelkaApiRoomHandleConstructCopy_(const JexTokenSharedPtr* source,
                                                    const char* api);
void ZelkaApiRoomHandleDestruct_(JexTokenSharedPtr* handle, const char* api);

namespace zelkaapi {

// The handles an export was given, made usable for the call: each id is
// looked up and its parameter pointed at a strong reference, taken under
// the table's lock and held until the export returns, so that a destruct
// on another thread (of this handle or of another one of the object)
// cannot free the object under the call; a lent block and a null handle
// stay as they are. Resolve is false after the first refused id.
class HandleScope {
 public:
  HandleScope() = default;
  HandleScope(const HandleScope&) = delete;
  HandleScope& operator=(const HandleScope&) = delete;
  ~HandleScope() {
    for (int i = count_; i-- > 0;) JexSharedVoidPtrDestruct(&held_[i]);
  }
  template <typename... H>
  bool Resolve(const char* api, H**... handles) {
    static_assert(sizeof...(H) <= kMost, "an export takes at most four handles");
    return (ResolveOne(handles, api) && ...);
  }

 private:
  static constexpr int kMost = 4;
  template <typename T>
  bool ResolveOne(T** handle, const char* api) {
    static_assert(std::is_same_v<std::remove_const_t<T>, JexSharedVoidPtr>, "a handle parameter");
    if (*handle == nullptr) return true;
    JexSharedVoidPtr* held = &held_[count_];
    if (!ZelkaApiHandleResolve_(*handle, held, api)) return false;
    ++count_;
    *handle = held;
    return true;
  }
  JexSharedVoidPtr held_[kMost];
  int count_ = 0;
};

// Whether a copy or destruct export may take the handle: resolved in
// scope, and either empty (a copy of an empty block) or accepted by
// isKind(block, api), the kind's getter, so that one kind's export never
// copies or drops another kind's handle. A null handle passes (the export
// refuses it with its own reason).
template <typename IsKind>
bool HandleOfKind(HandleScope* scope, const JexSharedVoidPtr** handle, const char* api,
                  IsKind isKind) {
  if (!scope->Resolve(api, handle)) return false;
  const JexSharedVoidPtr* block = *handle;
  return block == nullptr || block->refCount == nullptr || isKind(block, api);
}

// A copy export: a new id for a further reference to a handle of the kind.
template <typename IsKind>
JexSharedVoidPtr* CopyExport(const JexSharedVoidPtr* handle, const char* api, IsKind isKind) {
  HandleScope scope;
  if (!HandleOfKind(&scope, &handle, api, isKind)) return nullptr;
  return ZelkaApiHandleConstructCopy_(handle, api);
}

// A destruct export: drops a handle of the kind (ZelkaApiHandleDestruct_).
template <typename IsKind>
void DestructExport(JexSharedVoidPtr* handle, const char* api, IsKind isKind) {
  {
    const JexSharedVoidPtr* block = handle;
    HandleScope scope;
    if (!HandleOfKind(&scope, &block, api, isKind)) return;
  }
  ZelkaApiHandleDestruct_(handle, api);
}

// Lends the handle arguments of one call of the application (every
// argument that is a handle block, not an id) for the length of the scope,
// and the vector elements handed out inside it (ZelkaApiLendInScope_).
// Scopes nest on a thread; the innermost takes the elements.
class LendScope {
 public:
  template <typename... A>
  explicit LendScope(const A&... args) {
    (Add(args), ...);
    outer_ = innermost_;
    innermost_ = this;
  }
  LendScope(const LendScope&) = delete;
  LendScope& operator=(const LendScope&) = delete;
  ~LendScope();
  // Lends one more block until the scope ends; false when the scope cannot
  // keep it (logged).
  bool Keep(const JexSharedVoidPtr* block);
  static LendScope* Innermost() { return innermost_; }

 private:
  template <typename T>
  void Add(const T&) {}
  void Add(const JexSharedVoidPtr* block) {
    if (block != nullptr && !ZelkaApiHandleIsId(block)) Keep(block);
  }
  void Add(JexSharedVoidPtr* block) { Add(static_cast<const JexSharedVoidPtr*>(block)); }
  static constexpr int kInPlace = 6;
  const JexSharedVoidPtr* inPlace_[kInPlace];
  const JexSharedVoidPtr** more_ = nullptr;  // from the heap past kInPlace
  int count_ = 0;
  int capacity_ = kInPlace;
  LendScope* outer_ = nullptr;
  static thread_local LendScope* innermost_;
};

// Calls the application's function with its handle arguments lent for the
// call: good until the function returns, refused after.
template <typename F, typename... A>
decltype(auto) CallApp(F function, A&&... args) {
  LendScope lend(args...);
  return function(std::forward<A>(args)...);
}

}  // namespace zelkaapi

// The first line of every export that takes handles: resolves the named
// handle parameters (passed by address) for the call, or returns refusal
// (nothing for a void export) when one is refused.
#define ZELKA_API_HANDLES(refusal, ...)   \
  zelkaapi::HandleScope zelkaApiHandles_; \
  if (!zelkaApiHandles_.Resolve(__func__, __VA_ARGS__)) return refusal

// The head of every API object's private record: the "constructed" flag as
// its first byte, the weak self-reference, and the application-data word.
struct ZelkaApiObject {
  uint8_t constructed;
  JexWeakVoidPtr weakSelf;
  void* userData;
};
// The object behind a handle of one kind. Every handle of a kind carries
// that kind's deleter and no other kind's does, so the deleter tells the
// kinds apart before anything is read through the handle. Null, with the
// reason logged at ERROR under api, for a null handle ("the <what> is
// null"), an empty or released one ("the <what> handle is empty"), the
// handle of another object ("the handle is not a <what>") and an object
// whose construction has not finished: the first byte of every API
// object's record is its constructed flag ("the <what> is not
// constructed"). What every object's getter checks; what names the kind
// ("local monitor").
void* ZelkaApiHandleObject_(const JexSharedVoidPtr* handle, JexSharedPtrDeleter deleter,
                            const char* api, const char* what);
// The same for a record without a constructed flag (frames, devices):
// everything but that flag is checked.
void* ZelkaApiHandleRecord_(const JexSharedVoidPtr* handle, JexSharedPtrDeleter deleter,
                            const char* api, const char* what);
// Stores the weak self-reference; the first step of every
// Zelka{Object}ImplConstruct...AfterSharedPtr.
void ZelkaApiObjectStoreSelf_(ZelkaApiObject* object, const JexSharedVoidPtr* self);
// Promotes the weak self-reference for a lower-layer event: true with a new
// strong reference in strong, false (strong empty) once the object is gone.
bool ZelkaApiObjectPromote_(const ZelkaApiObject* object, JexSharedVoidPtr* strong);
// The application-data word of the object behind a handle. The handle's
// kind is not checked here: callers pass only handles their kind's getter
// has accepted.
void* ZelkaApiHandleGetUserData_(const JexSharedVoidPtr* handle, const char* api);
bool ZelkaApiHandleSetUserData_(JexSharedVoidPtr* handle, void* userData, const char* api);

#endif
