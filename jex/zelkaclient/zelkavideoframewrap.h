// The wrapping of framework frames as application video frames, for units
// that also need the camera-control header: zelkavideoframe.h brings the
// public device header, whose camera-control direction clashes with
// zelkacameracontrol.h. Same declarations as there.
#ifndef JEX_ZELKACLIENT_ZELKAVIDEOFRAMEWRAP_H
#define JEX_ZELKACLIENT_ZELKAVIDEOFRAMEWRAP_H

#include "jex/os/jexsharedptr.h"
#include "jex/video/common/jexvideoframe.h"

struct ZelkaVideoFrame;

JexSharedVoidPtr* ZelkaVideoFrameConstructFromFrame_(JexSharedVoidPtr* handle,
                                                     const JexVideoFrame* frame,
                                                     JexAllocator* allocator);
const JexVideoFrame* ZelkaVideoFrameGetFrame_(const ZelkaVideoFrame* frame);

#endif
