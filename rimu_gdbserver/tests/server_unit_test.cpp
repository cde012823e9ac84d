// rimu-gdbserver's pieces without GDB: thread ids on the wire, the register map from a target
// description, the thread table at each kind of stop, the server's own answers over a dump, and
// the stub command of the command line.
#include "host/access/register_layout.h"
#include "host/program/cortex_m.h"
#include "host/program/inferior.h"
#include "rimu_gdbserver/gdb_server.h"
#include "rimu_gdbserver/packet_kind.h"
#include "rimu_gdbserver/options.h"
#include "rimu_gdbserver/register_map.h"
#include "rimu_gdbserver/thread_table.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace rimugdb {
namespace {

// Rows with std::nullopt are texts parseThreadId must refuse; for the others both kind and id are
// compared. The loop after them takes ids the other way, through threadIdText and back.
TEST(ThreadIds, AsGdbSendsThem) {
    struct Case {
        const char *text;
        std::optional<ThreadRef> want;
    };
    // A negative id is its 32-bit two's complement: 0x100000000 - 0x7fffeeb0 = 0x80001150. The
    // lowest signed 32-bit number, -80000000, is still accepted as 0x80000000, while -80000001 no
    // longer fits and is refused, as are nine digits and -0. The p1. prefix changes nothing in the
    // id.
    const Case cases[] = {
        {"p1.200016d0", ThreadRef{ThreadRef::One, 0x200016d0}},
        {"200016d0", ThreadRef{ThreadRef::One, 0x200016d0}},
        // GDB keeps ids as signed 32-bit numbers: 0x80001150 comes back negative.
        {"p1.-7fffeeb0", ThreadRef{ThreadRef::One, 0x80001150}},
        {"-80000000", ThreadRef{ThreadRef::One, 0x80000000}},
        {"p1.-1", ThreadRef{ThreadRef::All, 0}},
        {"-1", ThreadRef{ThreadRef::All, 0}},
        {"p1", ThreadRef{ThreadRef::All, 0}},
        {"0", ThreadRef{ThreadRef::Any, 0}},
        {"p1.0", ThreadRef{ThreadRef::Any, 0}},
        {"", std::nullopt},
        {"-0", std::nullopt},
        {"-80000001", std::nullopt},
        {"123456789", std::nullopt},
        {"p1.12g4", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::optional<ThreadRef> got = parseThreadId(c.text);
        // Fatal on a mismatch, so below this line got and c.want are both filled or both empty,
        // and the one test of got also covers the reads of c.want.
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            EXPECT_EQ(got->kind, c.want->kind);
            EXPECT_EQ(got->id, c.want->id);
        }
    }
    // The ids lie on both sides of the sign bit: 0x7fffff50 is still positive as a signed number,
    // 0x80001150 and 0xfffffffe are negative. 0xffffffff cannot make the round trip, since as a
    // signed number it is -1, which parses as all threads.
    for (uint32_t id : {0x1u, 0x7fffff50u, 0x80001150u, 0xfffffffeu}) {
        for (bool multiprocess : {true, false}) {
            std::optional<ThreadRef> back = parseThreadId(threadIdText(id, multiprocess));
            ASSERT_TRUE(back);
            EXPECT_EQ(back->id, id);
        }
    }
}

// Cortex-M layout with d registers, shared by the tests below and the DumpServer fixture. The
// check is an EXPECT because a fatal ASSERT only compiles in a function that returns void.
rimuhost::RegisterLayout qemuLayout() {
    rimuhost::RegisterLayout layout;
    std::string error;
    EXPECT_TRUE(layout.parse({{"target.xml", rimuhost::cortexMTargetDescription(true)}}, &error))
        << error;
    return layout;
}

TEST(RegisterMap, QemuDescription) {
    RegisterMap map;
    // 68 bytes are 17 registers of four bytes: r0 to pc make 64, and xpsr takes bytes 64 to 67.
    // What follows in the layout stays in the map but outside the g block.
    map.build(qemuLayout(), 68);
    EXPECT_EQ(map.gCount(), 17u);
    EXPECT_EQ(map.gBytes(), 68u);
    struct Case {
        unsigned number;
        const char *name;
        bool inG;
        size_t gOffset;
        std::vector<int> hostRegs;
    };
    // Offsets keep counting past the end of the block: d0 starts at 68, d15 at 68 + 15 * 8 = 188
    // and fpscr at 188 + 8 = 196, with inG false for the three. A d register lists its lower s
    // register first, because machineValue and pluginValue put the first host register in the low
    // 32 bits.
    const Case cases[] = {
        {0, "r0", true, 0, {rimuhost::kRegR0}},
        {13, "sp", true, 52, {rimuhost::kRegSp}},
        {15, "pc", true, 60, {rimuhost::kRegPc}},
        {25, "xpsr", true, 64, {rimuhost::kRegXpsr}},
        {26, "d0", false, 68, {rimuhost::kRegS0, rimuhost::kRegS0 + 1}},
        {41, "d15", false, 188, {rimuhost::kRegS31 - 1, rimuhost::kRegS31}},
        {42, "fpscr", false, 196, {rimuhost::kRegFpscr}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const WireRegister *reg = map.byNumber(c.number);
        ASSERT_NE(reg, nullptr);
        EXPECT_EQ(reg->name, c.name);
        EXPECT_EQ(reg->inG, c.inG);
        EXPECT_EQ(reg->gOffset, c.gOffset);
        EXPECT_EQ(reg->hostRegs, c.hostRegs);
    }
    EXPECT_EQ(map.byNumber(16), nullptr); // the old FPA slots QEMU answers E14 for
    // The end of xpsr, 64 + 4, equals the size of the live block above. describeTarget builds a
    // dump's map with this value, so here a dump and a live stub give GDB a g reply of the same
    // length.
    EXPECT_EQ(statusRegisterEnd(qemuLayout()), 68u);
}

TEST(RegisterMap, ProbeDescriptionByName) {
    // A probe server's own description: xPSR spelt its way as register 16, system registers
    // of 1 to 8 bits, no register 19, an unknown "extra".
    const char description[] = "<target><feature name=\"org.gnu.gdb.arm.m-profile\">"
                               "<reg name=\"r0\" bitsize=\"32\" regnum=\"0\"/>"
                               "<reg name=\"sp\" bitsize=\"32\" regnum=\"13\"/>"
                               "<reg name=\"xPSR\" bitsize=\"32\" regnum=\"16\"/>"
                               "<reg name=\"msp\" bitsize=\"32\" regnum=\"17\"/>"
                               "<reg name=\"psp\" bitsize=\"32\" regnum=\"18\"/>"
                               "<reg name=\"primask\" bitsize=\"1\" regnum=\"20\" type=\"int8\"/>"
                               "<reg name=\"control\" bitsize=\"3\" regnum=\"23\" type=\"int8\"/>"
                               "<reg name=\"extra\" bitsize=\"32\"/>"
                               "</feature></target>";
    rimuhost::RegisterLayout layout;
    std::string error;
    ASSERT_TRUE(layout.parse({{"target.xml", description}}, &error)) << error;
    RegisterMap map;
    // Twelve bytes hold just r0, sp and xPSR, hence the gCount of 3 below. The system registers
    // then lie outside the block and can be asked for with p alone.
    map.build(layout, 12);
    struct Case {
        unsigned number;
        unsigned bits;
        size_t gOffset;
        std::vector<int> hostRegs;
        TaskStandIn standIn;
    };
    // Sizes round up to whole bytes, so primask (1 bit) and control (3 bits) take one byte each:
    // 20, then 21, then "extra" at 22. "extra" gives no regnum and gets the one after its
    // predecessor, 23 + 1 = 24; having no host register, it reads as zero in a task.
    const Case cases[] = {
        {0, 32, 0, {rimuhost::kRegR0}, TaskStandIn::None},
        {16, 32, 8, {rimuhost::kRegXpsr}, TaskStandIn::None},
        {17, 32, 12, {rimuhost::kRegMsp}, TaskStandIn::CpuValue},
        {18, 32, 16, {rimuhost::kRegPsp}, TaskStandIn::TaskSp},
        {20, 8, 20, {rimuhost::kRegPrimask}, TaskStandIn::Zero},
        {23, 8, 21, {rimuhost::kRegControl}, TaskStandIn::Zero},
        {24, 32, 22, {}, TaskStandIn::Zero},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.number);
        const WireRegister *reg = map.byNumber(c.number);
        ASSERT_NE(reg, nullptr);
        EXPECT_EQ(reg->bits, c.bits);
        EXPECT_EQ(reg->gOffset, c.gOffset);
        EXPECT_EQ(reg->hostRegs, c.hostRegs);
        EXPECT_EQ(reg->standIn, c.standIn);
    }
    // The gap between 18 and 20 is kept: a number the description leaves out must give null, which
    // readOne turns into E14, and must not resolve to a neighbour.
    EXPECT_EQ(map.byNumber(19), nullptr);
    EXPECT_EQ(map.gCount(), 3u);
}

TEST(Options, StubCommandWithoutShell) {
    // The command runs without a shell: the shell's "exec" is dropped, its syntax refused.
    struct Case {
        const char *remote;
        const char *taken; // null: a usage error
    };
    // "exec" is dropped only as a whole word, so "executable" stays intact, and the accepted
    // command is written back with one space after the bar. Redirection, a second pipe and $(...)
    // are refused, since without a shell they would reach the program as plain arguments. Text
    // without a leading bar is no command and passes unchanged.
    const Case cases[] = {
        {"| qemu-system-arm -S -gdb stdio", "| qemu-system-arm -S -gdb stdio"},
        {"| exec qemu-system-arm -S -gdb stdio", "| qemu-system-arm -S -gdb stdio"},
        {"|exec  qemu-system-arm -S", "| qemu-system-arm -S"},
        {"| executable --flag", "| executable --flag"},
        {"| qemu-system-arm -S 2>/dev/null", nullptr},
        {"| qemu-system-arm -S | tee log", nullptr},
        {"| qemu-system-arm -kernel $(ls *.elf)", nullptr},
        {"localhost:3333", "localhost:3333"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.remote);
        Options options;
        std::string error;
        bool ok = parseOptions({"--elf", "app.elf", "--remote", c.remote}, &options, &error);
        // A row passes only if acceptance agrees with taken; the parser's own message is printed
        // when it does not.
        EXPECT_EQ(ok, c.taken != nullptr) << error;
        if (ok && c.taken != nullptr) {
            EXPECT_EQ(options.remote, c.taken);
        }
    }
}

TEST(Options, ListenAddressAndRegionsCheckedWhenParsed) {
    // Every value is checked before the server starts anything; an IPv6 host loses its brackets.
    struct Case {
        std::vector<std::string> extra;
        const char *host; // null: a usage error, with this error text
        const char *port;
        const char *error;
    };
    // A bare port and an empty host both mean 127.0.0.1. Port 0 is accepted, but 65536 is one past
    // the highest TCP port. An IPv6 zone such as %eth0 is kept when the brackets go. Without
    // --listen, host and port stay empty. A shortened name like --tim is unknown, and the message
    // leaves out its value.
    const Case cases[] = {
        {{"--listen", "3333"}, "127.0.0.1", "3333", ""},
        {{"--listen=:3333"}, "127.0.0.1", "3333", ""},
        {{"--listen", "0.0.0.0:0"}, "0.0.0.0", "0", ""},
        {{"--listen", "[::1]:3333"}, "::1", "3333", ""},
        {{"--listen", "[fe80::1%eth0]:3333"}, "fe80::1%eth0", "3333", ""},
        {{"--listen", "[::1]"}, nullptr, nullptr, "--listen needs [HOST:]PORT, not [::1]"},
        {{"--listen", "[::1:3333"}, nullptr, nullptr, "--listen needs [HOST:]PORT, not [::1:3333"},
        {{"--listen", "65536"}, nullptr, nullptr, "--listen needs [HOST:]PORT, not 65536"},
        {{"--once"}, nullptr, nullptr, "--once goes with --listen"},
        {{"--once=1", "--listen", "1"}, nullptr, nullptr, "--once takes no value"},
        {{"--ram-region", "0x20000000:0x100"}, "", "", ""},
        {{"--ram-region", "1:2:3"}, nullptr, nullptr, ""},
        {{"--timeout"}, nullptr, nullptr, "--timeout needs a value"},
        {{"--tim=5"}, nullptr, nullptr, "unknown option --tim"},
    };
    for (const Case &c : cases) {
        // These arguments are accepted by themselves, as the --ram-region row shows, so a refusal
        // comes from what the row adds.
        std::vector<std::string> args = {"--elf", "app.elf", "--remote", "localhost:3333"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        SCOPED_TRACE(args.back());
        Options options;
        std::string error;
        bool ok = parseOptions(args, &options, &error);
        ASSERT_EQ(ok, c.host != nullptr) << error;
        if (ok) {
            EXPECT_EQ(options.listenHost, c.host);
            EXPECT_EQ(options.listenPort, c.port);
        } else if (*c.error != '\0') {
            EXPECT_EQ(error, c.error);
        } else {
            // A failing row with an empty error text checks only how the message starts: rfind
            // from position 0 can match nowhere but at the beginning, so 0 means the prefix is
            // there.
            EXPECT_EQ(error.rfind("--ram-region: ", 0), 0u) << error;
        }
    }
    Options options;
    std::string error;
    // The same option with a dump in place of a stub. The second number is a size and not an end
    // address: 0x100 bytes from 0x20000000.
    ASSERT_TRUE(parseOptions({"--elf", "a", "--core", "c", "--ram-region", "0x20000000:0x100"},
                             &options, &error));
    ASSERT_EQ(options.ramRegions.size(), 1u);
    EXPECT_EQ(options.ramRegions[0].address, 0x20000000u);
    EXPECT_EQ(options.ramRegions[0].size, 0x100u);
}

TEST(RegisterMap, OldBlockWithoutDescription) {
    // A stub without a description and its 168-byte block: eight 96-bit FPA registers the host
    // has no number for, then their status and the CPSR slot.
    rimuhost::RegisterLayout layout;
    // The block adds up as 16 * 4 + 8 * 12 + 4 + 4 = 168 bytes, in 16 + 8 + 2 = 26 registers, so
    // number 25 starts at 164. describeTarget takes this path for a stub whose description is
    // empty or does not parse.
    layout.setDefault(168);
    RegisterMap map;
    map.build(layout, 168);
    EXPECT_EQ(map.gCount(), 26u);
    ASSERT_NE(map.byNumber(16), nullptr);
    // The register exists, unlike number 16 in the QEMU layout, so that later offsets stay right,
    // but it has no host registers. TaskRegisters::store refuses such a register and pluginValue
    // gives no value for it.
    EXPECT_TRUE(map.byNumber(16)->hostRegs.empty());
    ASSERT_NE(map.byNumber(25), nullptr);
    EXPECT_EQ(map.byNumber(25)->gOffset, 164u);
    EXPECT_EQ(map.byNumber(25)->hostRegs, std::vector<int>{rimuhost::kRegXpsr});
}

// Bytes go out lowest first, each as two digits with the high one in front: 0x12345678 becomes 78
// 56 34 12. The length must match exactly, so seven digits fail for four bytes. An x is no hex
// digit either, which is why ValueRegisters::writeAll skips digits holding x before it parses;
// otherwise one unknown register would fail the whole G packet.
TEST(HexLittleEndian, RoundTrip) {
    EXPECT_EQ(hexLittleEndian(0x12345678, 4), "78563412");
    EXPECT_EQ(hexLittleEndian(0x3ff8000000000000ull, 8), "000000000000f83f");
    uint64_t value = 0;
    EXPECT_TRUE(parseHexLittleEndian("000000000000f83f", 8, &value));
    EXPECT_EQ(value, 0x3ff8000000000000ull);
    EXPECT_FALSE(parseHexLittleEndian("7856341", 4, &value));
    EXPECT_FALSE(parseHexLittleEndian("785634xx", 4, &value));
}

// Six entries, of which the table may keep four: id 0 means "any thread" on the wire and
// kCpuThreadId belongs to the CPU's own thread. The others cover an id above 0x7fffffff, a name
// with XML characters, and waits with and without an owner.
std::vector<rimuhost::KernelTask> someTasks() {
    return {
        {0x200016d0, "ctrl", "Running", "1", "", "", "", ""},
        {0x20000404, "sem_wait", "Pended (semaphore)", "19", "0x2000021c (sem_empty)", "", "", ""},
        {0x80001150, "high <&>", "Ready", "3", "", "", "", ""},
        {0, "no id", "Ready", "3", "", "", "", ""},
        {kCpuThreadId, "the CPU's id", "Ready", "3", "", "", "", ""},
        {0x20000500, "pi_high", "Pended (mutex)", "11", "0x2000025c (pi_mutex)", "", "", "pi_low"},
    };
}

// One table goes through several stops in a row, so each call must replace what the one before it
// left, including which thread is the CPU.
TEST(ThreadTable, StopsOfEachKind) {
    ThreadTable table;
    // Thread mode: the running task is the CPU, and every stop names it.
    table.setTasks(someTasks(), 0x200016d0, CpuState{true, 0});
    ASSERT_EQ(table.threads().size(), 4u); // ids 0 and the CPU's own are no thread ids
    EXPECT_EQ(table.stopThread().id, 0x200016d0u);
    EXPECT_TRUE(table.stopThread().isCpu);
    // The extra text is the state, then the awaited object by the name in parentheses with its
    // address dropped, then the owner if there is one, then the priority.
    EXPECT_EQ(table.find(0x20000404)->extra, "Pended (semaphore) on sem_empty, priority 19");
    EXPECT_EQ(table.find(0x20000500)->extra,
              "Pended (mutex) on pi_mutex, owned by pi_low, priority 11");
    EXPECT_FALSE(table.find(0x20000404)->isCpu);
    // The name sits inside an XML attribute, so <, & and > must be escaped or GDB could not parse
    // the thread list.
    EXPECT_NE(table.xml().find("name=\"high &lt;&amp;&gt;\""), std::string::npos);

    // In a handler the handler is a thread of its own and no task is the CPU.
    table.setTasks(someTasks(), 0x200016d0, CpuState{true, 15});
    // The running task is the same as at the first stop; only the exception number changed, from 0
    // to 15, which is SysTick on a Cortex-M.
    EXPECT_EQ(table.stopThread().id, kCpuThreadId);
    EXPECT_EQ(table.stopThread().name, "Handler mode");
    EXPECT_EQ(table.stopThread().extra, "SysTick");
    EXPECT_FALSE(table.find(0x200016d0)->isCpu);

    // No task runs (or the plugin named one not in the list): the CPU is listed.
    table.setTasks(someTasks(), 0x12345678, CpuState{true, 0});
    EXPECT_EQ(table.stopThread().id, kCpuThreadId);
    EXPECT_EQ(table.stopThread().extra, "no task runs");

    table.setCpuOnly("kernel not up");
    // The tasks of the earlier stops must be gone, not listed beside the CPU.
    ASSERT_EQ(table.threads().size(), 1u);
    EXPECT_EQ(table.stopThread().name, "CPU");
}

// Packets by their whole name: a name that begins like another is not that one.
TEST(PacketKinds, ByWholeName) {
    // Near pairs carry the weight: qC against qCRC, and vCont? and vCont; against vContX. For
    // qXfer the object decides as well, so features and threads have their own kinds while
    // memory-map is forwarded. The empty packet is a row too, so the classifier may not take a
    // first character for granted.
    const struct {
        const char *packet;
        PacketKind kind;
    } cases[] = {
        {"qC", PacketKind::CurrentThread},
        {"qCRC:8000,100", PacketKind::Forward},
        {"qSupported:multiprocess+;swbreak+", PacketKind::Supported},
        {"qSymbol::", PacketKind::Symbol},
        {"qSearch:memory:20000000;100;abcd", PacketKind::Forward},
        {"qOffsets", PacketKind::Forward},
        {"qTStatus", PacketKind::Forward},
        {"qXfer:features:read:target.xml:0,ffb", PacketKind::XferFeatures},
        {"qXfer:threads:read::0,ffb", PacketKind::XferThreads},
        {"qXfer:memory-map:read::0,ffb", PacketKind::Forward},
        {"qRcmd,7265736574", PacketKind::Monitor},
        {"qThreadExtraInfo,p1.2000", PacketKind::ThreadExtra},
        {"vCont?", PacketKind::VContQuery},
        {"vCont;s:p1.2000;c", PacketKind::VCont},
        {"vContX", PacketKind::Forward},
        {"vFlashErase:0,1000", PacketKind::Flash},
        {"vFlashDone", PacketKind::Flash},
        {"vKill;1", PacketKind::Kill},
        {"vRun;", PacketKind::Run},
        {"vNoSuchThing", PacketKind::Forward},
        {"Hgp1.2000", PacketKind::SetThread},
        {"X20000000,0:", PacketKind::WriteMemory},
        {"Z0,1000,2", PacketKind::Breakpoint},
        {"F-1,4", PacketKind::FileReply},
        {"!", PacketKind::Forward},
        {"", PacketKind::Forward},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(classifyPacket(c.packet), c.kind) << c.packet;
    }
    // A q name runs up to its separator, whereas in m2000,4 the address follows the single letter
    // directly and must not become part of the name.
    EXPECT_EQ(packetName("qCRC:8000,100"), "qCRC");
    EXPECT_EQ(packetName("m2000,4"), "m");
}

// External interrupts begin at exception 16, so 16 is IRQ 0. A number without a name of its own,
// here 7, still gives a text with the number in it.
TEST(CortexMFacts, ExceptionNames) {
    EXPECT_EQ(rimuhost::exceptionName(3), "HardFault");
    EXPECT_EQ(rimuhost::exceptionName(14), "PendSV");
    EXPECT_EQ(rimuhost::exceptionName(16), "IRQ 0");
    EXPECT_EQ(rimuhost::exceptionName(7), "exception 7");
}

// Without a floating-point unit the description is the core registers alone, xpsr still 25;
// with it, d0 to d15 follow.
TEST(CortexMFacts, DescriptionWithoutFpu) {
    rimuhost::RegisterLayout layout;
    std::string error;
    ASSERT_TRUE(layout.parse({{"target.xml", rimuhost::cortexMTargetDescription(false)}}, &error))
        << error;
    // Fatal, because back() on an empty list would be undefined. The 17 are r0 to pc and xpsr,
    // whose position in the list is 16 though its number is 25: position and number are not
    // interchangeable.
    ASSERT_EQ(layout.registers().size(), 17u);
    EXPECT_EQ(layout.registers().back().name, "xpsr");
    EXPECT_EQ(layout.registers().back().number, 25u);
    EXPECT_EQ(layout.find("d0"), nullptr);
    EXPECT_NE(qemuLayout().find("d15"), nullptr);
}

// A dump of 256 bytes at 0x1000 whose registers hold their host numbers.
class SmallDump final : public rimuhost::MachineAccess {
  public:
    bool readMemory(uint64_t addr, size_t n, uint8_t *out) override {
        // The end is exclusive and a read is all or nothing: four bytes at 0x10fc end at 0x1100
        // and succeed, four at 0x10fd fail without touching out.
        if (addr < 0x1000 || addr + n > 0x1100) {
            return false;
        }
        for (size_t i = 0; i < n; ++i) {
            // Each byte is the low byte of its address, so the 256 values all differ and a read
            // from the wrong place shows: 0x1000 gives 00 01 02 03.
            out[i] = static_cast<uint8_t>(addr + i);
        }
        return true;
    }
    bool writeMemory(uint64_t, size_t, const uint8_t *) override { return false; }
    bool readRegister(int hostRegNo, uint64_t *out) override {
        if (hostRegNo > rimuhost::kRegXpsr) {
            return false; // no floating-point registers
        }
        *out = static_cast<uint64_t>(hostRegNo == rimuhost::kRegXpsr ? 0x01000000 : hostRegNo);
        return true;
    }
    bool writeRegister(int, uint64_t) override { return false; }
    // Returned by reference, so the empty list has to be a member and not a local.
    const std::vector<rimuhost::StackFrame> &callStack() override { return frames_; }
    rimuhost::AccessFailure lastFailure() const override { return rimuhost::AccessFailure::None; }

  private:
    std::vector<rimuhost::StackFrame> frames_;
};

class DumpServer : public ::testing::Test {
  protected:
    DumpServer() {
        Upstream served;
        served.cpu = &dump_;
        served.dumpName = "core file t.core";
        served.description["target.xml"] = rimuhost::cortexMTargetDescription(true);
        // The map and the description served above come from the same text, and 68 is what
        // statusRegisterEnd gives for it, so the server and GDB count registers alike, as
        // describeTarget arranges for a real dump.
        map_.build(qemuLayout(), 68);
        server_ = std::make_unique<GdbServer>(served, map_, code_, nullptr);
        // Set before connect() and the first packet, since calling an empty std::function throws.
        // The payload is only a view, so it is copied into a string to outlast the call.
        server_->reply = [this](std::string_view payload) { replies_.emplace_back(payload); };
        server_->connect();
    }
    // The packets the server answered one packet with.
    std::vector<std::string> ask(const std::string &packet) {
        // Cleared first, so the result holds the answers to this packet alone, in the order they
        // were sent.
        replies_.clear();
        server_->handlePacket(packet);
        return replies_;
    }

    // The server is handed the dump's address, the map and the code image. Members are destroyed
    // in reverse order, so server_ has to stay declared after these three to go before them.
    SmallDump dump_;
    RegisterMap map_;
    CodeImage code_;
    std::unique_ptr<GdbServer> server_;
    std::vector<std::string> replies_;
};

TEST_F(DumpServer, AnswersFromTheDumpAndRefusesToChangeIt) {
    using Replies = std::vector<std::string>;
    // Comes first because it settles the form of thread ids for the session: with multiprocess the
    // CPU's thread is p1.1 in the replies below.
    ask("qSupported:multiprocess+");
    EXPECT_EQ(ask("?"), Replies{"T05thread:p1.1;"});
    std::string g = ask("g").at(0);
    // 68 bytes at two digits each. Fatal, because substr(128) below throws on a shorter reply.
    ASSERT_EQ(g.size(), 136u);
    // r0 and r1 hold their host numbers 0 and 1, lowest byte first. xpsr starts at digit 64 * 2 =
    // 128, and its 0x01000000 reads 00000001.
    EXPECT_EQ(g.substr(0, 16), "0000000001000000");
    EXPECT_EQ(g.substr(128), "00000001");
    // A register the dump does not hold is unavailable, not a value.
    EXPECT_EQ(ask("p1a"), Replies{"xxxxxxxxxxxxxxxx"});
    // Register numbers in p are hex: 10 is 16, which the layout lacks, so the answer is an error.
    // The 1a above is 26, d0, which the layout has but the dump cannot read, hence 16 x digits for
    // its 8 bytes.
    EXPECT_EQ(ask("p10"), Replies{"E14"});
    EXPECT_EQ(ask("m1000,4"), Replies{"00010203"});
    EXPECT_EQ(ask("m2000,4"), Replies{"E14"});
    EXPECT_EQ(ask("M1000,1:ff"), Replies{"E01"});
    // A write of no bytes changes nothing but is still refused; GDB sends one to learn whether
    // binary writes work.
    EXPECT_EQ(ask("X1000,0:"), Replies{"E01"});
    // The packet is well formed and r0 exists, so the refusal comes from DumpCpuRegisters::store,
    // which returns false whatever the value.
    EXPECT_EQ(ask("P0=01000000"), Replies{"E01"});
    Replies resume = ask("vCont;c:p1.-1");
    ASSERT_EQ(resume.size(), 2u);
    EXPECT_EQ(resume[1], "E01");
    EXPECT_FALSE(server_->running());
    EXPECT_EQ(ask("vCont;s:p1.1").back(), "E01");
    // An empty reply is the protocol's way of saying a packet is not supported, as opposed to an
    // error in carrying it out.
    EXPECT_EQ(ask("Z0,1000,2"), Replies{""});
    // The leading m says more text follows, since 0x20 bytes are only the start of the
    // description; an annex that is not held gives E00.
    EXPECT_EQ(ask("qXfer:features:read:target.xml:0,20").at(0).substr(0, 6), "m<?xml");
    EXPECT_EQ(ask("qXfer:features:read:other.xml:0,20"), Replies{"E00"});
    // Detaching ends the session, so it has to remain the last packet of this test.
    EXPECT_EQ(ask("D;1"), Replies{"OK"});
    EXPECT_TRUE(server_->sessionOver());
    EXPECT_FALSE(server_->targetGone()); // the dump waits for the next GDB
}

} // namespace
} // namespace rimugdb
