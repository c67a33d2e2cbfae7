// Gathering progress, server-reflexive answers and local address queries.
#include "jex/ice/jexicelocalcandidate.h"

#include <string.h>

#include "jex/ice/jexice.h"
#include "jex/ice/jexicemediastream_impl.h"
#include "jex/ice/jexicemultimediasession.h"
#include "jex/os/jexlog.h"

namespace {

// The result points into the address's own host string, or is an empty string when there is none,
// so it can always be passed to a %s format.
const char* CandidateFoundation_(const JexTransportAddress* a) {
  const JexString* f = JexTransportAddressGetHost(a);
  return f != nullptr ? JexStringGetCStr(f) : "";
}

// A missing priority counts as 0, the lowest, so such a candidate loses a duplicate decision
// against one with any higher priority.
uint32_t CandidatePriority_(const JexTransportAddress* a) {
  const uint32_t* p = JexTransportAddressGetPriority(a);
  return p != nullptr ? *p : 0;
}

bool SameIpAndPort_(const JexSocketAddress* a, const JexSocketAddress* b) {
  return a->family == b->family && a->port == b->port &&
         memcmp(a->address, b->address, sizeof(a->address)) == 0;
}

void LogBinding_(JexIceStreamInstance* instance, JexIceLocalCandidate* candidate, const char* how) {
  JEX_LOG_DEBUG(JexIceGetLogCategory(),
                "%s instance %zu: ICE binding request for candidate %s of component %lu %s",
                JexStringGetCStr(&instance->stream->name), (size_t)instance->instanceNumber,
                CandidateFoundation_(&candidate->address), (unsigned long)candidate->componentId,
                how);
}

// A gathering report taken for calling out.
struct GatheringReport_ {
  bool complete;
  bool success;
  // True while some candidate still waits for its pacing step; candidates in progress or resolving
  // do not count.
  bool anyWaiting;
  // Null when there is nobody to tell; the session's gathering flag is updated even then.
  JexIceGatheringCallback callback;
  void* userData;
};

// Under the lock: the waiting report, which waits no longer.
GatheringReport_ TakeReport_(JexIceStreamInstance* instance) {
  GatheringReport_ report = {instance->gatheringReportComplete, instance->gatheringReportSuccess,
                             instance->gatheringReportAnyWaiting, instance->gatheringReportCallback,
                             instance->gatheringReportUserData};
  // A restart that took the callback over has reported the end already.
  if (!report.complete && instance->gatheringState != JEX_ICE_STATE_INPROGRESS)
    report.callback = nullptr;
  // Clearing the flag together with the callback empties the slot, so the reporting loop runs
  // again only if a new report was left meanwhile.
  instance->gatheringReportWaiting = false;
  instance->gatheringReportCallback = nullptr;
  instance->gatheringReportUserData = nullptr;
  return report;
}

}  // namespace

