/* send_video: sends a virtual camera into a room. The application makes
 * every picture itself (here a moving diagonal pattern) and hands it to a
 * virtual video source, which the library encodes and sends like a real
 * camera's.
 *
 *   send_video SERVER TOKEN_FILE ROOM CA_FILE [SECONDS]
 *
 * It sends 320x180 pictures at 15 per second for SECONDS (20 by default)
 * or until it is interrupted (Ctrl-C, SIGINT or SIGTERM), prints how many
 * it sent, leaves, and exits 0 when it joined, sent and left cleanly, 1
 * (with the reason) otherwise, 2 for a bad command line. */
#define _POSIX_C_SOURCE 200809L
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ZelkaClient.h"
#include "example.h"

#define WIDTH 320
#define HEIGHT 180
#define FPS 15
#define FRAME_BYTES (WIDTH * HEIGHT * 3 / 2) /* I420: Y, then U and V at half size */

/* The source arrives in the connector's "added" callback (a library
 * thread); the main thread takes it from here. */
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static JexSharedVoidPtr* camera;

static void OnSourceAdded(const JexSharedVoidPtr* connector, const JexSharedVoidPtr* source) {
  (void)connector;
  pthread_mutex_lock(&lock);
  /* The handle is borrowed for the call: keep a copy. */
  if (camera == NULL) camera = ZelkaVirtualVideoSourceConstructCopyNative(source);
  pthread_mutex_unlock(&lock);
}

/* Set by an interrupt: the sending stops and the example leaves. */
static volatile sig_atomic_t interrupted;
static void OnInterrupt(int signal) {
  (void)signal;
  interrupted = 1;
}

/* The library reads a picture's pixels where the application left them,
 * without a copy, and says when it no longer needs them. */
static void OnPictureReleased(void* buffer, JexSizeT size, void* data) {
  (void)size;
  (void)data;
  free(buffer);
}

/* Picture number n: a diagonal pattern that moves 4 pixels each frame. */
static void Draw(uint8_t* picture, unsigned n) {
  int x, y;
  for (y = 0; y < HEIGHT; ++y)
    for (x = 0; x < WIDTH; ++x) picture[y * WIDTH + x] = (uint8_t)(x + y + 4 * n);
  memset(picture + WIDTH * HEIGHT, 128, WIDTH * HEIGHT / 2); /* no colour */
}

int main(int argc, char** argv) {
  ExampleArgs args;
  JexSharedVoidPtr *connector, *source = NULL;
  int seconds = 20, sent = 0, i;
  bool ok;
  double next;
  struct sigaction onInterrupt;

  if (!ExampleParse(argc, argv, " [SECONDS]", &args) ||
      !ExampleNumber(argc, argv, 5, "SECONDS", 1, 3600, &seconds))
    return 2;
  /* sigaction, not signal: a handler that stays for a second interrupt. */
  memset(&onInterrupt, 0, sizeof onInterrupt);
  onInterrupt.sa_handler = OnInterrupt;
  sigaction(SIGINT, &onInterrupt, NULL);
  sigaction(SIGTERM, &onInterrupt, NULL);
  connector = ExampleConnector(&args);
  if (connector == NULL) return 1;

  /* 1. A virtual camera on the connector, selected as its camera. */
  ok = ZelkaConnectorRegisterVirtualVideoSourceEventListenerNative(connector, OnSourceAdded, NULL,
                                                                   NULL, NULL) &&
       ZelkaConnectorCreateVirtualVideoSourceNative(connector, ZELKA_VIRTUALVIDEOSOURCETYPE_Camera,
                                                    "example-camera", "Example camera");
  for (i = 0; ok && i < 200; ++i) { /* it is announced at once; 2 s at most */
    pthread_mutex_lock(&lock);
    source = camera;
    pthread_mutex_unlock(&lock);
    if (source != NULL) break;
    ExampleSleepMs(10);
  }
  ok = ok && source != NULL && ZelkaConnectorSelectVirtualCameraNative(connector, source);
  if (!ok) fprintf(stderr, "%s: the virtual camera could not be made\n", argv[0]);

  /* 2. Join, then feed one picture every 1/FPS s for the run's seconds. */
  ok = ok && ExampleConnect(connector, &args, "send_video example");
  if (ok) printf("joined room %s, sending %dx%d at %d fps\n", args.room, WIDTH, HEIGHT, FPS);
  next = ExampleNowMs();
  while (ok && sent < seconds * FPS && !interrupted && !ExampleConnectionLost()) {
    uint8_t* picture = (uint8_t*)malloc(FRAME_BYTES);
    JexSharedVoidPtr* frame = NULL;
    if (picture != NULL) {
      Draw(picture, (unsigned)sent);
      frame = ZelkaVideoFrameConstructFromKnownFormatWithExternalBufferNative(
          ZELKA_MEDIAFORMAT_I420, picture, FRAME_BYTES, OnPictureReleased, WIDTH, HEIGHT);
    }
    if (frame == NULL) { /* not built: the release does not come */
      free(picture);
      fprintf(stderr, "%s: picture %d could not be made\n", argv[0], sent);
      ok = false;
      break;
    }
    ZelkaVirtualVideoSourceOnFrameNative(source, frame); /* the source keeps what it needs */
    ZelkaVideoFrameDestructNative(frame);
    ++sent;
    next += 1000.0 / FPS;
    ExampleSleepMs(next - ExampleNowMs());
  }
  if (ok) printf("sent %d pictures\n", sent);
  if (ok && ExampleConnectionLost()) fprintf(stderr, "%s: the connection ended early\n", argv[0]);

  /* 3. Leave and tear down: the connector stops with the camera still
   * selected; then the source's handle and the connector go. */
  ok = ok && ExampleDisconnect(connector);
  ZelkaConnectorDisableNative(connector);
  pthread_mutex_lock(&lock);
  if (camera != NULL) ZelkaVirtualVideoSourceDestructNative(camera);
  camera = NULL;
  pthread_mutex_unlock(&lock);
  ZelkaConnectorDestructNative(connector);
  return ok ? 0 : 1;
}
