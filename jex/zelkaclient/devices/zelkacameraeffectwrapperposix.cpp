// The camera effect's engine over the effect kit: the kit setting, loading
// the kit's library safely, binding its entry points, and its calls on the
// effect's OpenGL context.
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "jex/os/jexfile.h"
#include "jex/os/jexlog.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextime.h"
#include "jex/video/common/jexvideoframeinline.h"
#include "jex/zelkaclient/devices/zelkacameraeffect.h"
#include "jex/zelkaclient/devices/zelkacameraeffectwrapper.h"

namespace {

JexLogCategory KitCategory() { return ZelkaCameraEffectLogCategory_(); }

const char kKitEnvironment[] = "ZELKA_CAMERAEFFECT_KIT";
// How long a draw may answer "nothing drawn yet" before the frame fails.
const int64_t kKitDrawPatience = 100 * 1000 * 1000;  // ns

// Guards gKitPath, which any thread may set while another starts an engine.
std::mutex gKitPathLock;
char gKitPath[PATH_MAX];  // "" when the setting is empty

// A kit error's text into text, the error freed. False when there was none.
bool TakeKitError(ZelkaCameraEffectWrapper* w, effect_kit_error** error, char* text, size_t size) {
  // Called after kit calls that take an error, so that error is null again for the next one. text
  // is left alone when there was no error; callers start it as "" and use text[0] to tell a kit
  // message from a bare null result.
  if (*error == nullptr) return false;
  const char* message = w->errorOps.getMessage(*error);
  // The message is copied before the error it came from is destroyed, and cut to size if longer.
  snprintf(text, size, "%s", message != nullptr ? message : "(no message)");
  w->errorOps.destroy(*error);
  *error = nullptr;
  return true;
}

// Who may have written a file or folder the process loads code from: root
// or the process's own user, and nobody else through group or other
// rights (a sticky folder only lets owners replace their own entries).
bool KitOwnedSafely(const struct stat& status) {
  // Root-owned /tmp with mode 1777 passes through its sticky bit. A regular file with mode 0664
  // fails, since the sticky bit counts for folders alone.
  bool owner = status.st_uid == 0 || status.st_uid == geteuid();
  bool othersWrite = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  bool sticky = S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0;
  return owner && (!othersWrite || sticky);
}

// The kit file's real path into real after every check; false with the
// reason logged. Since neither the file nor any folder above it can be
// changed by another user, the file checked is the file loaded.
bool OpenKitFile(const char* path, char* real) {
  // A path from the environment arrives here without the check SetKitPath makes, so relative ones
  // are refused at this point.
  if (path[0] != '/') {
    JEX_LOG_ERROR(KitCategory(), "Fail to load effect kit library %s: not an absolute path", path);
    return false;
  }
  // Resolves links and ".." first, so the folders examined below are those the file really lies
  // in. real must hold PATH_MAX bytes.
  if (realpath(path, real) == nullptr) {
    JEX_LOG_ERROR(KitCategory(), "Fail to load effect kit library %s: %s", path, strerror(errno));
    return false;
  }
  if (!JexFileIsRegularFile(real)) {
    JEX_LOG_ERROR(KitCategory(), "Fail to load effect kit library %s: not a regular file", path);
    return false;
  }
  // Every folder above it, from the root down.
  char folder[PATH_MAX];
  // Stops at each slash after the first and checks the path up to it: "/opt/kit/lib.so" checks
  // "/opt", then "/opt/kit", then ends. The root folder would be an empty prefix here and gets its
  // own check after the loop.
  for (size_t i = 1, n = strlen(real); i <= n; i++) {
    if (real[i] != '/' && real[i] != '\0') continue;
    if (real[i] == '\0') break;  // the file itself, checked below
    memcpy(folder, real, i);
    folder[i] = '\0';
    struct stat status;
    // A folder that cannot be examined counts as one that fails the ownership rule, and gives the
    // same message.
    if (lstat(folder, &status) != 0 || !KitOwnedSafely(status)) {
      JEX_LOG_ERROR(KitCategory(),
                    "Fail to load effect kit library %s: folder %s may be changed by other users",
                    path, folder);
      return false;
    }
  }
  struct stat root;
  if (lstat("/", &root) != 0 || !KitOwnedSafely(root)) {
    JEX_LOG_ERROR(KitCategory(), "Fail to load effect kit library %s: folder / is not safe", path);
    return false;
  }
  struct stat status;
  // lstat does not follow links, so a link found at the resolved path fails the regular file test
  // instead of being judged by its target.
  if (lstat(real, &status) != 0 || !S_ISREG(status.st_mode) || !KitOwnedSafely(status)) {
    JEX_LOG_ERROR(KitCategory(), "Fail to load effect kit library %s: %s", path,
                  "the file may be changed by other users");
    return false;
  }
  return true;
}

// Binds names[i] into slots[i] in order; the first missing one clears the
// group and is reported in *missing.
bool BindKitGroup(void* library, const char* const* names, void** slots, size_t count,
               const char** missing) {
  // All slots are cleared on a miss, including those not reached yet, because the caller passes an
  // uninitialised array.
  for (size_t i = 0; i < count; i++) {
    slots[i] = dlsym(library, names[i]);
    if (slots[i] == nullptr) {
      *missing = names[i];
      for (size_t k = 0; k < count; k++) slots[k] = nullptr;
      return false;
    }
  }
  return true;
}

// Fills a struct of function pointers from a table of names. Position is the sole link between the
// two: names[i] lands in the i-th member.
template <typename Group>
bool BindKit(void* library, Group* group, const char* const* names, size_t count,
          const char** missing) {
  static_assert(sizeof(Group) % sizeof(void*) == 0, "a group is a row of function pointers");
  // Catches a table that has grown or shrunk apart from its struct. missing is not set in this
  // case.
  if (sizeof(Group) / sizeof(void*) != count) return false;
  // Room for 16 entry points; the largest group, the player's, has 9. A group beyond 16 needs a
  // larger array.
  void* slots[16];
  if (!BindKitGroup(library, names, slots, count, missing)) {
    memset(group, 0, sizeof *group);
    return false;
  }
  // dlsym yields object pointers while the members are function pointers of various types; copying
  // the bytes avoids a cast for each member. It happens after every name was found, so a group is
  // bound whole or left zeroed.
  memcpy(group, slots, sizeof *group);
  return true;
}

// The order in this table and the four after it must follow the members of the matching Ops
// struct. Two swapped names would still bind, since the count agrees, and calls would then reach
// the wrong function.
const char* const kErrorNames[] = {"effect_kit_error_destroy", "effect_kit_error_get_message",
                                   "effect_kit_error_get_type"};
const char* const kUtilityNames[] = {
    "effect_kit_utility_manager_init", "effect_kit_utility_manager_release",
    "effect_kit_utility_manager_set_log_level",
    "effect_kit_utility_manager_set_log_record_callback", "effect_kit_get_version_string",
    "effect_kit_get_version_int"};
const char* const kPlayerNames[] = {
    "effect_kit_player_create",          "effect_kit_player_destroy",
    "effect_kit_player_load_gl_functions", "effect_kit_player_surface_created",
    "effect_kit_player_surface_changed", "effect_kit_player_surface_destroyed",
    "effect_kit_player_push_frame",      "effect_kit_player_draw",
    "effect_kit_player_get_effect_manager"};
const char* const kManagerNames[] = {"effect_kit_effect_manager_load_effect",
                                     "effect_kit_effect_manager_set_effect_size",
                                     "effect_kit_effect_call_js_method"};
const char* const kImageNames[] = {
    "effect_kit_full_image_from_yuv_i420_img", "effect_kit_full_image_from_yuv_nv12_img",
    "effect_kit_full_image_get_format", "effect_kit_full_image_release"};

// Handed to the kit in ContextCreated, so that the kit looks up its OpenGL functions through EGL.
void* KitGlLoader(const char* name) {
  return reinterpret_cast<void*>(eglGetProcAddress(name));
}

}  // namespace

