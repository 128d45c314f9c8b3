/*
 * Answers GVCP commands as a device: it decodes each controller's packet, answers it from the
 * bootstrap registers, from a padded description text and from a DeviceMemory, and keeps the
 * control session, messaging channel and stream channel state that those registers set. Server
 * forwards each call to Impl, whose one mutex guards all of this state. Handle replays the
 * remembered answers when a retried packet comes again; otherwise Dispatch picks a row of
 * Commands(), and that row's handler reads or writes through the rows of Registers() and through
 * the device memory, which is called with the lock released. Listener callbacks and address
 * changes are collected as notes and run only after the lock is let go. Tick and NextDeadline
 * drive the heartbeat expiry and the retried delivery of queued events, one event in flight at a
 * time, while KeepWriteAlive repeats PENDING_ACK for a slow write.
 */
#include "gvcpserver/server.h"

#include "gev/wire.h"

#include <algorithm>
#include <functional>

namespace tarn {
namespace gvcpserver {

// The codec and the bootstrap registers this server speaks.
using namespace gvcp;

namespace {

// Timestamp() counts nanoseconds from timestampBase, so the tick-frequency registers report this
// value: the low word holds it and the high word reads 0.
constexpr uint32_t kTimestampFrequency = 1000000000;  // ticks per second: nanoseconds
// At most this many controllers have their last command kept for replay; when a new controller
// arrives, Remember drops the oldest entry at the front of the deque.
constexpr size_t kRememberedControllers = 32;
// A floor used both on the configured heartbeat and on each write of the heartbeat register: a
// write of 50 keeps 100.
constexpr uint32_t kMinHeartbeatMs = 100;
// A slow write that goes on announces this much more time, again each half
// of it, so that the controller's wait never runs out first.
constexpr uint32_t kKeepAliveMs = 1000;

using gev::LoadBig32;
using gev::StoreBig32;

// A controller is identified by address and port alone; privilege checks, heartbeat bookkeeping
// and retry matching all use this comparison.
bool SameEndpoint(const net::Endpoint &a, const net::Endpoint &b) { return a.ip == b.ip && a.port == b.port; }

// Uppercase hexadecimal with no prefix and no leading zeros, built by prepending digits. For
// 0x1A2B the string grows B, 2B, A2B, 1A2B. The do-while makes 0 give "0".
std::string Hex(uint64_t value)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    do {
        out.insert(out.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value);
    return out;
}

} // namespace

// All device state, held together behind `lock`; Server's methods and the handlers below touch it
// only while that lock is held.
struct Server::Impl {
    // One stream channel's registers, stored as they were written; ChannelView turns them into the
    // listener's StreamChannel.
    struct Channel {
        uint32_t port = 0;       // SCP: host port in the low 16 bits
        // Also carries the do-not-fragment bit above the size bits. The constructor lowers the
        // starting 1500 to the largest value the configured limit takes.
        uint32_t packetSize = 1500;
        uint32_t delay = 0;
        uint32_t destination = 0;
        uint32_t config = 0;
        uint16_t sourcePort = 0;
    };
    // One action group; an ACTION fires it when the keys are equal and the masks share a bit, and
    // `fired` counts those hits for ActionCount.
    struct Group {
        uint32_t key = 0;
        uint32_t mask = 0;
        uint64_t fired = 0;
    };
    // The last command of one controller and what answered it, so that a
    // retry is answered again without doing the command twice.
    struct Remembered {
        net::Endpoint from;
        Bytes packet;  // a retry is this very packet again
        std::vector<Bytes> answers;
        // How often this very packet arrived again since it was remembered; it starts over at 0
        // with each new command.
        uint64_t retries = 0;
    };
    // An event that waits for the messaging channel; withData chooses whether `event` or
    // `eventData` is encoded when it is sent.
    struct QueuedEvent {
        bool withData = false;
        EventCmd event;
        EventDataCmd eventData;
    };
    // The one event that was sent and is not yet acknowledged. It is encoded once, so every retry
    // resends the same bytes with the same reqId. deadline is when Tick resends it or gives up.
    struct InFlight {
        Bytes packet;
        uint16_t reqId = 0;
        bool withData = false;
        uint32_t retries = 0;
        Clock::time_point deadline;
    };
    using Notes = std::vector<std::function<void()>>;

    // The configuration as given, kept for the limits, the URLs, the description address and the
    // messaging and pending defaults.
    ServerConfig config;
    // May be null: reads and writes that fall past the bootstrap block and the description then
    // fail with STATUS_INVALID_ADDRESS.
    DeviceMemory *memory;
    // May be null; each callback is skipped then.
    ServerListener *listener;
    // Mutable so that const accessors such as NextDeadline can take it.
    mutable std::mutex lock;

    DeviceIdentity identity;
    std::string firstUrl, secondUrl;
    Bytes description;  // padded to whole registers
    // These start as the identity's current address, mask and gateway, and their registers only
    // store what is written.
    uint32_t persistentIp = 0, persistentMask = 0, persistentGateway = 0;
    // Never below kMinHeartbeatMs, neither from the configuration nor from a register write.
    uint32_t heartbeatTimeout;
    uint32_t gvcpConfig = 0;
    uint32_t gvspConfig = 0;
    uint32_t actionDeviceKey = 0;
    uint32_t ccp = 0;
    // The controller that holds control privilege; when empty there is no session, and anyone may
    // take control.
    std::optional<net::Endpoint> primary;
    // Set by every command from the primary, including a retry; Tick releases the session once
    // this is older than heartbeatTimeout.
    Clock::time_point lastHeard;
    // Time zero of Timestamp(); a TimestampControl write with the reset bit moves it to that
    // write's time.
    Clock::time_point timestampBase;
    // What the TimestampValue registers read; only a latch write changes it, so reading them twice
    // with no latch gives the same value.
    uint64_t latchedTimestamp = 0;
    // Messaging channel port, destination, transmission timeout and retry count; mctt and mcrc
    // start from the configuration. Port and destination both nonzero mean the channel is open.
    uint32_t mcp = 0, mcda = 0, mctt, mcrc;
    // Set only through SetMessageSourcePort; its register is read-only.
    uint16_t mcsp = 0;
    std::vector<Channel> channels;
    std::vector<Group> groups;
    ServerStats stats;
    // Ordered from oldest to newest, which decides what is evicted at kRememberedControllers.
    std::deque<Remembered> remembered;
    // Events waiting behind inFlight; PostEvent bounds the queue by dropping the oldest.
    std::deque<QueuedEvent> events;
    std::optional<InFlight> inFlight;
    // The events' own request ids, a sequence apart from the ids the controllers use.
    RequestIds eventIds{1};
    // The write announced slow that runs now: its controller hears that it
    // goes on until it answers.
    struct SlowWrite {
        // The id of the slow command, which every repeated PENDING_ACK must carry.
        uint16_t reqId = 0;
        net::Endpoint to;
        // The output of the command that began the write, used by KeepWriteAlive from outside
        // Handle.
        ServerOutput *out = nullptr;
        // The time the last PENDING_ACK announced; the next one is due after half of it.
        uint32_t announcedMs = 0;
        Clock::time_point told;  // its last PENDING_ACK
    };
    // Set by MaybePending, and cleared by Dispatch when the command's handler returns, however it
    // returns.
    std::optional<SlowWrite> slowWrite;

