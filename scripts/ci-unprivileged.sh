#!/usr/bin/env bash
# Runs again, as a throw-away unprivileged user, the tests that skipped because
# they ran as root (a permission fault is only seen without root's rights).
# Usage: scripts/ci-unprivileged.sh CTEST_OUTPUT BUILD_DIR
# The tests are those of that ctest run (its saved output, and BUILD_DIR) whose
# skip reason names root ("root reads every file", "root writes anywhere"). As
# root only; the user is created here and removed on exit. Exits non-zero when
# one of them fails, skips again, or the user cannot reach the build folder.
set -euo pipefail
usage="usage: scripts/ci-unprivileged.sh CTEST_OUTPUT BUILD_DIR"
first_output="${1:?$usage}"
build="$(cd "${2:?$usage}" && pwd)"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [[ $(id -u) -ne 0 ]]; then
  echo "[unprivileged] not root: the tests already ran unprivileged"
  exit 0
fi
mapfile -t tests < <("$root/scripts/skipped-tests.sh" "$first_output" "$build" | awk -F '\t' '$2 ~ /(^| )root( |$)/ {print $1}')
if ((${#tests[@]} == 0)); then
  echo "[unprivileged] no test skipped for running as root"
  exit 0
fi

# Every folder above the build must let others through, or the user reaches nothing.
for d in "$build" "$root"; do
  while [[ "$d" != "/" ]]; do
    if [[ $(( 0$(stat -c '%a' "$d") & 1 )) -eq 0 ]]; then
      echo "[unprivileged] FAILED: others may not enter $d, so the unprivileged user cannot run the tests;" \
           "check out the project under a folder others can enter"
      exit 1
    fi
    d=$(dirname "$d")
  done
done

user="quarn-ci-$$"
home=$(mktemp -d)
output="$home.out"
useradd --no-create-home --home-dir "$home" --shell /usr/sbin/nologin --user-group "$user"
chown "$user:" "$home"
testing="$build/Testing"
mkdir -p "$testing"
owner=$(stat -c '%u:%g' "$testing")
cleanup() {
  chown -R "$owner" "$testing" || true
  userdel "$user" 2>/dev/null || true
  rm -rf "$home" "$output"
}
trap cleanup EXIT
# ctest keeps its logs in Testing/: the user writes there for this run.
chown -R "$user:" "$testing"

regex="^($(printf '%s\n' "${tests[@]}" | sed 's/[][\.*^$+?(){}|]/\\&/g' | paste -sd '|'))\$"
echo "[unprivileged] as $user: ${tests[*]}"
status=0
(cd "$build" && runuser -u "$user" -- env HOME="$home" TMPDIR="$home" \
   ctest --output-on-failure --timeout 300 -R "$regex") >"$output" 2>&1 || status=1
cat "$output"
# A test skipped here too would have run nowhere.
still=$("$root/scripts/skipped-tests.sh" "$output" "$build")
if [[ -n "$still" ]]; then
  echo "[unprivileged] FAILED: still skipped as $user:"
  printf '%s\n' "$still" | sed 's/^/  /'
  status=1
fi
(( status == 0 )) && echo "[unprivileged] ${#tests[@]} tests passed as $user"
exit $status