// ---------------------------------------------------------------------------
// The setting.

bool ZelkaCameraEffectWrapperSetKitPath(const char* path) {
  // The length limit leaves room for the terminator in gKitPath, so the copy below cannot cut a
  // path short.
  if (path != nullptr && path[0] != '\0' && (path[0] != '/' || strlen(path) >= PATH_MAX)) {
    JEX_LOG_ERROR(KitCategory(), "Effect kit path refused: %s", "not an absolute path of fewer than 4096 bytes");
    return false;
  }
  std::lock_guard<std::mutex> hold(gKitPathLock);
  // Null and "" both empty the setting, which hands the choice back to the environment variable.
  // An engine already running keeps its library, as the path is read when a kit is loaded.
  snprintf(gKitPath, sizeof gKitPath, "%s", path != nullptr ? path : "");
  return true;
}

// The setting wins over the environment. The path is copied out under the lock, so the caller's
// text does not change when another thread sets a new one.
bool ZelkaCameraEffectWrapperGetKitPath_(char* out, JexSizeT size) {
  {
    std::lock_guard<std::mutex> hold(gKitPathLock);
    if (gKitPath[0] != '\0') {
      snprintf(out, size, "%s", gKitPath);
      return true;
    }
  }
  // secure_getenv: nothing for a set-user-id process, whose environment
  // belongs to another user.
  const char* value = secure_getenv(kKitEnvironment);
  // A variable that is set but empty counts as no kit.
  if (value == nullptr || value[0] == '\0') return false;
  snprintf(out, size, "%s", value);
  return true;
}

