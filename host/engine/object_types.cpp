// The object types the OS view walks, with the attribute columns each table shows.
#include "host/engine/object_types.h"

#include <iterator>

namespace rimuhost {

namespace {

// A user reads a task's name, status and priority first, then what it waits for.
constexpr AttributeColumn kTaskColumns[] = {
    {0, "Id", 0},          {1, "Name", 0},         {2, "Status", 0},
    {3, "Priority", 0},    {4, "Active", 3},       {11, "Preempt", 3},
    {5, "Pended on", 1},   {6, "Mutexes", 4},      {7, "Mutex waiters", 6},
    {8, "Stack size", 5},  {10, "Stack start", 7}, {18, "Slice", 6},
    {19, "Slice left", 6}, {20, "Exit code", 4},   {21, "Timeout", 2},
    {22, "TLS offset", 8},
};

// The place in the list, not the attribute number, sets the column's position: 26 stands between
// 15 and 16. Id has to stay first in these lists, because the kernel checks read cell 0 of a row
// as the object's id.
constexpr AttributeColumn kTimerColumns[] = {
    {0, "Id", 0},     {1, "Name", 0},    {12, "Remaining", 0},    {13, "Active", 0},
    {14, "Alarm", 1}, {15, "Repeat", 1}, {26, "Repeat ticks", 2}, {16, "Function", 1},
    {17, "Input", 3},
};

// Attribute numbers mean something only together with the object type: 22 is the owner here but
// the TLS offset in the task list.
constexpr AttributeColumn kMutexColumns[] = {
    {0, "Id", 0},
    {1, "Name", 0},
    {9, "Waiters", 0},
    {22, "Owner", 0},
    {23, "Nesting", 1},
    {24, "Inherit", 2},
    {25, "Top waiter priority", 1},
};

// Numbers 0, 1 and 9 carry the same headings in this list and those below; the others, such as 32
// here and 42 for queues, belong to one type.
constexpr AttributeColumn kSemaphoreColumns[] = {
    {0, "Id", 0}, {1, "Name", 0}, {9, "Waiters", 0}, {32, "Count", 0}};

constexpr AttributeColumn kQueueColumns[] = {{0, "Id", 0},        {1, "Name", 0},
                                             {9, "Waiters", 0},   {42, "Messages", 0},
                                             {43, "Capacity", 1}, {44, "Message size", 2}};

constexpr AttributeColumn kEventFlagColumns[] = {
    {0, "Id", 0}, {1, "Name", 0}, {9, "Waiters", 0}, {52, "Flags", 0}, {53, "Requested", 1}};

constexpr AttributeColumn kBlockPoolColumns[] = {{0, "Id", 0},         {1, "Name", 0},
                                                 {9, "Waiters", 0},    {62, "Block size", 1},
                                                 {63, "Available", 0}, {64, "Total", 0}};

constexpr AttributeColumn kMemoryPoolColumns[] = {
    {0, "Id", 0},    {1, "Name", 0},       {9, "Waiters", 0},          {72, "Available", 0},
    {73, "Size", 0}, {74, "Fragments", 1}, {75, "Smallest request", 2}};

} // namespace

// Entries 9 to 11 use the same column lists as 1 to 3, so a change to the task, timer or mutex
// columns shows in both. std::size takes each length from its array, so an added column is counted
// without further edits.
const ObjectType kObjectTypes[] = {
    {1, "Tasks", 1, true, kTaskColumns, std::size(kTaskColumns)},
    {2, "Timers", 2, true, kTimerColumns, std::size(kTimerColumns)},
    {3, "Mutexes", 3, true, kMutexColumns, std::size(kMutexColumns)},
    {4, "Semaphores", 4, true, kSemaphoreColumns, std::size(kSemaphoreColumns)},
    {5, "Queues", 5, true, kQueueColumns, std::size(kQueueColumns)},
    {6, "Event flags", 6, true, kEventFlagColumns, std::size(kEventFlagColumns)},
    {7, "Block pools", 7, true, kBlockPoolColumns, std::size(kBlockPoolColumns)},
    {8, "Memory pools", 8, true, kMemoryPoolColumns, std::size(kMemoryPoolColumns)},
    {9, "Tasks", 1, false, kTaskColumns, std::size(kTaskColumns)},
    {10, "Timers", 2, false, kTimerColumns, std::size(kTimerColumns)},
    {11, "Mutexes", 3, false, kMutexColumns, std::size(kMutexColumns)},
};

// Has to follow the array's definition, because std::size needs the complete bound.
const size_t kObjectTypeCount = std::size(kObjectTypes);

} // namespace rimuhost
