// The look of a window renderer: single settings handed to its conference
// tiles and region, and the JSON text of named options that the endpoint
// passes on for a view.
#include <stdio.h>
#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/ui/jexconferencetiles.h"
#include "jex/utils/jexuri.h"
#include "jex/web/jexjson.h"
#include "jex/zelkaclient/renderers/zelkalocalrenderer.h"

namespace {

// Shared by the guards and other error paths, so missing tiles and a missing region read alike in
// the log.
constexpr const char* kNoTiles =
    "There are no conference tiles or virtual renderers available to execute the requested "
    "operation";

// Holds a critical section until the end of the enclosing scope, so a return from inside that
// scope still leaves it. A copy would leave the section twice, so keep it a plain local.
struct OptionsHold {
  explicit OptionsHold(JexCriticalSection* l) : l(l) { JexCriticalSectionEnter(l); }
  ~OptionsHold() { JexCriticalSectionLeave(l); }
  JexCriticalSection* l;
};

// The common guard of a tiles setting: false (logged) for a virtual
// renderer or one without tiles.
bool Tiles(const ZelkaLocalRenderer* r, const char* api) {
  // Tested first, so a virtual renderer gets the warning whether or not it has tiles.
  if (r->isVirtual) {
    JEX_LOG_WARNING(ZelkaLocalRendererLogCategory_(),
                    "%s: The selected option for the virtual renderer is not valid", api);
    return false;
  }
  if (r->tiles == nullptr) {
    JEX_LOG_ERROR(ZelkaLocalRendererLogCategory_(), "%s: %s", api, kNoTiles);
    return false;
  }
  return true;
}

// The guard for settings kept by the region. Unlike Tiles it does not look at isVirtual, so a
// virtual renderer that has a region passes.
bool Region(const ZelkaLocalRenderer* r, const char* api) {
  if (r->region == nullptr) {
    JEX_LOG_ERROR(ZelkaLocalRendererLogCategory_(), "%s: %s", api, kNoTiles);
    return false;
  }
  return true;
}

// In these three tables the index is the number the tiles use and the text is what the JSON
// carries. Reordering an entry would change both reading and writing of options.
const char* const kBorderNames[] = {"None", "Same", "Highlight", "Flash"};
const char* const kPipX[] = {"PipPositionLeft", "PipPositionCenter", "PipPositionRight"};
const char* const kPipY[] = {"PipPositionBottom", "PipPositionCenter", "PipPositionTop"};

// Exact, case-sensitive search giving the table index, or -1 for an unknown name. PipPositionTop
// gives 2 in kPipY but -1 in kPipX.
int32_t Lookup(const char* const* names, int32_t count, const char* text) {
  for (int32_t i = 0; i < count; ++i)
    if (strcmp(names[i], text) == 0) return i;
  return -1;
}

}  // namespace

const char* ZelkaLocalRendererBorderStyleToString(int32_t style) {
  return style >= 0 && style < 4 ? kBorderNames[style] : "";
}

bool ZelkaLocalRendererSetBorderStyle(ZelkaLocalRenderer* r, int32_t style) {
  if (!Tiles(r, __func__)) return false;
  // Styles 0 to 2 pass unchanged and any other number becomes 3, the index of Flash: 1 stays 1,
  // while 7 and -1 both become 3. An unknown style is thus not refused, unlike an unknown pip
  // position.
  JexConferenceTilesSetBorderStyle(r->tiles, style >= 0 && style <= 2 ? style : 3);
  return true;
}

bool ZelkaLocalRendererSetPipPosition(ZelkaLocalRenderer* r, int32_t x, int32_t y, bool lock) {
  if (!Tiles(r, __func__)) return false;
  // The coordinates are indexes into kPipX and kPipY. One outside 0 to 2 is refused without a log
  // line and the tiles are not touched.
  if (x < 0 || x > 2 || y < 0 || y > 2) return false;
  JexConferenceTilesSetPipPosition(r->tiles, x, y, lock);
  return true;
}

