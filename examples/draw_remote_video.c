/* draw_remote_video: draws the room's remote video itself, through a
 * virtual renderer. The library decodes every remote camera the renderer
 * starts and hands it each picture; this one counts them and keeps the
 * last picture's brightness (its Y plane) to write as a PGM file.
 *
 *   draw_remote_video SERVER TOKEN_FILE ROOM CA_FILE OUT.pgm [FRAMES [SECONDS]]
 *
 * It waits until FRAMES pictures (30 by default) were drawn or SECONDS
 * (60 by default) passed, writes the last one to OUT.pgm, leaves, and
 * exits 0 when it drew FRAMES pictures and left cleanly, 1 (with the
 * reason) otherwise, 2 for a bad command line. */
#define _POSIX_C_SOURCE 200809L
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "ZelkaClient.h"
#include "example.h"

#define MAX_WIDTH 1920
#define MAX_HEIGHT 1080

/* Written by the renderer's callbacks (a library thread), read by main. */
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static int frames, lastWidth, lastHeight;
static uint8_t lastY[MAX_WIDTH * MAX_HEIGHT];

/* A stream is one participant's camera (or share, or our own camera). Each
 * remote one is started at the size and rate it is to be drawn at. */
static void OnStreamAdded(const JexSharedVoidPtr* renderer, const JexSharedVoidPtr* stream,
                          void* context) {
  JexSharedVoidPtr* mine = ZelkaVirtualRendererStreamConstructCopyNative(stream);
  (void)renderer;
  (void)context;
  if (mine == NULL) return;
  if (!ZelkaVirtualRendererStreamIsLocalNative(mine))
    ZelkaVirtualRendererStreamStartNative(mine, 320, 180, 1000000000 / 15, false);
  ZelkaVirtualRendererStreamDestructNative(mine);
}
static void OnStreamRemoved(const JexSharedVoidPtr* renderer, const JexSharedVoidPtr* stream,
                            void* context) {
  (void)renderer;
  (void)stream;
  (void)context;
}

/* A decoded picture, borrowed for the call: copy what is needed. Each
 * plane's picture starts at its offset and its rows are pitch bytes apart. */
static void OnFrame(const JexSharedVoidPtr* renderer, const JexSharedVoidPtr* stream,
                    const JexSharedVoidPtr* frame, void* context) {
  const int width = (int)ZelkaVideoFrameGetWidthNative(frame);
  const int height = (int)ZelkaVideoFrameGetHeightNative(frame);
  const int pitch = (int)ZelkaVideoFrameGetPitchYNative(frame);
  const uint8_t* y = ZelkaVideoFrameGetDataYNative(frame);
  int row;
  (void)renderer;
  (void)context;
  if (ZelkaVirtualRendererStreamIsLocalNative(stream)) return;
  if (y == NULL || width < 1 || height < 1 || width > MAX_WIDTH || height > MAX_HEIGHT ||
      pitch < width)
    return;
  y += ZelkaVideoFrameGetOffsetYNative(frame);
  pthread_mutex_lock(&lock);
  for (row = 0; row < height; ++row) memcpy(lastY + row * width, y + row * pitch, width);
  lastWidth = width;
  lastHeight = height;
  ++frames;
  pthread_mutex_unlock(&lock);
}

/* The Y plane as a binary greyscale picture (PGM). */
static bool WritePgm(const char* path, const uint8_t* y, int width, int height) {
  FILE* file = fopen(path, "wb");
  bool ok = file != NULL && fprintf(file, "P5\n%d %d\n255\n", width, height) > 0 &&
            fwrite(y, 1, (size_t)width * height, file) == (size_t)width * height;
  if (file != NULL && fclose(file) != 0) ok = false;
  return ok;
}

int main(int argc, char** argv) {
  ExampleArgs args;
  JexSharedVoidPtr *connector, *renderer;
  int wanted = 30, seconds = 60, drawn = 0;
  bool ok;
  double until;

  if (!ExampleParse(argc, argv, " OUT.pgm [FRAMES [SECONDS]]", &args)) return 2;
  if (argc < 6) {
    fprintf(stderr, "%s: OUT.pgm is needed\n", argv[0]);
    return 2;
  }
  if (!ExampleNumber(argc, argv, 6, "FRAMES", 1, 100000, &wanted) ||
      !ExampleNumber(argc, argv, 7, "SECONDS", 1, 3600, &seconds))
    return 2;
  connector = ExampleConnector(&args);
  if (connector == NULL) return 1;

  /* 1. A virtual renderer with a streams listener, as the connector's
   * renderer: remote video now comes to OnFrame instead of a window. */
  renderer = ZelkaVirtualRendererConstructNative("example-renderer", "Example renderer");
  ok = renderer != NULL &&
       ZelkaVirtualRendererRegisterStreamsEventListenerNative(renderer, NULL, OnStreamAdded,
                                                              OnStreamRemoved, OnFrame) != 0 &&
       ZelkaConnectorSelectVirtualRendererNative(connector, renderer);
  if (!ok) fprintf(stderr, "%s: the virtual renderer could not be set up\n", argv[0]);

  /* 2. Join and wait for the pictures, a bounded time. */
  ok = ok && ExampleConnect(connector, &args, "draw_remote_video example");
  if (ok) printf("joined room %s, waiting for %d pictures\n", args.room, wanted);
  for (until = ExampleNowMs() + seconds * 1000.0; ok && ExampleNowMs() < until;) {
    pthread_mutex_lock(&lock);
    drawn = frames;
    pthread_mutex_unlock(&lock);
    if (drawn >= wanted || ExampleConnectionLost()) break;
    ExampleSleepMs(50);
  }

  /* 3. Leave; then no more pictures come, and the last one is written. */
  ok = ok && ExampleDisconnect(connector);
  ZelkaConnectorSelectVirtualRendererNative(connector, NULL);
  ZelkaConnectorDisableNative(connector);
  pthread_mutex_lock(&lock);
  drawn = frames;
  if (lastWidth > 0 && !WritePgm(argv[5], lastY, lastWidth, lastHeight)) {
    fprintf(stderr, "%s: %s cannot be written\n", argv[0], argv[5]);
    ok = false;
  }
  if (drawn > 0)
    printf("drew %d pictures, the last %dx%d in %s\n", drawn, lastWidth, lastHeight, argv[5]);
  pthread_mutex_unlock(&lock);
  if (drawn < wanted) {
    fprintf(stderr, "%s: %d pictures drawn, %d wanted\n", argv[0], drawn, wanted);
    ok = false;
  }
  if (renderer != NULL) ZelkaVirtualRendererDestructNative(renderer);
  ZelkaConnectorDestructNative(connector);
  return ok ? 0 : 1;
}
