// Calendar-service libraries are opened with dlopen and bound with dlsym.
#include <dlfcn.h>

#include "jex/calendar/zelkacalendarservice.h"

namespace {

void* Open(const char* fileName) { return dlopen(fileName, RTLD_NOW | RTLD_LOCAL); }

void* Symbol(void* library, const char* name) { return dlsym(library, name); }

const ZelkaCalendarPluginLoader kSystemLoader = {.open = Open, .symbol = Symbol};

}  // namespace

const ZelkaCalendarPluginLoader* ZelkaCalendarPluginLoaderGetSystem(void) { return &kSystemLoader; }
