// The crash report of a program opened by RealInferior.
#include "host/report/real_report.h"

#include "host/dump/core_dump.h"
#include "host/dump/program_image.h"
#include "host/report/crash_report.h"
#include "host/report/source_lines.h"

#include <sys/stat.h>

#include <ctime>

namespace rimuhost {

namespace {

// When the memory was saved: a dump's file time; a live target's memory is read now.
std::string sourceTime(const RealInferiorSource &source) {
    std::string file = !source.corePath.empty()        ? source.corePath
                       : !source.registersPath.empty() ? source.registersPath
                                                       : "";
    struct stat info {};
    if (!file.empty() && stat(file.c_str(), &info) == 0) {
        return reportTime(static_cast<long long>(info.st_mtime));
    }
    return reportTime(static_cast<long long>(std::time(nullptr)));
}

std::string sourcePath(const RealInferiorSource &source) {
    if (!source.corePath.empty()) {
        return source.corePath;
    }
    if (source.ram.empty()) {
        return source.remote;
    }
    std::string out;
    for (const std::string &image : source.ram) {
        out += image + " ";
    }
    return out + "with " + source.registersPath;
}

} // namespace

bool realInferiorReport(RealInferior &real, const RealInferiorSource &source,
                        const SessionReport &session, const std::string &tool, Json *out,
                        std::string *error) {
    // The program's file RealInferior opened, read once for the lines and the identity too.
    SourceLines lines;
    lines.open(real.program());
    ProgramFacts program;
    if (!readProgramFacts(real.program().image(), &program, error)) {
        return false;
    }
    ReportOrigin origin;
    origin.programPath = source.elfPath;
    origin.programIdentity = dumpIdentityText(program.identity);
    origin.sourceKind = !source.corePath.empty() ? "core file"
                        : !source.ram.empty()    ? "raw images"
                                                 : "GDB stub";
    origin.sourcePath = sourcePath(source);
    origin.sourceTime = sourceTime(source);
    origin.tool = tool;
    *out = crashReportJson(real.target(), real.unwinder(), lines, session, origin);
    return true;
}

} // namespace rimuhost
