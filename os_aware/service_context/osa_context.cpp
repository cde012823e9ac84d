// The service context: creation, lookup, destruction, request entry, guards and the CPU-mode cache.
#include "os_aware/service_context/osa_context.h"

#include <cstdio>
#include <cstring>

#include "base/gen.h"

namespace {

// Contexts in creation order; a lookup returns the earliest one with the identifier.
OSA_ServiceCntx **contextList = nullptr;
uint32_t contextCount = 0;
uint32_t contextCapacity = 0;

// Context guards in effect, across all contexts.
int32_t nestingDepth = 0;

void ContextListAppend(OSA_ServiceCntx *context) {
    if (contextCount == contextCapacity) {
        uint32_t capacity = contextCapacity == 0 ? 8 : contextCapacity * 2;
        contextList = static_cast<OSA_ServiceCntx **>(
            gen_realloc(contextList, int64_t(capacity * sizeof *contextList)));
        contextCapacity = capacity;
    }
    contextList[contextCount++] = context;
}

void ContextListRemove(const OSA_ServiceCntx *context) {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < contextCount; ++i) {
        if (contextList[i] != context) {
            contextList[kept++] = contextList[i];
        }
    }
    contextCount = kept;
}

void ContextFree(OSA_ServiceCntx *context) {
    gen_free(context->sharedLibPath);
    gen_free(context->realSharedLibPath);
    gen_free(context->tarnDir);
    gen_free(context->coreIdList);
    gen_free(context->kernelData);
    gen_free(context->minorCpuTypeArray);
    gen_free(context->CpuModeCache.entries);
    gen_free(context);
}

// A request member read as a signed 32-bit flag: set when present and non-zero.
bool RequestFlag(const JsonValue *params, const char *name) {
    int32_t value = 0;
    return json_object_get_int32(params, name, &value) && value != 0;
}

void SetFlag(OSA_ServiceCntx *context, uint32_t flag, bool on) {
    context->flags = on ? (context->flags | flag) : (context->flags & ~flag);
}

// Makes the request current on the context and applies its per-request settings.
void ContextApplyRequest(OSA_ServiceCntx *context, JsonValue *params, JsonValue *response) {
    SetFlag(context, OSA_FLAG_IN_USER_MODE, RequestFlag(params, "inUserMode"));
    SetFlag(context, OSA_FLAG_ABORT_ACTION, RequestFlag(params, "abortAction"));
    SetFlag(context, OSA_FLAG_TARN_IN_VALIDATION, RequestFlag(params, "tarnInValidation"));
    int64_t hostCoreId = 0;
    // Cores are counted from 1 on the wire; 0 (and a missing member) name no core.
    context->hostCore = json_object_get_int64(params, "hostCoreId", &hostCoreId)
                            ? int64_t(uint64_t(hostCoreId) - 1)
                            : int64_t(OSA_NO_CORE);
    context->unifiedMcOsa = RequestFlag(params, "unifiedMcOsa");
    context->mcIsFrozen = RequestFlag(params, "mcIsFrozen");
    context->previousRequest = context->currentRequest;
    context->currentRequest = params;
    context->previousResponse = context->currentResponse;
    context->currentResponse = response;
}

// The context a request names, without entering it.
OSA_ServiceCntx *ContextNamedBy(const JsonValue *params) {
    int64_t id = 0;
    if (params == nullptr || params->kind != JSON_OBJECT ||
        !json_object_get_int64(params, "context", &id)) {
        return nullptr;
    }
    return OsaContextFind(uint64_t(id));
}

// Gives the outer request back the context that a nested request displaced.
void ContextRestoreOuter(OSA_ServiceCntx *context, JsonValue *outerRequest,
                         JsonValue *outerResponse) {
    ContextApplyRequest(context, outerRequest, outerResponse);
    // The displaced request is finished; the context keeps no reference to it.
    context->previousRequest = nullptr;
    context->previousResponse = nullptr;
}

} // namespace

OSA_ServiceCntx *OsaContextCreate(uint64_t id) {
    OSA_ServiceCntx *context = static_cast<OSA_ServiceCntx *>(gen_alloc(1, sizeof *context));
    std::memset(context, 0, sizeof *context);
    context->id = id;
    context->hostCore = int64_t(OSA_NO_CORE);
    context->showAllObjects = true;
    context->debugMode = -1;
    ContextListAppend(context);
    return context;
}

