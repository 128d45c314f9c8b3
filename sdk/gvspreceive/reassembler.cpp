#include "gvspreceive/reassembler.h"

#include <algorithm>
#include <optional>

namespace tarn {
namespace gvspreceive {

using namespace gvsp;

Reassembler::Reassembler(ReassemblerSink &aSink, const ReassemblerConfig &aConfig) : mSink(aSink)
{
    Configure(aConfig);
}

Reassembler::~Reassembler() = default;

void Reassembler::Configure(const ReassemblerConfig &aConfig)
{
    mConfig = aConfig;
    mNextCheck = 0;
    if (mConfig.maxBlocksInFlight == 0) mConfig.maxBlocksInFlight = 1;
    if (mConfig.maxPacketsPerBlock == 0) mConfig.maxPacketsPerBlock = 1;
    if (mConfig.stride) mStride = mConfig.stride;
}

bool Reassembler::Asks(const Block &aBlock) const
{
    return mConfig.resendEnabled && !aBlock.askless && !aBlock.Overflowing();
}

bool Reassembler::Unended(const Block &aBlock) const
{
    return !aBlock.trailerSeen && aBlock.superseded && (!Asks(aBlock) || aBlock.EndGivenUp());
}

bool Reassembler::Probes(const Block &aBlock) const
{
    return Asks(aBlock) && !aBlock.trailerSeen && aBlock.gaps.Awaited() == 0 &&
           aBlock.gaps.Known() < mConfig.maxPacketsPerBlock && !aBlock.EndGivenUp() && !aBlock.gaps.Overflowed();
}

size_t Reassembler::OpenBlocks() const
{
    return size_t(std::count_if(mBlocks.begin(), mBlocks.end(), [](const Block &b) { return b.active; }));
}

Block *Reassembler::Find(uint64_t aBlockId, bool aExtendedId)
{
    // Packets come in runs of one block.
    if (mLast && mLast->active && mLast->id == aBlockId && mLast->extendedId == aExtendedId) return mLast;
    for (Block &b : mBlocks)
        if (b.active && b.id == aBlockId && b.extendedId == aExtendedId) return mLast = &b;
    return nullptr;
}

void Reassembler::OnPacket(const uint8_t *aData, size_t aSize, uint64_t aNowUs)
{
    Earn();
    ++mCounters.packets;
    mCounters.bytes += aSize;
    Dispatch(aData, aSize, aNowUs);
    if (aNowUs >= mNextCheck) OnTick(aNowUs);
    if (Holding()) Release(aNowUs);
}

void Reassembler::Dispatch(const uint8_t *aData, size_t aSize, uint64_t aNowUs)
{
    std::optional<Packet> packet = ParsePacket(aData, aSize);
    if (!packet) {
        ++mCounters.malformed;
        return;
    }
    if (packet->header.blockId == kTestBlockId) {
        if (IsTestPacket(*packet)) ++mCounters.testPackets;
        else ++mCounters.malformed;
        return;
    }
    if (Block *block = Find(packet->header.blockId, packet->header.extendedId)) {
        if (!Supplants(*block, *packet)) {
            GoOn(*block, *packet, aNowUs);
            return;
        }
        // Another block under the same id: a restarted camera's, or a
        // forgery that costs the block it names.
        block->gaps.MarkLost(0, block->gaps.Known());
        Finish(*block, Failure(*block));
    }
    Block *block = Begin(*packet, aData, aSize, aNowUs);
    // The first packets of a block that waited for a slot.
    if (mReplay) {
        for (uint32_t k = 0; block && k < mReplay->count; ++k) {
            if (std::optional<Packet> held = ParsePacket(mReplay->packets[k].data(), mReplay->packets[k].size())) {
                ++block->packets;
                Place(*block, *held, aNowUs);
            }
        }
        mReplay->count = 0;
        mReplay = nullptr;
    }
    if (!block) return;
    if (++block->packets == kShowingPackets) Shows(*block, aNowUs);
    Place(*block, *packet, aNowUs);
    // Most packets only add to their block: it is looked at alone, and the
    // others when something of theirs falls due.
    if (block->nextDue <= aNowUs) Ask(*block, aNowUs);
    Settle(*block, aNowUs);
}

void Reassembler::GoOn(Block &aBlock, const Packet &aPacket, uint64_t aNowUs)
{
    mAdmission.GoesOn(aBlock, aPacket);
    if (++aBlock.packets == kShowingPackets) Shows(aBlock, aNowUs);
    Place(aBlock, aPacket, aNowUs);
    if (aBlock.nextDue <= aNowUs) Ask(aBlock, aNowUs);
    Settle(aBlock, aNowUs);
}

bool Reassembler::Supplants(const Block &aBlock, const Packet &aPacket) const
{
    // Only once a later sequence took over the id: otherwise the leader
    // contradicts the block, which fails.
    uint64_t timestamp = 0;
    return aBlock.leaderSeen && Admission::KindOf(aPacket, timestamp) == Admission::Kind::Leader &&
           timestamp != aBlock.leader.timestamp && mAdmission.Contested(aBlock);
}

void Reassembler::Release(uint64_t aNowUs)
{
    // A slot came free: the block that waited for one longest begins with
    // what it sent, as if it came now; unless it waited longer than a
    // block waits for its packets.
    Held *oldest = nullptr;
    for (Held &h : mHolds) {
        if (!h.count) continue;
        if (aNowUs - h.firstUs >= mConfig.blockTimeoutUs) {
            mCounters.ignored += h.count;
            h.count = 0;
        } else if (!oldest || h.firstUs < oldest->firstUs) {
            oldest = &h;
        }
    }
    if (!oldest || OpenBlocks() >= mConfig.maxBlocksInFlight) return;
    const uint32_t count = oldest->count;
    oldest->count = 0;
    for (uint32_t k = 0; k < count; ++k) mReleased[k].swap(oldest->packets[k]);
    for (uint32_t k = 0; k < count; ++k) Dispatch(mReleased[k].data(), mReleased[k].size(), aNowUs);
}

bool Reassembler::Holding() const
{
    for (const Held &h : mHolds)
        if (h.count) return true;
    return false;
}

Reassembler::Held *Reassembler::HeldOf(const Header &aHeader)
{
    for (Held &h : mHolds)
        if (h.count && h.id == aHeader.blockId && h.extendedId == aHeader.extendedId) return &h;
    return nullptr;
}

Expectation Reassembler::Expect(Landing *aLandings, size_t aSlots, size_t aSlotSize)
{
    return mLandings.Expect(mLast, mConfig.stride, mConfig.maxPacketsPerBlock, aLandings, aSlots, aSlotSize);
}

void Reassembler::OnBatch(Arrival *aArrivals, size_t aCount, uint64_t aNowUs)
{
    mLandings.Sort(aArrivals, aCount);
    mBatch = aArrivals;
    mBatchCount = aCount;
    for (mBatchAt = 0; mBatchAt < aCount; ++mBatchAt) {
        const Arrival &a = aArrivals[mBatchAt];
        if (!a.inPlace) {
            OnPacket(a.data, a.size, aNowUs);
            continue;
        }
        // The block is open: for finishing it moves what landed there out.
        const Packet packet = mLandings.InPlace(a);
        Earn();
        ++mCounters.packets;
        mCounters.bytes += a.size;
        GoOn(*mLandings.For(), packet, aNowUs);
        if (aNowUs >= mNextCheck) OnTick(aNowUs);
        if (Holding()) Release(aNowUs);
    }
    mBatch = nullptr;
    mBatchCount = 0;
    mLandings.Clear();
}

void Reassembler::OnTick(uint64_t aNowUs)
{
    // Oldest first, so that results come out in the order blocks began
    // when several end at once.
    mOrder.clear();
    for (Block &b : mBlocks)
        if (b.active) mOrder.push_back(&b);
    std::sort(mOrder.begin(), mOrder.end(), [](const Block *a, const Block *b) { return a->ordinal < b->ordinal; });
    for (Block *b : mOrder) {
        Ask(*b, aNowUs);
        Settle(*b, aNowUs);
    }
    if (Holding()) Release(aNowUs);
    mNextCheck = NextDeadline();
}

uint64_t Reassembler::NextDeadline() const
{
    uint64_t next = kNever;
    for (const Block &b : mBlocks) {
        if (!b.active) continue;
        next = std::min(next, b.nextDue);
        next = std::min(next, b.lastUs + mConfig.blockTimeoutUs);
        // The packet after the last one seen, asked for once the block went
        // quiet: exactly when Ask() would.
        if (Probes(b)) next = std::min(next, b.superseded ? b.lastUs : b.lastUs + mConfig.resendTimeoutUs);
        if (b.gaps.Awaited() == 0 && Unended(b)) next = std::min(next, b.lastUs + b.delayUs);
    }
    return next;
}

Block *Reassembler::Begin(const Packet &aPacket, const uint8_t *aData, size_t aSize, uint64_t aNowUs)
{
    const Header &h = aPacket.header;
    // A block waiting for a slot was admitted by its first packet.
    const Held *held = HeldOf(h);
    const Admission::Admitted admitted = held ? held->admitted : mAdmission.Admit(aPacket, mConfig.waitForLeader);
    if (admitted.action != Admission::Action::Begin) {
        ++mCounters.ignored;
        return nullptr;
    }
    const bool full = OpenBlocks() >= mConfig.maxBlocksInFlight;
    if (Hold(h, aData, aSize, aNowUs, full, admitted)) return nullptr;
    const Admission::Begun begun = mAdmission.Begin(h, admitted);
    if (admitted.restart) EndReached(h, begun.ahead);
    ++mOrdinal;
    Block *free = FreeSlot();

    Destination destination;
    if (!mSink.Acquire(h.blockId, destination)) {
        GiveWay(aNowUs);
        ++mCounters.blocksDropped;
        return nullptr;
    }
    Block &b = *free;
    b.Open(h.blockId, h.extendedId, destination, aNowUs);
    b.late = begun.late;
    b.askless = begun.reused;
    b.ordinal = mOrdinal;
    b.sequence = begun.sequence;
    b.generation = begun.generation;
    b.delayUs = mConfig.resendDelayUs;
    b.timeoutUs = std::max<uint32_t>(mConfig.resendTimeoutUs, 1);
    mNextCheck = std::min(mNextCheck, aNowUs + std::min(mConfig.blockTimeoutUs, mConfig.resendTimeoutUs));
    return mLast = &b;
}

bool Reassembler::Hold(const Header &aHeader, const uint8_t *aData, size_t aSize, uint64_t aNowUs, bool aFull,
                       const Admission::Admitted &aAdmitted)
{
    Held *held = HeldOf(aHeader);
    if (aFull && !aAdmitted.restart && !(held && held->count + 1 == kShowingPackets)) {
        // Every slot is taken: this block would end the oldest. It does once
        // it shows itself, so that stray packets end nothing; its packets
        // are kept until then, beside those of another block, so that a
        // stray packet between them costs it nothing either.
        if (!held) {
            held = &mHolds[0];
            for (Held &h : mHolds)
                if (!h.count || (held->count && h.firstUs < held->firstUs)) held = &h;
            mCounters.ignored += held->count;
            held->count = 0;
            held->id = aHeader.blockId;
            held->extendedId = aHeader.extendedId;
            held->firstUs = aNowUs;
            held->admitted = aAdmitted;
        }
        held->packets[held->count++].assign(aData, aData + aSize);
        return true;
    }
    mReplay = held;
    return false;
}

void Reassembler::EndReached(const Header &aHeader, uint32_t aAhead)
{
    // The camera began again, or its ids moved: the blocks the sequence
    // will reach next end now, packets of one must never complete the
    // other; but only those begun by packets that never showed a block (a
    // stray packet's), so that a forged sequence ends no genuine block.
    for (Block &b : mBlocks) {
        if (!b.active || b.packets >= kShowingPackets || b.extendedId != aHeader.extendedId) continue;
        const int64_t ahead = BlockDistance(b.id, aHeader.blockId, aHeader.extendedId);
        if (ahead < 0 || ahead > int64_t(aAhead)) continue;
        b.gaps.MarkLost(0, b.gaps.Known());
        Finish(b, Failure(b));
    }
}

void Reassembler::GiveWay(uint64_t aNowUs)
{
    // No memory for the newest block: the oldest one still waiting for
    // packets gives way, so that it reaches the application, failed, and
    // its memory comes back for the blocks after. Otherwise blocks waiting
    // for resends, or begun by a stray packet and quiet since, would hold
    // all the memory while every new one is dropped. One still arriving is
    // not waiting: a stray packet does not end it.
    Block *oldest = nullptr;
    for (Block &b : mBlocks)
        if (b.active && (b.trailerSeen || b.superseded || aNowUs - b.lastUs >= mConfig.resendTimeoutUs) &&
            (!oldest || b.ordinal < oldest->ordinal))
            oldest = &b;
    if (oldest) {
        oldest->gaps.MarkLost(0, oldest->gaps.Known());
        Finish(*oldest, Failure(*oldest));
    }
}

void Reassembler::Shows(const Block &aBlock, uint64_t aNowUs)
{
    mAdmission.Shows(aBlock);
    // Blocks of its sequence before it are over but for what they still
    // wait for. Only those before it: one begun late leaves the later ones
    // as they are.
    for (Block &b : mBlocks)
        if (b.active && b.sequence == aBlock.sequence && b.generation == aBlock.generation &&
            BlockDistance(b.id, aBlock.id, b.extendedId) < 0)
            b.superseded = true;
    // They are looked at on this packet.
    mNextCheck = aNowUs;
}

void Reassembler::Track(Block &aBlock, uint32_t aUpTo, uint64_t aNowUs)
{
    const uint64_t due = aNowUs + aBlock.delayUs;
    if (!aBlock.gaps.Track(aUpTo, due)) return;
    aBlock.nextDue = std::min(aBlock.nextDue, due);
    mNextCheck = std::min(mNextCheck, due);
}

void Reassembler::Received(Block &aBlock, uint32_t aId)
{
    BlockStatistics &s = aBlock.statistics;
    switch (aBlock.gaps.Received(aId)) {
    case Gaps::Came::RecoveredAlone: ++s.recoveredSingleResend; [[fallthrough]];
    case Gaps::Came::Recovered: ++s.recovered; break;
    case Gaps::Came::OutOfOrder: ++s.outOfOrder; break;
    case Gaps::Came::New:
    case Gaps::Came::Unmissed: break;
    }
}

void Reassembler::Misfit(Block &aBlock)
{
    ++mCounters.malformed;
    ++aBlock.statistics.ignored;
    aBlock.broken = true;
}

void Reassembler::Place(Block &aBlock, const Packet &aPacket, uint64_t aNowUs)
{
    const Header &h = aPacket.header;
    const uint32_t id = h.packetId;
    if (id >= mConfig.maxPacketsPerBlock || (aBlock.trailerSeen && id > aBlock.trailerId)) {
        Misfit(aBlock);
        return;
    }

    // A transmitter's answer that it no longer holds the packet: that one
    // alone, or that one and every one before it.
    if (IsUnavailable(h.status)) {
        aBlock.lastUs = aNowUs;
        Track(aBlock, id + 1, aNowUs);
        aBlock.gaps.MarkLost(h.status == STATUS_PACKET_AND_PREV_REMOVED_FROM_MEMORY ? 0 : id, id + 1);
        return;
    }
    if (h.status == STATUS_PACKET_NOT_YET_AVAILABLE) return;

    if (id < aBlock.gaps.Known() && !aBlock.gaps.Missing(id)) {
        // Here already: a copy of what was placed, or a contradiction.
        ++aBlock.statistics.redundant;
        if (!SameAsPlaced(aBlock, aPacket)) Misfit(aBlock);
        return;
    }

    Fit fit;
    if (h.format == FORMAT_LEADER) {
        // A leader that repeats a block begun already makes a copy of it;
        // one that fits no block is remembered all the same.
        const std::optional<Leader> leader = id == 0 ? DecodeLeader(aPacket) : std::nullopt;
        fit = leader && mAdmission.LeaderCame(aBlock, leader->timestamp) && PlaceLeader(aBlock, aPacket)
                  ? Fit::Placed
                  : Fit::Misfit;
    } else if (h.format == FORMAT_TRAILER) {
        fit = id > 0 && PlaceTrailer(aBlock, aPacket) ? Fit::Placed : Fit::Misfit;
    } else {
        fit = id > 0 ? PlaceData(aBlock, aPacket, mConfig.stride) : Fit::Misfit;
    }
    if (fit == Fit::Misfit) {
        Misfit(aBlock);
        return;
    }
    aBlock.lastUs = aNowUs;
    // The ids before it that have not come yet are missing from now on;
    // one that cannot be placed yet is missing too, and a resend brings it
    // again once it can.
    Track(aBlock, fit == Fit::Placed ? id : id + 1, aNowUs);
    if (fit == Fit::Placed) Received(aBlock, id);
}

void Reassembler::Ask(Block &aBlock, uint64_t aNowUs)
{
    Gaps &gaps = aBlock.gaps;
    if (aBlock.nextDue <= aNowUs) AskDue(aBlock, aNowUs);
    // A block without its trailer and nothing awaited: the packet after
    // the last one seen may be the trailer, so it is asked for once a
    // later block began or the block went quiet. Once that packet is lost,
    // the next is not asked for: each would be asked in turn, answered (if
    // at all) only by the transmitter's refusal, for as long as the block
    // lives.
    if (Probes(aBlock) && (aBlock.superseded || aNowUs - aBlock.lastUs >= mConfig.resendTimeoutUs)) {
        Track(aBlock, gaps.Known() + 1, aNowUs);
        // Due now: at the head of its queue.
        gaps.DueNow(aNowUs);
        AskDue(aBlock, aNowUs);
    }
}

void Reassembler::AskDue(Block &aBlock, uint64_t aNowUs)
{
    // Only the gaps due are looked at, in the order they fall due; those
    // next to each other, or a few packets apart, go out as one request, as
    // many as the requests' rate allows.
    Gaps &gaps = aBlock.gaps;
    const bool resend = Asks(aBlock);
    bool open = false;           // a request being gathered
    uint32_t first = 0, last = 0;
    auto flush = [&]() {
        if (!open) return;
        open = false;
        // Asked for alone: a single packet.
        if (first == last) gaps.AskedAlone(first);
        mSink.RequestResend(aBlock.id, aBlock.extendedId, first, last);
        const uint32_t count = last - first + 1;
        ++aBlock.statistics.resendGroupsRequested;
        aBlock.statistics.resendPacketsRequested += count;
        ++mCounters.resendRequests;
        mCounters.resendPackets += count;
    };
    Refill(aNowUs);
    const uint64_t again = aNowUs + aBlock.timeoutUs;
    uint64_t wait = 0;           // until a request may go out
    while (Gap *g = gaps.NextDue(aNowUs)) {
        if (!resend || g->asks >= mConfig.maxResendsPerPacket) {
            flush();
            gaps.GiveUp(*g);
            continue;
        }
        const uint32_t low = g->low, size = g->high - low + 1;
        const bool joins = open && low > last && low - last - 1 <= kJoinedHole;
        if (!joins && mRequestTokens < kTokensPerRequest) {
            flush();
            wait = aNowUs + (kTokensPerRequest - mRequestTokens) * kRefillUs / kTokensPerRequest + 1;
            break;
        }
        if (g->asks == 0) {
            if (size > mConfig.maxResendPacketsPerBlock - std::min(aBlock.asked, mConfig.maxResendPacketsPerBlock)) {
                aBlock.tooManyResends = true;
                break;
            }
            aBlock.asked += size;
        }
        gaps.Asked(*g, again);
        if (joins) {
            last = g->high;
        } else {
            flush();
            mRequestTokens -= kTokensPerRequest;
            open = true;
            first = low;
            last = g->high;
        }
    }
    flush();
    aBlock.nextDue = aBlock.tooManyResends ? aNowUs : std::max(gaps.FirstDue(), wait);
    mNextCheck = std::min(mNextCheck, aBlock.nextDue);
}

void Reassembler::Refill(uint64_t aNowUs)
{
    if (aNowUs > mRefilledUs) {
        const uint64_t earned = (aNowUs - mRefilledUs) * kTokensPerRequest / kRefillUs;
        mRequestTokens = uint32_t(std::min<uint64_t>(mRequestTokens + earned, kMostTokens));
        mRefilledUs += earned * kRefillUs / kTokensPerRequest;
        if (mRequestTokens == kMostTokens) mRefilledUs = aNowUs;
    }
}

Outcome Reassembler::Failure(const Block &aBlock) const
{
    // Too small only on the leader's word: packets alone may lie.
    if (aBlock.leaderSeen && !aBlock.broken &&
        (aBlock.Declared() > aBlock.destination.capacity || (aBlock.beyond && aBlock.extent.most == kOpenEnded)))
        return Outcome::BufferTooSmall;
    return Outcome::MissingPackets;
}

Outcome Reassembler::Verdict(Block &aBlock)
{
    // Every packet up to the trailer came; whether they make the block the
    // leader describes.
    if (aBlock.broken || aBlock.Overflowing()) return Failure(aBlock);
    if (aBlock.format == FORMAT_PAYLOAD || aBlock.format == FORMAT_GENDC) {
        // All the leader announced: a trailer telling fewer lines, which
        // anyone can send, does not make a shorter image whole.
        uint64_t least = aBlock.extent.least;
        const uint16_t base = BasePayloadType(aBlock.leader.payloadType);
        if (HasChunks(aBlock.leader.payloadType) || base == PAYLOAD_CHUNK) least += aBlock.trailer.chunkPayloadLength;
        if (aBlock.written < least) return Outcome::MissingPackets;
    }
    return Outcome::Complete;
}

bool Reassembler::Settle(Block &aBlock, uint64_t aNowUs)
{
    if (!aBlock.active) return true;
    if (aBlock.tooManyResends || aBlock.gaps.Overflowed()) {
        aBlock.gaps.MarkLost(0, aBlock.gaps.Known());
        Finish(aBlock, aBlock.tooManyResends || mConfig.resendEnabled ? Outcome::TooManyResends
                                                                      : Outcome::MissingPackets);
    } else if (aBlock.leaderSeen && aBlock.trailerSeen && aBlock.gaps.Count() == 0) {
        Finish(aBlock, Verdict(aBlock));
    } else if (aNowUs - aBlock.lastUs >= mConfig.blockTimeoutUs) {
        aBlock.gaps.MarkLost(0, aBlock.gaps.Known());
        Finish(aBlock, Failure(aBlock));
    } else if (aBlock.gaps.Awaited() == 0 &&
               (aBlock.trailerSeen || (Unended(aBlock) && aNowUs - aBlock.lastUs >= aBlock.delayUs))) {
        // Nothing more can come: its end is known, or unknowable once a
        // later block began, without resends or because asking for it
        // failed; but a packet of its own may still be on its way, as late
        // as a gap waits for one.
        Finish(aBlock, Failure(aBlock));
    } else {
        return false;
    }
    return true;
}

void Reassembler::Finish(Block &aBlock, Outcome aOutcome)
{
    aBlock.active = false;
    // Its memory goes back to the application: what of the batch under
    // way landed there and is still to be placed is moved out first.
    if (mLandings.For() == &aBlock) mLandings.Leave(mBatch, mBatchAt + 1, mBatchCount);
    aBlock.statistics.lost = aBlock.gaps.Ranges(mMissing);
    if (aOutcome == Outcome::Complete && aBlock.format == FORMAT_PAYLOAD) mStride = aBlock.stride;

    BlockResult r;
    r.cookie = aBlock.destination.cookie;
    r.blockId = aBlock.id;
    r.extendedId = aBlock.extendedId;
    r.outcome = aOutcome;
    r.leaderValid = aBlock.leaderSeen;
    r.trailerValid = aBlock.trailerSeen;
    r.leader = aBlock.leader;
    r.leader.partCount = uint32_t(aBlock.parts.size());
    r.trailer = aBlock.trailer;
    r.trailer.partCount = 0;
    r.parts = aBlock.parts.data();
    r.partOffsets = aBlock.partOffsets.data();
    r.leaderStatus = aBlock.leaderStatus;
    r.bytesWritten = aBlock.written;
    r.requiredSize = std::max({aBlock.leaderSeen ? aBlock.Declared() : 0, aBlock.beyond, aBlock.written});
    r.dataEnd = std::max(aBlock.beyond, aBlock.written);
    r.firstPacketUs = aBlock.firstUs;
    r.lastPacketUs = aBlock.lastUs;
    r.statistics = aBlock.statistics;
    r.missing = mMissing.data();
    r.missingCount = mMissing.size();
    if (aOutcome == Outcome::Complete) ++mCounters.blocksComplete;
    else ++mCounters.blocksIncomplete;
    FinishCopies();
    mSink.Complete(r);
}

Block *Reassembler::OldestOpen()
{
    Block *oldest = nullptr;
    for (Block &b : mBlocks)
        if (b.active && (!oldest || b.ordinal < oldest->ordinal)) oldest = &b;
    return oldest;
}

Block *Reassembler::FreeSlot()
{
    // Slots are made as blocks in flight need them, and kept.
    Block *free = nullptr;
    size_t open = 0;
    for (Block &b : mBlocks) {
        if (b.active) ++open;
        else if (!free) free = &b;
    }
    if (open >= mConfig.maxBlocksInFlight) return EndOldest();
    if (!free) free = &mBlocks.emplace_back(&mGapMemory);
    return free;
}

Block *Reassembler::EndOldest()
{
    Block *oldest = OldestOpen();
    if (!oldest) return nullptr;
    oldest->gaps.MarkLost(0, oldest->gaps.Known());
    Finish(*oldest, Failure(*oldest));
    return oldest;
}

void Reassembler::Abort()
{
    // Nor does a block waiting for a slot begin afterwards.
    for (Held &h : mHolds) {
        mCounters.ignored += h.count;
        h.count = 0;
    }
    while (Block *oldest = OldestOpen()) Finish(*oldest, Outcome::Aborted);
}

void Reassembler::Reset()
{
    Abort();
    mAdmission.Reset();
    mStride = mConfig.stride;
    mNextCheck = 0;
}

} // namespace gvspreceive
} // namespace tarn
