#!/bin/bash
# The product DLL takes the plain lock wrappers: none of the lock-order
# checker of the test builds (runtime/lock_order_check.cpp) may reach it.
# The file's symbols are looked at.
#
#   dll_lock_check_test.sh FILE [NM]
set -euo pipefail
file="$1"
nm="${2:-x86_64-w64-mingw32-nm}"
symbols="$("$nm" -C "$file")"
if grep -E ' lock_check_(before|taken|released|register)' <<<"$symbols"; then
  echo "dll_lock_check_test: $file holds the lock-order checker" >&2
  exit 1
fi
# The wrappers themselves are there: the file was read.
if ! grep -qE ' cs_enter\(' <<<"$symbols"; then
  echo "dll_lock_check_test: no lock wrappers in $file" >&2
  exit 1
fi
echo "dll_lock_check_test: $file locks without the lock-order checker"
