// The rimu-triage command: many crash dumps read in parallel, grouped by signature, summarised
// as an HTML page with one example report per signature and as one JSON line per dump.
#include "host/cli/command_line.h"
#include "host/cli/exit_status.h"
#include "host/report/dump_triage.h"
#include "host/report/report_html.h"
#include "host/report/triage_groups.h"

#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using rimuhost::Json;
namespace fs = std::filesystem;

using rimuhost::kExitBadProgram;
using rimuhost::kExitFileUnusable;
using rimuhost::kExitOk;
using rimuhost::kExitUsage;

// Sorts crash dumps into groups by signature, in a map step and a grouping step that can also run
// as separate commands. The map step forks worker processes that analyse one dump at a time and
// send back one JSON line for each; the grouping step feeds such lines to TriageGroups and writes
// the summary from it. Because text lines are what passes between the steps, a full run and --map
// followed by --combine go through the same grouping code. The programs must be loaded before the
// workers are forked, since these inherit them. Grouping and file output stay in the parent
// process.
const char kTool[] = "rimu-triage 1.0";

// jobs is 0 while no count was given; parseOptions then fills in the number of cores. out may stay
// empty with --map alone, which prints to standard output.
struct Settings {
    std::vector<std::string> elfs;
    std::string out;
    long jobs = 0;
    bool map = false;
    bool combine = false;
    std::vector<std::string> inputs;
};

// These codes tie a row of kOptions to its case in parseOptions, so a new option needs an entry in
// both.
enum OptionCode { kOptElf, kOptOut, kOptJobs, kOptMap, kOptCombine };

const rimuhost::OptionEntry kOptions[] = {
    {"elf", "ELF", "a program the dumps may come from; may be repeated", kOptElf},
    {"out", "DIR", "where the summary goes (made if missing)", kOptOut},
    {"jobs", "N", "dumps read at once, each in a process of its own (default: the cores)",
     kOptJobs},
    {"map", nullptr,
     "only the map step: one JSON line per dump on standard output, for a\n"
     "batch engine or xargs -P; no summary",
     kOptMap},
    {"combine", nullptr,
     "only the grouping step: LINES are files of the map steps' JSON lines;\n"
     "the example reports are made again from the dumps they name",
     kOptCombine},
};

const rimuhost::ExitStatusText kStatuses[] = {
    {kExitOk, "the dumps were sorted (dumps that could not be read are rows of the summary, not "
              "failures)"},
    {kExitUsage, "a usage error"},
    {kExitBadProgram, "an ELF cannot be used"},
    {kExitFileUnusable, "DIR or a file in it cannot be written, or a LINES file cannot be read"},
};

// The file names in this text are written out by hand: main creates dumps.jsonl and writeSummary
// the others, so a rename there has to be repeated here.
const rimuhost::CommandDescription kCommand = {
    "rimu-triage",
    "rimu-triage 1.0, crash triage of rimu programs\n",
    "Usage: rimu-triage --elf ELF [--elf ELF ...] --out DIR [options] DUMP... | FOLDER...\n"
    "       rimu-triage --elf ELF [--elf ELF ...] --map [options] DUMP... | FOLDER...\n"
    "       rimu-triage --elf ELF [--elf ELF ...] --combine --out DIR LINES...\n"
    "Reads crash dumps of rimu programs, groups them by crash signature (the fault kind, the\n"
    "faulting function and the crashed task's backtrace, and the program) and says how often\n"
    "each crash happened.\n"
    "\n"
    "A dump is an ELF core file (rimu dump, gcore), or a folder of raw images: one ADDRESS.bin\n"
    "per image (0x20000000.bin) and regs.txt, the CPU's registers as GDB's info all-registers\n"
    "prints them. A FOLDER given is searched for dumps; every other file in it counts as a dump\n"
    "and is listed with its reason when it is none. Each dump is matched to the ELF it was made\n"
    "from (its identity note or its copy of the program's bytes).\n"
    "\n"
    "Writes, in DIR: summary.html (per signature the count, the crash, the task and function,\n"
    "the first and last dump, a link to an example's report; then the dumps that could not be\n"
    "read, with their reasons), summary.json (the same), dumps.jsonl (one JSON line per dump)\n"
    "and reports/SIGNATURE.html and .json (one example's crash report per signature).\n"
    "\n"
    "Options:\n",
    kOptions,
    std::size(kOptions),
    17,
    kStatuses,
    std::size(kStatuses),
    "",
    true,
};

