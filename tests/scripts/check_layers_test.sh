#!/bin/bash
# scripts/check-layers on a made-up tree: every include that points the
# wrong way is named and fails the check, the allowed ones pass; then on the
# system's own sources, which must pass.
set -uo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

put() { # file, then its lines
  mkdir -p "$(dirname "$work/$1")"
  local file="$work/$1"
  shift
  printf '%s\n' "$@" >"$file"
}

# Allowed: downward, sideways within a layer, and a folder into itself.
put runtime/pool.h '#include "runtime/types.h"'
put host/guard.cpp '#include "crash/exception_filter.h"' '#include "runtime/pool.h"'
put combat/fight.cpp '#include "stats/agent_stats.h"' '#include "host/guard.h"'
put stats/agent_stats.cpp '#include "combat/agent.h"'
put ui/windows/area.cpp '#include "ui/panel.h"' '#include "evtc/evtc_save.h"' '#include <imgui.h>'
put system/start.cpp '#include "ui/panel.h"' '#include "update/version_check.h"'
put tests/runtime/pool_test.cpp '#include "combat/agent.h"'
if ! out="$("$root/scripts/check-layers" "$work" 2>&1)"; then
  fail "an allowed tree was refused: $out"
fi

# Each wrong way alone, named with its file and line.
cases=(
  'runtime/time.cpp|#include "host/guard.h"|runtime -> host'
  'runtime/core.h|#include "combat/agent.h"|runtime -> combat'
  'host/readers.cpp|#include "combat/agent.h"|host -> combat'
  'host/readers.cpp|#include "stats/equipment.h"|host -> stats'
  'combat/fight.cpp|#include "evtc/evtc_save.h"|combat -> evtc'
  'stats/area.cpp|#include "ui/panel.h"|stats -> ui'
  'evtc/writer.S|#include "system/system_start.h"|evtc -> system'
  'crash/filter.cpp|#include "host/guard.h"|crash -> host'
)
for entry in "${cases[@]}"; do
  IFS='|' read -r file line expected <<<"$entry"
  rm -rf "$work/bad"
  mkdir -p "$work/bad"
  mkdir -p "$(dirname "$work/bad/$file")"
  printf '%s\n%s\n' '#pragma once' "$line" >"$work/bad/$file"
  if out="$("$root/scripts/check-layers" "$work/bad" 2>&1)"; then
    fail "$expected passed the check"
  elif ! grep -qF "$file:2: $expected" <<<"$out"; then
    fail "$expected was not named as $file:2: $out"
  fi
done

if ! out="$("$root/scripts/check-layers" "$root" 2>&1)"; then
  fail "the system's own includes point the wrong way:"
  echo "$out"
fi

if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "all cases passed"
