#!/usr/bin/env python3
"""Writes tests/data/links-*.pcap with text2pcap: per link type the walk starts at beyond
Ethernet and 802.11, a few frames of IPv4 and IPv6 traffic in each of the forms its first
header takes, and one frame the walk ends at after that header; and links-ethernet.pcap with
the headers inside Ethernet frames that lead on to IP (PPPoE, E-Tag, VN-Tag, NSH, PPTP's
GRE), and links-mixed.pcapng with four of them in one pcapng file. The capture collection
holds none of most of them.
    scripts/make-link-fixtures.py [OUT_DIR]"""
import os
import struct
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fixturebuild import dns_response, ipv4, ipv6, tcp, udp, write_text2pcap  # noqa: E402

out = sys.argv[1] if len(sys.argv) > 1 else "tests/data"


class Hosts:
    """The addresses of one capture: 10.<net>.0.n and 2001:db8:<net>::n."""

    def __init__(self, net):
        self.net = net

    def v4(self, n):
        return bytes([10, self.net, 0, n])

    def v6(self, n):
        return bytes.fromhex("20010db8") + struct.pack(">H", self.net) + bytes(9) + bytes([n])

    def udp4(self, a, b, sport, dport, payload=bytes(range(16))):
        return ipv4(self.v4(a), self.v4(b), 17, udp(self.v4(a), self.v4(b), sport, dport, payload))

    def tcp4(self, a, b, sport, dport, n=16):
        return ipv4(self.v4(a), self.v4(b), 6, tcp(self.v4(a), self.v4(b), sport, dport, bytes(range(n))))

    def udp6(self, a, b, sport, dport, n=16):
        return ipv6(self.v6(a), self.v6(b), 17, udp(self.v6(a), self.v6(b), sport, dport, bytes(range(n))))

    def tcp6(self, a, b, sport, dport, n=16):
        return ipv6(self.v6(a), self.v6(b), 6, tcp(self.v6(a), self.v6(b), sport, dport, bytes(range(n))))

    def dns4(self, name):
        """A DNS response from host 2 to host 1."""
        return self.udp4(2, 1, 53, 40000, dns_response(name, self.v4(99)))


def le32(v):
    return struct.pack("<I", v)


def be32(v):
    return struct.pack(">I", v)


MAC_A = bytes.fromhex("001122334455")
MAC_B = bytes.fromhex("665544332211")


def snap(ethertype):
    return bytes.fromhex("aaaa03 000000") + struct.pack(">H", ethertype)


ARP = bytes.fromhex("0001 0800 06 04 0001") + MAC_A + bytes([10, 0, 0, 1]) + bytes(6) + bytes([10, 0, 0, 2])

captures = {}

# BSD loopback (0): the family in either byte order; 24, 28 and 30 are IPv6 on NetBSD and
# OpenBSD, FreeBSD and Darwin. Family 7 is none the walk follows.
h = Hosts(1)
captures[("links-null.pcap", 0)] = [
    le32(2) + h.dns4("loopback.example.org"),
    be32(2) + h.tcp4(1, 3, 40001, 80),
    le32(24) + h.udp6(1, 2, 5000, 6000),
    le32(28) + h.tcp6(1, 3, 5001, 443),
    be32(30) + h.udp6(2, 1, 6000, 5000),
    le32(7) + h.udp4(1, 4, 1, 2),
]

# OpenBSD loop (108): the family in network byte order only; one written little-endian is
# family 0x02000000, which the walk does not follow.
h = Hosts(2)
captures[("links-loop.pcap", 108)] = [
    be32(2) + h.udp4(1, 2, 1000, 2000),
    be32(24) + h.tcp6(1, 2, 3000, 4000),
    be32(28) + h.udp6(2, 1, 4000, 3000),
    le32(2) + h.udp4(1, 5, 1, 2),
]