    // The number of channels is capped at the register map's channel count and the number of
    // groups at 128; the heartbeat is clamped to kMinHeartbeatMs.
    Impl(ServerConfig aConfig, DeviceMemory *aMemory, ServerListener *aListener)
        : config(std::move(aConfig)), memory(aMemory), listener(aListener), identity(config.identity),
          heartbeatTimeout(std::max(config.heartbeatTimeoutMs, kMinHeartbeatMs)), mctt(config.messageTimeoutMs),
          mcrc(config.messageRetries), channels(std::min(config.streamChannels, reg::StreamChannelCount)),
          groups(std::min<uint32_t>(config.actionSignals, 128))
    {
        // The persistent address registers start from the identity's current values.
        persistentIp = identity.ip;
        persistentMask = identity.subnetMask;
        persistentGateway = identity.gateway;
        // Depends on `config` already being set, which holds because it is declared and
        // initialised first; this builds firstUrl and the padded description.
        UseDescription(config.description);
        secondUrl = config.secondUrl;
        // Timestamps count from construction until a TimestampControl reset.
        timestampBase = Clock::now();
        // Starting from 1500, each channel's packet size steps down one at a time to the largest
        // value its limit takes; for a limit whose highest accepted value is 1400, it ends at
        // 1400. It ends at 0 if no value takes.
        for (uint32_t k = 0; k < channels.size(); ++k)
            if (const FieldLimit *l = LimitOf(StreamChannelRegister(reg::StreamChannelPacketSize0, k))) {
                uint32_t &size = channels[k].packetSize;
                while (size > 0 && !l->Takes(size)) --size;
            }
    }

    // A linear search that returns the first limit for the address, or null when there is no limit
    // there.
    const FieldLimit *LimitOf(uint32_t address) const
    {
        for (const FieldLimit &l : config.limits)
            if (l.address == address) return &l;
        return nullptr;
    }

    // Pads the copy with zeros to whole words, so 10 bytes become 12. A non-empty text replaces
    // the first URL with a Local: pointer made of the name, the address and the unpadded size in
    // hex: name d.xml at 0x10000 with 10 bytes gives "Local:d.xml;10000;A". An empty text leaves
    // the configured URL and no description range.
    void UseDescription(const Bytes &text)
    {
        description = text;
        description.resize((description.size() + 3) / 4 * 4, 0);
        firstUrl = config.firstUrl;
        if (!text.empty())
            firstUrl = "Local:" + config.descriptionName + ";" + Hex(config.descriptionAddress) + ";" + Hex(text.size());
    }

    // The fixed capability bits, plus the bit of each command row that has one; PACKETRESEND is
    // announced only when the configuration enables packet resend.
    uint32_t GvcpCapability() const
    {
        uint32_t caps = GVCPCAP_USER_DEFINED_NAME | GVCPCAP_SERIAL_NUMBER | GVCPCAP_HEARTBEAT_DISABLE |
                        GVCPCAP_LINK_SPEED | GVCPCAP_CCP_APPLICATION | GVCPCAP_TEST_DATA | GVCPCAP_UNCONDITIONAL_ACTION |
                        GVCPCAP_PENDING_ACK | GVCPCAP_EVENTDATA | GVCPCAP_EVENT | GVCPCAP_CONCATENATION;
        for (const CommandRow &row : Commands()) caps |= row.capability;
        return config.packetResend ? caps : caps & ~GVCPCAP_PACKETRESEND;
    }

    // A `now` earlier than timestampBase, which is possible right after a reset, reads 0 and does
    // not wrap.
    uint64_t Timestamp(Clock::time_point now) const
    {
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - timestampBase).count();
        return ns < 0 ? 0 : uint64_t(ns);
    }

    // Exclusive when the privilege word holds the exclusive bit, control otherwise, and none
    // without a primary.
    Access GetAccess() const
    {
        if (!primary) return Access::None;
        return (ccp & CCP_EXCLUSIVE) ? Access::Exclusive : Access::Control;
    }

    // The subtraction runs only after the lower-bound check, so it cannot wrap. The padded size is
    // used, so the padding bytes read as zeros.
    bool InDescription(uint32_t address) const
    {
        return !description.empty() && address >= config.descriptionAddress &&
               address - config.descriptionAddress < description.size();
    }

    // ---- The bootstrap block as rows ---------------------------------------
    // Each register a row: where it is (once, or in each stream channel's or
    // action group's block), what a read answers and what a write checks
    // and does. A row without a read reads as no register; one without a
    // write is write-protected.

    enum class Per { Device, Channel, Group };
    // Where in its row an access falls: the channel or group, and the byte
    // of the row's range (a text's).
    struct At {
        // Which channel or group the access falls in; 0 for device rows.
        uint32_t index = 0;
        // The byte offset inside the row, used by the multi-word text rows.
        uint32_t offset = 0;
    };
    // A write of a register, checked whole first (apply false: nothing
    // changes, the answer is what the write would be answered), then applied.
    struct Change {
        // False in the checking pass: handlers only validate and return the status the write would
        // get.
        bool apply;
        const net::Endpoint &from;
        Clock::time_point now;
        ServerOutput &out;
        Notes &notes;
    };
    // One row of the bootstrap map. A null read makes the address unreadable: READREG refuses it
    // and READMEM reads 0. A null write makes it write-protected.
    struct Register {
        Per per;
        uint32_t address;  // channel 0's or group 0's for theirs
        uint32_t size;
        uint32_t (*read)(const Impl &, At);
        Status (*write)(Impl &, At, uint32_t, Change &);
    };
    // Built once and shared; the order of the rows matters to Find, where the first match wins.
    static const std::vector<Register> &Registers();
    static std::vector<Register> IdentityRegisters();
    static std::vector<Register> ControlRegisters();
    static std::vector<Register> ChannelRegisters();

    // Rows of a word kept as it is written (the bits of Kept), or fixed.
    template <uint32_t Impl::*Field> static uint32_t Get(const Impl &s, At) { return s.*Field; }
    // Kept masks the stored value: the GVCP configuration row keeps only its three bits, whatever
    // else is written.
    template <uint32_t Impl::*Field, uint32_t Kept = 0xFFFFFFFF>
    static Status Set(Impl &s, At, uint32_t value, Change &c)
    {
        // In the checking pass nothing is stored, and these plain rows never refuse a value.
        if (c.apply) s.*Field = value & Kept;
        return STATUS_SUCCESS;
    }
    template <uint32_t Channel::*Field> static uint32_t GetChannel(const Impl &s, At a)
    {
        // a.index is below channels.size() because Find skips indexes past the last channel.
        return s.channels[a.index].*Field;
    }
    template <uint32_t Channel::*Field, uint32_t Kept = 0xFFFFFFFF>
    static Status SetChannel(Impl &s, At a, uint32_t value, Change &c)
    {
        if (c.apply) s.channels[a.index].*Field = value & Kept;
        return STATUS_SUCCESS;
    }
    // A constant register, such as a single network interface or the link speed.
    template <uint32_t Value> static uint32_t Fixed(const Impl &, At) { return Value; }

    // A word of the identity's texts (the bootstrap block's first bytes).
    uint32_t IdentityWord(uint32_t address) const
    {
        // Encodes the whole identity on each read and treats the register address as the offset
        // into those bytes.
        const Bytes head = identity.Encode();
        return LoadBig32(head.data() + address);
    }

    // A word of a URL; the last byte of the field stays a terminating null.
    static uint32_t UrlWord(const std::string &url, uint32_t offset)
    {
        // Bytes past the URL's end stay 0, and so does the field's last byte: in the word at
        // offset UrlSize-4, the fourth byte is 0 even for a long URL.
        uint8_t bytes[4] = {};
        for (uint32_t k = 0; k < 4; ++k) {
            const size_t at = size_t(offset + k);
            if (at < url.size() && at < reg::UrlSize - 1) bytes[k] = uint8_t(url[at]);
        }
        return LoadBig32(bytes);
    }

    // The row an address falls in, and where in it; null for none.
    const Register *Find(uint32_t address, At &at) const
    {
        // Walks every row in order and returns the first that covers the address, so the specific
        // channel rows win over the catch-all channel row below them.
        for (const Register &r : Registers()) {
            uint32_t a = address;
            at.index = 0;
            if (r.per != Per::Device) {
                const bool channel = r.per == Per::Channel;
                // For channel and group rows, the address is folded into block 0: first + 2*stride
                // + 8 gives index 2 and is compared as first + 8.
                const uint32_t first = channel ? reg::StreamChannelPort0 : reg::ActionGroupKey0;
                const uint32_t stride = channel ? reg::StreamChannelStride : reg::ActionGroupStride;
                if (address < first) continue;
                at.index = (address - first) / stride;
                // An index past the last channel or group matches no row of that kind, so the
                // address holds no register.
                if (at.index >= (channel ? channels.size() : groups.size())) continue;
                a = first + (address - first) % stride;
            }
            // a >= r.address is tested first, so a - r.address cannot wrap.
            if (a < r.address || a - r.address >= r.size) continue;
            at.offset = a - r.address;
            return &r;
        }
        return nullptr;
    }