// The size is ignored and the result is false for any renderer. Tiles is called here just for the
// warning it logs about a virtual one.
bool ZelkaLocalRendererSetPipSize(ZelkaLocalRenderer* r, uint32_t) {
  if (r->isVirtual) Tiles(r, __func__);
  return false;
}

bool ZelkaLocalRendererSetPipToTileAfterNTiles(ZelkaLocalRenderer* r, int32_t) {
  if (r->isVirtual) Tiles(r, __func__);
  return false;
}

bool ZelkaLocalRendererSetCropped(ZelkaLocalRenderer* r, bool cropped) {
  if (!Tiles(r, __func__)) return false;
  // The tiles take 0 for cropped and 1 for not cropped, so the flag must be turned round and not
  // passed straight on.
  JexConferenceTilesSetCropped(r->tiles, cropped ? 0 : 1);
  return true;
}

bool ZelkaLocalRendererSetMaxCropping(ZelkaLocalRenderer* r, uint32_t percent) {
  // This refusal is silent, unlike the one in Tiles, so the caller learns of it only from the
  // result.
  if (r->isVirtual || r->tiles == nullptr) return false;
  JexConferenceTilesSetMaxCropping(r->tiles, percent, percent);
  return true;
}

bool ZelkaLocalRendererSetMaxStreams(ZelkaLocalRenderer* r, uint32_t n) {
  if (r->tiles == nullptr || r->region == nullptr) return false;
  // The capacity is set on the region, yet the call needs tiles as well. Larger requests are cut
  // to 32 and still succeed: 40 gives 32, while 9 stays 9.
  JexConferenceTilesSetViewCapacity(r->region, n < 32 ? n : 32);
  return true;
}

bool ZelkaLocalRendererSetNumPreferred(ZelkaLocalRenderer* r, int32_t n) {
  if (r->isVirtual || r->tiles == nullptr) return false;
  r->tiles->vtable.setNumPreferred(r->tiles, n);
  return true;
}

// Gives the stored number, not the capped one the tiles receive, so it can exceed
// JEX_CONFERENCETILES_MAX_SLOTS.
uint32_t ZelkaLocalRendererGetMaxRemoteVideos(const ZelkaLocalRenderer* r) {
  return r->maxRemoteVideos;
}

void ZelkaLocalRendererSetMaxRemoteVideos(ZelkaLocalRenderer* r, uint32_t n) {
  // Stored before the tiles are looked at, so the number is kept even when there are none. Nothing
  // is returned, so the log is the only sign of that case.
  r->maxRemoteVideos = n;
  if (r->tiles != nullptr) {
    r->tiles->vtable.setMaxRemoteVideos(r->tiles, n < JEX_CONFERENCETILES_MAX_SLOTS
                                                      ? n
                                                      : JEX_CONFERENCETILES_MAX_SLOTS);
    r->tiles->vtable.setMaxRemoteTiles(r->tiles, n);
  } else if (!r->isVirtual) {
    JEX_LOG_ERROR(ZelkaLocalRendererLogCategory_(),
                  "There are no conference scene or virtual renderers available to execute the "
                  "requested operation");
  }
}

bool ZelkaLocalRendererSetOrientation(ZelkaLocalRenderer* r, int32_t orientation) {
  if (!Tiles(r, __func__)) return false;
  // Orientations 1 to 3 pass unchanged and any other number counts as 0, so 4 or -1 does not make
  // the call fail.
  JexConferenceTilesSetOrientation(r->tiles, orientation >= 1 && orientation <= 3 ? orientation : 0);
  return true;
}

bool ZelkaLocalRendererSetBackgroundColor(ZelkaLocalRenderer* r, uint8_t red, uint8_t green,
                                          uint8_t blue) {
  if (!Tiles(r, __func__)) return false;
  // The bytes go in the order red, green, blue. The array ends with this function, so the pointer
  // is good only during the call.
  const uint8_t rgb[3] = {red, green, blue};
  JexConferenceTilesSetBackgroundColor(r->tiles, rgb);
  return true;
}

bool ZelkaLocalRendererSetTilesBackgroundColor(ZelkaLocalRenderer* r, uint8_t red, uint8_t green,
                                               uint8_t blue) {
  if (!Tiles(r, __func__)) return false;
  const uint8_t rgb[3] = {red, green, blue};
  JexConferneceTilesSetBackgroundColorForTiles_(r->tiles, rgb);
  return true;
}

