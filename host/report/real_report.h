// The crash report of a program opened by RealInferior (a stub or a dump), after a session.
#pragma once

#include "host/wire/host_json.h"
#include "host/session/session.h"
#include "host/real/real_inferior.h"

#include <string>

namespace rimuhost {

// The report document (crashReportJson) of the session's stop; false with one line when the
// program's debug information or identity cannot be read.
bool realInferiorReport(RealInferior &real, const RealInferiorSource &source,
                        const SessionReport &session, const std::string &tool, Json *out,
                        std::string *error);

} // namespace rimuhost
