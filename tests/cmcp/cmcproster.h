// Roster lists for the CMCP tests: made from ids, and shown as their ids.
#ifndef TESTS_CMCP_CMCPROSTER_H
#define TESTS_CMCP_CMCPROSTER_H

#include <string>
#include <vector>

#include "jex/signaling/jexsignalingrecords.h"

// Roster members named by these ids, appended to out; false when memory
// runs out.
inline bool CmcpFillRoster(const std::vector<std::string>& ids, JexVector<JexRosterMember>* out) {
  for (const std::string& id : ids) {
    JexRosterMember r;
    if (JexRosterMemberConstruct(&r, id.c_str(), out->allocator) == nullptr) return false;
    bool ok = JexVectorRosterMemberPushBack(out, &r);
    JexRosterMemberDestruct(&r);
    if (!ok) return false;
  }
  return true;
}

// "a,b,c": the ids in order.
inline std::string CmcpRosterIds(const JexVector<JexRosterMember>* v) {
  std::string s;
  for (const JexRosterMember* r = v->begin; r != v->end; ++r)
    s += std::string(s.empty() ? "" : ",") + JexStringGetCStr(&r->id);
  return s;
}

#endif
