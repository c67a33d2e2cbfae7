/* The plug-in interface: what a separately compiled module sees when it
 * registers with an endpoint (or a connector) and asks for tables of library
 * functions. Included by ZelkaClient.h; compiles as C99 and as C++.
 *
 * A plug-in hands a descriptor to the endpoint's or connector's register
 * export. The library calls descriptor->registerPlugin with a registrar that
 * is valid only during that call: the plug-in keeps the registrar's handle
 * (and frees it with freeHandle when done) and asks getInterface for tables
 * by kind. registerPlugin returns the plug-in's instance (non-null) or null
 * with an error text of the plug-in's own. The library calls
 * descriptor->unregisterPlugin once for every instance it stored, when the
 * application unregisters it or the endpoint goes.
 *
 * Tables of kind Participant and VirtualRenderer are new on every request
 * and given back through their own release entry. Every value crossing is a
 * plain C value; a frame handed to onStreamsFrame is a reference the plug-in
 * owns until it gives it back through the table's releaseFrame entry
 * (entry 12), from any thread. Callbacks run on the renderer's thread
 * inside its listener lock (below). */
#ifndef ZELKA_ZELKAAPI_PLUGIN_H
#define ZELKA_ZELKAAPI_PLUGIN_H

#include "zelkaexport.h"

ZELKA_EXTERN_C_BEGIN

/* Interface kinds (values 2 and 3 have no constant and no table). */
#define ZELKA_PLUGININTERFACEKIND_Logger 0
#define ZELKA_PLUGININTERFACEKIND_Android 1
#define ZELKA_PLUGININTERFACEKIND_Participant 4
#define ZELKA_PLUGININTERFACEKIND_VIRTUALRENDERER 5

typedef void* ZelkaPluginHandle;  /* the registrar's handle */
typedef void* ZelkaPluginInstance;

typedef struct ZelkaPluginRegistrar {
  ZelkaPluginHandle handle;
  void (*freeHandle)(ZelkaPluginHandle handle);
  /* The table of the kind, or null. */
  const void* (*getInterface)(ZelkaPluginHandle handle, int32_t kind);
} ZelkaPluginRegistrar;

typedef struct ZelkaPluginDescriptor ZelkaPluginDescriptor;
struct ZelkaPluginDescriptor {
  const char* name; /* used in log lines */
  /* Returns the instance (a ZelkaPluginInstance). */
  void* (*registerPlugin)(const ZelkaPluginDescriptor* descriptor,
                                        const ZelkaPluginRegistrar* registrar,
                                        const char** errorText);
  bool (*unregisterPlugin)(ZelkaPluginInstance instance);
};

/* Kind Logger: writes a message into the library's log. Levels: 0 fatal,
 * 1 error, 2 warning, 3 info, 4 debug, 5 and above verbose. */
typedef struct ZelkaPluginLoggerTable {
  void (*log)(int32_t level, const char* message);
} ZelkaPluginLoggerTable;

/* Threads and ownership of the two renderer tables below. Every callback
 * a plug-in registers through them runs synchronously on the thread on
 * which the library's virtual renderer raises the event, inside that
 * renderer's listener lock: a callback may call the tables on its own
 * thread but must not wait for another thread that calls into the
 * renderer. Records handed to a callback (frame descriptions, participant
 * arrays, capabilities) live only during the call, except the frame
 * reference a frame description carries: that reference is the plug-in's
 * from the call on until the plug-in gives it back through releaseFrame
 * (entry 12), from any thread. */

/* Kind Participant, entries in this order. userData is entry 0. Copy
 * entries copy at most length bytes of the text, without a terminator, and
 * return the count (the text's whole length for a null buffer; 0 for an
 * unknown key). A participant key is -1 (all 64 bits set) for the local
 * participant: the local audio level arrives with -1. Dynamic participant
 * lists arrive as an array of keys in the list's order, valid only during
 * the call; an empty list calls nothing. Unregistering returns the context
 * given at registration (null for an unknown token). */
typedef void (*ZelkaPluginOnParticipantAdded)(int64_t participant, void* context);
typedef void (*ZelkaPluginOnParticipantRemoved)(int64_t participant, void* context);
typedef void (*ZelkaPluginOnLoudestParticipantChanged)(int64_t participant, bool audioOnly,
                                                       void* context);
typedef void (*ZelkaPluginOnDynamicParticipantsChanged)(const int64_t* participants,
                                                        size_t count, void* context);
typedef void (*ZelkaPluginOnAudioLevelChanged)(int64_t participant, uint32_t level,
                                               bool speaking, void* context);
typedef struct ZelkaParticipantInterface {
  void* userData;                                             /* 0 */
  /* Frees the table and its user data; nothing for a null user data. */
  void (*release)(void* userData);                            /* 1 */
  uint32_t (*copyParticipantId)(void* userData, int64_t participant, char* buffer,
                            uint32_t length);                 /* 2 */
  uint32_t (*copyParticipantName)(void* userData, int64_t participant, char* buffer,
                              uint32_t length);               /* 3 */
  uint32_t (*copyParticipantInitial)(void* userData, int64_t participant, char* buffer,
                                 uint32_t length);            /* 4 */
  /* The listener token; 0 on failure. Null callbacks are never called. */
  uint64_t (*registerParticipantListener)(void* userData, void* context,
                                          ZelkaPluginOnParticipantAdded onAdded,
                                          ZelkaPluginOnParticipantRemoved onRemoved,
                                          ZelkaPluginOnLoudestParticipantChanged onLoudest,
                                          ZelkaPluginOnDynamicParticipantsChanged onDynamic,
                                          ZelkaPluginOnAudioLevelChanged onAudioLevel); /* 5 */
  void* (*unregisterListener)(void* userData, uint64_t token); /* 6 */
} ZelkaParticipantInterface;

