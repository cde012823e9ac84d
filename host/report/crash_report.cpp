// A crash report's content as one JSON document, from a session's report and the program.
#include "host/report/crash_report.h"

#include "host/view/kernel_checks.h"
#include "host/view/os_view.h"
#include "host/program/hex_text.h"
#include "host/report/crash_signature.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace rimuhost {

namespace {

// Lines of source shown on each side of the faulting line.
constexpr int kSourceContext = 4;
// Frames of each task's backtrace.
constexpr size_t kBacktraceFrames = 32;
// The check rules that say a task's stack overflowed.
constexpr const char *kOverflowRules[] = {"sp_overflow", "stack_filled_to_start"};

// Turns empty text into JSON null, so a reader of the report can tell an absent function, file or
// time from real text.
Json nullIfEmpty(const std::string &text) {
    return text.empty() ? Json(nullptr) : Json(text);
}

// A backtrace with each frame's source place: a frame further out is at its return address,
// so its line is that of the call (the byte before); after an exception entry the frame's pc
// is the interrupted instruction itself.
Json backtraceJson(const std::vector<StackFrame> &frames, const SourceLines &lines) {
    Json out = Json::array();
    for (size_t f = 0; f < frames.size(); ++f) {
        const StackFrame &frame = frames[f];
        // The newest frame holds the current pc, and a frame whose inner neighbour has an empty
        // procedure is taken as the interrupted one, so both are looked up as they are. Other
        // frames go one byte back: a return address of 0x08000124 is looked up as 0x08000123,
        // which still lies in the call even when the call ends its source line. A pc of 0 is left
        // alone, as there is no byte before it. The "pc" member below keeps the unadjusted value.
        bool exact = f == 0 || frames[f - 1].procedure.empty();
        SourcePlace place = lines.place(exact || frame.pc == 0 ? frame.pc : frame.pc - 1);
        Json j = Json::object();
        j["pc"] = hex32(frame.pc);
        j["function"] = nullIfEmpty(frame.procedure);
        j["file"] = nullIfEmpty(place.file);
        j["line"] = place.line == 0 ? Json(nullptr) : Json(place.line);
        out.push_back(std::move(j));
    }
    return out;
}

// Scans the rows of one table for a matching "id" and returns the first match, or null when the
// table, its rows or the id is absent. The pointer refers into objects, so it is valid only while
// objects stays alive and unchanged.
const Json *rowById(const Json &objects, const char *table, const std::string &id) {
    const Json *t = findMember(objects, table);
    const Json *rows = t == nullptr ? nullptr : findMember(*t, "rows");
    if (rows == nullptr || !rows->is_array()) {
        return nullptr;
    }
    for (const Json &row : *rows) {
        std::string rowId;
        if (getText(row, "id", &rowId) && rowId == id) {
            return &row;
        }
    }
    return nullptr;
}

bool isOverflowRule(const std::string &rule) {
    for (const char *r : kOverflowRules) {
        if (rule == r) {
            return true;
        }
    }
    return false;
}

// Reads a number through getInteger and gives the fallback when that fails, so the caller picks a
// value that makes its own test come out harmless.
int64_t integerOr(const Json &row, const char *key, int64_t fallback) {
    int64_t value = 0;
    return getInteger(row, key, &value) ? value : fallback;
}

// Copies the stack columns, with null for those the row lacks, and decides overflow from two
// sources: a finding that names an overflow rule, or the numbers themselves.
Json stackJson(const Json &row, bool overflowFound) {
    Json stack = Json::object();
    stack["start"] = row.value("stack_start", Json(nullptr));
    stack["size"] = row.value("stack_size", Json(nullptr));
    stack["used"] = row.value("stack_used", Json(nullptr));
    stack["peak"] = row.value("stack_peak", Json(nullptr));
    int64_t size = integerOr(row, "stack_size", -1);
    // A missing size reads as -1 and turns this test off; a missing use or peak reads as 0 and
    // cannot exceed the size. With a size of 1024, a peak of 1024 is a full stack but no overflow,
    // while 1028 is one.
    bool beyond = size > 0 && (integerOr(row, "stack_used", 0) > size ||
                               integerOr(row, "stack_peak", 0) > size);
    stack["overflow"] = overflowFound || beyond;
    return stack;
}

// Builds one entry for each row of the "tasks" table, in row order, joining it with the mutex
// table, the findings and an unwound backtrace. A missing table or rows that are not an array give
// an empty array, not an error.
Json tasksJson(const Inferior &target, const CallFrameUnwinder &unwinder, const SourceLines &lines,
               const SessionReport &report, const Json &objects, ReportDetail detail) {
    Json out = Json::array();
    const Json *tasks = findMember(objects, "tasks");
    const Json *rows = tasks == nullptr ? nullptr : findMember(*tasks, "rows");
    if (rows == nullptr || !rows->is_array()) {
        return out;
    }
    const Json *findings = findMember(*tasks, "findings");
    for (size_t r = 0; r < rows->size(); ++r) {
        const Json &row = (*rows)[r];
        Json task = Json::object();
        std::string id;
        getText(row, "id", &id);
        task["id"] = row.value("id", Json(nullptr));
        task["name"] = row.value("name", Json(nullptr));
        task["status"] = row.value("status", Json(nullptr));
        task["priority"] = row.value("priority", Json(nullptr));
        Json pended = row.value("pended_on", Json(nullptr));
        task["pended_on"] = pended;
        // A task waiting for a mutex waits for the mutex's owner.
        std::string pendedId;
        // Only an object with an "id" is looked up, and only among the mutexes, so a task waiting
        // for another kind of object, or for nothing, gets a null holder.
        const Json *mutex = pended.is_object() && getText(pended, "id", &pendedId)
                                ? rowById(objects, "mutexes", pendedId)
                                : nullptr;
        task["holder"] = mutex == nullptr ? Json(nullptr) : mutex->value("owner", Json(nullptr));
        // The ids are compared as text, so hex32 must spell an id just as the row does. An
        // unanswered current task or an id of 0 marks no task as crashed.
        task["crashed"] = report.currentTask.answered && report.currentTask.id != 0 &&
                          hex32(report.currentTask.id) == id;
        Json texts = Json::array();
        bool overflow = false;
        if (findings != nullptr && findings->is_array()) {
            for (const Json &finding : *findings) {
                // Findings refer to tasks by row index, not by id. The start value of -1 equals no
                // index, so a finding without a row is attached to no task.
                int64_t findingRow = -1;
                if (getInteger(finding, "row", &findingRow) &&
                    findingRow == static_cast<int64_t>(r)) {
                    texts.push_back(finding.value("text", ""));
                    overflow = overflow || isOverflowRule(finding.value("rule", ""));
                }
            }
        }
        task["stack"] = stackJson(row, overflow);
        task["findings"] = std::move(texts);
        // Base 16 accepts the id with or without a 0x prefix; an empty id gives 0.
        uint64_t taskId = std::strtoull(id.c_str(), nullptr, 16);
        // The short report still lists every task with its stack and findings, but unwinds only
        // the crashed one. "crashed" must therefore be set before this point.
        if (detail != ReportDetail::Full && !task["crashed"].get<bool>()) {
            task["backtrace"] = Json::array();
            out.push_back(std::move(task));
            continue;
        }
        task["backtrace"] = backtraceJson(
            unwindTaskContext(target, unwinder, taskRegistersOf(report, taskId), kBacktraceFrames),
            lines);
        out.push_back(std::move(task));
    }
    return out;
}

Json faultSection(const FaultReport &fault, const SourceLines &lines, ReportDetail detail) {
    Json view = faultJson(fault);
    Json out = Json::object();
    out["exception"] = view["exception"];
    out["kind"] = nullptr; // the signature's kind, filled in with it
    Json bits = Json::array();
    for (const FaultStatusRegister &reg : fault.status) {
        // bitNames and meanings are parallel lists: the same index must name a bit and its meaning
        // in both.
        for (size_t b = 0; b < reg.bitNames.size(); ++b) {
            Json bit = Json::object();
            bit["register"] = reg.name;
            bit["bit"] = reg.bitNames[b];
            bit["meaning"] = reg.meanings[b];
            bits.push_back(std::move(bit));
        }
    }
    out["bits"] = std::move(bits);
    Json status = Json::object();
    for (const FaultStatusRegister &reg : fault.status) {
        // A register that could not be read is null, which keeps it apart from one that was read
        // as zero.
        status[reg.name] = reg.read ? Json(hex32(reg.value)) : Json(nullptr);
    }
    out["status"] = std::move(status);
    out["task"] = view["task"];
    Json frames = backtraceJson(fault.frames, lines);
    // Points into frames, so every use of it has to come before frames is moved into the result
    // below. It is null when nothing was unwound, and then function, file and line are null too.
    const Json *first = frames.empty() ? nullptr : &frames[0];
    out["function"] = first == nullptr ? Json(nullptr) : (*first)["function"];
    out["file"] = first == nullptr ? Json(nullptr) : (*first)["file"];
    out["line"] = first == nullptr ? Json(nullptr) : (*first)["line"];
    Json source = Json::array();
    if (detail == ReportDetail::Full && first != nullptr && (*first)["line"].is_number_integer()) {
        int line = (*first)["line"].get<int>();
        for (const SourceLine &text :
             lines.around((*first)["file"].get<std::string>(), line, kSourceContext)) {
            Json j = Json::object();
            j["line"] = text.number;
            j["text"] = text.text;
            j["current"] = text.number == line;
            source.push_back(std::move(j));
        }
    }
    out["source"] = std::move(source);
    out["backtrace"] = std::move(frames);
    out["notes"] = fault.notes;
    return out;
}

// Every object table but the tasks, with its columns' titles, for the page's tables.
Json objectsSection(const SessionReport &report, const Json &objects) {
    Json out = Json::object();
    for (const ObjectTable &table : report.tables) {
        // The null test must come first, since the key is read through type. Tasks are left out
        // because tasksJson gives them their own section.
        if (table.type == nullptr || std::string(table.type->key) == "tasks") {
            continue;
        }
        const Json *view = findMember(objects, table.type->key);
        if (view == nullptr) {
            continue;
        }
        Json t = Json::object();
        t["title"] = table.title;
        Json columns = Json::array();
        for (size_t c = 0; c < table.type->columnCount; ++c) {
            Json column = Json::object();
            column["key"] = table.type->columns[c].key;
            column["title"] = table.type->columns[c].header;
            columns.push_back(std::move(column));
        }
        t["columns"] = std::move(columns);
        // The defaults keep the shape steady: rows and findings are arrays even when the view has
        // none, and "broken" is null.
        t["rows"] = view->value("rows", Json::array());
        t["findings"] = view->value("findings", Json::array());
        t["broken"] = view->value("broken", Json(nullptr));
        out[table.type->key] = std::move(t);
    }
    return out;
}

} // namespace

