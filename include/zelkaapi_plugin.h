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
 * gives back through the table's releaseFrame entry (entry 12), from any
 * thread. Callbacks run on the library's event threads; they must not wait
 * for a thread that is calling into the same renderer. */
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

/* Kind Participant, entries in this order. userData is entry 0. Copy
 * entries copy at most length bytes of the text, without a terminator, and
 * return the count (the text's whole length for a null buffer; 0 for an
 * unknown key). A participant key is -1 for the local participant.
 * Unregistering returns the context given at registration (null for an
 * unknown token). */
typedef void (*ZelkaPluginOnParticipantAdded)(int64_t participant, void* context);
typedef void (*ZelkaPluginOnParticipantRemoved)(int64_t participant, void* context);
typedef void (*ZelkaPluginOnLoudestParticipantChanged)(int64_t participant, uint8_t audioOnly,
                                                       void* context);
typedef void (*ZelkaPluginOnDynamicParticipantsChanged)(const int64_t* participants,
                                                        uint32_t count, void* context);
typedef void (*ZelkaPluginOnAudioLevelChanged)(int64_t participant, int32_t level,
                                               uint8_t speaking, void* context);
typedef struct ZelkaPluginParticipantInterface {
  void* userData;                                             /* 0 */
  void (*release)(void* userData);                            /* 1 */
  uint32_t (*copyParticipantId)(void* userData, int64_t participant, char* buffer,
                            uint32_t length);                 /* 2 */
  uint32_t (*copyParticipantName)(void* userData, int64_t participant, char* buffer,
                              uint32_t length);               /* 3 */
  uint32_t (*copyParticipantInitial)(void* userData, int64_t participant, char* buffer,
                                 uint32_t length);            /* 4 */
  /* The listener token; 0 on failure. */
  uint64_t (*registerParticipantListener)(void* userData, void* context,
                                          ZelkaPluginOnParticipantAdded onAdded,
                                          ZelkaPluginOnParticipantRemoved onRemoved,
                                          ZelkaPluginOnLoudestParticipantChanged onLoudest,
                                          ZelkaPluginOnDynamicParticipantsChanged onDynamic,
                                          ZelkaPluginOnAudioLevelChanged onAudioLevel); /* 5 */
  void* (*unregisterListener)(void* userData, uint64_t token); /* 6 */
} ZelkaPluginParticipantInterface;

/* A decoded frame handed to onStreamsFrame: planes beyond the frame's own
 * are zero. frameReference goes back through releaseFrame. */
typedef struct ZelkaPluginFramePlane {
  const uint8_t* data;
  uint32_t size;
  uint32_t pitch;
} ZelkaPluginFramePlane;
typedef struct ZelkaPluginFrameDescription {
  void* frameReference;
  uint32_t width;
  uint32_t height;
  ZelkaPluginFramePlane planes[3];
} ZelkaPluginFrameDescription;

/* What a renderer asks of a stream (24 bytes). Requests of several
 * renderers for one stream are folded: the widest area, the smallest
 * interval, automatic-off when any asks for it. */
typedef struct ZelkaPluginStreamRequest {
  uint32_t width;
  uint32_t height;
  uint64_t frameInterval; /* ns */
  uint8_t automaticOff;
  uint8_t reserved[7];
} ZelkaPluginStreamRequest;

/* What a far-end camera can do. */
typedef struct ZelkaPluginCameraCapabilities {
  uint8_t panTilt;
  uint8_t zoom;
} ZelkaPluginCameraCapabilities;

/* A far-end camera command: action 0 start moving, 1 stop, 2 nudge (any
 * other repeats the previous command's); direction 1 pan left, 2 pan right,
 * 3 tilt up, 4 tilt down, 5 zoom in, 6 zoom out. */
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
                                          const ZelkaPluginFrameDescription* frame,
                                          void* context);
typedef void (*ZelkaPluginOnCameraCapabilitiesChanged)(
    ZelkaPluginRendererHandle renderer, uint64_t stream,
    const ZelkaPluginCameraCapabilities* capabilities, void* context);

/* Kind VirtualRenderer, entries in this order. The renderer handle comes
 * from constructRenderer and is given back with destructRenderer; while
 * one exists the endpoint draws through this plug-in. Stream ids and
 * participant keys are never reused. */
typedef struct ZelkaPluginVirtualRendererInterface {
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
                        const ZelkaPluginStreamRequest* request);                      /* 10 */
  bool (*releaseStream)(ZelkaPluginRendererHandle renderer, uint64_t stream);          /* 11 */
  void (*releaseFrame)(void* userData, void** frameReference);                         /* 12 */
  bool (*sendCameraCommands)(ZelkaPluginRendererHandle renderer, uint64_t stream,
                             const ZelkaPluginCameraCommand* commands, uint32_t count); /* 13 */
} ZelkaPluginVirtualRendererInterface;

ZELKA_EXTERN_C_END

#endif
