// Test helper: a pcap capture (link type raw IPv4) of UDP datagrams between
// two loopback ports, for dissection by tshark.
//
//   JexTestPcap pcap;
//   pcap.Add(5004, 5006, bytes);                   // one IPv4/UDP record
//   std::ofstream(path, std::ios::binary) << pcap.bytes;
#ifndef TESTS_COMMON_PCAPFILE_H
#define TESTS_COMMON_PCAPFILE_H

#include <stdint.h>

#include <string>
#include <vector>

struct JexTestPcap {
  std::string bytes;
  uint32_t second = 1700000000;

  JexTestPcap() {
    PutLe32(0xa1b2c3d4);
    PutLe16(2);
    PutLe16(4);
    PutLe32(0);
    PutLe32(0);
    PutLe32(65535);
    PutLe32(101);  // raw IP
  }
  // One record: IPv4 header (checksum filled) and UDP 127.0.0.1:from ->
  // 127.0.0.1:to without checksum around the payload.
  void Add(uint16_t from, uint16_t to, const std::vector<uint8_t>& payload) {
    std::string ip;
    uint16_t total = (uint16_t)(20 + 8 + payload.size());
    ip += "\x45";
    ip.push_back(0);
    Put16(&ip, total);
    Put16(&ip, 1);
    Put16(&ip, 0x4000);
    ip.push_back(64);
    ip.push_back(17);
    Put16(&ip, 0);
    ip += std::string("\x7f\x00\x00\x01\x7f\x00\x00\x01", 8);
    uint32_t sum = 0;
    for (size_t i = 0; i < 20; i += 2) sum += ((uint8_t)ip[i] << 8) | (uint8_t)ip[i + 1];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    uint16_t check = (uint16_t)~sum;
    ip[10] = (char)(check >> 8);
    ip[11] = (char)check;
    Put16(&ip, from);
    Put16(&ip, to);
    Put16(&ip, (uint16_t)(8 + payload.size()));
    Put16(&ip, 0);
    ip.append((const char*)payload.data(), payload.size());
    PutLe32(second++);
    PutLe32(0);
    PutLe32((uint32_t)ip.size());
    PutLe32((uint32_t)ip.size());
    bytes += ip;
  }

 private:
  static void Put16(std::string* s, uint16_t v) {
    s->push_back((char)(v >> 8));
    s->push_back((char)v);
  }
  void PutLe16(uint16_t v) {
    bytes.push_back((char)v);
    bytes.push_back((char)(v >> 8));
  }
  void PutLe32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back((char)(v >> (8 * i)));
  }
};

#endif  // TESTS_COMMON_PCAPFILE_H
