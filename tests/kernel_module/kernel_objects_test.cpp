// Object lists and every attribute of every object type, as text and as number, on the kernel
// builds that change how attributes are made.
#include <gtest/gtest.h>

#include <optional>

#include "kernel_systems.h"

using rimuhost::RimuKernelOptions;
using rimuhost::RimuObjectRef;
using rimuhost::RimuSystemBuilder;
using rimuhost::RimuTaskSpec;

namespace {

// One attribute of one object: the text answer and the number answer; absent means "return" 1.
struct AttributeCase {
    // The type id as the host sends it. The same object can have different ids on different
    // kernels, for example a task has 1 with mask pend lists and 9 in the second view.
    int32_t objType;
    uint32_t object; // the object identifier (task address for tasks)
    int32_t attribute;
    // The answer for valueType 0. An empty string is a successful answer with nothing to show,
    // which is different from an absent one.
    std::optional<std::string> text;
    // The answer for valueType 11. Many attributes have a text but no number, such as names.
    std::optional<uint64_t> number;
};

// Makes the object current in its list, walking from the start.
bool KernelSelect(KernelSession &session, int32_t objType, uint32_t object) {
    std::string type = "\"objTypeId\":" + std::to_string(objType);
    // Init puts the cursor back on the first object, so the result does not depend on where an
    // earlier selection stopped.
    session.call("OSA_Client_ObjectListInit", type);
    // A limit well above the number of objects in a test system, so a list that fails to end stops
    // the test and does not hang it.
    for (int step = 0; step < 200; ++step) {
        // Attribute 0 read as a number is the object's identifier, which is how the walk
        // recognizes the object.
        std::string id = session.call("OSA_Client_ObjectListAttribute",
                                      type + ",\"objAtrId\":0,\"valueType\":11");
        if (id == session.reply(KernelNumberAnswer("objAtrValue", object)))
            return true;
        std::string next = session.call("OSA_Client_ObjectListNext", type);
        // Anything but status 0 from Next means that no further object follows, so the wanted one
        // is not in the list. Both answers are printed to tell a wrong identifier from a failed
        // request.
        if (next != session.reply(KernelStatusOnly(0))) {
            ADD_FAILURE() << "no object " << object << " in list " << objType << ": " << id << " "
                          << next;
            return false;
        }
    }
    return false;
}

// Each case selects its object again and asks for the attribute in both forms. The cases can
// therefore stand in any order, at the cost of a walk for each one.
void KernelCheckAttributes(KernelSession &session, const std::vector<AttributeCase> &cases) {
    for (const AttributeCase &c : cases) {
        SCOPED_TRACE("object type " + std::to_string(c.objType) + ", object " +
                     std::to_string(c.object) + ", attribute " + std::to_string(c.attribute));
        // Without the right current object the answers would belong to another one, so a failed
        // selection ends the check.
        ASSERT_TRUE(KernelSelect(session, c.objType, c.object));
        std::string members = "\"objTypeId\":" + std::to_string(c.objType) +
                              ",\"objAtrId\":" + std::to_string(c.attribute);
        EXPECT_REPLY(session,
                     session.call("OSA_Client_ObjectListAttribute", members + ",\"valueType\":0"),
                     c.text ? KernelTextAnswer("objAtrValue", *c.text) : KernelStatusOnly(1));
        EXPECT_REPLY(session,
                     session.call("OSA_Client_ObjectListAttribute", members + ",\"valueType\":11"),
                     c.number ? KernelNumberAnswer("objAtrValue", *c.number) : KernelStatusOnly(1));
        // An attribute that cannot be given is reported by its status and not by a message.
        EXPECT_EQ(session.messages(), std::vector<std::string>{});
    }
}

std::string Hex(uint64_t value) {
    // The longest result is "0x", 16 digits and the closing zero, 19 characters in all, so the
    // text cannot be cut off.
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// Reads a member through the target's own type information, with an expression such as ((RIMU_TASK
// *)4096)->stack_start. The expected values thus follow the layout of the kernel build being
// tested.
uint64_t Member(const rimuhost::Inferior &target, const char *type, uint32_t object,
                const char *member) {
    return KernelEvaluate(target, "((" + std::string(type) + " *)" + std::to_string(object) +
                                      ")->" + member);
}

// A system with every object type and the states the attributes tell apart.
struct RichSystem {
    // Has to stay the first member: the constructor fills the others from it.
    RimuSystemBuilder builder;
    // Task numbers in the order of creation, not addresses; task() turns them into addresses.
    uint32_t main, worker, waiter, exited, done, sleeper, allocator;
    RimuObjectRef timer, oneShot, mutex, semaphore, queue, flags, blockPool, memoryPool;

    explicit RichSystem(const RimuKernelOptions &options) : builder(options) {
        RimuTaskSpec desc = KernelTask("main");
        // The kernel counts priorities the other way round from the host. With 32 priorities the
        // highest number is 31, and a static priority of 5 is reported as 31 - 5 = 26.
        desc.staticPriority = 5;
        desc.timeSlice = 10;
        desc.remainingTimeSlice = 4;
        main = builder.addTask(desc);
        desc = KernelTask("worker");
        desc.staticPriority = 3;
        // Worker is the task whose active priority and preemption threshold are set apart from the
        // defaults, so attributes 4 and 11 have something to show. They read 31 - 1 = 30 and 31 -
        // 2 = 29, while main leaves both empty.
        desc.activePriority = 1;
        desc.preemptThreshold = 2;
        worker = builder.addTask(desc);
        desc = KernelTask("waiter");
        desc.staticPriority = 7;
        waiter = builder.addTask(desc);
        // An empty name has to come back as an empty text and not as a failure.
        desc = KernelTask("");
        desc.status = rimuhost::kTaskExited;
        desc.exitCode = 0x2a;
        exited = builder.addTask(desc);
        desc = KernelTask("done");
        desc.status = rimuhost::kTaskExited;
        desc.exitCode = 5;
        // Exited and done have the same status and differ in this flag. It hides the exit code 5
        // of done, whereas the 0x2a of exited is shown.
        desc.terminated = 1;
        done = builder.addTask(desc);
        desc = KernelTask("sleeper");
        desc.status = rimuhost::kTaskSleep;
        // The sleeping task is the one with remaining wait ticks, which attribute 21 reports as
        // 25; a task that is not waiting has an empty text and the number 0.
        desc.waitTicks = 25;
        sleeper = builder.addTask(desc);
        allocator = builder.addTask(KernelTask("allocator"));

        rimuhost::RimuTimerSpec timerSpec;
        timerSpec.name = "tick";
        timerSpec.active = true;
        timerSpec.remainingTicks = 10;
        timerSpec.alarmTicks = 100;
        timerSpec.repeatTicks = 50;
        // A function with a symbol is shown by its name.
        timerSpec.function = "tick_handler";
        timerSpec.input = 0x1234;
        timer = builder.addTimer(timerSpec);
        // The new spec drops the values of "tick", so "once" is inactive and has no repeat
        // interval.
        timerSpec = rimuhost::RimuTimerSpec();
        timerSpec.name = "once";
        // No symbol belongs to this address, so the attribute falls back to the hexadecimal text
        // 0x123.
        timerSpec.functionAddress = 0x123;
        oneShot = builder.addTimer(timerSpec);

        rimuhost::RimuMutexSpec mutexSpec;
        mutexSpec.name = "lock";
        // The owner is given as a task number, here that of main, and is shown later by address
        // and name.
        mutexSpec.owner = int(main);
        mutexSpec.nestingCount = 2;
        mutexSpec.priorityInherit = 1;
        mutex = builder.addMutex(mutexSpec);
        rimuhost::RimuSemaphoreSpec semaphoreSpec;
        semaphoreSpec.name = "sem";
        semaphoreSpec.count = 3;
        semaphore = builder.addSemaphore(semaphoreSpec);
        rimuhost::RimuQueueSpec queueSpec;
        queueSpec.name = "q";
        queueSpec.msgSizeWords = 2;
        queueSpec.numMsgs = 3;
        queue = builder.addQueue(queueSpec);
        rimuhost::RimuEventFlagsSpec flagsSpec;
        // The flags 5 and the requested flags 3 are different bit patterns, so swapping the two
        // members would be noticed.
        flagsSpec.name = "ev";
        flagsSpec.flags = 5;
        flagsSpec.requestedFlags = 3;
        flags = builder.addEventFlags(flagsSpec);
        rimuhost::RimuBlockPoolSpec blockSpec;
        blockSpec.name = "bp";
        // The counts and sizes in the pools all differ from one another, so each attribute can be
        // traced to its own member.
        blockSpec.availableBlocks = 6;
        blockPool = builder.addBlockPool(blockSpec);
        rimuhost::RimuMemoryPoolSpec memorySpec;
        memorySpec.name = "mp";
        memorySpec.availableBytes = 1000;
        memorySpec.fragments = 3;
        memorySpec.minPendingAllocationSize = 64;
        memoryPool = builder.addMemoryPool(memorySpec);

        // One waiter each for the semaphore, the mutex and the memory pool, and none for the
        // queue. Attribute 9 must read 1 for the first three and 0 for the queue, and the tasks'
        // states name the kind of object they wait for.
        builder.pendOn(worker, semaphore);
        builder.pendOn(waiter, mutex);
        builder.pendOn(allocator, memoryPool);
    }

    // Converts a task number into the address that the host uses as its identifier.
    uint32_t task(uint32_t index) const { return builder.taskAddress(index); }
    uint32_t object(RimuObjectRef ref) const { return builder.objectAddress(ref); }
};

// Attributes that read the same on every kernel build.
std::vector<AttributeCase> CommonCases(const RichSystem &s, const rimuhost::Inferior &target,
                                       uint32_t maxPriorities, int32_t taskType, int32_t timerType,
                                       int32_t mutexType) {
    // The offset of the core member, found by taking its address in a task at address zero. The
    // owner of a mutex is shown by the address of that member, so the expected text needs the
    // offset added to the task's address.
    uint32_t coreOffset = uint32_t(KernelEvaluate(target, "&((RIMU_TASK *)0)->core"));
    // The host shows a priority as this value minus the kernel's number; with 32 priorities it is
    // 31.
    uint32_t top = maxPriorities - 1;
    uint32_t main = s.task(s.main);
    uint32_t timer = s.object(s.timer);
    uint32_t oneShot = s.object(s.oneShot);
    uint32_t mutex = s.object(s.mutex);
    uint32_t semaphore = s.object(s.semaphore);
    // The types of tasks, timers and mutexes are parameters because their ids depend on the pend
    // list layout; ids 4 to 8 are fixed. The running task shows the text "Running" but the number
    // of the ready state, since running is known from the kernel's current task and not from the
    // status. The highest waiter of the mutex is the task with priority 7, so attribute 25 is 31 -
    // 7 = 24. Attribute 99 is unknown and gives a text but no number.
    return {
        {taskType, main, 0, Hex(main), main},
        {taskType, main, 1, "main", std::nullopt},
        {taskType, main, 2, "Running", rimuhost::kTaskReady},
        {taskType, main, 3, std::to_string(top - 5), top - 5},
        {taskType, main, 4, "", std::nullopt},
        {taskType, main, 5, "", std::nullopt},
        {taskType, main, 6, "1", 1},
        {taskType, main, 7, "1", 1},
        {taskType, main, 8, "1024", 1024},
        {taskType, main, 9, std::nullopt, std::nullopt},
        {taskType, main, 10, Hex(Member(target, "RIMU_TASK", main, "stack_start")),
         Member(target, "RIMU_TASK", main, "stack_start")},
        {taskType, main, 11, "", std::nullopt},
        {taskType, main, 18, "10", 10},
        {taskType, main, 19, "4", 4},
        {taskType, main, 20, "", std::nullopt},
        {taskType, main, 21, "", 0},
        {taskType, main, 22, "0x0", 0},
        {taskType, main, 99, "(Undefined Attribute)", std::nullopt},
        {taskType, s.task(s.worker), 2, "Pended (semaphore)", rimuhost::kTaskSemaphore},
        {taskType, s.task(s.worker), 4, std::to_string(top - 1), top - 1},
        {taskType, s.task(s.worker), 5, Hex(semaphore) + " (sem)", std::nullopt},
        {taskType, s.task(s.worker), 11, std::to_string(top - 2), top - 2},
        {taskType, s.task(s.exited), 1, "", std::nullopt},
        {taskType, s.task(s.exited), 2, "Exited", rimuhost::kTaskExited},
        {taskType, s.task(s.done), 2, "Exited", rimuhost::kTaskExited},
        {taskType, s.task(s.sleeper), 2, "Pended (sleep)", rimuhost::kTaskSleep},
        {taskType, s.task(s.sleeper), 21, "25", 25},
        {taskType, s.task(s.allocator), 2, "Pended (malloc pool)", rimuhost::kTaskMemoryPool},
        {timerType, timer, 0, Hex(timer), timer},
        {timerType, timer, 1, "tick", std::nullopt},
        {timerType, timer, 9, std::nullopt, std::nullopt},
        {timerType, timer, 12, "10", 10},
        {timerType, timer, 13, "1", 1},
        {timerType, timer, 14, "100", 100},
        {timerType, timer, 15, "1", 1},
        {timerType, timer, 16, "tick_handler", std::nullopt},
        {timerType, timer, 17, "0x1234", 0x1234},
        {timerType, oneShot, 12, "", 0},
        {timerType, oneShot, 13, "0", 0},
        {timerType, oneShot, 15, "0", 0},
        {timerType, oneShot, 16, "0x123", std::nullopt},
        {mutexType, mutex, 1, "lock", std::nullopt},
        {mutexType, mutex, 9, "1", 1},
        {mutexType, mutex, 22, Hex(main + coreOffset) + " (main)", std::nullopt},
        {mutexType, mutex, 23, "2", 2},
        {mutexType, mutex, 24, "1", 1},
        {mutexType, mutex, 25, std::to_string(top - 7), top - 7},
        {4, semaphore, 9, "1", 1},
        {4, semaphore, 32, "3", 3},
        {4, semaphore, 99, "(Undefined Attribute)", std::nullopt},
        {5, s.object(s.queue), 1, "q", std::nullopt},
        {5, s.object(s.queue), 9, "0", 0},
        {5, s.object(s.queue), 42, "3", 3},
        {5, s.object(s.queue), 43, "8", 8},
        {5, s.object(s.queue), 44, "2", 2},
        {6, s.object(s.flags), 52, "0x5", 5},
        {6, s.object(s.flags), 53, "0x3", 3},
        {7, s.object(s.blockPool), 62, "32", 32},
        {7, s.object(s.blockPool), 63, "6", 6},
        {7, s.object(s.blockPool), 64, "8", 8},
        {8, s.object(s.memoryPool), 9, "1", 1},
        {8, s.object(s.memoryPool), 72, "1000", 1000},
        {8, s.object(s.memoryPool), 73, "4096", 4096},
        {8, s.object(s.memoryPool), 74, "3", 3},
        {8, s.object(s.memoryPool), 75, "64", 64},
    };
}

} // namespace

// Also with the host's stop cache, which takes each member's place from the first object of
// its type: the answers stay the same.
TEST(KernelObjects, EveryAttributeOnAMaskKernelOfEitherByteOrder) {
    // Two switches in one counter: odd runs are big-endian, and runs 2 and 3 use the stop cache,
    // so all four combinations occur.
    for (int run = 0; run < 4; ++run) {
        bool bigEndian = run % 2 != 0;
        bool stopCache = run >= 2;
        SCOPED_TRACE(std::string(bigEndian ? "big-endian" : "little-endian") +
                     (stopCache ? ", stop cache" : ""));
        RimuKernelOptions options;
        options.bigEndian = bigEndian;
        RichSystem system(options);
        KernelSession session(KernelBuild(system.builder), stopCache ? "\"stopCache\":1" : "");
        ASSERT_REPLY(session, session.targetInit(), TargetInitMembers(0));
        // On this layout tasks, timers and mutexes have the ids 1, 2 and 3.
        std::vector<AttributeCase> cases = CommonCases(system, session.target(), 32, 1, 2, 3);
        uint32_t exited = system.task(system.exited);
        uint32_t done = system.task(system.done);
        // These four depend on kernel members that some builds do not have, the terminated flag
        // and the timer's repeat ticks, so they are kept out of CommonCases.
        cases.push_back({1, exited, 20, "0x2a", 0x2a});
        // A terminated task has no exit code of its own to show: the text is empty and there is no
        // number.
        cases.push_back({1, done, 20, "", std::nullopt});
        cases.push_back({2, system.object(system.timer), 26, "50", 50});
        // Without a repeat interval the text is empty but the number is still given as 0.
        cases.push_back({2, system.object(system.oneShot), 26, "", 0});
        KernelCheckAttributes(session, cases);
    }
}

// Two-word masks: the waiters' population counts both words, and the highest waiter is found
// from the most significant bit of the high word down.
TEST(KernelObjects, EveryAttributeOnA64TaskMaskKernel) {
    RimuKernelOptions options;
    // Twice the tasks but the same 32 priorities, so the expected priorities do not change.
    options.maxTasks = 64;
    RichSystem system(options);
    KernelSession session(KernelBuild(system.builder));
    ASSERT_REPLY(session, session.targetInit(), TargetInitMembers(0));
    KernelCheckAttributes(session, CommonCases(system, session.target(), 32, 1, 2, 3));
}

TEST(KernelObjects, EveryAttributeOnA64TaskListKernelInTheSecondViews) {
    RimuKernelOptions options;
    options.maxTasks = 64;
    // Both options are needed for the second views, in which tasks, timers and mutexes are listed
    // under 9, 10 and 11.
    options.pendAsList = true;
    options.pendInUnion = true;
    for (bool stopCache : {false, true}) {
        SCOPED_TRACE(stopCache ? "stop cache" : "no stop cache");
        // A new system for each pass, so the run with the stop cache starts from a target that no
        // earlier session has used.
        RichSystem system(options);
        KernelSession session(KernelBuild(system.builder), stopCache ? "\"stopCache\":1" : "");
        ASSERT_REPLY(session, session.targetInit(), TargetInitMembers(0));
        // Apart from the three type ids the expected answers are those of the mask kernels, which
        // shows that a walk along a pend list finds the same waiters as the bits of a mask.
        KernelCheckAttributes(session, CommonCases(system, session.target(), 32, 9, 10, 11));
    }
}

TEST(KernelObjects, TimersWithoutRemainingTicksOrRepeatTicksAndTasksWithoutTerminated) {
    RimuKernelOptions options;
    // Each of these options removes one member from the kernel's structures, and the module has to
    // get the attribute another way or do without it.
    options.timerRemainingTicks = false;
    options.timerRepeatTicks = false;
    options.hasTerminated = false;
    RichSystem system(options);
    KernelSession session(KernelBuild(system.builder));
    ASSERT_REPLY(session, session.targetInit(), TargetInitMembers(0));
    uint32_t timer = system.object(system.timer);
    // The remaining ticks of the active timer still read 10 without the member for them. The exit
    // code of done, hidden when the terminated flag exists, now appears as 0x5, because nothing
    // tells this task from one that exited by itself.
    KernelCheckAttributes(session, {
                                       {2, timer, 12, "10", 10},
                                       {2, timer, 15, "1", 1},
                                       {2, system.object(system.oneShot), 15, "0", 0},
                                       {1, system.task(system.sleeper), 21, "25", 25},
                                       {1, system.task(system.done), 20, "0x5", 5},
                                   });
}

TEST(KernelObjects, ListsWalkTheRingOnceAndCloseAtItsEnd) {
    RichSystem system({});
    KernelSession session(KernelBuild(system.builder));
    ASSERT_REPLY(session, session.targetInit(), TargetInitMembers(0));
    const std::string timer = std::to_string(system.object(system.timer));
    const std::string oneShot = std::to_string(system.object(system.oneShot));
    // One request with the whole answer expected for it. The steps share one session, so each
    // answer depends on the cursors left by the steps before it.
    struct Step {
        const char *method;
        const char *members;
        std::string reply;
    };
    // The successful answer to Init, which carries showObjectNumber as well as the status.
    const std::string opened = "\"showObjectNumber\" : 1, \"return\" : 0";
    // Asks for the identifier of the current object, which shows where the cursor of this list
    // stands.
    const char *id2 = "\"objTypeId\":2,\"objAtrId\":0,\"valueType\":11";
    const char *id10 = "\"objTypeId\":10,\"objAtrId\":0,\"valueType\":11";
    // Both timers, then the end of the ring; a Next after the end stays at the end. Ids 2 and
    // 10 walk the same kernel list with cursors of their own.
    const Step steps[] = {
        {"OSA_Client_ObjectListInit", "\"objTypeId\":2", opened},
        {"OSA_Client_ObjectListNext", "\"objTypeId\":2", KernelStatusOnly(0)},
        {"OSA_Client_ObjectListInit", "\"objTypeId\":10", opened},
        {"OSA_Client_ObjectListAttribute", id2,
         "\"objAtrValue\" : " + oneShot + ", \"return\" : 0"},
        {"OSA_Client_ObjectListAttribute", id10, "\"objAtrValue\" : " + timer + ", \"return\" : 0"},
        {"OSA_Client_ObjectListNext", "\"objTypeId\":2", KernelStatusOnly(2)},
        {"OSA_Client_ObjectListNext", "\"objTypeId\":2", KernelStatusOnly(2)},
        {"OSA_Client_ObjectListAttribute", id2, KernelStatusOnly(1)},
        {"OSA_Client_ObjectListAttribute", id10, "\"objAtrValue\" : " + timer + ", \"return\" : 0"},
        {"OSA_Client_ObjectListCleanup", "\"objTypeId\":10", KernelStatusOnly(0)},
        {"OSA_Client_ObjectListAttribute", id10, KernelStatusOnly(1)},
    };
    // List 2 is opened on the first timer and moved to the second. Opening list 10 on the first
    // timer must not move list 2 back, and running list 2 off its end must not close list 10. Next
    // answers 2 at the end, and an attribute of a list without a current object answers 1.
    for (const Step &step : steps) {
        SCOPED_TRACE(std::string(step.method) + " " + step.members);
        EXPECT_REPLY(session, session.call(step.method, step.members), step.reply);
    }
    // The kernel's list 0 is empty; ids beyond 11 name no list and cost no host request.
    EXPECT_REPLY(session, session.call("OSA_Client_ObjectListInit", "\"objTypeId\":0"),
                 "\"showObjectNumber\" : 1, \"return\" : 1");
    EXPECT_REPLY(session, session.call("OSA_Client_ObjectListInit", "\"objTypeId\":12"),
                 "\"showObjectNumber\" : 1, \"return\" : 1");
    // Refers to the call for id 12: the number is rejected before any of the kernel's lists is
    // read.
    EXPECT_TRUE(session.pluginRequests().empty());
    // List 1 has not been opened in this session, so it has no current object, although the kernel
    // has tasks in it.
    EXPECT_REPLY(session,
                 session.call("OSA_Client_ObjectListAttribute",
                              "\"objTypeId\":1,\"objAtrId\":0,\"valueType\":0"),
                 KernelStatusOnly(1));
}

TEST(KernelObjects, AKernelWithoutTheObjectListIsReported) {
    RimuKernelOptions options;
    // The kernel is complete except for the object list, which exists only in builds with
    // debugging of objects.
    options.hasObjectList = false;
    RichSystem system(options);
    KernelSession session(KernelBuild(system.builder));
    // The missing list does not prevent TargetInit; it is noticed when the first list is opened.
    ASSERT_REPLY(session, session.targetInit(), TargetInitMembers(0));
    EXPECT_REPLY(session, session.call("OSA_Client_ObjectListInit", "\"objTypeId\":1"),
                 "\"showObjectNumber\" : 1, \"return\" : 1");
    // Unlike a list that is empty or has an unknown id, this failure is explained to the user,
    // because the kernel has to be built differently to cure it.
    EXPECT_EQ(session.messages(),
              std::vector<std::string>{"Error: Unable to access kernel object list.  OSA requires\n"
                                       "       the kernel to be built with RIMU_DEBUG_OBJECTS.\n"});
}
