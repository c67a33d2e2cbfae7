// Log core: levels, categories, the log call and sinks.
#ifndef JEX_OS_JEXLOG_H
#define JEX_OS_JEXLOG_H

#include "jex/os/jextypes.h"

typedef enum JexLogLevel {
  JEX_LOGLEVEL_FATAL = 0,
  JEX_LOGLEVEL_ERROR = 1,
  JEX_LOGLEVEL_WARNING = 2,
  JEX_LOGLEVEL_INFO = 3,
  JEX_LOGLEVEL_DEBUG = 4,
  JEX_LOGLEVEL_SENT = 5,
  JEX_LOGLEVEL_RECEIVED = 6,
  JEX_LOGLEVEL_ENTER = 7,
  JEX_LOGLEVEL_LEAVE = 8,
  JEX_LOGLEVEL_INVALID = 9
} JexLogLevel;

// An index into the category table; all ones when not registered.
typedef uintptr_t JexLogCategory;
#define JEX_LOGCATEGORY_INVALID ((JexLogCategory) - 1)
#define JEX_LOG_MAX_CATEGORIES 512

bool JexLogInitialize(void);
void JexLogUninitialize(void);

void JexLogPrintf(JexLogLevel level, JexLogCategory category, const char* file, int line,
                  const char* function, const char* format, ...)
    __attribute__((format(printf, 6, 7)));
void JexLogEmit(JexLogLevel level, JexLogCategory category, const char* file, int line,
                const char* function, const char* message);
bool JexLogIsEnabled(JexLogLevel level, JexLogCategory category);

JexLogCategory JexLogRegisterCategory(const char* name, const char* description);
JexLogCategory JexLogRegisterCategoryWithGroups(const char* name, const char* description,
                                                const char* groups);
JexSizeT JexLogGetCategoryCount(void);
JexLogCategory JexLogGetRegisteredCategory(JexSizeT index);
JexLogCategory JexLogFindCategory(const char* name);
const char* JexLogGetCategoryName(JexLogCategory index);
const char* JexLogGetCategoryDescription(JexLogCategory index);

const char* JexLogLevelGetShortName(JexLogLevel level);
JexLogLevel JexLogLevelFromName(const char* text);
JexLogLevel JexLogLevelFromIndex(unsigned n);

// The log call every module makes, with the caller's position filled in.
#define JEX_LOG(level, category, ...) \
  JexLogPrintf((level), (category), __FILE__, __LINE__, __func__, __VA_ARGS__)
#define JEX_LOG_FATAL(category, ...) JEX_LOG(JEX_LOGLEVEL_FATAL, category, __VA_ARGS__)
#define JEX_LOG_ERROR(category, ...) JEX_LOG(JEX_LOGLEVEL_ERROR, category, __VA_ARGS__)
#define JEX_LOG_WARNING(category, ...) JEX_LOG(JEX_LOGLEVEL_WARNING, category, __VA_ARGS__)
#define JEX_LOG_INFO(category, ...) JEX_LOG(JEX_LOGLEVEL_INFO, category, __VA_ARGS__)
#define JEX_LOG_DEBUG(category, ...) JEX_LOG(JEX_LOGLEVEL_DEBUG, category, __VA_ARGS__)
#define JEX_LOG_SENT(category, ...) JEX_LOG(JEX_LOGLEVEL_SENT, category, __VA_ARGS__)
#define JEX_LOG_RECEIVED(category, ...) JEX_LOG(JEX_LOGLEVEL_RECEIVED, category, __VA_ARGS__)

#endif
