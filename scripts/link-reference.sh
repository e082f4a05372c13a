#!/usr/bin/env bash
# Writes tshark's reading of the captures whose frames start with a link layer other than
# Ethernet and 802.11, or carry PPPoE, E-Tag, VN-Tag or NSH inside Ethernet frames: those of
# the collection (BSD loopback, PPP, raw IP and Cisco HDLC captures, nsh.pcap, pppoes.pcap)
# and tests/data/links-* (written by scripts/make-link-fixtures.py). Per capture its IPv4,
# IPv6, TCP and UDP conversations with frames and wire bytes (as
# scripts/conversation-figures.awk sums them), then one "dns" row per name that a DNS
# response in it answers, and a row "-" for the capture itself (also when it holds none of
# these). The link test compares each database with these figures.
#   scripts/link-reference.sh [CAPTURES_DIR] > tests/data/link_tshark.tsv
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
captures="${1:-$root/../shared/captures}"
# Left out: the captures of MPLS over PPP (PPP frames go on to IPv4 and IPv6 only), an IPv6
# packet in a raw IPv4 capture (tshark reads it, with an IPv4 conversation of no addresses),
# and an IPv6 hop-by-hop header (the walk does not step over IPv6 extension headers besides
# the fragment header, as behind Ethernet).
skip=" lspping-fec-ldp.pcap lspping-fec-rsvp.pcap mpls-traceroute.pcap wb-oobr.pcap"
skip+=" LINKTYPE_IPV4_invalid.pcap quic_32_bit_pointer_overflow.pcap "
echo -e "file\ttunnel\ttransport\tipversion\taddress1\tport1\taddress2\tport2\tframes\tbytes\tinner"
for path in "$root"/tests/data/links-* "$captures"/public/*; do
  file=$(basename "$path")
  [[ "$skip" != *" $file "* ]] || continue
  if [[ "$path" == "$root"/tests/data/* ]]; then
    file="data/$file"
  elif [[ "$file" != nsh.pcap && "$file" != pppoes.pcap ]]; then
    encapsulation=$(capinfos -T -E "$path" 2>/dev/null | tail -1 | cut -f2) || true
    case "$encapsulation" in null|ppp|rawip|rawip4|rawip6|chdlc) ;; *) continue ;; esac
  fi
  # PPTP's GRE is the one tunnel among them.
  tunnel=-
  [[ "$file" == data/links-ethernet.pcap ]] && tunnel=gre
  # A row of the capture itself, so that one without conversations is compared too.
  echo -e "$file\t$tunnel\t-\t0\t-\t-\t-\t-\t0\t0\t0"
  # Fragments are not reassembled: a datagram counts in the frame that carries its header.
  tshark -n -o ip.defragment:FALSE -o ipv6.defragment:FALSE -r "$path" -T fields \
      -E separator='|' -E occurrence=a -E aggregator=',' \
      -e frame.protocols -e frame.len -e ip.src -e ip.dst -e ipv6.src -e ipv6.dst \
      -e tcp.srcport -e tcp.dstport -e udp.srcport -e udp.dstport 2>/dev/null |
    awk -v file="$file" -v tunnel="$tunnel" -v withip=1 -f "$root/scripts/conversation-figures.awk" | sort
  # The root name ("<Root>") names no host: it makes no name resolution.
  tshark -n -r "$path" -Y 'dns.flags.response == 1 && dns.count.answers > 0' -T fields -e dns.qry.name 2>/dev/null |
    tr ',' '\n' | { grep -v -x '<Root>' || true; } | sort -u | awk -v file="$file" 'NF { printf "%s\t-\tdns\t0\t%s\t-\t-\t-\t0\t0\t0\n", file, $1 }'
done
