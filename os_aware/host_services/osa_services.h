// The host services: one operation per OSA_Service_* host method, typed values and context facts.
#pragma once

#include <cstdint>

#include "os_aware/service_context/osa_context.h"
#include "os_aware/command_registry/osa_ops.h"

// Statuses: 0 is success; otherwise the host's "return", or 1 when no usable answer came or a
// needed member was missing. Cores are 0-based here (OSA_NO_CORE for none), 1-based on the wire.
// Texts handed out come from the shared allocator; the receiver frees them with OsaMemFree.

// Where a structure member lies, as OSA_Service_StructFieldSearch delivers it (-1: not given).
struct OSA_FieldLocation {
    int32_t byteOffset;
    int32_t byteWidth;
    int32_t bitOffset;
    int32_t bitWidth;
};

// ---- Registers and memory ----

// Reads a register of a core (OSA_NO_CORE: none) or task (0: none); value set only if answered.
int32_t OSA_Service_RegisterRead(OSA_ServiceCntx *context, uint64_t core, uint64_t registerNumber,
                                 int32_t width, int64_t *value, bool fromDebugger, uint64_t taskId);
// Writes a register of a core (OSA_NO_CORE: none) or task (0: none).
int32_t OSA_Service_RegisterWrite(OSA_ServiceCntx *context, uint64_t core, uint64_t registerNumber,
                                  int32_t width, uint64_t value, bool forMemoryAccess,
                                  bool fromDebugger, uint64_t taskId);
// Reads a register of a host thread; the answer must hold the value.
int32_t OSA_Service_ThreadRegisterRead(OSA_ServiceCntx *context, uint64_t threadId,
                                       uint64_t registerNumber, int64_t *value);
// Writes a register of a host thread.
int32_t OSA_Service_ThreadRegisterWrite(OSA_ServiceCntx *context, uint64_t threadId,
                                        uint64_t registerNumber, uint64_t value);
// Reads count units of unitSize bytes into buffer, each unit in host byte order.
int32_t OSA_Service_MemoryRead(OSA_ServiceCntx *context, int32_t memorySpace, uint64_t address,
                               uint64_t count, uint64_t unitSize, void *buffer, uint64_t taskId);
// Writes count units of unitSize bytes from data (host byte order); data is never changed.
int32_t OSA_Service_MemoryWrite(OSA_ServiceCntx *context, int32_t memorySpace, uint64_t address,
                                uint64_t count, uint64_t unitSize, const void *data);
// Advises the host that count units of unitSize bytes, stride apart, will be read soon.
int32_t OSA_Service_MemoryPreFetch(OSA_ServiceCntx *context, int32_t memorySpace, uint64_t address,
                                   uint64_t count, uint64_t unitSize, uint64_t stride);

// A printable text of at most maxLength characters at address (new block), or absent.
char *OsaTargetStringRead(OSA_ServiceCntx *context, int32_t memorySpace, uint64_t address,
                          int32_t maxLength);
// Reads one unit of 1, 2, 4 or 8 bytes, zero-extended; *value is 0 on failure.
int32_t OsaTargetScalarRead(OSA_ServiceCntx *context, uint64_t address, int32_t size,
                            int32_t memorySpace, uint64_t *value);
// Reads the field at base + field->byteOffset with field->byteWidth as the size.
int32_t OsaTargetFieldRead(OSA_ServiceCntx *context, uint64_t base, const OSA_FieldLocation *field,
                           int32_t memorySpace, uint64_t *value);
// Writes the low size bytes (1, 2, 4 or 8) of value at address, after reading the unit there.
int32_t OsaTargetScalarWrite(OSA_ServiceCntx *context, uint64_t address, int32_t size,
                             int32_t memorySpace, uint64_t value);

// ---- Symbols, types and expressions ----

// Evaluates an expression into value, as value->type says (the caller sets the type first).
int32_t OSA_Service_ExpressionEval(OSA_ServiceCntx *context, const char *expression,
                                   OSA_Value *value, uint64_t searchFlag);
// The short form, with search flag 0.
int32_t OSA_Service_ExpressionEval(OSA_ServiceCntx *context, const char *expression,
                                   OSA_Value *value);
