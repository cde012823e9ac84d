// RemoteAccess's memory cache against a stub played by the test: which "m" packets a read asks
// for, with and without the program's RAM ranges to read ahead in.
#include "host/access/remote_access.h"

#include "fake_stub.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace rimuhost {
namespace {

using namespace rimuhost::stubtest;

struct Read {
    uint64_t addr;
    size_t n;
};

struct ReadAheadCase {
    const char *name;
    std::vector<AddressRange> ram;
    std::vector<Read> reads;
    uint64_t refusedFrom;              // the stub answers E14 to a read that reaches this address
    std::vector<std::string> expected; // the "m" packets, in order
};

const ReadAheadCase kCases[] = {
    {"NoRangesReadsTheLinesAsked",
     {},
     {{0x20000104, 4}, {0x200001f0, 0x20}},
     UINT64_MAX,
     {"m20000100,40", "m200001c0,80"}},
    {"AMissInRamReadsItsBlockOnce",
     {{0x20000000, 0x20004000}},
     {{0x20000104, 4}, {0x200007fc, 4}, {0x20000800, 4}},
     UINT64_MAX,
     {"m20000000,200", "m20000600,200", "m20000800,200"}},
    {"TheBlockStopsAtTheRangesEnd",
     {{0x20000000, 0x20000280}},
     {{0x20000204, 4}},
     UINT64_MAX,
     {"m20000200,80"}},
    {"OutsideTheRangesOnlyTheLineAsked",
     {{0x20000000, 0x20004000}},
     {{0x40000010, 4}},
     UINT64_MAX,
     {"m40000000,40"}},
    // A range that starts inside a line reads ahead from the next whole line only.
    {"APartLineIsNotReadAhead",
     {{0x20000010, 0x20000400}},
     {{0x20000020, 4}},
     UINT64_MAX,
     {"m20000000,40"}},
    // Sections a few bytes apart are one RAM.
    {"AdjacentSectionsJoin",
     {{0x20000200, 0x20000300}, {0x20000000, 0x200001f8}},
     {{0x200000c0, 4}},
     UINT64_MAX,
     {"m20000000,200"}},
    {"ARefusedBlockFallsBackToTheLinesAsked",
     {{0x20000000, 0x20004000}},
     {{0x20000104, 4}},
     0x20000180,
     {"m20000000,200", "m20000100,40"}},
    // The client splits a read longer than one "m" allows.
    {"ALongReadKeepsItsOwnLines",
     {{0x20000000, 0x20004000}},
     {{0x200001c0, 0x80}},
     UINT64_MAX,
     {"m20000000,200", "m20000200,40"}},
};

class ReadAhead : public ::testing::TestWithParam<ReadAheadCase> {};

TEST_P(ReadAhead, AsksForTheseReads) {
    const ReadAheadCase &c = GetParam();
    std::vector<std::string> reads;
    Session s([&](const std::string &p) -> std::string {
        uint64_t addr = 0, len = 0;
        size_t comma = p.find(',');
        if (p[0] != 'm' || comma == std::string::npos ||
            !rsp::parseHexNumber(p.substr(1, comma - 1), &addr) ||
            !rsp::parseHexNumber(p.substr(comma + 1), &len)) {
            return answer("");
        }
        reads.push_back(p);
        if (addr + len > c.refusedFrom) {
            return answer("E14");
        }
        std::string hex;
        for (uint64_t a = addr; a < addr + len; ++a) {
            hex += rsp::hexNumber((a & 0xff) | 0x100).substr(1); // two digits: the low byte
        }
        return answer(hex);
    });
    RemoteAccess access(s.client);
    access.setReadAheadRanges(c.ram);
    for (const Read &read : c.reads) {
        std::vector<uint8_t> bytes(read.n);
        ASSERT_TRUE(access.readMemory(read.addr, read.n, bytes.data())) << s.client.error();
        for (size_t i = 0; i < read.n; ++i) {
            ASSERT_EQ(bytes[i], static_cast<uint8_t>(read.addr + i)) << "byte " << i;
        }
    }
    EXPECT_EQ(reads, c.expected);
    s.client.detach();
}

INSTANTIATE_TEST_SUITE_P(RemoteAccess, ReadAhead, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A server's reads of its client's "m" packets: what the stop cached answers without a packet;
// outside the RAM only cached lines do, inside it the missing lines are read and kept.
struct ServedStep {
    enum Kind { PluginRead, ServerRead, TargetRan } kind;
    uint64_t addr;
    size_t n;
    bool served; // ServerRead: answered (else the server forwards the client's packet)
};

struct ServedCase {
    const char *name;
    std::vector<ServedStep> steps;
    std::vector<std::string> expected; // the "m" packets, in order
};

const ServedCase kServedCases[] = {
    {"WhatTheStopReadIsServedWithoutAPacket",
     {{ServedStep::PluginRead, 0x40000010, 4, false},
      {ServedStep::ServerRead, 0x40000000, 0x40, true},
      {ServedStep::ServerRead, 0x20000104, 4, true}},
     {"m40000000,40", "m20000000,200"}},
    {"OutsideTheRamAMissIsLeftToTheStub",
     {{ServedStep::ServerRead, 0x40000010, 4, false},
      {ServedStep::PluginRead, 0x40000010, 4, false},
      {ServedStep::ServerRead, 0x4000003c, 8, false}},
     {"m40000000,40"}},
    {"RamReadOnceIsKeptForTheNextRead",
     {{ServedStep::ServerRead, 0x20000104, 4, true},
      {ServedStep::ServerRead, 0x20000100, 0x40, true}},
     {"m20000000,200"}},
    {"ARunClearsWhatWasCached",
     {{ServedStep::ServerRead, 0x20000104, 4, true},
      {ServedStep::TargetRan, 0, 0, false},
      {ServedStep::ServerRead, 0x20000104, 4, true}},
     {"m20000000,200", "m20000000,200"}},
    {"AReadAcrossTheRamsEndIsLeftToTheStub", {{ServedStep::ServerRead, 0x20003ffc, 8, false}}, {}},
};

class ServedReads : public ::testing::TestWithParam<ServedCase> {};

TEST_P(ServedReads, AskTheStubOnlyForWhatIsNotCached) {
    const ServedCase &c = GetParam();
    std::vector<std::string> reads;
    Session s([&](const std::string &p) -> std::string {
        uint64_t addr = 0, len = 0;
        size_t comma = p.find(',');
        if (p[0] != 'm' || comma == std::string::npos ||
            !rsp::parseHexNumber(p.substr(1, comma - 1), &addr) ||
            !rsp::parseHexNumber(p.substr(comma + 1), &len)) {
            return answer("");
        }
        reads.push_back(p);
        std::string hex;
        for (uint64_t a = addr; a < addr + len; ++a) {
            hex += rsp::hexNumber((a & 0xff) | 0x100).substr(1); // two digits: the low byte
        }
        return answer(hex);
    });
    RemoteAccess access(s.client);
    access.setReadAheadRanges({{0x20000000, 0x20004000}});
    for (const ServedStep &step : c.steps) {
        std::vector<uint8_t> bytes(step.n);
        if (step.kind == ServedStep::TargetRan) {
            access.invalidate();
        } else if (step.kind == ServedStep::PluginRead) {
            ASSERT_TRUE(access.readMemory(step.addr, step.n, bytes.data())) << s.client.error();
        } else {
            ASSERT_EQ(access.readForServer(step.addr, step.n, bytes.data()), step.served)
                << std::hex << step.addr;
            for (size_t i = 0; step.served && i < step.n; ++i) {
                ASSERT_EQ(bytes[i], static_cast<uint8_t>(step.addr + i)) << "byte " << i;
            }
        }
    }
    EXPECT_EQ(reads, c.expected);
    s.client.detach();
}

INSTANTIATE_TEST_SUITE_P(RemoteAccess, ServedReads, ::testing::ValuesIn(kServedCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace rimuhost
