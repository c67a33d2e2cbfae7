#!/usr/bin/python3
"""An independent CMCP server for the member's tests, written on xml.etree
alone: it answers conferenceJoin, accepts the member, answers subscribe with
a notify and answers unsubscribe and conferenceLeave.

Packets travel framed on stdin and stdout as "<length>\\n<bytes>"; after
each packet it read the script writes an empty frame, the end of its turn. The
script reports on a file of its own (argv[1]): one line per command it got
and per reply it read, and "done" when its input ends."""
import sys
import xml.etree.ElementTree as ET

# The roster it notifies: one participant "x", written here by hand from the
# participant package's schema (not by our bindings).
ROSTER = ('<content xmlns="http://xml.zelkaclient.invalid/ns/JexParticipantPackage.xsd" '
          'version="1" status="full"><participant><participantUri>x</participantUri>'
          '<displayText>X</displayText><confUri>conf-x</confUri><duration>0</duration>'
          '<event>join</event></participant></content>')

NS = "http://xml.zelkaclient.invalid/ns/JexCmcp.xsd"
PNS = "http://xml.zelkaclient.invalid/ns/JexProtocol.xsd"
LONG = {"cJoin": "conferenceJoin", "cAcc": "conferenceAccept", "cLeave": "conferenceLeave",
        "sub": "subscribe", "cUnsub": "unsubscribe", "noti": "notify", "genc": "genericCommand",
        "cUpd": "conferenceUpdate"}

report = open(sys.argv[1], "w", buffering=1)
out = sys.stdout.buffer
inp = sys.stdin.buffer
next_id = 100
next_tx = 1000
our_uri = "cmcp:py@peer"


def local(tag):
    return tag.split("}", 1)[1] if "}" in tag else tag


def send(text):
    data = text.encode()
    out.write(b"%d\n" % len(data) + data)
    out.flush()


def esc(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def packet(body, peer):
    return '<packet xmlns="%s" srcUri="%s" dstUri="%s" version="2">%s</packet>' % (
        NS, our_uri, esc(peer), body)


def dialog(first, second=None):
    ids = "<local>%d</local>" % first
    if second is not None:
        ids += "<remote>%d</remote>" % second
    return '<dialogId xmlns="%s">%s</dialogId>' % (PNS, ids)


def request(command_xml, peer):
    global next_tx
    next_tx += 1
    send(packet('<request transactionId="%d"><commands version="5"><from>%s</from>'
                '<command>%s</command></commands></request>' % (next_tx, our_uri, command_xml),
                peer))


def read():
    line = inp.readline()
    if not line:
        return None
    n = int(line)
    return inp.read(n)


while True:
    data = read()
    if data is None:
        break
    root = ET.fromstring(data)
    peer = root.get("srcUri")
    assert root.get("version") == "2" and local(root.tag) == "packet"
    for item in root:
        if local(item.tag) == "response":
            for reply in item.iter("{%s}reply" % NS):
                report.write("reply %s\n" % reply.get("result"))
            continue
        tx = item.get("transactionId")
        commands = item.find("{%s}commands" % NS)
        assert commands.get("version") == "5"
        replies, after = [], []
        for command in commands.findall("{%s}command" % NS):
            ids = command.find("{%s}dialogId" % PNS)
            theirs = int(ids.find("{%s}local" % PNS).text)
            mine = ids.find("{%s}remote" % PNS)
            body = [c for c in command if local(c.tag) != "dialogId"][0]
            kind = LONG.get(local(body.tag), local(body.tag))
            if mine is None:
                next_id += 1
                mine = next_id
            else:
                mine = int(mine.text)
            report.write("command %s\n" % kind)
            replies.append('<reply result="200">%s</reply>' % dialog(theirs, mine))
            if kind == "conferenceJoin":
                after.append(dialog(mine, theirs) + "<cAcc></cAcc>")
            elif kind == "subscribe":
                pkg = [c for c in body if local(c.tag) in ("pkg", "package")][0].text
                rsrc = [c for c in body if local(c.tag) in ("rsrc", "resource")][0].text
                if pkg == "participant":
                    after.append(dialog(mine, theirs) + "<noti><rsrc>%s</rsrc><pkg>%s</pkg>"
                                 "<evt>%s</evt><et>e1</et></noti>" % (esc(rsrc), pkg, ROSTER))
        send(packet('<response transactionId="%s"><replies version="5"><from>%s</from>%s'
                    '</replies></response>' % (tx, our_uri, "".join(replies)), peer))
        for command_xml in after:
            request(command_xml, peer)
    send("")  # the end of what this packet made the peer say
report.write("done\n")
