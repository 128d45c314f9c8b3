#include "tarn/SinkList.h"
#include "tarn/ForkLock.h"

#include <map>
#include <mutex>
#include <utility>

namespace tarn {

namespace {

struct Table {
    std::mutex lock;
    // sink -> (list, its Take), one per entry of the sink in the list
    std::multimap<const void *, std::pair<void *, SinkLists::Take>> bySink;
    std::multimap<void *, const void *> byList;
};

// Never destroyed: lists may go while the process ends.
Table &TheTable()
{
    static Table *sTable = new Table;
    return *sTable;
}

template <class Map, class Key, class Match> void EraseOne(Map &aMap, const Key &aKey, Match aMatch)
{
    auto range = aMap.equal_range(aKey);
    for (auto it = range.first; it != range.second; ++it)
        if (aMatch(it->second)) {
            aMap.erase(it);
            return;
        }
}

std::mutex &TableLock() { return TheTable().lock; }
ForkLock<TableLock> gForkLock;

} // namespace

void SinkLists::Enter(const void *aSink, void *aList, Take aTake)
{
    Table &t = TheTable();
    std::lock_guard<std::mutex> lock(t.lock);
    t.bySink.emplace(aSink, std::make_pair(aList, aTake));
    t.byList.emplace(aList, aSink);
}

void SinkLists::Forget(const void *aSink, void *aList)
{
    Table &t = TheTable();
    std::lock_guard<std::mutex> lock(t.lock);
    EraseOne(t.bySink, aSink, [&](const std::pair<void *, Take> &aEntry) { return aEntry.first == aList; });
    EraseOne(t.byList, aList, [&](const void *aEntry) { return aEntry == aSink; });
}

void SinkLists::ForgetList(void *aList)
{
    Table &t = TheTable();
    std::lock_guard<std::mutex> lock(t.lock);
    auto range = t.byList.equal_range(aList);
    for (auto it = range.first; it != range.second; ++it)
        EraseOne(t.bySink, it->second, [&](const std::pair<void *, Take> &aEntry) { return aEntry.first == aList; });
    t.byList.erase(range.first, range.second);
}

void SinkLists::Leave(const void *aSink)
{
    std::vector<std::function<void()>> waits;
    {
        // Each list is taken from under this lock, so that none goes
        // meanwhile (ForgetList waits for it); the waits come after.
        Table &t = TheTable();
        std::lock_guard<std::mutex> lock(t.lock);
        auto range = t.bySink.equal_range(aSink);
        for (auto it = range.first; it != range.second; ++it) {
            void *list = it->second.first;
            it->second.second(list, aSink, waits);
            EraseOne(t.byList, list, [&](const void *aEntry) { return aEntry == aSink; });
        }
        t.bySink.erase(range.first, range.second);
    }
    for (auto &wait : waits) wait();
}

} // namespace tarn
