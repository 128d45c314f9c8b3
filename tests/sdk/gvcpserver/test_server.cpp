/*
 * Tests the GVCP device server in two ways. In process, a Device joins a Server to a Ram memory
 * model and a Recorder that keeps every packet and listener call; tests drive it with encoded
 * commands and a clock moved by hand. Over sockets, a UdpServer is started on loopback addresses
 * and Controller sockets talk to it. The Device helpers give each command a fresh request id,
 * decode each acknowledge sent back to the caller's port, and call Tick after each time step, so
 * heartbeat, pending-ack and event retries run to a fixed schedule. The socket tests run only when
 * TARN_IN_NETNS is set.
 */
#include "gvcpserver/udp_server.h"
#include "softdevice/model/statistics.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <thread>

using namespace tarn::gvcp;
using namespace tarn::gvcpserver;
using tarn::net::Endpoint;
using std::chrono::milliseconds;

namespace {

// Two controllers on different loopback addresses and ports; notes tell them apart by port, and
// access checks tell them apart by endpoint.
const Endpoint kA{0x7F000001, 5001};
const Endpoint kB{0x7F000002, 5002};
// Start of the Ram model's window; reads and writes at these addresses reach Ram's bytes.
const uint32_t kRam = 0x20000;
// 0x100 bytes into the window; writes that cover this address report Ram::slowMs as their time.
const uint32_t kSlow = 0x20100;

// Registers of the device's own: a block of memory that counts its writes.
class Ram : public DeviceMemory
{
public:
    // Number of successful Write calls per start address, not per byte; tests use it to show that
    // a write ran once or not at all.
    std::map<uint32_t, uint32_t> writes;  // address -> count
    // Holds kRam up to kRam + 0x1000. Registers are read from it big-endian, so bytes[4] = 0xAB
    // reads at kRam + 4 as 0xAB000000.
    uint8_t bytes[0x1000] = {};
    // Time reported for writes that cover kSlow; 0 keeps every write fast.
    uint32_t slowMs = 0;

    Status Read(uint32_t address, uint8_t *data, uint32_t count) override
    {
        // Refuses anything outside the window. The sum is taken in 64 bits so a large count cannot
        // wrap past the check; kRam + 0xFFC with count 8 gives 0x1004, which is over 0x1000.
        if (address < kRam || address - kRam + uint64_t(count) > sizeof bytes) return STATUS_INVALID_ADDRESS;
        std::memcpy(data, bytes + (address - kRam), count);
        return STATUS_SUCCESS;
    }
    Status Write(uint32_t address, const uint8_t *data, uint32_t count) override
    {
        if (address < kRam || address - kRam + uint64_t(count) > sizeof bytes) return STATUS_INVALID_ADDRESS;
        std::memcpy(bytes + (address - kRam), data, count);
        // Counted only after the bounds check has passed and the bytes are copied.
        ++writes[address];
        return STATUS_SUCCESS;
    }
    uint32_t WriteTime(uint32_t address, uint32_t count) override
    {
        // True when [address, address + count) covers kSlow. kSlow - 4 with 12 bytes gives 4 < 12,
        // so the write is slow; kRam with 8 bytes gives 0x100, which is not below 8, so it is
        // fast. The first test keeps the subtraction from wrapping for addresses above kSlow.
        return address <= kSlow && kSlow - address < count ? slowMs : 0;
    }
};

// One packet the server handed to its output, with its destination.
struct Sent {
    Bytes packet;
    Endpoint to;
};

// Serves as both the server's output and its listener, keeping everything in arrival order so
// tests can compare whole sequences.
class Recorder : public ServerOutput, public ServerListener
{
public:
    // Packets by path: control acknowledges, message-channel events, and GVSP test packets.
    std::vector<Sent> control, messages, tests;
    std::vector<uint32_t> addresses;
    std::vector<std::string> notes;
    std::vector<uint32_t> configurations;  // of each channel note

    void SendControl(const Bytes &p, const Endpoint &to) override { control.push_back({p, to}); }
    void SendMessage(const Bytes &p, const Endpoint &to) override { messages.push_back({p, to}); }
    // Only the requested size is kept, as zero bytes; the other arguments are dropped.
    void SendTestPacket(uint32_t, size_t size, bool, const Endpoint &to) override { tests.push_back({Bytes(size), to}); }
    void ChangeAddress(uint32_t ip) override { addresses.push_back(ip); }

    void OnControlTaken(const Endpoint &c, Access a) override
    {
        // Notes read 'taken <port> <access as int>', for example 'taken 5001 2' when kA takes
        // control.
        notes.push_back("taken " + std::to_string(c.port) + " " + std::to_string(int(a)));
    }
    void OnControlReleased(bool expired) override { notes.push_back(expired ? "expired" : "released"); }
    void OnNetworkReset(uint32_t ip, uint32_t, uint32_t) override { notes.push_back("reset " + FormatIPv4(ip)); }
    void OnStreamChannel(uint32_t n, const StreamChannel &c) override
    {
        // Destinations go into the text note, while configurations go into their own list, one
        // entry per channel note.
        notes.push_back("channel " + std::to_string(n) + " " + FormatIPv4(c.destination.ip) + ":" +
                        std::to_string(c.destination.port));
        configurations.push_back(c.configuration);
    }
    void OnAction(uint32_t signal, std::optional<uint64_t>) override { notes.push_back("action " + std::to_string(signal)); }
};

// Builds an identity and a six-byte description at 0x30000 that the bootstrap test reads back. The
// MAC ends in 9, so FORCEIP tests must use it to be answered.
ServerConfig Config()
{
    ServerConfig c;
    c.identity.mac = {2, 0, 0, 0, 0, 9};
    c.identity.manufacturerName = "tarn";
    c.identity.modelName = "Unit";
    c.identity.serialNumber = "S9";
    c.identity.ip = 0x7F000009;
    c.description = Bytes{'<', 'x', 'm', 'l', '/', '>'};
    c.descriptionName = "unit.xml";
    c.descriptionAddress = 0x30000;
    return c;
}

// A server on a clock of its own, with what it sent and told.
struct Device {
    // ram and rec are declared before server, so they are built before the server's constructor
    // takes their addresses and destroyed after it.
    Ram ram;
    Recorder rec;
    Server server;
    // Fixed start one hour past the clock's epoch; time moves only through Advance, so deadlines
    // can be compared exactly.
    Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
    // Each helper command takes a fresh id, because a repeat of the same id and bytes from the
    // same endpoint is answered as a retry and not carried out again.
    uint16_t nextId = 1;

    explicit Device(ServerConfig c = Config()) : server(std::move(c), &ram, &rec) {}

    // Sends a command and returns the acknowledges it produced.
    std::vector<Ack> Send(const Bytes &cmd, const Endpoint &from = kA)
    {
        // Only acknowledges produced by this call are returned; earlier ones stay in rec.control.
        size_t before = rec.control.size();
        server.Handle(cmd.data(), cmd.size(), from, now, rec);
        std::vector<Ack> out;
        for (size_t k = before; k < rec.control.size(); ++k) {
            // Every answer must go back to the port the command came from.
            EXPECT_EQ(rec.control[k].to.port, from.port);
            auto ack = DecodeAck(rec.control[k].packet.data(), rec.control[k].packet.size());
            EXPECT_TRUE(ack);
            if (ack) out.push_back(*ack);
        }
        return out;
    }
    Status Write(uint32_t address, uint32_t value, const Endpoint &from = kA)
    {
        auto acks = Send(WriteRegCmd{{{address, value}}}.Encode(nextId++), from);
        // Returns 0xFFFF when no acknowledge came; when there are several, the last one's status
        // is used.
        return acks.empty() ? 0xFFFF : acks.back().header.status;
    }
    std::pair<Status, uint32_t> Read(uint32_t address, const Endpoint &from = kA)
    {
        auto acks = Send(ReadRegCmd{{address}}.Encode(nextId++), from);
        // Anything but exactly one acknowledge gives {0xFFFF, 0}; a failed decode or a wrong value
        // count gives 0 as the value.
        if (acks.size() != 1) return {0xFFFF, 0};
        auto values = ReadRegAck::Decode(acks[0]);
        return {acks[0].header.status, values && values->values.size() == 1 ? values->values[0] : 0};
    }
    void Advance(int ms)
    {
        now += milliseconds(ms);
        // Tick runs after the clock moves, so heartbeat expiry, event retries and pending
        // announcements happen at the new time.
        server.Tick(now, rec);
    }
};

} // namespace

