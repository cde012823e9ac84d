// Recording slot doubles and the handler fixture.
#include "handler_fixture.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "os_aware/command_registry/osa_commands.h"
#include "base/gen.h"

// Replaces the entries of the client slot table with doubles that log their arguments as text and
// answer from a script, so that a command handler can be checked by what it called and what it
// returned. A test picks a handler by slot number, sets g_script and passes a JSON request to Run,
// which gives the whole result back as text. In between, the handler reaches a double through
// OSA_ClientOpsTable, and the double appends a line to g_calls. Script, call log and slot table
// are globals, so SetUp and ExpectCases reset them before handlers run.
Handler HandlerOf(int32_t slot) {
    for (const CommandEntry &row : OsaCommandTable) {
        // A row without a method is passed over even when its slot number matches.
        if (row.method != nullptr && row.slot == slot) {
            return row.handler;
        }
    }
    // ADD_FAILURE marks the test as failed but does not stop it, so control goes on to the null
    // return.
    ADD_FAILURE() << "no command-table row calls slot " << slot;
    return nullptr;
}

// Read by the doubles at the moment they are called, so a test has to set it after the last reset
// and before Run.
SlotScript g_script;
std::string g_calls;

// The line buffer bounds one record: vsnprintf cuts longer text at 511 characters and still
// terminates it. The newline is added afterwards, so even a cut record ends its line and the calls
// stay separate in g_calls.
void Record(const char *format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    g_calls += line;
    g_calls += "\n";
}

char *NewText(const char *text) {
    return gen_strdup(text);
}

// Entry i gets first + i, so NewValues(10, 2, type) gives 10 and 11. Callers pass n above 0, since
// a negative n would turn into a huge size_t in the allocation.
OSA_Value *NewValues(uint64_t first, int32_t n, int32_t type) {
    OSA_Value *values = static_cast<OSA_Value *>(gen_alloc(size_t(n), sizeof(OSA_Value)));
    for (int32_t i = 0; i < n; i++) {
        values[i].type = type;
        values[i].value.u64 = first + uint64_t(i);
    }
    return values;
}

