#!/usr/bin/env python3
"""Writes tests/data/tunnels.pcap: one Ethernet frame per tunnel kind the walk follows, each
carrying an inner conversation of its own, and ICMP errors quoting a UDP header, for the
kinds the capture collection lacks or holds only on link types the walk does not read.
    scripts/make-tunnel-fixtures.py [OUT]"""
import os
import struct
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fixturebuild import checksum, ipv4, ipv6, pseudo, tcp, udp, write_pcap  # noqa: E402

out = sys.argv[1] if len(sys.argv) > 1 else "tests/data/tunnels.pcap"


def addr4(n):
    return bytes([10, 0, 0, n])


def addr6(n):
    return bytes.fromhex("20010db8000000000000000000000000")[:15] + bytes([n])


def ethernet(ethertype, payload, dst="020000000002", src="020000000001"):
    return bytes.fromhex(dst + src) + struct.pack(">H", ethertype) + payload


def over_udp(sport, dport, tunnel):
    return ethernet(0x0800, ipv4(addr4(1), addr4(2), 17, udp(addr4(1), addr4(2), sport, dport, tunnel)))


def inner_udp4(a, b, sport, dport, n=16):
    return ipv4(addr4(a), addr4(b), 17, udp(addr4(a), addr4(b), sport, dport, bytes(range(n))))


def inner_tcp4(a, b, sport, dport, n=16):
    return ipv4(addr4(a), addr4(b), 6, tcp(addr4(a), addr4(b), sport, dport, bytes(range(n))))


frames = [
    # GRE with a key, IPv4/UDP inside.
    ethernet(0x0800, ipv4(addr4(1), addr4(2), 47, bytes.fromhex("20000800 0000002a") + inner_udp4(11, 12, 1111, 2223))),
    # Two MPLS labels, IPv4/TCP inside.
    ethernet(0x8847, bytes.fromhex("00010040 000211ff") + inner_tcp4(13, 14, 3333, 80)),
    # GTPv1-U with a PDU session container extension, IPv4/TCP inside.
    over_udp(2152, 2152, bytes.fromhex("34ff0040 00000002 00000085 01100900") + inner_tcp4(15, 16, 40000, 443)),
    # AYIYA: 16-byte identity, SHA1 signature of 20 bytes, IPv6/UDP inside.
    over_udp(5072, 5072, bytes.fromhex("41521129 5f5e1000") + bytes(36) +
             ipv6(addr6(1), addr6(2), 17, udp(addr6(1), addr6(2), 5555, 6666, bytes(12)))),
    # CAPWAP data with radio MAC and wireless information, Ethernet/IPv4/UDP inside.
    over_udp(49154, 5247, bytes.fromhex("00300230 00000000 06001122 33445500 04c41902 1c000000") +
             ethernet(0x0800, inner_udp4(17, 18, 7777, 8888))),
    # TZSP with RSSI and rate tags, Ethernet/IPv4/TCP inside.
    over_udp(37008, 37008, bytes.fromhex("01000001 0a01c4 0c016c 01") + ethernet(0x0800, inner_tcp4(19, 20, 4444, 22))),
    # VXLAN, Ethernet/IPv4/UDP inside.
    over_udp(49152, 4789, bytes.fromhex("08000000 00123400") + ethernet(0x0800, inner_udp4(21, 22, 1234, 5678))),
    # Geneve with 8 bytes of options, Ethernet/IPv4/TCP inside.
    over_udp(49153, 6081, bytes.fromhex("02006558 00138800 00000101 aabbccdd") + ethernet(0x0800, inner_tcp4(23, 24, 5001, 8081))),
    # ERSPAN type II over GRE with a sequence number, the mirrored Ethernet/IPv4/UDP frame inside.
    ethernet(0x0800, ipv4(addr4(1), addr4(2), 47, bytes.fromhex("100088be 00000009 10640001 00000005") +
                          ethernet(0x0800, inner_udp4(25, 26, 9999, 5300, 12)))),
]
# An ICMP port unreachable quoting the IPv4/UDP header of a datagram of 10.0.0.27.
quoted = inner_udp4(27, 28, 3000, 4000, 32)[:28]
icmp = bytearray(bytes.fromhex("03030000 00000000") + quoted)
icmp[2:4] = struct.pack(">H", checksum(bytes(icmp)))
frames.append(ethernet(0x0800, ipv4(addr4(28), addr4(27), 1, bytes(icmp))))
# An ICMPv6 destination unreachable quoting an IPv6/UDP header.
quoted6 = ipv6(addr6(3), addr6(4), 17, udp(addr6(3), addr6(4), 3001, 4001, bytes(40)))[:48]
icmp6 = bytearray(bytes.fromhex("01040000 00000000") + quoted6)
icmp6[2:4] = struct.pack(">H", checksum(pseudo(addr6(4), addr6(3), 58, len(icmp6)) + bytes(icmp6)))
frames.append(ethernet(0x86DD, ipv6(addr6(4), addr6(3), 58, bytes(icmp6))))

write_pcap(out, 1, frames)
