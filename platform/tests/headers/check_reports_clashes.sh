#!/usr/bin/env bash
# The header check must fail, naming the header and the way it was compiled, for a header that
# clashes with the Windows definitions and for one that does not compile on its own, and must
# pass the headers that are sound.
set -uo pipefail
check="$1"

dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/platform"
cat >"$dir/platform/sound.h" <<'H'
#pragma once
namespace sample {
inline constexpr int kAnswer = 42;
}
H
# Compiles alone; with <windows.h> first, S_OK is the system's macro.
cat >"$dir/platform/clash.h" <<'H'
#pragma once
namespace sample {
inline constexpr long S_OK = 0;
}
H
# Needs a name it does not include.
cat >"$dir/platform/incomplete.h" <<'H'
#pragma once
namespace sample {
inline DWORD value() { return 0; }
}
H

output="$("$check" "$dir" 2>&1)"
status=$?
if [ $status -eq 77 ]; then
    echo "$output"
    exit 77
fi
fail() {
    echo "FAILED: $1"
    echo "---- check output (exit $status) ----"
    echo "$output"
    exit 1
}
[ $status -eq 1 ] || fail "exit status $status, expected 1"
grep -q '^  clash.h (windows)$' <<<"$output" || fail "clash.h with <windows.h> not reported"
grep -q '^  incomplete.h (alone)$' <<<"$output" || fail "incomplete.h alone not reported"
grep -q '^  clash.h (alone)$' <<<"$output" && fail "clash.h alone reported, but it compiles"
grep -q '^  sound.h' <<<"$output" && fail "sound.h reported"
grep -q '^  incomplete.h (windows)$' <<<"$output" && fail "incomplete.h with <windows.h> reported"
echo "check reports the clashing and the incomplete header, and only those"