namespace {

// The %llu and %llx formats need exactly this type, while uint64_t may be a different 64-bit type
// on some platforms.
typedef unsigned long long ull;

// Returns a std::string, so a caller can pass c_str() straight to Record: the temporary lives
// until that whole call has ended.
std::string ParentText(const OSA_ParentObject *parent) {
    if (!parent) {
        return "none";
    }
    // The longest text is 61 characters: 20 digits for the id, 11 for each signed number and 19 of
    // fixed text.
    char text[96];
    std::snprintf(text, sizeof text, "{id=%llu, type=%d, list=%d}", ull(parent->parentObjId),
                  parent->parentObjTypeId, parent->parentObjListId);
    return text;
}

// Fills a value as the script says: a text for type 0, else the script's bits.
void Fill(OSA_Value *value) {
    // Code 0 is a valid forced type, which is why the test is for 0 and above and only a negative
    // leaveType keeps the preset.
    int32_t type = g_script.leaveType >= 0 ? g_script.leaveType : value->type;
    value->type = type;
    if (type == OSA_VALUE_TEXT) {
        // The script's text is usually a literal, so the slot gives out an allocated copy that its
        // receiver can free. A null script text yields a null value that still has the text type.
        value->value.text = g_script.text ? NewText(g_script.text) : nullptr;
    } else {
        value->value.u64 = g_script.bits;
    }
}

int32_t OsaCleanupDouble(Ctx *, KInfo *) {
    Record("OsaCleanup()");
    return g_script.status;
}

// Allocates a block only when the handler passes none in, so a repeated init keeps the existing
// one. The record is made first and therefore shows the state on entry.
int32_t TargetInitDouble(Ctx *, KInfo *info, void **kernelData) {
    Record("TargetInit(kernelData=%s)", *kernelData ? "set" : "absent");
    if (!*kernelData) {
        *kernelData = gen_alloc(1, 16);
    }
    // These fixed numbers are written whatever the scripted status is, so a failing init also
    // leaves them in info.
    info->osaKernelMajorVersion = 1;
    info->osaKernelMinorVersion = 2;
    info->pageSize = 4096;
    info->noiceMask = 3;
    return g_script.status;
}

int32_t TargetCleanupDouble(Ctx *, KInfo *, void **kernelData) {
    Record("TargetCleanup(kernelData=%s)", *kernelData ? "set" : "absent");
    // With keepKernelData off the double frees the block itself and clears the handler's pointer,
    // so that the handler cannot free the same block again.
    if (!g_script.keepKernelData) {
        gen_free(*kernelData);
        *kernelData = nullptr;
    }
    return g_script.status;
}

int32_t ObjectListInitDouble(Ctx *, KInfo *info, void *, int32_t type, OSA_ParentObject *parent) {
    Record("ObjectListInit(type=%d, parent=%s, showObjectNumber=%u)", type,
           ParentText(parent).c_str(), unsigned(info->showObjectNumber));
    // Cleared only after recording: the log shows the value the handler passed, and the handler
    // sees 0 afterwards.
    info->showObjectNumber = 0;
    return g_script.status;
}

int32_t ObjectListCleanupDouble(Ctx *, KInfo *, void *, int32_t type, OSA_ParentObject *parent) {
    Record("ObjectListCleanup(type=%d, parent=%s)", type, ParentText(parent).c_str());
    return g_script.status;
}

int32_t ObjectListNextDouble(Ctx *, KInfo *, void *, int32_t type, OSA_ParentObject *parent) {
    Record("ObjectListNext(type=%d, parent=%s)", type, ParentText(parent).c_str());
    return g_script.status;
}

int32_t ObjectListAttributeDouble(Ctx *, KInfo *, void *, int32_t type, OSA_ParentObject *parent,
                                  int32_t attribute, OSA_Value *value) {
    // The preset has to be recorded before Fill, which may overwrite the type with leaveType.
    Record("ObjectListAttribute(type=%d, parent=%s, attribute=%d, preset=%d)", type,
           ParentText(parent).c_str(), attribute, value->type);
    Fill(value);
    return g_script.status;
}

// Shared body of the setup and restore doubles, whose arguments are the same. Only the name at the
// start of the line tells the two calls apart.
int32_t MemoryAccessRecord(const char *name, uint64_t task, int32_t space, uint64_t address,
                           int32_t count, int32_t size, int32_t read) {
    Record("%s(task=%llu, space=%d, address=0x%llx, count=%d, size=%d, read=%d)", name, ull(task),
           space, ull(address), count, size, read);
    return g_script.status;
}

int32_t TaskMemoryAccessSetupDouble(Ctx *, KInfo *, void *, uint64_t task, int32_t space,
                                    uint64_t address, int32_t count, int32_t size, int32_t read) {
    return MemoryAccessRecord("TaskMemoryAccessSetup", task, space, address, count, size, read);
}

int32_t TaskMemoryAccessRestoreDouble(Ctx *, KInfo *, void *, uint64_t task, int32_t space,
                                      uint64_t address, int32_t count, int32_t size, int32_t read) {
    return MemoryAccessRecord("TaskMemoryAccessRestore", task, space, address, count, size, read);
}

int32_t TaskRegisterReadDouble(Ctx *, KInfo *, void *, uint64_t task, int32_t reg,
                               uint64_t *value) {
    // The preset is the value on entry, so it is logged before the script's bits replace it.
    Record("TaskRegisterRead(task=%llu, register=%d, preset=%llu)", ull(task), reg, ull(*value));
    *value = g_script.bits;
    return g_script.status;
}

int32_t TaskRegisterWriteDouble(Ctx *, KInfo *, void *, uint64_t task, int32_t reg,
                                uint64_t value) {
    Record("TaskRegisterWrite(task=%llu, register=%d, value=0x%llx)", ull(task), reg, ull(value));
    return g_script.status;
}

int32_t TaskAddressTranslateDouble(Ctx *context, KInfo *, void *, uint64_t task, int32_t *space,
                                   uint64_t address, int32_t toTask, OSA_Value *value) {
    Record("TaskAddressTranslate(task=%llu, space=%d, address=0x%llx, toTask=%d, preset=%d, "
           "wantPhysical=%d)",
           ull(task), *space, ull(address), toTask, value->type, int(context->wantPhysicalAddress));
    *space = 2;
    // The result is the address plus 0x1000, split with the low 32 bits in words[0] and the high
    // 32 bits in words[1]. For 0x1fffff000 the sum is 0x200000000, giving 0 and 2, so a carry into
    // the high word shows up. The value's type stays as preset.
    value->value.words[0] = uint32_t(address + 0x1000);
    value->value.words[1] = uint32_t((address + 0x1000) >> 32);
    return g_script.status;
}

// The slots that answer one typed value of a task.
template <const char *Name>
int32_t TaskValueDouble(Ctx *, KInfo *, void *, uint64_t id, OSA_Value *value) {
    // Name is a template argument, so each slot gets a function of its own that logs its own name
    // although the body is shared.
    Record("%s(id=%llu, preset=%d)", Name, ull(id), value->type);
    Fill(value);
    return g_script.status;
}

// A string literal cannot be a template argument, but a pointer to an array with static storage
// can, hence one named array for each slot served by the templates.
constexpr char kTaskNameGet[] = "TaskNameGet";
constexpr char kTaskStatusGet[] = "TaskStatusGet";
constexpr char kTaskExecGet[] = "TaskExecGet";
constexpr char kTaskCpuGet[] = "TaskCpuGet";
constexpr char kTaskAddressSpaceGet[] = "TaskAddressSpaceGet";
constexpr char kTaskInKernelCheck[] = "TaskInKernelCheck";
constexpr char kTaskInCurrentAddressSpaceCheck[] = "TaskInCurrentAddressSpaceCheck";
constexpr char kTaskIsHiddenCheck[] = "TaskIsHiddenCheck";
constexpr char kAddressSpaceNameGet[] = "AddressSpaceNameGet";
constexpr char kTaskLsoGet[] = "TaskLsoGet";
constexpr char kTaskTksaGet[] = "TaskTksaGet";

// Same scheme as TaskValueDouble, for the slots that take an attribute number besides the task.
template <const char *Name>
int32_t TaskAttributeDouble(Ctx *, KInfo *, void *, uint64_t task, uint64_t attribute,
                            OSA_Value *value) {
    Record("%s(task=%llu, attribute=%llu, preset=%d)", Name, ull(task), ull(attribute),
           value->type);
    Fill(value);
    return g_script.status;
}

int32_t TaskRelocatableGetDouble(Ctx *, KInfo *, void *, uint64_t task, OSA_Value *text,
                                 OSA_Value *rodata, OSA_Value *data, OSA_Value *bss,
                                 OSA_Value *extra) {
    Record("TaskRelocatableGet(task=%llu, presets=%d/%d/%d/%d/%d)", ull(task), text->type,
           rodata->type, data->type, bss->type, extra->type);
    OSA_Value *sections[] = {text, rodata, data, bss, extra};
    for (int i = 0; i < 5; i++) {
        // Each section gets a different number, from 0x1000 for text up to 0x5000 for extra, so
        // two swapped sections would show in the answer. The types stay as preset.
        sections[i]->value.u64 = 0x1000 * uint64_t(i + 1);
    }
    return g_script.status;
}

int32_t TaskSymTabGetDouble(Ctx *, KInfo *, void *, uint64_t task, const char *kernelExec,
                            OSA_SymTabInfo *info) {
    // A null kernelExec is logged as a word because passing null to %s is undefined. The info is
    // only read here, so the handler gets it back unchanged.
    Record("TaskSymTabGet(task=%llu, kernelExec=%s, count=%d)", ull(task),
           kernelExec ? kernelExec : "absent", info->count);
    return g_script.status;
}

int32_t CurrentTaskGetDouble(Ctx *context, KInfo *, void *, uint64_t core, uint64_t *task) {
    // The flag is reduced to 0 or 1, so the expected text does not depend on which bit it
    // occupies.
    Record("CurrentTaskGet(core=0x%llx, preset=%llu, skipInKernelCheck=%d)", ull(core), ull(*task),
           (context->flags & OSA_FLAG_SKIP_IN_KERNEL_CHECK) ? 1 : 0);
    *task = 0x20000100;
    return g_script.status;
}

int32_t PollDouble(Ctx *, KInfo *, void *) {
    Record("Poll()");
    return g_script.status;
}

int32_t TargetNotifyDouble(Ctx *context, KInfo *, void *, int32_t notice) {
    Record("TargetNotify(notice=%d, explorer=%d, traec=%d, halted=%d)", notice,
           (context->flags & OSA_FLAG_EXPLORER_IS_ACTIVE) ? 1 : 0,
           (context->flags & OSA_FLAG_TRAEC_IS_ACTIVE) ? 1 : 0,
           (context->flags & OSA_FLAG_WHOLE_TARGET_HALTED) ? 1 : 0);
    return g_script.status;
}

// Adds a member of its own to the response being built, as module commands do.
int32_t OsaCmdExecuteDouble(Ctx *context, KInfo *, void *, const char *command) {
    Record("OsaCmd_Execute(command=%s)", command);
    // The table is not freed here, because it becomes part of the response. The handler must have
    // set currentResponse before it calls the slot.
    JsonValue *table = json_new_array();
    // JSON output is decimal, so 0x20000100 appears there as 536871168.
    const uint64_t tasks[] = {0x20000100, 0};
    json_array_append_uint64s(table, tasks, 2);
    json_object_add(context->currentResponse, "task_table", table);
    return g_script.status;
}

int32_t GuiObjectCheckDouble(Ctx *, KInfo *, void *, const OSA_GuiObjectType *in,
                             OSA_GuiObjectType *out) {
    // The out name may be null on entry and is logged as a word then, while the in name must be
    // set.
    Record("GuiObjectCheck(in={%s, %d, %d}, out={%s, %d, %d})", in->objTypeName, in->objTypeId,
           in->visible, out->objTypeName ? out->objTypeName : "absent", out->objTypeId,
           out->visible);
    // Without a script text the out name stays as the handler prepared it, which lets a test check
    // the handler's fallback.
    if (g_script.text) {
        out->objTypeName = NewText(g_script.text);
    }
    out->visible = 0;
    return g_script.status;
}

int32_t ObjectChangedCheckDouble(Ctx *, KInfo *, void *, int32_t type, uint64_t id, int32_t sub,
                                 OSA_Value *mask) {
    Record("ObjectChangedCheck(type=%d, id=%llu, sub=%d, preset=%d)", type, ull(id), sub,
           mask->type);
    // Only the number is set; the type stays as the handler preset it.
    mask->value.u64 = g_script.bits;
    return g_script.status;
}

uint64_t *NewUint64s(uint64_t first, int n) {
    uint64_t *values = static_cast<uint64_t *>(gen_alloc(size_t(n), sizeof(uint64_t)));
    for (int i = 0; i < n; i++) {
        values[i] = first + uint64_t(i);
    }
    return values;
}

// The count comes from the script's bits, the entries count up from 10.
int32_t LifeCycleCountsGetDouble(Ctx *, KInfo *, void *, int32_t type, uint64_t id, int32_t sub,
                                 OSA_Value *count, OSA_Value **counts) {
    Record("LifeCycleCountsGet(type=%d, id=%llu, sub=%d, preset=%d, array=%s)", type, ull(id), sub,
           count->type, *counts ? "set" : "absent");
    count->value.u64 = g_script.bits;
    // A count of 0 leaves the array pointer untouched. Otherwise bits should be a small number set
    // by the test, since the low half of the default bits would ask for more than a billion
    // entries.
    if (g_script.bits > 0) {
        *counts = NewValues(10, int32_t(g_script.bits), OSA_VALUE_UINT64);
    }
    return g_script.status;
}

int32_t PageTableGetDouble(Ctx *, KInfo *, void *, uint64_t domain, uint64_t **physicalLow,
                           uint64_t **virtualLow, OSA_Value **regionSize, uint64_t **addressSpaceId,
                           OSA_Value *count) {
    Record("PageTableGet(domain=%llu, arrays=%s, preset=%d)", ull(domain),
           (*physicalLow || *virtualLow || *regionSize || *addressSpaceId) ? "set" : "absent",
           count->type);
    count->value.u64 = g_script.bits;
    // Each array starts at its own number, 0x100, 0x200, 0x300 or 0x400, so a mix-up shows in the
    // answer. With n = 2 the first holds 256 and 257 and the last 1024 and 1025.
    int n = int(g_script.bits);
    if (n > 0) {
        *physicalLow = NewUint64s(0x100, n);
        *virtualLow = NewUint64s(0x200, n);
        *regionSize = NewValues(0x300, n, OSA_VALUE_UINT64);
        *addressSpaceId = NewUint64s(0x400, n);
    }
    return g_script.status;
}

int32_t MessageInjectDouble(Ctx *, KInfo *, void *, int32_t type, uint64_t id,
                            const char *message) {
    Record("MessageInject(type=%d, id=%llu, message=%s)", type, ull(id), message);
    return g_script.status;
}

// The count comes from the script's bits; region i spans 0x1000 * (i + 1) bytes from i * 0x10000.
int32_t KernelMemoryRegionsGetDouble(Ctx *, KInfo *, void *, int32_t *regionCount,
                                     OSA_MemoryRegion **regions) {
    Record("KernelMemoryRegionsGet(count=%d, regions=%s)", *regionCount,
           *regions ? "set" : "absent");
    int n = int(g_script.bits);
    *regionCount = n;
    if (n > 0) {
        *regions = static_cast<OSA_MemoryRegion *>(gen_alloc(size_t(n), sizeof **regions));
        for (int i = 0; i < n; i++) {
            // For i = 1 the region begins at 0x10000 and ends at 0x12000, or 65536 and 73728 in
            // the JSON. The physical bounds are the same numbers plus 0x80000000.
            uint64_t begin = uint64_t(i) * 0x10000;
            uint64_t end = begin + 0x1000 * uint64_t(i + 1);
            (*regions)[i] = OSA_MemoryRegion{begin, end, 5, begin + 0x80000000, end + 0x80000000};
        }
    }
    return g_script.status;
}

} // namespace

