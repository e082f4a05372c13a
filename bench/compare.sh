#!/usr/bin/env bash
# Measures the scan speed of morwick on a generated capture and compares it with peer tools.
#
#   bench/compare.sh [--frames N] [--conversations C] [--seed S] [--runs R]
#   bench/compare.sh --curve [--frames N] [--conversations C] [--runs R]
#   bench/compare.sh --memory [--gib G] [--conversations C]
#   bench/compare.sh --many [--frames N] [--conversations C] [--runs R] [--limit SIZE]
#   bench/compare.sh --folder [--captures DIR] [--runs R]
#
# MORWICK_BIN=path/to/morwick uses that program instead of building build/bench-release;
# MORWICK_BASE_BIN=path/to/morwick measures that program too (rows "base: ..."), side by side
# in the same run, for a before/after comparison of a change;
# GENCAPTURE_BIN=path/to/gencapture that generator instead of building build/tools/gencapture.
#
# Default mode: builds the release binary and the capture generator, and measures on two
# captures: a generated one of N frames (default 1,000,000) over C conversations (default
# 50,000), and one of real traffic built from the Ethernet captures of the collection
# (bench/build-realcapture.sh, at least 700,000 frames; left out when the collection is not
# there or --no-real is given). On each it times, from the page cache, the best of R runs
# (default 3) of:
#   cat FILE > /dev/null                       the floor: reading the bytes and nothing else
#   morwick scan FILE /l4                      parse up to layer 4, meta database written
#   morwick scan FILE                          all layers, meta database written
#   ndpiReader -q -i FILE                      nDPI flow classification (one thread)
#   nfpcapd -r FILE -w DIR                     nfdump's flow records from a capture
#   tshark -n -q -r FILE -z conv,...           Wireshark's conversation tables
# and on the generated capture, compressed (zstd at its default level, gzip -6; left out with
# --no-compressed):
#   morwick scan FILE.zst, FILE.gz             all layers, decompressed while scanned
#   zstd -dc, gzip -dc FILE > /dev/null         the floor of decompressing alone
# with the wall time, the processor time (user + system, all threads) and the peak memory of
# that run, and prints the ratios of the peers to morwick's all-layer scan. Missing peers
# are installed when run as root (Debian packages libndpi-bin, tshark, wireshark-common,
# nfdump, time); a peer that is still missing is reported as "not installed".
#
# --curve: captures of a fixed frame count (default 2,000,000) with 1,000, 10,000, 100,000 and
# 1,000,000 conversations; prints morwick's seconds and ns/frame for each. Then captures of
# 1/4, 1/2, 1 and 2 times that frame count over C conversations: seconds and ns/frame again.
#
# --memory [--gib G]: a capture of at least G GiB (default 4) over C conversations, written to
# the temporary folder; prints the seconds and peak memory of morwick scan /l4 over it, and
# over its zstd-compressed copy, next to the peak memory over a capture of 500,000 frames
# with the same conversations.
#
# --many: the default comparison on one generated capture with many conversations: N frames
# (default 5,000,000) over C conversations (default 2,500,000), and the conversation rows
# morwick wrote; no real-traffic capture.
#
# --limit SIZE: one more row, morwick scan (all layers) with --memory=SIZE: the records taken
# in parts when they need more.
#
# --folder [--captures DIR]: every capture of DIR (default ../shared/captures) linked into a
# scratch folder, scanned as a folder (one file per processor) and merged: the seconds of
# the folder scan and of the merge, and the sizes of the per-file databases (all, smallest,
# median) and of the folder database.
#
# The machine may be shared: figures are rough, compare them only within one run.
set -euo pipefail

frames=""
conversations=50000
seed=1
runs=3
curve=0
memory=0
gib=4
many=0
limit=""
folder=0
captures=""
real=1
compressed=1

usage() {
  sed -n '2,53p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
}

while [[ $# -gt 0 ]]; do
  case "$1" in
    --frames) frames="${2:?}"; shift 2 ;;
    --conversations) conversations="${2:?}"; shift 2 ;;
    --seed) seed="${2:?}"; shift 2 ;;
    --runs) runs="${2:?}"; shift 2 ;;
    --curve) curve=1; shift ;;
    --memory) memory=1; shift ;;
    --many) many=1; real=0; compressed=0; shift ;;
    --limit) limit="${2:?}"; shift 2 ;;
    --folder) folder=1; shift ;;
    --captures) captures="${2:?}"; shift 2 ;;
    --gib) gib="${2:?}"; shift 2 ;;
    --no-real) real=0; shift ;;
    --no-compressed) compressed=0; shift ;;
    -h|--help) usage ;;
    *) echo "compare.sh: unknown argument: $1" >&2; usage ;;
  esac
