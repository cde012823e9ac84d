// The OS view a session ends with: as text for a person, or as one JSON document for scripts.
#include "host/view/os_view.h"

#include "host/view/kernel_checks.h"
#include "host/service/service_engine.h"
#include "host/view/wait_graph.h"
#include "host/program/hex_text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace rimuhost {

namespace {

// The host's message types, as the plugin uses them when it asks the host to show a text.
struct MessageKind {
    // Compared with DisplayedMessage::messageType in kindWord. A type with no entry in the table
    // still gets a label there, made from its number.
    int64_t type;
    const char *word;
};
// The words serve twice: kindWord returns them as labels, and messageLine looks for them at the
// start of a text to avoid a doubled label.
constexpr MessageKind kMessageKinds[] = {{0, "Info"}, {1, "Warning"}, {2, "Error"}};

// True when text begins with word and a colon, letter case aside.
bool beginsWithKind(const std::string &text, const char *word) {
    // The text must be longer than the word before text[n] is read, so a bare "Error" does not
    // match, while "error: x" does, with its colon at index 5.
    size_t n = std::strlen(word);
    if (text.size() <= n || text[n] != ':') {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        // The casts matter because std::tolower is undefined for negative values, which a plain
        // char holds for bytes above 0x7F where char is signed.
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(word[i]))) {
            return false;
        }
    }
    return true;
}

// Only line ends at the back go; inner line breaks stay, and printView splits on them later.
std::string trimmedText(const DisplayedMessage &message) {
    std::string text = message.text;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

std::string kindWord(const DisplayedMessage &message) {
    // A question is labelled as one whatever its messageType says, so this test comes before the
    // table lookup.
    if (message.question) {
        return "Question";
    }
    for (const MessageKind &k : kMessageKinds) {
        if (k.type == message.messageType) {
            return k.word;
        }
    }
    return "Message type " + std::to_string(message.messageType);
}

// The 2 is the gap formatTable puts between columns, and the two must agree or columnsThatFit
// misjudges the fit. Widths 4, 10 and 6 give 20 + 2 * 2 = 24. The empty case is split off because
// columns.size() - 1 would wrap around at zero.
size_t tableWidth(const std::vector<size_t> &columns, const std::vector<size_t> &widths) {
    size_t total = 0;
    for (size_t c : columns) {
        total += widths[c];
    }
    return total + (columns.empty() ? 0 : 2 * (columns.size() - 1));
}

// Widths count bytes and cover the header as well as the cells. A row may be shorter than the
// header, and cells beyond the header's columns are ignored.
std::vector<size_t> columnWidths(const ObjectTable &table) {
    std::vector<size_t> widths(table.header.size(), 0);
    for (size_t c = 0; c < table.header.size(); ++c) {
        widths[c] = table.header[c].size();
        for (const auto &row : table.rows) {
            if (c < row.size()) {
                widths[c] = std::max(widths[c], row[c].size());
            }
        }
    }
    return widths;
}

// A cell missing from a short row becomes an empty string, so the result has one entry per chosen
// column and later cells stay under their headings.
std::vector<std::string> pick(const std::vector<std::string> &cells,
                              const std::vector<size_t> &columns) {
    std::vector<std::string> out;
    out.reserve(columns.size());
    for (size_t c : columns) {
        out.push_back(c < cells.size() ? cells[c] : std::string());
    }
    return out;
}

// The table's cells as the text view shows them: each cell a finding marks gets the mark.
ObjectTable markedCells(const ObjectTable &table) {
    // Works on a copy because tableJson reads the report's own cells: text appended to a cell
    // would stop wholeNumber from parsing it.
    ObjectTable marked = table;
    const std::string &mark = kernelCheckData().mark;
    for (const Finding &f : table.findings) {
        // A finding without a row or column concerns no single cell. Column keys come from the
        // table's type, so without a type there is nothing to match the finding against.
        if (f.row < 0 || f.column.empty() || table.type == nullptr ||
            static_cast<size_t>(f.row) >= marked.rows.size()) {
            continue;
        }
        for (size_t c = 0; c < table.type->columnCount; ++c) {
            std::vector<std::string> &row = marked.rows[f.row];
            // The ending is compared so that two findings on one cell add a single mark. The size
            // test must come first: for a cell shorter than the mark, the start position passed to
            // compare would wrap around and throw.
            if (f.column == table.type->columns[c].key && c < row.size() &&
                (row[c].size() < mark.size() ||
                 row[c].compare(row[c].size() - mark.size(), mark.size(), mark) != 0)) {
                row[c] += mark;
            }
        }
    }
    return marked;
}

// A finding's line under its table, led by the mark; a broken ring has its line already.
std::string findingLine(const Finding &f) {
    return kernelCheckData().mark + " " + f.text + "\n";
}

// objectTableText prints table.broken on a line of its own, so a table-wide finding with the same
// text would say it twice.
bool saidByBrokenLine(const ObjectTable &table, const Finding &f) {
    return f.row < 0 && f.text == table.broken;
}

Json findingsJson(const std::vector<Finding> &findings) {
    Json out = Json::array();
    for (const Finding &f : findings) {
        Json j = Json::object();
        j["rule"] = f.rule;
        j["text"] = f.text;
        // The row is a zero-based index into the table's rows, which tableJson writes in the same
        // order. A negative row, for a finding about no single row, becomes null.
        j["row"] = f.row < 0 ? Json(nullptr) : Json(f.row);
        j["column"] = f.column.empty() ? Json(nullptr) : Json(f.column);
        out.push_back(std::move(j));
    }
    return out;
}

} // namespace

