// Asking GDB and the loaded program the same questions about an ELF.
#include "gdb_check.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace hostelf {

using namespace rimuhost;

// Puts one list of questions to GDB and to a loaded Inferior and reports where the answers differ.
// Questions travel to GDB through a file in a temporary folder, one per line, and a script run
// inside GDB writes one answer line for each. hostAnswer produces the same text form from the
// Inferior, so differences can compare plain strings by position. The remaining helpers list
// member paths to ask about and fill target memory from the ELF, which has to happen before
// expressions that read variables are asked.
std::string quoted(const std::string &text) {
    std::string out = "'";
    for (char c : text) {
        // Nothing can be escaped inside single quotes, so a quote closes the string, adds an
        // escaped quote and reopens it: it's becomes 'it'\''s'.
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

int runCommand(const std::string &command) {
    int status = std::system(command.c_str());
    // A command ended by a signal, or one that could not be started, gives -1, which no exit
    // status can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool haveTool(const char *name) {
    return runCommand(std::string("command -v ") + name + " >/dev/null 2>&1") == 0;
}

bool askGdb(const std::string &elf, const std::vector<Question> &questions,
            std::vector<std::string> *answers, std::string *error) {
    char dir[] = "/tmp/rimu_host_elf_XXXXXX";
    if (!mkdtemp(dir)) {
        *error = "cannot make a temporary folder";
        return false;
    }
    std::string q = std::string(dir) + "/questions", a = std::string(dir) + "/answers";
    {
        // The enclosing block closes the stream, so the questions are flushed to disk before GDB
        // starts.
        std::ofstream out(q);
        for (const Question &question : questions) {
            // Tabs separate the parts and newlines the questions, with no escaping, so neither may
            // occur within a question.
            out << question.kind << '\t' << question.first;
            if (!question.second.empty()) {
                out << '\t' << question.second;
            }
            out << '\n';
        }
    }
    std::string script = std::string(RIMU_SOURCE_DIR) + "/tests/host_elf/gdb_answers.py";
    // The -nx option keeps the user's GDB start-up files from changing the answers, and timeout
    // ends a hung GDB after 120 seconds with a non-zero status.
    std::string command = "RIMU_QUESTIONS=" + quoted(q) + " RIMU_ANSWERS=" + quoted(a) +
                          " timeout 120 gdb-multiarch -batch -nx -ex " +
                          quoted("file " + elf) + " -x " + quoted(script) + " >" +
                          quoted(std::string(dir) + "/log") + " 2>&1";
    int status = runCommand(command);
    std::ifstream in(a);
    answers->clear();
    for (std::string line; std::getline(in, line);) {
        answers->push_back(line);
    }
    runCommand("rm -rf " + quoted(dir));
    // Answers are matched to questions by position, so a single missing or extra line would shift
    // the rest; the count must be exact even when GDB exits with 0.
    if (status != 0 || answers->size() != questions.size()) {
        *error = "gdb-multiarch ended with " + std::to_string(status) + " after " +
                 std::to_string(answers->size()) + " of " + std::to_string(questions.size()) +
                 " answers";
        return false;
    }
    return true;
}

// The prefix keeps a value whose text is "error" distinct from a failed question.
static std::string ok(const std::string &value) {
    return "ok\t" + value;
}

// Each branch must format its result exactly as the GDB script does, since the strings are
// compared whole. An unknown kind falls through to "error".
std::string hostAnswer(const Inferior &target, const Question &question) {
    const std::string &kind = question.kind;
    if (kind == "expr") {
        EvalValue v;
        if (!target.evaluate(question.first, &v, nullptr)) {
            return "error";
        }
        // The sign flag picks the text: the fixture's NEG_BIG should read -200000, but BIG_TOP
        // 4294967280.
        return ok(v.isSigned ? std::to_string(static_cast<int64_t>(v.value))
                             : std::to_string(v.value));
    }
    if (kind == "printa") {
        std::string out;
        if (!target.evaluateString("`print /a " + question.first + "`", &out, nullptr)) {
            return "error";
        }
        return ok(out);
    }
    if (kind == "field") {
        FieldInfo f;
        if (!target.structFieldFind(question.first, question.second, &f)) {
            return "error";
        }
        return ok(std::to_string(f.offset) + "," + std::to_string(f.size) + "," +
                  std::to_string(f.bitOffset) + "," + std::to_string(f.bitSize));
    }
    if (kind == "size") {
        uint64_t size = 0;
        return target.typeSize(question.first, &size) ? ok(std::to_string(size)) : "error";
    }
    if (kind == "enum") {
        int64_t value = 0;
        return target.enumValue(question.first, question.second, &value)
                   ? ok(std::to_string(value))
                   : "error";
    }
    if (kind == "macro") {
        std::string text;
        return target.macroText(question.first, &text) ? ok(text) : "error";
    }
    if (kind == "fromaddr") {
        // As the service engine answers OSA_Service_SymbolFromAddress.
        SymbolInfo info;
        uint64_t offset = 0;
        // Base 0 accepts both decimal and 0x-prefixed addresses.
        uint64_t address = std::strtoull(question.first.c_str(), nullptr, 0);
        bool wantFunction = question.second == "1";
        if (!target.symbolFromAddress(address, &info, &offset) ||
            (wantFunction && info.kind != SymbolKind::Function)) {
            return "error";
        }
        // An address inside a function gives the bare name whatever the offset, while 6 bytes into
        // a variable buf gives "buf+0x6".
        if (offset == 0 || info.kind == SymbolKind::Function) {
            return ok(info.name);
        }
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "+0x%" PRIx64, offset);
        return ok(info.name + suffix);
    }
    if (kind == "lookup") {
        SymbolInfo info;
        if (!target.lookupSymbol(question.first, &info)) {
            return "error";
        }
        // Storage is written as 1 for a variable, 2 for a function and 3 for any other kind.
        int storage = info.kind == SymbolKind::Variable   ? 1
                      : info.kind == SymbolKind::Function ? 2
                                                          : 3;
        return ok(std::to_string(info.address) + "," + std::to_string(storage));
    }
    return "error";
}

std::vector<std::string> differences(const Inferior &target, const std::string &elf,
                                     const std::vector<Question> &questions, std::string *error) {
    std::vector<std::string> answers;
    std::vector<std::string> out;
    if (!askGdb(elf, questions, &answers, error)) {
        // A failed GDB run becomes an entry of its own, so an empty result means that the
        // questions were really asked and agreed. The error pointer must not be null.
        out.push_back("GDB: " + *error);
        return out;
    }
    for (size_t i = 0; i < questions.size(); ++i) {
        std::string host = hostAnswer(target, questions[i]);
        if (host != answers[i]) {
            out.push_back(questions[i].kind + " " + questions[i].first + " " +
                          questions[i].second + ": host \"" + host + "\", gdb \"" + answers[i] +
                          "\"");
        }
    }
    return out;
}

// Members of an aggregate as dotted paths, through nested aggregates; paths through anonymous
// members go by the inner names, as C writes them.
static void memberPaths(const CType *type, const std::string &prefix, bool viaAnonymous,
                        int depth, std::vector<std::pair<std::string, bool>> *out) {
    type = typeResolve(type);
    // The depth starts at 0 and counts anonymous levels too, so at most five nested levels are
    // listed. Pointers are not followed, which is why the next member of struct node does not
    // recurse.
    if (!type || depth > 4 || (type->kind != TypeKind::Struct && type->kind != TypeKind::Union)) {
        return;
    }
    for (const CMember &m : type->members) {
        // The prefix is passed on unchanged, so as_int in struct with_anonymous is listed as
        // "as_int" with the flag set, while head has it clear.
        if (m.name.empty()) {
            memberPaths(m.type, prefix, true, depth + 1, out);
            continue;
        }
        std::string path = prefix.empty() ? m.name : prefix + "." + m.name;
        out->emplace_back(path, viaAnonymous);
        // The flag is cleared again below a named member: it tells whether the last name was
        // reached through an anonymous member, not whether any earlier one was.
        memberPaths(m.type, path, false, depth + 1, out);
    }
}

void memberPaths(const CType *type, std::vector<std::pair<std::string, bool>> *out) {
    memberPaths(type, "", false, 0, out);
}

void mapLoadableSections(const std::string &elf, Inferior *target) {
    // libelf requires this call before elf_begin.
    elf_version(EV_CURRENT);
    int fd = ::open(elf.c_str(), O_RDONLY);
    if (fd < 0) {
        return;
    }
    Elf *e = elf_begin(fd, ELF_C_READ, nullptr);
    for (Elf_Scn *scn = e ? elf_nextscn(e, nullptr) : nullptr; scn; scn = elf_nextscn(e, scn)) {
        GElf_Shdr shdr;
        // Only sections with SHF_ALLOC occupy memory in the running program; debug sections and
        // symbol tables are passed over.
        if (!gelf_getshdr(scn, &shdr) || !(shdr.sh_flags & SHF_ALLOC) || shdr.sh_size == 0) {
            continue;
        }
        // Sections without bytes in the file read as zeros.
        if (shdr.sh_type == SHT_NOBITS) {
            target->memory().map(shdr.sh_addr, shdr.sh_size);
            continue;
        }
        Elf_Data *data = elf_getdata(scn, nullptr);
        // Bytes are written only if the mapping succeeded; a section that cannot be mapped is left
        // out without a report.
        if (data && data->d_buf && target->memory().map(shdr.sh_addr, data->d_size)) {
            target->memory().write(shdr.sh_addr, data->d_size,
                                   static_cast<const uint8_t *>(data->d_buf));
        }
    }
    if (e) {
        // The descriptor is closed after elf_end, as libelf may use it for as long as the handle
        // is open.
        elf_end(e);
    }
    ::close(fd);
}

// A file that cannot be opened gives an empty list, the same as an empty file.
std::vector<std::string> lines(const std::string &path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

} // namespace hostelf
