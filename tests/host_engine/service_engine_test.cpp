// The service engine's whole answers to each OSA_Service_* method, and to faulty requests.
#include "host/service/service_engine.h"
#include "host/program/inferior.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace rimuhost {
namespace {

// A small program: an int, a structure with a typedef, an enumeration, a function, a macro.
class EngineTest : public ::testing::Test {
  protected:
    // Runs before each EngineTest case, so every test starts from the same small target and may
    // write to it freely. The requests give addresses in decimal: 0x20000000 is 536870912 and
    // 0x08000000 is 134217728.
    void SetUp() override {
        // Only 0x100 bytes are mapped here, and a test relies on that end: a read of 8 bytes at
        // 536871164 (0x200000FC) has 4 bytes inside and 4 beyond, and the whole read must fail.
        ASSERT_TRUE(target.memory().map(0x20000000, 0x100));
        ASSERT_TRUE(target.memory().map(0x08000000, 0x200));
        TypeTable &types = target.types();
        const CType *intType = types.base("int");
        ASSERT_TRUE(target.addVariable("counter", intType, 0x20000010));
        // This target is little-endian, so the value lies in memory as 34 12 00 00. That is why a
        // memory read answers "34120000" while an expression answers 4660.
        ASSERT_TRUE(target.writeUnsigned(0x20000010, 4, 0x1234));
        CType *point = types.aggregate("point", false);
        types.addMember(point, "x", intType);
        types.addMember(point, "y", types.base("short"));
        // The layout is settled here, after the last member: x takes bytes 0 to 3 and y bytes 4
        // and 5, and the 6 bytes are rounded up to int's alignment. This gives the 8 that
        // sizeof(POINT) and StructSizeGet must answer.
        types.finish(point);
        types.typedefName("POINT", point);
        CType *color = types.enumeration("color");
        types.addEnumerator(color, "RED", 0);
        // The gap after RED matters: a lookup that returned the enumerator's position, 1, instead
        // of its value, 5, would be caught.
        types.addEnumerator(color, "GREEN", 5);
        ASSERT_TRUE(target.addFunction("main", 0x08000100, 0x40));
        target.setMacro("RIMU_MAX", "32");
        // The program counter stands 4 bytes into main, at 134217988. The register reads and the
        // $pc expression expect this number.
        ASSERT_TRUE(target.writeRegister(kRegPc, 0x08000104));
    }

    // The answer to a request with these params, as a compact text.
    std::string ask(const char *method, const char *params, int id = 7) {
        // The params go into the request as they stand, without escaping, so a caller must pass a
        // complete JSON object. What the engine writes to problem is dropped; tests that care
        // about it call answerText themselves.
        std::string request = std::string("{\"jsonrpc\":\"2.0\",\"method\":\"") + method +
                              "\",\"params\":" + params + ",\"id\":" + std::to_string(id) + "}";
        std::string problem;
        return engine.answerText(request, &problem);
    }

    // Answers are compared as text and not as parsed JSON, so the order of the members and the
    // absence of spaces are part of what the tests fix.
    static std::string answer(const char *result, int id = 7) {
        return std::string("{\"jsonrpc\":\"2.0\",\"result\":") + result +
               ",\"id\":" + std::to_string(id) + "}";
    }