std::string objectTableText(const ObjectTable &shownTable, const ViewOptions &options) {
    // Marking comes before the columns are chosen, so the marks count towards the widths and a
    // marked table still fits.
    const ObjectTable table = markedCells(shownTable);
    std::string text;
    std::vector<size_t> columns;
    // A width of 0 means no limit, the same as asking for the wide view.
    if (options.wide || options.width == 0) {
        for (size_t c = 0; c < table.header.size(); ++c) {
            columns.push_back(c);
        }
    } else {
        columns = columnsThatFit(table, options.width);
    }
    std::vector<std::vector<std::string>> rows;
    for (const auto &row : table.rows) {
        rows.push_back(pick(row, columns));
    }
    text += table.title + " (" + std::to_string(table.rows.size()) + ")\n" +
            formatTable(pick(table.header, columns), rows);
    // columns holds a subset of the header's indexes, so this difference cannot go below zero.
    if (size_t left = table.header.size() - columns.size(); left > 0) {
        text += "(" + counted(static_cast<long long>(left), "column") +
                " left out to fit the width; --wide shows them)\n";
    }
    if (!table.broken.empty()) {
        text += "(" + table.broken + ")\n";
    }
    // Each finding once: one about the kernel as a whole may be found in every row.
    std::vector<std::string> said;
    for (const Finding &f : table.findings) {
        if (!saidByBrokenLine(table, f) &&
            std::find(said.begin(), said.end(), f.text) == said.end()) {
            said.push_back(f.text);
            text += findingLine(f);
        }
    }
    return text;
}

