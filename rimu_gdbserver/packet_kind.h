// What each packet from GDB is, decided once by its name: the server's own kinds, and the
// rest, which passes to the stub as it came.
#pragma once

#include <string_view>

namespace rimugdb {

enum class PacketKind {
    Forward, // not the server's: to the stub as it came, its answer to GDB as it came
    Supported,
    NoAck,
    MustReplyEmpty,
    SetThread,
    XferFeatures,
    XferThreads,
    ThreadInfoFirst,
    ThreadInfoNext,
    ThreadExtra,
    CurrentThread,
    Attached,
    Symbol,
    Monitor,
    ThreadAlive,
    StopReason,
    ReadRegisters,
    WriteRegisters,
    ReadRegister,
    WriteRegister,
    ReadMemory,
    WriteMemory,   // M, X: split to what the stub takes
    Flash,         // vFlashErase, vFlashWrite, vFlashDone: as they came, code checked again
    Breakpoint,    // Z, z
    VContQuery,
    VCont,
    Resume,        // c, C, s, S
    Detach,
    Kill,          // k, vKill
    Restart,       // R: the stub restarts the program, with no reply
    Run,           // vRun, vAttach: answered with a stop
    FileReply,     // F: GDB's answer to the stub's File-I/O request; the target runs on
};

// The packet's name: its first character for one-letter packets, else everything up to the
// first ':', ',' or ';' ("qCRC" of "qCRC:8000,10", "vCont" of "vCont;c", "vCont?").
std::string_view packetName(std::string_view payload);

PacketKind classifyPacket(std::string_view payload);

} // namespace rimugdb
