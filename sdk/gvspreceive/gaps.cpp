#include "gvspreceive/gaps.h"

#include <algorithm>

namespace tarn {
namespace gvspreceive {

namespace {

// The gap of aGaps holding aId, or its end.
template <class Map>
auto Holding(Map &aGaps, uint32_t aId)
{
    auto it = aGaps.upper_bound(aId);
    if (it == aGaps.begin() || aId > std::prev(it)->second.high) return aGaps.end();
    return std::prev(it);
}

} // namespace

void GapQueue::Insert(Gap &aGap, Gap *aBefore)
{
    aGap.next = aBefore;
    aGap.previous = aBefore ? aBefore->previous : tail;
    (aGap.previous ? aGap.previous->next : head) = &aGap;
    (aBefore ? aBefore->previous : tail) = &aGap;
}

void GapQueue::Remove(Gap &aGap)
{
    (aGap.previous ? aGap.previous->next : head) = aGap.next;
    (aGap.next ? aGap.next->previous : tail) = aGap.previous;
    aGap.previous = aGap.next = nullptr;
}

void Gaps::Clear()
{
    mPending.clear();
    mLost.clear();
    mFresh = mRetry = GapQueue();
    mAwaited = 0;
    mKnown = 0;
    mOverflowed = false;
}

bool Gaps::Missing(uint32_t aId) const
{
    return Holding(mPending, aId) != mPending.end() || Holding(mLost, aId) != mLost.end();
}

// aGap into queue aWhich, before aBefore (at the end if null).
void Gaps::Enqueue(Gap &aGap, decltype(Gap::queue) aWhich, Gap *aBefore)
{
    aGap.queue = aWhich;
    QueueOf(aGap).Insert(aGap, aBefore);
}

void Gaps::Dequeue(Gap &aGap)
{
    if (aGap.queue == Gap::None) return;
    QueueOf(aGap).Remove(aGap);
    aGap.queue = Gap::None;
}

uint64_t Gaps::FirstDue() const
{
    return std::min(mFresh.head ? mFresh.head->due : kNever, mRetry.head ? mRetry.head->due : kNever);
}

// Ids aLow..aHigh awaited from now on, due at aDue.
void Gaps::Open(uint32_t aLow, uint32_t aHigh, uint64_t aDue)
{
    Gap g;
    g.low = aLow;
    g.high = aHigh;
    g.due = aDue;
    auto it = mPending.emplace_hint(mPending.end(), aLow, g);
    Enqueue(it->second, Gap::Fresh);
    mAwaited += aHigh - aLow + 1;
}

// Gap aAt of aGaps ends at aHigh now; the rest from aLow on (if any) is a
// gap of its own, asked as it was and due with it.
void Gaps::Divide(Map &aGaps, Map::iterator aAt, uint32_t aHigh, uint32_t aLow)
{
    Gap &left = aAt->second;
    const uint32_t high = left.high;
    left.high = aHigh;
    if (aLow > high) return;
    Gap right = left;
    right.low = aLow;
    right.high = high;
    right.previous = right.next = nullptr;
    right.queue = Gap::None;
    Gap &added = aGaps.emplace_hint(std::next(aAt), aLow, right)->second;
    if (left.queue != Gap::None) Enqueue(added, left.queue, left.next);
}

// Takes aId, come at last, out of gap aAt of aGaps; the gaps it split one
// into (0 or 1).
size_t Gaps::Take(Map &aGaps, Map::iterator aAt, uint32_t aId)
{
    Gap &g = aAt->second;
    const uint32_t low = aAt->first, high = g.high;
    if (&aGaps == &mPending) --mAwaited;
    if (aId == low) {
        if (low == high) {
            Dequeue(g);
            aGaps.erase(aAt);
            return 0;
        }
        // The node, and so its place in a queue, stays.
        auto node = aGaps.extract(aAt);
        node.key() = low + 1;
        node.mapped().low = low + 1;
        aGaps.insert(std::move(node));
        return 0;
    }
    Divide(aGaps, aAt, aId - 1, aId + 1);
    return aId < high ? 1 : 0;
}

// Awaited gap aAt is given up on; the next awaited one.
Gaps::Map::iterator Gaps::GiveUp(Map::iterator aAt)
{
    mAwaited -= aAt->second.high - aAt->first + 1;
    Dequeue(aAt->second);
    auto next = std::next(aAt);
    mLost.insert(mPending.extract(aAt));
    return next;
}

// An awaited gap that goes: its ids are not awaited any more.
void Gaps::Forget(Map::iterator aAt)
{
    mAwaited -= aAt->second.high - aAt->first + 1;
    Dequeue(aAt->second);
    mPending.erase(aAt);
}

void Gaps::Split()
{
    // Past what a block may keep: it fails, whatever comes.
    if (Count() > kMaxGaps) mOverflowed = true;
}

bool Gaps::Track(uint32_t aUpTo, uint64_t aDue)
{
    if (aUpTo <= mKnown) return false;
    if (Count() >= kMaxGaps) {
        mOverflowed = true;
        mKnown = aUpTo;
        return false;
    }
    Open(mKnown, aUpTo - 1, aDue);
    mKnown = aUpTo;
    return true;
}

Gaps::Came Gaps::Received(uint32_t aId)
{
    if (aId >= mKnown) {
        mKnown = aId + 1;
        return Came::New;
    }
    Map *gaps = &mPending;
    auto it = Holding(*gaps, aId);
    if (it == gaps->end()) {
        gaps = &mLost;
        it = Holding(*gaps, aId);
        if (it == gaps->end()) return Came::Unmissed;
    }
    const Came came = !it->second.asks ? Came::OutOfOrder : it->second.single ? Came::RecoveredAlone : Came::Recovered;
    if (Take(*gaps, it, aId)) Split();
    return came;
}

void Gaps::MarkLost(uint32_t aFrom, uint32_t aTo)
{
    if (aFrom >= aTo) return;
    // Only awaited gaps are looked at: each is given up on once.
    auto it = mPending.upper_bound(aFrom);
    if (it != mPending.begin() && std::prev(it)->second.high >= aFrom) --it;
    while (it != mPending.end() && it->first < aTo) {
        if (it->first < aFrom) {
            // The part before aFrom stays as it is.
            Divide(mPending, it, aFrom - 1, aFrom);
            Split();
            ++it;
            continue;
        }
        if (it->second.high >= aTo) {
            // So does the part from aTo on.
            Divide(mPending, it, aTo - 1, aTo);
            Split();
        }
        it = GiveUp(it);
    }
}

void Gaps::EndAt(uint32_t aLast)
{
    for (Map *gaps : {&mPending, &mLost}) {
        while (!gaps->empty() && std::prev(gaps->end())->second.high > aLast) {
            auto last = std::prev(gaps->end());
            if (last->first <= aLast) {
                if (gaps == &mPending) mAwaited -= last->second.high - aLast;
                last->second.high = aLast;
            } else if (gaps == &mPending) {
                Forget(last);
            } else {
                gaps->erase(last);
            }
        }
    }
    if (mKnown > aLast + 1) mKnown = aLast + 1;
}

void Gaps::DueNow(uint64_t aNowUs)
{
    auto last = Holding(mPending, mKnown - 1);
    if (last != mPending.end() && last->second.queue == Gap::Fresh) {
        Dequeue(last->second);
        last->second.due = aNowUs;
        Enqueue(last->second, Gap::Fresh, mFresh.head);
    }
}

Gap *Gaps::NextDue(uint64_t aNowUs)
{
    // The earlier due of the two queues' heads.
    Gap *head = mFresh.head;
    if (!head || (mRetry.head && mRetry.head->due < head->due)) head = mRetry.head;
    return head && head->due <= aNowUs ? head : nullptr;
}

void Gaps::Asked(Gap &aGap, uint64_t aAgain)
{
    ++aGap.asks;
    aGap.single = false;
    aGap.due = aAgain;
    Dequeue(aGap);
    Enqueue(aGap, Gap::Retry);
}

uint32_t Gaps::Ranges(std::vector<MissingRange> &aRanges) const
{
    aRanges.clear();
    uint32_t missing = 0;
    auto p = mPending.begin(), l = mLost.begin();
    while (p != mPending.end() || l != mLost.end()) {
        auto &next = l == mLost.end() || (p != mPending.end() && p->first < l->first) ? p : l;
        const uint32_t low = next->first, high = next->second.high;
        ++next;
        missing += high - low + 1;
        if (!aRanges.empty() && aRanges.back().high + 1 == low) aRanges.back().high = high;
        else aRanges.push_back(MissingRange{low, high});
    }
    return missing;
}

} // namespace gvspreceive
} // namespace tarn
