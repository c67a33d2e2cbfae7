// The wrapping of framework frames as application video frames, for units
// that also need the camera-control header: zelkavideoframe.h brings the
// public device header, whose camera-control direction clashes with
// zelkacameracontrol.h. Same declarations as there.
#ifndef JEX_ZELKACLIENT_DEVICES_ZELKAVIDEOFRAMEWRAP_H
#define JEX_ZELKACLIENT_DEVICES_ZELKAVIDEOFRAMEWRAP_H

#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexmediaformat.h"
#include "jex/video/common/jexvideoframe.h"

struct ZelkaVideoFrame;

JexSharedVoidPtr* ZelkaVideoFrameConstructFromFrame_(JexSharedVoidPtr* handle,
                                                     const JexVideoFrame* frame,
                                                     JexAllocator* allocator);
const JexVideoFrame* ZelkaVideoFrameGetFrame_(const ZelkaVideoFrame* frame);

// Lends one wrapper to listeners frame after frame, so that a delivery path
// allocates nothing while no listener keeps a frame. During a lend the
// wrapper borrows the framework frame (the caller holds it); on return a
// wrapper that a listener copied takes its own reference to the frame and
// goes to the listener, and the next lend builds a new one. One thread lends
// at a time: the caller serializes Lend..Return.
struct ZelkaVideoFrameLender {
  JexSharedVoidPtr handle;  // the lender's one reference; empty before the first lend
  JexMediaFormat format;    // the code whose text the wrapper holds
  bool lent;                // between Lend and Return
};
void ZelkaVideoFrameLenderConstruct(ZelkaVideoFrameLender* lender);
void ZelkaVideoFrameLenderDestruct(ZelkaVideoFrameLender* lender);
// The handle over frame to hand to listeners until Return; null (nothing
// lent, Return not needed) for an empty frame or when memory runs out.
const JexSharedVoidPtr* ZelkaVideoFrameLend_(ZelkaVideoFrameLender* lender,
                                             const JexVideoFrame* frame, JexAllocator* allocator);
void ZelkaVideoFrameReturn_(ZelkaVideoFrameLender* lender);

#endif