    // A bootstrap register; false for an address that holds none.
    bool ReadBootstrap(uint32_t address, uint32_t &value) const
    {
        // An unknown address and a row without a read are both reported as no register.
        At at;
        const Register *r = Find(address, at);
        if (!r || !r->read) return false;
        value = r->read(*this, at);
        return true;
    }

    // A write of one bootstrap register; a stream channel's tells the
    // listener of the channel.
    Status WriteBootstrap(uint32_t address, uint32_t value, Change &c)
    {
        // A configured limit is checked before the row is even found, in both passes, so a value
        // out of range is refused with STATUS_INVALID_PARAMETER before anything is written.
        if (const FieldLimit *l = LimitOf(address))
            if (!l->Takes(value)) return STATUS_INVALID_PARAMETER;
        At at;
        const Register *r = Find(address, at);
        if (!r) return STATUS_INVALID_ADDRESS;
        if (!r->write) return STATUS_WRITE_PROTECT;
        const Status s = r->write(*this, at, value, c);
        // The listener hears of a channel only after a write that was applied and succeeded; the
        // check pass never queues a note.
        if (s == STATUS_SUCCESS && c.apply && r->per == Per::Channel) NoteChannel(at.index, c.notes);
        return s;
    }

    // The port keeps the low 16 bits, and the packet size word is split into its size bits and the
    // do-not-fragment flag.
    StreamChannel ChannelView(const Channel &c) const
    {
        StreamChannel out;
        out.destination = {c.destination, uint16_t(c.port & 0xFFFF)};
        out.packetSize = c.packetSize & SCPS_SIZE_MASK;
        out.doNotFragment = (c.packetSize & SCPS_DO_NOT_FRAGMENT) != 0;
        out.packetDelay = c.delay;
        out.sourcePort = c.sourcePort;
        out.configuration = c.config;
        return out;
    }

    // The view is copied now, under the lock, so the callback that runs after unlocking reports
    // the channel as it was at this write.
    void NoteChannel(uint32_t channel, Notes &notes)
    {
        StreamChannel view = ChannelView(channels[channel]);
        ServerListener *l = listener;
        if (l) notes.push_back([l, channel, view] { l->OnStreamChannel(channel, view); });
    }

    // A channel needs a size of at least the IP/UDP header plus 8, a destination and a port. A
    // size above testPacketLimit is counted as issued but not sent. The payload passed on is the
    // size minus the header.
    void SendTestPacket(uint32_t channel, ServerOutput &out)
    {
        const Channel &c = channels[channel];
        uint32_t size = c.packetSize & SCPS_SIZE_MASK;
        if (size < kIpUdpHeaderSize + 8 || !c.destination || !(c.port & 0xFFFF)) return;
        ++stats.gvspTestPacketsIssued;
        if (config.testPacketLimit && size > config.testPacketLimit) return;
        out.SendTestPacket(channel, size - kIpUdpHeaderSize, (c.packetSize & SCPS_DO_NOT_FRAGMENT) != 0,
                           {c.destination, uint16_t(c.port & 0xFFFF)});
    }

    // Lets go of the controller: its channels close, its settings go.
    void Release(bool expired, Notes &notes)
    {
        if (!primary) return;
        primary.reset();
        ccp = 0;
        gvcpConfig = 0;
        ++stats.sessionsClosed;
        if (expired) ++stats.heartbeatFailedCount;
        mcp = mcda = 0;
        events.clear();
        inFlight.reset();
        for (uint32_t k = 0; k < channels.size(); ++k) {
            Channel &c = channels[k];
            if (c.port || c.destination || c.config) {
                c.port = 0;
                c.destination = 0;
                c.config = 0;
                NoteChannel(k, notes);
            }
        }
        ServerListener *l = listener;
        if (l) notes.push_back([l, expired] { l->OnControlReleased(expired); });
    }

    // A write from anyone but the current primary is refused in the check pass too, so a
    // multi-word write that includes it fails as a whole. Only the control and exclusive bits are
    // kept; neither of them set releases the session.
    Status WritePrivilege(uint32_t value, const Change &c)
    {
        if (primary && !SameEndpoint(*primary, c.from)) return STATUS_ACCESS_DENIED;
        if (!c.apply) return STATUS_SUCCESS;
        const uint32_t wanted = value & (CCP_CONTROL | CCP_EXCLUSIVE);
        if (!wanted) {
            Release(false, c.notes);
            return STATUS_SUCCESS;
        }
        // Switchover is not offered: the enable bit is not kept.
        ccp = wanted;
        // A new session starts its heartbeat from this command's time, so Tick does not expire it
        // at once.
        if (!primary) {
            primary = c.from;
            lastHeard = c.now;
            ++stats.sessionsOpened;
            ServerListener *l = listener;
            Access a = GetAccess();
            net::Endpoint who = c.from;
            if (l) c.notes.push_back([l, who, a] { l->OnControlTaken(who, a); });
        }
        return STATUS_SUCCESS;
    }

    // ---- Memory: the bootstrap block, the description, then the device's ----
    // Each read and write goes through here, one word of the bootstrap block
    // at a time, and the rest in runs. The server's lock is held except
    // around the device memory's own calls.

    // One command being answered, and what answering it needs.
    struct Request {
        // The lock that Handle holds, released around each device memory call by OutsideLock.
        std::unique_lock<std::mutex> &held;
        const Command &cmd;
        const net::Endpoint &from;
        Clock::time_point now;
        ServerOutput &out;
        Notes &notes;
        // Every answer, recorded in the order sent, which Remember keeps so that a retry gets the
        // same answers again.
        std::vector<Bytes> &sent;  // every answer, for a retry

        uint16_t Id() const { return cmd.header.reqId; }
        bool WantsAck() const { return (cmd.header.flags & FLAG_ACK_REQUIRED) != 0; }
        // Sends at once and records the packet; answers sent later through notes have to be pushed
        // to `sent` by hand.
        void Reply(Bytes packet)
        {
            out.SendControl(packet, from);
            sent.push_back(std::move(packet));
        }
        // A write's answer, where the controller asked for one: how many
        // bytes or registers it wrote.
        void Written(uint16_t answer, uint16_t index, Status status)
        {
            // Without FLAG_ACK_REQUIRED the write gets no answer, success or failure alike.
            if (WantsAck()) Reply(WriteAck{index}.Encode(answer, Id(), status));
        }
    };

    // A run of the device memory from at: up to the description when it follows.
    uint32_t MemoryRun(uint32_t at, uint32_t left) const
    {
        // Ends a device memory run where the description starts: at 0x9000 with 0x8000 left and
        // the description at 0x10000, the run is 0x7000. At or past the description's start, the
        // whole rest is one run.
        if (!description.empty() && at < config.descriptionAddress) return std::min(left, config.descriptionAddress - at);
        return left;
    }

    // Unlocks, calls, and relocks in Relock's destructor, so the lock is taken again even if the
    // call throws. State read before the call may change while the lock is released.
    template <class Call> static auto OutsideLock(std::unique_lock<std::mutex> &held, Call call)
    {
        struct Relock {
            std::unique_lock<std::mutex> &held;
            ~Relock() { held.lock(); }
        };
        held.unlock();
        Relock relock{held};
        return call();
    }

