// The one-dump step of triage: a dump matched to its program, shown and reported.
#include "host/report/dump_triage.h"

#include "host/access/core_access.h"
#include "host/access/raw_image_access.h"
#include "host/elf/program_loader.h"
#include "host/link/in_process_link.h"
#include "host/service/service_engine.h"
#include "host/session/session.h"
#include "host/real/real_inferior.h"
#include "host/report/crash_report.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace rimuhost {

namespace {

// The plugin asks for the newest frame and the one further out, as rimu-view answers it.
constexpr size_t kFramesAsked = 2;
// Its presence makes a folder a raw dump, and its modification time is the time a raw dump's
// report gives.
constexpr const char *kRegistersFile = "regs.txt";
// rawImagesOf compares and cuts the last 4 characters of a name, so a suffix of another length
// needs those numbers changed too.
constexpr const char *kImageSuffix = ".bin";

// The raw images of a folder: every ADDRESS.bin, by address.
bool rawImagesOf(const std::string &folder, std::vector<RawImage> *out, std::string *error) {
    // Given an error code, the iterator reports a folder it cannot open through failed instead of
    // throwing; the loop body then does not run and the check below it answers.
    std::error_code failed;
    for (const auto &entry : std::filesystem::directory_iterator(folder, failed)) {
        std::string name = entry.path().filename().string();
        // A name of exactly ".bin" is passed over because no address stands before the suffix;
        // regs.txt is passed over here too.
        if (name.size() <= 4 || name.compare(name.size() - 4, 4, kImageSuffix) != 0) {
            continue;
        }
        RawImage image;
        // "0x20000000.bin" in folder d becomes "0x20000000:d/0x20000000.bin", an address and a
        // path joined by a colon.
        std::string argument = name.substr(0, name.size() - 4);
        argument += ':';
        argument += entry.path().string();
        // One .bin file with a bad name refuses the whole folder; the parser's message is replaced
        // by one that names the folder and the file.
        if (!parseRawImageArgument(argument, &image, error)) {
            *error = folder;
            *error += ": " + name + " is not named by its address (0x20000000.bin)";
            return false;
        }
        out->push_back(image);
    }
    // Tested before the empty list, or an unreadable folder would be reported as one without
    // images.
    if (failed) {
        *error = folder + ": cannot be read (" + failed.message() + ")";
        return false;
    }
    if (out->empty()) {
        *error = folder + " holds no raw image (ADDRESS.bin)";
        return false;
    }
    // A directory is listed in no specified order; sorting by address makes the list the same from
    // run to run.
    std::sort(out->begin(), out->end(),
              [](const RawImage &a, const RawImage &b) { return a.addr < b.addr; });
    return true;
}

// Gives the caller an opened dump to own, or null with the reason in *error; a reader that failed
// to open is destroyed here.
std::unique_ptr<DumpAccess> openDump(const std::string &path, DumpFormat format,
                                     std::string *error) {
    if (format == DumpFormat::Core) {
        auto core = std::make_unique<CoreAccess>();
        return core->open(path, error) ? std::move(core) : nullptr;
    }
    std::vector<RawImage> images;
    if (!rawImagesOf(path, &images, error)) {
        return nullptr;
    }
    auto raw = std::make_unique<RawImageAccess>();
    return raw->open(images, (std::filesystem::path(path) / kRegistersFile).string(), error)
               ? std::move(raw)
               : nullptr;
}

// An empty string when the file's status cannot be had, so a missing time does not stop the
// report.
std::string modificationTime(const std::string &path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return "";
    }
    return reportTime(static_cast<long long>(info.st_mtime));
}

} // namespace

// Both questions take an error code, so a path that is missing or cannot be examined answers false
// and does not throw.
bool isRawDumpFolder(const std::string &path) {
    std::error_code failed;
    return std::filesystem::is_directory(path, failed) &&
           std::filesystem::exists(std::filesystem::path(path) / kRegistersFile, failed);
}

// Fills the members in order: the file, its identity, the target loaded from it, then the unwinder
// and the lines. A refusal returns midway with the object partly filled, which is why addProgram
// drops it.
bool TriageProgram::open(const std::string &elfPath, std::string *error) {
    path_ = elfPath;
    DumpIdentity identity;
    // The image's refusals come first, in its words, then the loader's.
    std::string unusable;
    // The loader's refusal waits in unusable while the image and the identity are checked, as
    // their errors are reported before it.
    const bool opened = file_.open(elfPath, &unusable);
    if (!file_.imageRead()) {
        *error = file_.imageError();
        return false;
    }
    if (!programIdentity(file_.image(), &identity, error)) {
        return false;
    }
    if (!opened) {
        *error = unusable;
        return false;
    }
    if (!loadProgram(file_, &target_, error)) {
        return false;
    }
    // file_ is declared before both readers and so is destroyed after them.
    unwinder_.open(file_);
    lines_.open(file_);
    identityText_ = dumpIdentityText(identity);
    setRealInferiorFacts(target_, true);
    return true;
}

// The list changes only when the program opened. Its elements are pointers, so growth of the
// vector does not move a TriageProgram that others point into.
bool DumpTriage::addProgram(const std::string &elfPath, std::string *error) {
    auto program = std::make_unique<TriageProgram>();
    if (!program->open(elfPath, error)) {
        return false;
    }
    programs_.push_back(std::move(program));
    return true;
}