// Recounts the component counters at each call and returns true only to the call that ends the
// gathering; later calls find the state changed and return false.
bool CheckGatherProgress(JexIceMediaStream* stream, JexIceStreamInstance* instance, bool quiet) {
  JexIceMultimediaSession* session = JexIceMultimediaSessionGet(&stream->session);
  if (session == nullptr) return false;
  JexCriticalSectionEnter(&session->lock);
  if (instance->gatheringState != JEX_ICE_STATE_INPROGRESS) {
    JexCriticalSectionLeave(&session->lock);
    return false;
  }
  JexSizeT waiting = 0, inProgress = 0, resolving = 0, valid = 0, total = 0;
  // Completion and success are judged separately. Two components with nothing left to do and 2 and
  // 0 valid candidates give complete but no success, since every component needs at least one
  // valid candidate.
  bool complete = true, success = true, anyWaiting = false;
  for (JexSizeT i = 0; i < instance->componentVectorSize; ++i) {
    const JexIceComponent* c = &instance->components[i];
    waiting += c->waitingCandidates;
    inProgress += c->inProgressCandidates;
    resolving += c->resolvingCandidates;
    valid += c->validCandidates;
    total += c->totalCandidates;
    if (c->waitingCandidates != 0 || c->inProgressCandidates != 0 || c->resolvingCandidates != 0)
      complete = false;
    if (c->validCandidates == 0) success = false;
    if (c->waitingCandidates != 0) anyWaiting = true;
  }
  // Copied before the fields are cleared below, so the final report still has its callback. While
  // gathering goes on the fields stay, and the callback also hears of interim progress.
  JexIceGatheringCallback callback = instance->gatheringCallback;
  void* userData = instance->gatheringUserData;
  if (complete) {
    instance->gatheringState = JEX_ICE_STATE_COMPLETE;
    instance->gatheringCallback = nullptr;
    instance->gatheringUserData = nullptr;
  }
  JEX_LOG_DEBUG(
      JexIceGetLogCategory(),
      "%s instance %zu: Address gathering for ICE stream %s%s: %zu candidates waiting, %zu in progress, "
      "%zu resolving, %zu valid, %zu total",
      JexStringGetCStr(&stream->name), (size_t)instance->instanceNumber,
      complete ? "complete" : "incomplete", success ? " (success)" : "", (size_t)waiting,
      (size_t)inProgress, (size_t)resolving, (size_t)valid, (size_t)total);
  if (quiet) {
    // The start's own report, made under its caller's locks: it sets the
    // stream's flag on this thread and never takes over a report another
    // thread left, whose callback would then run under those locks.
    JexSharedPtr sessionHandle;
    // The copied handle keeps the session alive once its lock is left.
    JexSharedPtrConstructCopy(&sessionHandle, &stream->session);
    JexCriticalSectionLeave(&session->lock);
    JexIceMultimediaSessionSetStreamGathering(&sessionHandle, stream, anyWaiting);
    JexSharedPtrDestruct(&sessionHandle);
    return complete;
  }
  // The report waits for the thread that is reporting.
  instance->gatheringReportWaiting = true;
  // There is one slot, and a newer report replaces one not yet taken: if two arrive during a
  // callback, only the second is delivered. A final report is not overwritten by later progress,
  // because further calls return at the state check above.
  instance->gatheringReportAnyWaiting = anyWaiting;
  instance->gatheringReportComplete = complete;
  instance->gatheringReportSuccess = success;
  instance->gatheringReportCallback = callback;
  instance->gatheringReportUserData = userData;
  // Another thread, or an outer call on this one, is in the loop below and will deliver the
  // report. This call returns its own result without having called the callback.
  if (instance->gatheringReporting) {
    JexCriticalSectionLeave(&session->lock);
    return complete;
  }
  instance->gatheringReporting = true;
  JexSharedPtr self, sessionHandle;
  // The strong reference keeps the instance alive through the callbacks, which also receive it as
  // the handle of the instance that gathered.
  JexSharedPtrConstructFromWeakPtr(&self, &instance->selfReference);
  JexSharedPtrConstructCopy(&sessionHandle, &stream->session);
  // A report made while a callback runs (on another thread, or by a call
  // from the callback itself) goes out after it; none goes out once the
  // instance has stopped, since its stream may be gone with it.
  while (instance->gatheringReportWaiting && !instance->stopped) {
    GatheringReport_ report = TakeReport_(instance);
    JexCriticalSectionLeave(&session->lock);
    // Runs without the session lock, like the callback after it, and before the callback, so the
    // session's flag is up to date when the owner hears.
    JexIceMultimediaSessionSetStreamGathering(&sessionHandle, stream, report.anyWaiting);
    if (report.callback != nullptr)
      report.callback(stream, report.complete, report.success, &self, report.userData);
    JexCriticalSectionEnter(&session->lock);
  }
  // Reached with a report only when the instance stopped; taking it drops the callback and user
  // data uncalled.
  if (instance->gatheringReportWaiting) TakeReport_(instance);
  // Cleared under the same hold of the lock that found the slot empty, so no other thread can
  // leave a report in between that nobody would deliver.
  instance->gatheringReporting = false;
  JexCriticalSectionLeave(&session->lock);
  JexSharedPtrDestruct(&sessionHandle);
  JexSharedPtrDestruct(&self);
  return complete;
}

