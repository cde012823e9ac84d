// The module's registration as the host sees it in the OsaInit handshake.
#include <gtest/gtest.h>

#include "kernel_session.h"

// Fixes the names, their order and the count of 20, which is the eighteen slots and the two
// further commands at the end. A command that is added, dropped or moved has to be changed here
// too.
TEST(KernelRegistration, OsaInitReportsTheEighteenSlotsPlusHistoryLogDumpAndExit) {
    // The target is empty, with no kernel in it: the handshake has to succeed before anything is
    // known about the program.
    KernelSession session(std::make_unique<tarnsim::Target>());
    // The text is compared as a whole, so the flags ahead of the command list are fixed as well.
    EXPECT_REPLY(session, session.osaInitResponse(),
                 "\"return\" : 0, \"versionAcknowledge\" : 2, "
                 "\"translateAddressOnMasterProcess\" : 0, \"treatMasterProcessAsKernel\" : 1, "
                 "\"fixOsaMemSpc\" : 0, \"fakeTidForMasterProcess\" : 0, \"commandCount\" : 20, "
                 "\"commands\" : [ \"OSA_Client_OsaInit\", \"OSA_Client_OsaCleanup\", "
                 "\"OSA_Client_TargetInit\", \"OSA_Client_TargetCleanup\", "
                 "\"OSA_Client_ObjectListInit\", \"OSA_Client_ObjectListCleanup\", "
                 "\"OSA_Client_ObjectListNext\", \"OSA_Client_ObjectListAttribute\", "
                 "\"OSA_Client_TaskRegisterRead\", \"OSA_Client_TaskRegisterWrite\", "
                 "\"OSA_Client_TaskNameGet\", \"OSA_Client_TaskStatusGet\", "
                 "\"OSA_Client_CurrentTaskGet\", \"OSA_Client_TaskLsoGet\", \"OSA_Client_Poll\", "
                 "\"OSA_Client_TargetNotify\", \"OSA_Client_OsaCmd_Execute\", "
                 "\"OSA_Client_GuiObjectCheck\", \"OSA_Client_HistoryLogDump\", "
                 "\"OSA_Client_Exit\" ]");
}