done
for v in "${frames:-1}" "$conversations" "$seed" "$runs" "$gib"; do
  [[ "$v" =~ ^[0-9]+$ ]] || { echo "compare.sh: not a number: $v" >&2; exit 2; }
done
if [[ -z "$frames" ]]; then
  if [[ $curve -eq 1 ]]; then frames=2000000; elif [[ $many -eq 1 ]]; then frames=5000000; else frames=1000000; fi
fi
[[ $many -eq 0 || "$conversations" != 50000 ]] || conversations=2500000
if [[ $curve -eq 0 && $memory -eq 0 && $frames -lt 500000 ]]; then
  echo "compare.sh: use at least 500000 frames" >&2
  exit 2
fi
if [[ $curve -eq 1 && $frames -lt 1000000 ]]; then
  echo "compare.sh: --curve needs at least 1000000 frames (one per conversation)" >&2
  exit 2
fi
[[ $runs -ge 1 ]] || runs=1

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

# --- build --------------------------------------------------------------------------------------

scripts/deps.sh
source bench/programs.sh

tmp="$(mktemp -d "${TMPDIR:-/tmp}/morwick-bench.XXXXXX")"
cleanup() { rm -rf -- "$tmp"; }
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- peers --------------------------------------------------------------------------------------

have() { command -v "$1" >/dev/null 2>&1; }