TEST(GvcpServer, BootstrapRegistersDescribeTheDeviceAndItsDescription)
{
    Device d;
    // Version is checked for both status and value (0x00020000); the other reads check only
    // values.
    EXPECT_EQ(d.Read(reg::Version), std::make_pair(Status(STATUS_SUCCESS), 0x00020000u));
    EXPECT_EQ(d.Read(reg::MacLow).second, 0x00000009u);
    EXPECT_EQ(d.Read(reg::CurrentIPAddress).second, 0x7F000009u);
    EXPECT_EQ(d.Read(reg::HeartbeatTimeout).second, 3000u);
    uint32_t caps = d.Read(reg::GVCPCapability).second;
    EXPECT_TRUE(caps & GVCPCAP_PENDING_ACK);
    EXPECT_TRUE(caps & GVCPCAP_EVENTDATA);
    EXPECT_TRUE(caps & GVCPCAP_WRITEMEM);

    // The first URL names the description file, its address in hex and its length in bytes, here
    // 6.
    auto url = d.Send(ReadMemCmd{reg::FirstURL, 32}.Encode(9));
    ASSERT_EQ(url.size(), 1u);
    auto text = ReadMemAck::Decode(url[0]);
    ASSERT_TRUE(text);
    EXPECT_STREQ(reinterpret_cast<const char *>(text->data.data()), "Local:unit.xml;30000;6");

    // The description: its bytes, then zeros to the end of the last register.
    auto xml = d.Send(ReadMemCmd{0x30000, 8}.Encode(10));
    // The six description bytes are followed by two zeros that fill the second 4-byte word; 12
    // bytes would reach a third word past the description and are refused.
    ASSERT_EQ(xml[0].header.status, STATUS_SUCCESS);
    EXPECT_EQ(ReadMemAck::Decode(xml[0])->data, (Bytes{'<', 'x', 'm', 'l', '/', '>', 0, 0}));
    EXPECT_EQ(d.Send(ReadMemCmd{0x30000, 12}.Encode(11))[0].header.status, STATUS_INVALID_ADDRESS);

    // Registers of the model, read in one request with a bootstrap one.
    d.ram.bytes[4] = 0xAB;
    // One READREG can mix a bootstrap register and a model register; with bytes[4] = 0xAB the
    // model word reads big-endian as 0xAB000000.
    auto both = d.Send(ReadRegCmd{{reg::Version, kRam + 4}}.Encode(12));
    EXPECT_EQ(ReadRegAck::Decode(both[0])->values, (std::vector<uint32_t>{0x00020000, 0xAB000000}));
}

TEST(GvcpServer, RefusesBadRequestsWithTheirStatus)
{
    Device d;
    // Control is taken first so the write cases fail for their own reason and not for lack of
    // access.
    ASSERT_EQ(d.Write(reg::ControlChannelPrivilege, CCP_CONTROL), STATUS_SUCCESS);
    struct Case {
        Bytes cmd;
        Status status;
    } cases[] = {
        {ReadRegCmd{{0x2}}.Encode(101), STATUS_BAD_ALIGNMENT},
        {ReadRegCmd{{0x0, 0xFFFFFFFC}}.Encode(102), STATUS_INVALID_ADDRESS},
        {ReadRegCmd{{0x0018}}.Encode(103), STATUS_INVALID_ADDRESS},  // reserved bootstrap word
        {ReadMemCmd{0x2, 4}.Encode(104), STATUS_BAD_ALIGNMENT},
        {ReadMemCmd{0x0, 6}.Encode(105), STATUS_BAD_ALIGNMENT},
        {ReadMemCmd{0xFFFFFFFC, 8}.Encode(106), STATUS_INVALID_ADDRESS},
        {ReadMemCmd{0, 0}.Encode(107), STATUS_INVALID_PARAMETER},
        {ReadMemCmd{0, 540}.Encode(108), STATUS_INVALID_PARAMETER},
        {WriteRegCmd{{{reg::Version, 1}}}.Encode(109), STATUS_WRITE_PROTECT},
        {WriteRegCmd{{{0x30000, 1}}}.Encode(110), STATUS_WRITE_PROTECT},
        {WriteRegCmd{{{0x40000, 1}}}.Encode(111), STATUS_INVALID_ADDRESS},
        {WriteRegCmd{{{kRam + 2, 1}}}.Encode(112), STATUS_BAD_ALIGNMENT},
        {WriteRegCmd{{{reg::MessageChannelPort, 0x10000}}}.Encode(113), STATUS_INVALID_PARAMETER},
        {EncodeCommand(0x0050, FLAG_ACK_REQUIRED, 114, {}), STATUS_NOT_IMPLEMENTED},
        {WriteMemCmd{kRam, Bytes(6, 1)}.Encode(115), STATUS_INVALID_PARAMETER},
        {WriteMemCmd{kRam, Bytes(3, 1)}.Encode(116), STATUS_INVALID_PARAMETER},
    };
    // Each case expects one acknowledge carrying its status; the ack id printed on failure names
    // the case.
    for (const Case &c : cases) {
        auto acks = d.Send(c.cmd);
        ASSERT_EQ(acks.size(), 1u);
        EXPECT_EQ(acks[0].header.status, c.status) << "request " << acks[0].header.ackId;
    }
    // No refused case may reach the model, including the WRITEMEMs whose lengths are not whole
    // words.
    EXPECT_TRUE(d.ram.writes.empty());
    // The largest reads and writes one packet carries are taken whole.
    auto largest = d.Send(ReadMemCmd{kRam, uint16_t(kMaxPayload - 4)}.Encode(117));
    ASSERT_EQ(largest.size(), 1u);
    EXPECT_EQ(largest[0].header.status, STATUS_SUCCESS);
    EXPECT_EQ(ReadMemAck::Decode(largest[0])->data.size(), kMaxPayload - 4);
    largest = d.Send(WriteMemCmd{kRam + 0x100, Bytes(kMaxPayload - 4, 7)}.Encode(118));
    ASSERT_EQ(largest.size(), 1u);
    EXPECT_EQ(largest[0].header.status, STATUS_SUCCESS);
    // The last byte written, at offset 0x100 + kMaxPayload - 5, shows that the whole block
    // arrived.
    EXPECT_EQ(d.ram.bytes[0x100 + kMaxPayload - 5], 7);
    // Cleared so the partial WRITEREG below is judged only by its own writes.
    d.ram.writes.clear();
    // A WRITEREG stops at its first failure and says how far it got.
    auto partial = d.Send(WriteRegCmd{{{kRam, 1}, {kRam + 4, 2}, {0x40000, 3}, {kRam + 8, 4}}}.Encode(120));
    // The third pair, at 0x40000, lies outside every region. Index 2 means pairs 0 and 1 were
    // written and pair 3 was never tried, as the missing count for kRam + 8 confirms.
    EXPECT_EQ(partial[0].header.status, STATUS_INVALID_ADDRESS);
    EXPECT_EQ(WriteAck::Decode(partial[0])->index, 2);
    EXPECT_EQ(d.ram.writes.count(kRam + 8), 0u);
}

TEST(GvcpServer, OneControllerAtATimeAndExclusiveAccessHidesTheDevice)
{
    Device d;
    // Without control nothing but the privilege register may be written.
    EXPECT_EQ(d.Write(kRam, 1), STATUS_ACCESS_DENIED);
    // Control is taken by writing the privilege register; the server then shows the writer's
    // address and port in the primary application registers.
    EXPECT_EQ(d.Write(reg::ControlChannelPrivilege, CCP_CONTROL), STATUS_SUCCESS);
    EXPECT_EQ(d.server.GetAccess(), Access::Control);
    EXPECT_EQ(d.Read(reg::PrimaryApplicationPort).second, kA.port);
    EXPECT_EQ(d.Read(reg::PrimaryApplicationIPAddress).second, kA.ip);
    EXPECT_EQ(d.Write(kRam, 1), STATUS_SUCCESS);

    // Another controller may read, not write, and cannot take control.
    EXPECT_EQ(d.Read(kRam, kB).first, STATUS_SUCCESS);
    // kB's read succeeded, but its writes and its attempt to take control are refused.
    EXPECT_EQ(d.Write(kRam, 2, kB), STATUS_ACCESS_DENIED);
    EXPECT_EQ(d.Write(reg::ControlChannelPrivilege, CCP_CONTROL, kB), STATUS_ACCESS_DENIED);
    // Same address, other port: another application.
    EXPECT_EQ(d.Write(kRam, 2, Endpoint{kA.ip, uint16_t(kA.port + 1)}), STATUS_ACCESS_DENIED);

    // Exclusive: the other cannot even read.
    EXPECT_EQ(d.Write(reg::ControlChannelPrivilege, CCP_EXCLUSIVE), STATUS_SUCCESS);
    // Under exclusive access kB cannot read either, whether by READREG or by READMEM.
    EXPECT_EQ(d.server.GetAccess(), Access::Exclusive);
    EXPECT_EQ(d.Read(kRam, kB).first, STATUS_ACCESS_DENIED);
    EXPECT_EQ(d.Send(ReadMemCmd{0, 8}.Encode(50), kB)[0].header.status, STATUS_ACCESS_DENIED);
    // Discovery always answers.
    EXPECT_EQ(d.Send(EncodeDiscoveryCmd(51), kB).size(), 1u);

    // Released, the other takes it.
    EXPECT_EQ(d.Write(reg::ControlChannelPrivilege, 0), STATUS_SUCCESS);
    // Writing 0 to the privilege register gives up control, and Controller() then reports none.
    EXPECT_FALSE(d.server.Controller());
    EXPECT_EQ(d.Write(reg::ControlChannelPrivilege, CCP_CONTROL, kB), STATUS_SUCCESS);
    EXPECT_EQ(d.Write(kRam, 3, kA), STATUS_ACCESS_DENIED);
    // The notes show kA taking control with access 2, giving it up, then kB taking it, which
    // matches two sessions opened and one closed.
    EXPECT_EQ(d.rec.notes, (std::vector<std::string>{"taken 5001 2", "released", "taken 5002 2"}));
    auto s = d.server.Stats();
    EXPECT_EQ(s.sessionsOpened, 2u);
    EXPECT_EQ(s.sessionsClosed, 1u);
}