// Has the host turn input into a text; text may be absent, the answer must hold one anyway.
int32_t OSA_Service_StringEval(OSA_ServiceCntx *context, const char *input, char **text);
// Runs a host command; with an output place present the answer must hold the output text.
int32_t OSA_Service_CommandExec(OSA_ServiceCntx *context, const char *command, uint64_t outputMask,
                                char **output, uint64_t searchFlag);
// The short form, with search flag 0.
int32_t OSA_Service_CommandExec(OSA_ServiceCntx *context, const char *command, uint64_t outputMask,
                                char **output);
// Looks a symbol up; each present out place needs its member in the answer.
int32_t OSA_Service_SymbolLookup(OSA_ServiceCntx *context, const char *name, int64_t *address,
                                 int32_t *storageClass);
// Names the symbol at an address.
int32_t OSA_Service_SymbolFromAddress(OSA_ServiceCntx *context, uint64_t address,
                                      int32_t symbolType, char **name);
// Finds a structure member's place; each present out place is set to -1 before it is read.
int32_t OSA_Service_StructFieldSearch(OSA_ServiceCntx *context, const char *structName,
                                      const char *fieldName, int32_t useOsaSym, int32_t *byteOffset,
                                      int32_t *byteWidth, int32_t *bitOffset, int32_t *bitWidth);
// The text of a macro.
int32_t OSA_Service_MacroGet(OSA_ServiceCntx *context, const char *macroName, int32_t useOsaSym,
                             char **value);
// The value of an enumeration member.
int32_t OSA_Service_EnumValueGet(OSA_ServiceCntx *context, const char *enumName,
                                 const char *enumMemberName, int32_t useOsaSym, int64_t *value);
// The size of a type in bytes.
int32_t OSA_Service_StructSizeGet(OSA_ServiceCntx *context, const char *name, int32_t useOsaSym,
                                  int32_t *size);

// Evaluates a printf-style expression (cut to 2048 characters) as type; type 0 prints it /a.
int32_t OsaExprEvalFormatted(OSA_ServiceCntx *context, OSA_Value *value, int32_t type,
                             const char *format, ...);
// A macro's text into value: as its text for type 0, else converted to an integer.
int32_t OsaMacroValueGet(OSA_ServiceCntx *context, const char *macroName, int32_t useOsaSym,
                         OSA_Value *value);
// Stores v as value->type says; 1 (value untouched) for a type that holds no integer.
int32_t OsaValueSetInteger(OSA_Value *value, int64_t v);
// The width in bytes of a type code (type 7: sizeOfType7 when positive, else 8); -1 if unknown.
int32_t OsaValueTypeSize(int32_t type, int32_t sizeOfType7);
// The bit field of a byteWidth-byte value; honourByteOrder counts the offset from the other end
// on a big-endian target.
uint64_t OsaBitFieldExtract(OSA_ServiceCntx *context, uint64_t fieldValue, int32_t byteWidth,
                            int32_t bitOffset, int32_t bitWidth, bool honourByteOrder);

// ---- Interaction, status and CPU mode ----

// Shows a printf-style message ("I64" accepted); an absent format sends nothing and gives 0.
int32_t OSA_Service_MessageDisplay(OSA_ServiceCntx *context, int32_t messageType,
                                   const char *format, ...);
// Asks a yes/no question; *choice goes as the default and receives the answer.
int32_t OSA_Service_YesNoChoose(OSA_ServiceCntx *context, int32_t *choice, const char *format, ...);
// Finds a configuration file; *filePath (required place) receives the path text.
int32_t OSA_Service_ConfigFileSearch(OSA_ServiceCntx *context, const char *fileName,
                                     uint64_t permission, int32_t onlySearchDistDir,
                                     char **filePath);
// The target's run status.
int32_t OSA_Service_TargetStatus(OSA_ServiceCntx *context, int32_t *status);
// 1 when the core (OSA_NO_CORE: the current request's) runs in user mode, else 0.
int32_t OSA_Service_CpuModeGet(OSA_ServiceCntx *context, uint64_t core);

