// libFuzzer target: arbitrary bytes read as a portal answer. The first byte
// picks the operation whose answer the rest is read as (and its flag); the
// same bytes also go through the fault reader with a 500 status and one of
// the search readers. None may crash, leak or read out of bounds, whatever
// the bytes.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "jex/os/jexmemory.h"
#include "jex/portal/jexportalresponse.h"

namespace portalresponse_fuzz {

namespace {

const char* const kActions[] = {
    "lockRoom", "muteAudio", "stopVideo", "addToMyContacts", "generateAuthToken",
    "getEntityByRoomKey", "getModeratorUrlWithToken", "getRecordingProfiles",
    "getUserAccountType", "getZelkaReplayLibrary", "getConferenceID", "leaveConference",
    "startLectureMode", "raiseHand", "setEndpointDetails", "logIn", "searchMembers",
    "searchRooms", "getInviteContent", "getLectureModeParticipants", "createPublicRoom",
    "createScheduledRoom"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  JexAllocator* a = JexMemoryGetAllocator();
  const char* action = kActions[(data[0] & 0x1f) % (sizeof(kActions) / sizeof(kActions[0]))];
  const char* text = (const char*)data + 1;
  JexPortalSessionCommand* command =
      JexPortalSessionCommandCreate_(JexPortalSessionCommandTypeFromSoapAction(action), a);
  if (command == nullptr) return 0;
  if (command->kind == 29) command->arguments.contact.add = data[0] >> 7;
  if (command->kind == 30 || command->kind == 34)
    command->arguments.mute.remoteCanOverride = data[0] >> 7;
  JexPortalSessionResponseState state;
  JexStringConstructDefault(&state.recorderPrefix, a);
  JexPortalSessionParseSoapResponseBody(&state, command, action, text, size - 1, a);
  JexStringDestruct(&state.recorderPrefix);
  JexPortalSessionCommandDestroy_(command);

  JexHttpResponse response;
  if (JexHttpResponseConstruct(&response, a) == nullptr) return 0;
  if (size > 1 && JexDataBufferReserve(&response.body, size - 1, a)) {
    memcpy(response.body.data, text, size - 1);
    response.body.length = size - 1;
  }
  JexPortalSessionParseFaultResponse_(&response, 500, a);
  JexHttpResponseDestruct(&response);

  typedef bool (*Search)(const char*, JexSizeT, JexVector<JexPortalEntity>*, int64_t*,
                         JexAllocator*);
  static const Search kSearches[] = {ParseSearchResponse_, ParseSearchMyContactsResponse_,
                                     ParseGetEntityByEntityIdResponse,
                                     ParseSearchByEntityIdResponse_, ParseSearchMembersResponse_,
                                     ParseSearchRoomsResponse_};
  JexVector<JexPortalEntity> entities;
  JexVectorPortalEntityConstruct(&entities, a);
  int64_t total = 0;
  kSearches[((data[0] >> 4) & 0x7) % 6](text, size - 1, &entities, &total, a);
  JexVectorPortalEntityDestruct(&entities);
  return 0;
}

}  // namespace portalresponse_fuzz
