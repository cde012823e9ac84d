// The object types the OS view walks, with the attribute columns each table shows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rimuhost {

// What a column's cells hold, and so how the JSON view gives them: Address and Hex as
// hexadecimal strings (addresses with eight digits), Integer as numbers, Text as strings,
// Object and Task as {"id", "name"} (a Task cell names the owning task by its task Id).
enum class ColumnType { Address, Hex, Integer, Text, Object, Task };

// One column of an object table: the attribute asked for, its heading, its key in the JSON
// view, its type, and how soon a narrow terminal drops it (0: never; larger ranks go first).
// A column the host computes itself (stack use) names its value in computed and has no
// attribute (-1): the plugin is never asked for it.
struct AttributeColumn {
    int32_t attributeId;
    const char *header;
    const char *key;
    ColumnType type;
    int dropRank;
    const char *computed = nullptr;
};

struct ObjectType {
    int32_t typeId;
    const char *title;    // the table's title, the same for every kernel build
    const char *key;      // the table's key in the JSON view ("tasks", "event_flags")
    const char *singular; // "task", "event-flag group": how notes name one object
    const char *plural;
    int displayPosition; // where the table stands in the view; a type's two views share one
    bool shownByDefault; // before the plugin says otherwise through GuiObjectCheck
    const AttributeColumn *columns;
    size_t columnCount;
};

// In the order the session walks them, from host/view/kernel_view_columns.json (the table
// the GDB bridge reads too). Ids 9 to 11 are the second views of tasks, timers and mutexes;
// the plugin says (through GuiObjectCheck) which view of each pair the kernel build wants
// shown, and either one stands under the same title in the same place.
extern const ObjectType kObjectTypes[];
extern const size_t kObjectTypeCount;

inline bool isTaskType(int32_t typeId) {
    return typeId == 1 || typeId == 9;
}
inline bool isMutexType(int32_t typeId) {
    return typeId == 3 || typeId == 11;
}

} // namespace rimuhost