int usageError(const std::string &text) {
    return rimuhost::usageError(kCommand, text);
}

// Returns -1 to go on, else the exit status to end with at once. The checks on combinations come
// after the loop, so the order of the options on the command line does not matter.
int parseOptions(int argc, char **argv, Settings *s) {
    std::vector<rimuhost::GivenOption> given;
    if (int early = rimuhost::parseCommandLine(kCommand, argc, argv, &given, &s->inputs);
        early >= 0) {
        return early;
    }
    for (const rimuhost::GivenOption &option : given) {
        switch (option.code) {
        case kOptElf:
            s->elfs.push_back(option.value);
            break;
        case kOptOut:
            s->out = option.value;
            break;
        // 0 is refused here, which leaves it free to mean "not given" further down.
        case kOptJobs:
            if (!rimuhost::parseCount(option.value.c_str(), 1, 1024, &s->jobs)) {
                return usageError("--jobs needs a count from 1 to 1024");
            }
            break;
        case kOptMap:
            s->map = true;
            break;
        case kOptCombine:
            s->combine = true;
            break;
        default:
            break;
        }
    }
    if (s->elfs.empty()) {
        return usageError("name the programs the dumps come from (--elf ELF)");
    }
    if (s->map && s->combine) {
        return usageError("--map and --combine are the two halves of a run: give one");
    }
    // The map step writes no files of its own, so it is the one form that goes without --out.
    if (!s->map && s->out.empty()) {
        return usageError("name the folder the summary goes to (--out DIR)");
    }
    if (s->inputs.empty()) {
        return usageError(s->combine ? "name the files of JSON lines to combine"
                                     : "name the dumps or folders of dumps");
    }
    // hardware_concurrency may answer 0 when the number of cores is unknown; one worker is used
    // then.
    if (s->jobs == 0) {
        unsigned cores = std::thread::hardware_concurrency();
        s->jobs = cores == 0 ? 1 : static_cast<long>(cores);
    }
    return -1;
}

