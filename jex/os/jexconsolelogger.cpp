// Console log sink. Records are written to standard error and flushed one by
// one. Console text attributes do not exist on this platform; the same
// colours are given by ANSI sequences instead, and only when standard error
// is a terminal, so that redirected output stays plain text.
#include "jex/os/jexconsolelogger.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "jex/os/jexconsolelogger_impl.h"

namespace {

const char* const kReset = "\033[0m";

// The console attribute colours (bright red, magenta, green, blue, white,
// white) in ANSI form.
const char* ConsoleColor_(JexLogLevel level) {
  switch (level) {
    case JEX_LOGLEVEL_FATAL:
    case JEX_LOGLEVEL_ERROR:
      return "\033[1;31m";
    case JEX_LOGLEVEL_WARNING:
      return "\033[1;35m";
    case JEX_LOGLEVEL_INFO:
      return "\033[1;32m";
    case JEX_LOGLEVEL_DEBUG:
      return "\033[1;34m";
    case JEX_LOGLEVEL_SENT:
    case JEX_LOGLEVEL_RECEIVED:
      return "\033[1;37m";
    default:
      return "\033[0;37m";
  }
}

// The sequences of the ANSI colouring option.
const char* AnsiColor_(JexLogLevel level) {
  switch (level) {
    case JEX_LOGLEVEL_FATAL:
    case JEX_LOGLEVEL_ERROR:
      return "\033[40;31;1m";
    case JEX_LOGLEVEL_WARNING:
      return "\033[40;34;1m";
    case JEX_LOGLEVEL_INFO:
      return "\033[40;32;1m";
    case JEX_LOGLEVEL_DEBUG:
      return "\033[40;34m";
    case JEX_LOGLEVEL_SENT:
    case JEX_LOGLEVEL_RECEIVED:
      return "\033[40;37;1m";
    default:
      return "\033[40;37m";
  }
}

void Print_(void* context, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  vfprintf(static_cast<FILE*>(context), format, arguments);
  va_end(arguments);
}

void Write_(void* context, const char* bytes, JexSizeT length) {
  if (length > 0) fwrite(bytes, 1, length, static_cast<FILE*>(context));
}

void Record_(JexLogSink* sink, const JexLogRecord* record) {
  JexConsoleLogger* logger = static_cast<JexConsoleLogger*>(sink->userData);
  FILE* out = stderr;
  const char* color = nullptr;
  if ((logger->coloring || logger->ansiColoring) && JexConsoleLoggerIsTerminal_(out))
    color = logger->coloring ? ConsoleColor_(record->level) : AnsiColor_(record->level);
  if (color != nullptr) fputs(color, out);
  JexLogRecordFormat(record, sink->fullFormat, logger->columns, sink->utc, &Print_, &Write_, out);
  if (color != nullptr) fputs(kReset, out);
  fflush(out);
}

}  // namespace

JexConsoleLogger* JexConsoleLoggerConstruct(JexConsoleLogger* logger, JexAllocator* allocator) {
  if (logger == nullptr) return nullptr;
  memset((void*)logger, 0, sizeof *logger);
  if (JexLogSinkConstruct(&logger->sink, &Record_, logger, allocator) == nullptr) return nullptr;
  return logger;
}

void JexConsoleLoggerDestruct(JexConsoleLogger* logger) {
  if (logger == nullptr) return;
  JexLogSinkDestruct(&logger->sink);
}

void JexConsoleLoggerSetColumns(JexConsoleLogger* logger, bool on) { logger->columns = on; }
void JexConsoleLoggerSetColoring(JexConsoleLogger* logger, bool on) { logger->coloring = on; }
void JexConsoleLoggerSetAnsiColoring(JexConsoleLogger* logger, bool on) {
  logger->ansiColoring = on;
}