bool ZelkaCameraEffectWrapperIsKitConfigured(void) {
  char path[PATH_MAX];
  // Tells whether a path is named, not whether a usable library is there; that shows when LoadKit_
  // runs.
  return ZelkaCameraEffectWrapperGetKitPath_(path, sizeof path);
}

// ---------------------------------------------------------------------------
// Loading.

// One group of entry points; the group's failure names the first missing.
template <typename Group, size_t N>
static bool LoadKitGroup(ZelkaCameraEffectWrapper* w, Group* group, const char* const (&names)[N],
                         const char* label) {
  // Starts as "" so the log line has a valid string even when BindKit fails without naming an
  // entry point. N comes from the table itself, so the count passed on is that of its entries.
  const char* missing = "";
  if (BindKit(w->library, group, names, N, &missing)) return true;
  JEX_LOG_ERROR(KitCategory(), "Fail to load effect kit %s API: %s", label, missing);
  return false;
}

static bool ZelkaCameraEffectWrapperLoadErrorAPIs(ZelkaCameraEffectWrapper* w) {
  return LoadKitGroup(w, &w->errorOps, kErrorNames, "error");
}

static bool ZelkaCameraEffectWrapperLoadUtilityAPIs(ZelkaCameraEffectWrapper* w) {
  return LoadKitGroup(w, &w->utilityOps, kUtilityNames, "utility");
}

static bool ZelkaCameraEffectWrapperLoadEffectPlayerAPIs(ZelkaCameraEffectWrapper* w) {
  return LoadKitGroup(w, &w->playerOps, kPlayerNames, "effect player");
}

static bool ZelkaCameraEffectWrapperLoadEffectManagerAPIs(ZelkaCameraEffectWrapper* w) {
  return LoadKitGroup(w, &w->managerOps, kManagerNames, "effect manager");
}

static bool ZelkaCameraEffectWrapperLoadImageAPIs(ZelkaCameraEffectWrapper* w) {
  return LoadKitGroup(w, &w->imageOps, kImageNames, "image");
}

// Returns w with the library open and its five groups bound, or null with w->library null again.
// The caller keeps ownership of w in both cases.
ZelkaCameraEffectWrapper* ZelkaCameraEffectWrapperLoadKit_(ZelkaCameraEffectWrapper* w) {
  char path[PATH_MAX];
  // Create has asked IsKitConfigured already, but another thread may have cleared the setting
  // since then.
  if (!ZelkaCameraEffectWrapperGetKitPath_(path, sizeof path)) {
    JEX_LOG_ERROR(KitCategory(), "Fail to load effect kit library %s", "(none configured)");
    return nullptr;
  }
  char real[PATH_MAX];
  if (!OpenKitFile(path, real)) return nullptr;
  // A path with a slash: never looked up through the library search path.
  w->library = dlopen(real, RTLD_NOW | RTLD_LOCAL);
  if (w->library == nullptr) {
    // dlerror is asked once and its result kept, because asking clears the stored message and a
    // second call would return null.
    const char* reason = dlerror();
    JEX_LOG_ERROR(KitCategory(), "Fail to load effect kit library %s: %s", path,
                  reason != nullptr ? reason : "unknown reason");
    return nullptr;
  }
  // Evaluation stops at the first group that fails, so a library lacking several entry points logs
  // the first one found missing.
  if (ZelkaCameraEffectWrapperLoadErrorAPIs(w) && ZelkaCameraEffectWrapperLoadUtilityAPIs(w) &&
      ZelkaCameraEffectWrapperLoadEffectPlayerAPIs(w) &&
      ZelkaCameraEffectWrapperLoadEffectManagerAPIs(w) && ZelkaCameraEffectWrapperLoadImageAPIs(w))
    return w;
  ZelkaCameraEffectWrapperUnloadKit_(w);
  return nullptr;
}

