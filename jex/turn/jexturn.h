// The JexTurn module: brings up the layers TURN needs, registers the
// "JexTurn" log category and fills the TURN transport plug-in tables.
// Counted: each Initialize needs its Uninitialize.
#ifndef JEX_TURN_JEXTURN_H
#define JEX_TURN_JEXTURN_H

bool JexTurnInitialize(void);
void JexTurnUninitialize(void);

#endif
