// Laying out the kernel objects: headers linked into rings, waiters, timers, mutexes and the
// rest.
#include "tarnsim/model/rimu_builder_layout.h"

namespace rimuhost {

using namespace rimu_layout;

// Object addresses first, then the headers, so rings can point forward.
void RimuSystemBuilder::layoutObjectHeaders(BuildState &b) const {
    Layout &L = b.L;
    KernelTypes &k = b.k;
    // These tables are members, not build state, so they outlive the build for taskAddress() and
    // objectAddress(); assign drops what an earlier build left in them.
    taskAddresses_.assign(tasks_.size(), 0);
    objectAddresses_.assign(kObjListCount, {});
    for (uint32_t i = 0; i < tasks_.size(); ++i) {
        taskAddresses_[i] = L.ram(static_cast<uint32_t>(k.task->size), 8);
    }
    const CType *objectTypes[kObjListCount] = {nullptr, k.task,   k.timer, k.mutex, k.sem,
                                               k.queue, k.eflags, k.bpool, k.mpool};
    // Tasks are left out here because their addresses are in taskAddresses_.
    for (uint32_t type = kObjTimer; type < kObjListCount; ++type) {
        for (size_t i = 0; i < b.counts[type]; ++i) {
            objectAddresses_[type].push_back(
                L.ram(static_cast<uint32_t>(objectTypes[type]->size), 8));
        }
    }
    for (uint32_t type = kObjTask; type < kObjListCount; ++type) {
        size_t n = b.counts[type];
        // Memory pools without a header are not kernel objects and are on no list.
        if (n == 0 || (type == kObjMemoryPool && !options_.mpoolHasCore)) {
            // Such pools already have their address from the loop above, so layoutOtherObjects can
            // still fill in their fields.
            continue;
        }
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t h = headerAddress(b, type, i);
            // With three objects, object 0 gets next 1 and prev 2; a lone object links to itself.
            // Adding n before subtracting 1 keeps the unsigned index of object 0 from wrapping
            // below zero.
            uint32_t next = static_cast<uint32_t>((i + 1) % n);
            uint32_t prev = static_cast<uint32_t>((i + n - 1) % n);
            L.put(h, k.object, "name", L.text(objectName(type, i)));
            L.put(h, k.object, "created.next", headerAddress(b, type, next));
            L.put(h, k.object, "created.prev", headerAddress(b, type, prev));
            L.put(h, k.object, "type", type);
        }
        // A zero address means there is no list variable to fill. Types without objects were
        // skipped above, so their elements are not written.
        if (b.vObjList) {
            L.w32(b.vObjList + 4 * type, headerAddress(b, type, 0));
        }
    }
}

// Who waits on what: task statuses, pending.parent, and each object's pend list.
void RimuSystemBuilder::layoutWaiters(BuildState &b) const {
    const RimuKernelOptions &o = options_;
    Layout &L = b.L;
    KernelTypes &k = b.k;
    b.status.resize(tasks_.size());
    b.parent.assign(tasks_.size(), 0);
    for (uint32_t i = 0; i < tasks_.size(); ++i) {
        // Statuses start from the task descriptions, and the pends below override them, so this
        // copy has to come first.
        b.status[i] = tasks_[i].status;
    }
    for (const Pend &p : pends_) {
        // A type that the table lacks leaves the described status in place.
        for (const ObjectStatus &s : kPendStatus) {
            if (s.type == p.object.type) {
                b.status[p.task] = s.status;
            }
        }
        b.parent[p.task] = headerAddress(b, p.object.type, p.object.index);
        b.waiters[{p.object.type, p.object.index}].push_back(p.task);
    }
    // An object enters this map only with its first waiter, so list[0] exists, and objects nobody
    // waits on are not written here.
    for (const auto &[object, list] : b.waiters) {
        uint32_t h = headerAddress(b, object.first, object.second);
        if (o.pendAsList) {
            // The list keeps the order of the pendOn() calls. If task 4 and then task 1 wait, head
            // is task 4, its next is task 1, and the outer links are null: unlike the created
            // ring, this list does not close.
            L.put(h, k.object, pendPath(o, "head"), taskAddresses_[list[0]]);
            L.put(h, k.object, pendPath(o, "count"), list.size());
            for (size_t j = 0; j < list.size(); ++j) {
                uint32_t ta = taskAddresses_[list[j]];
                L.put(ta, k.task, "pending.next",
                      j + 1 < list.size() ? taskAddresses_[list[j + 1]] : 0);
                L.put(ta, k.task, "pending.prev", j > 0 ? taskAddresses_[list[j - 1]] : 0);
            }
        } else {
            std::vector<uint32_t> mask(b.words, 0);
            for (uint32_t w : list) {
                maskSet(mask, w);
            }
            // The mask loses the waiting order and shows only slots: in a two-word mask, slot 3 is
            // bit 60, which is bit 28 of word 1.
            L.putMask(h + Layout::offsetOf(k.object, pendPath(o, "mask")), mask);
        }
    }
}

