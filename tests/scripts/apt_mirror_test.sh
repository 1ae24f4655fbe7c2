#!/bin/bash
# scripts/apt-mirror against a table of made-up apt folders: each case writes
# one folder, then the table says which URI must come out, or that the
# script must fail and say no mirror is configured.
set -uo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

put() { # file below the case's folder; the text comes on stdin
  mkdir -p "$(dirname "$dir/$1")"
  cat >"$dir/$1"
}

# The layout a fresh Debian 12 has: main archive and security in one file.
case_deb822_only() {
  put sources.list.d/debian.sources <<'A'
Types: deb
# http://old.example/debian
URIs: http://deb822.example/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://deb822.example/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
A
}

case_line_only() {
  put sources.list <<'A'
deb http://security.example/debian-security bookworm-security main
deb http://line.example/debian bookworm main contrib
deb http://line.example/debian bookworm-updates main
A
}

case_line_in_list_d() {
  put sources.list.d/mirror.list <<'A'
deb http://listd.example/debian bookworm-updates main
A
}

# Both formats, both for bookworm: the first in apt's order, sources.list.
case_both() {
  put sources.list <<'A'
deb http://line.example/debian bookworm main
A
  put sources.list.d/debian.sources <<'A'
Types: deb
URIs: http://deb822.example/debian
Suites: bookworm
Components: main
A
}

# bookworm is taken over an earlier entry for another Debian suite.
case_prefer_bookworm() {
  put sources.list <<'A'
deb http://trixie.example/debian trixie main
A
  put sources.list.d/zz.sources <<'A'
Types: deb
URIs: http://bookworm.example/debian
Suites: bookworm
Components: main
A
}

case_other_suite_only() {
  put sources.list <<'A'
deb http://stable.example/debian stable main
A
}

case_options_one_token() {
  put sources.list <<'A'
deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://opts.example/debian bookworm main
A
}

case_options_spaced() {
  put sources.list.d/debian.list <<'A'
deb [ arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg ] http://spaced.example/debian bookworm main
A
}

case_options_two_tokens() {
  put sources.list.d/debian.list <<'A'
deb-src [arch=amd64 trusted=no] http://two.example/debian bookworm main
A
}

case_security_only() {
  put sources.list <<'A'
deb http://security.example/debian-security bookworm-security main
deb http://sec.example/debian bookworm-security main
deb http://security.example/debian bookworm main
A
  put sources.list.d/debian.sources <<'A'
Types: deb
URIs: http://sec822.example/debian-security
Suites: bookworm-security
Components: main
A
}

case_commented() {
  put sources.list <<'A'
# deb http://commented.example/debian bookworm main
#deb http://commented2.example/debian bookworm main
   # deb http://commented3.example/debian bookworm main
deb http://live.example/debian bookworm main # the one in use
A
  put sources.list.d/old.sources <<'A'
# Types: deb
# URIs: http://commented822.example/debian
# Suites: bookworm
# Components: main
A
}

# Files apt does not read under their name, and a stanza switched off.
case_disabled() {
  put sources.list.d/debian.list.disabled <<'A'
deb http://disabled.example/debian bookworm main
A
  put sources.list.d/debian.sources.save <<'A'
Types: deb
URIs: http://saved.example/debian
Suites: bookworm
A
  put sources.list.d/debian.sources <<'A'
Types: deb
URIs: http://off.example/debian
Suites: bookworm
Components: main
Enabled: no

Types: deb
URIs: http://on.example/debian
Suites: trixie
Components: main
A
}

case_deb_src_only() {
  put sources.list.d/src.sources <<'A'
Types: deb-src
URIs: http://src.example/debian
Suites: bookworm
Components: main
A
}

case_sources_list_deb822() {
  put sources.list <<'A'
Types: deb deb-src
URIs: http://top822.example/debian
Suites: bookworm
Components: main
A
}

# Field names in any case, values continued on the next line, several URIs.
case_deb822_folded() {
  put sources.list.d/debian.sources <<'A'
types: deb
uris: http://sec.example/debian-security
 http://folded.example/debian
suites: bookworm-security
  bookworm
components: main
A
}

case_third_party_only() {
  put sources.list.d/cloud.list <<'A'
deb https://vendor.example/apt cloud-sdk-bookworm main
A
  put sources.list.d/node.sources <<'A'
Types: deb
URIs: https://node.example/node_20.x
Suites: nodistro
Components: main
A
}

case_cdrom() {
  put sources.list <<'A'
deb cdrom:[Debian GNU/Linux 12.0.0 _Bookworm_ - Official amd64 DVD Binary-1]/ bookworm main
deb http://after-cdrom.example/debian trixie main
A
}

case_nothing() { mkdir -p "$dir/sources.list.d"; }
case_no_folder() { :; }

# name | expected URI, or "fail" for the message that nothing is configured
table=(
  "deb822_only            http://deb822.example/debian"
  "line_only              http://line.example/debian"
  "line_in_list_d         http://listd.example/debian"
  "both                   http://line.example/debian"
  "prefer_bookworm        http://bookworm.example/debian"
  "other_suite_only       http://stable.example/debian"
  "options_one_token      http://opts.example/debian"
  "options_spaced         http://spaced.example/debian"
  "options_two_tokens     http://two.example/debian"
  "security_only          fail"
  "commented              http://live.example/debian"
  "disabled               http://on.example/debian"
  "deb_src_only           http://src.example/debian"
  "sources_list_deb822    http://top822.example/debian"
  "deb822_folded          http://folded.example/debian"
  "third_party_only       fail"
  "cdrom                  http://after-cdrom.example/debian"
  "nothing                fail"
  "no_folder              fail"
)

failed=0
for row in "${table[@]}"; do
  read -r name want <<<"$row"
  dir="$work/$name"
  "case_$name"
  out="$("$root/scripts/apt-mirror" "$dir" 2>"$work/$name.err")"
  rc=$?
  err="$(cat "$work/$name.err")"
  if [ "$want" = fail ]; then
    if [ "$rc" -ne 0 ] && [ -z "$out" ] && [[ "$err" == *"no Debian mirror is configured in $dir"* ]]; then
      echo "ok   $name: fails with the message"
    else
      echo "FAIL $name: want a failure with the message, got exit $rc, stdout '$out', stderr '${err%%$'\n'*}'"
      failed=1
    fi
  elif [ "$rc" -eq 0 ] && [ "$out" = "$want" ]; then
    echo "ok   $name: $out"
  else
    echo "FAIL $name: want '$want', got exit $rc, stdout '$out', stderr '${err%%$'\n'*}'"
    failed=1
  fi
done
exit "$failed"