// Every dump the inputs name, sorted by path: a raw image folder is one dump, any other folder
// is searched, and every other file is a dump (or a row saying why it is none).
std::vector<std::string> collectDumps(const std::vector<std::string> &inputs) {
    std::vector<std::string> out;
    for (const std::string &input : inputs) {
        std::error_code failed;
        // A path that does not exist is no directory either, so it is listed as a dump and ends up
        // as a row with a reason instead of stopping the run.
        if (!fs::is_directory(input, failed) || rimuhost::isRawDumpFolder(input)) {
            out.push_back(input);
            continue;
        }
        fs::recursive_directory_iterator walk(input, failed), end;
        for (; !failed && walk != end; walk.increment(failed)) {
            std::string path = walk->path().string();
            if (walk->is_directory(failed)) {
                if (rimuhost::isRawDumpFolder(path)) {
                    // The folder is one dump as a whole. Without turning off the descent, its
                    // images and regs.txt would be listed again as dumps of their own.
                    out.push_back(path);
                    walk.disable_recursion_pending();
                }
            } else {
                out.push_back(path);
            }
        }
        // The paths found before the walk failed stay in the list.
        if (failed) {
            out.push_back(input); // its row says it cannot be read
        }
    }
    // unique removes equal neighbours, so the sort has to come first. Giving both d and d/a.core
    // finds d/a.core twice and keeps it once. Paths are compared as text: ./d/a.core and d/a.core
    // stay two dumps.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// One write may take just part of the text, so the loop goes on from done until the rest is out.
// An interrupted call is repeated; any other failure, or a write of 0 bytes, gives false, with
// part of the text possibly sent.
bool writeAll(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// A line of progress on standard error when it is a terminal, redrawn ten times a second.
class ProgressBar {
  public:
    // With standard error sent to a file or pipe the bar stays off, which keeps carriage returns
    // and escape sequences out of logs.
    explicit ProgressBar(size_t total) : total_(total), enabled_(isatty(STDERR_FILENO) == 1) {}
    void update(size_t done, size_t signatures, size_t unreadable) {
        auto now = std::chrono::steady_clock::now();
        // Calls closer than 100 ms to the last drawing are dropped, except once done has reached
        // total_, so the final counts are not lost to the time limit.
        if (!enabled_ || (done < total_ && now - last_ < std::chrono::milliseconds(100))) {
            return;
        }
        last_ = now;
        constexpr size_t kWidth = 30;
        // With 45 of 120 dumps done, 45 * 30 / 120 gives 11 filled places. No dumps at all counts
        // as full, which avoids a division by zero. done must not exceed total_, or the unsigned
        // kWidth - filled would wrap round.
        size_t filled = total_ == 0 ? kWidth : done * kWidth / total_;
        std::fprintf(stderr, "\rrimu-triage [%s%s] %zu/%zu dumps, %zu signatures, %zu unreadable",
                     std::string(filled, '#').c_str(), std::string(kWidth - filled, ' ').c_str(),
                     done, total_, signatures, unreadable);
        drawn_ = true;
    }
    // Goes back to the start of the line and erases it, so the text that follows does not begin
    // behind the bar. If nothing was drawn, nothing is sent.
    void finish() {
        if (drawn_) {
            std::fputs("\r\033[K", stderr);
        }
    }

  private:
    size_t total_;
    bool enabled_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point last_{};
};

// The map step over every dump in jobs worker processes, which take the next dump from a
// shared counter and send back "INDEX LINE" one line at a time; each line goes to sink as it
// arrives. A dump whose worker ended abnormally still gets its line, with that as its reason.
template <typename Sink>
void mapDumps(const rimuhost::DumpTriage &triage, const std::vector<std::string> &dumps, long jobs,
              Sink &&sink) {
    // The counter lives in a shared mapping because fork gives each process its own copy of
    // ordinary variables: every worker would then count from 0 and read all the dumps.
    void *shared = mmap(nullptr, sizeof(std::atomic<size_t>), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    auto *next = new (shared) std::atomic<size_t>(0);
    std::vector<int> pipes;
    std::vector<pid_t> workers;
    // No more workers than dumps: 8 jobs and 3 dumps start 3. With no dumps one worker still
    // starts, finds the counter past the end and stops.
    long count = std::min<long>(jobs, static_cast<long>(std::max<size_t>(dumps.size(), 1)));
    // Empties the stdio buffers before forking, so that no child starts with a copy of text the
    // parent has yet to print.
    std::fflush(nullptr);
    for (long w = 0; w < count; ++w) {
        int fds[2];
        // When a pipe or a process cannot be made, the run goes on with the workers it has. With
        // none, each dump still gets its line from the loop at the end.
        if (pipe(fds) != 0) {
            break;
        }
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            // These are the read ends of the earlier workers' pipes, inherited through fork. Kept
            // open here, they would hide from those workers that the parent has stopped reading.
            for (int fd : pipes) {
                close(fd);
            }
            for (;;) {
                // fetch_add hands each index to one worker. A slow dump holds up just the worker
                // that took it, and since lines therefore arrive out of order, each starts with
                // its index.
                size_t i = next->fetch_add(1);
                if (i >= dumps.size()) {
                    break;
                }
                rimuhost::TriageOutcome outcome = triage.triage(dumps[i], kTool, false);
                if (!writeAll(fds[1], std::to_string(i) + " " +
                                          rimuhost::dumpCompact(rimuhost::triageLine(outcome)) +
                                          "\n")) {
                    break;
                }
            }
            // _exit skips the exit handlers, static destructors and stdio buffers copied from the
            // parent, which are the parent's to run and flush.
            _exit(0);
        }
        // The parent must give up its write end, or the pipe would not report end of file when the
        // worker ends and open would not reach 0. Closing it before the next fork also keeps later
        // workers from inheriting it.
        close(fds[1]);
        if (pid < 0) {
            close(fds[0]);
            break;
        }
        pipes.push_back(fds[0]);
        workers.push_back(pid);
    }
    // pending holds, per pipe, the start of a line whose end has not arrived yet.
    std::vector<std::string> pending(pipes.size());
    std::vector<bool> answered(dumps.size(), false);
    size_t open = pipes.size();
    std::vector<pollfd> polls(pipes.size());
    while (open > 0) {
        // The entries are rebuilt for each round. A finished pipe has descriptor -1, which poll
        // ignores, so the indexes of pipes, polls and pending keep matching.
        for (size_t p = 0; p < pipes.size(); ++p) {
            polls[p] = {pipes[p], POLLIN, 0};
        }
        // An interrupted poll is no failure: revents was just set to 0, so no pipe is read in this
        // round and poll is called again.
        if (poll(polls.data(), polls.size(), -1) < 0 && errno != EINTR) {
            break;
        }
        for (size_t p = 0; p < pipes.size(); ++p) {
            // POLLHUP can come without POLLIN when a worker has ended; the pipe is read then as
            // well, because the end of file is what closes it and lowers open.
            if (pipes[p] < 0 || (polls[p].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            char buffer[65536];
            ssize_t n = read(pipes[p], buffer, sizeof buffer);
            if (n <= 0) {
                close(pipes[p]);
                pipes[p] = -1;
                --open;
                continue;
            }
            pending[p].append(buffer, static_cast<size_t>(n));
            // A read can end anywhere in a line. From "3 {...}", a line feed and "4 {" the first
            // line goes to sink, while "4 {" stays in pending until its rest arrives.
            size_t start = 0;
            for (size_t end; (end = pending[p].find('\n', start)) != std::string::npos;
                 start = end + 1) {
                std::string line = pending[p].substr(start, end - start);
                size_t blank = line.find(' ');
                // strtoull stops at the blank, so it reads the index alone. The range check
                // protects answered, and sink gets the line without the index.
                size_t index = std::strtoull(line.c_str(), nullptr, 10);
                if (blank != std::string::npos && index < dumps.size()) {
                    answered[index] = true;
                    sink(line.substr(blank + 1));
                }
            }
            pending[p].erase(0, start);
        }
    }
    // Collects the ended children so that none stays behind as a zombie. Their status is not
    // looked at, since a missing entry in answered already shows what was lost.
    for (pid_t pid : workers) {
        int status = 0;
        waitpid(pid, &status, 0);
    }
    // This also covers dumps no worker took, for example because all workers had ended early. The
    // format is told from the path, as no analysis came back.
    for (size_t i = 0; i < dumps.size(); ++i) {
        if (!answered[i]) {
            rimuhost::TriageOutcome lost;
            lost.dumpPath = dumps[i];
            lost.reason = "reading this dump ended the process that read it";
            lost.format = rimuhost::isRawDumpFolder(dumps[i]) ? rimuhost::DumpFormat::Raw
                                                              : rimuhost::DumpFormat::Core;
            sink(rimuhost::dumpCompact(rimuhost::triageLine(lost)));
        }
    }
    next->~atomic();
    munmap(shared, sizeof(std::atomic<size_t>));
}

// One test at the end covers all steps: a failed open or write leaves the stream in a failed
// state, and a full disk may show just when the buffer is flushed.
bool writeFile(const fs::path &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

// The grouping step's output: an example report per signature (made again from its first
// dump), summary.html and summary.json.
int writeSummary(const rimuhost::DumpTriage &triage, rimuhost::TriageGroups &groups,
                 const Settings &s) {
    fs::path out(s.out);
    std::error_code failed;
    fs::create_directories(out / "reports", failed);
    if (failed) {
        std::fprintf(stderr, "rimu-triage: cannot make %s: %s\n", (out / "reports").c_str(),
                     failed.message().c_str());
        return kExitFileUnusable;
    }
    // The reports come before the summary because this loop sets reportFile, which the summary is
    // then built with; that is also why groups is not const.
    for (rimuhost::SignatureGroup *group : groups.groups()) {
        rimuhost::TriageOutcome example = triage.triage(group->firstDump, kTool);
        if (!example.read) {
            continue; // the summary then names the signature without a report
        }
        std::string name = "reports/" + group->id;
        if (!writeFile(out / (name + ".html"), rimuhost::crashReportHtml(example.report)) ||
            !writeFile(out / (name + ".json"), rimuhost::dumpCompact(example.report) + "\n")) {
            std::fprintf(stderr, "rimu-triage: cannot write %s\n", (out / name).c_str());
            return kExitFileUnusable;
        }
        // The path is relative to the output folder, where summary.html lies, so the folder can be
        // moved as a whole.
        group->reportFile = name + ".html";
    }
    if (!writeFile(out / "summary.html", rimuhost::summaryHtml(groups, s.elfs)) ||
        !writeFile(out / "summary.json",
                   rimuhost::dumpCompact(rimuhost::summaryJson(groups)) + "\n")) {
        std::fprintf(stderr, "rimu-triage: cannot write the summary in %s\n", out.c_str());
        return kExitFileUnusable;
    }
    return kExitOk;
}

void printSummaryLine(const rimuhost::TriageGroups &groups, const Settings &s) {
    std::printf("%zu dumps: %zu signatures, %zu could not be read; summary in %s/summary.html\n",
                groups.dumps(), groups.bySize().size(), groups.unreadable().size(), s.out.c_str());
}

} // namespace

int main(int argc, char **argv) {
    Settings s;
    int early = parseOptions(argc, argv, &s);
    if (early >= 0) {
        return early;
    }
    rimuhost::DumpTriage triage;
    // Loaded before mapDumps forks, so the workers have the programs without reading them again.
    // One unusable ELF ends the run before any dump is read.
    for (const std::string &elf : s.elfs) {
        std::string error;
        if (!triage.addProgram(elf, &error)) {
            std::fprintf(stderr, "rimu-triage: %s\n", error.c_str());
            return kExitBadProgram;
        }
    }
    rimuhost::TriageGroups groups;
    if (s.combine) {
        for (const std::string &input : s.inputs) {
            std::ifstream in(input);
            if (!in) {
                std::fprintf(stderr, "rimu-triage: cannot read %s\n", input.c_str());
                return kExitFileUnusable;
            }
            size_t number = 0;
            // Blank lines are skipped but counted, so the number in the message is the line's
            // place in the file. A line that does not parse ends the run before anything is
            // written to the output folder.
            for (std::string line; std::getline(in, line);) {
                ++number;
                if (!line.empty() && !groups.addText(line)) {
                    std::fprintf(stderr,
                                 "rimu-triage: %s:%zu is no dump line of rimu-triage --map\n",
                                 input.c_str(), number);
                    return kExitFileUnusable;
                }
            }
        }
        int status = writeSummary(triage, groups, s);
        if (status == kExitOk) {
            printSummaryLine(groups, s);
        }
        return status;
    }

    std::vector<std::string> dumps = collectDumps(s.inputs);
    if (s.map) {
        mapDumps(triage, dumps, s.jobs,
                 [](const std::string &line) { std::fputs((line + "\n").c_str(), stdout); });
        // Output still in the buffer is written here, so a full disk or a closed reader can show
        // as late as this.
        return std::fflush(stdout) == 0 ? kExitOk : kExitFileUnusable;
    }
    // The file is opened before the dumps are read, so a folder that cannot be written is reported
    // at once and not after a long run.
    std::error_code failed;
    fs::create_directories(s.out, failed);
    std::ofstream lines(fs::path(s.out) / "dumps.jsonl", std::ios::binary | std::ios::trunc);
    if (failed || !lines) {
        std::fprintf(stderr, "rimu-triage: cannot write %s/dumps.jsonl\n", s.out.c_str());
        return kExitFileUnusable;
    }
    ProgressBar progress(dumps.size());
    // mapDumps calls this in the parent, one line at a time, so the file and the groups need no
    // lock. The lines land in dumps.jsonl in order of arrival, not of path.
    mapDumps(triage, dumps, s.jobs, [&](const std::string &line) {
        lines << line << '\n';
        groups.addText(line);
        progress.update(groups.dumps(), groups.bySize().size(), groups.unreadable().size());
    });
    progress.finish();
    // Checked before the summary is made, so a run whose dumps.jsonl is incomplete does not end
    // with a success status.
    if (!lines.flush()) {
        std::fprintf(stderr, "rimu-triage: cannot write %s/dumps.jsonl\n", s.out.c_str());
        return kExitFileUnusable;
    }
    int status = writeSummary(triage, groups, s);
    if (status == kExitOk) {
        printSummaryLine(groups, s);
    }
    return status;
}
