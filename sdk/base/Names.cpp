/*
 * Maps name handles to the objects they name in one process-wide table, with a kind, a proxy and a
 * lent mark per name. The table is indexed by object and by the container a name was placed
 * inside. Take removes every name of an object and every name inside it and returns them. While
 * calls between Since and Until are open, each end reported through Ended or Take is logged with a
 * sequence number, so EndedSince can tell whether an address ended after a mark. In a fork child,
 * the objects named at the fork are kept as inherited.
 */
#include "tarn/Names.h"
#include "tarn/ForkLock.h"

#include <cstdint>
#include <iterator>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include <pthread.h>

namespace tarn {

namespace {

struct Record {
    const void *object;
    const void *kind;
    void *proxy;
    const void *container;   // what it lives inside, or null
    bool lent;
};

struct Table {
    std::mutex lock;
    std::unordered_map<void *, Record> names;
    std::unordered_multimap<const void *, void *> byObject;
    std::unordered_multimap<const void *, void *> inside;   // container -> names inside it
    // Ends while calls that hand objects out are in progress: start ->
    // (one past the last byte, when).
    std::map<uintptr_t, std::pair<uintptr_t, unsigned long long>> ended;
    unsigned long long ends = 0;   // ends counted so far
    int handing = 0;               // calls between Since and Until
    std::unordered_set<const void *> inherited;   // named when this child was forked
};

// Never destroyed: names may go while the process ends.
Table &TheTable()
{
    static Table *sTable = new Table;
    return *sTable;
}

// Removes only the one entry pairing aKey with aName; other names under the same key stay listed.
void Unlist(std::unordered_multimap<const void *, void *> &aIndex, const void *aKey, void *aName)
{
    auto range = aIndex.equal_range(aKey);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second == aName) {
            aIndex.erase(it);
            return;
        }
}

// With the table's lock held.
void WriteEnd(Table &aTable, const void *aObject, size_t aSize)
{
    // Ends are logged only while a window is open, and a size of zero counts as one byte. Example:
    // an object at 4096 of 16 bytes, logged as the fifth end, gives ended[4096] = {4112, 5}.
    if (!aTable.handing || !aObject) return;
    const uintptr_t start = reinterpret_cast<uintptr_t>(aObject);
    aTable.ended[start] = {start + (aSize ? aSize : 1), ++aTable.ends};
}

// With the table's lock held: whether aAddress lies in an object that ended
// after aSince. Ended objects may nest (the members an object tells of
// beside itself): the few nearest starting at or before aAddress are asked.
bool EndedAfter(const Table &aTable, unsigned long long aSince, const void *aAddress)
{
    const uintptr_t at = reinterpret_cast<uintptr_t>(aAddress);
    // upper_bound finds the first start past the address; stepping back visits the nearest starts
    // at or before it, at most eight. Example: with ended {4096: (4112, 5)}, address 4100 and
    // aSince 4 give true, since 4100 < 4112 and 5 > 4; with aSince 5 the result is false.
    auto it = aTable.ended.upper_bound(at);
    for (int asked = 0; asked < 8 && it != aTable.ended.begin(); ++asked) {
        --it;
        if (at < it->second.first && it->second.second > aSince) return true;
    }
    return false;
}

std::mutex &TableLock() { return TheTable().lock; }
ForkLock<TableLock> gForkLock;

// In a child (after the lock's own handler, registered first, let it go):
// what was named then is the parent's. The calls in progress were the
// parent's threads', which never end here.
struct ForkHandler {
    ForkHandler()
    {
        // The child handler marks every object named at the fork as inherited, and forgets open
        // windows and their logged ends.
        pthread_atfork(nullptr, nullptr, [] {
            Table &t = TheTable();
            std::lock_guard<std::mutex> lock(t.lock);
            t.inherited.clear();
            for (const auto &named : t.byObject) t.inherited.insert(named.first);
            t.handing = 0;
            t.ended.clear();
        });
    }
} gForkHandler;

} // namespace

void Names::Enter(const void *aObject, void *aName, const void *aKind)
{
    if (!aObject || !aName) return;
    Table &t = TheTable();
    std::lock_guard<std::mutex> lock(t.lock);
    // A new record starts with no proxy, no container and not lent.
    t.names[aName] = Record{aObject, aKind, nullptr, nullptr, false};
    t.byObject.emplace(aObject, aName);
}

void *Names::Leave(void *aName)
{
    Table &t = TheTable();
    std::lock_guard<std::mutex> lock(t.lock);
    auto found = t.names.find(aName);
    // An unknown name gives null; otherwise the name leaves both indexes and its proxy is returned
    // to the caller.
    if (found == t.names.end()) return nullptr;
    const Record record = found->second;
    t.names.erase(found);
    Unlist(t.byObject, record.object, aName);
    if (record.container) Unlist(t.inside, record.container, aName);
    return record.proxy;
}