void ServerReflexiveBindingAnswered(JexIceStreamInstance* instance, JexIceLocalCandidate* candidate,
                                    bool success, const JexSocketAddress* mapped) {
  // An answer for a candidate already settled, such as a late or repeated one, changes nothing.
  if (candidate->address.state != JEX_TRANSPORTADDRESSSTATE_PENDING || !candidate->inProgress)
    return;
  if (!success || mapped == nullptr) {
    JexIceLocalCandidateSetState(instance, candidate, JEX_TRANSPORTADDRESSSTATE_INVALID, false);
    LogBinding_(instance, candidate, "failed");
    return;
  }
  // Stored before the duplicate tests, so a candidate that ends as duplicate also carries its
  // mapped address.
  JexTransportAddressSetSocketAddress(&candidate->address, mapped);
  // The mapped address is the base's own: no NAT in between.
  if (candidate->base != nullptr &&
      SameIpAndPort_(mapped, &candidate->base->address.socketAddress)) {
    JexIceLocalCandidateSetState(instance, candidate, JEX_TRANSPORTADDRESSSTATE_DUPLICATE, false);
    LogBinding_(instance, candidate, "failed");
    return;
  }
  // Another valid candidate already has this address: the lower-priority of
  // the two becomes duplicate and the other stays (or becomes) valid, so
  // the answer always settles the new candidate.
  JexIceComponent* c = &instance->components[candidate->componentId - 1];
  for (JexIceLocalCandidate* other = c->localCandidates; other != nullptr; other = other->next) {
    if (other == candidate || other->address.state != JEX_TRANSPORTADDRESSSTATE_VALID ||
        other->address.plugIn != candidate->address.plugIn ||
        !SameIpAndPort_(&other->address.socketAddress, mapped))
      continue;
    // A tie goes to the candidate already valid: with 100 against a new 100 the new one becomes
    // duplicate, with 100 against a new 120 the old one does.
    if (CandidatePriority_(&other->address) >= CandidatePriority_(&candidate->address)) {
      JexIceLocalCandidateSetState(instance, candidate, JEX_TRANSPORTADDRESSSTATE_DUPLICATE, false);
      LogBinding_(instance, candidate, "failed");
      return;
    }
    JexIceLocalCandidateSetState(instance, other, JEX_TRANSPORTADDRESSSTATE_DUPLICATE, false);
    // The default must not stay on a duplicate. Emptying it lets the new candidate take the place
    // below.
    if (c->defaultLocalCandidate == other) c->defaultLocalCandidate = nullptr;
    break;
  }
  JexIceLocalCandidateSetState(instance, candidate, JEX_TRANSPORTADDRESSSTATE_VALID, false);
  // An existing default is kept, whatever the new candidate's priority.
  if (c->defaultLocalCandidate == nullptr) c->defaultLocalCandidate = candidate;
  LogBinding_(instance, candidate, "successful");
}

bool JexIceMediaStreamGetLocalAddresses(JexIceMediaStream* stream, uint64_t componentId,
                                        const JexSharedPtr* handle,
                                        JexVector<JexTransportAddress>* out, bool validOnly) {
  JexIceMultimediaSession* session = JexIceMultimediaSessionGet(&stream->session);
  if (session == nullptr || out == nullptr) return false;
  JexCriticalSectionEnter(&session->lock);
  JexIceStreamInstance* current =
      static_cast<JexIceStreamInstance*>(JexSharedPtrGet(&stream->currentInstance));
  JexIceStreamInstance* instance = JexIceMediaStreamResolveInstance_(stream, handle);
  // The id is checked against the current instance's component count and against the resolved
  // instance's own array, since the handle may name a different instance. On this failure the
  // caller's vector is left as it was.
  if (componentId == 0 || componentId > current->componentCount || instance == nullptr ||
      componentId > instance->componentVectorSize) {
    JexCriticalSectionLeave(&session->lock);
    return false;
  }
  JexTransportAddressVectorClear(out);
  if (instance->gatheringState == JEX_ICE_STATE_STARTUP)
    JEX_LOG_WARNING(
        JexIceGetLogCategory(),
        "%s instance %zu: querying ICE local addresses before address gathering has begun",
        JexStringGetCStr(&stream->name), (size_t)instance->instanceNumber);
  // A failed push ends the loop; the vector then holds the addresses added so far and the result
  // is false.
  bool ok = true;
  for (JexIceLocalCandidate* c = instance->components[componentId - 1].localCandidates;
       c != nullptr && ok; c = c->next) {
    if (validOnly && c->address.state != JEX_TRANSPORTADDRESSSTATE_VALID) continue;
    ok = JexTransportAddressVectorPushBack(out, &c->address);
    // The relay type is set on the entry just added to the result, not on the stream's own
    // candidate.
    if (ok && c->address.plugIn != nullptr && (*c->address.plugIn)->isRelayed != nullptr &&
        (*c->address.plugIn)->isRelayed(c->address.plugIn))
      JexTransportAddressSetType(out->end - 1, JEX_TRANSPORTADDRESSTYPE_RELAY);
  }
  JexCriticalSectionLeave(&session->lock);
  return ok;
}
