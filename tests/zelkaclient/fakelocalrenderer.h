// The virtual local renderer of the virtual renderer tests: records what
// the renderer asks of it and keeps the hooks' context, through which a
// test raises the local renderer's events.
#ifndef TESTS_ZELKACLIENT_FAKELOCALRENDERER_H
#define TESTS_ZELKACLIENT_FAKELOCALRENDERER_H

#include <mutex>
#include <string>
#include <vector>

#include "jex/zelkaclient/renderers/zelkavirtualrenderer.h"

// The virtual local renderer: records what the renderer asks of it.
struct FakeLocalRenderer {
  std::mutex mutex;
  std::vector<std::string> calls;
  size_t lastCommandCount = 0;
  bool released = false;  // the renderer let go of it
  JexWeakVoidPtr hooks;
  void Add(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(call);
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> out;
    out.swap(calls);
    return out;
  }
};
inline FakeLocalRenderer* gLocal = nullptr;

inline const ZelkaVirtualRendererLocalRendererOps kFakeOps = {
    .construct =
        [](void** local, const JexWeakVoidPtr* hooks, const JexString*, const JexString*,
           JexAllocator*) {
          *local = gLocal;
          JexWeakVoidPtrConstructCopy(&gLocal->hooks, hooks);
          return true;
        },
    .release =
        [](void* local) {
          auto* l = static_cast<FakeLocalRenderer*>(local);
          JexWeakVoidPtrDestruct(&l->hooks);
          JexWeakVoidPtrConstructDefault(&l->hooks);  // raising a hook reaches nothing now
          l->released = true;
        },
    .setStreamParameters =
        [](void* local, void* stream, uint32_t w, uint32_t h, uint32_t rate, int32_t state) {
          static_cast<FakeLocalRenderer*>(local)->Add(
              "stream " + std::to_string((uintptr_t)stream) + " " + std::to_string(w) + "x" +
              std::to_string(h) + "@" + std::to_string(rate) + " state " + std::to_string(state));
          return true;
        },
    .setGenerationParameters =
        [](void* local, uint32_t generation, uint32_t w, uint32_t h, uint32_t rate) {
          static_cast<FakeLocalRenderer*>(local)->Add(
              "generation " + std::to_string(generation) + " " + std::to_string(w) + "x" +
              std::to_string(h) + "@" + std::to_string(rate));
          return true;
        },
    .cameraControl =
        [](void* local, void*, const JexVector<JexCameraCommand>* commands) {
          auto* l = static_cast<FakeLocalRenderer*>(local);
          l->lastCommandCount = (size_t)(commands->end - commands->begin);
          l->Add("camera " + std::to_string(l->lastCommandCount));
          return true;
        },
};

#endif