// ---- Blocks and texts of the shared allocator ----

// A new zero-filled block of size bytes in *block; 1 when none came.
int32_t OsaMemAlloc(OSA_ServiceCntx *context, uint64_t size, void **block);
// Frees a block or text handed out by the host services; absent does nothing. Always 0.
int32_t OsaMemFree(OSA_ServiceCntx *context, void *block);
// A new copy of text, or absent for an absent text.
char *OsaStrDup(OSA_ServiceCntx *context, const char *text);
// text + separator + addition as a new text (text is freed); see the rules for absent parts.
char *OsaStrAppend(OSA_ServiceCntx *context, char *text, const char *separator,
                   const char *addition);

// ---- Context facts (no request is made) ----

// The current request's host core (0-based), or defaultCore when it names none.
uint64_t OsaHostCoreIdGet(OSA_ServiceCntx *context, uint64_t defaultCore);
// True when hidden tasks or all objects are to be shown.
bool OsaShowHiddenCheck(OSA_ServiceCntx *context);
// The offset of the first core id, as TargetInit sent it.
int64_t OsaFirstCoreIdOffsetGet(OSA_ServiceCntx *context);
// The 1-based core id list (may be absent), with the core count in *count.
const uint64_t *OsaCoreListGet(OSA_ServiceCntx *context, uint64_t *count);
// The number of cores.
uint64_t OsaCoreCountGet(OSA_ServiceCntx *context);
// The list position of the 0-based core, or -1.
int64_t OsaCoreIndexGet(OSA_ServiceCntx *context, uint64_t core);
// The current request's unifiedMcOsa flag.
bool OsaUnifiedMcOsaCheck(OSA_ServiceCntx *context);
// The current request's mcIsFrozen flag.
bool OsaMcIsFrozenCheck(OSA_ServiceCntx *context);
// True when the current request has a non-zero integer singleOsaEntry.
bool OsaSingleOsaEntryCheck(OSA_ServiceCntx *context);
// The latest TaskAddressTranslate's wantPhysicalAddress.
bool OsaPhysicalAddressWanted(OSA_ServiceCntx *context);
// Forgets every cached CPU mode.
void OsaCpuModeCacheClear(OSA_ServiceCntx *context);
// The current request's taskId (0 when missing); *core (if present) its coreId, all ones if none.
uint64_t OsaRequestTaskGet(OSA_ServiceCntx *context, uint64_t *core);
// A text member of the current request, borrowed; false when absent or not a text.
bool OsaRequestStringGet(OSA_ServiceCntx *context, const char *name, const char **value);
// An unsigned 64-bit member of the current request.
bool OsaRequestUint64Get(OSA_ServiceCntx *context, const char *name, uint64_t *value);
// A signed 64-bit member of the current request.
bool OsaRequestInt64Get(OSA_ServiceCntx *context, const char *name, int64_t *value);
// A signed 32-bit member of the current request.
bool OsaRequestInt32Get(OSA_ServiceCntx *context, const char *name, int32_t *value);
// An unsigned 32-bit member of the current request.
bool OsaRequestUint32Get(OSA_ServiceCntx *context, const char *name, uint32_t *value);
// The minor CPU type at index 0 to 9 (-1 beyond the list), or the first one without a list.
int32_t OsaMinorCpuTypeGet(OSA_ServiceCntx *context, int32_t index);
// True when the major CPU type is majorCpuType and a minor type maps to a family of the 0-ended
// list.
bool OsaCpuFamilyCheck(OSA_ServiceCntx *context, int32_t majorCpuType, const int32_t *families);
// The address with bits 32 to 63 set when sign extension is on and bit 31 of a 32-bit one is set.
uint64_t OsaAddressSignExtend(OSA_ServiceCntx *context, uint64_t address);

// ---- Host facts (asked of the host once, then kept) ----

// The host's major version (0 when unknown); minor and micro into the present places.
int32_t OsaHostVersionGet(OSA_ServiceCntx *context, int32_t *minor, int32_t *micro);
// The debug mode: 0 or 1, or -1 when it cannot be worked out.
int32_t OsaDebugModeGet(OSA_ServiceCntx *context);
