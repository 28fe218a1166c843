#!/usr/bin/python3
"""A name server for tests: UDP on the given loopback address, port 53, inside the test's own namespace.

moving.test     A record that changes at every A query (10.9.0.1, 10.9.0.2, ...), AAAA fd00:9::N likewise
h<N>.bench     A 10.77.x.y and AAAA fd00:77::N (N < 65536), for benchmarks
silent*.test    never answered (a name server that does not reply)
unknown.test    NXDOMAIN
anything else   NOERROR without records (the name exists, not for that family)
Prints "ready" once bound.
"""
import socket
import struct
import sys

address = sys.argv[1] if len(sys.argv) > 1 else "127.0.0.1"
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.bind((address, 53))
print("ready", flush=True)
moves = {1: 0, 28: 0}


def parse_name(data, offset):
    labels = []
    while data[offset] != 0:
        length = data[offset]
        labels.append(data[offset + 1:offset + 1 + length].decode("ascii", "replace"))
        offset += 1 + length
    return ".".join(labels).lower(), offset + 1


while True:
    data, peer = sock.recvfrom(4096)
    if len(data) < 12:
        continue
    ident, flags, qdcount = struct.unpack("!HHH", data[:6])
    if qdcount != 1:
        continue
    name, end = parse_name(data, 12)
    qtype, qclass = struct.unpack("!HH", data[end:end + 4])
    question = data[12:end + 4]
    if name.startswith("silent"):
        continue
    rcode = 0
    answers = b""
    if name == "unknown.test":
        rcode = 3
    elif name == "moving.test" and qtype in (1, 28):
        moves[qtype] += 1
        n = moves[qtype]
        if qtype == 1:
            rdata = socket.inet_pton(socket.AF_INET, "10.9.0.%d" % n)
        else:
            rdata = socket.inet_pton(socket.AF_INET6, "fd00:9::%x" % n)
        answers = b"\xc0\x0c" + struct.pack("!HHIH", qtype, 1, 0, len(rdata)) + rdata
    elif name.startswith("h") and name.endswith(".bench") and name[1:-6].isdigit() and qtype in (1, 28):
        n = int(name[1:-6]) & 0xFFFF
        if qtype == 1:
            rdata = socket.inet_pton(socket.AF_INET, "10.77.%d.%d" % (n >> 8, n & 255))
        else:
            rdata = socket.inet_pton(socket.AF_INET6, "fd00:77::%x" % n)
        answers = b"\xc0\x0c" + struct.pack("!HHIH", qtype, 1, 0, len(rdata)) + rdata
    header = struct.pack("!HHHHHH", ident, 0x8180 | rcode, 1, 1 if answers else 0, 0, 0)
    sock.sendto(header + question + answers, peer)