namespace {

// The table's text already ends with a line break, so the one added here leaves a blank line after
// each table.
void printTable(const ObjectTable &table, const ViewOptions &options, FILE *out) {
    std::fprintf(out, "%s\n", objectTableText(table, options).c_str());
}


// The number a whole cell spells: hexadecimal after 0x, else decimal.
bool wholeNumber(const std::string &text, bool hex, int64_t *out) {
    // A hexadecimal cell needs the prefix and at least one more character. Setting bit 0x20 turns
    // 'X' into 'x', so both spellings of the prefix pass.
    if (text.empty() || (hex && (text.size() < 3 || text[0] != '0' || (text[1] | 0x20) != 'x'))) {
        return false;
    }
    const char *start = text.c_str() + (hex ? 2 : 0);
    char *end = nullptr;
    errno = 0;
    // Hexadecimal goes through the unsigned parser so that values with the top bit set are not
    // refused as too large. The bits survive in the signed result, and callers cast them back to
    // uint64_t.
    long long value = hex ? static_cast<long long>(std::strtoull(start, &end, 16))
                          : std::strtoll(start, &end, 10);
    // Refuses a cell without digits, with anything after the number ("12 KB"), or out of range;
    // errno was cleared above so that a stale error does not count. The space test is needed
    // because strtoll and strtoull skip leading blanks. On refusal *out is left untouched.
    if (end == start || *end != '\0' || errno != 0 ||
        std::isspace(static_cast<unsigned char>(*start))) {
        return false;
    }
    *out = value;
    return true;
}

// "0x20000680 (pi_low)" or "0x20000680" as {"id", "name"}; null when the text is neither.
Json referenceJson(const std::string &text) {
    // Splits at the first space only, so a name may itself hold spaces. Without a space, find
    // gives npos and substr takes the whole text as the id.
    size_t space = text.find(' ');
    int64_t id = 0;
    // Text that does not start with a hexadecimal id goes out unchanged as a JSON string, so
    // nothing shown in the cell is lost.
    if (!wholeNumber(text.substr(0, space), true, &id)) {
        return Json(text);
    }
    Json ref = Json::object();
    ref["id"] = hex32(static_cast<uint64_t>(id));
    ref["name"] = nullptr;
    if (space != std::string::npos) {
        std::string rest = text.substr(space + 1);
        // Three characters is the least that holds a name between parentheses; "()" and
        // unbracketed text leave the whole cell as a string.
        if (rest.size() < 3 || rest.front() != '(' || rest.back() != ')') {
            return Json(text);
        }
        ref["name"] = rest.substr(1, rest.size() - 2);
    }
    return ref;
}

Json tableJson(const ObjectTable &table) {
    Json t = Json::object();
    t["title"] = table.title;
    t["type_id"] = table.typeId;
    Json rows = Json::array();
    for (size_t r = 0; r < table.rows.size(); ++r) {
        const std::vector<std::string> &row = table.rows[r];
        Json j = Json::object();
        for (size_t c = 0; c < table.header.size(); ++c) {
            // A column beyond those of the table's type, or any column of a table without one, is
            // keyed by its heading and treated as plain text.
            const AttributeColumn *column = table.type != nullptr && c < table.type->columnCount
                                                ? &table.type->columns[c]
                                                : nullptr;
            // A cell with no recorded status counts as 0, which cellJson takes as answered; any
            // other status makes the value null.
            int64_t status = r < table.cellStatus.size() && c < table.cellStatus[r].size()
                                 ? table.cellStatus[r][c]
                                 : 0;
            j[column != nullptr ? column->key : table.header[c]] =
                cellJson(column != nullptr ? column->type : ColumnType::Text,
                         c < row.size() ? row[c] : std::string(), status);
        }
        rows.push_back(std::move(j));
    }
    t["rows"] = std::move(rows);
    t["broken"] = table.broken.empty() ? Json(nullptr) : Json(table.broken);
    t["findings"] = findingsJson(table.findings);
    return t;
}

// The registers table (Task, Id, then one column a register) as one entry a task.
Json taskRegistersJson(const ObjectTable &registers) {
    Json out = Json::array();
    for (size_t r = 0; r < registers.rows.size(); ++r) {
        const std::vector<std::string> &row = registers.rows[r];
        // The name and id are read from cells 0 and 1, so a shorter row has no entry. The index r
        // still counts it, which keeps the findings below matched to their rows.
        if (row.size() < 2) {
            continue;
        }
        Json entry = Json::object();
        entry["task"] = Json::object();
        entry["task"]["id"] = cellJson(ColumnType::Address, row[1], 0);
        entry["task"]["name"] = cellJson(ColumnType::Text, row[0], 0);
        Json values = Json::object();
        for (size_t c = 2; c < registers.header.size(); ++c) {
            int64_t status = r < registers.cellStatus.size() && c < registers.cellStatus[r].size()
                                 ? registers.cellStatus[r][c]
                                 : 0;
            values[registers.header[c]] =
                cellJson(ColumnType::Address, c < row.size() ? row[c] : std::string(), status);
        }
        entry["registers"] = std::move(values);
        // What the checks found in this task's registers, as the bridge's rimu regs gives it.
        Json findings = Json::array();
        for (const Finding &f : registers.findings) {
            // Only findings tied to this row are listed; one with a negative row matches no task
            // and so appears in no entry.
            if (f.row == static_cast<long>(r)) {
                Json j = Json::object();
                j["rule"] = f.rule;
                j["text"] = f.text;
                j["register"] = f.column.empty() ? Json(nullptr) : Json(f.column);
                findings.push_back(std::move(j));
            }
        }
        entry["findings"] = std::move(findings);
        out.push_back(std::move(entry));
    }
    return out;
}

} // namespace