TEST(GvcpServer, HeartbeatExpiryReleasesControlAndClosesChannels)
{
    Device d;
    // Both channels are opened so expiry can be seen closing them; the notes are then cleared so
    // only what expiry reports remains.
    ASSERT_EQ(d.Write(reg::ControlChannelPrivilege, CCP_CONTROL), STATUS_SUCCESS);
    ASSERT_EQ(d.Write(reg::MessageChannelDestination, kA.ip), STATUS_SUCCESS);
    ASSERT_EQ(d.Write(reg::MessageChannelPort, 6000), STATUS_SUCCESS);
    ASSERT_EQ(d.Write(reg::StreamChannelDestination0, kA.ip), STATUS_SUCCESS);
    ASSERT_EQ(d.Write(reg::StreamChannelPort0, 7000), STATUS_SUCCESS);
    d.rec.notes.clear();

    // Any command from the controller keeps it: a read at 2.9 s, another at 5.8 s.
    d.Advance(2900);
    // The read at 2.9 s renews the heartbeat; at 5.8 s only 2.9 s have passed since then.
    d.Read(reg::Version);
    d.Advance(2900);
    EXPECT_TRUE(d.server.Controller());
    // A command of another application does not.
    d.Read(reg::Version, kB);
    ASSERT_TRUE(d.server.NextDeadline());
    // The deadline is the controller's last command plus 3001 ms, one past the 3000 ms time-out,
    // so kB's read at 5.8 s did not move it.
    EXPECT_EQ(*d.server.NextDeadline(), d.now - milliseconds(2900) + milliseconds(3001));
    // 2999 ms have passed since the last command, so control is still held.
    d.Advance(99);
    EXPECT_TRUE(d.server.Controller());
    // At 3001 ms control has expired.
    d.Advance(2);
    EXPECT_FALSE(d.server.Controller());
    // Expiry clears the privilege, the message channel port and the stream destination, and
    // PostEvent then fails for lack of a message channel.
    EXPECT_EQ(d.Read(reg::ControlChannelPrivilege).second, 0u);
    EXPECT_EQ(d.Read(reg::MessageChannelPort).second, 0u);
    EXPECT_FALSE(d.server.PostEvent(Event{}));
    EXPECT_EQ(d.server.GetStreamChannel(0).destination.port, 0);
    // The channel note comes before 'expired', so the stream channel is closed before the release
    // is reported.
    EXPECT_EQ(d.rec.notes, (std::vector<std::string>{"channel 0 0.0.0.0:0", "expired"}));
    EXPECT_EQ(d.server.Stats().heartbeatFailedCount, 1u);

    // A shorter time-out, and the heartbeat switched off.
    ASSERT_EQ(d.Write(reg::ControlChannelPrivilege, CCP_CONTROL), STATUS_SUCCESS);
    ASSERT_EQ(d.Write(reg::HeartbeatTimeout, 500), STATUS_SUCCESS);
    // With a 500 ms time-out, 501 ms of silence is enough to expire.
    d.Advance(501);
    EXPECT_FALSE(d.server.Controller());
    ASSERT_EQ(d.Write(reg::ControlChannelPrivilege, CCP_CONTROL), STATUS_SUCCESS);
    // With the heartbeat disabled there is no deadline at all, and a minute of silence keeps
    // control.
    ASSERT_EQ(d.Write(reg::GVCPConfiguration, GVCPCFG_HEARTBEAT_DISABLE), STATUS_SUCCESS);
    EXPECT_FALSE(d.server.NextDeadline());
    d.Advance(60000);
    EXPECT_TRUE(d.server.Controller());
}

TEST(GvcpServer, ARetryIsAnsweredAgainWithoutDoingTheWriteTwice)
{
    Device d;
    ASSERT_EQ(d.Write(reg::ControlChannelPrivilege, CCP_CONTROL), STATUS_SUCCESS);
    // The same bytes are sent three times from kA under id 700.
    Bytes cmd = WriteRegCmd{{{kRam, 7}}}.Encode(700);
    auto first = d.Send(cmd);
    auto again = d.Send(cmd);
    auto third = d.Send(cmd);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].header.ackId, 700);
    EXPECT_EQ(again[0].header.status, first[0].header.status);
    // Only the first send reached the model. The two repeats got the stored answer and count as
    // retries, so the maximum for this one command is 2.
    EXPECT_EQ(d.ram.writes[kRam], 1u);
    EXPECT_EQ(d.server.Stats().retriesReceived, 2u);
    EXPECT_EQ(d.server.Stats().retriesReceivedMax, 2u);
    // A new request id, another command under the same id, or the same one
    // from another application, is a new command.
    d.Send(WriteRegCmd{{{kRam, 7}}}.Encode(701));
    // Id 701 is new, so the write runs again.
    EXPECT_EQ(d.ram.writes[kRam], 2u);
    // A READREG under id 701 differs from the stored WRITEREG, so it runs and is answered with its
    // own kind.
    auto other = d.Send(ReadRegCmd{{reg::Version}}.Encode(701));
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].header.answer, READREG_ACK);
    EXPECT_EQ(ReadRegAck::Decode(other[0])->values, std::vector<uint32_t>{0x00020000});
    // kB takes control and replays cmd under id 700. A retry belongs to the endpoint that sent it,
    // so the write runs a third time.
    d.Write(reg::ControlChannelPrivilege, 0);
    d.Write(reg::ControlChannelPrivilege, CCP_CONTROL, kB);
    d.Send(cmd, kB);
    EXPECT_EQ(d.ram.writes[kRam], 3u);
}

TEST(GvcpServer, SlowWritesAreAnnouncedWhenTheControllerAsks)
{
    Device d;
    // Every slow write reports 900 ms.
    d.ram.slowMs = 900;
    ASSERT_EQ(d.Write(reg::ControlChannelPrivilege, CCP_CONTROL), STATUS_SUCCESS);
    // Without pending-ack enabled, a slow write gets a single answer and no announcement.
    auto quiet = d.Send(WriteRegCmd{{{kSlow, 1}}}.Encode(30));
    ASSERT_EQ(quiet.size(), 1u);
    EXPECT_EQ(quiet[0].header.answer, WRITEREG_ACK);

    ASSERT_EQ(d.Write(reg::GVCPConfiguration, GVCPCFG_PENDING_ACK_ENABLE), STATUS_SUCCESS);
    auto told = d.Send(WriteRegCmd{{{kSlow, 1}}}.Encode(31));
    // PENDING_ACK comes first, under the command's id and with the model's time, followed by the
    // real answer.
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].header.answer, PENDING_ACK);
    EXPECT_EQ(told[0].header.ackId, 31);
    EXPECT_EQ(PendingAck::Decode(told[0])->timeToCompletionMs, 900);
    EXPECT_EQ(told[1].header.answer, WRITEREG_ACK);
    // WRITEMEM over the slow register too; a fast one is not announced.
    EXPECT_EQ(d.Send(WriteMemCmd{kSlow - 4, Bytes(12, 1)}.Encode(32)).size(), 2u);
    // kSlow - 4 with 12 bytes covers kSlow and is announced; kRam with 8 bytes ends 0x100 bytes
    // short of it.
    EXPECT_EQ(d.Send(WriteMemCmd{kRam, Bytes(8, 1)}.Encode(33)).size(), 1u);
    // Two announced writes: ids 31 and 32.
    EXPECT_EQ(d.server.Stats().pendingAcksIssued, 2u);
    // Below the pending time-out nothing is announced.
    d.ram.slowMs = 150;
    // 150 ms is below the server's pending time-out, so no PENDING_ACK comes before the answer.
    EXPECT_EQ(d.Send(WriteRegCmd{{{kSlow, 1}}}.Encode(34)).size(), 1u);
}