install_missing() {
  local pkgs=()
  have ndpiReader || pkgs+=(libndpi-bin)
  have tshark || pkgs+=(tshark)
  have mergecap && have capinfos || pkgs+=(wireshark-common)
  have nfpcapd || pkgs+=(nfdump)
  [[ -x /usr/bin/time ]] || pkgs+=(time)
  [[ ${#pkgs[@]} -gt 0 ]] || return 0
  if [[ $(id -u) -ne 0 ]] || ! have apt-get; then
    echo "== not root (or no apt-get): not installing ${pkgs[*]}"
    return 0
  fi
  echo "== installing ${pkgs[*]}"
  export DEBIAN_FRONTEND=noninteractive
  if apt-get install -y -q "${pkgs[@]}" >"$tmp/apt.log" 2>&1; then return 0; fi
  # The package lists may be missing or stale.
  if apt-get update -q >>"$tmp/apt.log" 2>&1 &&
     apt-get install -y -q "${pkgs[@]}" >>"$tmp/apt.log" 2>&1; then
    return 0
  fi
  echo "== installation failed:"
  tail -3 "$tmp/apt.log" || true
}
[[ $curve -eq 1 || $memory -eq 1 || $folder -eq 1 ]] || install_missing

# --- timing -------------------------------------------------------------------------------------

# "wall cpu peakMB" of one run of "$@" (cpu: user + system time of the command and its
# threads, from the shell's own account of its children; peak: its largest resident size,
# from /usr/bin/time, "n/a" without it), output discarded; fails when the command fails.
# Runs in a subshell of its own (the callers take its output), so the children counted are
# this run's.
time_once() {
  local t0 t1 wrap=()
  rm -f -- "$tmp/rss.txt"
  [[ ! -x /usr/bin/time ]] || wrap=(/usr/bin/time -f %M -o "$tmp/rss.txt")
  t0=$EPOCHREALTIME
  "${wrap[@]}" "$@" >/dev/null 2>&1 || [[ $tolerate -eq 1 ]] || return 1
  t1=$EPOCHREALTIME
  # The builtin writes to a file: in a pipe it would run in a subshell without children.
  times >"$tmp/times.txt"
  awk -v a="$t0" -v b="$t1" -v rss="$(tail -1 "$tmp/rss.txt" 2>/dev/null)" 'NR == 2 {
    cpu = 0
    for (i = 1; i <= 2; i++) { split($i, p, /[ms]/); cpu += p[1] * 60 + p[2] }
    peak = (rss ~ /^[0-9]+$/) ? sprintf("%.1f", rss / 1024) : "n/a"
    printf "%.6f %.6f %s", b - a, cpu, peak }' "$tmp/times.txt"
}

# "wall cpu peakMB" of the run with the best wall time of $runs runs of "$@"; a hook named by
# $before (if any) runs before each run, untimed.
before=""
tolerate=0  # 1: a run that exits with an error counts too
best_of() {
  local best="" t i
  for ((i = 0; i < runs; i++)); do
    [[ -z "$before" ]] || $before
    t=$(time_once "$@") || { echo "FAILED FAILED FAILED"; return 0; }
    if [[ -z "$best" ]] || awk -v a="${t%% *}" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}
# The wall time alone.
best_wall() { local r; r=$(best_of "$@"); echo "${r%% *}"; }

# Peak resident memory of one run of "$@" in the temporary folder, in MB.
peak_mb() {
  if [[ ! -x /usr/bin/time ]]; then echo "n/a"; return; fi
  (cd "$tmp" && /usr/bin/time -v "$@") >/dev/null 2>"$tmp/time.log" || true
  awk -F': *' '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$tmp/time.log"
}

drop_db() { rm -rf -- "$tmp/.pcapmeta"; }
# nfpcapd writes its flow files into a folder that must be there.
nf_clear() { rm -rf -- "$tmp/nfflows"; mkdir -p "$tmp/nfflows"; }

base_morwick=""
[[ -z "${MORWICK_BASE_BIN:-}" ]] || base_morwick="$(realpath "$MORWICK_BASE_BIN")"

generate() {  # file frames conversations
  "$gencapture" "$1" --frames "$2" --conversations "$3" --seed "$seed" 2>/dev/null
  cat "$1" >/dev/null  # into the page cache
}

# --- curve mode ---------------------------------------------------------------------------------

# One row of a curve: a capture of $2 frames over $3 conversations, labelled $1.
curve_row() {
  local f="$tmp/curve.pcap" t4 tf
  generate "$f" "$2" "$3"
  before=drop_db
  t4=$(best_wall "$morwick" scan "$f" /l4)
  tf=$(best_wall "$morwick" scan "$f")
  before=""
  drop_db
  rm -f -- "$f"
  awk -v c="$1" -v n="$2" -v a="$t4" -v b="$tf" 'BEGIN {
    fa = (a == "FAILED") ? "FAILED" : sprintf("%.3f", a); na = (a == "FAILED") ? "-" : sprintf("%.0f", a * 1e9 / n)
    fb = (b == "FAILED") ? "FAILED" : sprintf("%.3f", b); nb = (b == "FAILED") ? "-" : sprintf("%.0f", b * 1e9 / n)
    printf "%14d  %12s  %10s  %12s  %10s\n", c, fa, na, fb, nb }'
}

if [[ $curve -eq 1 ]]; then
  echo "== morwick over $frames frames, best of $runs runs"
  printf '%14s  %12s  %10s  %12s  %10s\n' conversations "/l4 seconds" "ns/frame" "db seconds" "ns/frame"
  for c in 1000 10000 100000 1000000; do curve_row "$c" "$frames" "$c"; done
  echo "(/l4: parsed up to layer 4; db: all layers; both write the meta database)"
  echo
  echo "== morwick over $conversations conversations, growing frame counts, best of $runs runs"
  printf '%14s  %12s  %10s  %12s  %10s\n' frames "/l4 seconds" "ns/frame" "db seconds" "ns/frame"
  for n in $((frames / 4)) $((frames / 2)) "$frames" $((frames * 2)); do curve_row "$n" "$n" "$conversations"; done
  exit 0
fi

# --- memory mode --------------------------------------------------------------------------------

if [[ $memory -eq 1 ]]; then
  # Bytes per frame of this generator and conversation count, from the 500,000-frame
  # capture; longer captures of the same conversations run a little different, so the
  # frame count is corrected until the file is large enough.
  small="$tmp/small.pcap"
  generate "$small" 500000 "$conversations"
  want=$(( gib * 1024 * 1024 * 1024 ))
  n=$(( want / (($(stat -c %s "$small") - 24) / 500000) * 102 / 100 ))
  big="$tmp/big.pcap"
  for attempt in 1 2 3; do
    echo "== generating $n frames over $conversations conversations (at least $gib GiB) in $tmp"
    "$gencapture" "$big" --frames "$n" --conversations "$conversations" --seed "$seed" 2>/dev/null
    size=$(stat -c %s "$big")
    [[ $size -lt $want ]] || break
    n=$(( n * (want / 1024) / (size / 1024) * 102 / 100 ))
  done
  if [[ $size -lt $want ]]; then echo "compare.sh: the capture came out smaller than $gib GiB" >&2; exit 1; fi
  measure() {  # file -> "seconds peakMB"
    drop_db
    (cd "$tmp" && /usr/bin/time -f '%e %M' "$morwick" scan "$1" /l4) >/dev/null 2>"$tmp/time.log" || {
      echo "FAILED"; return; }
    tail -1 "$tmp/time.log" | awk '{ printf "%s %.1f", $1, $2 / 1024 }'
  }
  read -r ts ms <<<"$(measure "$small")"
  read -r tb mb <<<"$(measure "$big")"
  rows=$(sqlite3 "$tmp/.pcapmeta/big.db" "SELECT (SELECT count(*) FROM MACConversations) + \
    (SELECT count(*) FROM IPv4Conversations) + (SELECT count(*) FROM IPv6Conversations) + \
    (SELECT count(*) FROM TCPConversations) + (SELECT count(*) FROM UDPConversations)" 2>/dev/null || echo "?")
  drop_db
  # The same capture compressed: decompressed while scanned, never whole in memory.
  echo "== compressing it with zstd"
  zstd -q -T0 --rm "$big"
  read -r tz mz <<<"$(measure "$big.zst")"
  drop_db
  printf '%-28s %14s %10s %10s %14s\n' capture bytes frames seconds "peak MB"
  printf '%-28s %14d %10d %10s %14s\n' "500,000 frames" "$(stat -c %s "$small")" 500000 "$ts" "$ms"
  printf '%-28s %14d %10d %10s %14s\n' "$gib GiB" "$size" "$n" "$tb" "$mb"
  printf '%-28s %14d %10d %10s %14s\n' "$gib GiB as .zst" "$(stat -c %s "$big.zst")" "$n" "$tz" "$mz"
  rm -f -- "$big" "$big.zst" "$small"
  echo "conversation rows written for the large capture: $rows"
  echo "(the large capture was written to $tmp and is removed again)"
  exit 0
fi

# --- folder mode --------------------------------------------------------------------------------

if [[ $folder -eq 1 ]]; then
  [[ -n "$captures" ]] || captures="$root/../shared/captures"
  [[ -d "$captures" ]] || { echo "compare.sh: no capture folder at $captures" >&2; exit 2; }
  dir="$tmp/folder"
  mkdir -p "$dir"
  # Each capture through a link of a name of its own, so that captures of one name in two
  # sub-folders stay apart.
  n=0
  while IFS= read -r -d '' f; do
    n=$((n + 1))
    ln -s "$f" "$dir/$(printf '%05d' "$n")-$(basename "$f")"
  done < <(find "$captures" -type f ! -name '*.md' -print0 | sort -z)
  bytes=$(find -L "$dir" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
  echo "== a folder of $n captures ($(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1e6 }') MB): best of $runs runs"
  # Crafted captures fail and make the exit status 1; the folder's time counts all the same.
  tolerate=1
  clear_folder() { rm -rf -- "$dir/.pcapmeta" "$dir/.pcapintel.db"; }
  clear_merged() { rm -f -- "$dir/.pcapintel.db"; }
  before=clear_folder
  read -r ts cs ps <<<"$(best_of "$morwick" scan "$dir" --force)"
  before=clear_merged
  read -r tm cm pm <<<"$(best_of "$morwick" merge "$dir" --yes)"
  before=""
  tolerate=0
  printf '%-30s %9s %9s %9s\n' step "wall s" "cpu s" "peak MB"
  f3() { awk -v v="$1" 'BEGIN { if (v ~ /^[0-9.]+$/) printf "%.3f", v; else printf "%s", v }'; }
  printf '%-30s %9s %9s %9s\n' "folder scan (per-file dbs)" "$(f3 "$ts")" "$(f3 "$cs")" "$ps"
  printf '%-30s %9s %9s %9s\n' "merge into the folder db" "$(f3 "$tm")" "$(f3 "$cm")" "$pm"
  awk -v a="$ts" -v b="$tm" 'BEGIN { if (a + b > 0) printf "the merge is %.0f %% of scan and merge\n", 100 * b / (a + b) }'
  find "$dir/.pcapmeta" -type f -name '*.db' -printf '%s\n' | sort -n | awk '
    { v[NR] = $1; s += $1 }
    END { if (NR) printf "per-file databases: %d, %.1f MB in all, smallest %.0f KB, median %.0f KB\n",
                         NR, s / 1e6, v[1] / 1024, v[int((NR + 1) / 2)] / 1024 }'
  [[ ! -f "$dir/.pcapintel.db" ]] || printf 'folder database: %.1f MB\n' \
    "$(awk -v b="$(stat -c %s "$dir/.pcapintel.db")" 'BEGIN { print b / 1e6 }')"
  exit 0
fi

# --- comparison ---------------------------------------------------------------------------------

# compare_on LABEL FILE FRAMES: times every tool on FILE and prints the table.
compare_on() {
  local label="$1" capture="$2" frames="$3" packed="${4:-0}"
  local bytes names=() results=()
  bytes=$(stat -c %s "$capture")
  cat "$capture" >/dev/null
  echo "== $label: timing, best of $runs runs from the page cache"
  add() { names+=("$1"); results+=("$2"); }
  add "cat (floor)" "$(best_of cat "$capture")"
  # Both modes write the meta database; each run starts without one.
  before=drop_db
  add "morwick scan /l4" "$(best_of "$morwick" scan "$capture" /l4)"
  add "morwick scan (database)" "$(best_of "$morwick" scan "$capture")"
  [[ -z "$limit" ]] || add "morwick --memory=$limit" "$(best_of "$morwick" scan "$capture" --memory="$limit")"
  if [[ -n "$base_morwick" ]]; then
    add "base: morwick scan /l4" "$(best_of "$base_morwick" scan "$capture" /l4)"
    add "base: morwick scan (db)" "$(best_of "$base_morwick" scan "$capture")"
  fi
  before=""
  [[ -f "$tmp/.pcapmeta/$(basename "${capture%.*}").db" ]] || echo "warning: morwick wrote no meta database"
  drop_db
  if have ndpiReader; then
    add "ndpiReader -q" "$(best_of ndpiReader -q -i "$capture")"
  else
    add "ndpiReader -q" "not-installed - -"
  fi
  if have nfpcapd; then
    before=nf_clear
    add "nfpcapd -r" "$(best_of nfpcapd -r "$capture" -w "$tmp/nfflows")"
    before=""
    rm -rf -- "$tmp/nfflows"
  else
    add "nfpcapd -r" "not-installed - -"
  fi
  if have tshark; then
    add "tshark conv tables" "$(best_of tshark -n -q -r "$capture" -z conv,eth -z conv,ip -z conv,ipv6 \
      -z conv,tcp -z conv,udp)"
  else
    add "tshark conv tables" "not-installed - -"
  fi
  if [[ $packed -eq 1 ]]; then
    # The same capture compressed: the scan decompresses it on a thread of its own, so it
    # costs the scan's time, or the decompression's when that is slower.
    echo "== compressing it with zstd and gzip"
    zstd -q -k -f "$capture"
    gzip -k -f "$capture"
    cat "$capture.zst" "$capture.gz" >/dev/null
    before=drop_db
    add "morwick scan .zst" "$(best_of "$morwick" scan "$capture.zst")"
    before=""
    add "zstd -dc (floor)" "$(best_of zstd -dc "$capture.zst")"
    before=drop_db
    add "morwick scan .gz" "$(best_of "$morwick" scan "$capture.gz")"
    before=""
    add "gzip -dc (floor)" "$(best_of gzip -dc "$capture.gz")"
  fi
  local mem_zst=""
  if [[ $packed -eq 1 ]]; then
    mem_zst=$(peak_mb "$morwick" scan "$capture.zst")
    drop_db
    printf '%s: %.1f MB as .zst, %.1f MB as .gz\n' "$label" \
      "$(awk -v b="$(stat -c %s "$capture.zst")" 'BEGIN { print b / 1e6 }')" \
      "$(awk -v b="$(stat -c %s "$capture.gz")" 'BEGIN { print b / 1e6 }')"
    rm -f -- "$capture.zst" "$capture.gz"
  fi

  echo
  printf '%s: %d frames, %.1f MB, mean frame %.0f bytes\n' "$label" "$frames" \
    "$(awk -v b="$bytes" 'BEGIN { print b / 1e6 }')" "$(awk -v b="$bytes" -v n="$frames" 'BEGIN { print (b - 24) / n - 16 }')"
  printf '%-26s %9s %9s %12s %12s %11s %11s %9s\n' tool "wall s" "cpu s" frames/s "cpu ns/frame" "wall x mw" "cpu x mw" \
    "peak MB"
  local ref="${results[2]}"
  for i in "${!names[@]}"; do
    awk -v name="${names[$i]}" -v r="${results[$i]}" -v m="$ref" -v n="$frames" 'BEGIN {
      split(r, a, " "); split(m, b, " ")
      if (a[1] !~ /^[0-9.]+$/) { printf "%-26s %9s\n", name, a[1]; exit }
      cpu = (a[2] ~ /^[0-9.]+$/) ? sprintf("%.3f", a[2]) : "n/a"
      ns = (a[2] ~ /^[0-9.]+$/) ? sprintf("%.0f", a[2] * 1e9 / n) : "n/a"
      rw = (b[1] ~ /^[0-9.]+$/ && b[1] > 0) ? sprintf("%.2f", a[1] / b[1]) : "-"
      rc = (b[2] ~ /^[0-9.]+$/ && b[2] > 0 && a[2] ~ /^[0-9.]+$/) ? sprintf("%.2f", a[2] / b[2]) : "-"
      peak = (a[3] != "") ? a[3] : "n/a"
      printf "%-26s %9.3f %9s %12.0f %12s %11s %11s %9s\n", name, a[1], cpu, n / a[1], ns, rw, rc, peak }'
  done
  awk -v c="${results[0]}" -v m="$ref" 'BEGIN {
    split(c, a, " "); split(m, b, " ")
    if (a[1] ~ /^[0-9.]+$/ && b[1] ~ /^[0-9.]+$/ && a[1] > 0)
      printf "morwick scan (database) takes %.1f x the cat floor\n", b[1] / a[1] }'
  echo "wall x mw / cpu x mw: the tool's wall / processor time relative to morwick scan (database);"
  echo "above 1 means morwick is faster; peak MB: the tool's largest resident size in that run"
  [[ -z "$mem_zst" ]] || echo "morwick peak memory scanning the .zst (all layers): $mem_zst MB"
  echo
}