std::string formatTable(const std::vector<std::string> &header,
                        const std::vector<std::vector<std::string>> &rows) {
    // The temporary table exists only to reuse columnWidths, which reads just the header and rows.
    ObjectTable table;
    table.header = header;
    table.rows = rows;
    std::vector<size_t> widths = columnWidths(table);
    std::string out;
    auto line = [&](const std::vector<std::string> &cells) {
        std::string text;
        for (size_t c = 0; c < widths.size(); ++c) {
            const std::string cell = c < cells.size() ? cells[c] : std::string();
            text += cell;
            if (c + 1 < widths.size()) {
                // The subtraction cannot wrap, since the width is the largest size in that column,
                // header included. A 4-byte cell in a 10-byte column gets 8 spaces: 6 to fill it
                // and 2 as the gap. The last column is not padded.
                text.append(widths[c] - cell.size() + 2, ' ');
            }
        }
        // Empty cells at the end of a row would otherwise leave the padding of earlier columns as
        // trailing blanks.
        while (!text.empty() && text.back() == ' ') {
            text.pop_back();
        }
        out += text + "\n";
    };
    line(header);
    for (const auto &row : rows) {
        line(row);
    }
    return out;
}

// Drops one column at a time, the highest rank first, until the table fits. With widths 8, 10, 6,
// 6, ranks 0, 1, 2, 2 and a limit of 28, the full table takes 30 + 6 = 36; dropping the last
// column leaves 24 + 4 = 28, which fits.
std::vector<size_t> columnsThatFit(const ObjectTable &table, size_t width) {
    std::vector<size_t> widths = columnWidths(table);
    std::vector<size_t> columns;
    for (size_t c = 0; c < table.header.size(); ++c) {
        columns.push_back(c);
    }
    // A column without a recorded rank gets 0 and so is kept.
    auto rank = [&](size_t c) { return c < table.dropRank.size() ? table.dropRank[c] : 0; };
    while (tableWidth(columns, widths) > width) {
        auto victim = columns.end();
        for (auto it = columns.begin(); it != columns.end(); ++it) {
            // The >= lets a later column win a tie, so among equal ranks the rightmost goes first.
            if (rank(*it) > 0 && (victim == columns.end() || rank(*it) >= rank(*victim))) {
                victim = it;
            }
        }
        if (victim == columns.end()) {
            break; // only columns that always stay: wider than the terminal, but whole
        }
        columns.erase(victim);
    }
    return columns;
}

// A text that already starts with one of the known words is kept as it is, even if that word
// differs from the message's own type: "Warning: low" of type 2 stays, while "low" of type 2
// becomes "Error: low".
std::string messageLine(const DisplayedMessage &message) {
    std::string text = trimmedText(message);
    std::string kind = kindWord(message);
    for (const MessageKind &k : kMessageKinds) {
        if (beginsWithKind(text, k.word)) {
            return text;
        }
    }
    return kind + ": " + text;
}

// Gives "1 column" but "0 columns" and "3 columns"; it only adds an s, so the noun must form its
// plural that way.
std::string counted(long long count, const char *noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

void printView(const SessionReport &report, const PluginLink &link, const ViewOptions &options,
               FILE *out) {
    for (const ObjectTable &table : report.tables) {
        printTable(table, options, out);
    }
    if (!report.registers.header.empty()) {
        printTable(report.registers, options, out);
    }
    const CurrentTask &current = report.currentTask;
    // An answer with id 0 means that no task is current and prints "none". Without an answer the
    // line is left out, but the findings about the view as a whole are still printed by the other
    // branch.
    if (current.answered) {
        std::string text = current.id == 0 ? "none" : hex32(current.id);
        if (current.id != 0 && !current.name.empty()) {
            text += " (" + current.name + ")";
        }
        std::fprintf(out, "Current task: %s\n", text.c_str());
        for (const Finding &f : report.findings) {
            std::fprintf(out, "%s", findingLine(f).c_str());
        }
        std::fprintf(out, "\n");
    } else if (!report.findings.empty()) {
        for (const Finding &f : report.findings) {
            std::fprintf(out, "%s", findingLine(f).c_str());
        }
        std::fprintf(out, "\n");
    }
    // The link may have no engine; messages and host problems are then skipped, and the closing
    // line counts 0 service requests.
    const ServiceEngine *engine = link.engine();
    if (engine != nullptr && !engine->messages().empty()) {
        std::fprintf(out, "Messages from the plugin\n");
        for (const DisplayedMessage &m : engine->messages()) {
            // Every line of a message indented, its own continuation indent kept.
            std::string text = messageLine(m);
            size_t start = 0;
            // Prints each piece that ends in a line break; the rest after the last break, or all
            // of a one-line message, is printed after the loop. A continuation line already
            // indented by two spaces ends up indented by four.
            for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
                std::fprintf(out, "  %s\n", text.substr(start, nl - start).c_str());
            }
            std::fprintf(out, "  %s\n", text.substr(start).c_str());
        }
        std::fprintf(out, "\n");
    }
    bool anyNotes = !report.notes.empty() || (engine != nullptr && !engine->problems().empty());
    if (anyNotes) {
        std::fprintf(out, "Notes\n");
        for (const std::string &n : report.notes) {
            std::fprintf(out, "  %s\n", n.c_str());
        }
        if (engine != nullptr) {
            for (const std::string &p : engine->problems()) {
                std::fprintf(out, "  host: %s\n", p.c_str());
            }
        }
        std::fprintf(out, "\n");
    }
    if (!link.misbehaviour().empty()) {
        std::fprintf(out, "The plugin misbehaved: %s\n", link.misbehaviour().c_str());
    }
    long long served = engine != nullptr ? engine->requestsServed() : 0;
    std::fprintf(out, "Served %s of the plugin during %s in %.3f s\n",
                 counted(served, "service request").c_str(),
                 counted(link.hostRequests(), "host request").c_str(), report.seconds);
}

