// What the room's generated exports (zelkaroomexports_gen.cpp) share: the
// handle check and the conversion of a C text into a temporary framework
// string.
#ifndef JEX_ZELKACLIENT_EXPORTS_ZELKAROOMEXPORTS_H
#define JEX_ZELKACLIENT_EXPORTS_ZELKAROOMEXPORTS_H

#include "jex/os/jexmemory.h"
#include "jex/utils/jexstring.h"
#include "jex/zelkaclient/room/zelkaroom.h"

// True for a handle of a live room; false (ERROR under the export's name)
// otherwise.
bool ZelkaRoomExportHandle_(const JexSharedVoidPtr* room, const char* api);

// A C text as a framework string built with the heap allocator for the
// export's call; ok false (ERROR naming the argument) for a null text or
// when memory runs out.
struct ZelkaRoomExportText_ {
  ZelkaRoomExportText_(const char* text, const char* api, const char* argument);
  ~ZelkaRoomExportText_();
  ZelkaRoomExportText_(const ZelkaRoomExportText_&) = delete;
  ZelkaRoomExportText_& operator=(const ZelkaRoomExportText_&) = delete;
  JexString value;
  bool ok;
};

#endif
