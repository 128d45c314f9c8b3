#ifndef TARN_SINK_LIST_H
#define TARN_SINK_LIST_H

// The registered sinks of an object, the one list every Register and
// Unregister of the SDK uses. A sink is called with no lock of the list
// held, so that it may call the object, register or leave, or be a
// director that waits for the interpreter lock. Removing a sink waits for
// its calls in progress on other threads, so that once a removal returns
// the sink is never called again and may be destroyed; a sink may remove
// itself from inside its own call (that call goes on). A caller must not
// hold a lock that a sink's call may need while it removes a sink.
//
// What keeps a sink's binding object alive is the binding's (tarn::Holds):
// one let go from inside the sink's own call goes once that call has
// returned (tarn::UpCalls).
//
// A sink may be registered with a context, what its calls are about (an
// object handed to it): the pair is the entry, and since removing the pair
// waits for its calls, the context stays valid for as long as a call that
// was handed it lasts. An owner that changes its sinks under a lock of its
// own takes them out with that lock held (Take) and waits for their calls
// once it has let go (Leaving::Wait); it chooses calls under it too (Pinned)
// and makes them without it.
//
// A binding's sink may go while registered (a director deleted by its
// script): SinkLists::Leave takes it out of every list it is in, with its
// calls in progress on other threads waited for, before its own parts go.

#include "ZuResult.h"
#include "tarn/UpCalls.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <type_traits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tarn {

// Every list of a binding's sinks, by sink: one table for the process, in
// libZuBase. A list enters and forgets its sinks here, never with its own
// lock held; Leave takes a sink out of each list with that list's lock.
struct ZU_API SinkLists {
    // Takes every entry of aSink out of aList, so that no call reaches it from
    // then on, and adds what waits for its calls in progress to aWaits.
    typedef void (*Take)(void *aList, const void *aSink, std::vector<std::function<void()>> &aWaits);
    static void Enter(const void *aSink, void *aList, Take aTake);
    static void Forget(const void *aSink, void *aList);
    // The list goes.
    static void ForgetList(void *aList);
    // The sink (its most derived address) goes: out of every list, once its
    // calls on other threads have returned (not one of this thread's own).
    static void Leave(const void *aSink);
};

// The context of a sink registered without one.
struct NoContext {
    bool operator==(const NoContext &) const { return true; }
};

template <class Sink, class Context = NoContext>
class SinkList
{
    struct Entry {
        Sink *sink = nullptr;
        const void *key = nullptr;   // the sink's most derived address
        Context context{};
        bool removed = false;
        std::vector<std::thread::id> callers;  // one a call in progress
    };
    struct Gate {
        std::optional<UpCalls::Scope> scope;
        bool open = true;
        explicit Gate(bool aBindings)
        {
            if (!aBindings) return;
            scope.emplace();
            open = bool(*scope);
        }
    };
    // What waits for a removed sink's calls; outlives the list, so that a
    // sink that leaves every list may wait on one being destroyed.
    struct Sync {
        std::mutex lock;
        std::condition_variable idle;
    };
    // A sink class only declared (never defined, so never a binding's) is
    // known by its address as given.
    template <class T, class = void> struct Complete : std::false_type {};
    template <class T> struct Complete<T, std::void_t<decltype(sizeof(T))>> : std::true_type {};
    static const void *Key(Sink *aSink)
    {
        if constexpr (Complete<Sink>::value) {
            if constexpr (std::is_polymorphic<Sink>::value) return dynamic_cast<const void *>(aSink);
        }
        return aSink;
    }
    static void TakeAll(void *aList, const void *aSink, std::vector<std::function<void()>> &aWaits)
    {
        SinkList &list = *static_cast<SinkList *>(aList);
        std::lock_guard<std::mutex> lock(list.mSync->lock);
        for (auto it = list.mEntries.begin(); it != list.mEntries.end();) {
            if ((*it)->key != aSink) {
                ++it;
                continue;
            }
            (*it)->removed = true;
            Leaving leaving;
            leaving.mSync = list.mSync;
            leaving.mEntry = *it;
            aWaits.push_back([leaving]() mutable { leaving.Wait(); });
            it = list.mEntries.erase(it);
        }
    }
    // One call to a sink in progress on this thread (entered is false when
    // the sink was removed first).
    bool EnterLocked(Entry &aEntry)
    {
        if (aEntry.removed) return false;
        aEntry.callers.push_back(std::this_thread::get_id());
        return true;
    }
    void LeaveLocked(Entry &aEntry)
    {
        auto &c = aEntry.callers;
        c.erase(std::find(c.begin(), c.end(), std::this_thread::get_id()));
    }
    struct Busy {
        SinkList &list;
        Entry &entry;
        bool entered = false;
        Busy(SinkList &aList, Entry &aEntry) : list(aList), entry(aEntry)
        {
            std::lock_guard<std::mutex> lock(list.mSync->lock);
            entered = list.EnterLocked(entry);
        }
        ~Busy()
        {
            if (!entered) return;
            std::lock_guard<std::mutex> lock(list.mSync->lock);
            list.LeaveLocked(entry);
            list.mSync->idle.notify_all();
        }
        Busy(const Busy &) = delete;
        Busy &operator=(const Busy &) = delete;
    };

public:
    // aBindings: the sinks may be a binding's, and are not called once the
    // up-call gate is closed. A list of the SDK's own listeners passes false.
    explicit SinkList(bool aBindings = true) : mBindings(aBindings) {}
    ~SinkList()
    {
        if (mBindings) SinkLists::ForgetList(this);
    }
    SinkList(const SinkList &) = delete;
    SinkList &operator=(const SinkList &) = delete;

