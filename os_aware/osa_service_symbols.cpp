// Symbol, type and expression host services and the typed-value routines.
#include "os_aware/osa_services.h"

int32_t OSA_Service_ExpressionEval(OSA_ServiceCntx * /*context*/, const char * /*expression*/,
                                   OSA_Value * /*value*/, uint64_t /*searchFlag*/) {
    return 1;
}
int32_t OSA_Service_ExpressionEval(OSA_ServiceCntx * /*context*/, const char * /*expression*/,
                                   OSA_Value * /*value*/) {
    return 1;
}
int32_t OSA_Service_StringEval(OSA_ServiceCntx * /*context*/, const char * /*input*/,
                               char ** /*text*/) {
    return 1;
}
int32_t OSA_Service_CommandExec(OSA_ServiceCntx * /*context*/, const char * /*command*/,
                                uint64_t /*outputMask*/, char ** /*output*/,
                                uint64_t /*searchFlag*/) {
    return 1;
}
int32_t OSA_Service_CommandExec(OSA_ServiceCntx * /*context*/, const char * /*command*/,
                                uint64_t /*outputMask*/, char ** /*output*/) {
    return 1;
}
int32_t OSA_Service_SymbolLookup(OSA_ServiceCntx * /*context*/, const char * /*name*/,
                                 int64_t * /*address*/, int32_t * /*storageClass*/) {
    return 1;
}
int32_t OSA_Service_SymbolFromAddress(OSA_ServiceCntx * /*context*/, uint64_t /*address*/,
                                      int32_t /*symbolType*/, char ** /*name*/) {
    return 1;
}
int32_t OSA_Service_StructFieldSearch(OSA_ServiceCntx * /*context*/, const char * /*structName*/,
                                      const char * /*fieldName*/, int32_t /*useOsaSym*/,
                                      int32_t * /*byteOffset*/, int32_t * /*byteWidth*/,
                                      int32_t * /*bitOffset*/, int32_t * /*bitWidth*/) {
    return 1;
}
int32_t OSA_Service_MacroGet(OSA_ServiceCntx * /*context*/, const char * /*macroName*/,
                             int32_t /*useOsaSym*/, char ** /*value*/) {
    return 1;
}
int32_t OSA_Service_EnumValueGet(OSA_ServiceCntx * /*context*/, const char * /*enumName*/,
                                 const char * /*enumMemberName*/, int32_t /*useOsaSym*/,
                                 int64_t * /*value*/) {
    return 1;
}
int32_t OSA_Service_StructSizeGet(OSA_ServiceCntx * /*context*/, const char * /*name*/,
                                  int32_t /*useOsaSym*/, int32_t * /*size*/) {
    return 1;
}
int32_t OsaExprEvalFormatted(OSA_ServiceCntx * /*context*/, OSA_Value * /*value*/, int32_t /*type*/,
                             const char * /*format*/, ...) {
    return 1;
}
int32_t OsaMacroValueGet(OSA_ServiceCntx * /*context*/, const char * /*macroName*/,
                         int32_t /*useOsaSym*/, OSA_Value * /*value*/) {
    return 1;
}
int32_t OsaValueSetInteger(OSA_Value * /*value*/, int64_t /*v*/) {
    return 1;
}
int32_t OsaValueTypeSize(int32_t /*type*/, int32_t /*sizeOfType7*/) {
    return 1;
}
uint64_t OsaBitFieldExtract(OSA_ServiceCntx * /*context*/, uint64_t /*fieldValue*/,
                            int32_t /*byteWidth*/, int32_t /*bitOffset*/, int32_t /*bitWidth*/,
                            bool /*honourByteOrder*/) {
    return 1;
}
