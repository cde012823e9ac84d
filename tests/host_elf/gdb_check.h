// What the host_elf suite shares: questions asked of the loaded program and of GDB on the same
// ELF, GDB run once per ELF with all of them, and the ELF's loadable bytes as target memory.
#pragma once

#include "host/program/inferior.h"

#include <ostream>
#include <string>
#include <vector>

namespace hostelf {

// One question, as gdb_answers.py reads it: a kind and one or two arguments.
struct Question {
    std::string kind; // expr, printa, field, size, enum, macro, fromaddr, lookup
    std::string first;
    std::string second;
};

// The path of a program, empty with the reason in *why when it cannot be had.
bool haveTool(const char *name);

// GDB's answers, one per question ("ok\tVALUE" or "error"); false when GDB could not be run.
bool askGdb(const std::string &elf, const std::vector<Question> &questions,
            std::vector<std::string> *answers, std::string *error);

// The loaded program's answer in the same form, as the host's services give it.
std::string hostAnswer(const rimuhost::Inferior &target, const Question &question);

// Every question whose answers differ, one line each ("kind a b: host X, gdb Y").
std::vector<std::string> differences(const rimuhost::Inferior &target, const std::string &elf,
                                     const std::vector<Question> &questions, std::string *error);

// The bytes of the ELF's loadable sections mapped into the target's simulated memory, as GDB
// reads a program's memory from its file when no target runs.
void mapLoadableSections(const std::string &elf, rimuhost::Inferior *target);

// The members of an aggregate as dotted paths through nested aggregates, each with whether it
// is reached through an anonymous member (GDB's field look-up by name does not see those).
void memberPaths(const rimuhost::CType *type, std::vector<std::pair<std::string, bool>> *out);

// The CPU as QEMU's stub shows it: no MSP, PSP, CONTROL or mask registers.
class StubLikeAccess final : public rimuhost::ForwardingAccess {
  public:
    explicit StubLikeAccess(rimuhost::MachineAccess &inner) : ForwardingAccess(inner) {}
    bool readRegister(int reg, uint64_t *out) override {
        return reg < rimuhost::kRegMsp && inner().readRegister(reg, out);
    }
    bool writeRegister(int reg, uint64_t value) override {
        return reg < rimuhost::kRegMsp && inner().writeRegister(reg, value);
    }
};

// A test kernel's ELF and the function it is stopped at.
struct Stop {
    const char *elf;
    const char *symbol;
};
inline std::ostream &operator<<(std::ostream &out, const Stop &s) {
    return out << s.elf << " at " << s.symbol;
}

// The lines of a text file GDB's side wrote; none when it cannot be read.
std::vector<std::string> lines(const std::string &path);

// Runs a shell command; its exit status.
int runCommand(const std::string &command);

std::string quoted(const std::string &text);

} // namespace hostelf
