// Test fixture for the command handlers: a context, recording slot doubles, whole-text runs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>

#include "os_aware/service_context/osa_context.h"
#include "os_aware/command_handlers/osa_handlers.h"
#include "os_aware/command_registry/osa_ops.h"
#include "simple_json/json.h"

typedef JsonValue *(*Handler)(JsonValue *params);

// The handler the command table binds for the method in this slot.
Handler HandlerOf(int32_t slot);

// What the doubles do besides recording their arguments.
struct SlotScript {
    int32_t status = 0;
    const char *text = "txt"; // a text slot hands over a new copy; absent: it leaves none
    int32_t leaveType = -1;   // the type code the slot leaves behind; -1 keeps the preset
    uint64_t bits = 0x1122334455667788;
    bool keepKernelData = true; // TargetCleanup leaves kernelData for the handler to free
};

extern SlotScript g_script;
// One line per slot call: "Name(arguments)\n".
extern std::string g_calls;

void Record(const char *format, ...);
// A new text from the shared allocator, as slots hand texts over.
char *NewText(const char *text);
// n values of the type from the shared allocator, numbered from first, as slots hand them over.
OSA_Value *NewValues(uint64_t first, int32_t n, int32_t type);

// Installs the recording double of every slot except OsaInit, HistoryLogDump and Exit.
void InstallAllDoubles();

constexpr uint64_t kContextId = 5;

// One request and what it must lead to: the slot calls and the whole result text.
struct HandlerCase {
    const char *label;
    Handler handler;
    const char *params;
    const char *calls;
    const char *response;
};

class HandlerTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Parses the params text, calls the handler and writes its result.
    static std::string Run(Handler handler, const char *paramsText);
    // Runs each case with a fresh script and call record; doubles installed or all slots empty.
    static void ExpectCases(const HandlerCase *cases, size_t count, bool withDoubles,
                            int32_t status = 0);

    OSA_ServiceCntx *context = nullptr;
};