Json cellJson(ColumnType type, const std::string &cell, int64_t status) {
    // Tested before the type, so a cell whose attribute failed gives null whatever text it shows.
    if (status != 0 || cell.empty()) {
        return nullptr;
    }
    int64_t number = 0;
    switch (type) {
    case ColumnType::Address:
        // Parsing and formatting again gives addresses one spelling however the cell wrote them. A
        // cell that is no number is passed on as text, as for integers below.
        return wholeNumber(cell, true, &number) ? Json(hex32(static_cast<uint64_t>(number)))
                                                : Json(cell);
    case ColumnType::Integer:
        return wholeNumber(cell, false, &number) ? Json(number) : Json(cell);
    case ColumnType::Object:
    case ColumnType::Task:
        return referenceJson(cell);
    // Hex cells are not parsed, so their digits reach the JSON exactly as the table shows them.
    case ColumnType::Hex:
    case ColumnType::Text:
        break;
    }
    return cell;
}

// Needs only the report, not the plugin link; viewJson adds what comes from the link and its
// engine.
Json kernelViewJson(const SessionReport &report) {
    Json view = Json::object();
    Json objects = Json::object();
    for (const ObjectTable &table : report.tables) {
        objects[table.type != nullptr ? table.type->key : table.title] = tableJson(table);
    }
    view["objects"] = std::move(objects);
    const CurrentTask &current = report.currentTask;
    // Two cases stay distinct for scripts: current_task is null when there was no answer, and an
    // object with a null id when the answer was that no task is current.
    if (!current.answered) {
        view["current_task"] = nullptr;
    } else {
        Json c = Json::object();
        c["id"] = current.id == 0 ? Json(nullptr) : Json(hex32(current.id));
        c["name"] = current.name.empty() ? Json(nullptr) : Json(current.name);
        view["current_task"] = std::move(c);
    }
    view["findings"] = findingsJson(report.findings);
    view["task_registers"] = taskRegistersJson(report.registers);
    view["waits"] = waitGraphJson(buildWaitGraph(report));
    return view;
}

std::string viewJson(const SessionReport &report, const PluginLink &link) {
    Json view = kernelViewJson(report);
    const ServiceEngine *engine = link.engine();
    Json messages = Json::array();
    Json problems = Json::array();
    if (engine != nullptr) {
        for (const DisplayedMessage &m : engine->messages()) {
            Json j = Json::object();
            // The kind comes from the message's own type and the text is left without a label, so
            // the two can differ where messageLine would print only the text's own word.
            j["kind"] = kindWord(m);
            j["message_type"] = m.messageType;
            j["text"] = trimmedText(m);
            messages.push_back(std::move(j));
        }
        for (const std::string &p : engine->problems()) {
            problems.push_back(p);
        }
    }
    view["messages"] = std::move(messages);
    view["notes"] = report.notes;
    view["host_problems"] = std::move(problems);
    view["misbehaviour"] = link.misbehaviour().empty() ? Json(nullptr) : Json(link.misbehaviour());
    Json counts = Json::object();
    counts["service_requests"] = engine != nullptr ? engine->requestsServed() : 0;
    counts["host_requests"] = link.hostRequests();
    counts["nested_requests"] = report.nestedRequests;
    counts["seconds"] = report.seconds;
    view["counts"] = std::move(counts);
    // The replace handler matters because dump otherwise throws on bytes that are not valid UTF-8,
    // and one bad string from the plugin would cost the whole document. Such bytes come out as the
    // Unicode replacement character.
    return view.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

} // namespace rimuhost