    // With strict, a word of the bootstrap block that holds no register is
    // refused (READREG); else it reads 0 (READMEM).
    Status ReadRange(Request &r, uint32_t address, uint32_t count, uint8_t *data, bool strict)
    {
        // Refuses a range that would pass the 32-bit address space: 0xFFFFFFFC with 8 bytes ends
        // at 2^32 + 4.
        if (uint64_t(address) + count > (uint64_t(1) << 32)) return STATUS_INVALID_ADDRESS;
        uint32_t done = 0;
        while (done < count) {
            const uint32_t at = address + done;
            // The bootstrap block goes a word at a time; the callers refuse unaligned addresses
            // and counts, so `at` is always a word's start.
            if (at < reg::BootstrapEnd) {
                uint32_t value = 0;
                if (!ReadBootstrap(at, value) && strict) return STATUS_INVALID_ADDRESS;
                StoreBig32(data + done, value);
                done += 4;
                continue;
            }
            if (InDescription(at)) {
                // Copies as much of the description as both the request and the description have
                // left.
                uint32_t n = std::min<uint32_t>(count - done, uint32_t(description.size() - (at - config.descriptionAddress)));
                std::copy_n(description.begin() + (at - config.descriptionAddress), n, data + done);
                done += n;
                continue;
            }
            uint32_t n = MemoryRun(at, count - done);
            // With no device memory, anything past the block and the description is an invalid
            // address.
            Status s = memory ? OutsideLock(r.held, [&] { return memory->Read(at, data + done, n); }) : Status(STATUS_INVALID_ADDRESS);
            if (s != STATUS_SUCCESS) return s;
            done += n;
        }
        return STATUS_SUCCESS;
    }

    Status WriteRange(Request &r, uint32_t address, const uint8_t *data, uint32_t count)
    {
        if (uint64_t(address) + count > (uint64_t(1) << 32)) return STATUS_INVALID_ADDRESS;
        // A refused write changes nothing: the server's registers are
        // checked before any is written, and the device memory checks its
        // run itself (no write both reaches it and writes a register of the
        // server's: the bootstrap block ends in words that are none).
        Change check{false, r.from, r.now, r.out, r.notes};
        for (uint32_t done = 0; done < count;) {
            const uint32_t at = address + done;
            if (InDescription(at)) return STATUS_WRITE_PROTECT;
            if (at >= reg::BootstrapEnd) {
                done += MemoryRun(at, count - done);
                continue;
            }
            const Status s = WriteBootstrap(at, LoadBig32(data + done), check);
            if (s != STATUS_SUCCESS) return s;
            done += 4;
        }
        // The second pass applies. A failing device memory write here can still come after
        // bootstrap words already written earlier in the range.
        Change apply{true, r.from, r.now, r.out, r.notes};
        uint32_t done = 0;
        while (done < count) {
            const uint32_t at = address + done;
            if (at < reg::BootstrapEnd) {
                Status s = WriteBootstrap(at, LoadBig32(data + done), apply);
                if (s != STATUS_SUCCESS) return s;
                done += 4;
                continue;
            }
            uint32_t n = MemoryRun(at, count - done);
            Status s = memory ? OutsideLock(r.held, [&] { return memory->Write(at, data + done, n); }) : Status(STATUS_INVALID_ADDRESS);
            if (s != STATUS_SUCCESS) return s;
            done += n;
        }
        return STATUS_SUCCESS;
    }

    // 0 when there is no memory or the whole range lies inside the bootstrap block; otherwise the
    // device memory's estimate, asked with the lock released.
    uint32_t MemoryWriteTime(std::unique_lock<std::mutex> &held, uint32_t address, uint32_t count)
    {
        if (!memory || uint64_t(address) + count <= reg::BootstrapEnd) return 0;
        return OutsideLock(held, [&] { return memory->WriteTime(address, count); });
    }

    // The controller must have enabled PENDING_ACK and must also want an answer to this command.
    bool PendingAsked(const Command &cmd) const
    {
        return (gvcpConfig & GVCPCFG_PENDING_ACK_ENABLE) && (cmd.header.flags & FLAG_ACK_REQUIRED);
    }

    // Announces a slow write, when the controller asked to be told; it is
    // kept alive from then on until it answers.
    void MaybePending(Request &r, uint32_t writeTime)
    {
        // Only a write that is expected to take longer than the pending timeout is announced. The
        // announced time is capped to the 16-bit field: 70000 ms is announced as 65535.
        if (writeTime <= config.pendingTimeoutMs || !PendingAsked(r.cmd)) return;
        const uint32_t announced = std::min<uint32_t>(writeTime, 0xFFFF);
        ++stats.pendingAcksIssued;
        r.Reply(PendingAck{uint16_t(announced)}.Encode(r.Id()));
        // The acknowledge leaves before the write starts; slowWrite then lets KeepWriteAlive
        // repeat it until Dispatch ends the command.
        slowWrite = SlowWrite{r.Id(), r.from, &r.out, announced, Clock::now()};
        r.out.SlowWriteBegan();
    }

    // Once half of the last announced time has passed, this sends another PENDING_ACK of
    // kKeepAliveMs. It returns when the next one is due: 4000 announced at t gives t+2000, and
    // from then on every 500 ms. It returns nothing when no write is slow.
    std::optional<Clock::time_point> KeepWriteAlive(Clock::time_point now)
    {
        if (!slowWrite) return std::nullopt;
        SlowWrite &w = *slowWrite;
        if (now - w.told >= std::chrono::milliseconds(w.announcedMs / 2)) {
            ++stats.pendingAcksIssued;
            w.out->SendControl(PendingAck{uint16_t(kKeepAliveMs)}.Encode(w.reqId), w.to);
            w.announcedMs = kKeepAliveMs;
            w.told = now;
        }
        return w.told + std::chrono::milliseconds(w.announcedMs / 2);
    }

    // ---- Commands as rows ------------------------------------------------------

    bool IsPrimary(const net::Endpoint &from) const { return primary && SameEndpoint(*primary, from); }

    // Reads are refused only to others while the primary holds exclusive access.
    bool MayRead(const net::Endpoint &from) const { return !(primary && (ccp & CCP_EXCLUSIVE) && !IsPrimary(from)); }

    // Writes need control; a controller without it may only take it.
    bool MayWrite(const net::Endpoint &from, const std::vector<uint32_t> &addresses) const
    {
        // Without a session, a write passes only if every word it touches is the privilege
        // register, which is how control is taken.
        if (IsPrimary(from)) return true;
        if (primary) return false;
        for (uint32_t a : addresses)
            if (a != reg::ControlChannelPrivilege) return false;
        return true;
    }

    Remembered *RememberedFor(const net::Endpoint &from)
    {
        for (Remembered &r : remembered)
            if (SameEndpoint(r.from, from)) return &r;
        return nullptr;
    }

    // An existing entry for this controller is overwritten in place; a new one goes to the back,
    // evicting the oldest at the limit.
    void Remember(const net::Endpoint &from, const uint8_t *data, size_t size, std::vector<Bytes> answers)
    {
        Remembered *r = RememberedFor(from);
        if (!r) {
            if (remembered.size() >= kRememberedControllers) remembered.pop_front();
            remembered.push_back(Remembered{});
            r = &remembered.back();
            r->from = from;
        }
        r->packet.assign(data, data + size);
        r->answers = std::move(answers);
        r->retries = 0;
    }

    void Handle(const uint8_t *data, size_t size, const net::Endpoint &from, Clock::time_point now,
                ServerOutput &out)
    {
        // An undecodable packet is dropped without an answer.
        auto cmd = DecodeCommand(data, size);
        if (!cmd) return;
        Notes notes;
        {
            std::unique_lock<std::mutex> held(lock);
            // Set before the retry check, so a replayed retry also keeps the session alive.
            if (IsPrimary(from)) lastHeard = now;
            // Commands with request id 0 are neither matched as retries nor remembered.
            if (cmd->header.reqId != 0) {
                Remembered *r = RememberedFor(from);
                // A retry is the same sender sending the same bytes; it gets the stored answers
                // again and the command is not run twice. `notes` is still empty at this point.
                if (r && r->packet.size() == size && std::equal(r->packet.begin(), r->packet.end(), data)) {
                    ++stats.retriesReceived;
                    stats.retriesReceivedMax = std::max(stats.retriesReceivedMax, ++r->retries);
                    for (const Bytes &b : r->answers) out.SendControl(b, from);
                    return;
                }
            }
            std::vector<Bytes> sent;
            Request request{held, *cmd, from, now, out, notes, sent};
            Dispatch(request);
            // Remembered even when nothing was answered, so that a retry of an unanswered command
            // is not run again.
            if (cmd->header.reqId != 0) Remember(from, data, size, std::move(sent));
        }
        // The notes run in the order they were queued, with the lock released, so a listener may
        // call back into Server.
        for (auto &note : notes) note();
    }

