/*
 * Keeps shared ownership of values for owner addresses in one process-wide table. Each owner's
 * values are keyed by a slot number and a key address, and several values may share a key. Keep
 * adds values, Take hands one back, the Drop calls let go by key, slot, owner, or key across every
 * owner, and Visit walks one owner's values. Lent keeps up to eight hooks, and Gone calls them for
 * an ended object.
 */
#include "tarn/Holds.h"

#include <atomic>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarn {

namespace {

using Entries = std::multimap<std::pair<int, const void *>, std::shared_ptr<void>>;

struct Table {
    std::mutex lock;
    std::unordered_map<const void *, Entries> owners;
};

// Never destroyed: holds may be let go while the process ends.
Table &TheTable()
{
    static Table *sTable = new Table;
    return *sTable;
}

// Shares taken out under the lock and let go after it.
using Released = std::vector<std::shared_ptr<void>>;

// Shares are moved into aOut and not destroyed here; callers declare aOut before their lock_guard,
// so the shares' destructors run after the unlock.
void Erase(std::unordered_map<const void *, Entries>::iterator aOwner, Entries::iterator aFirst,
           Entries::iterator aLast, Released &aOut)
{
    for (auto it = aFirst; it != aLast; ++it) aOut.push_back(std::move(it->second));
    aOwner->second.erase(aFirst, aLast);
}

} // namespace

// With aReplace, every entry under (aSlot, aKey) is let go first, so only the new hold remains;
// without it the hold joins any already there.
void Holds::Keep(const void *aOwner, int aSlot, const void *aKey, std::shared_ptr<void> aHold, bool aReplace)
{
    Released gone;
    Table &t = TheTable();
    std::lock_guard<std::mutex> lock(t.lock);
    auto owner = t.owners.find(aOwner);
    if (owner == t.owners.end()) owner = t.owners.emplace(aOwner, Entries()).first;
    if (aReplace) {
        auto range = owner->second.equal_range({aSlot, aKey});
        Erase(owner, range.first, range.second, gone);
    }
    owner->second.emplace(std::make_pair(aSlot, aKey), std::move(aHold));
}

std::shared_ptr<void> Holds::Take(const void *aOwner, int aSlot, const void *aKey)
{
    Table &t = TheTable();
    std::lock_guard<std::mutex> lock(t.lock);
    auto owner = t.owners.find(aOwner);
    if (owner == t.owners.end()) return {};
    // With several entries under one key, multimap find may return any of them; the others stay.
    auto it = owner->second.find({aSlot, aKey});
    if (it == owner->second.end()) return {};
    std::shared_ptr<void> taken = std::move(it->second);
    owner->second.erase(it);
    if (owner->second.empty()) t.owners.erase(owner);
    return taken;
}

void Holds::Drop(const void *aOwner, int aSlot, const void *aKey)
{
    Released gone;
    Table &t = TheTable();
    std::lock_guard<std::mutex> lock(t.lock);
    auto owner = t.owners.find(aOwner);
    if (owner == t.owners.end()) return;
    auto range = owner->second.equal_range({aSlot, aKey});
    Erase(owner, range.first, range.second, gone);
    if (owner->second.empty()) t.owners.erase(owner);
}

void Holds::DropSlot(const void *aOwner, int aSlot)
{
    Released gone;
    Table &t = TheTable();
    std::lock_guard<std::mutex> lock(t.lock);
    auto owner = t.owners.find(aOwner);
    if (owner == t.owners.end()) return;
    Entries &entries = owner->second;
    // The bounds from aSlot paired with null up to aSlot + 1 paired with null take in the keys of
    // aSlot.
    Erase(owner, entries.lower_bound({aSlot, nullptr}), entries.lower_bound({aSlot + 1, nullptr}), gone);
    if (owner->second.empty()) t.owners.erase(owner);
}

void Holds::DropOwner(const void *aOwner)
{
    Entries gone;
    Table &t = TheTable();
    std::lock_guard<std::mutex> lock(t.lock);
    auto owner = t.owners.find(aOwner);
    if (owner == t.owners.end()) return;
    // The owner's whole map is swapped into gone, which is declared before the lock, so its shares
    // are destroyed after the unlock.
    gone.swap(owner->second);
    t.owners.erase(owner);
}

void Holds::DropEverywhere(int aSlot, const void *aKey)
{
    Released gone;
    Table &t = TheTable();
    std::lock_guard<std::mutex> lock(t.lock);
    for (auto owner = t.owners.begin(); owner != t.owners.end();) {
        auto range = owner->second.equal_range({aSlot, aKey});
        Erase(owner, range.first, range.second, gone);
        // erase returns the following owner, so the loop never steps from an erased iterator.
        owner = owner->second.empty() ? t.owners.erase(owner) : std::next(owner);
    }
}

void Holds::Visit(const void *aOwner, void (*aVisit)(void *aHeld, void *aContext), void *aContext)
{
    Table &t = TheTable();
    std::lock_guard<std::mutex> lock(t.lock);
    auto owner = t.owners.find(aOwner);
    if (owner == t.owners.end()) return;
    // aVisit runs with the lock held, and std::mutex is not recursive: it must not call Holds on
    // this thread.
    for (const auto &entry : owner->second) aVisit(entry.second.get(), aContext);
}

namespace {
// Fixed slots filled once each at module load: Gone reads them without a lock.
std::atomic<void (*)(const void *, size_t)> gGoneHooks[8];
} // namespace

void Lent::AddGoneHook(void (*aHook)(const void *, size_t))
{
    for (auto &slot : gGoneHooks) {
        void (*none)(const void *, size_t) = nullptr;
        // A failed exchange loads the slot's current hook into none, so a hook already present
        // returns without a second copy; with eight other hooks present it is not added.
        if (slot.compare_exchange_strong(none, aHook) || none == aHook) return;
    }
}

void Lent::Gone(const void *aObject, size_t aSize)
{
    if (!aObject) return;
    for (auto &slot : gGoneHooks)
        if (void (*hook)(const void *, size_t) = slot.load()) hook(aObject, aSize);
}

} // namespace tarn