TEST(GvcpServer, EachCounterCountsWhatItsGetterNames)
{
    // Each row: what is prepared (then the counters start from 0), what is
    // done, and what the device's statistics then read; every getter not
    // named reads 0. Counters that move together differ in some row.
    using S = tarn::softdevice::Statistics;
    using Getter = uint64_t (S::*)() const;
    // Taking control counts one WRITEREG and one session, which is why rows that prepare with it
    // reset the counters afterwards.
    const auto control = [](Device &d) { ASSERT_EQ(d.Write(reg::ControlChannelPrivilege, CCP_CONTROL), STATUS_SUCCESS); };
    // Opens the message channel with a 100 ms time-out and 2 retries, the values the event
    // helper's Advance(100) steps assume.
    const auto messages = [&](Device &d) {
        control(d);
        d.Write(reg::MessageChannelDestination, kA.ip);
        d.Write(reg::MessageChannelPort, 6000);
        d.Write(reg::MessageChannelTransmissionTimeout, 100);
        d.Write(reg::MessageChannelRetryCount, 2);
    };
    // Retried until given up, or acknowledged after `retries`.
    const auto event = [](Device &d, int retries, bool acknowledged) {
        // Advance(0) sends the event, and each Advance(100) is one time-out, so each step sends
        // one retry until the retry count is used up.
        ASSERT_TRUE(d.server.PostEvent(Event{}));
        d.Advance(0);
        for (int k = 0; k < retries; ++k) d.Advance(100);
        const Bytes &sent = d.rec.messages.back().packet;
        // The acknowledge names the request id of the last packet sent, which a retry repeats.
        Bytes ack = EncodeEmptyAck(EVENT_ACK, DecodeCommand(sent.data(), sent.size())->header.reqId);
        if (acknowledged) d.server.HandleMessageAck(ack.data(), ack.size(), d.now, d.rec);
    };
    struct Row {
        const char *what;
        std::function<void(Device &)> prepare, act;
        std::vector<std::pair<Getter, uint64_t>> counts;
    };
    const std::vector<Row> rows = {
        {"READMEM", nullptr, [](Device &d) { d.Send(ReadMemCmd{reg::Version, 4}.Encode(1)); },
         {{&S::GetReadMemsReceived, 1}}},
        {"WRITEMEM", control, [](Device &d) { d.Send(WriteMemCmd{kRam, Bytes(4, 1)}.Encode(1)); },
         {{&S::GetWriteMemsReceived, 1}}},
        {"READREG", nullptr, [](Device &d) { d.Read(reg::Version); }, {{&S::GetReadRegsReceived, 1}}},
        {"WRITEREG", control, [](Device &d) { d.Write(kRam, 1); }, {{&S::GetWriteRegsReceived, 1}}},
        {"DISCOVERY", nullptr, [](Device &d) { d.Send(EncodeDiscoveryCmd(1)); }, {{&S::GetDiscoveriesReceived, 1}}},
        {"ACTION", nullptr, [](Device &d) { d.Send(ActionCmd{1, 2, 3, std::nullopt}.Encode(1, true)); },
         {{&S::GetActionCommandsReceived, 1}}},
        {"FORCEIP of another device", nullptr, [](Device &d) { d.Send(ForceIp{}.Encode(1)); },
         {{&S::GetForceIpsReceived, 1}}},
        {"PACKETRESEND", nullptr, [](Device &d) { d.Send(PacketResendCmd{}.Encode(1)); },
         {{&S::GetPacketResendRequestsReceived, 1}}},
        {"a slow write announced",
         [&](Device &d) {
             // Control, pending-ack enable and slowMs are all set before the reset, so only the
             // slow write's counts remain.
             control(d);
             d.Write(reg::GVCPConfiguration, GVCPCFG_PENDING_ACK_ENABLE);
             d.ram.slowMs = 900;
         },
         [](Device &d) { d.Write(kSlow, 1); }, {{&S::GetWriteRegsReceived, 1}, {&S::GetPendingAcksIssued, 1}}},
        {"one command retried twice, another once", nullptr,
         [](Device &d) {
             // Id 50 sent three times is one command and two retries; id 51 sent twice is one and
             // one. That gives 2 received, 3 retries and a maximum of 2.
             for (int k = 0; k < 3; ++k) d.Send(ReadRegCmd{{reg::Version}}.Encode(50));
             for (int k = 0; k < 2; ++k) d.Send(ReadRegCmd{{reg::Version}}.Encode(51));
         },
         {{&S::GetReadRegsReceived, 2}, {&S::GetRetriesReceived, 3}, {&S::GetRetriesReceivedMax, 2}}},
        {"an event", messages, [&](Device &d) { event(d, 0, true); }, {{&S::GetEventsIssued, 1}}},
        {"an event with data", messages,
         [](Device &d) {
             // An event with data is sent on Advance(0) and counted as an event-data, not as an
             // event.
             const Bytes data{1, 2, 3, 4};
             ASSERT_TRUE(d.server.PostEvent(Event{}, &data));
             d.Advance(0);
         },
         {{&S::GetEventDatasIssued, 1}}},
        {"an event retried twice, another once", messages,
         [&](Device &d) {
             // 2 + 1 retries give 3 in all, with the maximum of 2 coming from the first event.
             event(d, 2, true);
             event(d, 1, true);
         },
         {{&S::GetEventsIssued, 2}, {&S::GetEventRetriesIssued, 3}, {&S::GetEventRetriesIssuedMax, 2}}},
        {"control taken", nullptr, control, {{&S::GetWriteRegsReceived, 1}, {&S::GetSessionsOpened, 1}}},
        {"control let go", control, [](Device &d) { d.Write(reg::ControlChannelPrivilege, 0); },
         {{&S::GetWriteRegsReceived, 1}, {&S::GetSessionsClosed, 1}}},
        {"the heartbeat expired", control, [](Device &d) { d.Advance(3001); },
         {{&S::GetSessionsClosed, 1}, {&S::GetHeartbeatFailedCount, 1}}},
        {"a test packet",
         [&](Device &d) {
             // Destination and port are set first so the fire bit has somewhere to send.
             control(d);
             d.Write(reg::StreamChannelDestination0, kA.ip);
             d.Write(reg::StreamChannelPort0, 7000);
         },
         [](Device &d) { d.Write(reg::StreamChannelPacketSize0, SCPS_FIRE_TEST_PACKET | 1000); },
         {{&S::GetWriteRegsReceived, 1}, {&S::GetGVSPTestPacketsIssued, 1}}},
    };
    // Pairs every getter with its name so a failure names the counter; each row is checked against
    // its expected value or 0.
    const std::vector<std::pair<const char *, Getter>> getters = {
        {"ReadMemsReceived", &S::GetReadMemsReceived}, {"WriteMemsReceived", &S::GetWriteMemsReceived},
        {"ReadRegsReceived", &S::GetReadRegsReceived}, {"WriteRegsReceived", &S::GetWriteRegsReceived},
        {"DiscoveriesReceived", &S::GetDiscoveriesReceived}, {"ActionCommandsReceived", &S::GetActionCommandsReceived},
        {"ForceIpsReceived", &S::GetForceIpsReceived},
        {"PacketResendRequestsReceived", &S::GetPacketResendRequestsReceived},
        {"PendingAcksIssued", &S::GetPendingAcksIssued}, {"RetriesReceived", &S::GetRetriesReceived},
        {"RetriesReceivedMax", &S::GetRetriesReceivedMax}, {"EventsIssued", &S::GetEventsIssued},
        {"EventDatasIssued", &S::GetEventDatasIssued}, {"EventRetriesIssued", &S::GetEventRetriesIssued},
        {"EventRetriesIssuedMax", &S::GetEventRetriesIssuedMax}, {"SessionsOpened", &S::GetSessionsOpened},
        {"SessionsClosed", &S::GetSessionsClosed}, {"HeartbeatFailedCount", &S::GetHeartbeatFailedCount},
        {"GVSPTestPacketsIssued", &S::GetGVSPTestPacketsIssued},
    };
    for (const Row &row : rows) {
        // Each row gets a new device, so rows cannot carry counts into one another.
        Device d;
        if (row.prepare) row.prepare(d);
        // Counters restart here, after prepare, so only the effects of act are measured.
        d.server.ResetStats();
        row.act(d);
        S stats;
        // The Statistics reads through these lambdas, and its Reset must reach ResetStats, which
        // the loop below checks.
        stats.SetSource([&] { return d.server.Stats(); }, [&] { d.server.ResetStats(); });
        for (const auto &getter : getters) {
            uint64_t expected = 0;
            for (const auto &count : row.counts)
                if (count.first == getter.second) expected = count.second;
            EXPECT_EQ((stats.*getter.second)(), expected) << row.what << ": " << getter.first;
        }
        // After Reset every counter must read 0 again through the same source.
        stats.Reset();
        for (const auto &getter : getters) EXPECT_EQ((stats.*getter.second)(), 0u) << row.what << ": " << getter.first;
    }
    // Without a server every counter reads 0.
    S none;
    // A Statistics with no source reports 0 for every getter.
    for (const auto &getter : getters) EXPECT_EQ((none.*getter.second)(), 0u) << getter.first;
}

