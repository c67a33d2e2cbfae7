# The library sources that compile on their own rather than in their
# library's unity build (cmake/JexModule.cmake): each defines a file-scope
# helper or macro whose name another source of its library defines too.
# Made by ./scripts/unityclashes --write; renaming the helper takes a file
# off the list.
set(JEX_LIBRARY_OWN_UNITS
    jex/client/jexlocalparticipant.cpp
    jex/conferenceserver/epclient/jexcsepclient.cpp
    jex/signaling/jexcontact.cpp
    jex/signaling/jexsearchrequest.cpp
    jex/signaling/jexsignalingrecords.cpp
    jex/transport/jexrtpstreamframer.cpp
    jex/transport/jexudptransport.cpp
    jex/video/vp9/codec/encoder/jexvp9encreconfigure.cpp
    jex/xmpp/plugin/jexxmppmembership.cpp
    jex/xmpp/plugin/jexxmppservice.cpp
    jex/xmpp/plugin/jexxmppsignalingconnection.cpp
    jex/zelkaclient/devices/zelkalocalwindowshare.cpp
    jex/zelkaclient/devices/zelkalocalwindowsharesettings.cpp
    jex/zelkaclient/devices/zelkaremotewindowshare.cpp
    jex/zelkaclient/devices/zelkavirtualaudiosource.cpp
    jex/zelkaclient/devices/zelkavirtualvideosource.cpp
    jex/zelkaclient/endpoint/zelkaendpointviewsframes.cpp
    jex/zelkaclient/endpoint/zelkaendpointvirtual.cpp
    samples/audiopluginsamples/speexplugin/jexspeexencoderplugin.cpp
)