    // The engine holds a pointer to this object, so target must be declared first: members are
    // built in order of declaration and destroyed in reverse, which keeps the pointer valid for
    // the engine's whole life.
    Inferior target;
    ServiceEngine engine{&target};
};

// One request and the exact text of its result object. Just the inner JSON is kept; ask() and
// answer() add the same envelope and id around both sides.
struct MethodCase {
    const char *method;
    const char *params;
    const char *result;
};

// All cases run in order against one engine and one target, so what a write case changes stays for
// the cases after it. The writes here touch registers 0 and 1 and the first two bytes of RAM, well
// clear of counter at offset 0x10 and of the program counter, so the other expected values hold.
TEST_F(EngineTest, AnswersEveryMethodFromTheModel) {
    // A failed call is still a JSON-RPC result, with a nonzero return and no value. The cases pair
    // success with its nearest failure: a read of 0 bytes gives an empty text, but "ab0" is
    // refused because 2 bytes need 4 hex digits. Address 134217985 is main plus 1 and still gives
    // plain "main", while 536870930 gives "counter+0x2". A field that is no bit field has -1 for
    // both bit members. Core ids start at 1, so on this one-core target 0 and 2 both fail.
    const MethodCase cases[] = {
        {"OSA_Service_RegisterRead", R"({"context":1,"register":15,"width":-1,"fromDebugger":0})",
         R"({"value":134217988,"return":0})"},
        {"OSA_Service_RegisterRead",
         R"({"context":1,"register":99,"width":-1,"fromDebugger":0,"coreId":1,"taskId":5})",
         R"({"return":1})"},
        {"OSA_Service_RegisterWrite",
         R"({"context":1,"register":0,"width":-1,"forMemoryAccess":0,"fromDebugger":0,"value":9})",
         R"({"return":0})"},
        {"OSA_Service_ThreadRegisterRead", R"({"context":1,"threadId":4096,"register":15})",
         R"({"value":134217988,"return":0})"},
        {"OSA_Service_ThreadRegisterWrite",
         R"({"context":1,"threadId":4096,"register":1,"value":3})", R"({"return":0})"},
        {"OSA_Service_MemoryRead", R"({"context":1,"memorySpace":4,"address":536870928,"count":4})",
         R"({"value":"34120000","return":0})"},
        {"OSA_Service_MemoryRead",
         R"({"context":1,"memorySpace":4,"address":536870928,"count":0,"taskId":3})",
         R"({"value":"","return":0})"},
        {"OSA_Service_MemoryRead", R"({"context":1,"memorySpace":4,"address":536871164,"count":8})",
         R"({"return":1})"},
        {"OSA_Service_MemoryWrite",
         R"({"context":1,"memorySpace":4,"address":536870912,"count":2,"value":"aB01"})",
         R"({"return":0})"},
        {"OSA_Service_MemoryWrite",
         R"({"context":1,"memorySpace":4,"address":536870912,"count":2,"value":"ab0"})",
         R"({"return":1})"},
        {"OSA_Service_MemoryWrite",
         R"({"context":1,"memorySpace":4,"address":16,"count":1,"value":"ff"})", R"({"return":1})"},
        {"OSA_Service_MemoryPreFetch",
         R"({"context":1,"memorySpace":4,"address":536870912,"count":4,"size":4,"stride":4})",
         R"({"return":0})"},
        {"OSA_Service_ExpressionEval",
         R"({"context":1,"expression":"&counter","valueType":11,"searchFlag":0})",
         R"({"output":536870928,"return":0})"},
        {"OSA_Service_ExpressionEval",
         R"j({"context":1,"expression":"sizeof(POINT)","valueType":11,"searchFlag":0})j",
         R"({"output":8,"return":0})"},
        {"OSA_Service_ExpressionEval",
         R"({"context":1,"expression":"counter","valueType":0,"searchFlag":0})",
         R"({"output":"4660","return":0})"},
        {"OSA_Service_ExpressionEval",
         R"({"context":1,"expression":"nosuch","valueType":11,"searchFlag":0})", R"({"return":1})"},
        {"OSA_Service_StringEval", R"({"context":1,"input":"`print /a &counter+0`"})",
         R"({"value":"counter","return":0})"},
        {"OSA_Service_CommandExec",
         R"j({"context":1,"command":"tprintf(\"%d\", 12)","outputMask":1,"allowBpOps":0,"searchFlag":0})j",
         R"({"output":"12","return":0})"},
        {"OSA_Service_SymbolLookup", R"({"context":1,"name":"counter"})",
         R"({"address":536870928,"storageClass":1,"return":0})"},
        {"OSA_Service_SymbolLookup", R"({"context":1,"name":"main"})",
         R"({"address":134217984,"storageClass":2,"return":0})"},
        {"OSA_Service_SymbolLookup", R"({"context":1,"name":"nosuch"})", R"({"return":1})"},
        {"OSA_Service_SymbolFromAddress", R"({"context":1,"address":134217985,"symbolType":6})",
         R"({"name":"main","return":0})"},
        {"OSA_Service_SymbolFromAddress", R"({"context":1,"address":536870930,"symbolType":0})",
         R"({"name":"counter+0x2","return":0})"},
        {"OSA_Service_SymbolFromAddress", R"({"context":1,"address":536870928,"symbolType":6})",
         R"({"return":1})"},
        {"OSA_Service_StructFieldSearch",
         R"({"context":1,"structName":"POINT","fieldName":"y","useOsaSym":0})",
         R"({"byteOffset":4,"byteWidth":2,"bitOffset":-1,"bitWidth":-1,"return":0})"},
        {"OSA_Service_StructFieldSearch",
         R"({"context":1,"structName":"struct point","fieldName":"z","useOsaSym":0})",
         R"({"return":1})"},
        {"OSA_Service_MacroGet", R"({"context":1,"macroName":"RIMU_MAX","useOsaSym":0})",
         R"({"value":"32","return":0})"},
        {"OSA_Service_MacroGet", R"({"context":1,"macroName":"NOSUCH","useOsaSym":0})",
         R"({"return":1})"},
        {"OSA_Service_EnumValueGet",
         R"({"context":1,"enumName":"enum color","enumMemberName":"GREEN","useOsaSym":0})",
         R"({"value":5,"return":0})"},
        {"OSA_Service_EnumValueGet",
         R"({"context":1,"enumName":"color","enumMemberName":"BLUE","useOsaSym":0})",
         R"({"return":1})"},
        {"OSA_Service_StructSizeGet", R"({"context":1,"name":"POINT","useOsaSym":0})",
         R"({"value":8,"return":0})"},
        {"OSA_Service_MessageDisplay", R"({"context":1,"messageType":2,"message":"Error: x\n"})",
         R"({"return":0})"},
        {"OSA_Service_YesNoChoose", R"({"context":1,"default":1,"message":"Go on?"})",
         R"({"choice":1,"return":0})"},
        {"OSA_Service_TargetStatus", R"({"context":1})", R"({"status":0,"return":0})"},
        {"OSA_Service_CpuModeGet", R"({"context":1,"coreId":1})", R"({"inUserMode":0,"return":0})"},
        {"OSA_Service_CpuModeGet", R"({"context":1,"coreId":2})", R"({"return":1})"},
        {"OSA_Service_CpuModeGet", R"({"context":1,"coreId":0})", R"({"return":1})"},
    };
    for (const MethodCase &c : cases) {
        // EXPECT lets the loop go on after a mismatch, and the method with its params is printed
        // because many cases share a method name.
        EXPECT_EQ(ask(c.method, c.params), answer(c.result)) << c.method << " " << c.params;
    }
}