bool ZelkaLocalRendererShowLabel(ZelkaLocalRenderer* r, bool show) {
  if (!Tiles(r, __func__)) return false;
  JexConferenceTilesShowLabels(r->tiles, show);
  return true;
}

bool ZelkaLocalRendererShowAudioMeters(ZelkaLocalRenderer* r, bool show) {
  if (!Tiles(r, __func__)) return false;
  JexConferenceTilesShowAudioMeters(r->tiles, show);
  return true;
}

bool ZelkaLocalRendererShowDebugStats(ZelkaLocalRenderer* r, bool show) {
  if (!Tiles(r, __func__)) return false;
  // One switch drives two displays, so the statistics text and the rate texts cannot be set apart
  // through this function.
  JexConferenceTilesShowStatisticsText(r->tiles, show);
  JexConferenceTilesShowRateTexts(r->tiles, show);
  return true;
}

bool ZelkaLocalRendererEnableVerticalVideoCentering(ZelkaLocalRenderer* r, bool enable) {
  if (!Tiles(r, __func__)) return false;
  JexConferenceTilesEnableVerticalVideoCentering(r->tiles, enable);
  return true;
}

// False has two meanings: centering is off, or the renderer is virtual or has no tiles, which the
// guard logs. The field belongs to the tiles and is read under their lock.
bool ZelkaLocalRendererIsVerticalVideoCenteringEnabled(ZelkaLocalRenderer* r) {
  if (!Tiles(r, __func__)) return false;
  OptionsHold hold(&r->tiles->lock);
  return r->tiles->verticalCentering;
}

bool ZelkaLocalRendererEnableFECCIconCustomLayout(ZelkaLocalRenderer* r, bool enable) {
  if (!Tiles(r, __func__)) return false;
  JexConferenceTilesEnableFECCIconCustomLayout(r->tiles, enable);
  return true;
}

bool ZelkaLocalRendererIsFECCIconCustomLayoutEnabled(ZelkaLocalRenderer* r) {
  if (!Tiles(r, __func__)) return false;
  OptionsHold hold(&r->tiles->lock);
  return r->tiles->feccIconCustomLayout;
}

bool ZelkaLocalRendererEnableSelfViewCustomLayout(ZelkaLocalRenderer* r, bool enable) {
  if (!Tiles(r, __func__)) return false;
  JexConferenceTilesEnableSelfViewCustomLayout(r->tiles, enable);
  return true;
}

bool ZelkaLocalRendererEnableExpandedCameraControl(ZelkaLocalRenderer* r, bool enable) {
  // Only the tiles are tested, so a virtual renderer that has some is let through. The result is
  // then the answer of the tiles themselves, so true is not certain even when they exist.
  if (r->tiles == nullptr) {
    JEX_LOG_ERROR(ZelkaLocalRendererLogCategory_(), "%s: %s", __func__, kNoTiles);
    return false;
  }
  return JexConferenceTilesEnableExpandedCameraControl(r->tiles, enable);
}

bool ZelkaLocalRendererIsExpandedCameraControlEnabled(ZelkaLocalRenderer* r) {
  if (r->tiles == nullptr) return false;
  OptionsHold hold(&r->tiles->lock);
  return r->tiles->expandedCameraControl;
}

bool ZelkaLocalRendererEnablePreviewMirroring(ZelkaLocalRenderer* r, bool enable) {
  // One hold covers both the flag and the walk, so code taking the same lock cannot change the
  // list under the loop or see the flag and the participants disagree.
  OptionsHold hold(&r->participantsLock);
  r->previewMirroring = enable;
  for (ZelkaLocalRendererParticipant* p = r->participants; p != nullptr; p = p->next) {
    // Remote participants keep their picture as it is; only the others are mirrored.
    if (!p->tilesParticipant->isRemote)
      p->tilesParticipant->vtable->setMirrored(p->tilesParticipant, enable);
  }
  return true;
}

