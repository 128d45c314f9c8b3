#ifndef TARN_GVSPRECEIVE_REASSEMBLER_H
#define TARN_GVSPRECEIVE_REASSEMBLER_H

// GVSP packets back into blocks: each packet is placed where it belongs in
// the memory its block was given (landing.h), missing packets are tracked
// as ranges and asked for again (gaps.h), which block a packet may begin
// is the stream's history's to say (admission.h), and every block ends,
// complete or not, within the limits of its configuration: nothing waits
// for ever. A block waits for its packets as long as its own times allow,
// however many blocks begin meanwhile. Nothing is due again at once after
// OnTick(): a receiver waits until NextDeadline() and spends nothing while
// nothing arrives. The clock is given with each call, so tests step time
// and the receiver passes its own. No sockets and no threads; memory grows
// only with the most blocks in flight and the most gaps a block had, and is
// kept for the next ones, so a running stream does not allocate.
//
// The work of a packet does not depend on the ids it names nor on the gaps
// its block has open: gaps are kept ordered by id and by when they are due,
// each packet costs at most a logarithm of their number (and a packet of
// another block than the last a look through the blocks in flight).

#include "gev/gvsp.h"
#include "gvspreceive/admission.h"
#include "gvspreceive/block.h"
#include "gvspreceive/gaps.h"
#include "gvspreceive/landing.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory_resource>
#include <vector>

namespace tarn {
namespace gvspreceive {

enum class Outcome {
    Complete,         // every packet arrived
    MissingPackets,   // packets were lost for good
    TooManyResends,   // more packets were missing than resends may cover
    BufferTooSmall,   // the block did not fit its memory
    Aborted,          // Abort() ended it
};

struct ReassemblerConfig {
    bool resendEnabled = true;
    // A gap waits this long for late packets before it is asked for (or,
    // without resends, counted lost).
    uint32_t resendDelayUs = 1000;
    // An asked packet waits this long before it is asked again.
    uint32_t resendTimeoutUs = 20000;
    // Asks of one packet before it counts as lost.
    uint32_t maxResendsPerPacket = 3;
    // Packets of one block that may be asked for; beyond, the block ends
    // with TooManyResends.
    uint32_t maxResendPacketsPerBlock = 4096;
    // A block that receives nothing for this long ends.
    uint32_t blockTimeoutUs = 500000;
    // Blocks waiting for packets at once, a bound for memory alone: blocks
    // end by their own times (the resend time-outs, blockTimeoutUs), and
    // the memory a receiver hands out bounds them before. A new block
    // beyond ends the oldest.
    uint32_t maxBlocksInFlight = 1024;
    // Packet ids a block may use; packets beyond do not fit its layout.
    uint32_t maxPacketsPerBlock = 1u << 20;
    // Start a block only on its leader (packet id 0).
    bool waitForLeader = false;
    // Data bytes in every full generic payload packet; 0 learns it from
    // each block's own packets.
    uint32_t stride = 0;
};

// What the sink learns when a block ends. Pointers are valid during the
// call only.
struct BlockResult {
    void *cookie = nullptr;
    uint64_t blockId = 0;
    bool extendedId = false;
    Outcome outcome = Outcome::Complete;
    bool leaderValid = false;
    bool trailerValid = false;
    gvsp::Leader leader;                  // partTable is null: see parts
    gvsp::Trailer trailer;                // partTable is null
    const gvsp::PartInfo *parts = nullptr;// leader.partCount entries
    const uint64_t *partOffsets = nullptr;// where each part starts in the memory
    uint16_t leaderStatus = gvsp::STATUS_SUCCESS;
    uint64_t bytesWritten = 0;            // end of the furthest data placed
    uint64_t requiredSize = 0;            // memory the block needed
    uint64_t dataEnd = 0;                 // ... as far as its own data reached, in the memory or past it
    uint64_t firstPacketUs = 0;
    uint64_t lastPacketUs = 0;
    BlockStatistics statistics;
    const MissingRange *missing = nullptr;
    size_t missingCount = 0;
};

class ReassemblerSink
{
public:
    virtual ~ReassemblerSink() = default;
    // A new block begins: where it goes. False drops the block, and the
    // oldest block still open ends (failed), so that its memory comes back.
    virtual bool Acquire(uint64_t aBlockId, Destination &aDestination) = 0;
    // Ask the transmitter for packets aFirst..aLast of a block again.
    virtual void RequestResend(uint64_t aBlockId, bool aExtendedId, uint32_t aFirst, uint32_t aLast) = 0;
    // A block ended; its memory is the caller's again.
    virtual void Complete(const BlockResult &aResult) = 0;
};

// Counters of the whole stream.
struct StreamCounters {
    uint64_t packets = 0;
    uint64_t bytes = 0;
    uint64_t testPackets = 0;
    uint64_t malformed = 0;          // too short, not decodable, or not fitting its block
    uint64_t ignored = 0;            // for no open block (late, skipped)
    uint64_t blocksDropped = 0;      // no memory was given
    uint64_t blocksComplete = 0;
    uint64_t blocksIncomplete = 0;
    uint64_t resendRequests = 0;
    uint64_t resendPackets = 0;
};

class Reassembler
{
public:
    explicit Reassembler(ReassemblerSink &aSink, const ReassemblerConfig &aConfig = ReassemblerConfig());
    ~Reassembler();
    Reassembler(const Reassembler &) = delete;
    Reassembler &operator=(const Reassembler &) = delete;