TEST(GvcpServer, ForceIpOnlyForItsMacAndOnlyWithoutController)
{
    Device d;
    ForceIp f;
    // A MAC ending in 8 is not this device's (which ends in 9), so the FORCEIP goes unanswered.
    f.mac = {2, 0, 0, 0, 0, 8};
    f.ip = 0x7F000033;
    f.subnetMask = 0xFF000000;
    EXPECT_TRUE(d.Send(f.Encode(1)).empty());  // another device's
    f.mac = {2, 0, 0, 0, 0, 9};
    // While kB holds control, the device refuses a FORCEIP even for its own MAC.
    d.Write(reg::ControlChannelPrivilege, CCP_CONTROL, kB);
    auto denied = d.Send(f.Encode(2));
    ASSERT_EQ(denied.size(), 1u);
    EXPECT_EQ(denied[0].header.status, STATUS_ACCESS_DENIED);
    // After the release the FORCEIP is carried out: the address is reported, the identity and the
    // subnet register change, and a reset note follows.
    d.Write(reg::ControlChannelPrivilege, 0, kB);
    auto done = d.Send(f.Encode(3));
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].header.answer, FORCEIP_ACK);
    EXPECT_EQ(d.rec.addresses, std::vector<uint32_t>{0x7F000033});
    EXPECT_EQ(d.server.Identity().ip, 0x7F000033u);
    EXPECT_EQ(d.Read(reg::CurrentSubnetMask).second, 0xFF000000u);
    // 0x7F000033 prints as 127.0.0.51.
    EXPECT_EQ(d.rec.notes.back(), "reset 127.0.0.51");
    // Address 0 restarts the configuration: the device keeps its address.
    f.ip = 0;
    // Acknowledged, but ChangeAddress is not called a second time.
    EXPECT_EQ(d.Send(f.Encode(4)).size(), 1u);
    EXPECT_EQ(d.rec.addresses.size(), 1u);
}

TEST(GvcpServer, EventsAreRetriedUntilAcknowledgedThenGivenUp)
{
    Device d;
    ASSERT_EQ(d.Write(reg::ControlChannelPrivilege, CCP_CONTROL), STATUS_SUCCESS);
    // PostEvent fails until the message channel has a destination and a port.
    EXPECT_FALSE(d.server.PostEvent(Event{}));  // no channel yet
    d.Write(reg::MessageChannelDestination, kA.ip);
    d.Write(reg::MessageChannelPort, 6000);
    // A 100 ms time-out and 2 retries, the values stepped through below.
    d.Write(reg::MessageChannelTransmissionTimeout, 100);
    d.Write(reg::MessageChannelRetryCount, 2);
    Event e;
    e.eventId = 0x9001;
    e.timestamp = 77;
    // Two events are queued, and the second one carries data.
    ASSERT_TRUE(d.server.PostEvent(e));
    Bytes data{1, 2, 3, 4};
    ASSERT_TRUE(d.server.PostEvent(e, &data));
    // Advance(0) sends only the first; the second waits until the first is finished.
    d.Advance(0);
    ASSERT_EQ(d.rec.messages.size(), 1u);
    EXPECT_EQ(d.rec.messages[0].to.port, 6000);
    auto first = DecodeCommand(d.rec.messages[0].packet.data(), d.rec.messages[0].packet.size());
    ASSERT_TRUE(first);
    auto events = EventCmd::Decode(*first);
    ASSERT_TRUE(events);
    EXPECT_EQ(events->events[0].eventId, 0x9001);

    // No answer: the same packet again after each time-out, twice, then the next event.
    d.Advance(99);
    // 99 ms is under the time-out, so nothing is resent.
    EXPECT_EQ(d.rec.messages.size(), 1u);
    // The first retry goes out at 100 ms and the second at 200 ms.
    d.Advance(1);
    d.Advance(100);
    ASSERT_EQ(d.rec.messages.size(), 3u);
    // A retry is the very same packet, request id included.
    EXPECT_EQ(d.rec.messages[2].packet, d.rec.messages[0].packet);
    // At 300 ms the retries are used up: the first event is given up and the EVENTDATA goes out
    // under a new request id.
    d.Advance(100);
    ASSERT_EQ(d.rec.messages.size(), 4u);
    auto second = DecodeCommand(d.rec.messages[3].packet.data(), d.rec.messages[3].packet.size());
    ASSERT_TRUE(second && EventDataCmd::Decode(*second));
    EXPECT_EQ(EventDataCmd::Decode(*second)->data, data);
    EXPECT_NE(second->header.reqId, first->header.reqId);

    // An acknowledge of another request, or of the wrong kind, is ignored; the right one ends it.
    Bytes wrongId = EncodeEmptyAck(EVENTDATA_ACK, uint16_t(second->header.reqId + 1));
    Bytes wrongKind = EncodeEmptyAck(EVENT_ACK, second->header.reqId);
    // Neither the wrong id nor an EVENT_ACK for an EVENTDATA request clears the pending event.
    d.server.HandleMessageAck(wrongId.data(), wrongId.size(), d.now, d.rec);
    d.server.HandleMessageAck(wrongKind.data(), wrongKind.size(), d.now, d.rec);
    EXPECT_EQ(d.server.PendingEvents(), 1u);
    Bytes right = EncodeEmptyAck(EVENTDATA_ACK, second->header.reqId);
    d.server.HandleMessageAck(right.data(), right.size(), d.now, d.rec);
    // The matching EVENTDATA_ACK empties the queue, and a second later nothing more has been sent.
    EXPECT_EQ(d.server.PendingEvents(), 0u);
    d.Advance(1000);
    EXPECT_EQ(d.rec.messages.size(), 4u);
    auto s = d.server.Stats();
    // One event and one event-data were issued, with two retries, both for the first.
    EXPECT_EQ(s.eventsIssued, 1u);
    EXPECT_EQ(s.eventDatasIssued, 1u);
    EXPECT_EQ(s.eventRetriesIssued, 2u);
    EXPECT_EQ(s.eventRetriesIssuedMax, 2u);
}

TEST(GvcpServer, ActionsFireTheSignalsOfTheirGroup)
{
    Device d;
    // Device key 0x11, group key 0x22, mask 0x4, and no scheduled time.
    ActionCmd a{0x11, 0x22, 0x4, std::nullopt};
    // With no controller the action does nothing and is not acknowledged.
    EXPECT_TRUE(d.Send(a.Encode(1, true)).empty());  // no controller
    d.Write(reg::ControlChannelPrivilege, CCP_CONTROL);
    d.Write(reg::ActionDeviceKey, 0x11);
    // Group 1 has mask 0x6 and group 2 has mask 0x1, both with key 0x22. Mask 0x4 meets 0x6 but
    // not 0x1, so only signal 1 fires.
    d.Write(reg::ActionGroupKey0 + reg::ActionGroupStride * 1, 0x22);
    d.Write(reg::ActionGroupMask0 + reg::ActionGroupStride * 1, 0x6);
    d.Write(reg::ActionGroupKey0 + reg::ActionGroupStride * 2, 0x22);
    d.Write(reg::ActionGroupMask0 + reg::ActionGroupStride * 2, 0x1);
    d.rec.notes.clear();
    // Sent from kB, showing that actions are accepted from applications other than the controller.
    auto acks = d.Send(a.Encode(2, true), kB);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].header.answer, ACTION_ACK);
    EXPECT_EQ(d.rec.notes, std::vector<std::string>{"action 1"});
    // Each of these differs in one field (device key, group key, or mask 0x8, which lies outside
    // 0x6) and is dropped without an answer.
    EXPECT_TRUE(d.Send(ActionCmd{0x12, 0x22, 0x4, std::nullopt}.Encode(3, true)).empty());
    EXPECT_TRUE(d.Send(ActionCmd{0x11, 0x23, 0x4, std::nullopt}.Encode(4, true)).empty());
    EXPECT_TRUE(d.Send(ActionCmd{0x11, 0x22, 0x8, std::nullopt}.Encode(5, true)).empty());
    // Without the acknowledge flag the action still fires, so signal 1 has fired twice.
    EXPECT_TRUE(d.Send(a.Encode(6, false)).empty());  // fired, no acknowledge asked for
    EXPECT_EQ(d.server.ActionCount(1), 2u);
    EXPECT_EQ(d.server.ActionCount(2), 0u);
    // All six commands, answered or not, are counted when received.
    EXPECT_EQ(d.server.Stats().actionCommandsReceived, 6u);
    // Without a controller only where the controller allowed it.
    d.Write(reg::GVCPConfiguration, GVCPCFG_UNCONDITIONAL_ACTION);
    d.Write(reg::ControlChannelPrivilege, 0);
    EXPECT_TRUE(d.Send(a.Encode(7, true)).empty());  // released: the setting went too
}