// Only assigns the slots listed, so a caller that needs the remaining ones empty must clear the
// table first, as SetUp and ExpectCases do.
void InstallAllDoubles() {
    OSA_ClientOps &ops = OSA_ClientOpsTable;
    ops.OsaCleanup = OsaCleanupDouble;
    ops.TargetInit = TargetInitDouble;
    ops.TargetCleanup = TargetCleanupDouble;
    ops.ObjectListInit = ObjectListInitDouble;
    ops.ObjectListCleanup = ObjectListCleanupDouble;
    ops.ObjectListNext = ObjectListNextDouble;
    ops.ObjectListAttribute = ObjectListAttributeDouble;
    ops.TaskMemoryAccessSetup = TaskMemoryAccessSetupDouble;
    ops.TaskMemoryAccessRestore = TaskMemoryAccessRestoreDouble;
    ops.TaskRegisterRead = TaskRegisterReadDouble;
    ops.TaskRegisterWrite = TaskRegisterWriteDouble;
    ops.TaskAddressTranslate = TaskAddressTranslateDouble;
    ops.TaskNameGet = TaskValueDouble<kTaskNameGet>;
    ops.TaskStatusGet = TaskValueDouble<kTaskStatusGet>;
    ops.TaskExecGet = TaskValueDouble<kTaskExecGet>;
    ops.TaskCpuGet = TaskValueDouble<kTaskCpuGet>;
    ops.TaskAddressSpaceGet = TaskValueDouble<kTaskAddressSpaceGet>;
    ops.TaskRelocatableGet = TaskRelocatableGetDouble;
    ops.TaskSymTabGet = TaskSymTabGetDouble;
    ops.CurrentTaskGet = CurrentTaskGetDouble;
    ops.TaskInKernelCheck = TaskValueDouble<kTaskInKernelCheck>;
    ops.TaskInCurrentAddressSpaceCheck = TaskValueDouble<kTaskInCurrentAddressSpaceCheck>;
    ops.TaskIsHiddenCheck = TaskValueDouble<kTaskIsHiddenCheck>;
    ops.TaskLsoGet = TaskAttributeDouble<kTaskLsoGet>;
    ops.TaskTksaGet = TaskAttributeDouble<kTaskTksaGet>;
    ops.AddressSpaceNameGet = TaskValueDouble<kAddressSpaceNameGet>;
    ops.Poll = PollDouble;
    ops.TargetNotify = TargetNotifyDouble;
    ops.OsaCmd_Execute = OsaCmdExecuteDouble;
    ops.GuiObjectCheck = GuiObjectCheckDouble;
    ops.ObjectChangedCheck = ObjectChangedCheckDouble;
    ops.LifeCycleCountsGet = LifeCycleCountsGetDouble;
    ops.PageTableGet = PageTableGetDouble;
    ops.MessageInject = MessageInjectDouble;
    ops.KernelMemoryRegionsGet = KernelMemoryRegionsGetDouble;
}

