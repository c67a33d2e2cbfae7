// The API boundary's shared machinery: handle blocks of API objects, the
// head of every object's private record, and the checks and conversions the
// exports use. Internal to the library; applications include ZelkaClient.h.
#ifndef JEX_ZELKACLIENT_ZELKAAPI_H
#define JEX_ZELKACLIENT_ZELKAAPI_H

#include "zelkaexport.h"
#include "jex/os/jexlog.h"
#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexstring.h"

// The category of the API boundary's own diagnostics (bad arguments from the
// application). Registered on first use; registration by name is idempotent.
JexLogCategory ZelkaApiGetLogCategory_(void);

// Argument checks of the exports: true when the pointer is set; otherwise
// the reason is logged at ERROR ("<api>: the <what> is null") and the
// export returns its failure value.
bool ZelkaApiCheckArgument_(const void* pointer, const char* api, const char* what);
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
void ZelkaApiFreeElementArray_(void* array, int32_t count, const char* api);

// Handle blocks. An API object is handed out as a 32-byte JexSharedVoidPtr
// block (a room as a 40-byte JexTokenSharedPtr block), allocated from the
// heap allocator; each block is one strong reference.
JexSharedVoidPtr* ZelkaApiHandleAllocate_(void);
void ZelkaApiHandleFree_(JexSharedVoidPtr* handle);
// A further strong reference in a new block; null (logged) for a null source
// or when no block can be had. A source whose count block is null copies to
// an empty block.
JexSharedVoidPtr* ZelkaApiHandleConstructCopy_(const JexSharedVoidPtr* source, const char* api);
// Drops the block's reference (the object is destroyed here when it was the
// last) and frees the block.
void ZelkaApiHandleDestruct_(JexSharedVoidPtr* handle, const char* api);
JexTokenSharedPtr* ZelkaApiRoomHandleConstructCopy_(const JexTokenSharedPtr* source,
                                                    const char* api);
void ZelkaApiRoomHandleDestruct_(JexTokenSharedPtr* handle, const char* api);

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
