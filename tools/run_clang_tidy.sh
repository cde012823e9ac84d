#!/usr/bin/env bash
# Runs clang-tidy with the repository's .clang-tidy on the plugin's sources; any finding fails.
# Usage: tools/run_clang_tidy.sh [BUILD_DIR [JOBS]]; the build must have been configured with
# -DCMAKE_EXPORT_COMPILE_COMMANDS=ON (tools/run_tests.sh does so for build-asan).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-asan}
jobs=${2:-$(nproc)}

tidy=$(command -v clang-tidy-14 || command -v clang-tidy || true)
if [ -z "$tidy" ]; then
  echo "clang-tidy: not installed (tools/setup.sh installs it)" >&2
  exit 1
fi
commands="$build/compile_commands.json"
if [ ! -f "$commands" ]; then
  echo "clang-tidy: $commands is missing; configure $build with -DCMAKE_EXPORT_COMPILE_COMMANDS=ON" >&2
  exit 1
fi

# The plugin's own sources that this build compiles (the Windows platform file is not among them
# on Linux); headers are checked through them (HeaderFilterRegex in .clang-tidy).
sources=()
for file in $(find base simple_json os_aware kernel_module -name '*.cpp' 2>/dev/null | sort); do
  if grep -qF "\"file\": \"$PWD/$file\"" "$commands"; then
    sources+=("$file")
  fi
done
if [ ${#sources[@]} -eq 0 ]; then
  echo "clang-tidy: no plugin sources in $commands" >&2
  exit 1
fi

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
export tidy build logs
status=0
printf '%s\n' "${sources[@]}" | xargs -P "$jobs" -I{} bash -c \
  '"$tidy" -p "$build" --quiet "$1" >"$logs/$(echo "$1" | tr / _).log" 2>&1' _ {} || status=$?

# clang-tidy reports a header's finding once per source that includes it: each is shown once.
findings=$(cat "$logs"/*.log | grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error):' | sort -u || true)
if [ "$status" -ne 0 ] || [ -n "$findings" ]; then
  if [ -n "$findings" ]; then
    echo "$findings"
    echo "clang-tidy: $(echo "$findings" | wc -l) findings in the plugin's sources" >&2
  else
    cat "$logs"/*.log >&2
    echo "clang-tidy: failed" >&2
  fi
  exit 1
fi
echo "clang-tidy: ${#sources[@]} sources, no findings"
