// Lays out a running rimu system in a target model.
#include "tarnsim/model/rimu_builder.h"

namespace tarnsim {

RimuSystemBuilder::RimuSystemBuilder(const RimuKernelOptions &options) : options_(options) {}

uint32_t RimuSystemBuilder::addTask(const RimuTaskSpec &spec) {
    tasks_.push_back(spec);
    return static_cast<uint32_t>(tasks_.size() - 1);
}

template <typename T>
static RimuObjectRef append(std::vector<T> &list, const T &spec, uint32_t type) {
    list.push_back(spec);
    return RimuObjectRef{type, static_cast<uint32_t>(list.size() - 1)};
}

RimuObjectRef RimuSystemBuilder::addTimer(const RimuTimerSpec &s) {
    return append(timers_, s, kObjTimer);
}
RimuObjectRef RimuSystemBuilder::addMutex(const RimuMutexSpec &s) {
    return append(mutexes_, s, kObjMutex);
}
RimuObjectRef RimuSystemBuilder::addSemaphore(const RimuSemaphoreSpec &s) {
    return append(semaphores_, s, kObjSemaphore);
}
RimuObjectRef RimuSystemBuilder::addQueue(const RimuQueueSpec &s) {
    return append(queues_, s, kObjQueue);
}
RimuObjectRef RimuSystemBuilder::addEventFlags(const RimuEventFlagsSpec &s) {
    return append(eventFlags_, s, kObjEventFlags);
}
RimuObjectRef RimuSystemBuilder::addBlockPool(const RimuBlockPoolSpec &s) {
    return append(blockPools_, s, kObjBlockPool);
}
RimuObjectRef RimuSystemBuilder::addMemoryPool(const RimuMemoryPoolSpec &s) {
    return append(memoryPools_, s, kObjMemoryPool);
}

void RimuSystemBuilder::pendOn(uint32_t task, RimuObjectRef object) {
    pends_.push_back({task, object});
}
void RimuSystemBuilder::setStopState(const RimuStopState &state) {
    stop_ = state;
}
void RimuSystemBuilder::setRegisterMapEntry(int hostRegNo, uint8_t code) {
    mapOverrides_.emplace_back(hostRegNo, code);
}

std::unique_ptr<Target> RimuSystemBuilder::build(std::string *error) const {
    if (error) {
        *error = "not yet available";
    }
    return nullptr;
}

uint32_t RimuSystemBuilder::registerValue(uint32_t task, int hostRegNo) {
    return 0xC0000000u | ((task & 0xFFu) << 16) | (static_cast<uint32_t>(hostRegNo) & 0xFFFFu);
}

uint32_t RimuSystemBuilder::taskAddress(uint32_t task) const {
    return task < taskAddresses_.size() ? taskAddresses_[task] : 0;
}

uint32_t RimuSystemBuilder::objectAddress(RimuObjectRef object) const {
    if (object.type >= objectAddresses_.size() ||
        object.index >= objectAddresses_[object.type].size()) {
        return 0;
    }
    return objectAddresses_[object.type][object.index];
}

} // namespace tarnsim
