#!/usr/bin/env bash
# Writes tshark's reading of the TCP and UDP traffic of some captures of the collection that
# carry tunnels or ICMP errors: per capture and conversation (a transport header with the
# IP header nearest before it, at whatever depth: outer, inside a tunnel or quoted in an
# ICMP error) the frames and the sum of their wire lengths, and whether the first frame
# carried it inside a tunnel. The tunnel test compares each database's TCP and UDP
# conversations with these figures.
#   scripts/tunnel-reference.sh [CAPTURES_DIR] > tests/data/tunnel_tshark.tsv
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
captures="${1:-$root/../shared/captures}"
# capture (under public/, or tests/data/ for a name that starts with "data/") and the names
# tshark gives the tunnel headers in frame.protocols (comma-separated). Captures on link
# types the walk does not start (PPP, for the MPLS ones of the collection) are left out, and
# so is WCCP redirection over GRE (protocol type 0x883E), which the walk does not follow.
list=$(cat <<'LIST'
data/tunnels.pcap	gre,mpls,gtp,ayiya,capwap.data,tzsp,vxlan,geneve,erspan
NHRP-responder-address.pcap	gre
NHRP_registration.pcap	gre
ios_nhrp.pcap	gre
nhrp.pcapng	gre
pptp.pcap	gre
isis-infinite-loop.pcap	gre
erspan-type-ii-1.pcap	erspan
erspan-type-ii-2.pcap	erspan
erspan-type-ii-3.pcap	erspan
erspan-type-i-3.pcap	erspan
vxlan.pcap	vxlan
gso-ipv4-vxlan-ipv4.pcap	vxlan
gso-ipv4-vxlan-ipv6.pcap	vxlan
gso-ipv6-vxlan-ipv4.pcap	vxlan
gso-ipv6-vxlan-ipv6.pcap	vxlan
geneve-gcp.pcap	geneve
gso-ipv4-geneve-ipv4.pcap	geneve
gso-ipv4-geneve-ipv6.pcap	geneve
gso-ipv6-geneve-ipv4.pcap	geneve
gso-ipv6-geneve-ipv6.pcap	geneve
arista_ether.pcap	mpls
mpls-over-udp.pcap	mpls
afs.pcap	icmp
icmpv6.pcap	icmpv6
icmpv6-ra-pref64.pcap	icmpv6
LIST
)
echo -e "file\ttunnel\ttransport\tipversion\taddress1\tport1\taddress2\tport2\tframes\tbytes\tinner"
while IFS=$'\t' read -r file tunnel; do
  [ -n "$file" ] || continue
  path="$captures/public/$file"
  [[ "$file" == data/* ]] && path="$root/tests/$file"
  # Fragments are not reassembled: a datagram counts in the frame that carries its header.
  tshark -n -o ip.defragment:FALSE -o ipv6.defragment:FALSE -r "$path" -T fields -E separator='|' -E occurrence=a -E aggregator=',' \
      -e frame.protocols -e frame.len -e ip.src -e ip.dst -e ipv6.src -e ipv6.dst \
      -e tcp.srcport -e tcp.dstport -e udp.srcport -e udp.dstport 2>/dev/null |
    awk -v file="$file" -v tunnel="$tunnel" -v withip=0 -f "$root/scripts/conversation-figures.awk" |
    sort
done <<< "$list"