bool ZelkaLocalRendererIsPreviewMirroringEnabled(ZelkaLocalRenderer* r) {
  OptionsHold hold(&r->participantsLock);
  return r->previewMirroring;
}

bool ZelkaLocalRendererEnableShowAudioTiles(ZelkaLocalRenderer* r, bool enable) {
  // -1 stands for no room: there are no operations to ask, or the weak handle no longer gives a
  // strong one. The state check below lets that case through.
  int32_t state = -1;
  JexSharedVoidPtr room;
  {
    // The strong handle keeps the room alive while its state is read. This block ends the hold on
    // roomLock, so it is not held when participantsLock is taken further down.
    OptionsHold hold(&r->roomLock);
    if (r->roomOperations != nullptr && r->roomOperations->getState != nullptr &&
        JexSharedVoidPtrConstructFromWeakPtr(&room, &r->dynamicRoom) != nullptr) {
      state = r->roomOperations->getState(room.object);
      JexSharedVoidPtrDestruct(&room);
    }
  }
  // Creating (0), Created (1) and Exited (11): no participant is shown yet
  // or any more.
  if (state != -1 && state != 0 && state != 1 && state != 11) {
    JEX_LOG_ERROR(ZelkaLocalRendererLogCategory_(),
                  "Invalid state to change the configuration setting, roomState : %d, "
                  "showAudioTiles : %s, enable : %s",
                  (int)state, r->showAudioTiles ? "true" : "false", enable ? "true" : "false");
    return false;
  }
  OptionsHold hold(&r->participantsLock);
  r->showAudioTiles = enable;
  return true;
}

bool ZelkaLocalRendererIsShowAudioTilesEnabled(ZelkaLocalRenderer* r) {
  OptionsHold hold(&r->participantsLock);
  return r->showAudioTiles;
}

bool ZelkaLocalRendererSetPixelDensity(ZelkaLocalRenderer* r, float density) {
  if (!Region(r, __func__)) return false;
  r->region->vtable->setPixelDensity(r->region, density);
  return true;
}

// A result of 0 can mean that there is no region, which the guard logs.
float ZelkaLocalRendererGetPixelDensity(ZelkaLocalRenderer* r) {
  if (!Region(r, __func__)) return 0;
  return r->region->vtable->getPixelDensity(r->region);
}

bool ZelkaLocalRendererSetViewingDistance(ZelkaLocalRenderer* r, float feet) {
  if (!Region(r, __func__)) return false;
  r->region->vtable->setViewingDistance(r->region, feet);
  return true;
}

float ZelkaLocalRendererGetViewingDistance(ZelkaLocalRenderer* r) {
  if (!Region(r, __func__)) return 0;
  return r->region->vtable->getViewingDistance(r->region);
}

bool ZelkaLocalRendererEnableTouchInputDevice(ZelkaLocalRenderer* r, bool enable) {
  if (!Region(r, __func__)) return false;
  r->region->vtable->setTouchInput(r->region, enable ? 1 : 0);
  return true;
}

bool ZelkaLocalRendererIsTouchInputDeviceEnabled(ZelkaLocalRenderer* r) {
  if (!Region(r, __func__)) return false;
  // An answer other than 1 counts as off, matching the 1 and 0 that the setter writes.
  return r->region->vtable->getTouchInput(r->region) == 1;
}

bool ZelkaLocalRendererSetParametersForHighDPIDevice(ZelkaLocalRenderer* r, float pixelsPerInch,
                                                     float viewingDistance, bool touch) {
  // The three results are collected before they are tested, so a failure of one does not stop the
  // next from being tried. Nothing is undone afterwards.
  const bool a = ZelkaLocalRendererSetPixelDensity(r, pixelsPerInch);
  const bool b = ZelkaLocalRendererSetViewingDistance(r, viewingDistance);
  const bool c = ZelkaLocalRendererEnableTouchInputDevice(r, touch);
  if (a && b && c) return true;
  JEX_LOG_WARNING(ZelkaLocalRendererLogCategory_(),
                  "Failed to set parameter for high DPI device [pixelsPerInch : %f] "
                  "[viewingDistance : %f] [isTouchInputDevice : %s]",
                  (double)pixelsPerInch, (double)viewingDistance, touch ? "true" : "false");
  return false;
}