    // aTwice is the code the object documents for a sink registered twice.
    ZuResult Add(Sink *aSink, uint32_t aTwice = ZU_GENERIC_ERROR) { return Add(aSink, Context(), aTwice); }
    ZuResult Add(Sink *aSink, const Context &aContext, uint32_t aTwice = ZU_GENERIC_ERROR)
    {
        if (!aSink) return ZuResult(ZU_INVALID_PARAMETER, ZuString("no event sink given"));
        const void *key = Key(aSink);
        {
            std::lock_guard<std::mutex> lock(mSync->lock);
            if (Find(aSink, aContext) != mEntries.end())
                return ZuResult(aTwice, ZuString("the event sink is registered already"));
            auto entry = std::make_shared<Entry>();
            entry->sink = aSink;
            entry->key = key;
            entry->context = aContext;
            mEntries.push_back(std::move(entry));
        }
        if (mBindings) SinkLists::Enter(key, this, &SinkList::TakeAll);
        return ZuResult();
    }

    // A sink taken out of the list, whose calls in progress may yet run.
    class Leaving
    {
    public:
        Leaving() = default;
        explicit operator bool() const { return bool(mEntry); }
        // Until the sink's calls on other threads have returned; from then on
        // neither the sink nor its context is used. Made without a lock a
        // call may need.
        void Wait()
        {
            if (!mEntry) return;
            const std::thread::id self = std::this_thread::get_id();
            std::unique_lock<std::mutex> lock(mSync->lock);
            mSync->idle.wait(lock, [&] {
                const auto &c = mEntry->callers;
                return std::all_of(c.begin(), c.end(), [&](std::thread::id t) { return t == self; });
            });
            mEntry.reset();
        }

    private:
        friend class SinkList;
        std::shared_ptr<Sync> mSync;
        std::shared_ptr<Entry> mEntry;
    };

    // No call reaches the sink from now on (an empty Leaving when it is not
    // registered).
    Leaving Take(Sink *aSink, const Context &aContext = Context())
    {
        Leaving leaving;
        {
            std::lock_guard<std::mutex> lock(mSync->lock);
            auto it = Find(aSink, aContext);
            if (it == mEntries.end()) return leaving;
            (*it)->removed = true;
            leaving.mSync = mSync;
            leaving.mEntry = *it;
            mEntries.erase(it);
        }
        if (mBindings) SinkLists::Forget(leaving.mEntry->key, this);
        return leaving;
    }

    ZuResult Remove(Sink *aSink, const Context &aContext = Context())
    {
        if (!aSink) return ZuResult(ZU_INVALID_PARAMETER, ZuString("no event sink given"));
        Leaving leaving = Take(aSink, aContext);
        if (!leaving) return ZuResult(ZU_NOT_FOUND, ZuString("the event sink is not registered"));
        leaving.Wait();
        return ZuResult();
    }

