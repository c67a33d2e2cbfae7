// The body of a plain export in one line: the handle check of every handle
// parameter, the object behind the first handle, the null checks of the
// arguments the export refuses, then the call of the function it forwards
// to. The generated export tables are written in terms of these templates.
#ifndef JEX_ZELKACLIENT_EXPORTS_ZELKAEXPORTCALL_H
#define JEX_ZELKACLIENT_EXPORTS_ZELKAEXPORTCALL_H

#include <type_traits>

#include "jex/zelkaclient/core/zelkaapi.h"
#include "jex/zelkaclient/core/zelkaapi_impl.h"

namespace zelkaapi {

// An argument the export refuses when it is null ("<api>: the <what> is
// null" at ERROR, the refusal value returned), checked once the handles
// are resolved and the object is found.
template <typename T>
struct Given {
  T value;
  const char* what;
};
template <typename T>
Given(T, const char*) -> Given<T>;

// An enumeration value the export refuses unless it is 0 to count - 1
// (ZelkaApiCheckEnumeration_), checked before any text is converted.
struct Enumeration {
  int32_t value;
  int32_t count;
  const char* type;
};

// A C text the export hands on converted: Conversion(text, api, what) is
// built for the call (its ok false, with the reason logged, when the text
// is refused) and &conversion.value is passed. Every conversion of a call
// is built before any is tested, so that each refused text is logged.
template <typename Conversion>
struct Converted {
  const char* text;
  const char* what;
};

// A listener handle: a block the application builds around its listener
// record. An id from a construct or copy export names an API object, never
// a listener, so it is refused ("<api>: the handle is not a listener")
// before any handle is resolved; the block itself is handed on as it is.
struct Listener {
  const JexSharedVoidPtr* value;
};

// A handle past the first whose object the target takes in its place:
// resolved with the others, then Get(handle, api) finds the object (null:
// refused), in parameter order with the other checks.
template <auto Get, typename H>
struct ObjectOf {
  H value;
  decltype(Get(nullptr, "")) found = nullptr;
};

// Callbacks the export gathers into the record its target takes by
// address (the record lives until the target returns).
template <typename Record>
struct Callbacks {
  Record record;
};

// The refusal value of a text export that answers "" rather than null.
inline constexpr char kNoText[] = "";

namespace exportcall {

template <typename T>
struct IsHandle : std::false_type {};
template <>
struct IsHandle<JexSharedVoidPtr*> : std::true_type {};
template <>
struct IsHandle<const JexSharedVoidPtr*> : std::true_type {};
template <typename T>
struct IsHandle<Given<T>> : IsHandle<T> {};
template <auto Get, typename H>
struct IsHandle<ObjectOf<Get, H>> : IsHandle<H> {};

template <typename T>
inline bool Resolve(HandleScope* scope, const char* api, T* argument) {
  if constexpr (std::is_same_v<T, JexSharedVoidPtr*> || std::is_same_v<T, const JexSharedVoidPtr*>)
    return scope->Resolve(api, argument);
  else if constexpr (IsHandle<T>::value)
    return scope->Resolve(api, &argument->value);
  else
    return true;
}

template <typename T>
inline bool Check(const T&, const char*) {
  return true;
}

template <typename T>
inline bool CheckFirst(const T&, const char*) {
  return true;
}
inline bool CheckFirst(const Listener& argument, const char* api) {
  if (!ZelkaApiHandleIsId(argument.value)) return true;
  JEX_LOG_ERROR(ZelkaApiGetLogCategory_(), "%s: the handle is not a listener", api);
  return false;
}
template <typename T>
inline bool Check(const Given<T>& argument, const char* api) {
  return ZelkaApiCheckArgument_(argument.value, api, argument.what);
}

template <auto Get, typename H>
inline bool Check(ObjectOf<Get, H>& argument, const char* api) {
  argument.found = Get(argument.value, api);
  return argument.found != nullptr;
}

inline bool Check(const Enumeration& argument, const char* api) {
  return ZelkaApiCheckEnumeration_(argument.value, argument.count, api, argument.type);
}

template <typename T>
inline T Value(T argument) {
  return argument;
}
template <typename T>
inline T Value(Given<T> argument) {
  return argument.value;
}
inline const JexSharedVoidPtr* Value(Listener argument) { return argument.value; }
template <auto Get, typename H>
inline auto Value(ObjectOf<Get, H> argument) {
  return argument.found;
}
template <typename Record>
inline const Record* Value(const Callbacks<Record>& argument) {
  return &argument.record;
}

// The arguments of a call with their conversions, built in order.
template <typename T>
struct Prepared {
  Prepared(T argument, const char*) : value(argument) {}
  bool Ok() const { return true; }
  T Get() const { return value; }
  T value;
};
template <>
struct Prepared<Enumeration> {
  Prepared(Enumeration argument, const char*) : value(argument.value) {}
  bool Ok() const { return true; }
  int32_t Get() const { return value; }
  int32_t value;
};
template <typename T>
struct Prepared<Given<T>> {
  Prepared(Given<T> argument, const char*) : value(argument.value) {}
  bool Ok() const { return true; }
  T Get() const { return value; }
  T value;
};
template <typename Conversion>
struct Prepared<Converted<Conversion>> {
  Prepared(Converted<Conversion> argument, const char* api)
      : conversion(argument.text, api, argument.what) {}
  Prepared(const Prepared&) = delete;
  bool Ok() const { return conversion.ok; }
  auto Get() { return &conversion.value; }
  Conversion conversion;
};
template <typename... A>
struct Chain {
  explicit Chain(const char*) {}
  bool Ok() const { return true; }
  template <typename F, typename... Done>
  decltype(auto) Call(F f, Done... done) {
    return f(done...);
  }
};
template <typename A, typename... Rest>
struct Chain<A, Rest...> {
  Chain(const char* api, A argument, Rest... rest) : head(argument, api), tail(api, rest...) {}
  bool Ok() const { return head.Ok() && tail.Ok(); }
  template <typename F, typename... Done>
  decltype(auto) Call(F f, Done... done) {
    return tail.Call(f, done..., head.Get());
  }
  Prepared<A> head;
  Chain<Rest...> tail;
};

// The refusal value as the result's type: a floating-point result's
// refusal comes as a whole number, since the template argument of a
// floating-point type is not taken by every compiler the library builds with.
template <typename R, auto Refusal>
inline R Refuse() {
  if constexpr (!std::is_void_v<R>) return static_cast<R>(Refusal);
}

template <typename... A>
inline constexpr int kHandles = (0 + ... + (IsHandle<A>::value ? 1 : 0));

template <typename T>
struct IsConverted : std::false_type {};
template <typename Conversion>
struct IsConverted<Converted<Conversion>> : std::true_type {};

}  // namespace exportcall

// An export that hands its arguments, handles resolved, to Target.
template <typename R, auto Refusal, auto Target, typename... A>
inline R Forward(const char* api, A... args) {
  static_assert(exportcall::kHandles<A...> <= 4, "an export takes at most four handles");
  HandleScope scope;
  if (!(exportcall::Resolve(&scope, api, &args) && ...) || !(exportcall::Check(args, api) && ...))
    return exportcall::Refuse<R, Refusal>();
  if constexpr (std::is_void_v<R>)
    static_cast<void>(Target(exportcall::Value(args)...));
  else
    return Target(exportcall::Value(args)...);
}

// What an object export makes of Target's result: the result itself, or
// for a text that may be null, "" in its place.
struct SameResult {
  template <typename T>
  static T Of(T result) {
    return result;
  }
};
struct TextResult {
  static const char* Of(const char* result) { return result != nullptr ? result : ""; }
};
// A JexString result as its C text ("" for none).
struct JexTextResult {
  static const char* Of(const JexString* result) { return ZelkaApiTextResult_(result); }
};

// An export on an object: Get(handle, api) finds the object behind the
// first handle (logging why when there is none), and Target takes the
// object in the handle's place.
template <typename R, auto Refusal, auto Get, auto Target, typename Result = SameResult,
          typename H, typename... A>
inline R ForwardObject(const char* api, H handle, A... args) {
  static_assert(exportcall::kHandles<H, A...> <= 4, "an export takes at most four handles");
  if (!(exportcall::CheckFirst(args, api) && ...)) return exportcall::Refuse<R, Refusal>();
  HandleScope scope;
  if (!exportcall::Resolve(&scope, api, &handle) ||
      !(exportcall::Resolve(&scope, api, &args) && ...))
    return exportcall::Refuse<R, Refusal>();
  auto* object = Get(handle, api);
  if (object == nullptr) return exportcall::Refuse<R, Refusal>();
  if (!(exportcall::Check(args, api) && ...)) return exportcall::Refuse<R, Refusal>();
  if constexpr ((exportcall::IsConverted<A>::value || ...)) {
    // Texts handed on converted: every conversion built, then tested.
    exportcall::Chain<A...> prepared(api, args...);
    if (!prepared.Ok()) return exportcall::Refuse<R, Refusal>();
    if constexpr (std::is_void_v<R>)
      prepared.Call([object](auto... values) { static_cast<void>(Target(object, values...)); });
    else
      return Result::Of(prepared.Call([object](auto... values) -> decltype(auto) {
        return Target(object, values...);
      }));
  } else if constexpr (std::is_void_v<R>) {
    static_cast<void>(Target(object, exportcall::Value(args)...));
  } else {
    return Result::Of(Target(object, exportcall::Value(args)...));
  }
}

// An export on a handle that Check(handle, api) must accept (logging why
// not), handed on as it is with the checked and converted arguments.
template <typename R, auto Refusal, auto Check, auto Target, typename H, typename... A>
inline R ForwardChecked(const char* api, H handle, A... args) {
  static_assert(exportcall::kHandles<H, A...> <= 4, "an export takes at most four handles");
  HandleScope scope;
  if (!exportcall::Resolve(&scope, api, &handle) ||
      !(exportcall::Resolve(&scope, api, &args) && ...) || !Check(handle, api) ||
      !(exportcall::Check(args, api) && ...))
    return exportcall::Refuse<R, Refusal>();
  exportcall::Chain<A...> prepared(api, args...);
  if (!prepared.Ok()) return exportcall::Refuse<R, Refusal>();
  return prepared.Call([handle](auto... values) -> R { return Target(handle, values...); });
}

// A constructor export: every handle resolved and every Given argument
// checked, then Construct(handle, args...) builds the object on a new handle
// (ConstructExport), and the application gets its id.
template <auto Construct, typename... A>
JexSharedVoidPtr* ConstructObject(const char* api, A... args) {
  static_assert(exportcall::kHandles<A...> <= 4, "an export takes at most four handles");
  if (!(exportcall::CheckFirst(args, api) && ...)) return nullptr;
  HandleScope scope;
  if (!(exportcall::Resolve(&scope, api, &args) && ...) || !(exportcall::Check(args, api) && ...))
    return nullptr;
  return ConstructExport(
      [&](JexSharedVoidPtr* handle) { return Construct(handle, exportcall::Value(args)...); }, api);
}

// Whether a handle's block is of the kind Get (the kind's getter, which logs
// why not) finds, for CopyExport and DestructExport.
template <auto Get>
bool IsKind(const JexSharedVoidPtr* block, const char* api) {
  if constexpr (std::is_same_v<decltype(Get(block, api)), bool>)
    return Get(block, api);
  else
    return Get(block, api) != nullptr;
}

// A copy export that refuses a handle Get does not accept, an empty one
// included: a new id for a further reference.
template <auto Get>
JexSharedVoidPtr* CheckedCopy(const char* api, const JexSharedVoidPtr* handle) {
  HandleScope scope;
  if (!scope.Resolve(api, &handle) || !IsKind<Get>(handle, api)) return nullptr;
  return ZelkaApiHandleConstructCopy_(handle, api);
}

// The application-data word of the object Get finds behind the handle
// (null when there is none), and its change.
template <auto Get>
void* GetUserData(const char* api, const JexSharedVoidPtr* handle) {
  HandleScope scope;
  if (!scope.Resolve(api, &handle)) return nullptr;
  auto* object = Get(handle, api);
  return object != nullptr ? object->head.userData : nullptr;
}
template <auto Get>
void SetUserData(const char* api, JexSharedVoidPtr* handle, void* userData) {
  HandleScope scope;
  if (!scope.Resolve(api, &handle)) return;
  if (auto* object = Get(handle, api)) object->head.userData = userData;
}

}  // namespace zelkaapi

#endif
