// The camera background effect's log category and its module start and
// stop. They stand apart from the effect itself so that the library's
// start (zelkaclient.cpp) registers the category without reaching up to the
// devices that own the effect.
#ifndef JEX_ZELKACLIENT_CORE_ZELKACAMERAEFFECTCATEGORY_H
#define JEX_ZELKACLIENT_CORE_ZELKACAMERAEFFECTCATEGORY_H

#include "jex/os/jexlog.h"

// The "ZelkaCameraEffect" log category.
JexLogCategory ZelkaCameraEffectLogCategory_(void);
// Registers the category; Uninitialize forgets it.
bool ZelkaCameraEffectInitialize(void);
void ZelkaCameraEffectUninitialize(void);

#endif  // JEX_ZELKACLIENT_CORE_ZELKACAMERAEFFECTCATEGORY_H