// ---------------------------------------------------------------------------
// The JSON options.

namespace {

// Sums up the options of one JSON text. With nothing counted, all is true and any is false, so the
// text as a whole fails. Two options applied and one refused give all false and any true: also a
// failure, though the two stay applied.
struct Outcome {
  bool all = true;
  bool any = false;
  void Count(bool ok) {
    all = all && ok;
    any = any || ok;
  }
};

void Bool(ZelkaLocalRenderer* r, JexJson* options, const char* key,
          bool (*apply)(ZelkaLocalRenderer*, bool), Outcome* outcome) {
  JexJson* value = JexJsonObjectGet(options, key);
  // A missing key or a value of another type is skipped uncounted, so by itself it neither fails
  // the text nor makes it succeed.
  if (value == nullptr || !JexJsonIsBool(value)) return;
  const bool on = JexJsonGetBool(value);
  const bool ok = apply(r, on);
  if (ok) {
    JEX_LOG_INFO(ZelkaLocalRendererLogCategory_(), "Option %s was applied with value %s.", key,
                 on ? "true" : "false");
  } else {
    JEX_LOG_ERROR(ZelkaLocalRendererLogCategory_(), "Failed to set %s option with value %s.", key,
                  on ? "true" : "false");
  }
  outcome->Count(ok);
}

void Number(ZelkaLocalRenderer* r, JexJson* options, const char* key,
            bool (*apply)(ZelkaLocalRenderer*, float), bool ranged, Outcome* outcome) {
  JexJson* value = JexJsonObjectGet(options, key);
  if (value == nullptr) return;
  // A value that is not a number becomes 0, so the ranged branch drops it together with a real 0.
  // The other branch has to ask for the type again, because there a real 0 is passed on.
  const double number = JexJsonIsNumber(value) ? JexJsonGetFloat64(value) : 0;
  if (ranged) {
    if (number == 0) return;
    // The negated form also refuses NaN, which fails both comparisons. For example, 15.5 counts as
    // a failed option, while 0 was dropped above without being counted.
    if (!(number >= 1.0 && number <= 15.0)) {
      JEX_LOG_WARNING(ZelkaLocalRendererLogCategory_(),
                      "Option %s was not applied with value %f, expected range from %f to %f", key,
                      number, 1.0, 15.0);
      outcome->Count(false);
      return;
    }
  } else if (!JexJsonIsNumber(value)) {
    return;
  }
  const bool ok = apply(r, (float)number);
  if (ok) {
    JEX_LOG_INFO(ZelkaLocalRendererLogCategory_(), "Option %s was applied with value %f.", key,
                 number);
  } else {
    JEX_LOG_ERROR(ZelkaLocalRendererLogCategory_(), "Failed to set %s option with value %f.", key,
                  number);
  }
  outcome->Count(ok);
}

void Pip(ZelkaLocalRenderer* r, JexJson* options, Outcome* outcome) {
  constexpr const char* key = "SetPipPosition";
  JexJson* pip = JexJsonObjectGet(options, key);
  if (pip == nullptr || !JexJsonIsObject(pip)) return;
  JexJson* x = JexJsonObjectGet(pip, "x");
  JexJson* y = JexJsonObjectGet(pip, "y");
  JexJson* lock = JexJsonObjectGet(pip, "lockPip");
  const bool hasLock = lock != nullptr && JexJsonIsBool(lock);
  // A missing lockPip means unlocked, so a text with only x and y hands the tiles false for the
  // lock. Just the log line tells "not set" from "false".
  const bool locked = hasLock && JexJsonGetBool(lock);
  if (x != nullptr && y != nullptr && JexJsonIsString(x) && JexJsonIsString(y)) {
    const char* xs = JexStringGetCStr(JexJsonGetString(x));
    const char* ys = JexStringGetCStr(JexJsonGetString(y));
    const int32_t xi = Lookup(kPipX, 3, xs), yi = Lookup(kPipY, 3, ys);
    // Both names must be known, or the position is skipped uncounted. PipPositionRight with
    // PipPositionBottom gives 2 and 0; PipPositionTop as x gives -1, and nothing is set.
    if (xi >= 0 && yi >= 0) {
      const char* lockText = hasLock ? (locked ? "true" : "false") : "not set";
      const bool ok = ZelkaLocalRendererSetPipPosition(r, xi, yi, locked);
      if (ok) {
        JEX_LOG_INFO(ZelkaLocalRendererLogCategory_(),
                     "Option %s was applied with values (%s, %s, %s).", key, xs, ys, lockText);
      } else {
        JEX_LOG_ERROR(ZelkaLocalRendererLogCategory_(), "Failed to set %s option(%s, %s, %s).", key,
                      xs, ys, lockText);
      }
      outcome->Count(ok);
    }
  }
  // Size and the tile threshold are not offered: present, they fail.
  JexJson* size = JexJsonObjectGet(pip, "setPipSize");
  // The setter refuses, so a number here makes the whole text fail, even though a position applied
  // just above stays in force.
  if (size != nullptr && JexJsonIsNumber(size))
    outcome->Count(ZelkaLocalRendererSetPipSize(r, JexJsonGetUint(size)));
  JexJson* after = JexJsonObjectGet(pip, "setPipToTileAfterNTiles");
  if (after != nullptr && JexJsonIsNumber(after))
    outcome->Count(ZelkaLocalRendererSetPipToTileAfterNTiles(r, JexJsonGetInt(after)));
}

void Border(ZelkaLocalRenderer* r, JexJson* options, Outcome* outcome) {
  JexJson* value = JexJsonObjectGet(options, "BorderStyle");
  if (value == nullptr || !JexJsonIsString(value)) return;
  int32_t style = Lookup(kBorderNames, 4, JexStringGetCStr(JexJsonGetString(value)));
  // A name missing from the table is taken as style 0, None, instead of being skipped.
  if (style < 0) style = 0;
  if (r->isVirtual) {
    JEX_LOG_WARNING(ZelkaLocalRendererLogCategory_(),
                    "The selected option for the virtual renderer is not valid");
  } else if (r->tiles == nullptr) {
    JEX_LOG_ERROR(ZelkaLocalRendererLogCategory_(), "%s", kNoTiles);
  } else {
    JexConferenceTilesSetBorderStyle(r->tiles, style);
  }
  JEX_LOG_INFO(ZelkaLocalRendererLogCategory_(), "Option %s was applied with value %s.",
               "BorderStyle", kBorderNames[style]);
  outcome->Count(true);
}

}  // namespace

