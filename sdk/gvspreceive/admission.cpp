#include "gvspreceive/admission.h"

namespace tarn {
namespace gvspreceive {

using namespace gvsp;

bool Admission::CopyOfRecent(uint64_t aBlockId, bool aExtendedId, uint64_t aTimestamp) const
{
    for (const Recent &r : mRecent) {
        if (!r.used || r.id != aBlockId || r.extendedId != aExtendedId) continue;
        // The same leader again, of this sequence or an earlier one; or a
        // leader, come late, of a block that began without it.
        if (r.leader ? r.timestamp == aTimestamp : r.sequence == mSequence) return true;
    }
    return false;
}

bool Admission::BegunRecently(uint64_t aBlockId, bool aExtendedId) const
{
    for (const Recent &r : mRecent)
        if (r.used && r.id == aBlockId && r.extendedId == aExtendedId && r.sequence == mSequence) return true;
    return false;
}

uint32_t Admission::Remember(const Recent &aRecent)
{
    const uint32_t at = mNextRecent;
    mRecent[at] = aRecent;
    mRecent[at].used = true;
    mRecent[at].sequence = mSequence;
    mNextRecent = (at + 1) % kRecentBlocks;
    return at;
}

Admission::Admitted Admission::Admit(const Packet &aPacket, bool aWaitForLeader)
{
    const Header &h = aPacket.header;
    std::optional<Leader> leader;
    if (h.packetId == 0 && h.format == FORMAT_LEADER && !IsUnavailable(h.status)) leader = decodeLeader(aPacket);
    Admitted a;
    a.leader = leader.has_value();
    a.timestamp = leader ? leader->timestamp : 0;
    if (aWaitForLeader && !a.leader) return a;
    if (!mStarted) {
        a.verdict = Verdict::Start;
        return a;
    }
    // One of the last blocks begun, wherever the newest went since.
    if (BegunRecently(h.blockId, h.extendedId)) {
        a.verdict = Witness(aPacket, a.leader, a.timestamp);
        return a;
    }
    if (h.extendedId == mLastExtended) {
        // A little ahead of the newest, the next blocks (some perhaps
        // lost), or behind it, one that has not begun; unless it repeats
        // the leader of one begun already.
        const int64_t ahead = blockDistance(h.blockId, mLastBlockId, h.extendedId);
        if (ahead <= int64_t(kRecentBlocks) && ahead >= -int64_t(kLateBlocks)) {
            // Begun already: a late packet, or a new sequence's leader.
            if (ahead <= 0 && mBegun[size_t(-ahead)]) a.verdict = Witness(aPacket, a.leader, a.timestamp);
            else if (a.leader && CopyOfRecent(h.blockId, h.extendedId, a.timestamp)) a.verdict = Verdict::Refused;
            // Behind, it may be one of a new sequence too: it shows it.
            else if (ahead <= 0 && a.leader && Witness(aPacket, a.leader, a.timestamp) == Verdict::Restart)
                a.verdict = Verdict::Restart;
            else a.verdict = Verdict::Next;
            return a;
        }
    }
    // No block has shown itself yet: the first may have been a stray
    // packet's, and tells nothing of where the stream is.
    a.verdict = !mSettled ? Verdict::Start : Witness(aPacket, a.leader, a.timestamp);
    return a;
}

Admission::Verdict Admission::Witness(const Packet &aPacket, bool aLeader, uint64_t aTimestamp)
{
    // Behind the newest, far ahead of it, or of the other kind of ids: a
    // late or stray packet, a copy of a past block, or a new sequence. It
    // opens nothing; a new sequence shows itself in blocks sent in order
    // from leader to trailer, which resends and leftovers are not.
    const Header &h = aPacket.header;
    Candidate &c = mCandidate;
    if (IsResent(h) || IsStatusOnly(h.status)) return Verdict::Refused;
    const bool ours = c.open && c.extendedId == h.extendedId;
    if (!aLeader) {
        if (ours && h.blockId == c.newest && h.packetId > 0 && h.format == FORMAT_TRAILER && decodeTrailer(aPacket))
            c.newestShown = true;
        return Verdict::Refused;
    }
    if (CopyOfRecent(h.blockId, h.extendedId, aTimestamp)) return Verdict::Refused;
    const int64_t ahead = ours ? blockDistance(h.blockId, c.newest, h.extendedId) : 0;
    if (ours && ahead == 0 && aTimestamp == c.timestamp) return Verdict::Refused;
    if (ours && ahead > 0 && ahead <= int64_t(kRecentBlocks)) {
        if (c.newestShown) ++c.shown;
    } else {
        c = Candidate();
        c.open = true;
        c.extendedId = h.extendedId;
    }
    c.newest = h.blockId;
    c.timestamp = aTimestamp;
    c.newestShown = false;
    c.ids[c.count++ % (kShownBlocks + 1)] = h.blockId;
    return c.shown >= kShownBlocks ? Verdict::Restart : Verdict::Refused;
}

Admission::Begun Admission::Begin(const Header &aHeader, const Admitted &aAdmitted)
{
    const Header &h = aHeader;
    const Verdict verdict = aAdmitted.verdict;
    if (verdict == Verdict::Restart) ++mSequence;
    const int64_t ahead = verdict == Verdict::Next ? blockDistance(h.blockId, mLastBlockId, h.extendedId) : 0;
    Begun begun;
    begun.late = verdict == Verdict::Next && ahead <= 0;
    if (!begun.late && verdict != Verdict::Restart) mCandidate = Candidate();
    if (verdict == Verdict::Restart) {
        // Where the ids began before stays known, and the new sequence's
        // blocks that showed it are over.
        Rebase(h.blockId, h.extendedId);
        for (uint32_t k = 0; k < std::min<uint32_t>(mCandidate.count, kShownBlocks + 1); ++k) {
            const int64_t behind = -blockDistance(mCandidate.ids[k], h.blockId, h.extendedId);
            if (behind >= 0 && behind <= int64_t(kLateBlocks)) mBegun.set(size_t(behind));
        }
        mCandidate = Candidate();
    } else if (verdict == Verdict::Start) {
        // At the start a block behind the first may still begin: the first
        // may have been a stray packet's.
        if (!mStarted) mBegun.reset();
        Rebase(h.blockId, h.extendedId);
    } else if (ahead > 0) {
        mBegun <<= size_t(ahead);
        mBegun.set(0);
        mLastBlockId = h.blockId;
    } else {
        mBegun.set(size_t(-ahead));
    }
    Recent entry;
    entry.id = h.blockId;
    entry.extendedId = h.extendedId;
    entry.leader = aAdmitted.leader;
    entry.timestamp = aAdmitted.timestamp;
    begun.recent = Remember(entry);
    return begun;
}

void Admission::Rebase(uint64_t aBlockId, bool aExtendedId)
{
    // mBegun counted back from aBlockId now.
    const int64_t ahead = blockDistance(aBlockId, mLastBlockId, aExtendedId);
    if (aExtendedId != mLastExtended || ahead > int64_t(kLateBlocks) || ahead < -int64_t(kLateBlocks)) mBegun.reset();
    else if (ahead > 0) mBegun <<= size_t(ahead);
    else mBegun >>= size_t(-ahead);
    mBegun.set(0);
    mStarted = true;
    mLastBlockId = aBlockId;
    mLastExtended = aExtendedId;
}

void Admission::GoesOn(const Block &aBlock, const Packet &aPacket)
{
    // The sequence under way goes on, sending of its own accord: what was
    // gathered of a new one was not that. A block begun behind the newest
    // may be a new sequence's: it shows it instead.
    if (IsStatusOnly(aPacket.header.status) || IsResent(aPacket.header)) return;
    if (!aBlock.late) {
        if (mCandidate.open) mCandidate = Candidate();
    } else if (aPacket.header.format == FORMAT_TRAILER) {
        Witness(aPacket, false, 0);
    }
}

void Admission::LeaderCame(const Block &aBlock, uint64_t aTimestamp)
{
    Recent &r = mRecent[aBlock.recent];
    if (r.used && r.id == aBlock.id && r.extendedId == aBlock.extendedId) {
        r.leader = true;
        r.timestamp = aTimestamp;
    }
}

void Admission::Shows(const Block &aBlock, const std::vector<Block> &aBlocks)
{
    const int64_t behind = -blockDistance(aBlock.id, mLastBlockId, aBlock.extendedId);
    if (!mSettled && (aBlock.extendedId != mLastExtended || behind < 0 || behind > int64_t(kLateBlocks))) {
        // The first block to show itself tells where the stream is, and a
        // stray packet since took the newest far from it: the newest is the
        // newest block begun near it.
        uint64_t newest = aBlock.id;
        for (const Block &b : aBlocks) {
            const int64_t ahead = b.active && b.extendedId == aBlock.extendedId ? blockDistance(b.id, aBlock.id, b.extendedId) : 0;
            if (ahead > 0 && ahead <= int64_t(kRecentBlocks) && ahead > blockDistance(newest, aBlock.id, b.extendedId))
                newest = b.id;
        }
        Rebase(newest, aBlock.extendedId);
        for (const Block &b : aBlocks) {
            const int64_t back = b.active && b.extendedId == aBlock.extendedId ? -blockDistance(b.id, newest, b.extendedId) : -1;
            if (back >= 0 && back <= int64_t(kLateBlocks)) mBegun.set(size_t(back));
        }
    }
    mSettled = true;
}

void Admission::Reset()
{
    mStarted = mSettled = false;
    mLastBlockId = 0;
    mBegun.reset();
    for (Recent &r : mRecent) r = Recent();
    mCandidate = Candidate();
}

} // namespace gvspreceive
} // namespace tarn