// Timers and task wait timers; the running ones are linked into the kernel's active list.
void RimuSystemBuilder::layoutTimers(BuildState &b) const {
    Layout &L = b.L;
    KernelTypes &k = b.k;
    // The ring collects addresses of link members, not of the timers holding them. Element 0 is
    // the list head in the kernel's timer variable.
    std::vector<uint32_t> ring = {b.vTimerInfo + Layout::offsetOf(k.timerInfo, "active_list")};
    for (uint32_t i = 0; i < timers_.size(); ++i) {
        const RimuTimerSpec &tm = timers_[i];
        uint32_t a = objectAddresses_[kObjTimer][i];
        if (tm.active) {
            ring.push_back(a + Layout::offsetOf(k.timer, "active"));
            // Both forms of the expiry are put, and put() drops the one whose member this build's
            // type lacks. At tick 1000 with 50 ticks remaining, expiration_tick is 1050.
            L.put(a, k.timer, "remaining_ticks", tm.remainingTicks);
            L.put(a, k.timer, "expiration_tick", stop_.currentTick + tm.remainingTicks);
        }
        L.put(a, k.timer, "alarm_ticks", tm.alarmTicks);
        L.put(a, k.timer, "repeat_ticks", tm.repeatTicks);
        L.put(a, k.timer, "alarm_repeat", tm.repeatTicks != 0);
        L.put(a, k.timer, "expiration_function", b.timerFunctions[i]);
        L.put(a, k.timer, "expiration_input", tm.input);
    }
    for (uint32_t i = 0; i < tasks_.size(); ++i) {
        if (tasks_[i].waitTicks > 0) {
            uint32_t a = taskAddresses_[i];
            // Wait timers follow the application timers in the same ring, so the list order is
            // that of the descriptions, not of expiry.
            ring.push_back(a + Layout::offsetOf(k.task, "wait_timer.active"));
            L.put(a, k.task, "wait_timer.remaining_ticks", tasks_[i].waitTicks);
            L.put(a, k.task, "wait_timer.expiration_tick", stop_.currentTick + tasks_[i].waitTicks);
        }
    }
    // An empty active list has null links; otherwise the links form a ring through its head.
    for (size_t j = 0; j < ring.size(); ++j) {
        bool linked = ring.size() > 1;
        // Each link is two words, next and then prev at offset 4. With two running timers, the
        // head's next is the first, its prev is the second, and the second's next is the head
        // again.
        L.w32(ring[j], linked ? ring[(j + 1) % ring.size()] : 0);
        L.w32(ring[j] + 4, linked ? ring[(j + ring.size() - 1) % ring.size()] : 0);
    }
}

// Mutexes: owners, the owners' counts and waiter masks, the inherited priority.
void RimuSystemBuilder::layoutMutexes(BuildState &b) const {
    Layout &L = b.L;
    KernelTypes &k = b.k;
    b.ownedCount.assign(tasks_.size(), 0);
    b.ownerWaiters.assign(tasks_.size(), std::vector<uint32_t>(b.words, 0));
    for (uint32_t i = 0; i < mutexes_.size(); ++i) {
        const RimuMutexSpec &m = mutexes_[i];
        uint32_t a = objectAddresses_[kObjMutex][i];
        // This relies on layoutWaiters having filled the map. Using find leaves no empty entry
        // behind for a mutex without waiters.
        auto it = b.waiters.find({kObjMutex, i});
        int inherited = m.inheritedPriority;
        // By default the waiter in the first slot, the one a mask shows on top, is inherited.
        if (it != b.waiters.end() && inherited < 0) {
            // The lowest task index wins, whatever the order of the pendOn() calls: if tasks 5 and
            // 2 wait, task 2's static priority is stored.
            uint32_t first = *std::min_element(it->second.begin(), it->second.end());
            inherited = tasks_[first].staticPriority;
        }
        if (m.owner >= 0) {
            uint32_t owner = static_cast<uint32_t>(m.owner);
            L.put(a, k.mutex, "owner", taskAddresses_[owner]);
            // A task may own several mutexes, so its count and waiter mask build up over the whole
            // loop in the build state and are complete only after it.
            ++b.ownedCount[owner];
            if (it != b.waiters.end()) {
                for (uint32_t w : it->second) {
                    maskSet(b.ownerWaiters[owner], w);
                }
            }
        }
        L.put(a, k.mutex, "nesting_count", m.nestingCount);
        L.put(a, k.mutex, "priority_inherit", m.priorityInherit);
        // Without waiters or a described value the priority is still negative here, and 0 is
        // stored.
        L.put(a, k.mutex, "inherited_priority",
              inherited < 0 ? 0 : static_cast<uint32_t>(inherited));
    }
}