// The answers to both writes are ignored on purpose: the proof is in reading the values back
// through the same engine.
TEST_F(EngineTest, WritesReachTheModel) {
    // The digits are given in mixed case and come back in lower case. Only 2 bytes are written,
    // over 34 12, so the two zero bytes of counter behind them must survive, giving "abcd0000".
    ask("OSA_Service_MemoryWrite",
        R"({"context":1,"memorySpace":4,"address":536870928,"count":2,"value":"aBcD"})");
    // Register 14 gets no value in SetUp, so the 4660 read back below can come only from this
    // write.
    ask("OSA_Service_RegisterWrite",
        R"({"context":1,"register":14,"width":-1,"forMemoryAccess":0,"fromDebugger":0,"value":4660})");
    EXPECT_EQ(ask("OSA_Service_MemoryRead",
                  R"({"context":1,"memorySpace":4,"address":536870928,"count":4})"),
              answer(R"({"value":"abcd0000","return":0})"));
    EXPECT_EQ(ask("OSA_Service_RegisterRead",
                  R"({"context":1,"register":14,"width":-1,"fromDebugger":0})"),
              answer(R"({"value":4660,"return":0})"));
}

// Within a stop, an expression that reads nothing of the target is evaluated once; one that
// reads memory or a register is evaluated every time, so a write shows; a new stop and a
// changed program forget what was kept.
TEST_F(EngineTest, KeepsTargetFreeResultsForTheStop) {
    // The four expressions cover both sides of the rule. An address and an unknown name need no
    // target data, so their results are kept, the failure included; counter + 1 reads memory and
    // $pc reads a register, so neither may be kept.
    const char *address = R"({"context":1,"expression":"&counter","valueType":4,"searchFlag":0})";
    const char *value = R"({"context":1,"expression":"counter + 1","valueType":4,"searchFlag":0})";
    const char *pc = R"({"context":1,"expression":"$pc","valueType":4,"searchFlag":0})";
    const char *unknown = R"({"context":1,"expression":"nothing","valueType":4,"searchFlag":0})";
    // The first round fills the memo and then changes the target at its end; the second asks the
    // same again. Expected are 0x1234 + 1 = 4661 and then 0x5678 + 1 = 22137, so a wrongly kept
    // result would show up as the old number.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(ask("OSA_Service_ExpressionEval", address),
                  answer(R"({"output":536870928,"return":0})"));
        EXPECT_EQ(ask("OSA_Service_ExpressionEval", unknown), answer(R"({"return":1})"));
        EXPECT_EQ(ask("OSA_Service_ExpressionEval", value),
                  answer(round == 0 ? R"({"output":4661,"return":0})"
                                    : R"({"output":22137,"return":0})"));
        EXPECT_EQ(ask("OSA_Service_ExpressionEval", pc),
                  answer(round == 0 ? R"({"output":134217988,"return":0})"
                                    : R"({"output":134217990,"return":0})"));
        ASSERT_TRUE(target.writeUnsigned(0x20000010, 4, 0x5678));
        ASSERT_TRUE(target.writeRegister(kRegPc, 0x08000106));
    }
    // Two entries, for &counter and for the failed lookup of nothing, each found again once in the
    // second round, make 2 entries and 2 hits.
    EXPECT_EQ(engine.evalMemo().size(), 2u);
    EXPECT_EQ(engine.evalMemo().hits(), 2u);

    // The name now exists, which makes the kept failure out of date. Once the evaluations are
    // forgotten the memo is empty and the same request is evaluated afresh, reading the int at
    // 0x20000020 as 0.
    ASSERT_TRUE(target.addVariable("nothing", target.types().base("int"), 0x20000020));
    engine.forgetEvaluations();
    EXPECT_EQ(engine.evalMemo().size(), 0u);
    EXPECT_EQ(ask("OSA_Service_ExpressionEval", unknown), answer(R"({"output":0,"return":0})"));
}

