// A crash report document drawn as one self-contained HTML page: inline CSS, no script, no
// external file or network request, readable in any browser and as a ticket's attachment.
#pragma once

#include "host/wire/host_json.h"

#include <string>

namespace rimuhost {

// The page of a crash report document (crashReportJson).
std::string crashReportHtml(const Json &report);

// Text with &, <, >, " and ' written as HTML entities.
std::string htmlEscape(const std::string &text);

// The page's style sheet, shared with the triage summary so that both look alike.
const char *reportStyle();

} // namespace rimuhost
