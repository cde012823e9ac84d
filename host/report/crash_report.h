// A crash report's content from one stop or dump: the program, where the memory came from, the
// fault, every task with its stack and backtrace, the kernel objects, the checks' findings and
// the crashed task's registers, as one JSON document (the page is drawn from it).
#pragma once

#include "host/crash/fault_view.h"
#include "host/elf/call_stack.h"
#include "host/wire/host_json.h"
#include "host/session/session.h"
#include "host/program/inferior.h"
#include "host/report/source_lines.h"

#include <string>

namespace rimuhost {

// The document's schema name; a reader checks it before anything else.
inline constexpr const char *kCrashReportSchema = "rimu-crash-report-1";

// What the report says about the program and the memory source, from the caller.
struct ReportOrigin {
    std::string programPath;
    std::string programIdentity; // dumpIdentityText of the program ("sections sha256 ...")
    std::string sourceKind;      // "core file", "raw images", "GDB stub"
    std::string sourcePath;      // the dump's file or folder, or the stub's peer
    std::string sourceTime;      // when the memory was saved (a dump's modification time) or read
    std::string tool;            // "rimu-view 1.0"
};

// The document, by its members in order:
//   "schema", "signature" (see crash_signature.h), "program" {"path", "identity"},
//   "memory" {"source", "path", "time"},
//   "fault" {"exception" {"number", "name"} | null, "kind", "bits" [{"register", "bit",
//     "meaning"}], "status" {CFSR..: "0x..." | null}, "task" {"id", "name"} | null,
//     "function", "file", "line", "source" [{"line", "text", "current"}], "notes"},
//   "tasks" [{"id", "name", "status", "priority", "pended_on" {"id", "name"} | null,
//     "holder" {"id", "name"} | null, "crashed", "stack" {"start", "size", "used", "peak",
//     "overflow"}, "findings" [text], "backtrace" [{"pc", "function", "file", "line"}]}],
//   "wait_for": the wait-for graph {"nodes", "edges", "chains", "cycles", "inversions",
//     "findings"}, the "waits" member of the JSON view (rimu-view --waits --json),
//   "objects" {key: {"title", "columns" [{"key", "title"}], "rows" [...], "findings" [...]}}
//     for every table but the tasks,
//   "findings" [{"table", "rule", "text", "row", "column"}] (the kernel check),
//   "registers" {name: "0x..."} of the crashed task, "notes" [text].
// How much a report holds: everything, or what its signature and a triage line need (the
// crashed task's backtrace, no other task's and no source lines; nothing is read but the
// program and the memory source).
enum class ReportDetail { Full, Signature };

// unwinder and lines are the program's; report the session's (runSession with allRegisters;
// without, the registers are pc, sp and lr).
Json crashReportJson(const Inferior &target, const CallFrameUnwinder &unwinder,
                     const SourceLines &lines, const SessionReport &report,
                     const ReportOrigin &origin, ReportDetail detail = ReportDetail::Full);

// "2027-01-05T03:30:00Z" for a time in seconds since 1970.
std::string reportTime(long long secondsSince1970);

} // namespace rimuhost
