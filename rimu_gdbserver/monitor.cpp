// The server's "monitor rimu ..." commands: the kernel's views and recording the plugin.
#include "rimu_gdbserver/monitor.h"

#include "host/engine/host_json.h"
#include "host/engine/os_view.h"

#include <sstream>
#include <vector>

namespace rimugdb {

namespace {

std::vector<std::string> splitWords(const std::string &text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) {
        words.push_back(w);
    }
    return words;
}

std::string hex32(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
    return text;
}

} // namespace

bool Monitor::run(const std::string &command, std::string *output) {
    std::vector<std::string> words = splitWords(command);
    bool json = false;
    std::vector<std::string> args;
    for (const std::string &w : words) {
        if (w == "--json") {
            json = true;
        } else {
            args.push_back(w);
        }
    }
    if (args.empty()) {
        *output = "usage: monitor rimu tasks|status [--json], monitor rimu record FILE|stop\n";
        return false;
    }
    if (args[0] == "tasks" && args.size() == 1) {
        return tasks(json, output);
    }
    if (args[0] == "status" && args.size() == 1) {
        return status(json, output);
    }
    if (args[0] == "record" && args.size() == 2) {
        return record(args[1], output);
    }
    *output = "rimu: unknown command \"" + command + "\"\n";
    return false;
}

bool Monitor::tasks(bool json, std::string *output) {
    if (!kernel_.kernelReady() || kernel_.tasks().empty()) {
        *output = "rimu: the plugin cannot show the kernel here" +
                  (kernel_.failure().empty() ? std::string() : " (" + kernel_.failure() + ")") +
                  "\n";
        return false;
    }
    if (json) {
        rimuhost::Json doc = rimuhost::Json::object();
        rimuhost::Json rows = rimuhost::Json::array();
        for (const rimuhost::KernelTask &t : kernel_.tasks()) {
            rimuhost::Json row = rimuhost::Json::object();
            row["id"] = hex32(t.id);
            row["name"] = t.name;
            row["status"] = t.status;
            row["priority"] = t.priority;
            row["pended_on"] = t.pendedOn.empty() ? rimuhost::Json() : rimuhost::Json(t.pendedOn);
            rows.push_back(row);
        }
        doc["tasks"] = rows;
        doc["current"] = kernel_.currentTask() != 0 ? rimuhost::Json(hex32(kernel_.currentTask()))
                                                    : rimuhost::Json();
        *output = rimuhost::dumpCompact(doc) + "\n";
        return true;
    }
    std::vector<std::vector<std::string>> rows;
    std::string currentName = "none";
    for (const rimuhost::KernelTask &t : kernel_.tasks()) {
        rows.push_back({hex32(t.id), t.name, t.status, t.priority, t.pendedOn});
        if (t.id == kernel_.currentTask()) {
            currentName = hex32(t.id) + " (" + t.name + ")";
        }
    }
    *output = "Tasks (" + std::to_string(rows.size()) + ")\n" +
              rimuhost::formatTable({"Id", "Name", "Status", "Priority", "Pended on"}, rows) +
              "Current task: " + currentName + "\n";
    return true;
}

bool Monitor::status(bool json, std::string *output) {
    rimuhost::Json doc = rimuhost::Json::object();
    doc["context"] = kernel_.context();
    doc["kernel"] = kernel_.kernelReady();
    doc["tasks"] = kernel_.tasks().size();
    doc["requests"] = kernel_.requests();
    doc["service_requests"] = engine_.requestsServed();
    doc["recording"] = recordPath_.empty() ? rimuhost::Json() : rimuhost::Json(recordPath_);
    doc["failure"] = kernel_.failure().empty() ? rimuhost::Json() : rimuhost::Json(kernel_.failure());
    if (json) {
        *output = rimuhost::dumpCompact(doc) + "\n";
        return true;
    }
    std::ostringstream out;
    out << "context " << kernel_.context() << ", kernel "
        << (kernel_.kernelReady() ? "found" : "not found") << ", " << kernel_.tasks().size()
        << " tasks\n"
        << kernel_.requests() << " requests to the plugin, " << engine_.requestsServed()
        << " service requests answered\n";
    if (!recordPath_.empty()) {
        out << "recording to " << recordPath_ << "\n";
    }
    if (!kernel_.failure().empty()) {
        out << "last failure: " << kernel_.failure() << "\n";
    }
    *output = out.str();
    return true;
}

bool Monitor::record(const std::string &path, std::string *output) {
    if (path == "stop") {
        if (recordPath_.empty()) {
            *output = "rimu: no recording\n";
            return false;
        }
        *output = "rimu: recorded to " + recordPath_ + "\n";
        stopRecording();
        kernel_.open("rimu-gdbserver");
        kernel_.refresh();
        return true;
    }
    stopRecording();
    std::string error;
    if (!recorder_.open(path, false, &error)) {
        *output = "rimu: " + error + "\n";
        return false;
    }
    recordPath_ = path;
    kernel_.close(false);
    kernel_.setContext(kernel_.context() + 1);
    kernel_.link().setRecorder(&recorder_);
    kernel_.open("rimu-gdbserver");
    kernel_.refresh();
    *output = "rimu: recording the plugin's conversation to " + path + "\n";
    return true;
}

void Monitor::stopRecording() {
    if (recordPath_.empty()) {
        return;
    }
    kernel_.close(false);
    kernel_.link().setRecorder(nullptr);
    recorder_.close();
    recordPath_.clear();
    kernel_.setContext(kernel_.context() + 1);
}

} // namespace rimugdb