// Semaphores, queues with their buffers, event flags, block and memory pools.
void RimuSystemBuilder::layoutOtherObjects(BuildState &b) const {
    Layout &L = b.L;
    KernelTypes &k = b.k;
    for (uint32_t i = 0; i < semaphores_.size(); ++i) {
        L.put(objectAddresses_[kObjSemaphore][i], k.sem, "count", semaphores_[i].count);
    }
    for (uint32_t i = 0; i < queues_.size(); ++i) {
        const RimuQueueSpec &q = queues_[i];
        uint32_t a = objectAddresses_[kObjQueue][i];
        // A message size of 0 takes one word per message in the buffer, while msg_size below keeps
        // the 0 as described.
        uint32_t msgBytes = std::max<uint32_t>(q.msgSizeWords, 1) * 4;
        uint32_t bytes = q.capacity * msgBytes;
        uint32_t buf = L.ram(bytes, 4);
        // The oldest message sits at the buffer start, and the write position wraps. With 8
        // messages of 2 words, 3 queued put write_ptr at buf + 24; 8 queued put it back at buf,
        // equal to read_ptr, so only num_msgs tells full from empty. The test keeps a capacity of
        // 0 from dividing by zero.
        uint32_t used = q.capacity ? q.numMsgs % q.capacity : 0;
        L.put(a, k.queue, "buf_start", buf);
        L.put(a, k.queue, "buf_end", buf + bytes);
        L.put(a, k.queue, "read_ptr", buf);
        L.put(a, k.queue, "write_ptr", buf + used * msgBytes);
        L.put(a, k.queue, "msg_size", q.msgSizeWords);
        L.put(a, k.queue, "num_msgs", q.numMsgs);
    }
    for (uint32_t i = 0; i < eventFlags_.size(); ++i) {
        uint32_t a = objectAddresses_[kObjEventFlags][i];
        L.put(a, k.eflags, "flags", eventFlags_[i].flags);
        L.put(a, k.eflags, "requested_flags", eventFlags_[i].requestedFlags);
    }
    for (uint32_t i = 0; i < blockPools_.size(); ++i) {
        const RimuBlockPoolSpec &p = blockPools_[i];
        uint32_t a = objectAddresses_[kObjBlockPool][i];
        uint32_t pool = L.ram(p.blockSize * p.totalBlocks, 8);
        // Blocks in use fill the pool from its start. With 3 of 8 blocks of 32 bytes available,
        // the first free one is block 5 and free_list is pool + 160; with none available it is
        // null.
        uint32_t firstFree = p.totalBlocks - p.availableBlocks;
        L.put(a, k.bpool, "block_size", p.blockSize);
        L.put(a, k.bpool, "available_blocks", p.availableBlocks);
        L.put(a, k.bpool, "total_blocks", p.totalBlocks);
        L.put(a, k.bpool, "pool_start", pool);
        L.put(a, k.bpool, "free_list", p.availableBlocks ? pool + firstFree * p.blockSize : 0);
    }
    for (uint32_t i = 0; i < memoryPools_.size(); ++i) {
        const RimuMemoryPoolSpec &p = memoryPools_[i];
        uint32_t a = objectAddresses_[kObjMemoryPool][i];
        L.put(a, k.mpool, "available_bytes", p.availableBytes);
        L.put(a, k.mpool, "buf_size", p.bufSize);
        L.put(a, k.mpool, "fragments", p.fragments);
        L.put(a, k.mpool, "min_pending_allocation_size", p.minPendingAllocationSize);
        L.put(a, k.mpool, "buf_start", L.ram(p.bufSize, 8));
    }
}

} // namespace rimuhost
