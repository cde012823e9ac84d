// The object types the OS view walks, with the attribute columns each table shows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rimuhost {

// One column of an object table: the attribute asked for, its heading, and how soon a narrow
// terminal drops it (0: never; larger ranks go first).
struct AttributeColumn {
    int32_t attributeId;
    const char *header;
    int dropRank;
};

struct ObjectType {
    int32_t typeId;
    const char *title;   // the table's title, the same for every kernel build
    int displayPosition; // where the table stands in the view; a type's two views share one
    bool shownByDefault; // before the plugin says otherwise through GuiObjectCheck
    const AttributeColumn *columns;
    size_t columnCount;
};

// In the order the session walks them. Ids 9 to 11 are the second views of tasks, timers and
// mutexes; the plugin says (through GuiObjectCheck) which view of each pair the kernel build
// wants shown, and either one stands under the same title in the same place.
extern const ObjectType kObjectTypes[];
extern const size_t kObjectTypeCount;

inline bool isTaskType(int32_t typeId) {
    return typeId == 1 || typeId == 9;
}
inline bool isMutexType(int32_t typeId) {
    return typeId == 3 || typeId == 11;
}

} // namespace rimuhost
