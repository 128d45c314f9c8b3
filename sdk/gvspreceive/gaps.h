#ifndef TARN_GVSPRECEIVE_GAPS_H
#define TARN_GVSPRECEIVE_GAPS_H

// What one block is missing and when to ask for it. Ids below Known() have
// come, but for those in a gap: a gap is awaited (asked for when due, until
// asked too often) or lost (asked for no more, though a late arrival is
// still taken). Gaps are kept by their first id, so that each is looked
// up, split or moved in a logarithm of their number, and the awaited ones
// wait in two queues by when they fall due, so that no pattern of loss
// makes a packet dearer. Their memory comes from the reassembler's pool and
// stays there for the next blocks.

#include <cstdint>
#include <map>
#include <memory_resource>
#include <vector>

namespace tarn {
namespace gvspreceive {

constexpr uint64_t kNever = UINT64_MAX;

// Ids low..high of a block that have not come.
struct Gap {
    uint32_t low = 0;      // its key
    uint32_t high = 0;
    uint64_t due = 0;      // when it is next asked for
    uint8_t asks = 0;
    bool single = false;   // last asked for alone
    // Awaited, it is in one of its block's queues.
    enum : uint8_t { None, Fresh, Retry } queue = None;
    Gap *previous = nullptr;
    Gap *next = nullptr;
};

// Awaited gaps in the order they fall due: a gap is due a fixed time after
// it opened, or after it was last asked for, so each queue stays in order
// by appending, and the gaps due are found at its head.
struct GapQueue {
    Gap *head = nullptr;
    Gap *tail = nullptr;

    void Insert(Gap &aGap, Gap *aBefore);
    void Remove(Gap &aGap);
};

// Ids aLow..aHigh missing from a block when it ended.
struct MissingRange {
    uint32_t low = 0;
    uint32_t high = 0;
};

class Gaps
{
public:
    using Map = std::pmr::map<uint32_t, Gap>;
    // Gaps one block may have at once; a block with more fails.
    static constexpr uint32_t kMaxGaps = 4096;

    explicit Gaps(std::pmr::memory_resource *aMemory) : mPending(aMemory), mLost(aMemory) {}
    Gaps(Gaps &&) = default;
    Gaps(const Gaps &) = delete;

    void Clear();
    uint32_t Known() const { return mKnown; }
    // More gaps opened than a block may keep: it fails, whatever comes.
    bool Overflowed() const { return mOverflowed; }
    size_t Count() const { return mPending.size() + mLost.size(); }
    // Ids in awaited gaps.
    uint32_t Awaited() const { return mAwaited; }
    bool Missing(uint32_t aId) const;
    // The last ids known of were given up on: what follows them cannot be
    // learned.
    bool LostAtEnd() const { return !mLost.empty() && mLost.rbegin()->second.high + 1 == mKnown; }

    // Ids from Known() to aUpTo - 1 have not come: a gap due at aDue. False
    // when none opened.
    bool Track(uint32_t aUpTo, uint64_t aDue);
    // What an id that came was.
    enum class Came { New, Recovered, RecoveredAlone, OutOfOrder, Unmissed };
    Came Received(uint32_t aId);
    // Awaited ids aFrom..aTo - 1 are given up on.
    void MarkLost(uint32_t aFrom, uint32_t aTo);
    // The block ends at aLast: what was taken as missing after it is not
    // part of it.
    void EndAt(uint32_t aLast);
    // The gap ending at Known() - 1 falls due at aNowUs, first in its queue.
    void DueNow(uint64_t aNowUs);

    uint64_t FirstDue() const;
    // The awaited gap due first, if due by aNowUs.
    Gap *NextDue(uint64_t aNowUs);
    // Due gap aGap is asked for now, and again at aAgain unless it comes.
    void Asked(Gap &aGap, uint64_t aAgain);
    // Due gap aGap is given up on.
    void GiveUp(Gap &aGap) { GiveUp(mPending.find(aGap.low)); }
    // The awaited gap beginning at aLow was last asked for alone.
    void AskedAlone(uint32_t aLow) { mPending.find(aLow)->second.single = true; }

    // Both kinds of gap, in the order of their ids, those next to each
    // other joined, into aRanges; the ids missing.
    uint32_t Ranges(std::vector<MissingRange> &aRanges) const;

private:
    GapQueue &QueueOf(const Gap &aGap) { return aGap.queue == Gap::Fresh ? mFresh : mRetry; }
    void Enqueue(Gap &aGap, decltype(Gap::queue) aWhich, Gap *aBefore = nullptr);
    void Dequeue(Gap &aGap);
    void Open(uint32_t aLow, uint32_t aHigh, uint64_t aDue);
    void Divide(Map &aGaps, Map::iterator aAt, uint32_t aHigh, uint32_t aLow);
    size_t Take(Map &aGaps, Map::iterator aAt, uint32_t aId);
    Map::iterator GiveUp(Map::iterator aAt);
    void Forget(Map::iterator aAt);
    void Split();

    Map mPending;
    Map mLost;
    GapQueue mFresh;               // not asked for yet
    GapQueue mRetry;               // asked for, to be asked again
    uint32_t mKnown = 0;
    uint32_t mAwaited = 0;
    bool mOverflowed = false;
};

} // namespace gvspreceive
} // namespace tarn

#endif
