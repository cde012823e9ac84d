// Checks a host against a recorded conversation: every host-service request the plugin made in
// the record is answered again by this host's engine and compared with the answer recorded.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace rimuhost {

class ServiceEngine;

struct RecordCheckResult {
    size_t compared = 0; // requests answered again and compared
    size_t equal = 0;
    size_t skipped = 0;  // answers that are each host's own (its version, messages, files)
    // One line per answer that differs: the record's line number, the request, both answers.
    std::vector<std::string> differences;
};

// Reads a record file ("TARN: " and "PLUGIN: " lines, optionally led by a time of day) and
// answers each "OSA_Service_*" request of the plugin with engine, comparing the answer with the
// host's next line as JSON values (the order of members and the spacing do not count). False
// with an error when the file cannot be read or holds no such request.
bool checkRecordAnswers(const std::string &recordPath, ServiceEngine &engine,
                        RecordCheckResult *result, std::string *error);

} // namespace rimuhost
