// The OS view a session ends with: as text for a person, or as one JSON document for scripts.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "host/wire/host_json.h"
#include "host/view/object_types.h"
#include "host/link/plugin_link.h"
#include "host/view/session_report.h"

namespace rimuhost {

struct DisplayedMessage;

// How wide the text view may be, in columns; 0 for no limit. Tables drop columns (by rank)
// rather than cut a value; wide shows every column whatever the width.
struct ViewOptions {
    size_t width = 0;
    bool wide = false;
};

// Columns padded to their widest cell, two blanks apart, trailing blanks cut.
std::string formatTable(const std::vector<std::string> &header,
                        const std::vector<std::vector<std::string>> &rows);

// The columns of a table that fit the width: every column when it fits, else the columns of
// rank 0 and as many of the others as fit, the highest ranks (the rightmost first among
// equals) dropped first. Indices in table order.
std::vector<size_t> columnsThatFit(const ObjectTable &table, size_t width);

// One table as the text view shows it: the title with the count, the columns that fit, a
// line for columns left out, the line of a broken list, every cell a finding marks with the
// mark ("!") and one line per finding ("! task 0x... (name): ..."). Every host prints its
// tables through this, so that their texts are the same.
std::string objectTableText(const ObjectTable &table, const ViewOptions &options = ViewOptions());

// A message as the view shows it: its text, led by its kind ("Error: ") when the text does
// not already begin with it.
std::string messageLine(const DisplayedMessage &message);

// "1 host request", "2 host requests".
std::string counted(long long count, const char *noun);

// The text view: the tables, the task registers, the current task, the messages the plugin
// showed, the notes and a last line with the requests served and the time taken.
void printView(const SessionReport &report, const PluginLink &link, const ViewOptions &options,
               FILE *out);

// One cell as the JSON view gives it: null for an empty cell or one the plugin failed
// (status not 0), an integer, a hexadecimal string ("0x" and eight digits for addresses), a
// string, or {"id", "name"} for a reference; a text that does not read as its type stays a
// string.
Json cellJson(ColumnType type, const std::string &cell, int64_t status);

// The kernel's part of the view, which every host prints alike: "objects" (one member a table
// by its key: "title", "type_id", "rows" with one member a column by its key, "broken"),
// "current_task" ({"id", "name"}, null when the plugin gave none), "findings" (the host's
// findings about the view as a whole; each table has its own "findings": {"rule", "text",
// "row", "column"}, row and column null where the finding marks none) and "task_registers"
// (one {"task": {"id", "name"}, "registers": {...}} a task).
Json kernelViewJson(const SessionReport &report);

// The whole view, every column included, as one JSON document: the kernel's part, then
// "messages", "notes", "host_problems", "misbehaviour" and "counts".
std::string viewJson(const SessionReport &report, const PluginLink &link);

} // namespace rimuhost
