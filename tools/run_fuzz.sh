#!/usr/bin/env bash
# Fuzzing: builds the libFuzzer targets (clang++, AddressSanitizer, UndefinedBehaviorSanitizer)
# in build-fuzz/, seeds each from fresh recordings, examples/*.rec and the JSON test suite,
# runs all of them in parallel for SECONDS each (default 60) and fails on any crash, leak,
# timeout or sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=$(nproc)
build=build-fuzz
work=$build/work
suite=../shared/testdata/JSONTestSuite/test_parsing
targets=(fuzz_json_parse fuzz_json_framing fuzz_record_line fuzz_cmd_parser fuzz_rsp_packet fuzz_gdb_server)

echo "== fuzz build (clang++, libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DRIMU_SANITIZE=ON -DRIMU_BUILD_FUZZ=ON -DRIMU_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]}" rimu_osa tarnsim

# Seeds are made anew on every run and never committed.
rm -rf "$work"
mkdir -p "$work/recordings"
for t in "${targets[@]}"; do mkdir -p "$work/$t/corpus"; done
"$build/tarnsim/tarnsim" --plugin "$build/rimu_osa" --target demo \
  --record "$work/recordings/demo.rec" >/dev/null
"$build/tarnsim/tarnsim" --plugin "$build/rimu_osa" --target list64 --nest 7 \
  --record "$work/recordings/list64.rec" >/dev/null
"$build/tarnsim/tarnsim" --plugin "$build/rimu_osa" --target demo --timestamps \
  --fault error:40:20 --record "$work/recordings/faults.rec" >/dev/null || true
cp examples/*.rec "$work/recordings/" 2>/dev/null || true

# One example of each message shape (the same text but for its numbers).
distinct_shapes() { awk '{ key = $0; gsub(/[0-9]+/, "0", key); if (!(key in seen)) { seen[key] = 1; print } }'; }

# JSON texts: the messages of the recordings, and the JSON test suite's files.
n=0
cat "$work"/recordings/*.rec | sed -E 's/^[0-9:. \t]*(TARN|PLUGIN)[ \t]*:[ \t]*//' | distinct_shapes |
  while IFS= read -r message; do
    n=$((n + 1))
    printf '%s' "$message" >"$work/fuzz_json_parse/corpus/rec$n"
  done
