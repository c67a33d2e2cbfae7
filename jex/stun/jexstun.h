// The JexStun module: brings up the layers STUN needs and registers the
// "JexStun" log category. Counted: each Initialize needs its Uninitialize.
#ifndef JEX_STUN_JEXSTUN_H
#define JEX_STUN_JEXSTUN_H

bool JexStunInitialize(void);
void JexStunUninitialize(void);

#endif
