// The JexWeb module: brings up the layers HTTP and WebSocket need and
// registers the log categories "JexHttpClient", "JexHttpServer", "JexJson"
// and "JexWebsocket" in the group "Web". Counted: each Initialize needs its
// Uninitialize.
#ifndef JEX_HTTP_JEXWEB_H
#define JEX_HTTP_JEXWEB_H

bool JexWebInitialize(void);
void JexWebUninitialize(void);

#endif
