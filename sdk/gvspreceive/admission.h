#ifndef TARN_GVSPRECEIVE_ADMISSION_H
#define TARN_GVSPRECEIVE_ADMISSION_H

// Which block a packet may begin: the stream's history of ids, and its
// rules written once, as a table (kRules) and the few modifiers beside it.
//
// The receiver follows sequences of block ids: one for each camera start
// it has seen, the last kSequences of them. A block begins in a sequence
// when its id lies a little ahead of that sequence's newest block (64 ids,
// or four times the largest step its ids took, up to kMostAhead), or
// behind it and never begun there (at most kLateBlocks back). Anything
// else, a late or stray packet, a copy of a past block, a resend answer,
// opens nothing. A packet far from every sequence, or of a block begun
// already, is evidence of a new one: a camera restarted (ids from 1 again,
// the other kind of ids), or one whose ids jump or step by more than the
// window. A new sequence shows itself in blocks a single delayed or forged
// packet cannot make: two blocks each sent from leader through data to
// trailer, one after the other, ids and timestamps going forward, with no
// packet of the sequence followed in between, and the leader of a third;
// the third block begins the new sequence. A sequence followed near it
// moves there; one far from it stays followed, so that a forged sequence
// costs the genuine one nothing.
//
// No block begins twice: each sequence remembers which of its last
// kLateBlocks ids began, and the leaders of the last kRemembered blocks
// begun are kept with their timestamps, so that a leader repeating one
// (same id and timestamp) begins nothing and shows nothing, and a block
// whose leader repeats one fails. A copy of an older block cannot be told
// from a restarted camera's block, nor can any copy from a camera that
// leaves its timestamps 0.

#include "gev/gvsp.h"
#include "gvspreceive/block.h"

#include <bitset>
#include <cstdint>
#include <vector>

namespace tarn {
namespace gvspreceive {

// The leaders of the last kRemembered blocks begun (their ids, kind and
// timestamps), found in a constant time: a leader among them again is a
// copy.
class LeaderRecord
{
public:
    static constexpr uint32_t kRemembered = 4096;
    LeaderRecord();
    bool Contains(uint64_t aId, bool aExtendedId, uint64_t aTimestamp) const;
    // Whether a leader of that time is among them, whatever its id.
    bool ContainsTime(bool aExtendedId, uint64_t aTimestamp) const;
    // The oldest is forgotten to make room.
    void Insert(uint64_t aId, bool aExtendedId, uint64_t aTimestamp);
    void Clear();

private:
    static constexpr uint32_t kSlots = 2 * kRemembered;
    static constexpr uint32_t kEmpty = UINT32_MAX;
    struct Leader {
        uint64_t id = 0;
        uint64_t timestamp = 0;
        bool extendedId = false;
    };
    // How many of them are of one time (none: an empty slot).
    struct Time {
        uint64_t timestamp = 0;
        bool extendedId = false;
        uint32_t count = 0;
        bool operator==(const Time &aOther) const { return count == aOther.count && (!count || timestamp == aOther.timestamp); }
    };
    static uint32_t Home(const Leader &aLeader);
    static uint32_t TimeHome(const Time &aTime);
    uint32_t Slot(const Leader &aLeader) const;   // its slot, or kSlots
    uint32_t TimeSlot(uint64_t aTimestamp, bool aExtendedId) const;

    std::vector<Leader> mLeaders;  // kRemembered, in the order they came
    std::vector<uint32_t> mIndex;  // kSlots: an entry of mLeaders, or kEmpty
    std::vector<Time> mTimes;      // kSlots, by time
    uint32_t mCount = 0;
    uint32_t mNext = 0;
};

class Admission
{
public:
    // Ids ahead of a sequence's newest block that a packet may begin: this
    // at least, and four times the largest step its blocks took (three
    // frames lost in a row), up to kMostAhead.
    static constexpr uint32_t kAhead = 64;
    static constexpr uint32_t kMostAhead = 2048;
    // Blocks this far behind the newest may still begin if they never did:
    // two stray packets, each the most ahead, would have to move the
    // newest before a genuine block is left behind (64 where the ids step
    // by one).
    static constexpr uint32_t kLateBlocks = 4096;
    // Blocks of a new sequence seen sent whole before its next one begins it.
    static constexpr uint32_t kShownBlocks = 2;
    // Sequences followed at once, and new ones gathered evidence of.
    static constexpr uint32_t kSequences = 3;
    static constexpr uint32_t kCandidates = 3;