    // A command the server answers: its code, the counter that counts it,
    // the capability bit that announces it (0: none) and its handler.
    struct CommandRow {
        uint16_t command;
        uint64_t ServerStats::*counter;
        uint32_t capability;
        void (Impl::*serve)(Request &);
    };
    static const std::vector<CommandRow> &Commands();

    // slowWrite is reset when this returns, so KeepWriteAlive stops once the slow command has been
    // answered.
    void Dispatch(Request &r)
    {
        // A write announced slow is over once its command is.
        struct SlowWriteEnds {
            std::optional<SlowWrite> &slow;
            ~SlowWriteEnds() { slow.reset(); }
        } ends{slowWrite};
        for (const CommandRow &row : Commands()) {
            if (row.command != r.cmd.header.command) continue;
            ++(stats.*row.counter);
            (this->*row.serve)(r);
            return;
        }
        // Anything else is refused, and the controller learns so at once.
        if (r.WantsAck()) r.Reply(EncodeAck(uint16_t(r.cmd.header.command + 1), STATUS_NOT_IMPLEMENTED, r.Id(), {}));
    }

    // DISCOVERY is answered even without the acknowledge flag.
    void ServeDiscovery(Request &r) { r.Reply(EncodeDiscoveryAck(r.Id(), identity)); }

    // A FORCEIP for another MAC gets no answer; while a controller holds the session it is
    // refused.
    void ServeForceIp(Request &r)
    {
        auto f = ForceIp::Decode(r.cmd);
        if (!f || f->mac != identity.mac) return;  // for another device
        if (primary) {
            if (r.WantsAck()) r.Reply(EncodeEmptyAck(FORCEIP_ACK, r.Id(), STATUS_ACCESS_DENIED));
            return;
        }
        // An address of 0 restarts the configuration: the device keeps the one it has.
        Bytes ack = EncodeEmptyAck(FORCEIP_ACK, r.Id());
        // An address of 0 changes nothing and is only acknowledged.
        if (!f->ip) {
            if (r.WantsAck()) r.Reply(ack);
            return;
        }
        // The identity changes under the lock, but the transport moves only in the first note. The
        // second note sends the acknowledge after it, so the answer leaves from the new address;
        // it is still recorded in `sent` for retries.
        identity.ip = f->ip;
        identity.subnetMask = f->subnetMask;
        identity.gateway = f->gateway;
        // The transport moves first (without the lock: it sets the server's
        // addresses), then the acknowledge leaves from the new address.
        ServerOutput *o = &r.out;
        const uint32_t ip = f->ip;
        const net::Endpoint from = r.from;
        r.notes.push_back([o, ip] { o->ChangeAddress(ip); });
        if (r.WantsAck()) {
            r.notes.push_back([o, ack, from] { o->SendControl(ack, from); });
            r.sent.push_back(ack);
        }
        ServerListener *l = listener;
        const ForceIp given = *f;
        if (l) r.notes.push_back([l, given] { l->OnNetworkReset(given.ip, given.subnetMask, given.gateway); });
    }

    // An undecodable READREG is answered even without the acknowledge flag. The addresses are read
    // in order, and the first failure stops the loop, so the answer carries the values read so far
    // and that failure's status.
    void ServeReadReg(Request &r)
    {
        auto rr = ReadRegCmd::Decode(r.cmd);
        if (!rr) {
            r.Reply(EncodeAck(READREG_ACK, STATUS_INVALID_PARAMETER, r.Id(), {}));
            return;
        }
        ReadRegAck ack;
        Status status = MayRead(r.from) ? STATUS_SUCCESS : STATUS_ACCESS_DENIED;
        for (uint32_t a : rr->addresses) {
            if (status != STATUS_SUCCESS) break;
            if (a % 4) {
                status = STATUS_BAD_ALIGNMENT;
                break;
            }
            uint8_t word[4];
            status = ReadRange(r, a, 4, word, true);
            if (status == STATUS_SUCCESS) ack.values.push_back(LoadBig32(word));
        }
        r.Reply(ack.Encode(r.Id(), status));
    }

    // The expected time is the sum over all the writes, and it is announced only if the first
    // write is permitted at all.
    void ServeWriteReg(Request &r)
    {
        auto wr = WriteRegCmd::Decode(r.cmd);
        if (!wr) return r.Written(WRITEREG_ACK, 0, STATUS_INVALID_PARAMETER);
        uint32_t slowest = 0;
        for (const auto &w : wr->writes) slowest += MemoryWriteTime(r.held, w.first, 4);
        Status status = STATUS_SUCCESS;
        uint16_t index = 0;
        if (MayWrite(r.from, {wr->writes[0].first})) MaybePending(r, slowest);
        // Each write in turn: the first may take control for the others.
        for (const auto &w : wr->writes) {
            // Checked per write, because a first write to the privilege register makes the sender
            // primary for the writes after it.
            if (!MayWrite(r.from, {w.first})) status = STATUS_ACCESS_DENIED;
            else if (w.first % 4) status = STATUS_BAD_ALIGNMENT;
            if (status != STATUS_SUCCESS) break;
            uint8_t word[4];
            StoreBig32(word, w.second);
            status = WriteRange(r, w.first, word, 4);
            if (status == STATUS_SUCCESS) ++index;
        }
        r.Written(WRITEREG_ACK, index, status);
    }

    // Answered even when undecodable. The count must be a nonzero multiple of 4 no greater than
    // kMaxPayload - 4, which leaves room for the address field in the answer.
    void ServeReadMem(Request &r)
    {
        auto rm = ReadMemCmd::Decode(r.cmd);
        ReadMemAck ack;
        Status status = STATUS_SUCCESS;
        if (!rm) {
            status = STATUS_INVALID_PARAMETER;
        } else {
            ack.address = rm->address;
            if (!MayRead(r.from)) status = STATUS_ACCESS_DENIED;
            else if (rm->address % 4 || rm->count % 4) status = STATUS_BAD_ALIGNMENT;
            else if (rm->count == 0 || rm->count > kMaxPayload - 4) status = STATUS_INVALID_PARAMETER;
            else {
                ack.data.assign(rm->count, 0);
                status = ReadRange(r, rm->address, rm->count, ack.data.data(), false);
            }
        }
        // A failed read carries no data, even when part of the range was read.
        if (status != STATUS_SUCCESS) ack.data.clear();
        r.Reply(ack.Encode(r.Id(), status));
    }

    void ServeWriteMem(Request &r)
    {
        auto wm = WriteMemCmd::Decode(r.cmd);
        if (!wm) return r.Written(WRITEMEM_ACK, 0, STATUS_INVALID_PARAMETER);
        std::vector<uint32_t> addresses;
        // Each word's address, so that a sender without control can be let through only for a
        // write that touches nothing but the privilege register.
        for (uint32_t k = 0; k < wm->data.size(); k += 4) addresses.push_back(wm->address + k);
        Status status = STATUS_SUCCESS;
        if (!MayWrite(r.from, addresses)) status = STATUS_ACCESS_DENIED;
        else if (wm->address % 4) status = STATUS_BAD_ALIGNMENT;
        if (status == STATUS_SUCCESS) {
                MaybePending(r, MemoryWriteTime(r.held, wm->address, uint32_t(wm->data.size())));
            status = WriteRange(r, wm->address, wm->data.data(), uint32_t(wm->data.size()));
        }
        // Success reports the whole byte count; any failure reports 0, even after a partial write.
        uint16_t index = status == STATUS_SUCCESS ? uint16_t(wm->data.size()) : 0;
        r.Written(WRITEMEM_ACK, index, status);
    }

    // PACKETRESEND is never answered; a decoded request goes only to the listener, after
    // unlocking.
    void ServePacketResend(Request &r)
    {
        auto pr = PacketResendCmd::Decode(r.cmd);
        ServerListener *l = listener;
        if (pr && l) r.notes.push_back([l, request = *pr] { l->OnPacketResend(request); });
    }

