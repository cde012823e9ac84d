// The wait-for graph of a crash report drawn as inline SVG: tasks and objects as labelled boxes
// in layers, arrows "waits on" and "owned by", deadlocks and inversions in the finding colour.
#pragma once

#include "host/wire/host_json.h"

#include <string>

namespace rimuhost {

// The <svg> element of a graph document (waitGraphJson's layout), empty when the graph has no
// edge. Every text is escaped; the drawing scales with its viewBox and grows linearly with the
// nodes (each weakly connected part in its own block, at most two boxes side by side).
std::string waitGraphSvg(const Json &graph);

} // namespace rimuhost