// Also the clean-up of a half-bound load. A player must be destroyed beforehand, as its functions
// live in the library being closed.
void ZelkaCameraEffectWrapperUnloadKit_(ZelkaCameraEffectWrapper* w) {
  if (w->library != nullptr) dlclose(w->library);
  w->library = nullptr;
  // The pointers would dangle after dlclose; zeroed, they cannot lead into unmapped code.
  memset(&w->errorOps, 0, sizeof w->errorOps);
  memset(&w->utilityOps, 0, sizeof w->utilityOps);
  memset(&w->playerOps, 0, sizeof w->playerOps);
  memset(&w->managerOps, 0, sizeof w->managerOps);
  memset(&w->imageOps, 0, sizeof w->imageOps);
}

bool ZelkaCameraEffectWrapperVerifyVersion(ZelkaCameraEffectWrapper* w) {
  if (w->library == nullptr) return true;
  // Needs a bound library but no player, so it can run before CreateEffectPlayer. The call has no
  // error argument, hence no TakeKitError after it.
  int32_t version = w->utilityOps.getVersionInt();
  if (version >= EFFECT_KIT_MIN_VERSION) {
    JEX_LOG_INFO(KitCategory(), "Effect kit library version is %d", (int)version);
    return true;
  }
  JEX_LOG_ERROR(KitCategory(), "Effect kit library version %d is not supported, require 0.37.0 and above",
                (int)version);
  return false;
}

// ---------------------------------------------------------------------------
// The player.

bool ZelkaCameraEffectWrapperKitCreateEffectPlayer_(ZelkaCameraEffectWrapper* w,
                                                    const JexString* resources, uint32_t width,
                                                    uint32_t height) {
  char text[512] = "";
  effect_kit_error* error = nullptr;
  // A list of folders ended by a null pointer, here with one entry.
  const char* folders[2] = {resources != nullptr ? JexStringGetCStr(resources) : "", nullptr};
  w->utility = w->utilityOps.init(folders, &error);
  // TakeKitError stands first so that it runs, and frees the error, whatever pointer came back. A
  // reported error counts as failure even with a non-null result.
  if (TakeKitError(w, &error, text, sizeof text) || w->utility == nullptr) {
    JEX_LOG_ERROR(KitCategory(), "Fail to create utility manager, error: %s",
                  text[0] != '\0' ? text : "no utility manager");
    w->utility = nullptr;
    return false;
  }
  const effect_kit_player_configuration configuration = {(int32_t)width, (int32_t)height, 1, 2,
                                                         0, 0};
  w->player = w->playerOps.create(&configuration, &error);
  bool ok = false;
  // From here on a failure must also release the utility manager, so the paths meet at the release
  // below instead of returning at once.
  if (TakeKitError(w, &error, text, sizeof text) || w->player == nullptr) {
    JEX_LOG_ERROR(KitCategory(), "Fail to create effect player, error: %s",
                  text[0] != '\0' ? text : "no player");
    w->player = nullptr;
  } else {
    // A player whose log callback cannot be registered is given up again, so a successful start
    // implies that kit records reach OnKitLog.
    w->utilityOps.setLogRecordCallback(w->utility, &ZelkaCameraEffectWrapperOnKitLog, 1, 0, &error);
    if (!TakeKitError(w, &error, text, sizeof text)) {
      ok = true;
    } else {
      JEX_LOG_WARNING(KitCategory(), "Fail to register log callback, error: %s", text);
      w->playerOps.destroy(w->player, &error);
      if (TakeKitError(w, &error, text, sizeof text))
        JEX_LOG_ERROR(KitCategory(), "Fail to destroy effect player, error: %s", text);
      w->player = nullptr;
    }
  }
  if (ok) return true;
  // Undoes the start in reverse order: any player is gone by now, then the utility manager goes.
  // Both pointers end null, so a later destroy finds nothing to do.
  w->utilityOps.release(w->utility, &error);
  if (TakeKitError(w, &error, text, sizeof text))
    JEX_LOG_ERROR(KitCategory(), "Fail to destroy utility manager, error: %s", text);
  w->utility = nullptr;
  return false;
}

void ZelkaCameraEffectWrapperKitDestroyEffectPlayer_(ZelkaCameraEffectWrapper* w) {
  char text[512] = "";
  effect_kit_error* error = nullptr;
  // The player is destroyed before the utility manager that was set up ahead of it. Errors are
  // logged and the teardown goes on.
  if (w->player != nullptr) {
    w->playerOps.destroy(w->player, &error);
    if (TakeKitError(w, &error, text, sizeof text))
      JEX_LOG_WARNING(KitCategory(), "Fail to destroy effect player, error: %s", text);
  }
  if (w->utility != nullptr) {
    w->utilityOps.release(w->utility, &error);
    if (TakeKitError(w, &error, text, sizeof text))
      JEX_LOG_WARNING(KitCategory(), "Fail to destroy utility manager, error: %s", text);
  }
  w->player = nullptr;
  w->utility = nullptr;
  // Both were obtained through the player just destroyed, so they are dropped without calls of
  // their own.
  w->effectManager = nullptr;
  w->kitEffect = nullptr;
}

