// The module's registration as the host sees it in the OsaInit handshake.
#include <gtest/gtest.h>

#include "kernel_session.h"
#include "tests/support/rpc_texts.h"

TEST(KernelRegistration, OsaInitReportsTheEighteenSlotsPlusHistoryLogDumpAndExit) {
    KernelSession session(std::make_unique<rimuhost::Inferior>());
    EXPECT_REPLY(session, session.osaInitResponse(), OsaInitMembers(1, 0, kKernelCommands, 20));
}