    // Takes effect for blocks that begin afterwards (limits at once).
    void Configure(const ReassemblerConfig &aConfig);
    const ReassemblerConfig &Config() const { return mConfig; }

    // One datagram as received, at time aNowUs (microseconds, any origin,
    // never going back).
    void OnPacket(const uint8_t *aData, size_t aSize, uint64_t aNowUs);

    // Receiving payloads straight into their blocks' memory (landing.h): a
    // receiver asks Expect() where the next datagrams would go, has the
    // kernel put each one's header into memory of its own and the bytes
    // after it onto the landing of its slot, and hands the batch to
    // OnBatch().
    using Landing = gvspreceive::Landing;
    using Expectation = gvspreceive::Expectation;
    using Arrival = gvspreceive::Arrival;
    static constexpr size_t kNoLanding = gvspreceive::kNoLanding;
    Expectation Expect(Landing *aLandings, size_t aSlots, size_t aSlotSize);
    // Places a batch in the order received; the landings are spent.
    void OnBatch(Arrival *aArrivals, size_t aCount, uint64_t aNowUs);

    // Asks for what is due and ends blocks whose time ran out.
    void OnTick(uint64_t aNowUs);
    // When onTick next has something to do; UINT64_MAX when nothing waits.
    uint64_t NextDeadline() const;

    // Ends every open block with Aborted, oldest first.
    void Abort();
    // Forgets the stream's history (the sequences of ids followed, the
    // leaders begun); open blocks are aborted first.
    void Reset();

    size_t OpenBlocks() const;
    const StreamCounters &Counters() const { return mCounters; }
    void ResetCounters() { mCounters = StreamCounters(); }
    // Data bytes per full packet of the last complete generic block.
    uint32_t Stride() const { return mStride; }

    static constexpr uint32_t kAhead = Admission::kAhead;
    static constexpr uint32_t kLateBlocks = Admission::kLateBlocks;
    static constexpr uint32_t kMaxGaps = Gaps::kMaxGaps;
    static constexpr uint32_t kShownBlocks = Admission::kShownBlocks;

private:
    // A block shows itself on its third packet: it supersedes the blocks
    // before it, takes the slot of another if it must and, the first to,
    // tells where the stream is. A stray leader and trailer do none of this.
    static constexpr uint32_t kShowingPackets = 3;
    static constexpr uint32_t kTokensPerRequest = 8;
    static constexpr uint32_t kMostTokens = 64 * kTokensPerRequest;
    static constexpr uint64_t kRefillUs = 100;
    // Packets received between two gaps that one request asks for again
    // rather than send two.
    static constexpr uint32_t kJoinedHole = 1;