bool ZelkaCameraEffectWrapperSetLogLevel(ZelkaCameraEffectWrapper* w, int32_t level) {
  int32_t kitLevel;
  // The two scales run in opposite directions, kit level = 4 - system level: ERROR 1 becomes 3,
  // DEBUG 4 becomes 0. OnKitLog maps back. The range is checked before the engine is looked at, so
  // a bad level fails for the own blur too.
  switch (level) {
    case 1: kitLevel = 3; break;
    case 2: kitLevel = 2; break;
    case 3: kitLevel = 1; break;
    case 4: kitLevel = 0; break;
    default: return false;
  }
  if (w->library == nullptr) return true;  // the own blur logs through the category
  // The utility manager exists from CreateEffectPlayer to DestroyEffectPlayer, so the level can be
  // set between the two.
  if (w->utility == nullptr) return false;
  effect_kit_error* error = nullptr;
  char text[512] = "";
  w->utilityOps.setLogLevel(w->utility, kitLevel, &error);
  if (TakeKitError(w, &error, text, sizeof text)) {
    JEX_LOG_ERROR(KitCategory(), "Fail to set log level, error: %s", text);
    return false;
  }
  return true;
}

// The callback carries no pointer to an engine, and the function touches no engine state, which
// lets it run on any kit thread without a lock.
void ZelkaCameraEffectWrapperOnKitLog(int32_t level, const char* domain, const char* message) {
  JexLogLevel systemLevel;
  switch (level) {
    case 0: systemLevel = JEX_LOGLEVEL_DEBUG; break;
    case 1: systemLevel = JEX_LOGLEVEL_INFO; break;
    case 2: systemLevel = JEX_LOGLEVEL_WARNING; break;
    case 3: systemLevel = JEX_LOGLEVEL_ERROR; break;
    default: return;
  }
  JEX_LOG(systemLevel, KitCategory(), "ZelkaCameraEffect : %s : %s", domain != nullptr ? domain : "",
          message != nullptr ? message : "");
}

// ---------------------------------------------------------------------------
// The surface (effect thread).

bool ZelkaCameraEffectWrapperContextCreated(ZelkaCameraEffectWrapper* w, JexOpenGlContext* ctx,
                                            uint32_t width, uint32_t height) {
  // CreateEffectPlayer must have succeeded first.
  if (w->library == nullptr || w->player == nullptr) return false;
  // The context has to be current before the kit looks up its functions and before the GL call
  // below.
  if (!JexOpenGlContextMakeCurrent(ctx)) return false;
  char text[512] = "";
  effect_kit_error* error = nullptr;
  w->playerOps.loadGlFunctions(&KitGlLoader, &error);
  if (TakeKitError(w, &error, text, sizeof text)) {
    JEX_LOG_ERROR(KitCategory(), "Fail to set OpenGL function, error: %s", text);
    return false;
  }
  w->playerOps.surfaceCreated(w->player, (int32_t)width, (int32_t)height, &error);
  if (TakeKitError(w, &error, text, sizeof text)) {
    JEX_LOG_ERROR(KitCategory(), "Fail to notify surface created, error: %s", text);
    return false;
  }
  // Stored after both kit calls succeeded, so after a failure context stays as it was, and on a
  // first attempt that is null. The engine borrows the context and does not destroy it.
  w->context = ctx;
  // The texture is not made here but with the first frame, whose size it takes.
  glGenFramebuffers(1, &w->framebuffer);
  // The first frame announces its size, whatever it is.
  w->lastWidth = w->lastHeight = 0;
  return true;
}

void ZelkaCameraEffectWrapperContextDestroyed(ZelkaCameraEffectWrapper* w) {
  // Without a context there was no surface, so a repeated call does nothing. It must come before
  // DestroyEffectPlayer, since the kit learns of the surface's end through the player.
  if (w->library == nullptr || w->context == nullptr) return;
  // The names belong to this context. If it cannot be made current they are forgotten rather than
  // deleted, because the same numbers could denote other objects in another context.
  if (JexOpenGlContextMakeCurrent(w->context)) {
    if (w->framebuffer != 0) glDeleteFramebuffers(1, &w->framebuffer);
    if (w->outputTexture != 0) glDeleteTextures(1, &w->outputTexture);
  }
  w->framebuffer = 0;
  w->outputTexture = 0;
  char text[512] = "";
  effect_kit_error* error = nullptr;
  if (w->player != nullptr) {
    w->playerOps.surfaceDestroyed(w->player, &error);
    if (TakeKitError(w, &error, text, sizeof text))
      JEX_LOG_WARNING(KitCategory(), "Fail to notify surface destroyed, error: %s", text);
  }
  w->context = nullptr;
}

