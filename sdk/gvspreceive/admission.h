#ifndef TARN_GVSPRECEIVE_ADMISSION_H
#define TARN_GVSPRECEIVE_ADMISSION_H

// Which block a packet may begin or join: the stream's history of ids.
//
// Each block begins at most once in a sequence, and only near the newest:
// a little ahead of it, or behind it if it never began (its first packets
// lost, or a stray packet ahead began a block first). Anything else,
// a late or stray packet, a copy of a past block, a resend answer carrying
// other blocks' packets, opens nothing and ends nothing. A camera
// that restarted (ids from 1 again, or the other kind of ids) shows a new
// sequence with blocks a single delayed or forged packet cannot make: two
// blocks each sent from leader to trailer, one after the other, and the
// leader of a third, with no packet of the old sequence in between. The
// third block begins the new sequence; the old one's open blocks end.

#include "gev/gvsp.h"
#include "gvspreceive/block.h"

#include <bitset>
#include <cstdint>
#include <vector>

namespace tarn {
namespace gvspreceive {

class Admission
{
public:
    // Blocks further ahead of the newest than this do not begin; the last
    // this many blocks begun are remembered, so that a copy of one of their
    // leaders is told from a new sequence's.
    static constexpr uint32_t kRecentBlocks = 64;
    // Blocks this far behind the newest may still begin if they never did:
    // so many stray packets, each a little ahead, would have to move the
    // newest before a genuine block is left behind.
    static constexpr uint32_t kLateBlocks = 1024;
    // Blocks of a new sequence seen sent whole before its next one begins it.
    static constexpr uint32_t kShownBlocks = 2;

    // A block begins the stream (Start), follows in the sequence under
    // way (Next), or begins a new sequence (Restart).
    enum class Verdict { Refused, Start, Next, Restart };
    struct Admitted {
        Verdict verdict = Verdict::Refused;
        bool leader = false;       // the packet is a leader
        uint64_t timestamp = 0;    // ... with this timestamp
    };
    // Whether a packet of a block not open may begin it.
    Admitted Admit(const gvsp::Packet &aPacket, bool aWaitForLeader);
    // What the stream learns of a block admitted that begins: whether it
    // began behind the newest, and its entry among the recent blocks.
    struct Begun {
        bool late = false;
        uint32_t recent = 0;
    };
    Begun Begin(const gvsp::Header &aHeader, const Admitted &aAdmitted);
    // A packet of open block aBlock.
    void GoesOn(const Block &aBlock, const gvsp::Packet &aPacket);
    // The leader of a block begun without it came, with aTimestamp.
    void LeaderCame(const Block &aBlock, uint64_t aTimestamp);
    // Block aBlock showed itself; aBlocks are the reassembler's slots.
    void Shows(const Block &aBlock, const std::vector<Block> &aBlocks);
    // Forgets the stream's history.
    void Reset();

private:
    struct Recent {
        uint64_t id = 0;
        uint64_t timestamp = 0;
        uint64_t sequence = 0;     // which sequence it was begun in
        bool used = false;
        bool extendedId = false;
        bool leader = false;       // timestamp is the leader's
    };
    // Evidence of a new sequence, gathered from packets that begin nothing.
    struct Candidate {
        bool open = false;
        bool extendedId = false;
        uint64_t newest = 0;       // the block of its last leader
        uint64_t timestamp = 0;
        bool newestShown = false;  // that block's trailer came, after its leader
        uint32_t shown = 0;        // blocks seen sent whole, one after the other
        // The last blocks it began, which are over once it takes over.
        uint64_t ids[kShownBlocks + 1] = {};
        uint32_t count = 0;
    };

    Verdict Witness(const gvsp::Packet &aPacket, bool aLeader, uint64_t aTimestamp);
    bool CopyOfRecent(uint64_t aBlockId, bool aExtendedId, uint64_t aTimestamp) const;
    bool BegunRecently(uint64_t aBlockId, bool aExtendedId) const;
    uint32_t Remember(const Recent &aRecent);
    void Rebase(uint64_t aBlockId, bool aExtendedId);

    uint64_t mSequence = 0;        // sequences begun
    bool mStarted = false;
    bool mSettled = false;         // a block showed where the stream is
    uint64_t mLastBlockId = 0;     // the newest block begun
    bool mLastExtended = false;
    // Bit k: block mLastBlockId - k has begun (or is taken as begun).
    std::bitset<kLateBlocks + 1> mBegun;
    Recent mRecent[kRecentBlocks];
    uint32_t mNextRecent = 0;
    Candidate mCandidate;
};

} // namespace gvspreceive
} // namespace tarn

#endif
