// The rimu system builder and the built-in targets, checked through the evaluator and memory
// reads the way the OS awareness reads them.
#include "tarnsim/model/rimu_builder.h"
#include "tarnsim/model/targets.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace rimuhost {
namespace {

// Reads simulated rimu systems back through the Inferior interface (expressions, memory, registers
// and debugger commands) and compares them with what was asked for. The Builder tests mostly go
// through SmallSystem, whose builder stays available as the record of expected addresses and
// register values. The Targets tests instead take built-in systems by name and check them against
// tables of expressions and procedure names. The small read helpers here serve both groups; eval
// and word record a failed read as a non-fatal failure and carry on, so an expression that is
// meant to fail has to go to evaluate directly.
uint64_t eval(const Inferior &t, const std::string &expr) {
    EvalValue v;
    std::string error;
    EXPECT_TRUE(t.evaluate(expr, &v, &error)) << expr << ": " << error;
    return v.value;
}

// The format may hold at most one conversion, and it must take an unsigned int. The value is cut
// to 32 bits to match, which suits the 32-bit addresses used here, and the text is cut at 255
// characters.
std::string fmt(const char *format, uint64_t a) {
    char buf[256];
    std::snprintf(buf, sizeof buf, format, static_cast<unsigned>(a));
    return buf;
}

// Does no byte swapping itself: the big-endian register case uses it unchanged and so depends on
// readUnsigned for the target's byte order.
uint32_t word(const Inferior &t, uint64_t addr) {
    uint64_t v = 0;
    EXPECT_TRUE(t.readUnsigned(addr, 4, &v)) << std::hex << addr;
    return static_cast<uint32_t>(v);
}

// Fetches one byte per turn and stops at the terminator, at address 0 or at the first unreadable
// byte. An unreadable name therefore records no failure here; it shows up as a shorter string in
// the caller's comparison.
std::string cString(const Inferior &t, uint64_t addr) {
    std::string s;
    for (uint8_t c = 0; addr && t.readMemory(addr++, 1, &c) && c;) {
        s += static_cast<char>(c);
    }
    return s;
}

// A small system with the frame kinds that matter: a plain task, one with a floating-point
// frame, one whose frame has an alignment word, the FPU owner, and waiters on a mutex and a
// semaphore.
struct SmallSystem {
    // Only a non-fatal expectation is possible in a constructor, because the ASSERT macros return
    // from the enclosing function. After a failed build the object still exists, with a null
    // target.
    explicit SmallSystem(const RimuKernelOptions &options, uint32_t interruptLevel)
        : builder(options) {
        // One spec is edited and added again for each task, so a setting lasts until it is
        // changed. That is why gamma clears fpFrame and delta clears alignWord, and why all five
        // tasks share priority 3.
        RimuTaskSpec t;
        t.name = "alpha";
        t.staticPriority = 3;
        builder.addTask(t); // 0: running
        t.name = "beta";
        t.fpFrame = true;
        builder.addTask(t); // 1
        t.name = "gamma";
        t.fpFrame = false;
        t.alignWord = true;
        builder.addTask(t); // 2
        t.name = "delta";
        t.alignWord = false;
        t.fpFrame = true;
        builder.addTask(t); // 3: FPU owner
        t.name = "";
        t.fpFrame = false;
        builder.addTask(t); // 4: unnamed
        RimuMutexSpec m;
        m.name = "lock";
        m.owner = 1;
        lock = builder.addMutex(m);
        RimuSemaphoreSpec s;
        s.name = "sem";
        sem = builder.addSemaphore(s);
        // The order of these calls matters: in builds with a linked pend list, gamma (2) is
        // expected at the head and the unnamed task (4) after it.
        builder.pendOn(2, lock);
        builder.pendOn(4, lock);
        builder.pendOn(3, sem);
        RimuStopState stop;
        stop.runningTask = 0;
        stop.interruptLevel = interruptLevel;
        // Delta is not the running task, yet its floating-point registers are expected in the
        // processor. This splits one task's registers between two places.
        stop.fpTask = 3;
        builder.setStopState(stop);
        std::string error;
        target = builder.build(&error);
        EXPECT_TRUE(target) << error;
    }
    // Kept after build because the tests ask it for task addresses, object addresses and saved
    // register values to hold against the target.
    RimuSystemBuilder builder;
    RimuObjectRef lock, sem;
    std::unique_ptr<Inferior> target;
};

// One row of the register test. Each row after the first departs from the default in a single
// setting, so a failing row points at that setting.
struct FrameCase {
    const char *name;
    bool hasExcReturnOffset;
    bool hasPendsv;
    bool bigEndian;
    uint32_t interruptLevel;
};

// Every register a task has a value for is where the kernel's register map says: in the
// processor for the live task and the FPU owner, in the saved context (remapped for frames
// without floating-point part), in the floating-point area at the stack top, or computed.
TEST(Builder, SavedRegistersAreWhereTheRegisterMapSays) {
    const FrameCase cases[] = {
        {"default", true, true, false, 0},
        {"interrupt level", true, true, false, 2},
        {"no exc_return offset", false, true, false, 0},
        {"no pendsv", true, false, false, 0},
        {"big-endian", true, true, true, 0},
    };
    for (const FrameCase &c : cases) {
        SCOPED_TRACE(c.name);
        RimuKernelOptions o;
        o.hasExcReturnOffset = c.hasExcReturnOffset;
        o.hasPendsv = c.hasPendsv;
        o.bigEndian = c.bigEndian;
        SmallSystem sys(o, c.interruptLevel);
        ASSERT_TRUE(sys.target);
        const Inferior &t = *sys.target;
        uint64_t mapAddr = eval(t, "&rimu_kernel_register_stack_offsets");
        uint64_t mapSize = eval(t, "sizeof(rimu_kernel_register_stack_offsets)");
        // The map holds one byte per register and is indexed by register number below, so a
        // different size has to end the test before any lookup.
        ASSERT_EQ(mapSize, static_cast<uint64_t>(kRegCount));
        std::vector<uint8_t> map(mapSize);
        ASSERT_TRUE(t.readMemory(mapAddr, map.size(), map.data()));
        uint64_t regStackSize = eval(t, "rimu_kernel_reg_stack_size");
        SymbolInfo excSym;
        // Looked up as a symbol rather than through eval, since its absence is a valid outcome in
        // one of the rows and eval would record it as a failure.
        bool hasExc = t.lookupSymbol("rimu_cpu_reg_offset_exc_return", &excSym);
        EXPECT_EQ(hasExc, c.hasExcReturnOffset);
        bool hasPendsv = eval(t, "$T_sym_exists(rimu_cpu_pendsv_enter)") != 0;
        uint64_t running = eval(t, "rimu_kernel_running_task");
        uint64_t fpTask = eval(t, "rimu_cpu_fp_task");
        // At a nonzero interrupt level the processor no longer holds the running task's registers,
        // so alpha is then checked against its saved context like the others.
        bool live0 = c.interruptLevel == 0;
        EXPECT_EQ(eval(t, "rimu_kernel_interrupt_level"), c.interruptLevel);

        int checked = 0;
        for (uint32_t task = 0; task < 5; ++task) {
            SCOPED_TRACE(task);
            uint64_t a = sys.builder.taskAddress(task);
            bool live = a == running && live0;
            uint64_t sp0 = eval(t, fmt("((RIMU_TASK *)%u)->stack_last", a));
            // The stack's end address. Floating-point registers are located downwards from here,
            // while the other saved registers are located upwards from stack_last.
            uint64_t top = eval(t, fmt("((RIMU_TASK *)%u)->stack_start", a)) +
                           eval(t, fmt("((RIMU_TASK *)%u)->stack_size", a));
            // Both stay 0 when the frame has a floating-point part or the exc_return offset is
            // absent; a zero count then means that map offsets are used as they stand.
            uint64_t skip = 0, count = 0;
            if (hasExc) {
                uint64_t off = eval(t, "rimu_cpu_reg_offset_exc_return");
                // Bit 4 of the saved exc_return word is set when the frame has no floating-point
                // part. The offset counts words, hence the factor 4.
                if (word(t, sp0 + 4 * off) & 0x10) {
                    skip = eval(t, "rimu_cpu_reg_offset_novfp_skip");
                    count = eval(t, "rimu_cpu_reg_offset_novfp_count");
                }
            }
            for (int r = 0; r < kRegCount; ++r) {
                uint32_t expected = 0;
                // The builder has no value for some registers of some tasks; those are passed over
                // and not counted.
                if (!sys.builder.savedRegister(task, r, &expected)) {
                    continue;
                }
                SCOPED_TRACE(std::string(hostRegisterName(r)));
                uint8_t code = map[static_cast<size_t>(r)];
                // Map codes fall into ranges: below 128 a word offset from the saved stack
                // pointer, 128 to 252 a floating-point slot, 254 a stack pointer to be computed.
                // The remaining codes, 253 and 255, have no place in memory to check.
                bool fp = code >= 128 && code < 253;
                uint64_t cpu = 0;
                // Has to come before the memory cases, because a register held in the processor is
                // not looked for on the stack. The two halves are independent: the live task's
                // floating-point registers are still read from its stack unless it is also the FPU
                // owner.
                if ((!fp && live) || (fp && a == fpTask)) {
                    ASSERT_TRUE(t.readRegister(r, &cpu));
                    EXPECT_EQ(cpu, expected);
                } else if (code == 254) {
                    // The task's stack pointer is where the saved frame ends. The units differ:
                    // count is in words, regStackSize in bytes.
                    uint64_t sp = sp0 + (count ? 4 * count : regStackSize);
                    // The last word of the frame is the saved xPSR, whose bit 9 says that an
                    // alignment word follows. For gamma, 17 words are 68 bytes, and the extra 4
                    // put the stack pointer 72 bytes above stack_last.
                    if (hasPendsv && (word(t, sp - 4) & 0x200)) {
                        sp += 4;
                    }
                    EXPECT_EQ(sp, expected);
                } else if (fp) {
                    // Counts words down from the top of the stack: code 130 gives 4 * (130 - 128)
                    // = 8, so the register is at top - 8.
                    EXPECT_EQ(word(t, top - 4 * (code - 128u)), expected);
                } else if (code < 128) {
                    uint64_t w = code;
                    if (count) {
                        // Checked before the subtraction, which would wrap round in unsigned
                        // arithmetic. The two assertions leave w between 1 and count - 1, so a
                        // remapped register can never land on word 0 of the frame or beyond its
                        // end.
                        ASSERT_GT(w, skip);
                        w -= skip;
                        ASSERT_LT(w, count);
                    }
                    EXPECT_EQ(word(t, sp0 + 4 * w), expected);
                } else {
                    continue;
                }
                ++checked;
            }
        }
        // Guards against a test that passes by skipping: the continue statements above could
        // otherwise leave nothing compared. The bound asks for more than 85 comparisons, an
        // average above 17 for each of the five tasks.
        EXPECT_GT(checked, 5 * 17);
        // The values are distinctive per task and register.
        uint32_t r5a = 0, r5b = 0;
        // If two tasks shared register values, reading the wrong task's frame could match by
        // chance and the comparisons above would prove little.
        ASSERT_TRUE(sys.builder.savedRegister(1, 5, &r5a));
        ASSERT_TRUE(sys.builder.savedRegister(2, 5, &r5b));
        EXPECT_NE(r5a, r5b);
    }
}

// Pins the frame layout to fixed numbers, where the test before it works the layout out from the
// target's own symbols.
TEST(Builder, AlignmentWordAndFrameKinds) {
    RimuKernelOptions o;
    SmallSystem sys(o, 0);
    const Inferior &t = *sys.target;
    uint32_t sp = 0;
    // gamma's frame was entered with an odd stack pointer: xPSR bit 9 and sp = frame end + 4.
    ASSERT_TRUE(sys.builder.savedRegister(2, kRegSp, &sp));
    uint64_t last = eval(t, fmt("((RIMU_TASK *)%u)->stack_last", sys.builder.taskAddress(2)));
    // The 17 saved words end on a multiple of 8, and the alignment word then moves the stack
    // pointer 4 further, which gives the remainder 4.
    EXPECT_EQ(sp % 8, 4u);
    EXPECT_EQ(sp, last + 17 * 4 + 4);
    EXPECT_EQ(word(t, last) & 0x10, 0x10u); // no floating-point part
    uint64_t betaLast = eval(t, fmt("((RIMU_TASK *)%u)->stack_last", sys.builder.taskAddress(1)));
    EXPECT_EQ(word(t, betaLast) & 0x10, 0u); // beta's frame has one
}

// Walking each kernel list through created.next, as the OS awareness does, gives the objects
// built, in order, closing the ring at the first one.
TEST(Builder, ObjectRingsThroughCreatedNext) {
    for (const char *name : {"demo", "list-union", "mask64"}) {
        SCOPED_TRACE(name);
        RimuKernelOptions o;
        o.pendAsList = std::string(name) == "list-union";
        o.pendInUnion = o.pendAsList;
        SmallSystem sys(o, 0);
        const Inferior &t = *sys.target;
        // The list links point at the object header inside each task, not at the task itself, so
        // this offset is needed to get back to the task's address.
        uint64_t coreOffset = eval(t, "&((RIMU_TASK *)0)->core");
        EXPECT_EQ(coreOffset, 8u);
        const struct {
            uint32_t list;
            std::vector<std::string> names;
        } lists[] = {
            {kObjTask, {"alpha", "beta", "gamma", "delta", ""}},
            {kObjMutex, {"lock"}},
            {kObjSemaphore, {"sem"}},
            {kObjQueue, {}},
        };
        for (const auto &l : lists) {
            SCOPED_TRACE(l.list);
            uint64_t head = eval(t, fmt("rimu_kernel_object_list[%u]", l.list));
            std::vector<std::string> seen;
            uint64_t h = head;
            // The limit of 10 ends the walk when a ring never returns to its head; the names
            // gathered by then are more than the five expected at most, so the comparison fails.
            // An empty list has head 0 and skips the loop.
            while (h && seen.size() < 10) {
                uint64_t object = l.list == kObjTask ? h - coreOffset : h;
                // The number of names seen so far serves as the index of the current object, so
                // this check has to stay ahead of the push_back.
                EXPECT_EQ(object,
                          sys.builder.objectAddress({l.list, static_cast<uint32_t>(seen.size())}));
                // Uses the header address h rather than object, because name and created are
                // members of the header.
                seen.push_back(
                    cString(t, eval(t, fmt("((struct RIMU_OBJECT_STRUCT *)%u)->name", h))));
                h = eval(t, fmt("((struct RIMU_OBJECT_STRUCT *)%u)->created.next", h));
                if (h == head) {
                    break;
                }
            }
            EXPECT_EQ(seen, l.names);
        }
    }
}

// Waiters appear in the pend list the kernel build has: a task mask (slot 0 in the top bit of
// the mask number) or a list head with a count, in the header or inside union u.
TEST(Builder, PendListsFollowTheBuild) {
    const struct {
        const char *name;
        uint32_t maxTasks;
        bool list;
        bool inUnion;
    } cases[] = {
        {"mask32", 32, false, false},         {"mask64", 64, false, false},
        {"mask32 in union", 32, false, true}, {"list", 32, true, false},
        {"list in union", 64, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RimuKernelOptions o;
        o.maxTasks = c.maxTasks;
        o.pendAsList = c.list;
        o.pendInUnion = c.inUnion;
        SmallSystem sys(o, 0);
        const Inferior &t = *sys.target;
        // Leaves a single %u for the mutex address; the member wanted is appended before the text
        // goes through fmt.
        std::string prefix =
            std::string("((RIMU_MUTEX *)%u)->core.") + (c.inUnion ? "u." : "") + "pending.";
        uint64_t lock = sys.builder.objectAddress(sys.lock);
        // The mask size is expected in every build, including those that use a list: 32 tasks give
        // 4 bytes, 64 give 8.
        EXPECT_EQ(eval(t, "sizeof(struct RIMU_WAIT_LIST_STRUCT)*sizeof(RIMU_BYTE)"),
                  c.maxTasks / 8);
        EvalValue v;
        std::string error;
        // Calls evaluate directly because in some builds the member must not exist, and the
        // failure is then the expected result. The format has no conversion, so the 0 is unused.
        EXPECT_EQ(t.evaluate(fmt("&((struct RIMU_OBJECT_STRUCT *)0)->pending.mask", 0), &v, &error),
                  !c.list && !c.inUnion);
        EXPECT_EQ(t.evaluate("&((struct RIMU_OBJECT_STRUCT *)0)->u.pending.head", &v, &error),
                  c.list && c.inUnion);
        if (c.list) {
            EXPECT_EQ(eval(t, fmt((prefix + "count").c_str(), lock)), 2u);
            uint64_t first = eval(t, fmt((prefix + "head").c_str(), lock));
            EXPECT_EQ(first, sys.builder.taskAddress(2));
            EXPECT_EQ(eval(t, fmt("((RIMU_TASK *)%u)->pending.next", first)),
                      sys.builder.taskAddress(4));
        } else {
            // Tasks 2 and 4 wait: bits 31-2 and 31-4 of a 32-task mask, 63-2 and 63-4 of a
            // 64-task mask (so in the second word).
            uint32_t w0 =
                static_cast<uint32_t>(eval(t, fmt((prefix + "mask.word[0]").c_str(), lock)));
            // The same constant serves both mask sizes: in a 64-task mask the bits are 61 and 59,
            // which are bits 29 and 27 of the second word.
            uint32_t expect = (1u << 29) | (1u << 27);
            if (c.maxTasks == 64) {
                EXPECT_EQ(w0, 0u);
                EXPECT_EQ(eval(t, fmt((prefix + "mask.word[1]").c_str(), lock)), expect);
            } else {
                EXPECT_EQ(w0, expect);
            }
        }
        // The owner's view of the same waiters, and the waiter's view of the object.
        uint64_t owner = eval(t, fmt("((RIMU_MUTEX *)%u)->owner", lock));
        EXPECT_EQ(owner, sys.builder.taskAddress(1));
        EXPECT_EQ(eval(t, fmt("((RIMU_TASK *)%u)->owned_mutex_count", owner)), 1u);
        EXPECT_EQ(eval(t, fmt("((RIMU_TASK *)%u)->pending.parent", sys.builder.taskAddress(4))),
                  lock);
        EXPECT_EQ(eval(t, fmt("((RIMU_TASK *)%u)->status", sys.builder.taskAddress(4))),
                  kTaskMutex);
        EXPECT_EQ(eval(t, fmt("((RIMU_TASK *)%u)->status", sys.builder.taskAddress(3))),
                  kTaskSemaphore);
        // The array is indexed by the order in which tasks were added, the same number that
        // taskAddress takes.
        EXPECT_EQ(eval(t, "rimu_kernel_sched_info.static_task_array[2]"),
                  sys.builder.taskAddress(2));
    }
}

// The add and pend calls are not checked one by one; a system that cannot be built is refused by
// build, which returns no target.
TEST(Builder, RefusesSystemsThatDoNotFit) {
    std::string error;
    {
        RimuSystemBuilder b;
        // One task more than a 32-task mask has room for.
        for (int i = 0; i < 33; ++i) {
            b.addTask(RimuTaskSpec{});
        }
        EXPECT_FALSE(b.build(&error));
        EXPECT_FALSE(error.empty());
    }
    {
        RimuSystemBuilder b;
        b.addTask(RimuTaskSpec{});
        b.pendOn(0, RimuObjectRef{kObjSemaphore, 0}); // no semaphore was added
        EXPECT_FALSE(b.build(&error));
    }
    {
        RimuSystemBuilder b;
        b.addTask(RimuTaskSpec{});
        // The timer really is added, so the refusal concerns the kind of object and not a missing
        // one, unlike the case before.
        b.pendOn(0, b.addTimer(RimuTimerSpec{})); // nobody waits on a timer
        EXPECT_FALSE(b.build(&error));
    }
    {
        RimuKernelOptions o;
        // No task is added here, so the task limit of 48 is enough by itself to make build refuse.
        o.maxTasks = 48;
        EXPECT_FALSE(RimuSystemBuilder(o).build(&error));
    }
}

// Each built-in target carries what its name promises, in the form the kernel module asks.
TEST(Targets, EveryVariantShowsItsKnob) {
    // A row with ok false demands that the expression fail to evaluate, which is how a missing
    // member or symbol is shown. The value ~0 marks rows where only success counts. The list64 row
    // for slot 51 expects priority 51 % 30 = 21.
    const struct {
        const char *target;
        const char *expr;
        bool ok;
        uint64_t value; // checked when ok and not ~0
    } cases[] = {
        {"demo", "rimu_kernel_osa_version", true, 1},
        {"demo", "&((struct RIMU_OBJECT_STRUCT *)0)->pending.mask", true, ~0ull},
        {"demo", "&((RIMU_MPOOL *)0)->core", true, 0},
        {"demo", "$T_sym_exists(rimu_cpu_pendsv_enter)", true, 1},
        {"demo", "$T_sym_exists(__c_tls_init)", true, 0},
        {"demo", "rimu_kernel_interrupt_level", true, 0},
        {"demo-irq", "rimu_kernel_interrupt_level", true, 1},
        {"idle", "rimu_kernel_running_task", true, 0},
        {"mask64", "sizeof(struct RIMU_WAIT_LIST_STRUCT)*sizeof(RIMU_BYTE)", true, 8},
        {"list64", "sizeof(struct RIMU_WAIT_LIST_STRUCT)*sizeof(RIMU_BYTE)", true, 8},
        {"list64", "&((struct RIMU_OBJECT_STRUCT *)0)->pending.mask", false, 0},
        {"list64", "&((struct RIMU_OBJECT_STRUCT *)0)->pending.head", true, ~0ull},
        {"list64", "rimu_kernel_sched_info.static_task_array[51]->static_priority", true, 51 % 30},
        {"mask-union", "&((struct RIMU_OBJECT_STRUCT *)0)->u.pending.mask", true, ~0ull},
        {"list-union", "&((struct RIMU_OBJECT_STRUCT *)0)->u.pending.head", true, ~0ull},
        {"list-union", "&((struct RIMU_OBJECT_STRUCT *)0)->pending.head", false, 0},
        {"no-mpool-core", "&((RIMU_MPOOL *)0)->core", false, 0},
        {"no-mpool-core", "rimu_kernel_object_list[8]", true, 0},
        {"no-fp-task", "&rimu_cpu_fp_task", false, 0},
        {"no-exc-return", "&rimu_cpu_reg_offset_exc_return", false, 0},
        {"no-pendsv", "$T_sym_exists(rimu_cpu_pendsv_enter)", true, 0},
        {"tls", "$T_sym_exists(__c_tls_init)", true, 1},
        {"tls", "&__zarn_tls_rw_start", true, ~0ull},
        {"demo", "__zarn_tls_rw_start", false, 0},
        {"tls", "__zarnend_stack - __zarnbegin_stack", true, 4096},
        {"no-terminated", "&((RIMU_TASK *)0)->terminated", false, 0},
        {"expiration-tick", "&((RIMU_TIMER *)0)->expiration_tick", true, ~0ull},
        {"expiration-tick", "&((RIMU_TIMER *)0)->repeat_ticks", false, 0},
        {"expiration-tick", "&((RIMU_TASK *)0)->wait_timer.remaining_ticks", false, 0},
        {"old-kernel", "rimu_kernel_osa_version", true, 2},
        {"no-object-list", "&rimu_kernel_object_list[1]", false, 0},
        {"tasks128", "sizeof(struct RIMU_WAIT_LIST_STRUCT)*sizeof(RIMU_BYTE)", true, 16},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.target) + ": " + c.expr);
        auto t = buildTarget(c.target);
        ASSERT_TRUE(t);
        EvalValue v;
        std::string error;
        // A row that differs here ends the whole test, whereas a wrong value below is recorded and
        // the remaining rows still run.
        ASSERT_EQ(t->evaluate(c.expr, &v, &error), c.ok) << error;
        if (c.ok && c.value != ~0ull) {
            EXPECT_EQ(v.value, c.value);
        }
    }
}

