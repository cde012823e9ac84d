#!/usr/bin/env bash
# Runs clang-tidy on the plugin's sources with the repository's .clang-tidy and on the host tools'
# sources with tools/clang_tidy_host.yaml; any finding fails.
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

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
export tidy build logs

# Checks one set of sources: its name, the clang-tidy config ("" for the .clang-tidy files found
# beside them) and its folders. Only sources this build compiles are checked (the Windows
# platform file is not among them on Linux); headers are checked through them
# (HeaderFilterRegex). Any finding fails.
check_set() {
  local name=$1 config=$2
  shift 2
  local sources=() file status=0
  for file in $(find "$@" -name '*.cpp' 2>/dev/null | sort); do
    if grep -qF "\"file\": \"$PWD/$file\"" "$commands"; then
      sources+=("$file")
    fi
  done
  if [ ${#sources[@]} -eq 0 ]; then
    echo "clang-tidy: no $name sources in $commands" >&2
    return 1
  fi
  rm -f "$logs"/*.log
  export config
  printf '%s\n' "${sources[@]}" | xargs -P "$jobs" -I{} bash -c \
    '"$tidy" -p "$build" --quiet ${config:+--config-file="$config"} "$1" \
       >"$logs/$(echo "$1" | tr / _).log" 2>&1' _ {} || status=$?
  # clang-tidy reports a header's finding once per source that includes it: each is shown once.
  local findings
  findings=$(cat "$logs"/*.log | grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error):' | sort -u || true)
  if [ "$status" -ne 0 ] || [ -n "$findings" ]; then
    if [ -n "$findings" ]; then
      echo "$findings"
      echo "clang-tidy: $(echo "$findings" | wc -l) findings in the $name sources" >&2
    else
      cat "$logs"/*.log >&2
      echo "clang-tidy: failed" >&2
    fi
    return 1
  fi
  echo "clang-tidy: ${#sources[@]} $name sources, no findings"
}

result=0
check_set plugin "" base simple_json os_aware kernel_module || result=1
check_set "host tools'" "$PWD/tools/clang_tidy_host.yaml" host tarnsim rimu_view rimu_gdbserver \
  rimu_triage || result=1
exit $result
