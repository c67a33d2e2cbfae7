// A framework local source behind a stream that a call's or a room's
// remote renderer or remote speaker opens: the record that keeps it, and
// the tables through which the sinks drive it. Both parties make their
// streams' sources here and differ only in how the framework source is
// constructed (on the framework call or on the framework room).
#pragma once

#include "jex/os/jexlog.h"
#include "jex/zelkaclient/renderers/zelkaremoterenderer.h"
#include "jex/zelkaclient/devices/zelkaremotespeaker.h"

// Constructs a framework local source of the given type and name on the
// party into out; null when none could be made.
typedef JexSharedPtr* (*ZelkaEngineSourceConstructor)(void* party, JexSharedPtr* out, int32_t type,
                                                      const char* name, JexAllocator* allocator);

// How a party makes its streams' sources: the party, its allocator, the
// constructor, and where a failure is logged ("call", "room").
struct ZelkaEngineSourceMaker {
  void* party;
  JexAllocator* allocator;
  ZelkaEngineSourceConstructor construct;
  JexLogCategory category;
  const char* partyName;
};

// A video source for a renderer's stream; false for a type that is not
// video or when the framework source cannot be made. cameraControl: the
// source offers the camera's control to the far end.
bool ZelkaEngineSourceCreateVideo(const ZelkaEngineSourceMaker* maker, int32_t sourceType,
                                  const char* name, bool cameraControl, JexSharedVoidPtr* source,
                                  const ZelkaVideoLocalSourceOps** ops);

// An audio source for a speaker's stream (non-interactive when asked so,
// interactive otherwise); false when the framework source cannot be made.
bool ZelkaEngineSourceCreateAudio(const ZelkaEngineSourceMaker* maker, const char* name,
                                  int32_t mediaType, JexSharedVoidPtr* source,
                                  const ZelkaLocalSourceOps** ops);
