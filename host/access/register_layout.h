// Where a stub keeps each register: the numbers and "g" offsets its target description gives,
// and which of them serve each host register number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace rimuhost {

struct RemoteRegister {
    std::string name;
    unsigned number = 0; // the stub's number, for "p" and "P"
    unsigned bits = 32;
    size_t offset = 0;   // where it sits in the "g" block, when the block is that long
};

// How a host register is had from the stub.
struct HostRegisterSource {
    const RemoteRegister *reg = nullptr; // null: the stub does not have it
    unsigned byteOffset = 0;             // s registers: 4 for the upper half of a d register
};

class RegisterLayout {
  public:
    // From the target description's annexes, starting at "target.xml" and following its
    // includes. False with a text when it names no register.
    bool parse(const std::map<std::string, std::string, std::less<>> &annexes, std::string *error);
    // Without a description: r0 to pc and the status register as an ARM stub's "g" block
    // holds them: right after pc (68 bytes) or, in the old form of 168 bytes, after eight
    // 12-byte FPA registers and their status.
    void setDefault(size_t gBytes);

    const std::vector<RemoteRegister> &registers() const { return registers_; }
    const RemoteRegister *find(std::string_view name) const;
    // Where the host register number hostRegNo (see host/program/inferior.h) comes from.
    HostRegisterSource source(int hostRegNo) const;

  private:
    void add(std::string name, unsigned number, unsigned bits);
    void finish();

    std::vector<RemoteRegister> registers_;
};

} // namespace rimuhost
