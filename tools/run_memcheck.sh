#!/usr/bin/env bash
# Memcheck: tarnsim drives whole sessions against the plugin running under valgrind; any
# memory error or leak fails (valgrind's exit code reaches tarnsim as the plugin's).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
build=${1:-build}
work=$build/memcheck

echo "== memcheck (valgrind, the $build build)"
if [ ! -x "$build/rimu_osa" ] || [ ! -x "$build/tarnsim/tarnsim" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ >/dev/null
fi
cmake --build "$build" -j "$jobs" --target rimu_osa tarnsim
mkdir -p "$work"
plugin=$(cd "$build" && pwd)/rimu_osa
wrapper="$work/rimu_osa_valgrind"
cat >"$wrapper" <<WRAPPER
#!/bin/sh
exec valgrind --quiet --error-exitcode=1 --leak-check=full --show-leak-kinds=definite,indirect,possible \\
  --errors-for-leak-kinds=definite,indirect,possible --log-file="\$RIMU_MEMCHECK_LOG" "$plugin" "\$@"
WRAPPER
chmod +x "$wrapper"

# The demo session, the same with nested host requests and with spoilt host answers (the
# plugin's failure paths), and a 64-task kernel.
sessions=("demo:" "demo:--nest 5" "demo:--fault error:30:40" "demo:--fault wrong-type:10:100"
          "demo:--fault truncated:20:50" "list64:")
failed=0
for s in "${sessions[@]}"; do
  target=${s%%:*}
  extra=${s#*:}
  name=$(echo "$target $extra" | tr -cs 'A-Za-z0-9\n' '-' | sed 's/-*$//')
  export RIMU_MEMCHECK_LOG="$(pwd)/$work/$name.valgrind"
  # shellcheck disable=SC2086
  if "$build/tarnsim/tarnsim" --plugin "$wrapper" --target "$target" $extra --timeout 120 \
    >"$work/$name.out" 2>&1 && [ ! -s "$RIMU_MEMCHECK_LOG" ]; then
    echo "$name: no memory errors, no leaks"
  else
    failed=1
    echo "$name: FAILED (tarnsim output $work/$name.out, valgrind report $RIMU_MEMCHECK_LOG)"
    tail -n 5 "$work/$name.out"
    head -n 40 "$RIMU_MEMCHECK_LOG" 2>/dev/null || true
  fi
done
exit $failed