# Raw IP: 12 and 14 (as platforms wrote it before 101) and 101 carry either version, told by
# the version nibble; 228 carries IPv4 and 229 IPv6.
h = Hosts(3)
captures[("links-raw12.pcap", 12)] = [h.udp4(1, 2, 1000, 2000), h.udp6(1, 2, 1000, 2000), h.tcp6(2, 3, 22, 50000)]
h = Hosts(4)
captures[("links-raw14.pcap", 14)] = [h.tcp4(1, 2, 1000, 80), h.tcp6(1, 2, 1001, 80)]
h = Hosts(5)
captures[("links-raw101.pcap", 101)] = [h.dns4("raw.example.org"), h.udp6(1, 2, 7000, 8000), h.tcp6(2, 1, 8001, 7001)]
h = Hosts(6)
captures[("links-ipv4.pcap", 228)] = [h.udp4(1, 2, 1000, 2000), h.tcp4(2, 1, 3000, 4000)]
h = Hosts(7)
captures[("links-ipv6.pcap", 229)] = [h.udp6(1, 2, 1000, 2000), h.tcp6(2, 1, 3000, 4000)]


# Linux cooked capture v2 (276): protocol, reserved, interface index, ARPHRD type, packet type,
# address length, eight address bytes.
def sll2(protocol, packet_type, address=MAC_A, arphrd=1, ifindex=2):
    return (struct.pack(">HHIHBB", protocol, 0, ifindex, arphrd, packet_type, len(address)) +
            address + bytes(8 - len(address)))


h = Hosts(8)
captures[("links-sll2.pcap", 276)] = [
    sll2(0x0800, 4) + h.tcp4(1, 2, 40000, 443),                    # sent by us
    sll2(0x86DD, 0) + h.udp6(2, 1, 53000, 5353),                   # to us
    sll2(0x0806, 1, arphrd=1) + ARP,                               # broadcast ARP
    sll2(0x8100, 3) + struct.pack(">HH", 5, 0x0800) + h.udp4(3, 4, 1000, 2000),  # VLAN 5
    sll2(0x0004, 0) + snap(0x0800) + h.dns4("cooked.example.org"),  # 802.2 frame with SNAP
    sll2(0x0000, 4, address=b"", arphrd=824) + bytes(20),          # netlink: no IP after it
]

# PPP (9): address and control bytes or none, two-byte or compressed protocol field; LCP ends
# the walk.
h = Hosts(9)
captures[("links-ppp.pcap", 9)] = [
    bytes.fromhex("ff03 0021") + h.dns4("ppp.example.org"),
    bytes.fromhex("0057") + h.tcp6(1, 2, 2000, 80),
    bytes.fromhex("21") + h.tcp4(1, 3, 2001, 80),
    bytes.fromhex("ff03 57") + h.udp6(2, 1, 123, 123),
    bytes.fromhex("ff03 c021 01010004"),
]
# PPP in HDLC-like framing (50).
h = Hosts(10)
captures[("links-ppp-hdlc.pcap", 50)] = [
    bytes.fromhex("ff03 0021") + h.udp4(1, 2, 1000, 2000),
    bytes.fromhex("ff03 0057") + h.udp6(1, 2, 1000, 2000),
    bytes.fromhex("ff03 8021 01010004"),
]
# Cisco HDLC (104): unicast and broadcast address byte; SLARP ends the walk.
h = Hosts(11)
captures[("links-chdlc.pcap", 104)] = [
    bytes.fromhex("0f00 0800") + h.tcp4(1, 2, 179, 50000),
    bytes.fromhex("8f00 86dd") + h.udp6(1, 2, 521, 521),
    bytes.fromhex("8f00 8035") + bytes.fromhex("00000000 0a000001 ffffff00 0000"),
]


# Token ring (6): access and frame control, addresses, a routing information field when the
# source address carries the route indicator, then LLC/SNAP. A MAC frame ends the walk.
def token_ring(frame_control, route=b"", dst=MAC_B, src=MAC_A):
    if route:
        src = bytes([src[0] | 0x80]) + src[1:]
    return bytes([0x10, frame_control]) + dst + src + route


h = Hosts(12)
captures[("links-tokenring.pcap", 6)] = [
    token_ring(0x40) + snap(0x0800) + h.udp4(1, 2, 1000, 2000),
    token_ring(0x40, route=bytes.fromhex("0630 0011 0022")) + snap(0x86DD) + h.tcp6(1, 2, 1000, 2000),
    token_ring(0x40, route=bytes.fromhex("0270")) + snap(0x0806) + ARP,
    token_ring(0x00) + bytes.fromhex("0016 0001 0000 0000 0000 0000 0000"),
]


# FDDI (10): frame control and addresses, then LLC/SNAP; an SMT frame ends the walk.
def fddi(frame_control, dst=MAC_B, src=MAC_A):
    return bytes([frame_control]) + dst + src