    void Dispatch(const uint8_t *aData, size_t aSize, uint64_t aNowUs);
    void Release(uint64_t aNowUs);
    // A packet of a block begun, that the sequence under way sent.
    void GoOn(Block &aBlock, const gvsp::Packet &aPacket, uint64_t aNowUs);
    Block *Find(uint64_t aBlockId, bool aExtendedId);
    Block *Begin(const gvsp::Packet &aPacket, const uint8_t *aData, size_t aSize, uint64_t aNowUs);
    // Every slot is taken: keeps the packet of a block that would end the
    // oldest until it shows itself. False when it may begin now.
    bool Hold(const gvsp::Header &aHeader, const uint8_t *aData, size_t aSize, uint64_t aNowUs, bool aFull,
              const Admission::Admitted &aAdmitted);
    // Packets of a block that would end another for a slot, kept until it
    // shows itself.
    struct Held {
        uint64_t id = 0;
        bool extendedId = false;
        uint32_t count = 0;
        uint64_t firstUs = 0;      // when its first came
        Admission::Admitted admitted;
        std::vector<uint8_t> packets[kShowingPackets - 1];
    };
    Held *HeldOf(const gvsp::Header &aHeader);
    bool Holding() const;
    // Whether a packet for open block aBlock is of another block under its
    // id: a leader other than the one placed, for a later sequence.
    bool Supplants(const Block &aBlock, const gvsp::Packet &aPacket) const;
    // A sequence moved to aHeader's block: the stray blocks it will reach
    // within aAhead end.
    void EndReached(const gvsp::Header &aHeader, uint32_t aAhead);
    // Gives up the oldest block waiting for packets, for the memory it holds.
    void GiveWay(uint64_t aNowUs);
    void Place(Block &aBlock, const gvsp::Packet &aPacket, uint64_t aNowUs);
    void Misfit(Block &aBlock);
    void Track(Block &aBlock, uint32_t aUpTo, uint64_t aNowUs);
    void Received(Block &aBlock, uint32_t aId);
    void Shows(const Block &aBlock, uint64_t aNowUs);
    bool Asks(const Block &aBlock) const;
    // Whether the packet after the last one seen is to be asked for, as
    // the block's possible trailer, once it goes quiet.
    bool Probes(const Block &aBlock) const;
    // Whether its end will not be learned: a later block showed itself,
    // and it asks for nothing or asked for its end in vain.
    bool Unended(const Block &aBlock) const;
    // Asks for what is due of a block, and for its possible trailer once
    // it went quiet.
    void Ask(Block &aBlock, uint64_t aNowUs);
    void AskDue(Block &aBlock, uint64_t aNowUs);
    // Resend requests are paid for in tokens: one request takes
    // kTokensPerRequest, each packet received earns one and each kRefillUs
    // earns kTokensPerRequest, up to kMostTokens. What cannot be paid for
    // waits: a stream that loses much asks for ranges, not packets, and the
    // receiving thread never spends itself sending requests.
    void Refill(uint64_t aNowUs);
    void Earn() { mRequestTokens = std::min(mRequestTokens + 1, kMostTokens); }
    bool Settle(Block &aBlock, uint64_t aNowUs);
    Outcome Failure(const Block &aBlock) const;
    Outcome Verdict(Block &aBlock);
    void Finish(Block &aBlock, Outcome aOutcome);
    Block *OldestOpen();
    // A slot free (made if need be), or the oldest open block's, ended as
    // failed, where as many blocks are in flight as may be.
    Block *FreeSlot();
    // Ends the oldest open block as failed; its slot, null when none is open.
    Block *EndOldest();

    ReassemblerSink &mSink;
    ReassemblerConfig mConfig;
    Admission mAdmission;
    // The gaps of every block: kept when a block ends, for the next ones.
    std::pmr::unsynchronized_pool_resource mGapMemory;
    std::deque<Block> mBlocks;      // addresses stay as it grows
    uint64_t mOrdinal = 0;         // blocks begun
    Held mHolds[2];
    std::vector<uint8_t> mReleased[kShowingPackets - 1];
    Held *mReplay = nullptr;       // whose packets the block begun takes
    uint32_t mStride = 0;
    StreamCounters mCounters;
    std::vector<MissingRange> mMissing;   // kept for the next result
    std::vector<Block *> mOrder;
    Block *mLast = nullptr;        // the block of the last packet
    uint64_t mNextCheck = 0;       // no block needs a look before this
    Landings mLandings;
    uint32_t mRequestTokens = kMostTokens;
    uint64_t mRefilledUs = 0;
    // The batch OnBatch() is placing, and the arrival it is at.
    Arrival *mBatch = nullptr;
    size_t mBatchCount = 0;
    size_t mBatchAt = 0;
};

} // namespace gvspreceive
} // namespace tarn

#endif
