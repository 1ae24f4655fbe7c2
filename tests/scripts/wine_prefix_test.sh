#!/bin/bash
# scripts/wine-prefix make on a prefix another run still uses: it leaves
# that prefix and its server alone until the run has ended, then makes it
# afresh; remove takes the owner mark away with the prefix.
set -uo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
prefix="$work/prefix"
trap '"$root/scripts/wine-prefix" remove "$prefix" >/dev/null 2>&1; rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
start_time() { sed 's/.*) //' "/proc/$1/stat" | cut -d' ' -f20; }

# Another run's prefix: a file in it, and its owner alive until told.
mkdir -p "$prefix"
touch "$prefix/in_use"
mkfifo "$work/gate"
sleep 600 <"$work/gate" &
owner=$!
exec 3>"$work/gate"
echo "$owner $(start_time "$owner")" >"$prefix.owner"

"$root/scripts/wine-prefix" make "$prefix" 2>"$work/make.err" &
make=$!
# The make has started and said why it waits.
for _ in $(seq 1 100); do
  grep -q "in use by another run" "$work/make.err" 2>/dev/null && break
  sleep 0.1
done
grep -q "in use by another run (process $owner)" "$work/make.err" || fail "no waiting line: $(cat "$work/make.err")"
kill -0 "$make" 2>/dev/null || fail "make did not wait for the live owner"
[ -e "$prefix/in_use" ] || fail "the prefix in use was removed"

# The other run ends: the make goes on and makes the prefix afresh.
kill "$owner"
exec 3>&-
wait "$owner" 2>/dev/null
if ! timeout 300 tail --pid="$make" -f /dev/null; then
  fail "make did not end after the owner ended"
fi
wait "$make" || fail "make failed: $(cat "$work/make.err")"
[ -e "$prefix/in_use" ] && fail "the prefix was not made afresh"
[ -d "$prefix/drive_c" ] || fail "no prefix made"
read -r pid start <"$prefix.owner"
[ "$pid" = "$$" ] && [ "$start" = "$(start_time $$)" ] || fail "owner mark is \"$pid $start\", not this script"

"$root/scripts/wine-prefix" remove "$prefix"
[ -e "$prefix.owner" ] && fail "remove left the owner mark"
[ -d "$prefix" ] && fail "remove left the prefix"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "wine_prefix_test: passed"