uint32_t ZelkaCameraEffectWrapperGetTexture(const ZelkaCameraEffectWrapper* w) {
  // The texture is replaced when the frame size changes, so callers should ask again after a draw
  // instead of keeping the number.
  return w->outputTexture;
}

// ---------------------------------------------------------------------------
// Effects and script settings (effect thread).

bool ZelkaCameraEffectWrapperKitEnableBackgroundEffect_(ZelkaCameraEffectWrapper* w,
                                                        const JexString* folder) {
  // Needs the surface, so it comes after ContextCreated.
  if (w->context == nullptr || w->player == nullptr || !JexOpenGlContextMakeCurrent(w->context))
    return false;
  char text[512] = "";
  effect_kit_error* error = nullptr;
  w->effectManager = w->playerOps.getEffectManager(w->player, &error);
  if (TakeKitError(w, &error, text, sizeof text) || w->effectManager == nullptr) {
    JEX_LOG_ERROR(KitCategory(), "Fail to get effect manager, error: %s",
                  text[0] != '\0' ? text : "no effect manager");
    w->effectManager = nullptr;
    return false;
  }
  // The result replaces kitEffect at once. A failed load therefore leaves no effect for script
  // calls, unlike the own blur, which keeps its earlier one.
  w->kitEffect = w->managerOps.loadEffect(
      w->effectManager, folder != nullptr ? JexStringGetCStr(folder) : "", &error);
  if (TakeKitError(w, &error, text, sizeof text) || w->kitEffect == nullptr) {
    JEX_LOG_ERROR(KitCategory(), "Fail to load effect, error: %s",
                  text[0] != '\0' ? text : "no effect");
    w->kitEffect = nullptr;
    return false;
  }
  return true;
}

// A script call on the loaded effect; false (logged) on failure.
static bool CallKitScript(ZelkaCameraEffectWrapper* w, const char* method, const char* argument) {
  // Blur intensity and background picture both pass through here, so either can be set once an
  // effect is loaded and not before.
  if (w->kitEffect == nullptr) {
    JEX_LOG_ERROR(KitCategory(), "Fail to call %s, error: %s", method, "no effect loaded");
    return false;
  }
  if (w->context == nullptr || !JexOpenGlContextMakeCurrent(w->context)) return false;
  char text[512] = "";
  effect_kit_error* error = nullptr;
  w->managerOps.callJsMethod(w->kitEffect, method, argument, &error);
  if (TakeKitError(w, &error, text, sizeof text)) {
    JEX_LOG_ERROR(KitCategory(), "Fail to call %s, error: %s", method, text);
    return false;
  }
  return true;
}

bool ZelkaCameraEffectWrapperKitSetBlurIntensity_(ZelkaCameraEffectWrapper* w,
                                                  uint32_t intensity) {
  char text[16];
  // The script takes its argument as text: 5 is sent as "5". The largest 32-bit value has ten
  // digits, so 16 bytes are enough.
  int n = snprintf(text, sizeof text, "%u", intensity);
  if (n <= 0 || (size_t)n >= sizeof text) {
    JEX_LOG_ERROR(KitCategory(), "Fail to construct string");
    return false;
  }
  // The name is sent to the effect's script exactly as spelled here; changing the spelling on this
  // side alone would ask for a different method.
  return CallKitScript(w, "setBlurRaduis", text);
}

bool ZelkaCameraEffectWrapperSetTexture(ZelkaCameraEffectWrapper* w, const JexString* picture) {
  if (w->library == nullptr) {
    JEX_LOG_ERROR(KitCategory(), "Fail to set background texture, error: %s",
                  "the library's own blur has no background picture");
    return false;
  }
  const char* path = picture != nullptr ? JexStringGetCStr(picture) : "";
  size_t n = strlen(path);
  // 255 characters and the terminator just fill local, and the copy of n + 1 bytes below relies on
  // this limit.
  if (n > 255) {
    JEX_LOG_ERROR(KitCategory(), "Background texture path of %zu characters refused (at most 255)", n);
    return false;
  }
  char local[256];
  memcpy(local, path, n + 1);
  for (size_t i = 0; i < n; i++)
    if (local[i] == '\\') local[i] = '/';
  // An absolute path is already rooted: "file://" and the path gives
  // "file:///..." as for a drive-letter path behind "file:///".
  char uri[4096];
  snprintf(uri, sizeof uri, local[0] == '/' ? "file://%s" : "file:///%s", local);
  return CallKitScript(w, "setBackgroundTexture", uri);
}