TEST_F(EngineTest, KeepsMessagesAndQuestions) {
    // The setting must win over the request: the question below carries a default of 1, yet the
    // answer has to be 0.
    engine.settings().yesNoChoice = 0;
    ask("OSA_Service_MessageDisplay", R"({"context":1,"messageType":2,"message":"Error: a\n"})");
    EXPECT_EQ(ask("OSA_Service_YesNoChoose", R"({"context":1,"default":1,"message":"Sure?"})"),
              answer(R"({"choice":0,"return":0})"));
    // Messages and questions share one list in order of arrival, told apart by the question flag.
    // This check has to be an ASSERT because the lines below index into the list.
    ASSERT_EQ(engine.messages().size(), 2u);
    EXPECT_EQ(engine.messages()[0].messageType, 2);
    EXPECT_EQ(engine.messages()[0].text, "Error: a\n");
    EXPECT_FALSE(engine.messages()[0].question);
    EXPECT_EQ(engine.messages()[1].text, "Sure?");
    EXPECT_TRUE(engine.messages()[1].question);
}

TEST_F(EngineTest, UserModeCoresAndTargetStatusFollowTheSettings) {
    // The setting counts cores from 0 but the request counts them from 1, so the entry 0 is what
    // makes coreId 1 answer user mode.
    engine.settings().userModeCores = {0};
    engine.settings().targetStatus = kTargetRunning;
    EXPECT_EQ(ask("OSA_Service_CpuModeGet", R"({"context":1,"coreId":1})"),
              answer(R"({"inUserMode":1,"return":0})"));
    EXPECT_EQ(ask("OSA_Service_TargetStatus", R"({"context":1})"),
              answer(R"({"status":1,"return":0})"));
}

