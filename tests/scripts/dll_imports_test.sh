#!/bin/bash
# The product DLL imports only libraries a game process has loaded anyway:
# the shader compiler and COM are looked up when the overlay first draws
# (ui/lazy_imports.h). Imported, they load with the DLL, and the compiler
# brings Wine's Direct3D stack into the game before its own graphics start
# (a chainloaded d3d11 in a long game folder then no longer saw the game's
# device creation). Nor may it import the libraries it stands in for.
#
#   dll_imports_test.sh FILE [OBJDUMP]
set -euo pipefail
file="$1"
objdump="${2:-x86_64-w64-mingw32-objdump}"
imports="$("$objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z')"
if [ -z "$imports" ]; then
  echo "dll_imports_test: no import table read from $file" >&2
  exit 1
fi
fault=0
for lazy in d3dcompiler_47.dll ole32.dll d3d11.dll dxgi.dll; do
  if grep -qxF "$lazy" <<<"$imports"; then
    echo "dll_imports_test: $file imports $lazy" >&2
    fault=1
  fi
done
[ "$fault" = 0 ] && echo "dll_imports_test: $file imports "$(tr '\n' ' ' <<<"$imports")
exit "$fault"