// Targets stopped in start-up code: the procedures the two frame commands print, or a pc
// inside a boot section given by its begin and end labels.
TEST(Targets, StartupStops) {
    const struct {
        const char *target;
        const char *current;
        const char *outer;   // empty: there is no outer frame
        const char *section; // label prefix and section the pc lies in; empty for none
    } cases[] = {
        {"startup", "_start", "", ""},
        {"startup-outer", "memset", "__zarn_ind_crt0", ""},
        {"startup-underscore", "_entRESET", "", ""},
        {"boot-section", "rimu_boot_copy", "", "__zarn%s_boottext"},
        {"boot-section3", "rimu_boot_ROM_reset", "", "___zarn%s_ROM_reset"},
        {"demo", "net_rx_entry", "rimu_task_shell", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.target);
        auto t = buildTarget(c.target);
        ASSERT_TRUE(t);
        std::string out, error;
        ASSERT_TRUE(t->executeCommand("E; tprintf(\"%s\", $_PROCEDURE);", &out, &error)) << error;
        EXPECT_EQ(out, c.current);
        // Selecting frame 1 is expected to fail when the stop has no outer frame, so the result is
        // compared with the table instead of being asserted.
        bool outer = t->executeCommand("E 1; tprintf(\"%s\", $_PROCEDURE);", &out, &error);
        EXPECT_EQ(outer, c.outer[0] != '\0');
        if (outer) {
            // The string still held the current procedure's name before the second command, so
            // this comparison relies on the command replacing the text rather than adding to it.
            EXPECT_EQ(out, c.outer);
        }
        if (c.section[0]) {
            char begin[64], end[64];
            // The section text is itself a format: "__zarn%s_boottext" becomes
            // "__zarnbegin_boottext" here and "__zarnend_boottext" on the next line.
            std::snprintf(begin, sizeof begin, c.section, "begin");
            std::snprintf(end, sizeof end, c.section, "end");
            uint64_t pc = eval(*t, "$pc");
            // The section is a half-open range: a pc equal to the begin label is inside, one equal
            // to the end label is outside.
            EXPECT_LE(eval(*t, begin), pc);
            EXPECT_LT(pc, eval(*t, end));
        }
    }
}