    // Removes every sink (the object goes).
    void Clear()
    {
        std::vector<Leaving> leaving;
        {
            std::lock_guard<std::mutex> lock(mSync->lock);
            for (auto &entry : mEntries) {
                entry->removed = true;
                leaving.emplace_back();
                leaving.back().mSync = mSync;
                leaving.back().mEntry = entry;
            }
            mEntries.clear();
        }
        for (Leaving &l : leaving)
            if (mBindings) SinkLists::Forget(l.mEntry->key, this);
        for (Leaving &l : leaving) l.Wait();
    }

    bool Empty() const
    {
        std::lock_guard<std::mutex> lock(mSync->lock);
        return mEntries.empty();
    }

    bool Contains(Sink *aSink, const Context &aContext = Context()) const
    {
        std::lock_guard<std::mutex> lock(mSync->lock);
        return Find(aSink, aContext) != mEntries.end();
    }

    // Calls aCall(sink) for each sink registered when the call starts; a
    // sink removed meanwhile is skipped. Stops early when aStop says so, or,
    // for a binding's sinks, once the up-call gate is closed (nothing
    // reaches them once their interpreter finalises). An exception of a
    // call passes to the caller, the sink released.
    template <class Call, class Stop> void ForEach(Call aCall, Stop aStop)
    {
        std::vector<std::shared_ptr<Entry>> snapshot;
        {
            std::lock_guard<std::mutex> lock(mSync->lock);
            if (mEntries.empty()) return;
            snapshot = mEntries;
        }
        for (const auto &entry : snapshot) {
            if (aStop()) return;
            Gate gate(mBindings);
            if (!gate.open) return;
            Busy busy(*this, *entry);
            if (busy.entered) aCall(entry->sink);
        }
    }
    template <class Call> void ForEach(Call aCall)
    {
        ForEach(aCall, [] { return false; });
    }

    // Calls chosen now, under the owner's lock, that its thread makes later
    // without it: a chosen sink counts as in its call from the choice on, so
    // that a removal made meanwhile waits for the call, and the context the
    // call is handed stays valid through it.
    class Pinned
    {
    public:
        explicit Pinned(SinkList &aList) : mList(aList) {}
        ~Pinned()
        {
            if (mChosen.empty()) return;
            std::lock_guard<std::mutex> lock(mList.mSync->lock);
            for (const auto &entry : mChosen) mList.LeaveLocked(*entry);
            mList.mSync->idle.notify_all();
        }
        Pinned(const Pinned &) = delete;
        Pinned &operator=(const Pinned &) = delete;
        // Whether the sink is registered with that context (and so chosen).
        bool Choose(Sink *aSink, const Context &aContext)
        {
            std::lock_guard<std::mutex> lock(mList.mSync->lock);
            auto it = mList.Find(aSink, aContext);
            if (it == mList.mEntries.end() || !mList.EnterLocked(**it)) return false;
            mChosen.push_back(*it);
            return true;
        }
        bool Empty() const { return mChosen.empty(); }
        // Calls aCall(sink, context) for each chosen sink, in the order
        // chosen, until the up-call gate closes on a binding's sinks. One
        // removed meanwhile (by an earlier call of this thread, which does
        // not wait for itself) is skipped: its context may be gone once that
        // call returned. An exception of a call passes to the caller, the
        // sinks released.
        template <class Call> void Make(Call aCall)
        {
            for (const auto &entry : mChosen) {
                Gate gate(mList.mBindings);
                if (!gate.open) return;
                {
                    std::lock_guard<std::mutex> lock(mList.mSync->lock);
                    if (entry->removed) continue;
                }
                aCall(entry->sink, static_cast<const Context &>(entry->context));
            }
        }

    private:
        SinkList &mList;
        std::vector<std::shared_ptr<Entry>> mChosen;
    };

private:
    typename std::vector<std::shared_ptr<Entry>>::const_iterator Find(Sink *aSink, const Context &aContext) const
    {
        return std::find_if(mEntries.begin(), mEntries.end(),
                            [&](const auto &e) { return e->sink == aSink && e->context == aContext; });
    }

    const bool mBindings;
    const std::shared_ptr<Sync> mSync = std::make_shared<Sync>();
    std::vector<std::shared_ptr<Entry>> mEntries;
};

} // namespace tarn

#endif