TEST(GvcpServer, StreamChannelsReportTheirDestinationAndFireTestPackets)
{
    ServerConfig c = Config();
    // Test packets larger than 4000 bytes are not sent.
    c.testPacketLimit = 4000;
    Device d(c);
    d.Write(reg::ControlChannelPrivilege, CCP_CONTROL);
    d.Write(reg::StreamChannelDestination0, 0x7F000001);
    d.Write(reg::StreamChannelPort0, 7000);
    EXPECT_EQ(d.rec.notes.back(), "channel 0 127.0.0.1:7000");
    // 1500 is the size on the wire; the recorded payload leaves out the IP and UDP headers.
    d.Write(reg::StreamChannelPacketSize0, SCPS_FIRE_TEST_PACKET | SCPS_DO_NOT_FRAGMENT | 1500);
    ASSERT_EQ(d.rec.tests.size(), 1u);
    EXPECT_EQ(d.rec.tests[0].packet.size(), 1500u - kIpUdpHeaderSize);
    EXPECT_EQ(d.rec.tests[0].to.port, 7000);
    // The fire bit is not kept; a packet beyond what the way carries is lost.
    EXPECT_EQ(d.Read(reg::StreamChannelPacketSize0).second, SCPS_DO_NOT_FRAGMENT | 1500u);
    // 8000 exceeds testPacketLimit, so no packet is sent. It is still counted as issued (making
    // 2), and 8000 becomes the channel's size.
    d.Write(reg::StreamChannelPacketSize0, SCPS_FIRE_TEST_PACKET | 8000);
    EXPECT_EQ(d.rec.tests.size(), 1u);
    EXPECT_EQ(d.server.Stats().gvspTestPacketsIssued, 2u);
    EXPECT_EQ(d.server.GetStreamChannel(0).packetSize, 8000u);
}

TEST(GvcpServer, AChannelOffersMultiPartAndTellsItsConfigurationUntilTheControllerLeaves)
{
    ServerConfig c = Config();
    // Two channels but one capability entry, so only channel 0 offers multi-part and large
    // leader/trailer.
    c.streamChannels = 2;
    c.streamCapabilities = {SCC_MULTI_PART | SCC_LARGE_LEADER_TRAILER};
    Device d(c);
    const uint32_t config1 = StreamChannelRegister(reg::StreamChannelConfiguration0, 1);
    // Every channel reports the source-port capability, and channel 0 adds the configured ones.
    EXPECT_EQ(d.Read(reg::StreamChannelCapability0).second, SCCAP_SOURCE_PORT | SCC_MULTI_PART | SCC_LARGE_LEADER_TRAILER);
    EXPECT_EQ(d.Read(StreamChannelRegister(reg::StreamChannelCapability0, 1)).second, SCCAP_SOURCE_PORT);
    d.Write(reg::ControlChannelPrivilege, CCP_CONTROL);
    // Writing a channel's configuration reports that channel with its still-unset destination and
    // the new configuration.
    ASSERT_EQ(d.Write(reg::StreamChannelConfiguration0, SCC_MULTI_PART), STATUS_SUCCESS);
    EXPECT_EQ(d.rec.notes.back(), "channel 0 0.0.0.0:0");
    EXPECT_EQ(d.rec.configurations.back(), SCC_MULTI_PART);
    EXPECT_EQ(d.Read(reg::StreamChannelConfiguration0).second, SCC_MULTI_PART);
    ASSERT_EQ(d.Write(config1, SCC_LARGE_LEADER_TRAILER), STATUS_SUCCESS);
    EXPECT_EQ(d.rec.notes.back(), "channel 1 0.0.0.0:0");
    // The next controller finds every channel as the device started.
    const size_t before = d.rec.configurations.size();
    // Giving up control resets both channels' configurations to 0 and reports each channel once.
    d.Write(reg::ControlChannelPrivilege, 0);
    EXPECT_EQ(d.rec.configurations.size(), before + 2);
    EXPECT_EQ(d.rec.configurations.back(), 0u);
    EXPECT_EQ(d.Read(reg::StreamChannelConfiguration0).second, 0u);
    EXPECT_EQ(d.Read(config1).second, 0u);
}

// Stream channel 0's packet sizes from 576 to aMax in steps of 4.
static FieldLimit packetSizes(int64_t aMax)
{
    // Only the bits under SCPS_SIZE_MASK are held to these limits; other bits of the register are
    // left alone.
    FieldLimit size;
    size.address = reg::StreamChannelPacketSize0;
    size.mask = SCPS_SIZE_MASK;
    size.min = 576;
    size.max = aMax;
    size.inc = 4;
    return size;
}

TEST(GvcpServer, ALimitedFieldRefusesOtherValuesAndStartsWithinItsLimits)
{
    ServerConfig c = Config();
    // Allowed sizes run 576, 580, and so on up to 1400, the last step at or under 1402 (576 + 206
    // × 4).
    c.limits.push_back(packetSizes(1402));
    Device d(c);
    // 1500 does not fit: the largest size that does below it.
    EXPECT_EQ(d.Read(reg::StreamChannelPacketSize0).second, 1400u);
    d.Write(reg::ControlChannelPrivilege, CCP_CONTROL);
    // 0 and 575 are under 576, 578 is off the 4-byte step, and 1404 is over 1402. All are refused,
    // and the size stays 1400.
    for (uint32_t bad : {0u, 575u, 578u, 1404u})
        EXPECT_EQ(d.Write(reg::StreamChannelPacketSize0, SCPS_DO_NOT_FRAGMENT | bad), STATUS_INVALID_PARAMETER) << bad;
    EXPECT_EQ(d.server.GetStreamChannel(0).packetSize, 1400u);
    // The other bits are not the field's.
    EXPECT_EQ(d.Write(reg::StreamChannelPacketSize0, SCPS_DO_NOT_FRAGMENT | 580), STATUS_SUCCESS);
    EXPECT_EQ(d.Read(reg::StreamChannelPacketSize0).second, SCPS_DO_NOT_FRAGMENT | 580u);
}

TEST(GvcpServer, HostilePacketsGetWellFormedAnswersOrNone)
{
    Device d;
    d.Write(reg::ControlChannelPrivilege, CCP_CONTROL);
    // A fixed seed makes any failure repeatable.
    std::mt19937 rng(7);
    for (int round = 0; round < 20000; ++round) {
        // Lengths from 0 to 63 bytes.
        size_t n = rng() % 64;
        std::unique_ptr<uint8_t[]> packet(new uint8_t[n ? n : 1]);
        for (size_t k = 0; k < n; ++k) packet[k] = uint8_t(rng());
        // Packets of 8 bytes or more get a plausible header: the key byte, a command code from
        // 0x80 to 0x87, and a length field equal to the bytes that follow. This lets them reach
        // command handling instead of failing the header checks.
        if (n >= 8) {
            packet[0] = kKey;
            packet[2] = 0;
            packet[3] = uint8_t(0x80 + rng() % 8);
            packet[4] = 0;
            packet[5] = uint8_t(n - 8);
        }
        size_t before = d.rec.control.size();
        d.server.Handle(packet.get(), n, kA, d.now, d.rec);
        for (size_t k = before; k < d.rec.control.size(); ++k) {
            auto ack = DecodeAck(d.rec.control[k].packet.data(), d.rec.control[k].packet.size());
            ASSERT_TRUE(ack);
            // Every answer repeats the request id from bytes 6 and 7, high byte first.
            EXPECT_EQ(ack->header.ackId, uint16_t((packet[6] << 8) | packet[7]));
            // No answer may be longer than one header plus the largest payload.
            EXPECT_LE(d.rec.control[k].packet.size(), kHeaderSize + kMaxPayload);
        }
    }
    // Truncated and empty packets, and acknowledges, are dropped.
    Bytes truncated = ReadRegCmd{{0, 4}}.Encode(1);
    // Answer returns what would be sent; cutting one byte from a valid READREG leaves nothing to
    // send.
    EXPECT_TRUE(d.server.Answer(truncated.data(), truncated.size() - 1, kA, d.now).empty());
    EXPECT_TRUE(d.server.Answer(nullptr, 0, kA, d.now).empty());
    Bytes ack = EncodeDiscoveryAck(1, d.server.Identity());
    // An acknowledge arriving on the control port is not a command and gets no answer.
    EXPECT_TRUE(d.server.Answer(ack.data(), ack.size(), kA, d.now).empty());
}