h = Hosts(13)
captures[("links-fddi.pcap", 10)] = [
    fddi(0x50) + snap(0x0800) + h.tcp4(1, 2, 1000, 2000),
    fddi(0x51) + snap(0x86DD) + h.udp6(2, 1, 2000, 1000),
    fddi(0x41) + bytes(20),
]


# Headers inside Ethernet frames (1).
def ethernet(ethertype, payload):
    frame = MAC_B + MAC_A + struct.pack(">H", ethertype) + payload
    return frame + bytes(max(0, 60 - len(frame)))


def pppoe(protocol, packet, code=0):
    ppp = struct.pack(">H", protocol) + packet
    return bytes([0x11, code]) + struct.pack(">HH", 0x1234, len(ppp)) + ppp


def gre_v1(payload, seq=None, ack=None):
    """Enhanced GRE (PPTP): key with payload length and call id, then sequence and
    acknowledgement numbers when given."""
    flags = 0x2001 | (0x1000 if seq is not None else 0) | (0x0080 if ack is not None else 0)
    header = struct.pack(">HHHH", flags, 0x880B, len(payload), 0x4001)
    if seq is not None:
        header += be32(seq)
    if ack is not None:
        header += be32(ack)
    return header + payload


h = Hosts(14)
outer = Hosts(15)
captures[("links-ethernet.pcap", 1)] = [
    ethernet(0x8864, pppoe(0x0021, h.udp4(1, 2, 1000, 2000, bytes(4)))),
    ethernet(0x8864, pppoe(0x0057, h.tcp6(1, 2, 1001, 80))),
    # E-Tag: priority 3, E-CID base 0x123, then IPv4; then one with a VLAN tag after it.
    ethernet(0x893F, bytes.fromhex("6000 1123 0000 0800") + h.tcp4(3, 4, 5000, 443)),
    ethernet(0x893F, bytes.fromhex("0000 0001 0000 8100 0064 86dd") + h.udp6(3, 4, 5001, 53)),
    # VN-Tag: destination VIF 5, source VIF 9.
    ethernet(0x8926, bytes.fromhex("0005 0009 86dd") + h.udp6(5, 6, 1000, 2000)),
    ethernet(0x8926, bytes.fromhex("8005 0009 0800") + h.udp4(5, 6, 1000, 2000)),
    # NSH: MD type 1 (four context headers) to IPv4, MD type 2 without metadata to Ethernet
    # and to IPv6.
    ethernet(0x894F, bytes.fromhex("0fc6 0101 00030907 00000001 00000002 00000003 00000004") +
             h.udp4(7, 8, 4000, 5000)),
    ethernet(0x894F, bytes.fromhex("0fc2 0203 00000105") + ethernet(0x0800, h.tcp4(7, 9, 4001, 22))),
    ethernet(0x894F, bytes.fromhex("0fc2 0202 00000104") + h.udp6(7, 8, 4002, 5002)),
    # PPTP: PPP over enhanced GRE with sequence and acknowledgement, with acknowledgement
    # only and a compressed protocol field, with sequence only and no address and control.
    ethernet(0x0800, ipv4(outer.v4(1), outer.v4(2), 47, gre_v1(bytes.fromhex("ff03 0021") +
                                                             h.udp4(10, 11, 1000, 2000), seq=1, ack=7))),
    ethernet(0x0800, ipv4(outer.v4(2), outer.v4(1), 47, gre_v1(bytes.fromhex("21") + h.tcp4(11, 10, 80, 1001),
                                                             ack=2))),
    ethernet(0x0800, ipv4(outer.v4(1), outer.v4(2), 47, gre_v1(bytes.fromhex("0057") + h.udp6(10, 11, 1000, 2000),
                                                             seq=2))),
    # A session frame is read as one whatever its code says.
    ethernet(0x8864, pppoe(0x0021, h.udp4(1, 12, 1, 2), code=0x09)),
]

os.makedirs(out, exist_ok=True)
for (name, link), frames in captures.items():
    write_text2pcap(os.path.join(out, name), link, frames)

# Four of them in one pcapng file, an interface each: pcapng files name link types as pcap
# files do.
mixed = ["links-null.pcap", "links-ipv4.pcap", "links-sll2.pcap", "links-tokenring.pcap"]
subprocess.run(["mergecap", "-F", "pcapng", "-w", os.path.join(out, "links-mixed.pcapng")] +
               [os.path.join(out, name) for name in mixed], check=True)
