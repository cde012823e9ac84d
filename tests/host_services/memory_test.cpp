// Register and memory services and the convenience reads and writes, against a scripted host.
#include <cstring>

#include "scripted_host.h"
#include "base/gen.h"

namespace {
using scripted::Hex;
using scripted::Request;

// Runs the register and memory services against scripted replies and compares three things: the
// status, the data left in the caller's variables, and the exact request text. Most tests walk a
// table in which a row gives the arguments, the host's reply and the expected outcome. The string,
// scalar and field functions are built on the memory services, so they are checked by the byte
// reads and writes they cause. Request ids keep counting within a test unless JrServiceInit
// restarts them, so expected ids must advance once for each request really sent.
class MemoryTest : public scripted::ServicesTest {};

// One read and its outcome. The count here is in units of unitSize, while the count in sentMembers
// is in bytes, so 2 units of 4 are sent as 8.
struct MemoryReadCase {
    const char *name;
    uint64_t count;
    uint64_t unitSize;
    uint64_t taskId;
    // The two orders matter only by whether they differ; both being big-endian reverses nothing.
    bool bigEndianTarget;
    bool bigEndianHost;
    const char *answer; // result members, or absent for a host that sends no answer
    // The expected parameters in the order they are sent, since whole request texts are compared.
    const char *sentMembers;
    int32_t status;
    const char *buffer; // the 8-byte buffer afterwards; it starts as ee bytes
};

// The rows follow the steps of a read. The text must first have two digits a byte: 8 bytes need
// 16, so 15 or 17 store nothing. Then bytes are stored one by one up to the first bad digit, so
// "000g" leaves 00 behind. Only a complete text is reversed, unit by unit: 0a0b0c0d becomes
// 0d0c0b0a as one unit of 4, but 0b0a0d0c as two units of 2. The return member is judged last, so
// its absence gives 1 with the data already stored.
const MemoryReadCase kMemoryReads[] = {
    {"count 0 takes an empty text", 0, 4, 0, false, false, R"("value" : "", "return" : 0)",
     R"("memorySpace" : 4, "address" : 4096, "count" : 0)", 0, "eeeeeeeeeeeeeeee"},
    {"count 0 refuses digits", 0, 1, 0, false, false, R"("value" : "00", "return" : 0)",
     R"("memorySpace" : 4, "address" : 4096, "count" : 0)", 1, "eeeeeeeeeeeeeeee"},
    {"count is sent in bytes", 2, 4, 0, false, false,
     R"("value" : "0102030405060708", "return" : 0)",
     R"("memorySpace" : 4, "address" : 4096, "count" : 8)", 0, "0102030405060708"},
    {"one digit short", 2, 4, 0, false, false, R"("value" : "010203040506070", "return" : 0)",
     R"("memorySpace" : 4, "address" : 4096, "count" : 8)", 1, "eeeeeeeeeeeeeeee"},
    {"one digit over", 2, 4, 0, false, false, R"("value" : "01020304050607080", "return" : 0)",
     R"("memorySpace" : 4, "address" : 4096, "count" : 8)", 1, "eeeeeeeeeeeeeeee"},
    {"either case", 2, 1, 0, false, false, R"("value" : "0A0b", "return" : 0)",
     R"("memorySpace" : 4, "address" : 4096, "count" : 2)", 0, "0a0beeeeeeeeeeee"},
    {"bad first digit stores nothing", 2, 1, 0, false, false, R"("value" : "0g00", "return" : 0)",
     R"("memorySpace" : 4, "address" : 4096, "count" : 2)", 1, "eeeeeeeeeeeeeeee"},
    {"bad later digit keeps earlier bytes", 2, 1, 0, false, false,
     R"("value" : "000g", "return" : 0)", R"("memorySpace" : 4, "address" : 4096, "count" : 2)", 1,
     "00eeeeeeeeeeeeee"},
    {"differing orders reverse a unit", 1, 4, 0, true, false,
     R"("value" : "0a0b0c0d", "return" : 0)", R"("memorySpace" : 4, "address" : 4096, "count" : 4)",
     0, "0d0c0b0aeeeeeeee"},
    {"differing orders reverse every unit", 2, 2, 0, false, true,
     R"("value" : "0a0b0c0d", "return" : 0)", R"("memorySpace" : 4, "address" : 4096, "count" : 4)",
     0, "0b0a0d0ceeeeeeee"},
    {"byte units are never reversed", 4, 1, 0, true, false, R"("value" : "0a0b0c0d", "return" : 0)",
     R"("memorySpace" : 4, "address" : 4096, "count" : 4)", 0, "0a0b0c0deeeeeeee"},
    {"equal orders are not reversed", 1, 4, 0, true, true, R"("value" : "0a0b0c0d", "return" : 0)",
     R"("memorySpace" : 4, "address" : 4096, "count" : 4)", 0, "0a0b0c0deeeeeeee"},
    {"a bad digit skips the reversal", 1, 4, 0, true, false,
     R"("value" : "0a0b0g0d", "return" : 0)", R"("memorySpace" : 4, "address" : 4096, "count" : 4)",
     1, "0a0beeeeeeeeeeee"},
    {"missing return after a good value", 1, 2, 0, false, false, R"("value" : "abcd")",
     R"("memorySpace" : 4, "address" : 4096, "count" : 2)", 1, "abcdeeeeeeeeeeee"},
    {"host status passes through", 1, 2, 0, false, false, R"("value" : "abcd", "return" : 3)",
     R"("memorySpace" : 4, "address" : 4096, "count" : 2)", 3, "abcdeeeeeeeeeeee"},
    {"missing value", 1, 2, 0, false, false, R"("return" : 0)",
     R"("memorySpace" : 4, "address" : 4096, "count" : 2)", 1, "eeeeeeeeeeeeeeee"},
    {"value that is no text", 1, 1, 0, false, false, R"("value" : 12, "return" : 0)",
     R"("memorySpace" : 4, "address" : 4096, "count" : 1)", 1, "eeeeeeeeeeeeeeee"},
    {"task id is sent when named", 1, 1, 9, false, false, R"("value" : "7f", "return" : 0)",
     R"("memorySpace" : 4, "address" : 4096, "count" : 1, "taskId" : 9)", 0, "7feeeeeeeeeeeeee"},
    {"no answer", 1, 1, 0, false, false, nullptr,
     R"("memorySpace" : 4, "address" : 4096, "count" : 1)", 1, "eeeeeeeeeeeeeeee"},
};

TEST_F(MemoryTest, MemoryReadDecodesChecksAndReorders) {
    // Counts on over all rows, because the ids are not restarted here; only the record of sent
    // requests is cleared.
    int id = 0;
    for (const MemoryReadCase &c : kMemoryReads) {
        SCOPED_TRACE(c.name);
        scripted::g_requests.clear();
        SetByteOrders(c.bigEndianTarget, c.bigEndianHost);
        if (c.answer != nullptr)
            Answer(c.answer);
        else
            NoAnswer();
        uint8_t buffer[8];
        // A fill that no row's reply contains, so bytes the read did not touch can be told from
        // bytes it stored.
        memset(buffer, 0xEE, sizeof buffer);
        EXPECT_EQ(OSA_Service_MemoryRead(context, 4, 0x1000, c.count, c.unitSize, buffer, c.taskId),
                  c.status);
        EXPECT_EQ(Hex(buffer, sizeof buffer), c.buffer);
        // The request is expected in the row without an answer too, as it goes out before the
        // failure shows.
        EXPECT_EQ(Sent(),
                  std::vector<std::string>{Request(id++, "OSA_Service_MemoryRead", c.sentMembers)});
    }
}

// An address is sent as the signed 64-bit number with the same bits, so 0xFFFFFFFF80000000 travels
// as -2147483648. One with the top bit clear, such as 0x20000000, is sent unchanged.
TEST_F(MemoryTest, RequestIdsCountUpAndAddressesTravelAsSignedIntegers) {
    Answer(R"("value" : "01", "return" : 0)");
    Answer(R"("value" : "02", "return" : 0)");
    uint8_t byte = 0;
    EXPECT_EQ(OSA_Service_MemoryRead(context, 4, 0xFFFFFFFF80000000u, 1, 1, &byte, 0), 0);
    EXPECT_EQ(OSA_Service_MemoryRead(context, 4, 0x20000000, 1, 1, &byte, 0), 0);
    EXPECT_EQ(Sent(), (std::vector<std::string>{
                          Request(0, "OSA_Service_MemoryRead",
                                  R"("memorySpace" : 4, "address" : -2147483648, "count" : 1)"),
                          Request(1, "OSA_Service_MemoryRead",
                                  R"("memorySpace" : 4, "address" : 536870912, "count" : 1)"),
                      }));
}

// An error object, a reply with no result and a text that is not JSON all end the same way: status
// 1 and an untouched buffer. The error's own code, -32000, is not passed on.
TEST_F(MemoryTest, FailedAnswersGiveOne) {
    const char *const answers[] = {
        R"({ "jsonrpc" : "2.0", "id" : 0, "error" : { "code" : -32000, "message" : "no" } })",
        R"({ "jsonrpc" : "2.0", "id" : 0 })",
        "not json",
    };
    for (const char *answer : answers) {
        SCOPED_TRACE(answer);
        // Gives the host's whole reply rather than just the result members, which is what allows
        // malformed replies.
        AnswerText(answer);
        uint8_t byte = 0xEE;
        EXPECT_EQ(OSA_Service_MemoryRead(context, 4, 0x1000, 1, 1, &byte, 0), 1);
        EXPECT_EQ(byte, 0xEE);
    }
}

// One write from the fixed data in the test below; count is in units, as for reads.
struct MemoryWriteCase {
    const char *name;
    uint64_t count;
    uint64_t unitSize;
    bool ordersDiffer;
    const char *answer;
    const char *sentMembers;
    int32_t status;
};

// The data begins 12 34 cd ab 89 ab cd ef. With differing orders, two units of 4 go out as
// abcd3412 and efcdab89, while one unit of 2 goes out as 3412. A count of 0 still sends a request,
// with an empty value.
const MemoryWriteCase kMemoryWrites[] = {
    {"differing orders reverse the copy", 1, 2, true, R"("return" : 0)",
     R"("memorySpace" : 4, "address" : 8192, "count" : 2, "value" : "3412")", 0},
    {"equal orders send the bytes as they are", 1, 2, false, R"("return" : 0)",
     R"("memorySpace" : 4, "address" : 8192, "count" : 2, "value" : "1234")", 0},
    {"byte units keep their order", 2, 1, true, R"("return" : 0)",
     R"("memorySpace" : 4, "address" : 8192, "count" : 2, "value" : "1234")", 0},
    {"every unit is reversed, lowercase", 2, 4, true, R"("return" : 0)",
     R"("memorySpace" : 4, "address" : 8192, "count" : 8, "value" : "abcd3412efcdab89")", 0},
    {"count 0 sends an empty text", 0, 4, false, R"("return" : 0)",
     R"("memorySpace" : 4, "address" : 8192, "count" : 0, "value" : "")", 0},
    {"host status passes through", 1, 1, false, R"("return" : 5)",
     R"("memorySpace" : 4, "address" : 8192, "count" : 1, "value" : "12")", 5},
    {"missing return", 1, 1, false, R"("done" : 1)",
     R"("memorySpace" : 4, "address" : 8192, "count" : 1, "value" : "12")", 1},
};

TEST_F(MemoryTest, MemoryWriteEncodesWithoutTouchingTheData) {
    int id = 0;
    for (const MemoryWriteCase &c : kMemoryWrites) {
        SCOPED_TRACE(c.name);
        scripted::g_requests.clear();
        // The host side stays little-endian, so the target's order alone decides whether they
        // differ.
        SetByteOrders(c.ordersDiffer, false);
        Answer(c.answer);
        const uint8_t original[8] = {0x12, 0x34, 0xcd, 0xab, 0x89, 0xab, 0xcd, 0xef};
        uint8_t data[8];
        memcpy(data, original, sizeof data);
        EXPECT_EQ(OSA_Service_MemoryWrite(context, 4, 0x2000, c.count, c.unitSize, data), c.status);
        // Reversal has to happen on a copy: the caller's bytes must be the same after the call,
        // even in the rows that send them reversed.
        EXPECT_EQ(memcmp(data, original, sizeof data), 0);
        EXPECT_EQ(Sent(), std::vector<std::string>{
                              Request(id++, "OSA_Service_MemoryWrite", c.sentMembers)});
    }
}

// Unlike a read, the count is not turned into bytes: 3 units of 4 are sent as count 3 beside size
// 4, not as 12.
TEST_F(MemoryTest, PreFetchSendsCountInUnitsWithSizeAndStride) {
    Answer(R"("return" : 0)");
    EXPECT_EQ(OSA_Service_MemoryPreFetch(context, 4, 0x3000, 3, 4, 16), 0);
    EXPECT_EQ(
        Sent(),
        std::vector<std::string>{Request(
            0, "OSA_Service_MemoryPreFetch",
            R"("memorySpace" : 4, "address" : 12288, "count" : 3, "size" : 4, "stride" : 16)")});
}

// One read through either of the two register services. Rows with threadRead set do not use core,
// fromDebugger or taskId, since the thread service takes none of them.
struct RegisterReadCase {
    const char *name;
    bool threadRead;
    uint64_t core;
    bool fromDebugger;
    uint64_t taskId;
    const char *answer;
    const char *sentMembers;
    int32_t status;
    int64_t value; // starts as -5
};

// The two services differ when the value is missing: a plain register read still returns the
// host's status 0 and leaves the variable at -5, whereas a thread read returns 1. A value that did
// arrive is stored even if the status then fails, as in the row that gives 1 with 42. Core ids are
// sent plus one, so core 0 becomes 1, and OSA_NO_CORE or task 0 leaves the member out.
const RegisterReadCase kRegisterReads[] = {
    {"no core, no task", false, OSA_NO_CORE, false, 0, R"("value" : 42, "return" : 0)",
     R"("register" : 13, "width" : -1, "fromDebugger" : 0)", 0, 42},
    {"core 0 is sent as 1, with the task", false, 0, true, 5, R"("value" : 42, "return" : 0)",
     R"("register" : 13, "width" : -1, "fromDebugger" : 1, "coreId" : 1, "taskId" : 5)", 0, 42},
    {"a missing value is no failure", false, OSA_NO_CORE, false, 0, R"("return" : 0)",
     R"("register" : 13, "width" : -1, "fromDebugger" : 0)", 0, -5},
    {"a boolean value counts as missing", false, OSA_NO_CORE, false, 0,
     R"("value" : true, "return" : 0)", R"("register" : 13, "width" : -1, "fromDebugger" : 0)", 0,
     -5},
    {"missing return after a value", false, OSA_NO_CORE, false, 0, R"("value" : 42)",
     R"("register" : 13, "width" : -1, "fromDebugger" : 0)", 1, 42},
    {"thread read needs the value", true, 0, false, 0, R"("return" : 0)",
     R"("threadId" : 3, "register" : 13)", 1, -5},
    {"thread read", true, 0, false, 0, R"("value" : -2, "return" : 4)",
     R"("threadId" : 3, "register" : 13)", 4, -2},
};

TEST_F(MemoryTest, RegisterReadsNameCoresAndTasksOnlyWhenGiven) {
    int id = 0;
    for (const RegisterReadCase &c : kRegisterReads) {
        SCOPED_TRACE(c.name);
        scripted::g_requests.clear();
        Answer(c.answer);
        int64_t value = -5;
        // Both calls use register 13, and the plain one width -1; these must agree with the
        // numbers written in the table's sentMembers.
        int32_t status = c.threadRead ? OSA_Service_ThreadRegisterRead(context, 3, 13, &value)
                                      : OSA_Service_RegisterRead(context, c.core, 13, -1, &value,
                                                                 c.fromDebugger, c.taskId);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(value, c.value);
        const char *method =
            c.threadRead ? "OSA_Service_ThreadRegisterRead" : "OSA_Service_RegisterRead";
        EXPECT_EQ(Sent(), std::vector<std::string>{Request(id++, method, c.sentMembers)});
    }
}

// The optional core and task members come last, after the value. Core 2 is sent as 3, task 0 is
// left out, and the host's status 2 is returned as it is.
TEST_F(MemoryTest, RegisterWritesSendTheirMembersInOrder) {
    Answer(R"("return" : 0)");
    Answer(R"("return" : 2)");
    Answer(R"("return" : 0)");
    EXPECT_EQ(OSA_Service_RegisterWrite(context, 2, 15, -1, 255, true, false, 0), 0);
    EXPECT_EQ(OSA_Service_RegisterWrite(context, OSA_NO_CORE, 15, 32, 1, false, true, 6), 2);
    EXPECT_EQ(OSA_Service_ThreadRegisterWrite(context, 2, 1, 7), 0);
    EXPECT_EQ(
        Sent(),
        (std::vector<std::string>{
            Request(
                0, "OSA_Service_RegisterWrite",
                R"("register" : 15, "width" : -1, "forMemoryAccess" : 1, "fromDebugger" : 0, "value" : 255, "coreId" : 3)"),
            Request(
                1, "OSA_Service_RegisterWrite",
                R"("register" : 15, "width" : 32, "forMemoryAccess" : 0, "fromDebugger" : 1, "value" : 1, "taskId" : 6)"),
            Request(2, "OSA_Service_ThreadRegisterWrite",
                    R"("threadId" : 2, "register" : 1, "value" : 7)"),
        }));
}

// The expected text of a read from memory space 4, with the count in bytes. The address is printed
// unsigned while the service sends it signed, so this fits only addresses below 2^63.
std::string ByteRead(int id, uint64_t address, int count) {
    return Request(id, "OSA_Service_MemoryRead",
                   "\"memorySpace\" : 4, \"address\" : " + std::to_string(address) +
                       ", \"count\" : " + std::to_string(count));
}

// Passes the size along, so a NUL inside a chunk is encoded like any other byte instead of ending
// the text.
std::string HexOf(const std::string &text) {
    return Hex(text.data(), text.size());
}

// One string read. An entry in counts is needed for each chunk in memory, and both are in the
// order the host is asked.
struct StringReadCase {
    const char *name;
    int32_t maxLength;
    std::vector<std::string> memory; // the chunks the host answers, in order
    std::vector<int> counts;         // the byte counts asked for
    std::optional<std::string> text; // absent for no result
};

// Text is fetched in chunks of at most 32 bytes, the last one cut to what the maximum leaves: 127
// gives 32, 32, 32 and 31. Reading stops with the chunk that holds the first byte outside the
// printable range, be it NUL, tab or 0x7f, and that byte is not part of the text. If no such byte
// comes, the text has the full maximum length. In the 0x7f row the literal is split because the
// letters d, e and f after it would be read as more hex digits.
const StringReadCase kStringReads[] = {
    {"NUL in the second chunk",
     127,
     {std::string(32, 'a'), std::string(8, 'b') + std::string(1, '\0') + std::string(23, 'z')},
     {32, 32},
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaabbbbbbbb"},
    {"a tab ends the text", 127, {"abcde\tfg" + std::string(24, 'x')}, {32}, "abcde"},
    {"bytes beyond the printable range end the text",
     10,
     {std::string("ab\x7f") + "defghij"},
     {10},
     "ab"},
    {"no end within the maximum",
     127,
     {std::string(32, 'q'), std::string(32, 'q'), std::string(32, 'q'), std::string(31, 'q')},
     {32, 32, 32, 31},
     std::string(127, 'q')},
    {"maximum 0 asks nothing", 0, {}, {}, std::nullopt},
    {"negative maximum asks nothing", -3, {}, {}, std::nullopt},
};

TEST_F(MemoryTest, StringReadStopsAtTheChunkThatEndsTheText) {
    for (const StringReadCase &c : kStringReads) {
        SCOPED_TRACE(c.name);
        // Restarts the ids, so within a row a chunk's index is also its request id.
        JrServiceInit(&JrServiceRecord, &scripted::HostCall);
        scripted::g_requests.clear();
        for (const std::string &chunk : c.memory)
            Answer("\"value\" : \"" + HexOf(chunk) + "\", \"return\" : 0");
        char *text = OsaTargetStringRead(context, 4, 0x4000, c.maxLength);
        // No result is a null pointer, which is not the same as an empty text.
        if (!c.text) {
            EXPECT_EQ(text, nullptr);
        } else {
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(std::string(text), *c.text);
        }
        // The caller owns the returned text. Rows without a result pass null here, which
        // OsaMemFree accepts.
        OsaMemFree(context, text);
        std::vector<std::string> expected;
        uint64_t address = 0x4000;
        for (size_t i = 0; i < c.counts.size(); ++i) {
            expected.push_back(ByteRead(static_cast<int>(i), address, c.counts[i]));
            // Chunks follow one another without gaps, so after 32 bytes from 0x4000 the next read
            // starts at 0x4020.
            address += static_cast<uint64_t>(c.counts[i]);
        }
        EXPECT_EQ(Sent(), expected);
    }
}

// A maximum of 40 is read as 32 and 8 bytes. The second reply has no digits where 16 are needed,
// so that read fails, and the 32 good characters are dropped rather than returned as a shortened
// text.
TEST_F(MemoryTest, StringReadGivesNothingWhenAChunkFails) {
    Answer("\"value\" : \"" + HexOf(std::string(32, 'a')) + "\", \"return\" : 0");
    Answer(R"("value" : "", "return" : 0)");
    EXPECT_EQ(OsaTargetStringRead(context, 4, 0x4000, 40), nullptr);
    EXPECT_EQ(Sent(), (std::vector<std::string>{ByteRead(0, 0x4000, 32), ByteRead(1, 0x4020, 8)}));
}

// One scalar read. The size is in bytes and is read as a single unit, so differing orders reverse
// all of it.
struct ScalarReadCase {
    const char *name;
    int32_t size;
    bool ordersDiffer;
    const char *answer; // absent: nothing is asked
    int32_t status;
    uint64_t value;
};

// Only sizes 1, 2, 4 and 8 are read; 3 and 16 are refused before anything is sent. With equal
// orders the first byte is the lowest, so 3412 gives 0x1234; with differing orders 0a0b0c0d gives
// 0x0A0B0C0D. A failed read returns 1 instead of the host's own status, here 6.
const ScalarReadCase kScalarReads[] = {
    {"1 byte", 1, false, R"("value" : "fe", "return" : 0)", 0, 0xFE},
    {"2 bytes", 2, false, R"("value" : "3412", "return" : 0)", 0, 0x1234},
    {"4 bytes reversed", 4, true, R"("value" : "0a0b0c0d", "return" : 0)", 0, 0x0A0B0C0D},
    {"8 bytes", 8, false, R"("value" : "8877665544332211", "return" : 0)", 0, 0x1122334455667788u},
    {"size 3 is refused", 3, false, nullptr, 1, 0},
    {"size 16 is refused", 16, false, nullptr, 1, 0},
    {"a failed read leaves 0", 4, false, R"("value" : "01020304", "return" : 6)", 1, 0},
};

TEST_F(MemoryTest, ScalarReadZeroExtendsOneUnit) {
    int id = 0;
    for (const ScalarReadCase &c : kScalarReads) {
        SCOPED_TRACE(c.name);
        scripted::g_requests.clear();
        SetByteOrders(c.ordersDiffer, false);
        if (c.answer != nullptr)
            Answer(c.answer);
        // Starts at neither 0 nor an expected value, so a 0 afterwards shows that failure clears
        // the result.
        uint64_t value = 99;
        EXPECT_EQ(OsaTargetScalarRead(context, 0x5000, c.size, 4, &value), c.status);
        EXPECT_EQ(value, c.value);
        std::vector<std::string> expected;
        // Refused sizes send nothing, so they must not use up an id either.
        if (c.answer != nullptr)
            expected.push_back(ByteRead(id++, 0x5000, c.size));
        EXPECT_EQ(Sent(), expected);
    }
}

// A location is usable when its first number, the offset, is not negative and its second, the
// size, is above 0. A null location is refused as well.
TEST_F(MemoryTest, FieldReadNeedsAUsableLocation) {
    const OSA_FieldLocation refused[] = {{-1, 4, -1, -1}, {0, 0, -1, -1}, {2, -1, -1, -1}};
    uint64_t value = 99;
    EXPECT_EQ(OsaTargetFieldRead(context, 0x1000, nullptr, 4, &value), 1);
    for (const OSA_FieldLocation &field : refused)
        EXPECT_EQ(OsaTargetFieldRead(context, 0x1000, &field, 4, &value), 1);
    EXPECT_TRUE(Sent().empty());
    // A refused field leaves the result alone, unlike a refused size in a scalar read, which sets
    // it to 0.
    EXPECT_EQ(value, 99u);

    Answer(R"("value" : "cdab", "return" : 0)");
    // Offset 8 and size 2, so the read goes to 0x1000 + 8 = 0x1008 for 2 bytes, and cdab becomes
    // 0xABCD.
    const OSA_FieldLocation field = {8, 2, -1, -1};
    EXPECT_EQ(OsaTargetFieldRead(context, 0x1000, &field, 4, &value), 0);
    EXPECT_EQ(value, 0xABCDu);
    EXPECT_EQ(Sent(), std::vector<std::string>{ByteRead(0, 0x1008, 2)});
}

// Each write is preceded by a read of the same bytes, so a successful one needs two scripted
// replies, the read's first.
TEST_F(MemoryTest, ScalarWriteReadsTheUnitThenWritesTheLowBytes) {
    Answer(R"("value" : "0000000000000000", "return" : 0)");
    Answer(R"("return" : 0)");
    EXPECT_EQ(OsaTargetScalarWrite(context, 0x6000, 8, 4, 0x1122334455667788u), 0);
    Answer(R"("value" : "0000", "return" : 0)");
    Answer(R"("return" : 4)");
    // Only the low 2 bytes of 0x99ABCD are written, as cdab, and the 0x99 is dropped. A failing
    // write passes the host's status 4 on.
    EXPECT_EQ(OsaTargetScalarWrite(context, 0x6000, 2, 4, 0x99ABCD), 4);
    // Size 3 is refused with no request, so no reply is scripted for it and the next read has id
    // 4.
    EXPECT_EQ(OsaTargetScalarWrite(context, 0x6000, 3, 4, 1), 1);
    Answer(R"("value" : "00", "return" : 2)");
    // When the read fails, the result is 1 whatever the host said, here 2, and no write follows:
    // the list below ends with the read.
    EXPECT_EQ(OsaTargetScalarWrite(context, 0x6000, 1, 4, 1), 1);
    EXPECT_EQ(
        Sent(),
        (std::vector<std::string>{
            ByteRead(0, 0x6000, 8),
            Request(
                1, "OSA_Service_MemoryWrite",
                R"("memorySpace" : 4, "address" : 24576, "count" : 8, "value" : "8877665544332211")"),
            ByteRead(2, 0x6000, 2),
            Request(3, "OSA_Service_MemoryWrite",
                    R"("memorySpace" : 4, "address" : 24576, "count" : 2, "value" : "cdab")"),
            ByteRead(4, 0x6000, 1),
        }));
}

} // namespace
