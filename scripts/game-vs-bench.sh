#!/usr/bin/env bash
# The real game against its bench, side by side: runs `quarn` in a window
# (Xvfb at 1280x720, lavapipe) for a number of seconds of its own "[perf]"
# frame lines, then `terrain_bench ClientFrame` on the same view and preset,
# alternating, and prints each pair's frame rates, their ratio and the load
# average before each run. Both draw the same planet and assets (the game's
# asset tree below); `--bench-world synthetic` gives the bench its own test
# planet instead (as `terrain_bench` draws it alone).
#
#   scripts/game-vs-bench.sh [--rounds N] [--seconds S] [--warmup W]
#                            [--preset P] [--view D] [--build DIR]
#                            [--bench-world game|synthetic]
#                            [--baseline GAME] [-- game args]
#
# With --baseline, each round also runs that other build of the game (for
# instance a copy of build/src/quarn made before a change) in the same way.
# The game's arguments default to `--sp` (single-player with its embedded
# server); `-- ` with none runs the menu over the planet, the bench's scene.
# Each game run starts from an empty settings folder in a scratch folder
# holding a fresh synthetic asset tree.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
rounds=3 seconds=40 warmup=20 preset=potato view=20000 build="$root/build"
game_args=(--sp)
baseline="" bench_world=game

die() { echo "game-vs-bench: $*" >&2; exit 2; }
number() {  # option value min max
  [[ "$2" =~ ^[0-9]+$ ]] && (($2 >= $3 && $2 <= $4)) || die "$1 $2: expected a whole number in $3..$4"
}
while (($#)); do
  case "$1" in
    --rounds) number "$1" "${2-}" 1 50; rounds=$2; shift 2 ;;
    --seconds) number "$1" "${2-}" 10 600; seconds=$2; shift 2 ;;
    --warmup) number "$1" "${2-}" 0 590; warmup=$2; shift 2 ;;
    --view) number "$1" "${2-}" 50 40000; view=$2; shift 2 ;;
    --preset)
      case "${2-}" in potato | low | medium | high | ultra) preset=$2 ;;
        *) die "--preset ${2-}: expected potato, low, medium, high or ultra" ;; esac
      shift 2 ;;
    --bench-world)
      case "${2-}" in game | synthetic) bench_world=$2 ;;
        *) die "--bench-world ${2-}: expected game or synthetic" ;; esac
      shift 2 ;;
    --build) [[ -d "${2-}" ]] || die "--build ${2-}: not a folder"; build=$2; shift 2 ;;
    --baseline) [[ -x "${2-}" ]] || die "--baseline ${2-}: not an executable"; baseline=$(realpath "$2"); shift 2 ;;
    --) shift; game_args=("$@"); break ;;
    *) die "$1: unknown option (--rounds, --seconds, --warmup, --preset, --view, --build, --bench-world, --baseline, --)" ;;
  esac
done
((warmup < seconds)) || die "--warmup $warmup: must be below --seconds $seconds"
declare -A preset_index=([potato]=0 [low]=1 [medium]=2 [high]=3 [ultra]=4)
game="$build/src/quarn" bench="$build/bench/terrain/terrain_bench"
for b in "$game" "$bench" "$build/tools/worldgen/quarn-worldgen" "$build/tools/modelgen/quarn-modelgen"; do
  [[ -x "$b" ]] || die "$b missing: build with scripts/build.sh release"
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
(cd "$work" && "$build/tools/worldgen/quarn-worldgen" --out assets --seed 1 >/dev/null &&
  "$build/tools/modelgen/quarn-modelgen" --out assets >/dev/null) || die "the asset tree was not written"
export VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json QUARN_API_URL=http://127.0.0.1:1 \
  QUARN_NO_UPDATE_CHECK=1 QUARN_START="42.5,11.8,$view" QUARN_PRESET="$preset"
load() { cut -d' ' -f1 /proc/loadavg; }

# The mean frame time of the [perf] lines written after the warm-up, as fps.
game_fps() {  # binary
  rm -rf "$work/config" && mkdir -p "$work/config"
  (cd "$work" && XDG_CONFIG_HOME="$work/config" QUARN_FPS_LOG=1 timeout -s INT "$seconds" \
    xvfb-run -a -s "-screen 0 1280x720x24" "$1" "${game_args[@]}" >"$work/game.log" 2>&1) || true
  awk -v warm="$warmup" '
    /\[perf\] FPS/ {
      split($1, t, "T"); split(t[2], hms, ":"); s = hms[1] * 3600 + hms[2] * 60 + hms[3]
      if (first == "") first = s
      if (s - first >= warm) { for (i = 1; i <= NF; ++i) if ($i == "frame") { sum += $(i + 1); n++ } }
    }
    END { if (n) printf "%.2f %d\n", 1000 * n / sum, n; else print "- 0" }' "$work/game.log"
}
bench_fps() {
  local atlas=()
  [[ "$bench_world" == game ]] && atlas=(QUARN_BENCH_ATLAS="$work/assets/atlas")
  (cd "$work" && env "${atlas[@]}" "$bench" --benchmark_filter="^BM_ClientFrame/${preset_index[$preset]}/$view/" --benchmark_format=csv \
    2>/dev/null) | awk -F, 'NR > 1 && /ClientFrame/ { for (i = 1; i <= NF; ++i) if (h[i] == "\"fps\"" || h[i] == "fps") print $i }
      NR == 1 || /^name/ { for (i = 1; i <= NF; ++i) h[i] = $i }' | tail -1
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a + 0 > 0 && b + 0 > 0) printf "%.2f", a / b; else print "-" }'; }
row="%-5s %-9s %-10s %-9s %-10s %-10s"
if [[ -n "$baseline" ]]; then
  row+=" %-9s %-10s %s\n"
  printf "$row" round game_load game_fps bench_load bench_fps game/bench base_load base_fps base/bench
else
  row+="\n"
  printf "$row" round game_load game_fps bench_load bench_fps game/bench
fi
for ((r = 1; r <= rounds; ++r)); do
  gl=$(load); read -r gf lines < <(game_fps "$game")
  bl=$(load); bf=$(bench_fps)
  if [[ -n "$baseline" ]]; then
    al=$(load); read -r af alines < <(game_fps "$baseline")
    printf "$row" "$r" "$gl" "$gf ($lines)" "$bl" "${bf:--}" "$(ratio "$gf" "$bf")" "$al" "$af ($alines)" "$(ratio "$af" "$bf")"
  else
    printf "$row" "$r" "$gl" "$gf ($lines)" "$bl" "${bf:--}" "$(ratio "$gf" "$bf")"
  fi
done