if [ -d "$suite" ]; then cp "$suite"/*.json "$work/fuzz_json_parse/corpus/"; fi
cp "$work"/fuzz_json_parse/corpus/* "$work/fuzz_json_framing/corpus/"

# Record lines: whole lines, labels and time stamps included.
n=0
cat "$work"/recordings/*.rec | distinct_shapes | while IFS= read -r line; do
  n=$((n + 1))
  printf '%s' "$line" >"$work/fuzz_record_line/corpus/line$n"
done

# Dispatcher inputs: three header bytes (fault mode, first spoilt answer, count), then the
# set-up requests of the demo session and a window of twelve of its later requests; and the
# same with each request preceded by the host's recorded answers to it as "<" lines.
grep -h '^TARN: .*"method":"OSA_Client_' "$work/recordings/demo.rec" | sed 's/^TARN: //' \
  >"$work/requests.txt"
awk '/^TARN: .*"method"/ { if (r != "") { printf "%s%s\n", a, r }; r = substr($0, 7); a = ""; next }
     /^TARN: / { a = a "<" substr($0, 7) "\n" }
     END { if (r != "") printf "%s%s\n", a, r }' "$work/recordings/demo.rec" >"$work/answered.txt"
total=$(wc -l <"$work/requests.txt")
k=0
for ((start = 4; start <= total; start += 12)); do
  k=$((k + 1))
  mode=$((k % 7))
  first=$((k % 30))
  count=$((k % 4))
  {
    printf "\\x$(printf %02x $mode)\\x$(printf %02x $first)\\x$(printf %02x $count)"
    head -n 3 "$work/requests.txt"
    sed -n "${start},$((start + 11))p" "$work/requests.txt"
  } >"$work/fuzz_cmd_parser/corpus/session$k"
done
# The same requests on the other simulated targets (byte 0 divided by 7 picks the target).
for target in 1 2 3 4 5 6 7; do
  k=$((k + 1))
  {
    printf "\\x$(printf %02x $((target * 7)))\\x00\\x00"
    head -n 3 "$work/requests.txt"
    sed -n "$((target * 40)),$((target * 40 + 11))p" "$work/requests.txt"
  } >"$work/fuzz_cmd_parser/corpus/target$k"
done
# Host requests nested inside the plugin's host calls (">" lines): later requests of the
# session, and the clean-up of the very context in use.
for nested in 60 120 200 300 400 $((total - 1)); do
  k=$((k + 1))
  {
    printf '\x00\x00\x00'
    head -n 3 "$work/requests.txt"
    sed -n "${nested}s/^/>/p" "$work/requests.txt"
    sed -n "$((nested - 40)),$((nested - 30))p" "$work/requests.txt"
  } >"$work/fuzz_cmd_parser/corpus/nested$k"
done
# Every method of the command table once, after the set-up, with the members its handlers
# read (the first task of the demo as task and object, the PC as register).
task=536875232
params="\"context\":1,\"taskId\":$task,\"objTypeId\":1,\"objId\":$task,\"objAtrId\":1,\"parentObjTypeId\":0,\"parentObjId\":0,\"register\":15,\"value\":0,\"address\":$task,\"size\":4,\"count\":1,\"memorySpace\":0,\"coreId\":1,\"command\":\"get_task_table\",\"objTypeName\":\"Tasks\",\"message\":\"x\",\"notice\":1,\"offset\":0"
grep -o '"OSA_Client_[A-Za-z_]*"' os_aware/command_registry/osa_commands.cpp | grep -v HistoryLogDump | sort -u |
  while read -r method; do
    k=$((k + 1))
    {
      printf '\x00\x00\x00'
      head -n 3 "$work/requests.txt"
      printf '{"jsonrpc":"2.0","method":%s,"params":{%s},"id":9}\n' "$method" "$params"
    } >"$work/fuzz_cmd_parser/corpus/method${method//[^A-Za-z]/}"
  done
# The answered form, cut after the set-up and a few requests at a time.
setup_end=$(grep -m 1 -n 'OSA_Client_TargetNotify' "$work/answered.txt" | cut -d: -f1)
answered_total=$(wc -l <"$work/answered.txt")
for ((start = setup_end + 1; start <= answered_total; start += 40)); do
  k=$((k + 1))
  {
    printf '\x00\x00\x00'
    head -n "$setup_end" "$work/answered.txt"
    sed -n "${start},$((start + 39))p" "$work/answered.txt"
  } >"$work/fuzz_cmd_parser/corpus/answered$k"
done

# A dictionary of the protocol's member names and methods, quoted as they appear in messages.
cat "$work"/recordings/*.rec os_aware/command_handlers/osa_handler_keys.h os_aware/command_registry/osa_commands.cpp |
  grep -o '"[A-Za-z_][A-Za-z0-9_]*"' | sort -u |
  sed 's/"/\\"/g; s/.*/"&"/' >"$work/protocol.dict"

# Remote protocol streams: QEMU's replies at a stop, acks, a notification, run-length.
printf '\x05+$PacketSize=1000;qXfer:features:read+#92+$T05thread:01;#07' >"$work/fuzz_rsp_packet/corpus/stop"
printf '\x00%%Stop:T05#99$0* #7a-+\x03$l}]#46$OK#9a' >"$work/fuzz_rsp_packet/corpus/mixed"
# GDB's side of rimu-gdbserver: the packets of a connection and a stop (checksums unchecked).
printf '\x03+$qSupported:multiprocess+;xmlRegisters=i386#6a$QStartNoAckMode#b0$Hgp0.0#ad$qXfer:features:read:target.xml:0,ffb#79$?#3f$qXfer:threads:read::0,ffb#00$Hgp1.1#00$g#67$p1a#c2$m1000,40#00$qRcmd,72696d75207461736b73#00$vCont;s:p1.1;c:p1.-1#00$D;1#00' >"$work/fuzz_gdb_server/corpus/connect"

echo "== fuzzing ${targets[*]} for ${seconds} s each"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
pids=()
for t in "${targets[@]}"; do
  dict=()
  [ "$t" = fuzz_record_line ] || [ "$t" = fuzz_rsp_packet ] || [ "$t" = fuzz_gdb_server ] ||
    dict=(-dict="$work/protocol.dict")
  "$build/fuzz/$t" "$work/$t/corpus" "${dict[@]}" -max_total_time="$seconds" -timeout=20 -max_len=16384 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/$t/" \
    >"$work/$t.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$work/$t.log" | grep -Eo '[0-9]+$' || true)
    echo "$t: passed (${runs:-?} runs)"
  else
    failed=1
    echo "$t: FAILED; log $work/$t.log, input(s):" $(ls "$work/$t"/crash-* "$work/$t"/leak-* \
      "$work/$t"/timeout-* "$work/$t"/oom-* 2>/dev/null || true)
    grep -E 'ERROR|SUMMARY|runtime error|fuzz_' "$work/$t.log" | head -n 20 || true
  fi
done
exit $failed