void Names::Within(void *aName, const void *aThrough)
{
    Table &t = TheTable();
    std::lock_guard<std::mutex> lock(t.lock);
    auto found = t.names.find(aName);
    // Only the first Within that sets a container takes effect; an unknown name or a null aThrough
    // is ignored.
    if (found == t.names.end() || !aThrough || found->second.container) return;
    // Whatever aThrough lives inside, however deep: that is what ends it.
    const void *container = aThrough;
    auto through = t.byObject.equal_range(aThrough);
    // Stored containers are already the outermost, so one step suffices. Example: if A was placed
    // within B, placing C within A gives C the container B. If none of aThrough's names has a
    // container, aThrough itself is used.
    for (auto it = through.first; it != through.second; ++it) {
        const Record &record = t.names[it->second];
        if (record.container) {
            container = record.container;
            break;
        }
    }
    // A name is never placed inside its own object.
    if (container == found->second.object) return;
    found->second.container = container;
    t.inside.emplace(container, aName);
}

void *Names::Lend(void *aName, void *aProxy)
{
    Table &t = TheTable();
    std::lock_guard<std::mutex> lock(t.lock);
    auto found = t.names.find(aName);
    // For an unknown name, aProxy itself comes back as the old proxy.
    if (found == t.names.end()) return aProxy;
    found->second.lent = true;
    void *old = found->second.proxy;
    found->second.proxy = aProxy;
    return old;
}

void *Names::FindLent(const void *aObject, const void *aKind, void **aProxy)
{
    Table &t = TheTable();
    std::lock_guard<std::mutex> lock(t.lock);
    auto range = t.byObject.equal_range(aObject);
    for (auto it = range.first; it != range.second; ++it) {
        const Record &record = t.names[it->second];
        // Only lent names of exactly aKind match, and the first one met in the index is returned.
        if (record.kind != aKind || !record.lent) continue;
        if (aProxy) *aProxy = record.proxy;
        return it->second;
    }
    return nullptr;
}

void *Names::SetProxy(void *aName, void *aProxy)
{
    Table &t = TheTable();
    std::lock_guard<std::mutex> lock(t.lock);
    auto found = t.names.find(aName);
    if (found == t.names.end()) return aProxy;
    void *old = found->second.proxy;
    found->second.proxy = aProxy;
    return old;
}

bool Names::Named(const void *aObject)
{
    if (!aObject) return false;
    Table &t = TheTable();
    std::lock_guard<std::mutex> lock(t.lock);
    // Also true for an object that only contains names, since Take on it removes those.
    return t.byObject.count(aObject) || t.inside.count(aObject);
}

bool Names::Ended(const void *aObject, size_t aSize)
{
    if (!aObject) return false;
    Table &t = TheTable();
    std::lock_guard<std::mutex> lock(t.lock);
    // The end is logged before answering, so EndedSince sees it even when the object has no name.
    WriteEnd(t, aObject, aSize);
    return t.byObject.count(aObject) || t.inside.count(aObject);
}

bool Names::Inherited(const void *aObject)
{
    Table &t = TheTable();
    std::lock_guard<std::mutex> lock(t.lock);
    return t.inherited.count(aObject) != 0;
}

unsigned long long Names::Since()
{
    Table &t = TheTable();
    std::lock_guard<std::mutex> lock(t.lock);
    // The returned count is a mark: ends after it are the ones EndedSince reports.
    ++t.handing;
    return t.ends;
}

void Names::Until()
{
    Table &t = TheTable();
    std::lock_guard<std::mutex> lock(t.lock);
    // The log is cleared only when the last open window closes; an unmatched Until changes
    // nothing.
    if (t.handing > 0 && --t.handing == 0) t.ended.clear();
}

bool Names::EndedSince(unsigned long long aSince, const void *aObject, const void *aThrough)
{
    Table &t = TheTable();
    std::lock_guard<std::mutex> lock(t.lock);
    // If no end was counted since the mark, the range search is skipped.
    if (t.ends == aSince) return false;
    return EndedAfter(t, aSince, aObject) || (aThrough && EndedAfter(t, aSince, aThrough));
}

std::vector<Names::Name> Names::Take(const void *aObject, std::vector<const void *> *aAddresses)
{
    std::vector<Name> taken;
    if (!aObject) return taken;
    Table &t = TheTable();
    std::lock_guard<std::mutex> lock(t.lock);
    // Removes one name, skipping the index entries under aObject, which are erased wholesale
    // below. A name on another object inside aObject logs that object's end as one byte and adds
    // its address.
    auto take = [&](void *aName) {
        auto found = t.names.find(aName);
        if (found == t.names.end()) return;
        const Record record = found->second;
        t.names.erase(found);
        if (record.object != aObject) Unlist(t.byObject, record.object, aName);
        if (record.container && record.container != aObject) Unlist(t.inside, record.container, aName);
        taken.push_back(Name{aName, record.kind, record.proxy, record.object});
        if (record.object != aObject) WriteEnd(t, record.object, 1);
        if (aAddresses && record.object != aObject) aAddresses->push_back(record.object);
    };
    // aAddresses begins with aObject; inner objects follow in index order and may repeat when one
    // object had several names.
    if (aAddresses) aAddresses->push_back(aObject);
    WriteEnd(t, aObject, 1);
    auto own = t.byObject.equal_range(aObject);
    std::vector<void *> names;
    for (auto it = own.first; it != own.second; ++it) names.push_back(it->second);
    auto inside = t.inside.equal_range(aObject);
    for (auto it = inside.first; it != inside.second; ++it) names.push_back(it->second);
    t.byObject.erase(aObject);
    t.inside.erase(aObject);
    for (void *name : names) take(name);
    return taken;
}

} // namespace tarn