    // A wrong device key, an undecodable packet, or no session without the unconditional bit each
    // drop the command silently.
    void ServeAction(Request &r)
    {
        auto ac = ActionCmd::Decode(r.cmd);
        // Actions need a controller unless it allowed them without one.
        if (!ac || ac->deviceKey != actionDeviceKey || (!primary && !(gvcpConfig & GVCPCFG_UNCONDITIONAL_ACTION)))
            return;
        bool fired = false;
        for (uint32_t k = 0; k < groups.size(); ++k) {
            Group &g = groups[k];
            // A group fires when its key is equal and its mask shares at least one bit with the
            // command's; several groups can fire at once.
            if (g.key != ac->groupKey || !(g.mask & ac->groupMask)) continue;
            ++g.fired;
            ++stats.actionsFired;
            fired = true;
            ServerListener *l = listener;
            auto time = ac->actionTime;
            if (l) r.notes.push_back([l, k, time] { l->OnAction(k, time); });
        }
        // Acknowledged only when at least one group fired.
        if (fired && r.WantsAck()) r.Reply(EncodeEmptyAck(ACTION_ACK, r.Id()));
    }

    // ---- The messaging channel -------------------------------------------------

    bool ChannelOpen() const { return mcp != 0 && mcda != 0; }

    // A transmission timeout of 0 falls back to the configured one.
    uint32_t MessageTimeout() const { return mctt ? mctt : config.messageTimeoutMs; }

    // Sends only when nothing is in flight, the queue has an event, and the channel is open. The
    // event is encoded once with a fresh id and moved into inFlight for retries.
    void SendNext(Clock::time_point now, ServerOutput &out)
    {
        if (inFlight || events.empty() || !ChannelOpen()) return;
        QueuedEvent e = std::move(events.front());
        events.pop_front();
        InFlight f;
        f.reqId = eventIds.Next();
        f.withData = e.withData;
        f.packet = e.withData ? e.eventData.Encode(f.reqId) : e.event.Encode(f.reqId);
        f.deadline = now + std::chrono::milliseconds(MessageTimeout());
        ++(e.withData ? stats.eventDatasIssued : stats.eventsIssued);
        out.SendMessage(f.packet, {mcda, uint16_t(mcp & 0xFFFF)});
        inFlight = std::move(f);
    }

    // Releases an expired session, then either resends the in-flight event or, with retries spent
    // or the channel closed, drops it.
    void Tick(Clock::time_point now, ServerOutput &out)
    {
        Notes notes;
        {
            std::lock_guard<std::mutex> held(lock);
            if (primary && !(gvcpConfig & GVCPCFG_HEARTBEAT_DISABLE) &&
                now - lastHeard > std::chrono::milliseconds(heartbeatTimeout))
                Release(true, notes);
            if (inFlight && now >= inFlight->deadline) {
                if (inFlight->retries < mcrc && ChannelOpen()) {
                    ++inFlight->retries;
                    ++stats.eventRetriesIssued;
                    stats.eventRetriesIssuedMax = std::max<uint64_t>(stats.eventRetriesIssuedMax, inFlight->retries);
                    inFlight->deadline = now + std::chrono::milliseconds(MessageTimeout());
                    out.SendMessage(inFlight->packet, {mcda, uint16_t(mcp & 0xFFFF)});
                } else {
                    inFlight.reset();  // given up: the controller is gone or deaf
                }
            }
            // Runs after the in-flight slot may have been freed, so the next event leaves in the
            // same tick.
            SendNext(now, out);
        }
        for (auto &note : notes) note();
    }