/* One plane of a frame handed to onStreamsFrame. data points into the
 * frame's own buffer (no pixel is copied) and stays valid while the frame
 * reference is held; size counts the bytes from data to the end of the
 * plane's buffer. A plane whose first sample would lie past its buffer is
 * described with data null and size 0. */
typedef struct ZelkaVirtualRendererPluginPlane {
  const uint8_t* data;
  uint32_t size;
  uint32_t pitch;
} ZelkaVirtualRendererPluginPlane;

/* A decoded frame handed to onStreamsFrame. The description itself lives
 * only during the call; frame is a reference of the plug-in's own to the
 * video frame (readable with the ZelkaVideoFrame...Native exports), given
 * back through releaseFrame. Plane entries beyond the frame's planes are
 * all zero; a frame of more than three planes shows its first three. */
typedef struct ZelkaVirtualRendererPluginFrame {
  JexSharedVoidPtr* frame;
  uint32_t width;
  uint32_t height;
  ZelkaVirtualRendererPluginPlane planes[3];
} ZelkaVirtualRendererPluginFrame;

/* What a renderer asks of a stream (24 bytes). Requests of several
 * renderers for one stream are folded: the widest area (the earlier
 * request wins a tie), the smallest interval, automatic-off when any asks
 * for it. A zero width, height or interval stops the stream. */
typedef struct ZelkaVirtualRendererPluginStreamRequest {
  uint32_t width;
  uint32_t height;
  uint64_t frameInterval; /* ns */
  bool automaticOff;
  uint8_t reserved[7];
} ZelkaVirtualRendererPluginStreamRequest;

/* What a far-end camera can do: pan or tilt (moving or nudging), zoom. */
typedef struct ZelkaVirtualRendererPluginFeccCapabilities {
  bool panTilt;
  bool zoom;
} ZelkaVirtualRendererPluginFeccCapabilities;

/* A far-end camera command: action 0 start moving, 1 stop, 2 nudge (any
 * other repeats the previous command's; a first command with any other
 * action refuses the array); direction 1 pan left, 2 pan right, 3 tilt
 * up, 4 tilt down, 5 zoom in, 6 zoom out. */
typedef struct ZelkaPluginCameraCommand {
  int32_t action;
  int32_t direction;
} ZelkaPluginCameraCommand;

typedef void* ZelkaPluginRendererHandle;
typedef void (*ZelkaPluginOnStreamAdded)(ZelkaPluginRendererHandle renderer, uint64_t stream,
                                         void* context);
typedef void (*ZelkaPluginOnStreamRemoved)(ZelkaPluginRendererHandle renderer, uint64_t stream,
                                           void* context);
typedef void (*ZelkaPluginOnStreamsFrame)(ZelkaPluginRendererHandle renderer, uint64_t stream,
                                          const ZelkaVirtualRendererPluginFrame* frame,
                                          void* context);
typedef void (*ZelkaPluginOnCameraCapabilitiesChanged)(
    ZelkaPluginRendererHandle renderer, uint64_t stream,
    const ZelkaVirtualRendererPluginFeccCapabilities* capabilities, void* context);

/* Kind VirtualRenderer, entries in this order. The renderer handle comes
 * from constructRenderer and is given back with destructRenderer; while
 * one exists the endpoint draws through this plug-in. Stream ids and
 * participant keys are never reused. Stream callbacks receive the renderer
 * handle they were registered with. */
typedef struct ZelkaVirtualRendererInterface {
  void* userData;                                                           /* 0 */
  void (*release)(void* userData);                                          /* 1 */
  void* (*constructRenderer)(void* userData); /* 2: a ZelkaPluginRendererHandle */
  void (*destructRenderer)(ZelkaPluginRendererHandle renderer);             /* 3 */
  uint64_t (*registerStreamListener)(ZelkaPluginRendererHandle renderer, void* context,
                                     ZelkaPluginOnStreamAdded onAdded,
                                     ZelkaPluginOnStreamRemoved onRemoved,
                                     ZelkaPluginOnStreamsFrame onFrame,
                                     ZelkaPluginOnCameraCapabilitiesChanged onCapabilities); /* 4 */
  void* (*unregisterStreamListener)(ZelkaPluginRendererHandle renderer, uint64_t token); /* 5 */
  int32_t (*streamType)(ZelkaPluginRendererHandle renderer, uint64_t stream);           /* 6 */
  uint32_t (*copyStreamDeviceId)(ZelkaPluginRendererHandle renderer, uint64_t stream,
                                 char* buffer, uint32_t length);                                          /* 7 */
  int64_t (*streamParticipant)(ZelkaPluginRendererHandle renderer, uint64_t stream);    /* 8 */
  bool (*streamMirrored)(ZelkaPluginRendererHandle renderer, uint64_t stream);          /* 9 */
  bool (*requestStream)(ZelkaPluginRendererHandle renderer, uint64_t stream,
                        const ZelkaVirtualRendererPluginStreamRequest* request);       /* 10 */
  bool (*releaseStream)(ZelkaPluginRendererHandle renderer, uint64_t stream);          /* 11 */
  /* Gives back a frame reference and sets *frame to null; nothing for a
   * null pointer or a null reference. userData is not read: the function
   * may be kept and called after the table or the plug-in is gone. */
  void (*releaseFrame)(void* userData, JexSharedVoidPtr** frame);                      /* 12 */
  bool (*sendCameraCommands)(ZelkaPluginRendererHandle renderer, uint64_t stream,
                             const ZelkaPluginCameraCommand* commands, uint32_t count); /* 13 */
} ZelkaVirtualRendererInterface;

ZELKA_EXTERN_C_END

#endif
