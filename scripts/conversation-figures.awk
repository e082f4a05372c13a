# Sums tshark's reading of a capture into conversations, for the reference tables of the
# capture tests. Input: one line per frame, fields separated by "|": frame.protocols,
# frame.len, ip.src, ip.dst, ipv6.src, ipv6.dst, tcp.srcport, tcp.dstport, udp.srcport,
# udp.dstport (every occurrence, comma-separated). Variables: file, tunnel (the names of
# the tunnel headers, comma-separated, or "-"), withip (1: IP conversations too).
# Output per conversation: file, tunnel, transport (tcp, udp, ipv4, ipv6), IP version, the
# end points ordered by their text (ports "-" for IP), frames, wire bytes, and whether
# the first frame carried it inside a tunnel.
function nth(list, k,   parts, n) { n = split(list, parts, ","); return k >= 1 && k <= n ? parts[k] : "" }
function count(key, inside) {
  if (!(key in frames)) first[key] = inside
  frames[key]++; bytes[key] += $2
}
BEGIN { FS = "|"; split(tunnel, names, ","); for (i in names) isTunnel[names[i]] = 1 }
{
  n = split($1, p, ":")
  inside = 0; fam = 0; v4 = 0; v6 = 0; nt = 0; nu = 0
  for (i = 1; i <= n; i++) {
    if (p[i] in isTunnel) inside = 1
    if (p[i] == "ip" || p[i] == "ipv6") {
      if (p[i] == "ip") { v4++; fam = 4; k = v4; a = nth($3, k); b = nth($4, k) }
      else { v6++; fam = 6; k = v6; a = nth($5, k); b = nth($6, k) }
      if (withip) {
        x = a; y = b; if (x > y) { t = x; x = y; y = t }
        count((fam == 4 ? "ipv4" : "ipv6") "\t" fam "\t" x "\t-\t" y "\t-", inside)
      }
    } else if (p[i] == "tcp" || p[i] == "udp") {
      if (p[i] == "tcp") { nt++; pa = nth($7, nt); pb = nth($8, nt) } else { nu++; pa = nth($9, nu); pb = nth($10, nu) }
      if (fam == 0) continue
      x = a; y = b; px = pa; py = pb
      if (x "|" px > y "|" py) { t = x; x = y; y = t; t = px; px = py; py = t }
      count(p[i] "\t" fam "\t" x "\t" px "\t" y "\t" py, inside)
    }
  }
}
END { for (key in frames) printf "%s\t%s\t%s\t%d\t%d\t%d\n", file, tunnel, key, frames[key], bytes[key], first[key] }
