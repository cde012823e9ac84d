#!/usr/bin/env bash
# The Windows suite: cross-builds the plugin and the portable test suites with mingw-w64 and
# runs them, the recordings in examples/ and one tarnsim session under wine. RIMU_WINDOWS_BUILD,
# RIMU_LINUX_BUILD and RIMU_JOBS choose the two build folders and the job count.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${RIMU_JOBS:-$(nproc)}
started=$SECONDS
build=${RIMU_WINDOWS_BUILD:-build-win}
linux_build=${RIMU_LINUX_BUILD:-build}

for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-objdump wine wineserver wineboot; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "== Windows suite skipped: $tool is missing (tools/setup.sh installs" \
      "g++-mingw-w64-x86-64-posix, wine and wine64 where the package sources have them)"
    exit 0
  fi
done

echo "== Windows build (mingw-w64 x86-64, -O2)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DRIMU_BUILD_TARNSIM=OFF >/dev/null
cmake --build "$build" -j "$jobs"

failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

echo "== exported entries and stack reserve"
expected_exports=$'OSA_Client_CmdInit\nOSA_Client_CmdParser'
for file in rimu_osa.exe rimu_osa.dll; do
  exports=$(x86_64-w64-mingw32-objdump -p "$build/$file" |
    sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/^\t\[/ {print $NF}')
  [ "$exports" = "$expected_exports" ] || fail "$file exports: ${exports//$'\n'/ }"
done
reserve=$(x86_64-w64-mingw32-objdump -p "$build/rimu_osa.exe" | awk '/SizeOfStackReserve/ {print $2}')
[ "$reserve" = "0000000004000000" ] || fail "rimu_osa.exe stack reserve 0x$reserve"

# A throw-away prefix. The server and the services the first start launches outlive each
# program; started here with nothing attached, they cannot hold a test's pipes open.
export WINEPREFIX="$PWD/$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
echo "== wine prefix"
wineboot -i </dev/null >/dev/null 2>&1

echo "== unit tests under wine"
ctest --test-dir "$build" --output-on-failure -j "$jobs" || fail "unit tests"

# The Linux programs, to show that both plugins say the same.
if [ ! -f "$linux_build/build.ninja" ]; then
  cmake -S . -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ \
    >/dev/null
fi
cmake --build "$linux_build" -j "$jobs" --target rimu_osa tarnsim >/dev/null

echo "== recordings played back by rimu_osa.exe"
shopt -s nullglob
recordings=(examples/*.rec)
[ ${#recordings[@]} -gt 0 ] || echo "(no recordings in examples/)"
for record in "${recordings[@]}"; do
  code=0
  windows_output=$(wine "$build/rimu_osa.exe" -file "$record" </dev/null 2>&1) || code=$?
  echo "$windows_output"
  [ "$code" -eq 0 ] || fail "$record: exit code $code"
  linux_output=$("$linux_build/rimu_osa" -file "$record" </dev/null 2>&1) || true
  [ "$windows_output" = "$linux_output" ] || fail "$record: the Linux plugin prints otherwise"
done

echo "== tarnsim session with rimu_osa.exe through pipes"
# tarnsim takes the plugin as a path alone.
wrapper="$build/rimu_osa_wine.sh"
cat >"$wrapper" <<'EOF'
#!/bin/sh
exec wine "$(dirname "$0")/rimu_osa.exe" "$@"
EOF
chmod +x "$wrapper"
# Every third plugin request gets host requests nested into its wait.
session=(--nest 3)
without_time() { sed -E 's/ in [0-9.]+ s$//'; }
code=0
windows_view=$("$linux_build/tarnsim/tarnsim" --plugin "$wrapper" "${session[@]}" \
  --record "$build/session.rec" 2>&1) || code=$?
[ "$code" -eq 0 ] || fail "tarnsim session: exit code $code"$'\n'"$windows_view"
linux_view=$("$linux_build/tarnsim/tarnsim" --plugin "$linux_build/rimu_osa" "${session[@]}" 2>&1) ||
  true
if [ "$(without_time <<<"$windows_view")" != "$(without_time <<<"$linux_view")" ]; then
  fail "tarnsim session: the Linux plugin shows otherwise"
  diff <(without_time <<<"$linux_view") <(without_time <<<"$windows_view") || true
fi
tail -n 1 <<<"$windows_view"
code=0
wine "$build/rimu_osa.exe" -file "$build/session.rec" </dev/null || code=$?
[ "$code" -eq 0 ] || fail "recorded session: exit code $code"

echo "== 500 host calls nested in each other (a little more than 64 KiB of stack each)"
# Each TargetInit makes the plugin ask the host; the next TargetInit arrives instead of the
# answer and is handled inside that wait. End of input then unwinds every level.
nesting=$(python3 - wine "$build/rimu_osa.exe" <<'PY'
import json, subprocess, sys
levels = 500
plugin = subprocess.Popen(sys.argv[1:], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL)

def send(method, params, id):
    message = {"jsonrpc": "2.0", "method": method, "params": params, "id": id}
    plugin.stdin.write(json.dumps(message).encode())
    plugin.stdin.flush()

def receive():
    text, depth, quoted, escaped = b"", 0, False, False
    while True:
        byte = plugin.stdout.read(1)
        if not byte:
            return None
        text += byte
        if quoted:
            if escaped:
                escaped = False
            elif byte == b"\\":
                escaped = True
            elif byte == b'"':
                quoted = False
        elif byte == b'"':
            quoted = True
        elif byte == b"{":
            depth += 1
        elif byte == b"}":
            depth -= 1
            if depth == 0:
                return json.loads(text)

for context in range(1, levels + 1):
    send("OSA_Client_OsaInit", {"context": context}, context)
    receive()
nested = 0
for context in range(1, levels + 1):
    send("OSA_Client_TargetInit", {"context": context, "majorCpuType": 3, "minorCpuType": 0,
                                   "bigEndianTarget": 0, "bigEndianHost": 0}, levels + context)
    request = receive()
    if request is None or "method" not in request:
        break
    nested += 1
plugin.stdin.close()
plugin.stdout.read()
print(nested, plugin.wait())
PY
) || true
[ "$nesting" = "500 0" ] || fail "nested host calls: levels and exit code $nesting"

echo "== Windows suite: $((SECONDS - started)) s, $failures failed"
[ "$failures" -eq 0 ]