TEST(Targets, RegistryNamesAreUniqueAndAllBuild) {
    size_t count = 0;
    const TargetEntry *entries = targetRegistry(&count);
    ASSERT_GT(count, 0u);
    EXPECT_STREQ(entries[0].name, "demo");
    std::set<std::string> names;
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(entries[i].name);
        // Inserting into the set reports false for a name that is already there, which is how a
        // duplicate entry is caught.
        EXPECT_TRUE(names.insert(entries[i].name).second);
        EXPECT_NE(std::string(entries[i].description), "");
        EXPECT_TRUE(entries[i].build());
        // Compares addresses, so the lookup must return the registry's own entry and not an equal
        // one from elsewhere.
        EXPECT_EQ(targetFind(entries[i].name), &entries[i]);
    }
    EXPECT_EQ(buildTarget("no-such-target"), nullptr);
}

// The demo looks like a product: every task status, at least two objects of each type.
TEST(Targets, DemoHasEveryStatusAndTwoObjectsOfEachType) {
    auto t = buildTarget("demo");
    ASSERT_TRUE(t);
    uint64_t coreOffset = eval(*t, "&((RIMU_TASK *)0)->core");
    std::set<uint64_t> statuses;
    // Covers each list from the tasks up to kObjListCount, so a newly added object type also needs
    // at least two objects in the demo.
    for (uint32_t list = kObjTask; list < kObjListCount; ++list) {
        SCOPED_TRACE(list);
        uint64_t head = eval(*t, fmt("rimu_kernel_object_list[%u]", list));
        size_t n = 0;
        // The bound of 100 keeps a ring that never closes from looping for ever.
        for (uint64_t h = head; h && n < 100;) {
            ++n;
            if (list == kObjTask) {
                // Only tasks have a status to gather, and h points at the task's header, so the
                // header offset is taken off first.
                statuses.insert(eval(*t, fmt("((RIMU_TASK *)%u)->status", h - coreOffset)));
            }
            h = eval(*t, fmt("((struct RIMU_OBJECT_STRUCT *)%u)->created.next", h));
            if (h == head) {
                break;
            }
        }
        EXPECT_GE(n, 2u);
    }
    // A set keeps each status once, so its size is the number of different statuses and not the
    // number of tasks.
    EXPECT_EQ(statuses.size(), 10u); // 0 to 9
    EXPECT_NE(eval(*t, "rimu_cpu_fp_task"), 0u);
}

} // namespace
} // namespace rimuhost