// ---- Over UDP ------------------------------------------------------------------

namespace {

bool InNetns()
{
    // The socket tests run only when this variable is set.
    return std::getenv("TARN_IN_NETNS") != nullptr;
}

// A controller's socket that asks and waits for the answer.
struct Controller {
    tarn::net::UdpSocket socket;
    explicit Controller(uint32_t ip = 0x7F000001, bool broadcast = false)
    {
        // Binds port 0 at the given address so the system picks the port; non-blocking, with
        // broadcast enabled when asked.
        tarn::net::SocketOptions options;
        options.nonBlocking = true;
        options.broadcast = broadcast;
        socket = tarn::net::UdpSocket::Bind({ip, 0}, options);
    }
    std::optional<std::pair<Bytes, Endpoint>> Receive(int timeoutMs = 2000)
    {
        std::optional<std::pair<Bytes, Endpoint>> got;
        tarn::net::PollLoop loop;
        // The callback reads one datagram and returns true while nothing has been taken yet; Run
        // gives up after timeoutMs, leaving got empty.
        loop.Watch(socket.GetFd(), [&](int) {
            uint8_t buf[1500];
            tarn::net::Arrival arrival;
            long n = socket.Receive(buf, sizeof buf, &arrival);
            if (n > 0) got = std::make_pair(Bytes(buf, buf + n), arrival.from);
            return !got;
        });
        loop.Run(timeoutMs);
        return got;
    }
    // Takes control of the device at `to` and sends its events to `messages`.
    bool OpenMessageChannel(const Endpoint &to, const Controller &messages)
    {
        Bytes cmd = WriteRegCmd{{{reg::ControlChannelPrivilege, CCP_CONTROL},
                                 {reg::MessageChannelDestination, 0x7F000001},
                                 {reg::MessageChannelPort, messages.socket.Local().port}}}
                        .Encode(1);
        socket.SendTo(cmd.data(), cmd.size(), to);
        auto got = Receive();
        return got && DecodeAck(got->first.data(), got->first.size());
    }
};

} // namespace

TEST(GvcpUdpServer, AnswersFromItsOwnAddressUntilStopped)
{
    if (!InNetns()) GTEST_SKIP() << "opens sockets: run under tools/netns (make test)";
    ServerConfig c;
    c.identity.modelName = "Udp";
    UdpServer device(c);
    std::string error;
    // Port 0 lets the system choose the port, which Port() then reports.
    ASSERT_TRUE(device.Start("127.0.0.31", 0, &error)) << error;
    // A second Start fails while the server is running.
    EXPECT_FALSE(device.Start("127.0.0.31", 0, &error));
    EXPECT_EQ(error, "already started");
    ASSERT_NE(device.Port(), 0);
    EXPECT_EQ(device.Identity().ip, 0x7F00001Fu);
    EXPECT_EQ(device.Identity().subnetMask, 0xFF000000u);

    Controller controller;
    // Sends a discovery, checks that the answer came from the device's address and port and echoes
    // the request id, and returns nullopt on timeout.
    auto ask = [&](uint16_t reqId, int timeoutMs = 2000) -> std::optional<DeviceIdentity> {
        Bytes cmd = EncodeDiscoveryCmd(reqId);
        controller.socket.SendTo(cmd.data(), cmd.size(), {0x7F00001F, device.Port()});
        auto got = controller.Receive(timeoutMs);
        if (!got) return std::nullopt;
        EXPECT_EQ(got->second.ip, 0x7F00001Fu);
        EXPECT_EQ(got->second.port, device.Port());
        uint16_t ackId = 0;
        auto id = DecodeDiscoveryAck(got->first.data(), got->first.size(), &ackId);
        EXPECT_EQ(ackId, reqId);
        return id;
    };
    auto answer = ask(7);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->modelName, "Udp");
    // Once stopped, the device stays silent through the 200 ms wait.
    device.Stop();
    EXPECT_FALSE(ask(8, 200));
    // It starts again on the same address.
    ASSERT_TRUE(device.Start("127.0.0.31", 0, &error)) << error;
    EXPECT_TRUE(ask(9));
    // An address that cannot be parsed fails to start.
    EXPECT_FALSE(device.Start("no address", 0, &error));
}

TEST(GvcpUdpServer, AnEventPostedWhileTheServerStopsNeverReachesTheLoopItLetGo)
{
    if (!InNetns()) GTEST_SKIP() << "opens sockets: run under tools/netns (make test)";
    ServerConfig c;
    // A MAC of its own, distinct from the other tests' devices.
    c.identity.mac = {2, 0, 0x7F, 0, 6, 1};
    UdpServer device(c);
    std::string error;
    ASSERT_TRUE(device.Start("127.0.6.1", 0, &error)) << error;
    Controller control, messages;
    // The poster needs an open message channel for PostEvent to accept events.
    ASSERT_TRUE(control.OpenMessageChannel({0x7F000601, device.Port()}, messages));
    // The camera's threads post events whenever they like; the device's
    // own stop must not pull the loop from under them.
    std::atomic<bool> done{false};
    std::atomic<uint64_t> queued{0};
    // Posts as fast as it can until told to stop, counting the events that were accepted.
    std::thread poster([&] {
        Event e;
        e.eventId = 0x4243;
        while (!done)
            if (device.PostEvent(e)) ++queued;
    });
    // 300 stop and start cycles run while the poster is active; the test needs each restart to
    // succeed and some events to have been accepted.
    for (int round = 0; round < 300; ++round) {
        device.Stop();
        ASSERT_TRUE(device.Start("127.0.6.1", 0, &error)) << error;
    }
    done = true;
    poster.join();
    EXPECT_GT(queued.load(), 0u);
}

TEST(GvcpUdpServer, AnswersABroadcastFromItsOwnAddress)
{
    if (!InNetns()) GTEST_SKIP() << "opens sockets: run under tools/netns (make test)";
    ServerConfig c;
    c.identity.modelName = "Broadcast";
    c.identity.serialNumber = "B33";
    UdpServer device(c);
    std::string error;
    // A fixed kPort, because the broadcast is sent to a known port rather than to one the system
    // picks.
    ASSERT_TRUE(device.Start("127.0.0.33", kPort, &error)) << error;

    // Broadcast is enabled on the controller's socket.
    Controller controller(0x7F000001, true);
    Bytes cmd = EncodeDiscoveryCmd(3);
    ASSERT_TRUE(controller.socket.SendTo(cmd.data(), cmd.size(), {tarn::net::kBroadcastAddress, kPort}));
    // Other devices on this machine may answer too: look for this one.
    std::optional<Endpoint> source;
    // Reads up to 8 answers, stopping early on a timeout, until it finds the one with serial B33.
    for (int k = 0; k < 8 && !source; ++k) {
        auto got = controller.Receive();
        if (!got) break;
        auto identity = DecodeDiscoveryAck(got->first.data(), got->first.size());
        if (identity && identity->serialNumber == "B33") source = got->second;
    }
    ASSERT_TRUE(source);
    EXPECT_EQ(source->ip, 0x7F000021u);
    EXPECT_EQ(source->port, kPort);
}

