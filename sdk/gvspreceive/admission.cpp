#include "gvspreceive/admission.h"

#include <algorithm>

namespace tarn {
namespace gvspreceive {

using namespace gvsp;

constexpr Admission::Action Admission::kRules[4][5];

namespace {

uint32_t Mix(uint64_t aKey, uint32_t aSlots)
{
    aKey *= 0x94D049BB133111EBull;
    aKey ^= aKey >> 29;
    aKey *= 0xBF58476D1CE4E5B9ull;
    aKey ^= aKey >> 32;
    return uint32_t(aKey % aSlots);
}

// Linear probing: the entries after aSlot in its run move back where their
// home allows, so that no lookup stops short of them; aSlot ends empty.
template <class Entry, class Home>
void EraseProbed(std::vector<Entry> &aTable, uint32_t aSlot, const Entry &aEmpty, Home aHome)
{
    const uint32_t slots = uint32_t(aTable.size());
    uint32_t hole = aSlot;
    for (uint32_t s = (hole + 1) % slots; !(aTable[s] == aEmpty); s = (s + 1) % slots) {
        const uint32_t home = aHome(aTable[s]);
        const bool stays = hole <= s ? (home > hole && home <= s) : (home > hole || home <= s);
        if (stays) continue;
        aTable[hole] = aTable[s];
        hole = s;
    }
    aTable[hole] = aEmpty;
}

} // namespace

LeaderRecord::LeaderRecord() : mLeaders(kRemembered), mIndex(kSlots, kEmpty), mTimes(kSlots) {}

uint32_t LeaderRecord::Home(const Leader &aLeader)
{
    return Mix((aLeader.id * 0x9E3779B97F4A7C15ull) ^ aLeader.timestamp ^ (aLeader.extendedId ? 1 : 0), kSlots);
}

uint32_t LeaderRecord::TimeHome(const Time &aTime)
{
    return Mix(aTime.timestamp ^ (aTime.extendedId ? 0x632BE59BD9B4E019ull : 0), kSlots);
}

uint32_t LeaderRecord::Slot(const Leader &aLeader) const
{
    for (uint32_t s = Home(aLeader);; s = (s + 1) % kSlots) {
        if (mIndex[s] == kEmpty) return kSlots;
        const Leader &l = mLeaders[mIndex[s]];
        if (l.id == aLeader.id && l.timestamp == aLeader.timestamp && l.extendedId == aLeader.extendedId) return s;
    }
}

uint32_t LeaderRecord::TimeSlot(uint64_t aTimestamp, bool aExtendedId) const
{
    // Its slot, or the empty one where it would go.
    for (uint32_t s = TimeHome(Time{aTimestamp, aExtendedId, 1});; s = (s + 1) % kSlots)
        if (!mTimes[s].count || (mTimes[s].timestamp == aTimestamp && mTimes[s].extendedId == aExtendedId)) return s;
}

bool LeaderRecord::Contains(uint64_t aId, bool aExtendedId, uint64_t aTimestamp) const
{
    return Slot(Leader{aId, aTimestamp, aExtendedId}) != kSlots;
}

bool LeaderRecord::ContainsTime(bool aExtendedId, uint64_t aTimestamp) const
{
    return mTimes[TimeSlot(aTimestamp, aExtendedId)].count != 0;
}

void LeaderRecord::Insert(uint64_t aId, bool aExtendedId, uint64_t aTimestamp)
{
    const Leader leader{aId, aTimestamp, aExtendedId};
    if (Slot(leader) != kSlots) return;
    if (mCount == kRemembered) {
        const Leader &old = mLeaders[mNext];
        EraseProbed(mIndex, Slot(old), kEmpty, [this](uint32_t aAt) { return Home(mLeaders[aAt]); });
        const uint32_t t = TimeSlot(old.timestamp, old.extendedId);
        if (--mTimes[t].count == 0) EraseProbed(mTimes, t, Time(), TimeHome);
    } else {
        ++mCount;
    }
    mLeaders[mNext] = leader;
    uint32_t s = Home(leader);
    while (mIndex[s] != kEmpty) s = (s + 1) % kSlots;
    mIndex[s] = mNext;
    mNext = (mNext + 1) % kRemembered;
    Time &time = mTimes[TimeSlot(aTimestamp, aExtendedId)];
    time.timestamp = aTimestamp;
    time.extendedId = aExtendedId;
    ++time.count;
}

void LeaderRecord::Clear()
{
    std::fill(mIndex.begin(), mIndex.end(), kEmpty);
    std::fill(mTimes.begin(), mTimes.end(), Time());
    mCount = mNext = 0;
}

Admission::Where Admission::Sequence::Locate(uint64_t aId, bool aExtendedId) const
{
    if (!used || aExtendedId != extendedId) return Where::Far;
    const int64_t distance = BlockDistance(aId, newest, extendedId);
    if (distance > 0) return distance <= int64_t(ahead) ? Where::Ahead : Where::Far;
    if (-distance > int64_t(kLateBlocks)) return Where::Far;
    return begun[size_t(-distance)] ? Where::Begun : Where::Open;
}

void Admission::Sequence::MoveTo(uint64_t aId)
{
    const int64_t ahead = BlockDistance(aId, newest, extendedId);
    if (ahead > int64_t(kLateBlocks) || ahead < -int64_t(kLateBlocks)) begun.reset();
    else if (ahead > 0) begun <<= size_t(ahead);
    else begun >>= size_t(-ahead);
    newest = aId;
}

void Admission::Sequence::Widen(uint32_t aStep)
{
    ahead = std::max(ahead, std::min(std::max(4 * aStep, kAhead), kMostAhead));
}

void Admission::Sequence::Mark(uint64_t aId)
{
    const int64_t behind = -BlockDistance(aId, newest, extendedId);
    if (behind >= 0 && behind <= int64_t(kLateBlocks)) begun.set(size_t(behind));
}

Admission::Kind Admission::KindOf(const Packet &aPacket, uint64_t &aTimestamp)
{
    const Header &h = aPacket.header;
    aTimestamp = 0;
    if (IsStatusOnly(h.status) || IsResent(h)) return Kind::Answer;
    if (h.format == FORMAT_LEADER && h.packetId == 0) {
        std::optional<Leader> leader = DecodeLeader(aPacket);
        if (!leader) return Kind::Data;
        aTimestamp = leader->timestamp;
        return Kind::Leader;
    }
    return h.format == FORMAT_TRAILER ? Kind::Trailer : Kind::Data;
}

Admission::Admitted Admission::Admit(const Packet &aPacket, bool aWaitForLeader)
{
    const Header &h = aPacket.header;
    Admitted a;
    a.kind = KindOf(aPacket, a.timestamp);
    // A leader of a block begun, again; a camera that leaves its timestamps
    // 0 tells no block from another.
    if (a.kind == Kind::Leader && a.timestamp && mLeaders.Contains(h.blockId, h.extendedId, a.timestamp)) return a;
    // The rule of one sequence, its modifiers applied.
    auto rule = [&](Where aWhere) {
        Action act = Rule(a.kind, aWhere);
        if (act == Action::Begin && aWaitForLeader && a.kind != Kind::Leader) act = Rule(a.kind, Where::Far);
        return act;
    };
    // The sequence that began a block last first.
    uint32_t order[kSequences];
    for (uint32_t k = 0; k < kSequences; ++k) order[k] = k;
    std::sort(order, order + kSequences,
              [this](uint32_t x, uint32_t y) { return mSequences[x].lastUse > mSequences[y].lastUse; });
    bool witness = false, settled = false, far = true;
    uint32_t latest = kSequences;   // of its kind
    for (uint32_t s : order)
        if (latest == kSequences && mSequences[s].used && mSequences[s].extendedId == h.extendedId) latest = s;
    for (uint32_t s : order) {
        if (!mSequences[s].used) continue;
        settled = settled || mSequences[s].settled;
        Where where = mSequences[s].Locate(h.blockId, h.extendedId);
        far = far && where == Where::Far;
        // In a sequence followed before, a leader of the time of another
        // block begun is that block's copy, renamed.
        if ((where == Where::Ahead || where == Where::Open) && s != latest && a.kind == Kind::Leader &&
            a.timestamp && mLeaders.ContainsTime(h.extendedId, a.timestamp))
            where = Where::Begun;
        const Action act = rule(where);
        if (act == Action::Begin) {
            a.action = Action::Begin;
            a.sequence = s;
            a.where = where;
            // Behind the newest it may as well be a new sequence's: it shows
            // it too.
            if (where == Where::Open) a.restart = Witness(aPacket, a.kind, a.timestamp);
            return a;
        }
        witness = witness || act == Action::Witness;
    }
    if (!settled && far) {
        // Nothing showed where the stream is: a sequence of its own.
        const Action act = rule(Where::Unknown);
        if (act == Action::Begin) {
            a.action = Action::Begin;
            a.where = Where::Unknown;
            return a;
        }
        witness = witness || act == Action::Witness;
    }
    if (witness && Witness(aPacket, a.kind, a.timestamp)) {
        a.action = Action::Begin;
        a.restart = true;
    }
    return a;
}

bool Admission::Witness(const Packet &aPacket, Kind aKind, uint64_t aTimestamp)
{
    // A new sequence shows itself in blocks sent in order from leader
    // through data to trailer, which resends, leftovers and copies are not.
    const Header &h = aPacket.header;
    if (aKind == Kind::Trailer || aKind == Kind::Data) {
        if (h.packetId == 0 || (aKind == Kind::Trailer && !DecodeTrailer(aPacket))) return false;
        for (Candidate &c : mCandidates) {
            if (!c.used || c.extendedId != h.extendedId || c.newest != h.blockId) continue;
            if (aKind == Kind::Data) c.newestData = true;
            else c.newestShown = c.newestData;
        }
        return false;
    }
    if (aKind != Kind::Leader) return false;
    // The candidate it goes on from: the nearest behind it, its clock not
    // ahead of it. Another leader for the block one of them saw last
    // contradicts it: one of the two is not the camera's, and the later
    // shows nothing.
    Candidate *from = nullptr;
    int64_t nearest = 0;
    for (Candidate &c : mCandidates) {
        if (!c.used || c.extendedId != h.extendedId) continue;
        const int64_t ahead = BlockDistance(h.blockId, c.newest, h.extendedId);
        if (ahead == 0) return false;   // its leader again, or another
        if (ahead > 0 && ahead <= int64_t(kMostAhead) && aTimestamp >= c.timestamp && (!from || ahead < nearest)) {
            from = &c;
            nearest = ahead;
        }
    }
    Candidate *c = from;
    if (c) {
        if (c->newestShown) ++c->shown;
        c->step = std::max<uint32_t>(c->step, uint32_t(nearest));
    } else {
        // A candidate of its own, in place of the one used longest ago.
        c = &mCandidates[0];
        for (Candidate &d : mCandidates)
            if (!d.used || (c->used && d.lastUse < c->lastUse)) c = &d;
        *c = Candidate();
        c->used = true;
        c->extendedId = h.extendedId;
    }
    c->newest = h.blockId;
    c->timestamp = aTimestamp;
    c->newestData = c->newestShown = false;
    c->ids[c->count % (kShownBlocks + 1)] = h.blockId;
    c->timestamps[c->count % (kShownBlocks + 1)] = aTimestamp;
    ++c->count;
    c->lastUse = ++mUses;
    if (c->shown < kShownBlocks) return false;
    mShown = *c;
    *c = Candidate();
    return true;
}

uint32_t Admission::FreeSequence()
{
    uint32_t at = 0;
    for (uint32_t k = 0; k < kSequences; ++k)
        if (!mSequences[k].used || (mSequences[at].used && mSequences[k].lastUse < mSequences[at].lastUse)) at = k;
    Sequence &s = mSequences[at];
    s = Sequence();
    s.used = true;
    s.generation = ++mGenerations;
    return at;
}

uint32_t Admission::Adopt(const Header &aHeader)
{
    // A sequence followed near it is the same camera's, moved: what it
    // knew of the blocks behind stays known.
    uint32_t at = kSequences;
    for (uint32_t k = 0; k < kSequences; ++k) {
        const Sequence &s = mSequences[k];
        const int64_t distance = s.used && s.extendedId == aHeader.extendedId
                                     ? BlockDistance(aHeader.blockId, s.newest, s.extendedId)
                                     : INT64_MAX;
        if (distance >= -int64_t(kLateBlocks) && distance <= int64_t(kLateBlocks) &&
            (at == kSequences || s.lastUse > mSequences[at].lastUse))
            at = k;
    }
    if (at == kSequences) {
        at = FreeSequence();
        mSequences[at].extendedId = aHeader.extendedId;
        mSequences[at].newest = aHeader.blockId;
    }
    Sequence &s = mSequences[at];
    mReused = s.Locate(aHeader.blockId, aHeader.extendedId) == Where::Begun;
    s.MoveTo(aHeader.blockId);
    // It may step as far as the blocks that showed it did; they are over.
    s.settled = true;
    s.Widen(mShown.step);
    for (uint32_t k = 0; k < std::min<uint32_t>(mShown.count, kShownBlocks + 1); ++k) {
        if (mShown.ids[k] == aHeader.blockId) continue;   // the block that begins
        s.Mark(mShown.ids[k]);
        if (mShown.timestamps[k]) mLeaders.Insert(mShown.ids[k], aHeader.extendedId, mShown.timestamps[k]);
    }
    return at;
}

Admission::Begun Admission::Begin(const Header &aHeader, const Admitted &aAdmitted)
{
    Begun begun;
    uint32_t at = aAdmitted.sequence;
    if (aAdmitted.restart) {
        mReused = false;
        at = Adopt(aHeader);
        begun.reused = mReused;
    } else if (aAdmitted.where == Where::Unknown) {
        at = FreeSequence();
        mSequences[at].extendedId = aHeader.extendedId;
        mSequences[at].newest = aHeader.blockId;
    } else if (aAdmitted.where == Where::Ahead) {
        Sequence &s = mSequences[at];
        s.Widen(uint32_t(BlockDistance(aHeader.blockId, s.newest, s.extendedId)));
        s.MoveTo(aHeader.blockId);
        // The sequence followed goes on: what was gathered of a new one
        // was not that.
        for (Candidate &c : mCandidates) c = Candidate();
    } else {
        begun.late = true;
    }
    Sequence &s = mSequences[at];
    s.Mark(aHeader.blockId);
    s.lastUse = ++mUses;
    begun.sequence = at;
    begun.generation = s.generation;
    begun.ahead = s.ahead;
    return begun;
}

bool Admission::LeaderCame(const Block &aBlock, uint64_t aTimestamp)
{
    if (!aTimestamp) return true;
    if (mLeaders.Contains(aBlock.id, aBlock.extendedId, aTimestamp)) return false;
    if (mLeaders.ContainsTime(aBlock.extendedId, aTimestamp) && !Latest(aBlock)) return false;
    mLeaders.Insert(aBlock.id, aBlock.extendedId, aTimestamp);
    return true;
}

bool Admission::Latest(const Block &aBlock) const
{
    const Sequence &s = mSequences[aBlock.sequence];
    if (!s.used || s.generation != aBlock.generation) return false;
    for (const Sequence &o : mSequences)
        if (o.used && o.extendedId == s.extendedId && o.lastUse > s.lastUse) return false;
    return true;
}

void Admission::GoesOn(const Block &aBlock, const Packet &aPacket)
{
    uint64_t timestamp = 0;
    const Kind kind = KindOf(aPacket, timestamp);
    if (aBlock.late) {
        Witness(aPacket, kind, timestamp);
        return;
    }
    // The sequence followed goes on, sending of its own accord: what was
    // gathered of a new one was not that.
    const Sequence &s = mSequences[aBlock.sequence];
    if (kind == Kind::Answer || !s.used || s.generation != aBlock.generation) return;
    for (const Sequence &o : mSequences)
        if (o.used && o.lastUse > s.lastUse) return;
    // On every packet: only a candidate in use holds anything.
    for (Candidate &c : mCandidates)
        if (c.used) c = Candidate();
}

void Admission::Shows(const Block &aBlock)
{
    Sequence &s = mSequences[aBlock.sequence];
    if (!s.used || s.generation != aBlock.generation || s.settled) return;
    // The first block to show itself tells where the stream is: what began
    // elsewhere before was a stray packet's.
    s.settled = true;
    for (Sequence &o : mSequences)
        if (!o.settled) o.used = false;
}

bool Admission::Contested(const Block &aBlock) const
{
    const Sequence &own = mSequences[aBlock.sequence];
    const bool alive = own.used && own.generation == aBlock.generation;
    for (uint32_t k = 0; k < kSequences; ++k) {
        const Sequence &o = mSequences[k];
        if (k == aBlock.sequence || !o.used || !o.settled || (alive && o.lastUse < own.lastUse)) continue;
        const Where where = o.Locate(aBlock.id, aBlock.extendedId);
        if (where == Where::Ahead || where == Where::Open) return true;
    }
    return false;
}

void Admission::Reset()
{
    for (Sequence &s : mSequences) s.used = s.settled = false;
    for (Candidate &c : mCandidates) c = Candidate();
    mShown = Candidate();
    mLeaders.Clear();
}

} // namespace gvspreceive
} // namespace tarn