// ---------------------------------------------------------------------------
// Frames (effect thread).

// The frame as the kit's NV12 image: Y rows tight, then the chroma rows of
// U, V pairs; odd sizes keep their last chroma column and row. The caller
// releases it.
static effect_kit_full_image* ZelkaCameraEffectWrapperPushFrame(ZelkaCameraEffectWrapper* w,
                                                               const JexVideoFrameImpl* f,
                                                               bool* pushed) {
  *pushed = false;
  const uint32_t width = (uint32_t)f->width, height = (uint32_t)f->height;
  // For a 5 x 3 frame cw is 3 and ch is 2, so 15 luma and 12 chroma bytes are staged. The sums are
  // made in 64 bits so that they cannot wrap before the limit below is tested.
  const uint64_t cw = ((uint64_t)width + 1) / 2, ch = ((uint64_t)height + 1) / 2;
  const uint64_t ySize = (uint64_t)width * height, uvSize = 2 * cw * ch;
  // The kit takes sizes and strides as int32_t. Halving the limit for width leaves room for the
  // chroma stride 2 x cw, which is width + 1 for an odd width.
  if (width > INT32_MAX / 2 || height > INT32_MAX || ySize + uvSize > (uint64_t)(JexSizeT)-1 / 2) {
    JEX_LOG_ERROR(KitCategory(), "Fail to create image, error: %s", "frame too large");
    return nullptr;
  }
  auto* staging = static_cast<uint8_t*>(
      JexAllocatorAllocate(w->allocator, (JexSizeT)(ySize + uvSize)));
  if (staging == nullptr) {
    JEX_LOG_ERROR(KitCategory(), "Fail to allocate the memory");
    return nullptr;
  }
  uint8_t* y = staging;
  uint8_t* uv = staging + ySize;
  const JexVideoPlane* p = f->planes;
  // Rows are copied one at a time because the frame's pitch may be larger than its width; the
  // staged rows carry no padding.
  for (uint32_t row = 0; row < height; row++)
    memcpy(y + (uint64_t)row * width, p[0].buffer + p[0].offset + (uint64_t)row * p[0].pitch, width);
  for (uint64_t row = 0; row < ch; row++) {
    const uint8_t* u = p[1].buffer + p[1].offset + row * p[1].pitch;
    const uint8_t* v = p[2].buffer + p[2].offset + row * p[2].pitch;
    uint8_t* out = uv + row * 2 * cw;
    // U goes to the even byte and V to the odd one, the order NV12 prescribes.
    for (uint64_t x = 0; x < cw; x++) {
      out[2 * x] = u[x];
      out[2 * x + 1] = v[x];
    }
  }
  char text[512] = "";
  effect_kit_error* error = nullptr;
  const effect_kit_image_format format = {(int32_t)width, (int32_t)height, {0, 0, 0}};
  effect_kit_full_image* image =
      w->imageOps.fromNv12(&format, y, (int32_t)width, uv, (int32_t)(2 * cw), &error);
  // Freed before the result is examined, so success and failure share the one release.
  JexAllocatorDeallocate(w->allocator, staging, (JexSizeT)(ySize + uvSize));
  if (TakeKitError(w, &error, text, sizeof text) || image == nullptr) {
    JEX_LOG_ERROR(KitCategory(), "Fail to create image, error: %s",
                  text[0] != '\0' ? text : "no image");
    // An image returned together with an error is released here, since the null returned below
    // tells the caller there is nothing to release. The next call discards whatever error that
    // release reports.
    if (image != nullptr) w->imageOps.release(image, &error);
    TakeKitError(w, &error, text, sizeof text);
    return nullptr;
  }
  // A failed push still returns the image, with pushed left false, so the caller releases it the
  // same way in both cases.
  w->playerOps.pushFrame(w->player, image, &error);
  if (TakeKitError(w, &error, text, sizeof text))
    JEX_LOG_ERROR(KitCategory(), "Fail to push frame, error: %s", text);
  else
    *pushed = true;
  return image;
}

