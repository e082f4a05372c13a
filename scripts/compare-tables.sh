#!/usr/bin/env bash
# Compares the meta databases of two builds over a folder of captures, table by table.
#
#   scripts/compare-tables.sh [--base REV] [--base-bin FILE] [--new-bin FILE] [--captures DIR] [--keep DIR]
#                             [--modes "all l4 all-1cpu l4-1cpu"] [--new-args "ARGS"]
#
# Builds the release program of REV (default HEAD) in a git worktree and that of the work
# tree (unless --base-bin / --new-bin name ready binaries), then scans every capture under
# DIR (default ../shared/captures) with both, with all layers and with /l4, each once as
# it runs by default (with its merge thread where there are two processors) and once on one
# processor (taskset: one thread), each capture through a link in a scratch folder of its
# own. A build that sizes its threads by the machine and not by its affinity runs with its
# merge thread in the one-processor modes too; the modes still compare its tables to those
# of the other build on one thread. Every table of every database is
# dumped in a stable order (all columns, rows sorted); the script prints, per table, how
# many databases differ, then the captures whose tables differ, and exits 1 when anything
# differs. A scan that ends in an error is compared by its console output instead.
# --new-args adds switches to the new build's scans only (--new-args "--memory=256K": the
# tables of scans whose records are taken in parts against those of one pass).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
base_rev=HEAD
base_bin=""
new_bin=""
captures="$root/../shared/captures"
keep=""
modes="all l4 all-1cpu l4-1cpu"
new_args=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --base) base_rev="${2:?}"; shift 2 ;;
    --base-bin) base_bin="${2:?}"; shift 2 ;;
    --new-bin) new_bin="${2:?}"; shift 2 ;;
    --captures) captures="${2:?}"; shift 2 ;;
    --keep) keep="${2:?}"; shift 2 ;;
    --modes) modes="${2:?}"; shift 2 ;;
    --new-args) new_args="${2:?}"; shift 2 ;;
    -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
    *) echo "compare-tables.sh: unknown argument: $1" >&2; exit 2 ;;
  esac
done
[[ -d "$captures" ]] || { echo "compare-tables.sh: no capture folder at $captures" >&2; exit 2; }
captures="$(cd "$captures" && pwd)"
[[ -z "$base_bin" ]] || base_bin="$(realpath "$base_bin")"
[[ -z "$new_bin" ]] || new_bin="$(realpath "$new_bin")"
"$root/scripts/deps.sh"

work="${keep:-$(mktemp -d)}"
mkdir -p "$work"
[[ -n "$keep" ]] || trap 'rm -rf "$work"' EXIT

build() {  # build SOURCE_DIR BUILD_DIR
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORWICK_TESTS=OFF -DMORWICK_BENCH=OFF >/dev/null
  cmake --build "$2" --target morwick >/dev/null
}
if [[ -z "$base_bin" ]]; then
  git -C "$root" worktree remove --force "$work/base-src" >/dev/null 2>&1 || true
  git -C "$root" worktree add --detach "$work/base-src" "$base_rev" >/dev/null
  build "$work/base-src" "$work/base-build"
  base_bin="$work/base-build/morwick"
fi
if [[ -z "$new_bin" ]]; then
  build "$root" "$root/build/compare-new"
  new_bin="$root/build/compare-new/morwick"
fi

# Every table of one database, rows in a stable order.
dump_db() {
  local db="$1"
  for t in $(sqlite3 "$db" "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name"); do
    local n
    n=$(sqlite3 "$db" "SELECT count(*) FROM pragma_table_info('$t')")
    local order
    order=$(seq -s, 1 "$n")
    echo "== $t"
    sqlite3 -separator '|' "$db" "SELECT * FROM \"$t\" ORDER BY $order"
  done
}
export -f dump_db

# scan_one MODE CAPTURE: scans a link to CAPTURE with both programs, one after the other
# in the same folder (so that both databases record the same path), and writes the dump
# of each table per side.
scan_one() {
  local mode="$1" capture="$2"
  local key
  key=$(printf '%s' "$capture" | md5sum | cut -c1-16)
  local dir="$WORK/$mode/$key"
  rm -rf "$dir"; mkdir -p "$dir"
  local name
  name=$(basename "$capture")
  ln -s "$capture" "$dir/$name"
  local args=(scan "$dir/$name")
  [[ "$mode" == l4* ]] && args+=(/l4)
  local pin=()
  [[ "$mode" == *-1cpu ]] && pin=(taskset -c "$FIRST_CPU")
  local db="$dir/.pcapmeta/${name%.*}.db"
  for side in base new; do
    local bin="$BASE_BIN" extra=()
    [[ $side == new ]] && { bin="$NEW_BIN"; read -r -a extra <<<"$NEW_ARGS"; }
    rm -rf "$dir/.pcapmeta"
    (cd "$dir" && TZ=UTC timeout 300 "${pin[@]}" "$bin" "${args[@]}" "${extra[@]}" >"$dir/console-$side.txt" 2>&1) || true
    local out="$dir/tables-$side"
    mkdir -p "$out"
    if [[ -f "$db" ]]; then
      dump_db "$db" | awk -v out="$out" '/^== /{f=out "/" substr($0,4); printf "" > f; next} {print > f}'
    else
      tr '\b' '\n' <"$dir/console-$side.txt" | grep -v '^Scanning' >"$out/_console" || true
    fi
  done
  rm -rf "$dir/.pcapmeta"
  printf '%s\t%s\n' "$key" "$capture" >>"$WORK/$mode/index.$$"
}
export -f scan_one
export WORK="$work" BASE_BIN="$base_bin" NEW_BIN="$new_bin" NEW_ARGS="$new_args"
FIRST_CPU=$(taskset -pc $$ | sed 's/.*: *//; s/[-,].*//')
export FIRST_CPU

mapfile -t files < <(find "$captures" -type f ! -name '*.md' ! -path '*/.pcapmeta/*' | sort)
echo "compare-tables: ${#files[@]} captures, base $base_bin, new $new_bin${new_args:+ $new_args}"
for mode in $modes; do
  rm -rf "$work/$mode"; mkdir -p "$work/$mode"
  printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -I{} bash -c 'scan_one "$@"' _ "$mode" {}
  cat "$work/$mode"/index.* | sort >"$work/$mode/index"
done

status=0
for mode in $modes; do
  echo "== mode: $mode"
  declare -A differ=()
  declare -A same=()
  changed=()
  while IFS=$'\t' read -r key capture; do
    a="$work/$mode/$key/tables-base"; b="$work/$mode/$key/tables-new"
    for t in $( (ls "$a"; ls "$b") 2>/dev/null | sort -u); do
      if cmp -s "$a/$t" "$b/$t"; then
        same[$t]=$(( ${same[$t]:-0} + 1 ))
      else
        differ[$t]=$(( ${differ[$t]:-0} + 1 ))
        changed+=("$t: ${capture#"$captures"/}")
      fi
    done
  done <"$work/$mode/index"
  for t in $( (printf '%s\n' "${!same[@]}" "${!differ[@]}") | sort -u); do
    printf '  %-26s identical %5d   differ %5d\n' "$t" "${same[$t]:-0}" "${differ[$t]:-0}"
  done
  if ((${#changed[@]})); then
    status=1
    printf '  differs: %s\n' "${changed[@]}" | sort >"$work/differs-$mode.txt"
    sed -n '1,200p' "$work/differs-$mode.txt"
    total=$(wc -l <"$work/differs-$mode.txt")
    ((total <= 200)) || echo "  ... $((total - 200)) more in $work/differs-$mode.txt"
  fi
  unset differ same
done
exit $status
