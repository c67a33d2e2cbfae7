// Module initialisation tables: a module starts by running a table that
// lists the modules it depends on first and its own start last.
#ifndef JEX_UTILS_JEXINITTABLE_H
#define JEX_UTILS_JEXINITTABLE_H

#include "jex/os/jexlog.h"
#include "jex/os/jextypes.h"

typedef bool (*JexInitTableInitializeFunc)(void);
typedef void (*JexInitTableUninitializeFunc)(void);

// Any field may be null: no initialize counts as started, no uninitialize
// does nothing, no name runs the entry silently.
typedef struct JexInitTableEntry {
  JexInitTableInitializeFunc initialize;
  JexInitTableUninitializeFunc uninitialize;
  const char* name;
} JexInitTableEntry;

#define JEX_INITTABLE_COUNT(table) (sizeof(table) / sizeof((table)[0]))

// Starts the entries in order; on a failure stops the ones already started
// in reverse and returns false.
bool JexInitTableInitialize(const JexInitTableEntry* table, JexSizeT count);
// Stops every entry in reverse order.
void JexInitTableUninitialize(const JexInitTableEntry* table, JexSizeT count);

// Counted forms over a module's own counter (0 at load): only the first
// start runs the table, only the stop that brings the counter from 1 to 0
// undoes it. A stop without a matching start changes nothing (logged). Both
// run under one process-wide recursive lock, so a start on one thread waits
// until a start or stop of any counted table on another thread has finished.
bool JexInitTableInitializeCounted(const JexInitTableEntry* table, JexSizeT count,
                                   int32_t* counter);
void JexInitTableUninitializeCounted(const JexInitTableEntry* table, JexSizeT count,
                                     int32_t* counter);

// The JexInitLog module: registers the "JexInit" category the table runner
// logs to.
bool JexInitLogInitialize(void);
void JexInitLogUninitialize(void);
JexLogCategory JexInitLogGetCategory(void);

#endif
