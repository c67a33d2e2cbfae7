// The console log sink: every accepted record goes to the standard error
// stream, optionally coloured by level.
#ifndef JEX_OS_JEXCONSOLELOGGER_H
#define JEX_OS_JEXCONSOLELOGGER_H

#include "jex/os/jexlog.h"

struct JexConsoleLogger {
  JexLogSink sink;    // user data = the logger
  bool columns;       // the columns form of JexLogRecordFormat
  bool coloring;      // colour the way the console's own text attributes would
  bool ansiColoring;  // colour through the ANSI sequences of each level
};

// Flags all off; the sink accepts nothing until its owner sets a filter and
// registers it.
JexConsoleLogger* JexConsoleLoggerConstruct(JexConsoleLogger* logger, JexAllocator* allocator);
void JexConsoleLoggerDestruct(JexConsoleLogger* logger);

void JexConsoleLoggerSetColumns(JexConsoleLogger* logger, bool on);
void JexConsoleLoggerSetColoring(JexConsoleLogger* logger, bool on);
void JexConsoleLoggerSetAnsiColoring(JexConsoleLogger* logger, bool on);

#endif
