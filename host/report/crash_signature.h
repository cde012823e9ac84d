// A crash's signature: a short id that two boards with the same bug share, made only of what
// does not change between them (the fault kind, the faulting function, the crashed task's
// backtrace by function names, the program's identity), never addresses or stack values.
#pragma once

#include "host/wire/host_json.h"

#include <string>
#include <vector>

namespace rimuhost {

struct CrashSignature {
    std::string id;       // 16 hexadecimal digits
    std::string kind;     // "stack overflow", "DIVBYZERO", "PRECISERR", "HardFault", "no fault"
    std::string function; // the faulting function ("?" when unknown)
    std::string task;     // the crashed task's name (shown, not part of the id)
    std::vector<std::string> frames; // the backtrace's functions, a recursion's repeats as one
    std::string program;             // the program's identity
    // "DIVBYZERO in app_crash_divide (task faulter)", for people.
    std::string title() const;
};

// The signature of a crash report document (crashReportJson): from its "fault", its crashed
// task's "backtrace" and its "program".
CrashSignature crashSignature(const Json &report);

Json signatureJson(const CrashSignature &signature);

} // namespace rimuhost
