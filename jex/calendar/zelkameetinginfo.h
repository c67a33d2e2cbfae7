// Meeting records built from a calendar service's meeting: the attendee
// record, the meeting-information record copied into every calendar
// notification (body cut to 2000 bytes, at most 20 attendees), and the
// join-link detection that tells a meeting of this conferencing service.
#ifndef JEX_CALENDAR_ZELKAMEETINGINFO_H
#define JEX_CALENDAR_ZELKAMEETINGINFO_H

#include "jex/calendar/zelkacalendarservice.h"
#include "jex/utils/jexvector.h"

#define ZELKA_MEETINGINFO_MAX_BODY 2000
#define ZELKA_MEETINGINFO_MAX_ATTENDEES 20

struct ZelkaMeetingAttendee {
  JexString name;
  JexString email;
  int32_t role;    // 1..3 as the service gives them, else 0
  int32_t status;  // 0..5 as the service gives them, else 6
  JexAllocator* allocator;
};

struct ZelkaMeetingInfo {
  bool isZelkaMeeting;  // a join link was found
  JexString id;
  JexString startDateTime;  // UTC date-time text, empty without a start
  JexString endDateTime;    // likewise; empty without a start
  JexString ownerName;
  JexString ownerEmail;
  JexString subject;
  JexString location;
  JexString body;                  // the first 2000 bytes of the body
  uint64_t totalBodyLength;        // the whole body's length in bytes
  JexString zelkaMeetingRoomLink;  // the join link, empty when none
  int32_t numOfAttendees;
  JexVector<ZelkaMeetingAttendee> attendees;  // at most 20, in the service's order
};

// Attendees. Constructors return null, nothing left to destruct, when
// memory runs out.
ZelkaMeetingAttendee* ZelkaMeetingAttendeeConstructDefault(ZelkaMeetingAttendee* a,
                                                           JexAllocator* allocator);
ZelkaMeetingAttendee* ZelkaMeetingAttendeeConstructCopy(ZelkaMeetingAttendee* a,
                                                        const ZelkaMeetingAttendee* other);
ZelkaMeetingAttendee* ZelkaMeetingAttendeeConstructFromPlugin(
    ZelkaMeetingAttendee* a, const ZelkaCalendarServiceOperations* operations,
    ZelkaCalendarServiceAttendee attendee, JexAllocator* allocator);
ZelkaMeetingAttendee* ZelkaMeetingAttendeeAssign(ZelkaMeetingAttendee* a,
                                                 const ZelkaMeetingAttendee* other);
void ZelkaMeetingAttendeeDestruct(ZelkaMeetingAttendee* a);

// Meeting information.
ZelkaMeetingInfo* ZelkaMeetingInfoConstructDefault(ZelkaMeetingInfo* info, JexAllocator* allocator);
ZelkaMeetingInfo* ZelkaMeetingInfoConstructCopy(ZelkaMeetingInfo* info,
                                                const ZelkaMeetingInfo* other);
// Null, info unchanged, when memory runs out.
ZelkaMeetingInfo* ZelkaMeetingInfoAssign(ZelkaMeetingInfo* info, const ZelkaMeetingInfo* other);
void ZelkaMeetingInfoDestruct(ZelkaMeetingInfo* info);
// Fills a constructed record from the service meeting (limits on); false
// when memory runs out. Rendering failures are logged and leave the date
// empty.
bool ZelkaMeetingInfoConstructFromPluginMeeting(ZelkaMeetingInfo* info,
                                                const ZelkaCalendarServiceOperations* operations,
                                                ZelkaCalendarServiceMeeting meeting,
                                                JexAllocator* allocator);
bool ZelkaMeetingInfoConstructFromPluginMeeting_(ZelkaMeetingInfo* info,
                                                 const ZelkaCalendarServiceOperations* operations,
                                                 ZelkaCalendarServiceMeeting meeting,
                                                 JexAllocator* allocator, bool limits);

// A service date-time as "YYYYMMDDTHHMMSSZ"; false when formatting fails.
bool ZelkaMeetingRenderDateTime(const ZelkaCalendarServiceOperations* operations,
                                ZelkaCalendarServiceDateTime dateTime, JexString* out);
// The id of a service meeting, empty when the service gives none.
bool ZelkaMeetingGetPluginMeetingId(const ZelkaCalendarServiceOperations* operations,
                                    ZelkaCalendarServiceMeeting meeting, JexString* out);

// Join links: the first of subject, location and body that holds one wins.
// link is left empty and false returned when none does.
bool ZelkaMeetingFindRoomLink(const JexString* subject, const JexString* location,
                              const JexString* body, JexString* link);
bool ZelkaMeetingFindRoomLinkInText(const JexString* text, JexString* link);
// The join link in a lower-case text of n bytes: the first token from the
// first "http" on that is one of our room links, cut after its key. True
// with the place and length of the link (the same place in the text before
// lowering holds the link in its own letter case); false when there is none.
bool ZelkaMeetingExtractJoinLink(const char* lower, JexSizeT n, JexSizeT* offset, JexSizeT* length);
// Domains of other conferencing services whose links are not ours
// (lower case); the list is copied by reference and must outlive its use.
void ZelkaMeetingSetForeignLinkDomains(const char* const* domains, JexSizeT count);

#endif