    // The earliest time Tick has work to do. An event waiting with nothing in flight is due at the
    // clock's epoch, that is at once. The slow write's time comes from KeepWriteAlive, not from
    // here.
    std::optional<Clock::time_point> NextDeadline() const
    {
        std::lock_guard<std::mutex> held(lock);
        std::optional<Clock::time_point> next;
        auto consider = [&](Clock::time_point t) {
            if (!next || t < *next) next = t;
        };
        if (primary && !(gvcpConfig & GVCPCFG_HEARTBEAT_DISABLE))
            consider(lastHeard + std::chrono::milliseconds(heartbeatTimeout) + std::chrono::milliseconds(1));
        if (inFlight) consider(inFlight->deadline);
        else if (!events.empty() && ChannelOpen()) consider(Clock::time_point{});  // at once
        return next;
    }
};

// ---- The tables ----------------------------------------------------------------

const std::vector<Server::Impl::Register> &Server::Impl::Registers()
{
    // A function-local static, built once on first use; identity rows come first, then control
    // rows, then channel and group rows.
    static const std::vector<Register> rows = [] {
        std::vector<Register> all = IdentityRegisters();
        for (const auto &more : {ControlRegisters(), ChannelRegisters()}) all.insert(all.end(), more.begin(), more.end());
        return all;
    }();
    return rows;
}

// The device, its addresses and texts.
std::vector<Server::Impl::Register> Server::Impl::IdentityRegisters()
{
    constexpr Per D = Per::Device;
    return {
        {D, reg::Version, 4, [](const Impl &s, At) -> uint32_t {
             // Major version in the high 16 bits and minor in the low.
             return uint32_t(s.identity.versionMajor) << 16 | s.identity.versionMinor;
         }, nullptr},
        {D, reg::DeviceMode, 4, [](const Impl &s, At) -> uint32_t { return s.identity.deviceMode; }, nullptr},
        {D, reg::MacHigh, 4, [](const Impl &s, At) -> uint32_t {
             // The first two MAC bytes are in the low half of MacHigh; MacLow holds the other four
             // in big-endian order.
             return uint32_t(s.identity.mac[0]) << 8 | s.identity.mac[1];
         }, nullptr},
        {D, reg::MacLow, 4, [](const Impl &s, At) -> uint32_t { return LoadBig32(s.identity.mac.data() + 2); }, nullptr},
        {D, reg::SupportedIPConfig, 4, [](const Impl &s, At) -> uint32_t { return s.identity.ipConfigOptions; }, nullptr},
        {D, reg::CurrentIPConfig, 4, [](const Impl &s, At) -> uint32_t { return s.identity.ipConfigCurrent; }, nullptr},
        {D, reg::CurrentIPAddress, 4, [](const Impl &s, At) -> uint32_t { return s.identity.ip; }, nullptr},
        {D, reg::CurrentSubnetMask, 4, [](const Impl &s, At) -> uint32_t { return s.identity.subnetMask; }, nullptr},
        {D, reg::CurrentDefaultGateway, 4, [](const Impl &s, At) -> uint32_t { return s.identity.gateway; }, nullptr},
        {D, reg::UserDefinedName, 16, [](const Impl &s, At a) -> uint32_t {
             return s.IdentityWord(reg::UserDefinedName + a.offset);
         }, [](Impl &s, At a, uint32_t v, Change &c) -> Status {
             if (!c.apply) return STATUS_SUCCESS;
             Bytes head = s.identity.Encode();
             StoreBig32(head.data() + reg::UserDefinedName + a.offset, v);
             s.identity.userDefinedName = gev::Reader(head.data() + reg::UserDefinedName, 16).Text(16);
             return STATUS_SUCCESS;
         }},
        {D, reg::ManufacturerName, reg::UserDefinedName - reg::ManufacturerName, [](const Impl &s, At a) -> uint32_t {
             return s.IdentityWord(reg::ManufacturerName + a.offset);
         }, nullptr},
        {D, reg::FirstURL, reg::UrlSize, [](const Impl &s, At a) { return UrlWord(s.firstUrl, a.offset); }, nullptr},
        {D, reg::SecondURL, reg::UrlSize, [](const Impl &s, At a) { return UrlWord(s.secondUrl, a.offset); }, nullptr},
        {D, reg::NumberOfNetworkInterfaces, 4, Fixed<1>, nullptr},
        {D, reg::PersistentIPAddress, 4, Get<&Impl::persistentIp>, Set<&Impl::persistentIp>},
        {D, reg::PersistentSubnetMask, 4, Get<&Impl::persistentMask>, Set<&Impl::persistentMask>},
        {D, reg::PersistentDefaultGateway, 4, Get<&Impl::persistentGateway>, Set<&Impl::persistentGateway>},
        {D, reg::LinkSpeed, 4, Fixed<1000>, nullptr},
    };
}

// The control channel, the messaging channel, the clock and the counts.
std::vector<Server::Impl::Register> Server::Impl::ControlRegisters()
{
    constexpr Per D = Per::Device;
    return {
        {D, reg::NumberOfMessageChannels, 4, Fixed<1>, nullptr},
        {D, reg::NumberOfStreamChannels, 4, [](const Impl &s, At) { return uint32_t(s.channels.size()); }, nullptr},
        {D, reg::NumberOfActionSignals, 4, [](const Impl &s, At) { return uint32_t(s.groups.size()); }, nullptr},
        {D, reg::ActionDeviceKey, 4, Get<&Impl::actionDeviceKey>, Set<&Impl::actionDeviceKey>},
        {D, reg::NumberOfActiveLinks, 4, Fixed<1>, nullptr},
        {D, reg::GVSPCapability, 4, Fixed<0>, nullptr},
        {D, reg::MessageChannelCapability, 4, Fixed<MCCAP_SOURCE_PORT>, nullptr},
        {D, reg::GVCPCapability, 4, [](const Impl &s, At) { return s.GvcpCapability(); }, nullptr},
        {D, reg::HeartbeatTimeout, 4, Get<&Impl::heartbeatTimeout>, [](Impl &s, At a, uint32_t v, Change &c) {
             // A write below the floor stores the floor: 50 becomes 100.
             return Set<&Impl::heartbeatTimeout>(s, a, std::max(v, kMinHeartbeatMs), c);
         }},
        {D, reg::TimestampTickFrequencyHigh, 4, Fixed<0>, nullptr},
        {D, reg::TimestampTickFrequencyLow, 4, Fixed<kTimestampFrequency>, nullptr},
        {D, reg::TimestampControl, 4, nullptr, [](Impl &s, At, uint32_t v, Change &c) -> Status {
             if (c.apply && (v & TIMESTAMP_RESET)) s.timestampBase = c.now;
             if (c.apply && (v & TIMESTAMP_LATCH)) s.latchedTimestamp = s.Timestamp(c.now);
             return STATUS_SUCCESS;
         }},
        {D, reg::TimestampValueHigh, 4, [](const Impl &s, At) { return uint32_t(s.latchedTimestamp >> 32); }, nullptr},
        {D, reg::TimestampValueLow, 4, [](const Impl &s, At) { return uint32_t(s.latchedTimestamp); }, nullptr},
        {D, reg::DiscoveryAckDelay, 4, Fixed<0>, nullptr},
        {D, reg::GVCPConfiguration, 4, Get<&Impl::gvcpConfig>,
         Set<&Impl::gvcpConfig, GVCPCFG_HEARTBEAT_DISABLE | GVCPCFG_PENDING_ACK_ENABLE | GVCPCFG_UNCONDITIONAL_ACTION>},
        {D, reg::PendingTimeout, 4, [](const Impl &s, At) { return s.config.pendingTimeoutMs; }, nullptr},
        {D, reg::GVSPConfiguration, 4, Get<&Impl::gvspConfig>, Set<&Impl::gvspConfig, 0x40000000>},
        {D, reg::ControlChannelPrivilege, 4, Get<&Impl::ccp>, [](Impl &s, At, uint32_t v, Change &c) {
             return s.WritePrivilege(v, c);
         }},
        {D, reg::PrimaryApplicationPort, 4, [](const Impl &s, At) -> uint32_t {
             // The primary's port, or 0 without a session.
             return s.primary ? s.primary->port : 0;
         }, nullptr},
        {D, reg::PrimaryApplicationIPAddress, 4, [](const Impl &s, At) { return s.primary ? s.primary->ip : 0; }, nullptr},
        {D, reg::MessageChannelPort, 4, Get<&Impl::mcp>, [](Impl &s, At a, uint32_t v, Change &c) -> Status {
             // One network interface: its index (bits 16-19) must be 0.
             if (v & 0xFFFF0000) return STATUS_INVALID_PARAMETER;
             // Closing the channel with a port of 0 drops the queued and in-flight events at once.
             if (c.apply && !v) {
                 s.events.clear();
                 s.inFlight.reset();
             }
             return Set<&Impl::mcp>(s, a, v, c);
         }},
        {D, reg::MessageChannelDestination, 4, Get<&Impl::mcda>, Set<&Impl::mcda>},
        {D, reg::MessageChannelTransmissionTimeout, 4, Get<&Impl::mctt>, Set<&Impl::mctt>},
        {D, reg::MessageChannelRetryCount, 4, Get<&Impl::mcrc>, Set<&Impl::mcrc>},
        {D, reg::MessageChannelSourcePort, 4, [](const Impl &s, At) -> uint32_t { return s.mcsp; }, nullptr},
    };
}

// Those of each stream channel and each action group.
std::vector<Server::Impl::Register> Server::Impl::ChannelRegisters()
{
    constexpr Per C = Per::Channel, G = Per::Group;
    return {
        {C, reg::StreamChannelPort0, 4, GetChannel<&Channel::port>, [](Impl &s, At a, uint32_t v, Change &c) -> Status {
             if (v & 0xFFFF0000) return STATUS_INVALID_PARAMETER;
             return SetChannel<&Channel::port>(s, a, v, c);
         }},
        {C, reg::StreamChannelPacketSize0, 4, GetChannel<&Channel::packetSize>, [](Impl &s, At a, uint32_t v, Change &c) {
             // The fire bit is not stored, and the test packet uses the size just set: writing the
             // fire bit with 1400 stores 1400 and sends 1400 minus the header.
             const Status kept = SetChannel<&Channel::packetSize, SCPS_DO_NOT_FRAGMENT | SCPS_SIZE_MASK>(s, a, v, c);
             if (c.apply && (v & SCPS_FIRE_TEST_PACKET)) s.SendTestPacket(a.index, c.out);
             return kept;
         }},
        {C, reg::StreamChannelPacketDelay0, 4, GetChannel<&Channel::delay>, SetChannel<&Channel::delay>},
        {C, reg::StreamChannelDestination0, 4, GetChannel<&Channel::destination>, SetChannel<&Channel::destination>},
        {C, reg::StreamChannelSourcePort0, 4, [](const Impl &s, At a) -> uint32_t {
             return s.channels[a.index].sourcePort;
         }, nullptr},
        {C, reg::StreamChannelCapability0, 4, [](const Impl &s, At a) -> uint32_t {
             const auto &capabilities = s.config.streamCapabilities;
             return SCCAP_SOURCE_PORT | (a.index < capabilities.size() ? capabilities[a.index] : 0);
         }, nullptr},
        {C, reg::StreamChannelConfiguration0, 4, GetChannel<&Channel::config>, SetChannel<&Channel::config>},
        // The rest of a channel's block: no registers, none written.
        {C, reg::StreamChannelPort0, reg::StreamChannelStride, nullptr, nullptr},
        {G, reg::ActionGroupKey0, 4, [](const Impl &s, At a) { return s.groups[a.index].key; },
         [](Impl &s, At a, uint32_t v, Change &c) -> Status {
             if (c.apply) s.groups[a.index].key = v;
             return STATUS_SUCCESS;
         }},
        {G, reg::ActionGroupMask0, 4, [](const Impl &s, At a) { return s.groups[a.index].mask; },
         [](Impl &s, At a, uint32_t v, Change &c) -> Status {
             if (c.apply) s.groups[a.index].mask = v;
             return STATUS_SUCCESS;
         }},
    };
}

// Each served command with its counter, its capability bit and its handler; Dispatch bumps the
// counter before calling the handler.
const std::vector<Server::Impl::CommandRow> &Server::Impl::Commands()
{
    static const std::vector<CommandRow> rows = {
        {DISCOVERY_CMD, &ServerStats::discoveriesReceived, 0, &Impl::ServeDiscovery},
        {FORCEIP_CMD, &ServerStats::forceIpsReceived, 0, &Impl::ServeForceIp},
        {READREG_CMD, &ServerStats::readRegsReceived, 0, &Impl::ServeReadReg},
        {WRITEREG_CMD, &ServerStats::writeRegsReceived, 0, &Impl::ServeWriteReg},
        {READMEM_CMD, &ServerStats::readMemsReceived, 0, &Impl::ServeReadMem},
        {WRITEMEM_CMD, &ServerStats::writeMemsReceived, GVCPCAP_WRITEMEM, &Impl::ServeWriteMem},
        {PACKETRESEND_CMD, &ServerStats::packetResendRequestsReceived, GVCPCAP_PACKETRESEND, &Impl::ServePacketResend},
        {ACTION_CMD, &ServerStats::actionCommandsReceived, GVCPCAP_ACTION, &Impl::ServeAction},
    };
    return rows;
}

Server::Server(ServerConfig config, DeviceMemory *memory, ServerListener *listener)
    : mImpl(std::make_unique<Impl>(std::move(config), memory, listener))
{
}

Server::~Server() = default;

void Server::SetAddress(uint32_t ip)
{
    std::lock_guard<std::mutex> held(mImpl->lock);
    DeviceIdentity &id = mImpl->identity;
    id.ip = ip;
    if (id.subnetMask == 0) id.subnetMask = (ip >> 24) == 127 ? 0xFF000000u : 0xFFFFFF00u;
}

// Copies only these five texts; the name, MAC and addresses stay as they are.
void Server::SetIdentityTexts(const DeviceIdentity &identity)
{
    std::lock_guard<std::mutex> held(mImpl->lock);
    DeviceIdentity &id = mImpl->identity;
    id.manufacturerName = identity.manufacturerName;
    id.modelName = identity.modelName;
    id.deviceVersion = identity.deviceVersion;
    id.manufacturerInfo = identity.manufacturerInfo;
    id.serialNumber = identity.serialNumber;
}

void Server::SetDescription(const Bytes &description)
{
    std::lock_guard<std::mutex> held(mImpl->lock);
    mImpl->UseDescription(description);
}

bool Server::MessageChannelOpen() const
{
    std::lock_guard<std::mutex> held(mImpl->lock);
    return mImpl->ChannelOpen();
}

// Empty unless both the port and the destination are set.
std::optional<net::Endpoint> Server::MessageDestination() const
{
    std::lock_guard<std::mutex> held(mImpl->lock);
    if (!mImpl->ChannelOpen()) return std::nullopt;
    return net::Endpoint{mImpl->mcda, uint16_t(mImpl->mcp & 0xFFFF)};
}

void Server::SetMessageSourcePort(uint16_t port)
{
    std::lock_guard<std::mutex> held(mImpl->lock);
    mImpl->mcsp = port;
}

// An index past the last channel is ignored.
void Server::SetStreamSourcePort(uint32_t channel, uint16_t port)
{
    std::lock_guard<std::mutex> held(mImpl->lock);
    if (channel < mImpl->channels.size()) mImpl->channels[channel].sourcePort = port;
}

void Server::Handle(const uint8_t *data, size_t size, const net::Endpoint &from, Clock::time_point now,
                    ServerOutput &out)
{
    mImpl->Handle(data, size, from, now, out);
}

// Only an acknowledge with the in-flight id and the answer code that matches its kind frees the
// slot; the next queued event is then sent at once.
void Server::HandleMessageAck(const uint8_t *data, size_t size, Clock::time_point now, ServerOutput &out)
{
    auto ack = DecodeAck(data, size);
    if (!ack) return;
    std::lock_guard<std::mutex> held(mImpl->lock);
    auto &f = mImpl->inFlight;
    const uint16_t expected = f && f->withData ? EVENTDATA_ACK : EVENT_ACK;
    if (!f || ack->header.ackId != f->reqId || ack->header.answer != expected) return;
    f.reset();
    mImpl->SendNext(now, out);
}

void Server::Tick(Clock::time_point now, ServerOutput &out)
{
    mImpl->Tick(now, out);
}

std::optional<Clock::time_point> Server::NextDeadline() const
{
    return mImpl->NextDeadline();
}

// Its result tells the caller when to call again; nothing means no write is slow.
std::optional<Clock::time_point> Server::KeepWriteAlive(Clock::time_point now)
{
    std::lock_guard<std::mutex> held(mImpl->lock);
    return mImpl->KeepWriteAlive(now);
}

// Refused while the messaging channel is closed. Data is cut to what fits one packet beside the
// event fields, 24 bytes of them with an extended id and 16 without. A full queue loses its oldest
// event.
bool Server::PostEvent(const Event &event, const Bytes *data, bool extendedId)
{
    std::lock_guard<std::mutex> held(mImpl->lock);
    if (!mImpl->ChannelOpen()) return false;
    Impl::QueuedEvent e;
    e.withData = data != nullptr;
    if (data) {
        e.eventData.extendedId = extendedId;
        e.eventData.event = event;
        // What fits one packet after the event's own fields.
        size_t room = kMaxPayload - (extendedId ? 24 : 16);
        e.eventData.data.assign(data->begin(), data->begin() + std::min(room, data->size()));
    } else {
        e.event.extendedId = extendedId;
        e.event.events.push_back(event);
    }
    if (mImpl->events.size() >= mImpl->config.messageQueueLimit) mImpl->events.pop_front();
    mImpl->events.push_back(std::move(e));
    return true;
}

// Counts the in-flight event too, so the total drops only once an event is acknowledged or given
// up.
size_t Server::PendingEvents() const
{
    std::lock_guard<std::mutex> held(mImpl->lock);
    return mImpl->events.size() + (mImpl->inFlight ? 1 : 0);
}

DeviceIdentity Server::Identity() const
{
    std::lock_guard<std::mutex> held(mImpl->lock);
    return mImpl->identity;
}

Access Server::GetAccess() const
{
    std::lock_guard<std::mutex> held(mImpl->lock);
    return mImpl->GetAccess();
}

std::optional<net::Endpoint> Server::Controller() const
{
    std::lock_guard<std::mutex> held(mImpl->lock);
    return mImpl->primary;
}

StreamChannel Server::GetStreamChannel(uint32_t channel) const
{
    std::lock_guard<std::mutex> held(mImpl->lock);
    if (channel >= mImpl->channels.size()) return StreamChannel{};
    return mImpl->ChannelView(mImpl->channels[channel]);
}

uint32_t Server::StreamChannelCount() const
{
    std::lock_guard<std::mutex> held(mImpl->lock);
    return uint32_t(mImpl->channels.size());
}

uint64_t Server::Timestamp(Clock::time_point now) const
{
    std::lock_guard<std::mutex> held(mImpl->lock);
    return mImpl->Timestamp(now);
}

ServerStats Server::Stats() const
{
    std::lock_guard<std::mutex> held(mImpl->lock);
    return mImpl->stats;
}

void Server::ResetStats()
{
    std::lock_guard<std::mutex> held(mImpl->lock);
    mImpl->stats = ServerStats{};
}

// 0 for a signal past the last group.
uint64_t Server::ActionCount(uint32_t signal) const
{
    std::lock_guard<std::mutex> held(mImpl->lock);
    return signal < mImpl->groups.size() ? mImpl->groups[signal].fired : 0;
}

namespace {

// An output that keeps the control answers and drops messages, for Answer.
class Collect : public ServerOutput
{
public:
    std::vector<Bytes> control;
    void SendControl(const Bytes &packet, const net::Endpoint &) override { control.push_back(packet); }
    void SendMessage(const Bytes &, const net::Endpoint &) override {}
};

} // namespace

// Runs a command as Handle does and returns the control answers in the order sent. Notes still run
// before Handle returns, so listener callbacks fire and an answer sent through a note, such as
// FORCEIP's, is collected too.
std::vector<Bytes> Server::Answer(const uint8_t *data, size_t size, const net::Endpoint &from, Clock::time_point now)
{
    Collect out;
    Handle(data, size, from, now, out);
    return out.control;
}

} // namespace gvcpserver
} // namespace tarn
