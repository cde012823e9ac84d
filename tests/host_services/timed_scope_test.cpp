// The timed "OsaPluginTime" scopes of the host services: their labels, and closed on every path.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "os_aware/event_log/event_log.h"
#include "scripted_host.h"

namespace {

// Runs host service calls against scripted answers and checks the "OsaPluginTime" entries each
// leaves in the event log. TimedEntries dumps this thread's history to a folder, picks out the
// channel's lines and returns them without their first two fields. The tests set the history size
// and the answer first, make the call, and then compare the whole list. A timed call must leave
// one begin and one end entry at depth 1, an untimed one nothing.
class TimedScopeTest : public scripted::ServicesTest {
  protected:
    // The "OsaPluginTime" entries of this thread's history, as "kind depth<TAB>text" lines.
    static std::vector<std::string> TimedEntries() {
        std::filesystem::path folder =
            std::filesystem::temp_directory_path() / ("services_scope_" + std::to_string(getpid()));
        // Every file found in the folder is read, so leftovers under the same process id would mix
        // with the new entries. The dump has to create the folder again, or the iteration below
        // throws.
        std::filesystem::remove_all(folder);
        EventLogDumpHistory(folder.string().c_str());
        std::vector<std::string> entries;
        for (const auto &file : std::filesystem::directory_iterator(folder)) {
            std::ifstream in(file.path());
            std::string line;
            while (std::getline(in, line)) {
                // Both offsets point just past a tab. In "5<TAB>OsaPluginTime<TAB>begin 1" channel
                // is 2 and kind is 16, so 16 - 1 - 2 = 13 characters are compared, the exact
                // length of the name. A longer channel name with the same start does not match.
                size_t channel = line.find('\t') + 1;
                size_t kind = line.find('\t', channel) + 1;
                if (line.compare(channel, kind - 1 - channel, "OsaPluginTime") == 0)
                    entries.push_back(line.substr(kind));
            }
        }
        std::filesystem::remove_all(folder);
        return entries;
    }
};

struct TimedCase {
    const char *label; // absent for an untimed operation
    std::function<void(OSA_ServiceCntx *)> call;
};

// Labels print addresses in lower-case hex and counts and sizes in decimal, so 0x2000FFF0 becomes
// 0x2000fff0. The enum label carries the enum's name but not the enumerator asked for.
TEST_F(TimedScopeTest, EachTimedServiceOpensOneScopeWithItsLabel) {
    uint8_t buffer[8] = {};
    int64_t i64 = 0;
    int32_t i32 = 0;
    OSA_Value value = {6, {}};
    const TimedCase cases[] = {
        {"RegRead(13)",
         [&](OSA_ServiceCntx *c) { OSA_Service_RegisterRead(c, 0, 13, -1, &i64, false, 0); }},
        {"RegWrite(14)",
         [&](OSA_ServiceCntx *c) { OSA_Service_RegisterWrite(c, 0, 14, -1, 1, false, false, 0); }},
        {nullptr, [&](OSA_ServiceCntx *c) { OSA_Service_ThreadRegisterRead(c, 1, 2, &i64); }},
        {nullptr, [&](OSA_ServiceCntx *c) { OSA_Service_ThreadRegisterWrite(c, 1, 2, 3); }},
        {"MemRead(0x2000fff0, count 2, size 4)",
         [&](OSA_ServiceCntx *c) { OSA_Service_MemoryRead(c, 4, 0x2000FFF0, 2, 4, buffer, 0); }},
        {"MemWrite(0x10, count 1, size 2)",
         [&](OSA_ServiceCntx *c) { OSA_Service_MemoryWrite(c, 4, 0x10, 1, 2, buffer); }},
        {"MemPreFetch(0x20, count 3, size 4)",
         [&](OSA_ServiceCntx *c) { OSA_Service_MemoryPreFetch(c, 4, 0x20, 3, 4, 4); }},
        {"ExprEval($pc)",
         [&](OSA_ServiceCntx *c) { OSA_Service_ExpressionEval(c, "$pc", &value); }},
        {"StrEval(in)", [&](OSA_ServiceCntx *c) { OSA_Service_StringEval(c, "in", nullptr); }},
        {"ExecCmd(go)", [&](OSA_ServiceCntx *c) { OSA_Service_CommandExec(c, "go", 1, nullptr); }},
        {"Lookup(sym)",
         [&](OSA_ServiceCntx *c) { OSA_Service_SymbolLookup(c, "sym", nullptr, nullptr); }},
        {"SymFAddr(0xff)",
         [&](OSA_ServiceCntx *c) { OSA_Service_SymbolFromAddress(c, 0xFF, 6, nullptr); }},
        {"StructField(RIMU_TASK.core)",
         [&](OSA_ServiceCntx *c) {
             OSA_Service_StructFieldSearch(c, "RIMU_TASK", "core", 0, &i32, nullptr, nullptr,
                                           nullptr);
         }},
        {"MacroGet(M)", [&](OSA_ServiceCntx *c) { OSA_Service_MacroGet(c, "M", 0, nullptr); }},
        {"EnumGet(E)",
         [&](OSA_ServiceCntx *c) { OSA_Service_EnumValueGet(c, "E", "A", 0, nullptr); }},
        {"StructSize(T)", [&](OSA_ServiceCntx *c) { OSA_Service_StructSizeGet(c, "T", 0, &i32); }},
        {nullptr, [&](OSA_ServiceCntx *c) { OSA_Service_MessageDisplay(c, 2, "m"); }},
        {nullptr, [&](OSA_ServiceCntx *c) { OSA_Service_TargetStatus(c, &i32); }},
    };
    for (const TimedCase &c : cases) {
        SCOPED_TRACE(c.label != nullptr ? c.label : "untimed");
        // The expected list covers one call, so entries of the previous case must be gone before
        // the next dump.
        EventLogSetHistorySize(1 << 20);
        // Answers that fail the operation after the request: the scope still ends.
        Answer(R"("value" : true)");
        c.call(context);
        std::vector<std::string> expected;
        if (c.label != nullptr)
            expected = {std::string("begin 1\t") + c.label, "end 1\t"};
        EXPECT_EQ(TimedEntries(), expected);
        // A scope left open would also shift the depth printed for the next case from 1 to 2.
        EXPECT_EQ(EventLogPluginTimeScope()->depth, 0);
    }
}

// The failed read returns 1, yet its end entry must still follow the begin entry.
TEST_F(TimedScopeTest, ScopesEndWhenNoAnswerComes) {
    EventLogSetHistorySize(1 << 20);
    NoAnswer();
    uint8_t byte = 0;
    EXPECT_EQ(OSA_Service_MemoryRead(context, 4, 1, 1, 1, &byte, 0), 1);
    EXPECT_EQ(TimedEntries(),
              (std::vector<std::string>{"begin 1\tMemRead(0x1, count 1, size 1)", "end 1\t"}));
}

} // namespace
