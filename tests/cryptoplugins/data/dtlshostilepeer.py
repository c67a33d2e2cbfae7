#!/usr/bin/python3
"""A hostile DTLS server on Debian's pyOpenSSL (OpenSSL's own DTLS, pumped
through memory BIOs over a UDP socket on loopback).

dtlshostilepeer.py REPORT MODE CERT KEY

MODE is one of:
  hello-verify-loop  answers every ClientHello at once with a
                     HelloVerifyRequest carrying a new cookie, numbered as
                     the ClientHello it answers (RFC 6347 4.2.2), so that a
                     client takes each one; written here, since OpenSSL's
                     own DTLSv1_listen numbers every HelloVerifyRequest 0,
                     which a client takes only once;
  stateless-cookie   OpenSSL's DTLSv1_listen with a cookie check that never
                     passes: every ClientHello, first or repeated, is
                     answered, and the handshake never goes on;
  renegotiate        completes the handshake (use_srtp), then asks for a
                     renegotiation with a HelloRequest;
  refuse-certificate asks for the client's certificate and refuses it,
                     which ends the handshake with OpenSSL's fatal alert;
  no-srtp            completes the handshake without the use_srtp
                     extension, so that no SRTP profile is selected;
  garbage            answers the ClientHello with a ServerHello cut short
                     (its body declares 2 bytes: a version and nothing
                     more), which no client can read;
  silent             reads every datagram and answers none (a dead peer).
It writes to REPORT (its own channel): "port N" once bound; in the first
two modes "hellos N" as ClientHellos arrive; in the renegotiate mode "keys
HEX" (the 60-byte DTLS-SRTP keying material of the first handshake), then
"renegotiated HEX" when a second handshake completes or "refused TEXT"
when the client refuses it; in the refuse-certificate and no-srtp modes
"failed TEXT" or "handshake done". It runs until killed.
"""
import os
import socket
import sys
import time

from OpenSSL import SSL

LABEL = b"EXTRACTOR-dtls_srtp"


def hello_verify_request(client_hello):
    """A HelloVerifyRequest answering the ClientHello record: the record
    sequence number and the message sequence number of the ClientHello,
    and a new cookie."""
    record_seq = client_hello[5:11]
    message_seq = client_hello[17:19]
    cookie = os.urandom(16)
    body = b"\xfe\xff" + bytes([len(cookie)]) + cookie
    length = len(body).to_bytes(3, "big")
    message = b"\x03" + length + message_seq + b"\x00\x00\x00" + length + body
    return b"\x16\xfe\xff\x00\x00" + record_seq + len(message).to_bytes(2, "big") + message


def short_server_hello(client_hello):
    """A ServerHello record answering the ClientHello whose body is only a
    version: 2 bytes where a ServerHello takes at least 38."""
    record_seq = client_hello[5:11]
    body = b"\xfe\xfd"
    length = len(body).to_bytes(3, "big")
    message = b"\x02" + length + b"\x00\x00" + b"\x00\x00\x00" + length + body
    return b"\x16\xfe\xfd\x00\x00" + record_seq + len(message).to_bytes(2, "big") + message


def main():
    report_path, mode, cert, key = sys.argv[1:5]
    report = open(report_path, "w", buffering=1)
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("127.0.0.1", 0))
    print("port %d" % udp.getsockname()[1], file=report)

    context = SSL.Context(SSL.DTLS_METHOD)
    context.use_certificate_file(cert)
    context.use_privatekey_file(key)
    if mode != "no-srtp":
        context.set_tlsext_use_srtp(b"SRTP_AES128_CM_SHA1_80")
    if mode == "refuse-certificate":
        context.set_verify(SSL.VERIFY_PEER | SSL.VERIFY_FAIL_IF_NO_PEER_CERT,
                           lambda connection, certificate, error, depth, ok: False)
    context.set_cookie_generate_callback(lambda connection: os.urandom(16))
    context.set_cookie_verify_callback(lambda connection, cookie: False)
    connection = SSL.Connection(context, None)
    connection.set_accept_state()

    peer = None
    hellos = 0
    reported = 0
    stage = "handshake"
    first = b""
    last_report = 0.0

    def send_pending():
        while True:
            try:
                data = connection.bio_read(65536)
            except SSL.WantReadError:
                return
            if not data:
                return
            udp.sendto(data, peer)

    udp.settimeout(0.2)
    while True:
        try:
            data, peer = udp.recvfrom(65536)
        except socket.timeout:
            if hellos != reported:
                print("hellos %d" % hellos, file=report)
                reported = hellos
            continue
        if data[:1] == b"\x16" and len(data) > 13 and data[13] == 1:
            hellos += 1
        if mode == "silent":
            continue
        if mode == "hello-verify-loop":
            if data[:1] == b"\x16" and len(data) > 25 and data[13] == 1:
                udp.sendto(hello_verify_request(data), peer)
        elif mode == "garbage":
            if data[:1] == b"\x16" and len(data) > 25 and data[13] == 1:
                udp.sendto(short_server_hello(data), peer)
            continue
        else:
            connection.bio_write(data)
        if mode == "stateless-cookie":
            try:
                connection.DTLSv1_listen()
            except SSL.WantReadError:
                pass
            except SSL.Error:
                pass
            send_pending()
        if mode in ("hello-verify-loop", "stateless-cookie"):
            now = time.monotonic()
            if hellos != reported and now - last_report > 0.1:
                print("hellos %d" % hellos, file=report)
                reported, last_report = hellos, now
            continue
        if stage == "handshake":
            try:
                connection.do_handshake()
            except SSL.WantReadError:
                send_pending()
                continue
            except SSL.Error as error:
                send_pending()
                if mode != "renegotiate":
                    print("failed %s" % error, file=report)
                    stage = "done"
                continue
            send_pending()
            if mode != "renegotiate":
                print("handshake done", file=report)
                stage = "done"
                continue
            first = connection.export_keying_material(LABEL, 60)
            print("keys %s" % first.hex(), file=report)
            # A HelloRequest; the client's answer is read as data from now on.
            connection.renegotiate()
            try:
                connection.do_handshake()
            except (SSL.WantReadError, SSL.Error):
                pass
            send_pending()
            stage = "renegotiating"
            continue
        if stage != "renegotiating":
            continue
        try:
            connection.recv(65536)
        except SSL.WantReadError:
            pass
        except SSL.Error as error:
            print("refused %s" % error, file=report)
            stage = "done"
        send_pending()
        if stage == "renegotiating":
            now = connection.export_keying_material(LABEL, 60)
            if now != first:
                print("renegotiated %s" % now.hex(), file=report)
                stage = "done"

if __name__ == "__main__":
    main()
