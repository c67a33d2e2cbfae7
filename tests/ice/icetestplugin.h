// A transport plug-in table without sockets, for building candidate and
// interface addresses in ICE tests: "UDP" (datagram) or "TCP".
#ifndef TESTS_ICE_ICETESTPLUGIN_H
#define TESTS_ICE_ICETESTPLUGIN_H

#include <string.h>

#include "jex/transport/jextransport.h"
#include "jex/transport/jextransportaddress.h"
#include "jex/utils/jexvector.h"

struct IceTestPlugIns {
  JexTransportPlugIn udpTable;
  JexTransportPlugIn tcpTable;
  JexTransportPlugIn* udp = &udpTable;
  JexTransportPlugIn* tcp = &tcpTable;

  static const char* UdpType(JexTransportPlugIn**) { return "UDP"; }
  static const char* TcpType(JexTransportPlugIn**) { return "TCP"; }
  static bool Yes(JexTransportPlugIn**) { return true; }
  static bool No(JexTransportPlugIn**) { return false; }

  IceTestPlugIns() {
    memset(&udpTable, 0, sizeof(udpTable));
    memset(&tcpTable, 0, sizeof(tcpTable));
    udpTable.getAddressType = &UdpType;
    udpTable.getName = &UdpType;
    udpTable.isDatagram = &Yes;
    udpTable.isReliable = &No;
    udpTable.isMessageOriented = &Yes;
    udpTable.isRelayed = &No;
    tcpTable.getAddressType = &TcpType;
    tcpTable.getName = &TcpType;
    tcpTable.isDatagram = &No;
    tcpTable.isReliable = &Yes;
    tcpTable.isMessageOriented = &No;
    tcpTable.isRelayed = &No;
  }

  // "ip:port" on the UDP (or TCP) table; the caller destructs it.
  JexTransportAddress Address(const char* text, bool tcp = false) {
    JexSocketAddress s;
    JexSocketAddressConstructFromString(&s, text);
    JexTransportAddress a;
    JexTransportAddressConstructFromSocketAddress(&a, tcp ? &this->tcp : &this->udp, &s);
    return a;
  }
};

#endif
