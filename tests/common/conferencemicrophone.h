// A virtual microphone an endpoint makes and selects, with a stream of the
// conference attached that counts the frames reaching it: Reaches() sends
// one frame of silence and tells whether the conference got it. For the
// tests that check what mutes the microphone towards the conference.
#ifndef TESTS_COMMON_CONFERENCEMICROPHONE_H
#define TESTS_COMMON_CONFERENCEMICROPHONE_H

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointvirtual.h"
#include "jex/zelkaclient/devices/zelkavirtualaudiosource.h"

class JexTestConferenceMicrophone {
 public:
  // Makes "Mic A", selects it and attaches the conference; "" once the
  // conference hears it, else what went wrong.
  std::string Start(ZelkaEndpoint* e) {
    e_ = e;
    const ZelkaEndpointVirtualAudioCallbacks audio = {
        .onAdded = &Added,
    };
    if (!ZelkaEndpointRegisterVirtualAudioSourceEventListener(e, &audio)) return "no listener";
    listening_ = true;
    if (!ZelkaEndpointCreateVirtualAudioSource(e, "Mic A", "A", "{\"format\":\"in16\"}"))
      return "no virtual microphone";
    {
      std::lock_guard<std::mutex> l(Mutex());
      if (Made().refCount == nullptr) return "the microphone was not reported";
      microphone_ = Made();  // the reference moves here
      Made() = JexSharedVoidPtr{};
    }
    if (!ZelkaEndpointSelectVirtualMicrophone(e, &microphone_)) return "not selected";
    source_ = ZelkaVirtualAudioSourceGet(&microphone_, "test");
    if (source_ == nullptr || !ZelkaVirtualAudioSourceAttachSink_(source_, true, &sink_))
      return "no conference stream";
    attached_ = true;
    if (!ZelkaVirtualAudioSourcePostReconfigure_(source_)) return "no reconfiguration";
    for (int i = 0; i < 200; ++i) {
      if (Reaches()) return "";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "the conference never heard the microphone";
  }
  bool Reaches() {
    const int before = frames_.load();
    ZelkaEndpointSendVirtualAudioSourceFrameWithExternalData(e_, &microphone_, samples_, 320, 0);
    return frames_.load() > before;
  }
  // Detaches the conference and destroys the microphone; true when every
  // step that was made is undone.
  bool Stop() {
    bool ok = true;
    if (attached_) ok = ZelkaVirtualAudioSourceDetachSink_(source_, true, this) && ok;
    attached_ = false;
    if (listening_) ok = ZelkaEndpointUnregisterVirtualAudioSourceEventListener(e_) && ok;
    listening_ = false;
    if (microphone_.refCount != nullptr) {
      ok = ZelkaEndpointDestroyVirtualAudioSource(e_, &microphone_) && ok;
      JexSharedVoidPtrDestruct(&microphone_);
      microphone_ = JexSharedVoidPtr{};
    }
    return ok;
  }
  ~JexTestConferenceMicrophone() { Stop(); }

 private:
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  static JexSharedVoidPtr& Made() {
    static JexSharedVoidPtr made{};
    return made;
  }
  static void Added(const JexSharedVoidPtr*, const JexSharedVoidPtr* source) {
    std::lock_guard<std::mutex> l(Mutex());
    if (Made().refCount == nullptr) JexSharedVoidPtrConstructCopy(&Made(), source);
  }
  static bool Deliver(void* stream, JexAudioFrame*) {
    static_cast<JexTestConferenceMicrophone*>(stream)->frames_++;
    return true;
  }
  static void Release(void*) {}

  ZelkaEndpoint* e_ = nullptr;
  JexSharedVoidPtr microphone_{};
  ZelkaVirtualAudioSource* source_ = nullptr;
  std::atomic<int> frames_{0};
  ZelkaVirtualAudioSink sink_ = {
      .speaker = this,
      .stream = this,
      .deliver = &Deliver,
      .release = &Release,
  };
  int16_t samples_[320] = {};
  bool listening_ = false, attached_ = false;
};

#endif  // TESTS_COMMON_CONFERENCEMICROPHONE_H