// Though const, this attaches the dump to the matched program's own target_ through a pointer, so
// two calls that match the same program must not overlap.
TriageOutcome DumpTriage::triage(const std::string &dumpPath, const std::string &tool,
                                 bool fullReport) const {
    TriageOutcome out;
    out.dumpPath = dumpPath;
    // Whatever is not a folder with regs.txt is taken for a core file, a path that does not exist
    // included; opening it then gives the reason.
    out.format = isRawDumpFolder(dumpPath) ? DumpFormat::Raw : DumpFormat::Core;
    std::unique_ptr<DumpAccess> access;
    TriageProgram *program = nullptr;
    std::string firstRefusal;
    for (const auto &candidate : programs_) {
        std::string error;
        // Opened afresh for each candidate, so a program that was refused leaves nothing in the
        // dump tried with the next one.
        std::unique_ptr<DumpAccess> dump = openDump(dumpPath, out.format, &error);
        if (!dump) {
            out.reason = error; // the dump itself cannot be read: no program will do
            return out;
        }
        if (dump->addProgram(candidate->file_.image(), &error)) {
            access = std::move(dump);
            program = candidate.get();
            break;
        }
        if (firstRefusal.empty()) {
            firstRefusal = error;
        }
    }
    // A lone program's refusal is given as it is; with three the reason reads "belongs to none of
    // the 3 programs (...)", with the first one's refusal in the brackets.
    if (!access) {
        out.reason = programs_.size() == 1
                         ? firstRefusal
                         : "belongs to none of the " + std::to_string(programs_.size()) +
                               " programs (" + firstRefusal + ")";
        return out;
    }
    out.programPath = program->path_;
    Inferior &target = program->target_;
    access->setUnwinder([program](MachineAccess &cpu) {
        return program->unwinder_.unwind(program->target_, cpu, kFramesAsked);
    });
    // The target borrows the access, which this function owns; the pointer is taken back before
    // the return.
    target.setAccess(access.get());

    ServiceEngine engine(&target, EngineSettings());
    InProcessLink link(&engine, linkedPluginEntries());
    link.activate("rimu-triage");
    SessionOptions options;
    options.pluginPath = "rimu-triage";
    options.allRegisters = fullReport;
    options.stopCache = true; // one stop: the plugin may keep what it reads again and again
    SessionReport session;
    // The TargetInit status is looked at only after a session that behaved, so misbehaviour is the
    // reason given first.
    bool behaved = runSession(link, target, options, &session);
    if (!behaved) {
        out.reason = "the plugin misbehaved on this dump: " + link.misbehaviour();
    } else if (session.targetInitStatus != 0) {
        out.reason = "the plugin cannot show the kernel in this dump (TargetInit answered " +
                     std::to_string(session.targetInitStatus) + ")";
    } else {
        // Made while the dump is still attached, since the report is built from the target as well
        // as from the session.
        ReportOrigin origin;
        origin.programPath = program->path_;
        origin.programIdentity = program->identityText_;
        origin.sourceKind = out.format == DumpFormat::Core ? "core file" : "raw images";
        origin.sourcePath = dumpPath;
        origin.sourceTime =
            modificationTime(out.format == DumpFormat::Core
                                 ? dumpPath
                                 : (std::filesystem::path(dumpPath) / kRegistersFile).string());
        origin.tool = tool;
        out.report = crashReportJson(target, program->unwinder_, program->lines_, session, origin,
                                     fullReport ? ReportDetail::Full : ReportDetail::Signature);
        out.read = true;
    }
    // The three outcomes above all pass here. The program stays for the next dump while access is
    // destroyed on return, so its target must not keep the pointer.
    target.setAccess(nullptr);
    return out;
}

Json triageLine(const TriageOutcome &outcome) {
    Json line = Json::object();
    line["dump"] = outcome.dumpPath;
    line["format"] = outcome.format == DumpFormat::Core ? "core" : "raw";
    line["program"] = outcome.read ? Json(outcome.programPath) : Json(nullptr);
    // Stands in for both parts when there is no report. The references below bind without a copy,
    // so it has to live as long as they do.
    const Json none;
    const Json &signature = outcome.read ? outcome.report["signature"] : none;
    const Json &fault = outcome.read ? outcome.report["fault"] : none;
    // signature and fault are null for an unread dump, so their members are looked up only under
    // outcome.read.
    line["signature"] = outcome.read ? signature["id"] : Json(nullptr);
    line["title"] = outcome.read ? signature["title"] : Json(nullptr);
    line["kind"] = outcome.read ? signature["kind"] : Json(nullptr);
    line["task"] = outcome.read ? signature["task"] : Json(nullptr);
    // The place is the fault's own: the signature writes "?" for a function that is not text,
    // while this keeps what the report holds.
    line["function"] = outcome.read ? fault["function"] : Json(nullptr);
    line["file"] = outcome.read ? fault["file"] : Json(nullptr);
    line["line"] = outcome.read ? fault["line"] : Json(nullptr);
    line["frames"] = outcome.read ? signature["frames"] : Json(nullptr);
    // The number of findings, not their texts: 0 means a dump that was read and had none, null one
    // that was not read.
    line["findings"] = outcome.read ? Json(outcome.report["findings"].size()) : Json(nullptr);
    line["error"] = outcome.read ? Json(nullptr) : Json(outcome.reason);
    return line;
}

} // namespace rimuhost