TEST(GvcpUdpServer, EventsReachTheMessagingChannelAndForceIpMovesTheDevice)
{
    if (!InNetns()) GTEST_SKIP() << "opens sockets: run under tools/netns (make test)";
    ServerConfig c;
    c.identity.mac = {2, 0, 0, 0, 0, 0x35};
    UdpServer device(c);
    std::string error;
    ASSERT_TRUE(device.Start("127.0.0.35", 0, &error)) << error;
    Controller control, messages;
    const Endpoint to{0x7F000023, device.Port()};
    // Sends one command and decodes the first answer, or returns nullopt on timeout.
    auto exchange = [&](const Bytes &cmd, Endpoint where) {
        control.socket.SendTo(cmd.data(), cmd.size(), where);
        auto got = control.Receive();
        return got ? DecodeAck(got->first.data(), got->first.size()) : std::nullopt;
    };
    ASSERT_TRUE(control.OpenMessageChannel(to, messages));
    Event e;
    e.eventId = 0x4242;
    ASSERT_TRUE(device.PostEvent(e));
    auto event = messages.Receive();
    ASSERT_TRUE(event);
    auto cmd = DecodeCommand(event->first.data(), event->first.size());
    ASSERT_TRUE(cmd && EventCmd::Decode(*cmd));
    EXPECT_EQ(EventCmd::Decode(*cmd)->events[0].eventId, 0x4242);
    // It came from the source port the device reports.
    auto mcsp = exchange(ReadRegCmd{{reg::MessageChannelSourcePort}}.Encode(2), to);
    ASSERT_TRUE(mcsp);
    EXPECT_EQ(ReadRegAck::Decode(*mcsp)->values[0], event->second.port);
    Bytes ack = EncodeEmptyAck(EVENT_ACK, cmd->header.reqId);
    // Acknowledged so the event is not retried.
    messages.socket.SendTo(ack.data(), ack.size(), event->second);

    // Control is given up so the FORCEIP is not refused.
    ASSERT_TRUE(exchange(WriteRegCmd{{{reg::ControlChannelPrivilege, 0}}}.Encode(3), to));
    ForceIp f;
    f.mac = c.identity.mac;
    f.ip = 0x7F000036;
    f.subnetMask = 0xFF000000;
    auto moved = exchange(f.Encode(4), to);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->header.status, STATUS_SUCCESS);
    EXPECT_EQ(device.Identity().ip, 0x7F000036u);
    // Discovery at the new address answers, and the answer carries that address.
    auto there = exchange(EncodeDiscoveryCmd(5), Endpoint{0x7F000036, device.Port()});
    ASSERT_TRUE(there);
    EXPECT_EQ(DeviceIdentity::Decode(there->payload.data(), there->payload.size())->ip, 0x7F000036u);
}

// A WRITEMEM the server refuses changes nothing: the server's own registers
// are all checked before any is written, and a write that reaches the
// description writes none of the model's memory before it. (A WRITEREG
// goes register by register, as its acknowledge's index tells.)
TEST(GvcpServer, ARefusedWriteMemChangesNothing)
{
    ServerConfig config = Config();
    // Packet size limited to 576 through 9000 in steps of 4.
    config.limits = {packetSizes(9000)};
    // The description starts right after the model's 0x1000 bytes, so one write can run from the
    // model into the description.
    config.descriptionAddress = kRam + sizeof(Ram::bytes);   // right after the model's memory
    Device d(config);
    ASSERT_EQ(d.Write(reg::ControlChannelPrivilege, CCP_CONTROL), STATUS_SUCCESS);
    // Each case writes consecutive words starting at address. Cases starting at StreamChannelPort0
    // put their second word into the packet size; the last refused case puts two words into the
    // model's memory and one into the description.
    struct Case {
        uint32_t address;
        std::vector<uint32_t> words;
        Status status;
    } cases[] = {
        {reg::StreamChannelPort0, {6000, 9004}, STATUS_INVALID_PARAMETER},           // a size off its limits
        {reg::StreamChannelPort0, {6000, 575}, STATUS_INVALID_PARAMETER},
        {reg::HeartbeatTimeout, {5000, 1}, STATUS_WRITE_PROTECT},                    // then a read-only one
        {reg::MessageChannelPort, {0x10000 | 7000, 0x7F000001}, STATUS_INVALID_PARAMETER},
        {reg::MessageChannelDestination, {0x7F000001, 600, 4, 0}, STATUS_WRITE_PROTECT},   // its source port
        {kRam + sizeof(Ram::bytes) - 8, {1, 2, 3}, STATUS_WRITE_PROTECT},           // into the description
        {reg::StreamChannelPort0, {6000, 1500}, STATUS_SUCCESS},
    };
    // Registers that a refused write must leave unchanged.
    const uint32_t watched[] = {reg::StreamChannelPort0, reg::StreamChannelPacketSize0, reg::HeartbeatTimeout,
                                reg::MessageChannelPort, reg::MessageChannelDestination,
                                reg::MessageChannelTransmissionTimeout, reg::MessageChannelRetryCount};
    for (const Case &c : cases) {
        std::vector<uint32_t> before;
        for (uint32_t a : watched) before.push_back(d.Read(a).second);
        // ram.writes counts distinct addresses, so a write to any new address shows up as growth.
        const size_t notes = d.rec.notes.size(), writes = d.ram.writes.size();
        Bytes data;
        // Words are packed big-endian, the order in which registers are read.
        for (uint32_t w : c.words)
            for (int shift : {24, 16, 8, 0}) data.push_back(uint8_t(w >> shift));
        auto acks = d.Send(WriteMemCmd{c.address, data}.Encode(d.nextId++));
        ASSERT_EQ(acks.size(), 1u);
        EXPECT_EQ(acks[0].header.status, c.status) << std::hex << c.address;
        // The successful case sets port 6000 and size 1500 in a single write.
        if (c.status == STATUS_SUCCESS) {
            EXPECT_EQ(d.Read(reg::StreamChannelPacketSize0).second & SCPS_SIZE_MASK, 1500u);
            continue;
        }
        std::vector<uint32_t> after;
        for (uint32_t a : watched) after.push_back(d.Read(a).second);
        EXPECT_EQ(after, before) << std::hex << c.address;
        EXPECT_EQ(d.rec.notes.size(), notes) << std::hex << c.address;
        EXPECT_EQ(d.ram.writes.size(), writes) << std::hex << c.address;
    }
}

TEST(GvcpUdpServer, ASlowWriteIsKeptAliveUntilItAnswersAndItsRetryIsNotDoneAgain)
{
    if (!InNetns()) GTEST_SKIP() << "opens sockets: run under tools/netns (make test)";
    // The device's write waits until the test lets it go, as an
    // application's slow sink would.
    struct Held : Ram {
        // lock and changed hold the write until the test sets released; calls counts every entry
        // into Write.
        std::mutex lock;
        std::condition_variable changed;
        bool released = false;
        int calls = 0;
        Status Write(uint32_t address, const uint8_t *data, uint32_t count) override
        {
            // Counts the call and then blocks until released; the server must call it only once,
            // even after the retry.
            std::unique_lock<std::mutex> held(lock);
            ++calls;
            changed.wait(held, [&] { return released; });
            return Ram::Write(address, data, count);
        }
    } ram;
    // Each slow write reports 1000 ms.
    ram.slowMs = 1000;
    UdpServer device(Config(), &ram);
    std::string error;
    ASSERT_TRUE(device.Start("127.0.6.2", 0, &error)) << error;
    const Endpoint to{0x7F000602, device.Port()};
    Controller controller;
    auto send = [&](const Bytes &packet) { controller.socket.SendTo(packet.data(), packet.size(), to); };
    // The next answer to the request, past whatever else arrives.
    auto next = [&](uint16_t id) -> std::optional<Ack> {
        // Skips unrelated datagrams and other ids, and returns nullopt after 10 s of silence.
        while (auto got = controller.Receive(10000)) {
            auto ack = DecodeAck(got->first.data(), got->first.size());
            if (ack && ack->header.ackId == id) return ack;
        }
        return std::nullopt;
    };
    // Control and pending-ack are enabled in a single WRITEREG.
    send(WriteRegCmd{{{reg::ControlChannelPrivilege, CCP_CONTROL}, {reg::GVCPConfiguration, GVCPCFG_PENDING_ACK_ENABLE}}}.Encode(1));
    ASSERT_TRUE(next(1));
    const Bytes slow = WriteRegCmd{{{kSlow, 7}}}.Encode(2);
    send(slow);
    // Announced, then told again that it goes on, each half of the time
    // announced, while the write waits.
    for (int told = 0; told < 3; ++told) {
        // Three PENDING_ACKs, each with the same 1000 ms: the first announcement, then repeats
        // while the write stays blocked.
        auto pending = next(2);
        ASSERT_TRUE(pending) << told;
        ASSERT_EQ(pending->header.answer, PENDING_ACK) << told;
        EXPECT_EQ(PendingAck::Decode(*pending)->timeToCompletionMs, 1000) << told;
    }
    // The controller sends it again meanwhile: answered as the first was,
    // never written twice.
    send(slow);
    {
        // released is set under the lock so the waiting predicate sees it.
        std::lock_guard<std::mutex> held(ram.lock);
        ram.released = true;
        ram.changed.notify_all();
    }
    int answered = 0;
    // Expects two WRITEREG_ACKs for id 2, one for the write and one for its retry, possibly after
    // more PENDING_ACKs.
    while (answered < 2) {
        auto ack = next(2);
        ASSERT_TRUE(ack);
        if (ack->header.answer == WRITEREG_ACK) ++answered;
    }
    std::lock_guard<std::mutex> held(ram.lock);
    // Held::Write ran once, and the model counted one write at kSlow.
    EXPECT_EQ(ram.calls, 1);
    EXPECT_EQ(ram.writes[kSlow], 1u);
}