OSA_ServiceCntx *OsaContextFind(uint64_t id) {
    for (uint32_t i = 0; i < contextCount; ++i) {
        if (contextList[i]->id == id) {
            return contextList[i];
        }
    }
    return nullptr;
}

void OsaContextDestroy(OSA_ServiceCntx *context) {
    if (context == nullptr || context->destroyPending) {
        return;
    }
    ContextListRemove(context);
    if (context->holdCount == 0) {
        ContextFree(context);
        return;
    }
    // An outer request is still being handled on this context: later lookups no longer find
    // it, but it lives until that request ends. A nested caller that entered it without a
    // guard (as OsaCleanup does) displaced the outer request, so hand it its own back here.
    context->destroyPending = true;
    if (context->previousRequest != nullptr) {
        ContextRestoreOuter(context, context->previousRequest, context->previousResponse);
    }
}

void OsaContextHold(OSA_ServiceCntx *context) {
    if (context != nullptr) {
        ++context->holdCount;
    }
}

void OsaContextRelease(OSA_ServiceCntx *context) {
    if (context == nullptr || context->holdCount <= 0) {
        return;
    }
    if (--context->holdCount == 0 && context->destroyPending) {
        ContextFree(context);
    }
}

bool OsaContextInUse(const OSA_ServiceCntx *context) {
    return context != nullptr && context->holdCount > 0;
}

OSA_ServiceCntx *OsaContextEnter(JsonValue *params, JsonValue *response) {
    OSA_ServiceCntx *context = ContextNamedBy(params);
    if (context != nullptr) {
        ContextApplyRequest(context, params, response);
    }
    return context;
}

int32_t OsaContextNestingDepth() {
    return nestingDepth;
}

ContextGuard::ContextGuard(OSA_ServiceCntx *context)
    : context_(context), outerRequest_(nullptr), outerResponse_(nullptr) {
    if (context_ == nullptr) {
        return;
    }
    ++nestingDepth;
    OsaContextHold(context_);
    // A context refers to a request only while it is handled, so these are the outer
    // request on this context and its response when this one is nested, else absent.
    outerRequest_ = context_->previousRequest;
    outerResponse_ = context_->previousResponse;
    context_->previousRequest = nullptr;
    context_->previousResponse = nullptr;
}

ContextGuard::~ContextGuard() {
    if (context_ == nullptr) {
        return;
    }
    --nestingDepth;
    if (outerRequest_ != nullptr && nestingDepth > 0) {
        if (ContextNamedBy(outerRequest_) != context_) {
            std::fputs("Got different OSA_ServiceCntx at restoration.\n", stderr);
        }
        // The outer request still runs on the context it found, even when a nested
        // OsaCleanup took that context out of the list meanwhile; never touch another one.
        ContextRestoreOuter(context_, outerRequest_, outerResponse_);
    } else {
        context_->currentRequest = nullptr;
        context_->previousRequest = nullptr;
        context_->currentResponse = nullptr;
        context_->previousResponse = nullptr;
    }
    OsaContextRelease(context_);
}

void OsaCpuModeCacheSet(OSA_ServiceCntx *context, uint64_t core, int32_t inUserMode) {
    if (context == nullptr) {
        return;
    }
    OsaCpuModeCache *cache = &context->CpuModeCache;
    for (uint32_t i = 0; i < cache->count; ++i) {
        if (cache->entries[i].core == core) {
            cache->entries[i].inUserMode = inUserMode;
            return;
        }
    }
    if (cache->count == cache->capacity) {
        uint32_t capacity = cache->capacity == 0 ? 4 : cache->capacity * 2;
        cache->entries = static_cast<OsaCpuModeEntry *>(
            gen_realloc(cache->entries, int64_t(capacity * sizeof *cache->entries)));
        cache->capacity = capacity;
    }
    cache->entries[cache->count++] = OsaCpuModeEntry{core, inUserMode};
}

bool OsaCpuModeCacheGet(const OSA_ServiceCntx *context, uint64_t core, int32_t *inUserMode) {
    if (context == nullptr) {
        return false;
    }
    const OsaCpuModeCache *cache = &context->CpuModeCache;
    for (uint32_t i = 0; i < cache->count; ++i) {
        if (cache->entries[i].core == core) {
            *inUserMode = cache->entries[i].inUserMode;
            return true;
        }
    }
    return false;
}