// Takes two layers off the text, first the percent encoding and then the JSON. The result is true
// only if at least one option was counted and none failed; options applied before or after a
// failing one are kept.
bool ZelkaLocalRendererSetOptions(ZelkaLocalRenderer* r, const char* text) {
  if (text == nullptr) return false;
  JexString decoded;
  if (JexStringConstructPercentDecoded(&decoded, text, r->allocator) == nullptr) {
    JEX_LOG_ERROR(ZelkaLocalRendererLogCategory_(),
                  "The renderer options are not a valid encoded text");
    return false;
  }
  JexJson options;
  const bool parsed = JexJsonConstruct(&options, JexStringGetCStr(&decoded), r->allocator) != nullptr;
  // Released before the result is tested, so the decoded text is freed on both the good and the
  // bad path.
  JexStringDestruct(&decoded);
  if (!parsed) {
    JEX_LOG_ERROR(ZelkaLocalRendererLogCategory_(), "The renderer options are not JSON");
    return false;
  }
  Outcome outcome;
  // JSON of another type, such as an array, leaves the outcome untouched and so ends in false.
  // Options are applied in the order of these calls, whatever their order in the text, and unknown
  // keys go unnoticed.
  if (JexJsonIsObject(&options)) {
    Bool(r, &options, "EnableVerticalVideoCentering", ZelkaLocalRendererEnableVerticalVideoCentering,
         &outcome);
    Bool(r, &options, "EnableFECCIconCustomLayout", ZelkaLocalRendererEnableFECCIconCustomLayout,
         &outcome);
    Number(r, &options, "ViewingDistance", ZelkaLocalRendererSetViewingDistance, true, &outcome);
    Bool(r, &options, "ShowAudioTiles", ZelkaLocalRendererEnableShowAudioTiles, &outcome);
    Pip(r, &options, &outcome);
    Number(r, &options, "SetPixelDensity", ZelkaLocalRendererSetPixelDensity, false, &outcome);
    Bool(r, &options, "SetTouchAsInputDevice", ZelkaLocalRendererEnableTouchInputDevice, &outcome);
    Bool(r, &options, "EnableExpandedCameraControl", ZelkaLocalRendererEnableExpandedCameraControl,
         &outcome);
    Border(r, &options, &outcome);
    Bool(r, &options, "EnablePreviewMirroring", ZelkaLocalRendererEnablePreviewMirroring, &outcome);
  }
  JexJsonDestruct(&options);
  return outcome.all && outcome.any;
}

