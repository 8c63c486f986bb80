#!/usr/bin/env bash
# Compile time and peak memory of single sources, each compiled again on its
# own with ccache bypassed. Usage:
#   scripts/compile-cost.sh [BUILD_DIR] [REGEX]
# BUILD_DIR defaults to build/, REGEX (an extended regular expression over the
# object paths, e.g. 'libs/server/') to every object. Build the folder first:
# sources that use a precompiled header need it in place. Prints one line per
# object, heaviest first: wall seconds, peak resident MiB of the compiler, object.
# QUARN_JOBS compilations run side by side (default 1, the steadiest figures).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="$(cd "${1:-$root/build}" && pwd)"
regex="${2:-.}"
jobs="${QUARN_JOBS:-1}"
if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
  echo "QUARN_JOBS: '$jobs' is not a number of jobs (1 or more)" >&2
  exit 2
fi
[[ -x /usr/bin/time ]] || { echo "compile-cost: needs GNU time (/usr/bin/time, Debian package 'time')" >&2; exit 2; }
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

mapfile -t objects < <(ninja -C "$dir" -t targets all | sed -n 's/^\([^:]*\.o\): .*/\1/p' | grep -E -- "$regex" | sort -u)
if ((${#objects[@]} == 0)); then
  echo "compile-cost: no object in $dir matches '$regex'" >&2
  exit 2
fi

measure() {
  local obj="$1" n="$2" cmd
  cmd="$(ninja -C "$dir" -t commands "$obj" | tail -n 1)"
  cmd="${cmd#*ccache }"   # bypass the compiler cache
  # Write the object and its dependency file aside, not over the build's own.
  cmd="$(sed -E "s# -o [^ ]+# -o $tmp/$n.o#; s# -MF [^ ]+# -MF $tmp/$n.d#" <<<"$cmd")"
  if ! (cd "$dir" && /usr/bin/time -f '%e %M' -o "$tmp/$n.time" sh -c "$cmd" >/dev/null 2>"$tmp/$n.err"); then
    echo "compile-cost: $obj did not compile:" >&2
    cat "$tmp/$n.err" >&2
    return 1
  fi
  read -r secs kib <"$tmp/$n.time"
  printf '%7.1f s %6d MiB  %s\n' "$secs" $((kib / 1024)) "$obj"
}
export -f measure
export dir tmp
printf '%s\n' "${objects[@]}" | awk '{ print $0 " " NR }' |
  xargs -P "$jobs" -L 1 bash -c 'measure "$0" "$1"' | sort -k1,1 -g -r
