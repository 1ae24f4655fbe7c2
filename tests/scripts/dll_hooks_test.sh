#!/bin/bash
# The product DLL is linked with the plain ImGui: no test-engine hook and
# nothing of the UI test harness may reach it. Two looks: the link of the
# file in the build tree's ninja rules names the plain ImGui library and not
# the hooked one, and the file's symbols hold none of the hooks.
#
#   dll_hooks_test.sh BUILD_DIR FILE [NM]
set -euo pipefail
build="$1"
file="$2"
nm="${3:-x86_64-w64-mingw32-nm}"
target="$(realpath --relative-to="$build" "$file")"
# The build statement whose first output is the file, with its variables.
link="$(awk -v t="$target" '$1 == "build" && ($2 == t || $2 == t ":") { on = 1 } on && /^$/ { exit } on' "$build/build.ninja")"
if [ -z "$link" ]; then
  echo "dll_hooks_test: no link of $target in $build/build.ninja" >&2
  exit 1
fi
fault=0
if grep -q 'libimgui_test_engine_hooks\.a' <<<"$link"; then
  echo "dll_hooks_test: $target is linked with the hooked ImGui" >&2
  fault=1
fi
if ! grep -q 'libimgui\.a' <<<"$link"; then
  echo "dll_hooks_test: $target is not linked with the plain ImGui" >&2
  fault=1
fi
if "$nm" -C "$file" | grep -E 'ImGuiTestEngineHook_|ImGuiTestEngine_FindItemDebugLabel|imgui_harness_assert_failed'; then
  echo "dll_hooks_test: $target holds test-engine hooks" >&2
  fault=1
fi
[ "$fault" = 0 ] && echo "dll_hooks_test: $target has ImGui without test-engine hooks"
exit "$fault"
