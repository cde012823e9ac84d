// What each packet from GDB is, decided once by its name: the server's own kinds, and the
// rest, which passes to the stub as it came.
#include "rimu_gdbserver/packet_kind.h"

namespace rimugdb {

namespace {

struct NamedKind {
    std::string_view name;
    PacketKind kind;
};

// Packets whose name is a word: the whole name must match ("qC" is not "qCRC").
constexpr NamedKind kWordPackets[] = {
    {"qSupported", PacketKind::Supported},
    {"QStartNoAckMode", PacketKind::NoAck},
    {"vMustReplyEmpty", PacketKind::MustReplyEmpty},
    {"qfThreadInfo", PacketKind::ThreadInfoFirst},
    {"qsThreadInfo", PacketKind::ThreadInfoNext},
    {"qThreadExtraInfo", PacketKind::ThreadExtra},
    {"qC", PacketKind::CurrentThread},
    {"qAttached", PacketKind::Attached},
    {"qSymbol", PacketKind::Symbol},
    {"qRcmd", PacketKind::Monitor},
    {"vFlashErase", PacketKind::Flash},
    {"vFlashWrite", PacketKind::Flash},
    {"vFlashDone", PacketKind::Flash},
    {"vCont?", PacketKind::VContQuery},
    {"vCont", PacketKind::VCont},
    {"vKill", PacketKind::Kill},
    {"vRun", PacketKind::Run},
    {"vAttach", PacketKind::Run},
};

// qXfer objects the server answers itself; every other object (the stub's memory map, say)
// is the stub's.
constexpr NamedKind kXferObjects[] = {
    {"qXfer:features:read:", PacketKind::XferFeatures},
    {"qXfer:threads:read:", PacketKind::XferThreads},
};

// One-letter packets: the letter, then their arguments.
constexpr struct {
    char letter;
    PacketKind kind;
} kLetterPackets[] = {
    {'?', PacketKind::StopReason},    {'H', PacketKind::SetThread},
    {'T', PacketKind::ThreadAlive},   {'g', PacketKind::ReadRegisters},
    {'G', PacketKind::WriteRegisters}, {'p', PacketKind::ReadRegister},
    {'P', PacketKind::WriteRegister}, {'m', PacketKind::ReadMemory},
    {'M', PacketKind::WriteMemory},   {'X', PacketKind::WriteMemory},
    {'Z', PacketKind::Breakpoint},    {'z', PacketKind::Breakpoint},
    {'c', PacketKind::Resume},        {'C', PacketKind::Resume},
    {'s', PacketKind::Resume},        {'S', PacketKind::Resume},
    {'D', PacketKind::Detach},        {'k', PacketKind::Kill},
    {'R', PacketKind::Restart},       {'F', PacketKind::FileReply},
};

bool isWordPacket(char first) {
    return first == 'q' || first == 'Q' || first == 'v';
}

} // namespace

std::string_view packetName(std::string_view payload) {
    if (payload.empty()) {
        return payload;
    }
    if (!isWordPacket(payload[0])) {
        return payload.substr(0, 1);
    }
    return payload.substr(0, payload.find_first_of(":,;"));
}

PacketKind classifyPacket(std::string_view payload) {
    if (payload.empty()) {
        return PacketKind::Forward;
    }
    if (!isWordPacket(payload[0])) {
        for (const auto &entry : kLetterPackets) {
            if (entry.letter == payload[0]) {
                return entry.kind;
            }
        }
        return PacketKind::Forward;
    }
    for (const NamedKind &entry : kXferObjects) {
        if (payload.substr(0, entry.name.size()) == entry.name) {
            return entry.kind;
        }
    }
    std::string_view name = packetName(payload);
    for (const NamedKind &entry : kWordPackets) {
        if (entry.name == name) {
            return entry.kind;
        }
    }
    return PacketKind::Forward;
}

} // namespace rimugdb
