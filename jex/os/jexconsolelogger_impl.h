// Private: the platform half of the console log sink.
#ifndef JEX_OS_JEXCONSOLELOGGER_IMPL_H
#define JEX_OS_JEXCONSOLELOGGER_IMPL_H

#include <stdio.h>

// Whether the stream is a terminal that understands colour sequences.
// Colours are only written to terminals; a file or pipe gets plain text.
bool JexConsoleLoggerIsTerminal_(FILE* stream);

#endif
