// What the server stands in front of, described for GDB: the stub's target description and
// register layout, or for a dump the description it holds (or a Cortex-M's with an FPU).
#include "rimu_gdbserver/target_description.h"

#include "host/access/core_access.h"
#include "host/access/remote_access.h"
#include "host/program/cortex_m.h"

#include <cstdio>

namespace rimugdb {

// The stub's or the dump's register layout and the description served to GDB.
bool describeTarget(rimuhost::RealInferior &real, Upstream *served, RegisterMap *registers) {
    rimuhost::RegisterLayout layout;
    std::string error;
    if (!real.isDump()) {
        rimuhost::RspClient &stub = real.client();
        served->stub = &stub;
        served->remote = real.remote();
        served->description = stub.descriptionAnnexes();
        // The size of the stub's g block fixes GDB's for every thread.
        std::vector<uint8_t> block;
        if (!stub.readRegisters(&block)) {
            std::fprintf(stderr, "rimu-gdbserver: %s\n", stub.error().c_str());
            return false;
        }
        if (served->description.empty() || !layout.parse(served->description, &error)) {
            served->description.clear();
            layout.setDefault(block.size());
        }
        registers->build(layout, block.size());
        return true;
    }
    served->dumpName = real.sourceName();
    const auto *core = dynamic_cast<const rimuhost::CoreAccess *>(real.access());
    // A dump that holds no description is served as a Cortex-M with a floating-point unit.
    const std::string fallback = rimuhost::cortexMTargetDescription(true);
    std::string text =
        core != nullptr && !core->description().empty() ? core->description() : fallback;
    served->description["target.xml"] = text;
    if (!layout.parse(served->description, &error)) {
        served->description["target.xml"] = fallback;
        layout.parse(served->description, &error);
    }
    registers->build(layout, statusRegisterEnd(layout));
    return true;
}

} // namespace rimugdb