TEST_F(EngineTest, FindsConfigurationFilesOnlyInsideItsFolders) {
    namespace fs = std::filesystem;
    // The process id in the name keeps test runs at the same time from sharing, and deleting, one
    // another's folder.
    fs::path root = fs::temp_directory_path() / ("tarnsim_cfg_" + std::to_string(::getpid()));
    fs::create_directories(root / "dist");
    fs::create_directories(root / "work" / "sub");
    // Each stream is a temporary, destroyed at the end of its statement, so the files are written
    // and closed before the engine looks for them.
    std::ofstream(root / "dist" / "a.cfg") << "x";
    std::ofstream(root / "work" / "b.cfg") << "x";
    std::ofstream(root / "work" / "sub" / "c.cfg") << "x";
    // This file exists but lies beside the two search folders, not in them. It is the target of
    // the "../" case and of the absolute path case, so a refusal there cannot be explained by a
    // missing file.
    std::ofstream(root / "secret.cfg") << "x";
    std::string dist = (root / "dist").string(), work = (root / "work").string();
    // The order counts: the first entry is the folder that onlySearchDistDir limits the search to,
    // which is why b.cfg in the second is not found with that flag set.
    engine.settings().configDirs = {dist, work};
    // The texts are std::string because the expected paths depend on the temporary folder. A
    // subfolder may be named, as in "sub/c.cfg". A failed search, unlike other failed methods,
    // still carries its output member, as an empty filePath.
    struct {
        std::string params;
        std::string result;
    } cases[] = {
        {R"({"context":1,"fileName":"a.cfg","permission":0,"onlySearchDistDir":0})",
         "{\"filePath\":\"" + dist + "/a.cfg\",\"return\":0}"},
        {R"({"context":1,"fileName":"b.cfg","permission":4,"onlySearchDistDir":0})",
         "{\"filePath\":\"" + work + "/b.cfg\",\"return\":0}"},
        {R"({"context":1,"fileName":"sub/c.cfg","permission":0,"onlySearchDistDir":0})",
         "{\"filePath\":\"" + work + "/sub/c.cfg\",\"return\":0}"},
        {R"({"context":1,"fileName":"b.cfg","permission":0,"onlySearchDistDir":1})",
         R"({"filePath":"","return":1})"},
        {R"({"context":1,"fileName":"../secret.cfg","permission":0,"onlySearchDistDir":0})",
         R"({"filePath":"","return":1})"},
        {"{\"context\":1,\"fileName\":\"" + (root / "secret.cfg").string() +
             "\",\"permission\":0,\"onlySearchDistDir\":0}",
         R"({"filePath":"","return":1})"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ask("OSA_Service_ConfigFileSearch", c.params.c_str()), answer(c.result.c_str()))
            << c.params;
    }
    fs::remove_all(root);
}