// Writes the present settings under the keys that ZelkaLocalRendererSetOptions reads. Tiles are
// required, but a missing region is not an error: its numbers come out as 0 and touch as false.
bool ZelkaLocalRendererGetOptions(ZelkaLocalRenderer* r, JexString* out) {
  if (r->tiles == nullptr) return false;
  int32_t pipX, pipY, border;
  bool pipLock, centering, fecc, expanded;
  {
    // Copying these fields in one hold makes them belong to one moment. The lock is left before
    // the getters below take participantsLock or call the region.
    OptionsHold hold(&r->tiles->lock);
    pipX = r->tiles->options.pipX;
    pipY = r->tiles->options.pipY;
    pipLock = r->tiles->options.pipLock;
    border = r->tiles->options.borderStyle;
    centering = r->tiles->verticalCentering;
    fecc = r->tiles->feccIconCustomLayout;
    expanded = r->tiles->expandedCameraControl;
  }
  JexJson o, pip;
  if (JexJsonConstructObject(&o, r->allocator) == nullptr) return false;
  // The outer object exists by now, so this failure must destroy it before returning.
  if (JexJsonConstructObject(&pip, r->allocator) == nullptr) {
    JexJsonDestruct(&o);
    return false;
  }
  // The chain stops at the first failure. Serialising is its last link, so that step is reached
  // only once all values have been added; pip is filled before it goes into the outer object.
  bool ok = JexJsonObjectAddString(&pip, "x", pipX >= 0 && pipX < 3 ? kPipX[pipX] : "") &&
            JexJsonObjectAddString(&pip, "y", pipY >= 0 && pipY < 3 ? kPipY[pipY] : "") &&
            JexJsonObjectAddBool(&pip, "lockPip", pipLock) &&
            JexJsonObjectAddBool(&o, "EnableVerticalVideoCentering", centering) &&
            JexJsonObjectAddBool(&o, "EnableFECCIconCustomLayout", fecc) &&
            JexJsonObjectAddFloat64(&o, "ViewingDistance", ZelkaLocalRendererGetViewingDistance(r)) &&
            JexJsonObjectAddBool(&o, "ShowAudioTiles", ZelkaLocalRendererIsShowAudioTilesEnabled(r)) &&
            JexJsonObjectAddFloat64(&o, "SetPixelDensity", ZelkaLocalRendererGetPixelDensity(r)) &&
            JexJsonObjectAddBool(&o, "SetTouchAsInputDevice",
                                 ZelkaLocalRendererIsTouchInputDeviceEnabled(r)) &&
            JexJsonObjectAddBool(&o, "EnableExpandedCameraControl", expanded) &&
            JexJsonObjectAdd(&o, "SetPipPosition", &pip) &&
            JexJsonObjectAddString(&o, "BorderStyle", ZelkaLocalRendererBorderStyleToString(border)) &&
            JexJsonObjectAddBool(&o, "EnablePreviewMirroring",
                                 ZelkaLocalRendererIsPreviewMirroringEnabled(r)) &&
            JexJsonSerialize(&o, out);
  JexJsonDestruct(&pip);
  JexJsonDestruct(&o);
  return ok;
}
