// A critical section held for a C++ scope, for the user-interface objects'
// function bodies that run wholly under their lock.
#ifndef JEX_UI_JEXUILOCKED_H
#define JEX_UI_JEXUILOCKED_H

#include "jex/os/jexmutex.h"

struct JexUiLocked {
  explicit JexUiLocked(JexCriticalSection* section) : section_(section) {
    JexCriticalSectionEnter(section_);
  }
  ~JexUiLocked() { JexCriticalSectionLeave(section_); }
  JexUiLocked(const JexUiLocked&) = delete;
  JexUiLocked& operator=(const JexUiLocked&) = delete;
  JexCriticalSection* section_;
};

#endif
