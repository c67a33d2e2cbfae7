// Value records the connector hands to applications, built from all their
// fields at once, and the vector operations of the room information record
// (the records' layouts and their default, copy and destruct operations are
// generated: zelkarecords_gen.h).
#ifndef JEX_ZELKACLIENT_CONNECTOR_ZELKACONNECTORRECORDS_H
#define JEX_ZELKACLIENT_CONNECTOR_ZELKACONNECTORRECORDS_H

#include "jex/zelkaclient/core/zelkarecords_gen.h"

// A chat message: null userId or userName give empty texts; body is
// required. Null (nothing left built) on failure.
ZelkaChatMessage* ZelkaChatMessageConstruct(ZelkaChatMessage* x, const char* userId,
                                            const char* userName, int32_t senderType, uint64_t id,
                                            const char* body, int32_t type, int64_t timestamp,
                                            JexAllocator* allocator);

// A contact known only by its id; null for a null or empty id.
ZelkaContact* ZelkaContactConstructWithId(ZelkaContact* x, const char* id,
                                          JexAllocator* allocator);

// A contact from the framework's contact: names, addresses and groups
// copied; the current presence state (0 to 5, anything else 0) and text;
// publication and subscription states 1 to 4 for the framework's 0 to 3
// (0 when the framework has none, or for any other value); the time of the
// current presence, the largest signed 64-bit value without one. Null
// (nothing left built) for a null argument or when a copy fails.
struct JexContact;
ZelkaContact* ZelkaContactConstructFromJexContact(ZelkaContact* x, const struct JexContact* from,
                                                  JexAllocator* allocator);

// A room's information: texts may be null (empty); the lists are copied
// (null: empty). Null (nothing left built) on failure.
ZelkaRoomInfo* ZelkaRoomInfoConstruct(ZelkaRoomInfo* x, const char* id, const char* name,
                                      const char* description, const char* language,
                                      const char* extension, int32_t type, bool isPublic,
                                      bool isFavorite, bool isPasswordProtected,
                                      bool isRoleChangeAllowed, bool isMembersOnly,
                                      uint32_t maxParticipants, uint32_t numUsers,
                                      const JexVector<JexString>* ownerList,
                                      const JexVector<JexString>* userList,
                                      const JexVector<ZelkaChatMessage>* messageList,
                                      int64_t creationTime, JexAllocator* allocator);

// Vectors of room information. Reserve: true when the capacity already
// suffices; else exactly count elements, the elements copied over (false,
// vector unchanged, when a copy or the allocation fails). Clear destructs
// the elements and keeps the storage; Destruct frees it too.
bool JexVectorZelkaRoomInfoReserve(JexVector<ZelkaRoomInfo>* vector, JexSizeT count);
void JexVectorZelkaRoomInfoClear(JexVector<ZelkaRoomInfo>* vector);
void JexVectorZelkaRoomInfoDestruct(JexVector<ZelkaRoomInfo>* vector);

#endif
