// What the server stands in front of, described for GDB: the stub's target description and
// register layout, or for a dump the description it holds (or a Cortex-M4F's).
#pragma once

#include "host/real/real_inferior.h"
#include "rimu_gdbserver/gdb_server.h"
#include "rimu_gdbserver/register_map.h"

namespace rimugdb {

// Fills served (stub, cache, description) and the register map from the target opened. For a
// live target it reads the stub's g block once, whose size GDB keeps for every thread. False
// with a message on standard error when the stub fails.
bool describeTarget(rimuhost::RealInferior &real, Upstream *served, RegisterMap *registers);

} // namespace rimugdb
