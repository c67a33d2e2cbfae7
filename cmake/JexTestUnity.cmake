# The test sources that compile on their own rather than in their program's
# unity build (tests/CMakeLists.txt): each defines a file-scope helper whose
# name another source of its folder defines too. Made by
# ./scripts/unityclashes --write; renaming the helper takes a file off the
# list.
set(JEX_TEST_OWN_UNITS
    client/clientroomxmpp_test.cpp
    emcp/emcpparser_test.cpp
    portal/portalgeneral_test.cpp
    portal/portalguest_test.cpp
    portal/portaluser_test.cpp
    portal/qrsp_test.cpp
    xmpp/xmppmembershipmod_test.cpp
    zelkaclient/zelkaconnectorlisteners_test.cpp
    zelkaclient/zelkaconnectormicrophoneframes_test.cpp
    zelkaclient/zelkaendpointaudioframes_test.cpp
    zelkaclient/zelkaendpointdevices_test.cpp
    zelkaclient/zelkalocalspeaker_test.cpp
    zelkaclient/zelkaremotemicrophone_test.cpp
    zelkaclient/zelkaremotespeaker_test.cpp
    zelkaclient/zelkaroom_test.cpp
    zelkaclient/zelkaroomremotesinks_test.cpp
    zelkaclient/zelkauserlogin_test.cpp
)