    // What a packet is, for the rules: a leader (packet 0, decodable), a
    // trailer, any other data packet, or an answer (a packet resent on
    // request, or one that only says a packet is not there).
    enum class Kind : uint8_t { Leader, Trailer, Data, Answer };
    // Where its block lies for one sequence: ahead of the newest within the
    // window; behind it, never begun; behind it, begun already; anywhere
    // else. Unknown: no sequence has shown itself yet.
    enum class Where : uint8_t { Ahead, Open, Begun, Far, Unknown };
    // Begin the block; gather it as evidence of a new sequence; or nothing.
    enum class Action : uint8_t { Refuse, Begin, Witness };
    static constexpr Action R = Action::Refuse, B = Action::Begin, W = Action::Witness;
    static constexpr Action kRules[4][5] = {
        //           Ahead Open Begun Far Unknown
        /* Leader  */ {B,   B,   W,    W,  B},
        /* Trailer */ {B,   B,   W,    W,  B},
        /* Data    */ {B,   B,   W,    W,  B},
        /* Answer  */ {R,   R,   R,    R,  R},
    };
    static Action Rule(Kind aKind, Where aWhere) { return kRules[size_t(aKind)][size_t(aWhere)]; }
    // Modifiers, each applied where it names:
    // - a leader of a block begun again (its id, kind and timestamp) is
    //   refused;
    // - a leader of the time of another block begun counts as Begun in a
    //   sequence other than the one of its kind of ids that began a block
    //   last: it is that block's copy, renamed (and a block begun there
    //   without it fails when it comes);
    // - where the stream waits for leaders (StartStreamOnlyOnPacketIdZero),
    //   only a leader begins a block; the others are witnessed instead;
    // - a leader that begins a block behind the newest is witnessed too: it
    //   may be a restarted camera's, which then begins there;
    // - among the sequences, the one that would begin the block and began
    //   a block last takes it;
    // - Unknown applies when the packet lies far from every sequence and
    //   none has shown itself (its first block may have been a stray
    //   packet's): it begins a sequence of its own. The first block of a
    //   sequence to show itself (its third packet) settles it, and those
    //   that never did are forgotten.

    static Kind KindOf(const gvsp::Packet &aPacket, uint64_t &aTimestamp);
    // Where a packet's block lies for the sequences followed.
    struct Admitted {
        Action action = Action::Refuse;
        Kind kind = Kind::Data;
        uint64_t timestamp = 0;    // a leader's
        uint32_t sequence = 0;     // which, for Begin
        Where where = Where::Far;
        bool restart = false;      // a new sequence begins with the block
    };
    Admitted Admit(const gvsp::Packet &aPacket, bool aWaitForLeader);
    // The block admitted begins: its sequence remembers it. Its sequence's
    // slot, and whether it began behind the newest.
    struct Begun {
        uint32_t sequence = 0;
        uint64_t generation = 0;   // tells the sequence from a later one in its slot
        bool late = false;
        uint32_t ahead = kAhead;   // its window
        // A new sequence began it under an id its sequence had begun: what
        // the camera answers to a resend of that id may be the other
        // block's, so it asks for nothing.
        bool reused = false;
    };
    Begun Begin(const gvsp::Header &aHeader, const Admitted &aAdmitted);
    // The leader of open block aBlock came: false when it repeats a block
    // begun already (the block is a copy and must fail).
    bool LeaderCame(const Block &aBlock, uint64_t aTimestamp);
    // A packet of open block aBlock: one begun behind its sequence's newest
    // may be a new sequence's, and shows it; one of the sequence followed,
    // sent of the camera's own accord, ends the evidence of another.
    void GoesOn(const Block &aBlock, const gvsp::Packet &aPacket);
    // Block aBlock showed itself: its sequence is where the stream is.
    void Shows(const Block &aBlock);
    // Whether a packet for open block aBlock could as well be of a block
    // that a later sequence would begin under the same id.
    bool Contested(const Block &aBlock) const;
    // Whether aBlock's sequence is the one of its kind that began a block last.
    bool Latest(const Block &aBlock) const;
    void Reset();

private:
    struct Sequence {
        bool used = false;
        bool settled = false;      // one of its blocks showed itself
        bool extendedId = false;
        uint64_t generation = 0;
        uint64_t newest = 0;       // id of the newest block begun
        uint32_t ahead = kAhead;
        uint64_t lastUse = 0;      // when it last began a block
        // Bit k: block newest - k has begun (or is taken as begun).
        std::bitset<kLateBlocks + 1> begun;

        Where Locate(uint64_t aId, bool aExtendedId) const;
        // aId becomes the newest; what it knew of blocks behind it stays.
        void MoveTo(uint64_t aId);
        void Mark(uint64_t aId);
        // Its ids stepped by aStep: the window covers three lost in a row.
        void Widen(uint32_t aStep);
    };
    // Evidence of a new sequence, gathered from packets that begin nothing.
    struct Candidate {
        bool used = false;
        bool extendedId = false;
        uint64_t newest = 0;       // the block of its last leader
        uint64_t timestamp = 0;
        bool newestData = false;   // a data packet of that block came, after its leader
        bool newestShown = false;  // then its trailer
        uint32_t shown = 0;        // blocks seen sent whole, one after the other
        uint32_t step = 1;         // the largest step between them
        uint64_t lastUse = 0;
        // The last blocks it saw, which are over once it takes over.
        uint64_t ids[kShownBlocks + 1] = {};
        uint64_t timestamps[kShownBlocks + 1] = {};
        uint32_t count = 0;
    };

    // Gathers a packet as evidence; true when it shows a new sequence.
    bool Witness(const gvsp::Packet &aPacket, Kind aKind, uint64_t aTimestamp);
    uint32_t FreeSequence();
    // The sequence a shown candidate begins at aHeader's block: the one
    // followed near it, moved there, or a new one.
    uint32_t Adopt(const gvsp::Header &aHeader);

    Sequence mSequences[kSequences];
    Candidate mCandidates[kCandidates];
    Candidate mShown;              // the candidate that showed the block being admitted
    LeaderRecord mLeaders;
    bool mReused = false;          // Adopt() moved a sequence onto an id it had begun
    uint64_t mUses = 0;
    uint64_t mGenerations = 0;
};

} // namespace gvspreceive
} // namespace tarn

#endif