capture="$tmp/generated.pcap"
echo "== generating $frames frames over $conversations conversations"
generate "$capture" "$frames" "$conversations"
compare_on "generated capture ($conversations conversations)" "$capture" "$frames" "$compressed"
if [[ $many -eq 1 ]]; then
  "$morwick" scan "$capture" >/dev/null 2>&1 || true
  db="$tmp/.pcapmeta/$(basename "${capture%.*}").db"
  [[ ! -f "$db" ]] || sqlite3 "$db" "SELECT 'conversation rows written: TCP ' || (SELECT count(*) FROM TCPConversations)
    || ', UDP ' || (SELECT count(*) FROM UDPConversations) || ', IPv4 ' || (SELECT count(*) FROM IPv4Conversations)
    || ', MAC ' || (SELECT count(*) FROM MACConversations) || '; database ' || ((SELECT page_count * page_size
    FROM pragma_page_count(), pragma_page_size()) / 1000000) || ' MB'" 2>/dev/null || true
  drop_db
fi
rm -f -- "$capture"

if [[ $real -eq 1 ]]; then
  realcap="$tmp/real.pcap"
  if have mergecap && have capinfos && bench/build-realcapture.sh "$realcap" >"$tmp/real.log" 2>&1; then
    cat "$tmp/real.log"
    n=$(capinfos -T -M -c "$realcap" | awk -F'\t' 'NR == 2 { print $2 }')
    compare_on "real-traffic capture" "$realcap" "$n"
    rm -f -- "$realcap"
  else
    echo "== no real-traffic capture (no collection, or mergecap/capinfos missing):"
    cat "$tmp/real.log" 2>/dev/null || true
  fi
fi
echo "(shared machine: figures are rough)"
