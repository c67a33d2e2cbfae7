# The test sources that compile on their own rather than in their program's
# unity build (tests/CMakeLists.txt): each defines a file-scope helper whose
# name another source of its folder defines too. Made by
# ./scripts/unityclashes --write; renaming the helper takes a file off the
# list.
set(JEX_TEST_OWN_UNITS
    client/clientroomxmpp_test.cpp
    client/clientsenderintra_test.cpp
    conferenceserver/emcp/emcpparser_test.cpp
    portal/portalgeneral_test.cpp
    portal/portalguest_test.cpp
    portal/portaluser_test.cpp
    portal/qrsp_test.cpp
    video/common/videoframepool_test.cpp
    xmpp/xmppmembershipmod_test.cpp
    zelkaclient/connector/scripted/zelkaconnectorlisteners_test.cpp
    zelkaclient/renderers/zelkalocalrendererx11_test.cpp
    zelkaclient/user/zelkauserlogin_test.cpp
)