// The output texture of the frame's size as the framebuffer's colour
// attachment, bound for the kit's draw. False (logged) when incomplete.
static bool ZelkaCameraEffectWrapperActivateTexture(ZelkaCameraEffectWrapper* w, uint32_t width,
                                                    uint32_t height) {
  // KitDraw_ deletes the texture when the size changes, so one that still exists already has the
  // frame's size.
  if (w->outputTexture == 0) {
    glGenTextures(1, &w->outputTexture);
    glBindTexture(GL_TEXTURE_2D, w->outputTexture);
    // Null data reserves the storage without filling it; the kit's draw supplies the pixels.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, (GLsizei)width, (GLsizei)height, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, nullptr);
    // The default minifying filter expects mipmap levels. With level 0 alone the texture would be
    // incomplete and could not be sampled properly.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  // Bound and attached anew for each frame, because KitDraw_ unbinds the framebuffer at its end
  // and the texture may have been replaced.
  glBindFramebuffer(GL_FRAMEBUFFER, w->framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, w->outputTexture, 0);
  GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    JEX_LOG_ERROR(KitCategory(), "Fail to get activate rendering context. GL status: %d", (int)status);
    return false;
  }
  glViewport(0, 0, (GLsizei)width, (GLsizei)height);
  return true;
}

// Reached through Draw, which has made sure of an I420 frame with three planes and a size above
// zero.
bool ZelkaCameraEffectWrapperKitDraw_(ZelkaCameraEffectWrapper* w, const JexVideoFrame* frame) {
  const JexVideoFrameImpl* f = JexVideoFrameGetImpl(frame);
  if (w->context == nullptr || w->player == nullptr || !JexOpenGlContextMakeCurrent(w->context))
    return false;
  const uint32_t width = (uint32_t)f->width, height = (uint32_t)f->height;
  char text[512] = "";
  effect_kit_error* error = nullptr;
  // Also taken by the first frame after ContextCreated, which sets the last size to 0. Failures to
  // announce the size are logged, and the frame goes on.
  if (width != w->lastWidth || height != w->lastHeight) {
    w->lastWidth = width;
    w->lastHeight = height;
    if (w->outputTexture != 0) glDeleteTextures(1, &w->outputTexture);
    // Zero makes ActivateTexture create a texture of the new size.
    w->outputTexture = 0;
    w->playerOps.surfaceChanged(w->player, (int32_t)width, (int32_t)height, &error);
    if (TakeKitError(w, &error, text, sizeof text))
      JEX_LOG_ERROR(KitCategory(), "Fail to update surface, error: %s", text);
    // The manager is null until an effect load has been tried.
    if (w->effectManager != nullptr) {
      w->managerOps.setEffectSize(w->effectManager, (int32_t)width, (int32_t)height, &error);
      if (TakeKitError(w, &error, text, sizeof text))
        JEX_LOG_ERROR(KitCategory(), "Fail to update surface, error: %s", text);
    }
  }
  // The output must be bound before the kit is asked to draw, as draw is given no target of its
  // own.
  if (!ZelkaCameraEffectWrapperActivateTexture(w, width, height)) return false;
  bool pushed = false;
  effect_kit_full_image* image = ZelkaCameraEffectWrapperPushFrame(w, f, &pushed);
  if (image == nullptr) return false;
  // Released whether or not the push succeeded, and before the drawing loop, so none of the loop's
  // exits has to deal with it.
  w->imageOps.release(image, &error);
  if (TakeKitError(w, &error, text, sizeof text))
    JEX_LOG_ERROR(KitCategory(), "Fail to release image, error: %s", text);
  // A failed push still draws (the kit shows its last state); the frame
  // fails. A kit that keeps answering "nothing drawn" fails it after a
  // while instead of holding the effect's thread.
  bool drawn = false;
  // Monotonic time, so a change of the system clock neither shortens nor stretches the wait.
  const int64_t deadline = JexTimeGetCurrentMonotonicTime() + kKitDrawPatience;
  for (;;) {
    int64_t answer = w->playerOps.draw(w->player, &error);
    if (TakeKitError(w, &error, text, sizeof text)) {
      JEX_LOG_ERROR(KitCategory(), "Fail to draw frame, error: %s", text);
      break;
    }
    // Any answer other than -1 counts as drawn, 0 included.
    if (answer != -1) {
      drawn = true;
      break;
    }
    // Tested after a draw, so the kit gets at least one try. A single draw call that takes longer
    // than the limit is not interrupted.
    if (JexTimeGetCurrentMonotonicTime() >= deadline) {
      JEX_LOG_ERROR(KitCategory(), "Fail to draw frame, error: %s",
                    "the effect kit drew nothing in 100 ms");
      break;
    }
    JexThreadSleep(10000);  // yields
  }
  // The loop is left by break alone, so the framebuffer is unbound after an error and a timeout as
  // well as after a drawn frame.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // Both are needed: a draw after a failed push may show an earlier picture, which must not pass
  // for the current frame.
  return pushed && drawn;
}

#undef GL_GLEXT_PROTOTYPES