// Formats in UTC, which the trailing Z states, so the host's time zone does not matter: 0 gives
// "1970-01-01T00:00:00Z".
std::string reportTime(long long secondsSince1970) {
    std::time_t t = static_cast<std::time_t>(secondsSince1970);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

Json crashReportJson(const Inferior &target, const CallFrameUnwinder &unwinder,
                     const SourceLines &lines, const SessionReport &report,
                     const ReportOrigin &origin, ReportDetail detail) {
    Json kernel = kernelViewJson(report);
    // A reference into kernel, not a copy, so kernel has to outlive the sections built from it.
    const Json &objects = kernel["objects"];
    // Fetched once and used twice, so the fault analysis and the "registers" section show the same
    // values.
    std::vector<std::pair<int, uint64_t>> crashedRegisters =
        taskRegistersOf(report, report.currentTask.id);
    FaultReport fault = analyseFault(target, unwinder, report.currentTask, crashedRegisters);

    Json doc = Json::object();
    doc["schema"] = kCrashReportSchema;
    doc["signature"] = nullptr; // made from the rest below
    Json program = Json::object();
    program["path"] = origin.programPath;
    program["identity"] = origin.programIdentity;
    doc["program"] = std::move(program);
    Json memory = Json::object();
    memory["source"] = origin.sourceKind;
    memory["path"] = origin.sourcePath;
    memory["time"] = nullIfEmpty(origin.sourceTime);
    doc["memory"] = std::move(memory);
    doc["fault"] = faultSection(fault, lines, detail);
    doc["tasks"] = tasksJson(target, unwinder, lines, report, objects, detail);
    doc["wait_for"] = kernel["waits"]; // the JSON view's graph, as rimu-view --waits --json has it
    doc["objects"] = objectsSection(report, objects);
    // The findings of the whole check, while those under tasks and objects come from the kernel
    // view's tables.
    doc["findings"] = checkJson(report)["findings"];
    Json registers = Json::object();
    for (const auto &[number, value] : crashedRegisters) {
        registers[std::string(hostRegisterName(number))] = hex32(value);
    }
    doc["registers"] = std::move(registers);
    Json notes = Json::array();
    for (const std::string &note : report.notes) {
        notes.push_back(note);
    }
    doc["notes"] = std::move(notes);
    doc["tool"] = origin.tool;

    // Has to run after the other sections are filled in, because it works from the finished
    // document. Its kind then replaces the null that faultSection left, and the signature replaces
    // the null set at the top.
    CrashSignature signature = crashSignature(doc);
    doc["fault"]["kind"] = signature.kind;
    doc["signature"] = signatureJson(signature);
    return doc;
}

} // namespace rimuhost