// Zeroing the table makes every slot a null pointer, the state in which handlers have to answer by
// themselves. The context gets the id that requests name as "context":5.
void HandlerTest::SetUp() {
    std::memset(&OSA_ClientOpsTable, 0, sizeof OSA_ClientOpsTable);
    g_script = SlotScript{};
    g_calls.clear();
    context = OsaContextCreate(kContextId);
}

void HandlerTest::TearDown() {
    // Looks contexts up by id instead of using the context member, since a handler under test may
    // already have destroyed that one. The loop ends once no context with the id is left.
    while (OSA_ServiceCntx *left = OsaContextFind(kContextId)) {
        OsaContextDestroy(left);
    }
    std::memset(&OSA_ClientOpsTable, 0, sizeof OSA_ClientOpsTable);
}

std::string HandlerTest::Run(Handler handler, const char *paramsText) {
    JsonOutput error{};
    JsonValue *params = json_parse(paramsText, &error);
    // An ASSERT would not compile in a function that returns a value, so a parse failure is
    // reported and the run goes on.
    EXPECT_NE(params, nullptr) << json_output_text(&error) << " in " << paramsText;
    json_output_free(&error);
    JsonValue *result = handler(params);
    JsonOutput out{};
    json_write(&out, result);
    // The text is copied into a string before the output buffer is freed. The result and the
    // parameters both belong to this function and are freed after the handler is done.
    std::string text = json_output_text(&out);
    json_output_free(&out);
    json_free(result);
    json_free(params);
    return text;
}

void HandlerTest::ExpectCases(const HandlerCase *cases, size_t count, bool withDoubles,
                              int32_t status) {
    for (size_t i = 0; i < count; i++) {
        const HandlerCase &c = cases[i];
        SCOPED_TRACE(c.label);
        // Cleared for every case, so slots from an earlier case or from the test body do not carry
        // over. The context is not renewed, so what a case changes in it is still there for the
        // next.
        std::memset(&OSA_ClientOpsTable, 0, sizeof OSA_ClientOpsTable);
        if (withDoubles) {
            InstallAllDoubles();
        }
        g_script = SlotScript{};
        // Must follow the script reset, which puts the status back to 0.
        g_script.status = status;
        g_calls.clear();
        EXPECT_EQ(Run(c.handler, c.params), c.response);
        // Compared after Run, which fills the log. Since the log is one text, the order and number
        // of the calls are checked too.
        EXPECT_EQ(g_calls, c.calls);
    }
}
