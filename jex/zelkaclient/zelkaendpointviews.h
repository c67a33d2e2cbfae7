// The endpoint's rendering model: one renderer type at a time, the local
// renderers it made or was given, the selected renderers on which the
// selected local video sources are shown, and the views of the
// application's windows.
//
// Model. The type starts None. A renderer of a model is admitted only while
// the type is None or that model's (ZelkaEndpointIsRendererTypeAllowed);
// the model ends when its last renderer leaves the renderer list, or when
// its view is hidden, and the type returns to None. Selecting a renderer
// shows on it every selected local camera and window share the media mode
// previews; unselecting takes every selected local video source off it.
// Rooms are told about selected renderers after the endpoint's locks are
// released.
//
// Locks: the endpoint lock before the renderer lock (the energy record's),
// which guards the type and both renderer lists.
#ifndef JEX_ZELKACLIENT_ZELKAENDPOINTVIEWS_H
#define JEX_ZELKACLIENT_ZELKAENDPOINTVIEWS_H

#include <stdint.h>

#include "jex/os/jexsharedptr.h"

struct ZelkaEndpoint;

// View styles (the style given with a composite view).
#define ZELKA_ENDPOINTVIEWSTYLE_Default 0
#define ZELKA_ENDPOINTVIEWSTYLE_Tiles 1
#define ZELKA_ENDPOINTVIEWSTYLE_TilesRemoteCameraControlV2 2
#define ZELKA_ENDPOINTVIEWSTYLE_NgrGrid 3
#define ZELKA_ENDPOINTVIEWSTYLE_NgrSpeaker 4
typedef int32_t ZelkaEndpointViewStyle;
typedef int32_t ZelkaEndpointRendererType;  // ZELKA_ENDPOINTRENDERERTYPE_...

// "Default" for any value not listed.
const char* ZelkaEndpointViewStyleToString(ZelkaEndpointViewStyle style);
// "ZELKA_ENDPOINTRENDERERTYPE_None" for Standalone and any value not listed.
const char* ZelkaEndpointRendererTypeToString(ZelkaEndpointRendererType type);

// True when the type is None or type; else WARNING "Renderer type %s is
// not allowed, %s in use." and false.
bool ZelkaEndpointIsRendererTypeAllowed(ZelkaEndpoint* endpoint, ZelkaEndpointRendererType type);
ZelkaEndpointRendererType ZelkaEndpointGetRendererType_(ZelkaEndpoint* endpoint);
void ZelkaEndpointSetRendererType_(ZelkaEndpoint* endpoint, ZelkaEndpointRendererType type);

// Selection of a local renderer (a ZelkaLocalRenderer handle); false only
// when it cannot be wrapped for the rooms. removed tells the rooms the
// renderer is gone rather than unselected.
bool ZelkaEndpointLocalRendererSelectAdvanced(ZelkaEndpoint* endpoint,
                                              const JexSharedVoidPtr* renderer);
bool ZelkaEndpointLocalRendererUnselectAdvanced(ZelkaEndpoint* endpoint,
                                                const JexSharedVoidPtr* renderer);
bool ZelkaEndpointLocalRendererUnselectAdvanced_(ZelkaEndpoint* endpoint,
                                                 const JexSharedVoidPtr* renderer, bool removed);

// The renderer leaves both lists (unselected first); the type returns to
// None with the last one.
void ZelkaEndpointRemoveRenderer(ZelkaEndpoint* endpoint, const JexSharedVoidPtr* renderer);
// The renderer showing a view (a new reference in out), or with no view
// the first selected renderer of the model in use (the virtual one in the
// Virtual model, one not virtual in the Composite model). False, out
// empty, when none.
bool ZelkaEndpointFindRendererForView(ZelkaEndpoint* endpoint, const char* viewId,
                                      JexSharedVoidPtr* out);
// Hides a view: in the Virtual model the type returns to None; in the
// Composite and Custom models the view's renderer is removed and the type
// follows the list. Always true.
bool ZelkaEndpointHideView(ZelkaEndpoint* endpoint, const char* viewId);
// The window size the room's video sinks aim at: a non-zero size below the
// smallest kept becomes it; the answer is twice the smallest when a view
// at least that large exists, else 0 (no remote camera is assigned to a
// view by this endpoint, so 0).
uint64_t ZelkaEndpointGetMediumWindowSize(ZelkaEndpoint* endpoint, uint64_t size);

#endif