TEST_F(EngineTest, RejectsFaultyRequestsWithJsonRpcErrors) {
    // The faults run from the outermost layer inwards: unreadable text, a wrong envelope, an
    // unknown method, wrong params. The id is null where the text does not parse or is no object;
    // otherwise it is echoed as sent, even true, which is itself the fault, or the string "s7". A
    // bad param is named in the message, and false does not pass for an integer.
    struct {
        const char *request;
        const char *answer;
    } cases[] = {
        {R"({"jsonrpc":"2.0","method":"OSA_Service_TargetStatus","params":{"context":1},)",
         R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error"},"id":null})"},
        {R"({"jsonrpc":"2.0","method":"OSA_Service_TargetStatus","params":{"context":1},"id":3}x)",
         R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error"},"id":null})"},
        {R"([1,2])",
         R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request"},"id":null})"},
        {R"({"method":"OSA_Service_TargetStatus","params":{"context":1},"id":3})",
         R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request"},"id":3})"},
        {R"({"jsonrpc":"2.0","method":"OSA_Service_TargetStatus","params":[],"id":3})",
         R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request"},"id":3})"},
        {R"({"jsonrpc":"2.0","method":"OSA_Service_TargetStatus","params":{"context":1},"id":true})",
         R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request"},"id":true})"},
        {R"({"jsonrpc":"2.0","method":"OSA_Service_Nothing","params":{"context":1},"id":3})",
         R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found"},"id":3})"},
        {R"({"jsonrpc":"2.0","method":"OSA_Service_MemoryRead","params":{"context":1,"memorySpace":4,"count":4},"id":3})",
         R"({"jsonrpc":"2.0","error":{"code":-32602,"message":"Invalid params: missing member \"address\""},"id":3})"},
        {R"({"jsonrpc":"2.0","method":"OSA_Service_RegisterRead","params":{"context":1,"register":1,"width":-1,"fromDebugger":false},"id":3})",
         R"({"jsonrpc":"2.0","error":{"code":-32602,"message":"Invalid params: member \"fromDebugger\" must be an integer"},"id":3})"},
        {R"({"jsonrpc":"2.0","method":"OSA_Service_StringEval","params":{"context":1,"input":5},"id":"s7"})",
         R"({"jsonrpc":"2.0","error":{"code":-32602,"message":"Invalid params: member \"input\" must be a string"},"id":"s7"})"},
    };
    for (const auto &c : cases) {
        std::string problem;
        EXPECT_EQ(engine.answerText(c.request, &problem), c.answer) << c.request;
        // Every rejected request must also leave a text for the host's side, apart from the JSON
        // error that goes back to the caller.
        EXPECT_FALSE(problem.empty()) << c.request;
    }
    // A request counts as served only if it got as far as a method's result, so all these faults
    // together leave the counter at 0.
    EXPECT_EQ(engine.requestsServed(), 0);
}

// An extra member is no fault in the JSON-RPC sense: the request gets its ordinary result, and
// only problem tells of it. Here a non-empty problem therefore does not mean an error answer.
TEST_F(EngineTest, ServesButNotesUnexpectedMembers) {
    std::string problem;
    std::string text = engine.answerText(
        R"({"jsonrpc":"2.0","method":"OSA_Service_MemoryRead","params":{"context":1,"memorySpace":4,"address":536870928,"count":1,"size":1},"id":4})",
        &problem);
    // One byte of counter is read, the lowest, 0x34. The id 4 is passed because answer() would
    // otherwise expect 7.
    EXPECT_EQ(text, answer(R"({"value":"34","return":0})", 4));
    EXPECT_EQ(problem, "OSA_Service_MemoryRead: unexpected member \"size\"");
}

TEST(EngineByteOrder, MemoryTextsFollowAddressOrderOnBigEndianTargets) {
    // This test builds its own target because the fixture's is little-endian; the true asks for a
    // big-endian one.
    Inferior target(true);
    ASSERT_TRUE(target.memory().map(0x1000, 0x10));
    // The write uses the target's byte order, so 11 22 33 44 lie at rising addresses and the read
    // gives them in that order. On a little-endian target the same two steps would give
    // "44332211".
    ASSERT_TRUE(target.writeUnsigned(0x1000, 4, 0x11223344));
    ServiceEngine engine(&target);
    std::string problem;
    EXPECT_EQ(
        engine.answerText(
            R"({"jsonrpc":"2.0","method":"OSA_Service_MemoryRead","params":{"context":1,"memorySpace":4,"address":4096,"count":4},"id":0})",
            &problem),
        R"({"jsonrpc":"2.0","result":{"value":"11223344","return":0},"id":0})");
}

} // namespace
} // namespace rimuhost
