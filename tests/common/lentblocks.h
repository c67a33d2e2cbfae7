// Library-built handle blocks a test hands to exports as a callback of the
// library would: lent to the exports (the registry of lent blocks) for the
// helper's life, so that a test may pass the block it built itself.
#ifndef TESTS_COMMON_LENTBLOCKS_H
#define TESTS_COMMON_LENTBLOCKS_H

#include <initializer_list>
#include <vector>

#include "jex/zelkaclient/core/zelkaapi.h"

class JexTestLent {
 public:
  JexTestLent() = default;
  JexTestLent(std::initializer_list<const JexSharedVoidPtr*> blocks) {
    for (const JexSharedVoidPtr* b : blocks) Add(b);
  }
  JexTestLent(const JexTestLent&) = delete;
  JexTestLent& operator=(const JexTestLent&) = delete;
  ~JexTestLent() { Clear(); }
  void Add(const JexSharedVoidPtr* block) {
    ZelkaApiLendBlock_(block);
    blocks_.push_back(block);
  }
  // Ends every lend (before the blocks go).
  void Clear() {
    for (const JexSharedVoidPtr* b : blocks_) ZelkaApiUnlendBlock_(b);
    blocks_.clear();
  }

 private:
  std::vector<const JexSharedVoidPtr*> blocks_;
};

#endif
