// The controller against the GVCP server in this process: connection and
// privilege, heartbeat and link loss, events and sinks, the GenICam port,
// stream registers, FORCEIP, and what outlives a freed device.
#include "fixture.h"

#include "ZuDeviceAdapter.h"
#include "gev/tcp.h"
#include "tarn/DeviceBinding.h"
#include "tarn/Holds.h"

#include <atomic>
#include <future>
#include <set>

using fixture::Flag;
using fixture::TestDevice;
using namespace tarn::gvcp;
using namespace tarn::gvcpserver;

namespace {

// Deleter for DevicePtr, so that a device made by CreateAndConnect is released through
// ZuDevice::Free when the pointer goes out of scope or is reset.
struct Freer {
    void operator()(ZuDevice *d) const { ZuDevice::Free(d); }
};
using DevicePtr = std::unique_ptr<ZuDevice, Freer>;

// Connects from a text (an address, a MAC or a name in the tests below) and passes back whatever
// CreateAndConnect gave, an empty pointer when it failed.
DevicePtr Connect(const std::string &aText, ZuResult *aResult = nullptr)
{
    ZuResult r;
    DevicePtr d(ZuDevice::CreateAndConnect(ZuString(aText.c_str()), &r));
    if (aResult) *aResult = r;
    // A caller that asks for the result takes over checking it, so a failure a test expects is not
    // also reported here; without aResult every failure fails the test.
    EXPECT_TRUE(r.IsOK() || aResult) << aText << ": " << r.GetDescription().Narrow();
    return d;
}

// Gives null for a device of another kind, which is why callers assert the result before using it.
ZuDeviceGEV *Gev(const DevicePtr &d)
{
    return dynamic_cast<ZuDeviceGEV *>(d.get());
}

// Reads an integer feature through the node map; if the read fails, v keeps -1 and the failed
// expectation names the feature.
int64_t Integer(ZuDevice &d, const char *aName)
{
    int64_t v = -1;
    EXPECT_TRUE(d.GetParameters()->GetIntegerValue(ZuString(aName), v).IsOK()) << aName;
    return v;
}

// Counts what reaches it, and on which thread.
struct Recorder : ZuDeviceEventSink {
    // Guards events, data and threads, which the device's callbacks fill from their own threads
    // while the test reads them.
    std::mutex lock;
    std::vector<std::string> events;
    std::vector<std::vector<uint8_t>> data;
    std::set<std::thread::id> threads;
    // Counted without the lock, since only the totals are checked.
    std::atomic<int> reads{0}, writes{0};
    // lost is set on a link loss; got is set once enough event entries have arrived for the test
    // to inspect them.
    Flag lost, got;
    // Number of device events the test waits for; each event leaves two entries, a raw one and a
    // node-map one, so got fires at 2 * want entries (four when want is 2).
    size_t want = 1;

    // Lets a test check that one loss is reported once and not repeated.
    std::atomic<int> losses{0};
    void OnLinkDisconnected(ZuDevice *) override
    {
        ++losses;
        lost.Set();
    }
    // Keeps a copy of the payload, so the bytes can still be compared after the callback has
    // returned, and records the thread to show events are not delivered on the test's thread.
    void OnEvent(ZuDevice *, uint16_t aId, uint16_t, uint64_t, uint64_t, const void *aData, uint32_t aLength) override
    {
        std::lock_guard<std::mutex> l(lock);
        events.push_back("event " + std::to_string(aId));
        auto p = static_cast<const uint8_t *>(aData);
        data.emplace_back(p, p + aLength);
        threads.insert(std::this_thread::get_id());
    }
    // Records the names of the features the event updated, or " none" when no list comes; got is
    // checked here because the expected order puts each node-map entry after its raw one.
    void OnEventGenICam(ZuDevice *, uint16_t aId, uint16_t, uint64_t, uint64_t, ZuGenParameterList *aList) override
    {
        std::lock_guard<std::mutex> l(lock);
        std::string names;
        // The aList test stops the loop before GetSize is called on a null list.
        for (uint32_t k = 0; aList && k < aList->GetSize(); ++k) {
            ZuString n;
            aList->GetItem(k)->GetName(n);
            names += " " + n.Narrow();
        }
        events.push_back("genicam " + std::to_string(aId) + (aList ? names : " none"));
        if (events.size() >= 2 * want) got.Set();
    }
    // Port reads record their thread too, so a test can check they are reported on the thread that
    // read.
    void OnCmdLinkRead(const void *, int64_t, int64_t) override
    {
        ++reads;
        std::lock_guard<std::mutex> l(lock);
        threads.insert(std::this_thread::get_id());
    }
    // Only the count of port writes is checked.
    void OnCmdLinkWrite(const void *, int64_t, int64_t) override { ++writes; }
};

} // namespace

TEST(ZuDeviceGEV, ConnectsByAddressAndReadsIdentityAndFeatures)
{
    NEEDS_NETNS();
    TestDevice dev("127.0.0.81", 0x81);
    DevicePtr d = Connect("127.0.0.81");
    ASSERT_TRUE(d);
    ZuDeviceGEV *g = Gev(d);
    ASSERT_TRUE(g);
    EXPECT_EQ(d->GetType(), ZuDeviceTypeGEV);
    EXPECT_TRUE(d->IsConnected());
    EXPECT_EQ(g->GetIPAddress().Narrow(), "127.0.0.81");
    EXPECT_EQ(g->GetMACAddress().Narrow(), "02:00:00:00:07:81");
    EXPECT_EQ(g->GetAccessType(), ZuAccessControl);
    EXPECT_EQ(g->GetClass(), ZuDeviceClassTransmitter);
    ZuString id;
    ASSERT_TRUE(d->GetUniqueID(id).IsOK());
    EXPECT_EQ(id.Narrow(), "02:00:00:00:07:81");
    ZuString name;
    ASSERT_TRUE(d->GetDefaultGenICamXMLFilename(name).IsOK());
    EXPECT_EQ(name.Narrow(), "gev_device.xml");

    EXPECT_EQ(Integer(*d, "Width"), 640);
    // 640 * 480 = 307200 bytes by default; after the pixel format is changed it is 614400, so the
    // payload follows the format.
    EXPECT_EQ(d->GetPayloadSize(), 640u * 480u);
    ASSERT_TRUE(d->GetParameters()->SetEnumValue(ZuString("PixelFormat"), ZuString("Mono16")).IsOK());
    // The enum write reaches the device as a word in its register memory.
    EXPECT_EQ(dev.ram.Word(0x10008), 0x01100007u);
    EXPECT_EQ(d->GetPayloadSize(), 640u * 480u * 2);
    ZuString vendor;
    ASSERT_TRUE(d->GetParameters()->GetStringValue(ZuString("DeviceVendorName"), vendor).IsOK());
    EXPECT_EQ(vendor.Narrow(), "tarn");

    uint32_t value = 0;
    // Raw register access works beside the node map: the privilege reads back as control, and a
    // written word reads back unchanged.
    ASSERT_TRUE(g->ReadRegister(reg::ControlChannelPrivilege, value).IsOK());
    EXPECT_EQ(value, CCP_CONTROL);
    ASSERT_TRUE(g->WriteRegister(0x10020, 0xFFFFFFFF).IsOK());
    ASSERT_TRUE(g->ReadRegister(0x10020, value).IsOK());
    EXPECT_EQ(value, 0xFFFFFFFFu);

    // Memory round trip across several packets, and what no packet may carry.
    std::vector<uint8_t> out(1500), in(1500);
    // 1500 is a multiple of 4, so 1500 - 1500 % 4 keeps all 1500 bytes; k * 13 wraps in uint8_t,
    // giving every packet different bytes.
    for (size_t k = 0; k < out.size() - out.size() % 4; ++k) out[k] = uint8_t(k * 13);
    ASSERT_TRUE(d->WriteMemory(0x11000, out.data(), 1500 - 1500 % 4).IsOK());
    ASSERT_TRUE(d->ReadMemory(0x11000, in.data(), 1500 - 1500 % 4).IsOK());
    EXPECT_EQ(in, out);
    // Each of these is refused before anything is compared: an address off the 4-byte grid, a
    // negative address, a zero length and a null buffer.
    EXPECT_EQ(d->ReadMemory(0x11001, in.data(), 4).GetCode(), uint32_t(ZU_INVALID_PARAMETER));
    EXPECT_EQ(d->ReadMemory(-4, in.data(), 4).GetCode(), uint32_t(ZU_INVALID_PARAMETER));
    EXPECT_EQ(d->ReadMemory(0x11000, in.data(), 0).GetCode(), uint32_t(ZU_INVALID_PARAMETER));
    EXPECT_EQ(d->ReadMemory(0x11000, nullptr, 4).GetCode(), uint32_t(ZU_INVALID_PARAMETER));
}

TEST(ZuDeviceGEV, ConnectsByMacAndByNameThroughDiscovery)
{
    NEEDS_NETNS();
    TestDevice dev("127.0.0.82", 0x82);
    ZuResult r;
    // A MAC is resolved to an address through discovery; the device is then reached at 127.0.0.82.
    DevicePtr byMac = Connect("02:00:00:00:07:82", &r);
    ASSERT_TRUE(byMac) << r.GetDescription().Narrow();
    EXPECT_EQ(Gev(byMac)->GetIPAddress().Narrow(), "127.0.0.82");
    // Released before the next connect, because the device accepts only one controller at a time
    // (a second connect fails, as the next test shows).
    byMac.reset();
    // 130 is 0x82, the number this device was made with.
    DevicePtr byName = Connect("dev130", &r);  // 0x82
    ASSERT_TRUE(byName) << r.GetDescription().Narrow();
    byName.reset();
    // A name no device answers to gives NOT_FOUND and an empty pointer.
    DevicePtr none = Connect("nobody", &r);
    EXPECT_FALSE(none);
    EXPECT_EQ(r.GetCode(), uint32_t(ZU_NOT_FOUND));
    EXPECT_FALSE(Connect("", &r));
    EXPECT_EQ(r.GetCode(), uint32_t(ZU_INVALID_PARAMETER));
    // A null device info is refused rather than dereferenced.
    EXPECT_EQ(ZuDevice::CreateAndConnect(static_cast<const ZuDeviceInfo *>(nullptr), &r), nullptr);
    EXPECT_EQ(r.GetCode(), uint32_t(ZU_INVALID_PARAMETER));
}

TEST(ZuDeviceGEV, OneControllerHoldsTheDeviceAndOthersOnlyRead)
{
    NEEDS_NETNS();
    TestDevice dev("127.0.0.83", 0x83);
    DevicePtr first = Connect("127.0.0.83");
    ASSERT_TRUE(first);
    ZuResult r;
    // While first holds control, a second controller is refused with GENERIC_ERROR and gets no
    // device.
    DevicePtr second = Connect("127.0.0.83", &r);
    EXPECT_FALSE(second);
    EXPECT_EQ(r.GetCode(), uint32_t(ZU_GENERIC_ERROR));
    ZuAccessType access = ZuAccessUnknown;
    // The static form asks a device's privilege without connecting to it.
    ASSERT_TRUE(ZuDeviceGEV::GetAccessType(ZuString("127.0.0.83"), access).IsOK());
    EXPECT_EQ(access, ZuAccessControl);

    // Open access beside it: features read, writes refused.
    ZuDeviceGEV monitor;
    ASSERT_TRUE(monitor.Connect(ZuString("127.0.0.83"), ZuAccessOpen).IsOK());
    EXPECT_EQ(monitor.GetAccessType(), ZuAccessOpen);
    EXPECT_EQ(Integer(monitor, "Width"), 640);
    EXPECT_FALSE(monitor.GetParameters()->SetIntegerValue(ZuString("Width"), 320).IsOK());
    // The register write is refused, and the word in the device's memory stays 640, so nothing
    // reached it.
    EXPECT_EQ(monitor.WriteRegister(0x10000, 320).GetCode(), uint32_t(ZU_GENERIC_ERROR));
    EXPECT_EQ(dev.ram.Word(0x10000), 640u);
    monitor.Disconnect();

    // Exclusive: the monitor cannot even read the identity.
    first.reset();
    ZuDeviceGEV exclusive;
    ASSERT_TRUE(exclusive.Connect(ZuString("127.0.0.83"), ZuAccessExclusive).IsOK());
    ASSERT_TRUE(ZuDeviceGEV::GetAccessType(ZuString("127.0.0.83"), access).IsOK());
    EXPECT_EQ(access, ZuAccessExclusive);
    // An exclusive holder shuts out even open access, unlike the control holder above.
    EXPECT_FALSE(monitor.Connect(ZuString("127.0.0.83"), ZuAccessOpen).IsOK());
    // Disconnecting gives control back.
    exclusive.Disconnect();
    EXPECT_FALSE(exclusive.IsConnected());
    // Once the exclusive holder disconnects, nobody controls the device and its access reads as
    // open.
    ASSERT_TRUE(ZuDeviceGEV::GetAccessType(ZuString("127.0.0.83"), access).IsOK());
    EXPECT_EQ(access, ZuAccessOpen);
    EXPECT_EQ(dev.GetServer().Stats().sessionsClosed, 2u);
}

TEST(ZuDeviceGEV, HeartbeatKeepsControlAndLinkLossIsReported)
{
    NEEDS_NETNS();
    TestDevice dev("127.0.0.84", 0x84);
    ZuDeviceGEV d;
    // A second: a heartbeat every third of it keeps control even when a
    // loaded machine holds its thread back for half a second.
    ASSERT_TRUE(d.GetCommunicationParameters()->SetIntegerValue(ZuString("HeartbeatTimeout"), 1000).IsOK());
    // A short answer time-out keeps each unanswered try short once the device stops.
    ASSERT_TRUE(d.GetCommunicationParameters()->SetIntegerValue(ZuString("AnswerTimeout"), 100).IsOK());
    ASSERT_TRUE(d.Connect(ZuString("127.0.0.84")).IsOK());
    EXPECT_EQ(dev.ram.Word(0x10000), 640u);
    uint32_t timeout = 0;
    // The device's own heartbeat register holds the value set before connecting, so the setting is
    // written on connect.
    ASSERT_TRUE(d.ReadRegister(reg::HeartbeatTimeout, timeout).IsOK());
    EXPECT_EQ(timeout, 1000u);
    Recorder sink;
    ASSERT_TRUE(d.RegisterEventSink(&sink).IsOK());
    // Silent for three heartbeat time-outs: the heartbeat keeps control.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    // After three seconds with no requests from the test, the server still has a controller and
    // counts no heartbeat failure.
    EXPECT_TRUE(dev.GetServer().Controller());
    EXPECT_EQ(dev.GetServer().Stats().heartbeatFailedCount, 0u);

    // The device stops answering: the sink hears of it, the device is
    // no longer connected, and everything says so.
    dev.udp->Stop();
    // Wait gives true only when the loss was reported; the checks after it show every path of the
    // device reports not connected.
    ASSERT_TRUE(sink.lost.Wait());
    EXPECT_FALSE(d.IsConnected());
    uint32_t v = 0;
    EXPECT_EQ(d.ReadRegister(0x10000, v).GetCode(), uint32_t(ZU_NOT_CONNECTED));
    // Losing the link also drops the node map.
    EXPECT_EQ(d.GetParameters(), nullptr);
    // Disconnecting after a loss still succeeds.
    EXPECT_TRUE(d.Disconnect().IsOK());
    d.UnregisterEventSink(&sink);
}

TEST(ZuDeviceGEV, ADeviceThatRestartedOrWasTakenOverIsALostLink)
{
    NEEDS_NETNS();
    // The device comes back well within the heartbeat time-out and answers
    // every read: only the privilege it reports tells that it is not ours.
    struct Case {
        // The access this controller connects with.
        const char *name;
        ZuAccessType ours;
        // Whether another controller connects after the restart, and with which access.
        bool takenOver;
        ZuAccessType theirs;
    };
    const Case cases[] = {
        {"restarted", ZuAccessControl, false, ZuAccessControl},
        // Taken exclusively, the device refuses even to read the privilege to us.
        {"taken exclusively", ZuAccessControl, true, ZuAccessExclusive},
        // Ours exclusively: another's plain control is not ours either.
        {"held exclusively, restarted and taken in control", ZuAccessExclusive, true, ZuAccessControl},
    };
    // One device serves every case; each case restarts it, so a case starts from a device with no
    // controller.
    TestDevice dev("127.0.3.1", 0x31);
    for (const Case &c : cases) {
        ZuDeviceGEV d;
        Recorder sink;
        // With a six-second heartbeat time-out, no heartbeat time-out can end the link within the
        // case; only the privilege read back shows the device is no longer ours.
        ASSERT_TRUE(d.GetCommunicationParameters()->SetIntegerValue(ZuString("HeartbeatTimeout"), 6000).IsOK());
        ASSERT_TRUE(d.Connect(ZuString("127.0.3.1"), c.ours).IsOK()) << c.name;
        ASSERT_TRUE(d.RegisterEventSink(&sink).IsOK());
        // Past the heartbeat's first read; the next comes two seconds on.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        dev.Restart();
        ZuDeviceGEV other;
        if (c.takenOver) {
            ASSERT_TRUE(other.Connect(ZuString("127.0.3.1"), c.theirs).IsOK()) << c.name;
        }
        ASSERT_TRUE(sink.lost.Wait()) << c.name;
        EXPECT_FALSE(d.IsConnected());
        uint32_t v = 0;
        EXPECT_EQ(d.ReadRegister(0x10000, v).GetCode(), uint32_t(ZU_NOT_CONNECTED));
        // Waits on so that a second report, if one came, would be counted; losses must stay 1.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(sink.losses.load(), 1);
        // Whoever holds the device now keeps it.
        EXPECT_EQ(bool(dev.GetServer().Controller()), c.takenOver) << c.name;
        if (c.takenOver) {
            EXPECT_TRUE(other.IsConnected()) << c.name;
        }
        // sink is destroyed before d at the end of each pass, so it leaves the device first.
        d.UnregisterEventSink(&sink);
    }
}

TEST(ZuDeviceGEV, EventsReachSinksRawAndThroughTheNodeMap)
{
    NEEDS_NETNS();
    TestDevice dev("127.0.0.85", 0x85);
    DevicePtr d = Connect("127.0.0.85");
    ASSERT_TRUE(d);
    Recorder sink;
    // Two device events are posted, so got waits for four entries.
    sink.want = 2;
    ASSERT_TRUE(d->RegisterEventSink(&sink).IsOK());
    // An event from another address is no event of the device's: it goes
    // before the device's own, which still arrive alone.
    int64_t port = 0, host = 0;
    // The host's messaging port and address, read from the communication parameters, are where the
    // forged event is aimed.
    ASSERT_TRUE(d->GetCommunicationParameters()->GetIntegerValue(ZuString("MessagingChannelPort"), port).IsOK());
    ASSERT_TRUE(d->GetCommunicationParameters()->GetIntegerValue(ZuString("HostIPAddress"), host).IsOK());
    uint32_t elsewhere = 0;
    ParseIPv4("127.0.3.21", elsewhere);
    // Bound to another loopback address on any free port, so the forged event arrives from an
    // address that is not the device's.
    auto impostor = tarn::net::UdpSocket::Bind({elsewhere, 0}, {});
    EventCmd forged;
    forged.events.resize(1);
    forged.events[0].eventId = 0x7777;
    const Bytes packet = forged.Encode(1);
    ASSERT_TRUE(impostor.SendTo(packet.data(), packet.size(), {uint32_t(host), uint16_t(port)}));
    Event e;
    e.eventId = 0x9001;
    // The event's data; the node map reads it as EventExposureEndFrameID, which reads back as 42.
    Bytes frame{0, 0, 0, 42};
    ASSERT_TRUE(dev.udp->PostEvent(e, &frame));
    e.eventId = 0x1234;
    // An event without data gives an empty copy and no node-map list, hence genicam 4660 none.
    ASSERT_TRUE(dev.udp->PostEvent(e));
    ASSERT_TRUE(sink.got.Wait());
    // The channel is idle before the list is read, so a forged event taken for the device's would
    // already be in it.
    ASSERT_TRUE(d->WaitForMessagingChannelIdle(5000).IsOK());
    std::lock_guard<std::mutex> l(sink.lock);
    // 36865 is 0x9001 and 4660 is 0x1234; no entry for 0x7777, so the forged event reached no
    // sink.
    EXPECT_EQ(sink.events, (std::vector<std::string>{"event 36865", "genicam 36865 EventExposureEndFrameID",
                                                     "event 4660", "genicam 4660 none"}));
    EXPECT_EQ(sink.data[0], frame);
    EXPECT_TRUE(sink.data[1].empty());
    EXPECT_EQ(Integer(*d, "EventExposureEndFrameID"), 42);
    EXPECT_EQ(sink.threads.count(std::this_thread::get_id()), 0u);
    // Acknowledged: the device sent each once. It hears the last
    // acknowledge on its own thread, a moment after the sink's call.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls for up to ten seconds until the server holds no unacknowledged events.
    while (dev.GetServer().PendingEvents() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // No retries means every acknowledge reached the device before it would have resent.
    EXPECT_EQ(dev.GetServer().Stats().eventRetriesIssued, 0u);
    EXPECT_EQ(dev.GetServer().PendingEvents(), 0u);
    // Cleared while l still holds the lock, since the sink stays registered until the device is
    // freed.
    sink.events.clear();
}

TEST(ZuDeviceGEV, PortReadsAndWritesAreReportedOnTheCallingThread)
{
    NEEDS_NETNS();
    TestDevice dev("127.0.0.86", 0x86);
    DevicePtr d = Connect("127.0.0.86");
    ASSERT_TRUE(d);
    Recorder sink;
    ASSERT_TRUE(d->RegisterEventSink(&sink).IsOK());
    // With the cache dropped, the next feature read has to go through the port and reach the sink.
    ASSERT_TRUE(d->GetParameters()->InvalidateCache().IsOK());
    // Only the port read matters here, not the value.
    Integer(*d, "Height");
    EXPECT_GE(sink.reads.load(), 1);
    {
        std::lock_guard<std::mutex> l(sink.lock);
        // The read was reported on this, the calling thread.
        EXPECT_EQ(sink.threads.count(std::this_thread::get_id()), 1u);
    }
    ASSERT_TRUE(d->GetParameters()->SetIntegerValue(ZuString("Height"), 240).IsOK());
    // One feature write is one port write.
    EXPECT_EQ(sink.writes.load(), 1);
    EXPECT_EQ(dev.ram.Word(0x10004), 240u);
    ASSERT_TRUE(d->UnregisterEventSink(&sink).IsOK());
    // A sink already removed is not found a second time.
    EXPECT_EQ(d->UnregisterEventSink(&sink).GetCode(), uint32_t(ZU_NOT_FOUND));
    ASSERT_TRUE(d->GetParameters()->SetIntegerValue(ZuString("Height"), 120).IsOK());
    // Once removed, the sink hears no more writes: the count stays 1.
    EXPECT_EQ(sink.writes.load(), 1);
}

namespace {

// A sink that throws from its read callback, as a failing director does.
struct Thrower : ZuDeviceEventSink {
    // Throws from the port read callback to test that the exception leaves the sink usable.
    void OnCmdLinkRead(const void *, int64_t, int64_t) override { throw std::runtime_error("sink failed"); }
};

// A sink that blocks in its callback until told to return; the flags live
// outside it, so that they outlive it.
struct Gate {
    // entered is set when the callback starts and release is awaited before it returns; returned
    // is set afterwards, so the destroyer can check the call ended before the destruction did.
    Flag entered, release;
    std::atomic<bool> returned{false};
    std::atomic<int> calls{0};
};
struct Blocker : ZuDeviceEventSink {
    // Holds a reference, so Gate must outlive every Blocker built on it.
    Gate &gate;
    explicit Blocker(Gate &aGate) : gate(aGate) {}
    // A derived sink leaves first, so that no call reaches it half destroyed.
    ~Blocker() override { LeaveDevices(); }
    // Blocks the device's event thread until the test releases it.
    void OnEvent(ZuDevice *, uint16_t, uint16_t, uint64_t, uint64_t, const void *, uint32_t) override
    {
        ++gate.calls;
        gate.entered.Set();
        gate.release.Wait();
        gate.returned = true;
    }
};

// A sink that leaves its device from inside its own callback.
struct Leaver : ZuDeviceEventSink {
    // Set before the sink is registered, since the callback uses it.
    ZuDevice *device = nullptr;
    Flag done;
    ZuResult result;
    std::atomic<int> calls{0};
    void OnEvent(ZuDevice *, uint16_t, uint16_t, uint64_t, uint64_t, const void *, uint32_t) override
    {
        ++calls;
        // Removes itself from inside its own call; the result is kept for the test to check.
        result = device->UnregisterEventSink(this);
        done.Set();
    }
};

} // namespace

TEST(ZuDeviceEventSink, LeavingWaitsForACallInProgressAndASinkMayLeaveFromItsCall)
{
    NEEDS_NETNS();
    TestDevice dev("127.0.0.87", 0x87);
    DevicePtr d = Connect("127.0.0.87");
    ASSERT_TRUE(d);

    // An exception thrown on the reading thread reaches the reader, and the
    // sink is released for its next call.
    Thrower thrower;
    ASSERT_TRUE(d->RegisterEventSink(&thrower).IsOK());
    // The cache is dropped so the next read goes through the port and calls the throwing sink.
    d->GetParameters()->InvalidateCache();
    int64_t v = 0;
    // The exception crosses from the sink to the caller of GetIntegerValue.
    EXPECT_THROW(d->GetParameters()->GetIntegerValue(ZuString("Width"), v), std::runtime_error);
    // Removing the sink succeeds, so the failed call did not leave it marked busy.
    ASSERT_TRUE(d->UnregisterEventSink(&thrower).IsOK());

    // A sink destroyed during its own call: the destruction waits for the call.
    Gate gate;
    auto blocker = std::make_unique<Blocker>(gate);
    ASSERT_TRUE(d->RegisterEventSink(blocker.get()).IsOK());
    // A default event is enough: only the call itself matters.
    ASSERT_TRUE(dev.udp->PostEvent(Event{}));
    ASSERT_TRUE(gate.entered.Wait());
    std::atomic<bool> destroyed{false};
    // Destroying the sink runs ~Blocker, which waits for the call in progress; returned must
    // already be set once reset comes back.
    std::thread destroyer([&] {
        blocker.reset();
        destroyed = true;
        EXPECT_TRUE(gate.returned);
    });
    // After 100 ms the destruction is still waiting on the blocked call.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(destroyed);
    gate.release.Set();
    destroyer.join();
    EXPECT_TRUE(destroyed);
    // Gone from the device: another event reaches no one.
    ASSERT_TRUE(dev.udp->PostEvent(Event{}));
    // Waits until the second event has been handled, so a call to the destroyed sink would have
    // been counted.
    ASSERT_TRUE(d->WaitForMessagingChannelIdle(5000).IsOK());
    EXPECT_EQ(gate.calls, 1);

    // A sink leaving from its own call does not wait for itself.
    Leaver leaver;
    leaver.device = d.get();
    ASSERT_TRUE(d->RegisterEventSink(&leaver).IsOK());
    ASSERT_TRUE(dev.udp->PostEvent(Event{}));
    // Had the sink's leaving waited for its own call, done would never be set.
    ASSERT_TRUE(leaver.done.Wait());
    EXPECT_TRUE(leaver.result.IsOK());
    // A second event after the sink left must not reach it: calls stays 1.
    ASSERT_TRUE(dev.udp->PostEvent(Event{}));
    ASSERT_TRUE(d->WaitForMessagingChannelIdle(5000).IsOK());
    EXPECT_EQ(leaver.calls, 1);
    // A null sink is refused.
    EXPECT_EQ(d->RegisterEventSink(nullptr).GetCode(), uint32_t(ZU_INVALID_PARAMETER));
}

TEST(ZuDeviceGEV, SlowWritesArePendingNotRetried)
{
    NEEDS_NETNS();
    TestDevice dev("127.0.0.88", 0x88);
    // Each slow write takes 600 ms, longer than the 150 ms answer time-out; with no retries
    // allowed, the write succeeds only by the device's PENDING_ACK.
    dev.ram.slowMs = 600;
    ZuDeviceGEV d;
    auto *comm = d.GetCommunicationParameters();
    ASSERT_TRUE(comm->SetIntegerValue(ZuString("AnswerTimeout"), 150).IsOK());
    ASSERT_TRUE(comm->SetIntegerValue(ZuString("CommandRetryCount"), 0).IsOK());
    ASSERT_TRUE(d.Connect(ZuString("127.0.0.88")).IsOK());
    ZuResult r = d.GetParameters()->SetIntegerValue(ZuString("SlowRegister"), 77);
    EXPECT_TRUE(r.IsOK()) << r.GetDescription().Narrow();
    // The value reached the slow register.
    EXPECT_EQ(dev.ram.Word(0x10100), 77u);
    int64_t pending = 0, retries = -1;
    ASSERT_TRUE(comm->GetIntegerValue(ZuString("PendingAcknowledges"), pending).IsOK());
    ASSERT_TRUE(comm->GetIntegerValue(ZuString("CommandRetries"), retries).IsOK());
    // Announced, and told again while it goes on: the controller heard
    // every PENDING_ACK the device sent, and sent the write once.
    EXPECT_GE(pending, 1);
    EXPECT_EQ(retries, 0);
    // The controller counted exactly the PENDING_ACKs the server issued.
    EXPECT_EQ(dev.GetServer().Stats().pendingAcksIssued, uint64_t(pending));
}

TEST(ZuDeviceGEV, FreeFromAnotherThreadEndsARequestWaitingOnASlowDevice)
{
    NEEDS_NETNS();
    TestDevice dev("127.0.3.2", 0x32);
    dev.ram.slowMs = 60000;  // announced with PENDING_ACK, far beyond any wait here
    ZuResult r;
    // A raw pointer, because the device is freed on another thread while a request waits on it.
    ZuDevice *d = ZuDevice::CreateAndConnect(ZuString("127.0.3.2"), &r);
    ASSERT_TRUE(r.IsOK()) << r.GetDescription().Narrow();
    auto *comm = d->GetCommunicationParameters();
    ASSERT_TRUE(comm->SetIntegerValue(ZuString("AnswerTimeout"), 100).IsOK());
    // With a command time-out of ten minutes the write cannot end by timing out here; only the
    // free can end it.
    ASSERT_TRUE(comm->SetIntegerValue(ZuString("CommandTimeout"), 600000).IsOK());
    ZuGenParameterArray *features = d->GetParameters();
    auto writing = std::async(std::launch::async, [&] { return features->SetIntegerValue(ZuString("SlowRegister"), 77); });
    // Polls for up to five seconds (1000 times 5 ms) until the device has announced the slow
    // write, so the write is surely waiting.
    for (int k = 0; k < 1000 && dev.GetServer().Stats().pendingAcksIssued == 0; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(dev.GetServer().Stats().pendingAcksIssued, 1u);
    // d is captured by value, so the freeing thread does not depend on this frame's variable.
    auto freeing = std::async(std::launch::async, [d] { ZuDevice::Free(d); });
    // Both end at once; if they do not, the device is hurried so that the
    // test still ends, failed.
    const bool freed = freeing.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Once the free is done, the write should end within a second.
    const bool ended = writing.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
    EXPECT_TRUE(freed);
    EXPECT_TRUE(ended);
    // Lets the device's slow write finish, so that the threads end even if the free or the write
    // hung.
    dev.ram.Hurry();
    freeing.get();
    // The ended write reports that the device is gone.
    EXPECT_EQ(writing.get().GetCode(), uint32_t(ZU_NOT_CONNECTED));
}

TEST(ZuDeviceGEV, AControlConnectionThatLeadsNowhereLeavesTheControllerOnUdp)
{
    NEEDS_NETNS();
    TestDevice dev("127.0.3.3", 0x33);
    uint32_t ip = 0;
    ParseIPv4("127.0.3.3", ip);
    // The device offers control over TCP at a port that takes connections,
    // then closes each at once (as a device with no room left does) or
    // keeps it without a word.
    for (bool closes : {true, false}) {
        // A listener on the device's address with a free port; the advertisement below points the
        // controller at it.
        tarn::net::TcpListener listener = tarn::net::TcpListener::Listen({ip, 0});
        ASSERT_TRUE(listener.Valid());
        tarn::gev::TcpAdvertisement offer;
        // Only the control port is set in the advertised block.
        offer.controlPort = listener.Local().port;
        const auto block = offer.Encode();
        // Copies the encoded block into the device's register memory four bytes at a time, the
        // first byte as the most significant of each word.
        for (size_t k = 0; k < block.size(); k += 4)
            dev.ram.SetWord(tarn::gev::tcpreg::Advertisement + uint32_t(k),
                            (uint32_t(block[k]) << 24) | (uint32_t(block[k + 1]) << 16) | (uint32_t(block[k + 2]) << 8) | block[k + 3]);
        std::atomic<bool> done{false};
        std::vector<tarn::net::TcpConnection> kept;
        // Accepts each connection; when closes is set, a connection goes out of scope at the end
        // of its pass instead of being kept.
        std::thread peer([&] {
            while (!done) {
                tarn::net::TcpConnection c = listener.Accept();
                if (c.Valid() && !closes) kept.push_back(std::move(c));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        ZuDeviceGEV d;
        ASSERT_TRUE(d.GetCommunicationParameters()->SetIntegerValue(ZuString("AnswerTimeout"), 200).IsOK());
        ZuResult r = d.Connect(ZuString("127.0.3.3"));
        EXPECT_TRUE(r.IsOK()) << closes << ": " << r.GetDescription().Narrow();
        if (r.IsOK()) {
            // The connect fell back to UDP: features read, registers write, and the device's
            // memory holds the value.
            EXPECT_EQ(Integer(d, "Width"), 640);
            EXPECT_TRUE(d.WriteRegister(0x10020, 5).IsOK());
            EXPECT_EQ(dev.ram.Word(0x10020), 5u);
            EXPECT_TRUE(d.Disconnect().IsOK());
            // Disconnecting releases control.
            EXPECT_FALSE(dev.GetServer().Controller());
        }
        done = true;
        peer.join();
    }
}

TEST(ZuDeviceGEV, StreamChannelRegistersAndPacketSizeNegotiation)
{
    NEEDS_NETNS();
    // The server's limit for test packets; the negotiation below checks the size it ends with.
    TestDevice dev("127.0.0.89", 0x89, [](ServerConfig &c) { c.testPacketLimit = 3000; });
    DevicePtr d = Connect("127.0.0.89");
    ASSERT_TRUE(d);
    ZuDeviceGEV *g = Gev(d);
    ASSERT_TRUE(g->SetStreamDestination(ZuString("127.0.0.1"), 50000).IsOK());
    StreamChannel ch = dev.GetServer().GetStreamChannel(0);
    EXPECT_EQ(ch.destination.ip, 0x7F000001u);
    EXPECT_EQ(ch.destination.port, 50000);
    EXPECT_EQ(Integer(*d, "GevSCPHostPort"), 50000);
    // With a third argument of 1 the call is answered NOT_FOUND, while the default reaches channel
    // 0; an unreadable address is refused.
    EXPECT_EQ(g->SetStreamDestination(ZuString("127.0.0.1"), 1, 1).GetCode(), uint32_t(ZU_NOT_FOUND));
    EXPECT_EQ(g->SetStreamDestination(ZuString("no address"), 1).GetCode(), uint32_t(ZU_INVALID_PARAMETER));
    ASSERT_TRUE(g->ResetStreamDestination().IsOK());
    // Resetting the destination sets the channel's port back to 0.
    EXPECT_EQ(dev.GetServer().GetStreamChannel(0).destination.port, 0);

    ASSERT_TRUE(g->SetPacketSize(1400).IsOK());
    EXPECT_EQ(dev.GetServer().GetStreamChannel(0).packetSize, 1400u);
    // With a third argument of 3, setting the packet size is also answered NOT_FOUND.
    EXPECT_EQ(g->SetPacketSize(1400, 3).GetCode(), uint32_t(ZU_NOT_FOUND));

    // 9000 and 4000 are lost on the way; 2000 - 24 arrives.
    ZuResult r = g->NegotiatePacketSize();
    ASSERT_TRUE(r.IsOK()) << r.GetDescription().Narrow();
    // 1976 is 2000 - 24, the size that came through.
    EXPECT_EQ(dev.GetServer().GetStreamChannel(0).packetSize, 1976u);
    EXPECT_EQ(dev.GetServer().GetStreamChannel(0).destination.port, 0);  // reset after the test
    EXPECT_EQ(dev.GetServer().Stats().gvspTestPacketsIssued, 4u);
}

TEST(ZuDeviceGEV, WhatCameFromAFreedDeviceAnswersNotConnected)
{
    NEEDS_NETNS();
    TestDevice dev("127.0.0.90", 0x90);
    DevicePtr d = Connect("127.0.0.90");
    ASSERT_TRUE(d);
    // Shared handles to the device's two parameter arrays, which stay usable after the device is
    // freed.
    auto params = tarn::DeviceBinding::ShareParameters(*d, d->GetParameters());
    auto comm = tarn::DeviceBinding::ShareParameters(*d, d->GetCommunicationParameters());
    ASSERT_TRUE(params && comm);
    ZuGenParameterArray other;
    // An array not belonging to the device is not shared.
    EXPECT_FALSE(tarn::DeviceBinding::ShareParameters(*d, &other));
    // The adapter holds a raw pointer to the device, and after the free it still answers for it.
    ZuDeviceAdapter adapter(d.get());
    EXPECT_TRUE(adapter.IsConnected());
    EXPECT_TRUE(adapter.IsGigEVision());
    int64_t w = 0;
    ASSERT_TRUE(adapter.GetGenIntegerValue(ZuString("Width"), w).IsOK());
    EXPECT_EQ(w, 640);

    // What a binding held for it (a sink's owner) goes once it is freed.
    auto owner = std::make_shared<int>(1);
    ZuDeviceEventSink sink;
    ASSERT_TRUE(d->RegisterEventSink(&sink).IsOK());
    // Keeps owner under the device's identity for its sinks, which raises the use count from 1 to
    // 2.
    tarn::Holds::Keep(dynamic_cast<const void *>(d.get()), tarn::Holds::kSinks, &sink, owner, true);
    EXPECT_EQ(owner.use_count(), 2);

    d.reset();
    // Freeing the device released what was kept for it, so owner is back to 1.
    EXPECT_EQ(owner.use_count(), 1);
    // The features are no longer available, and say that the device is gone.
    params->InvalidateCache();
    EXPECT_EQ(params->GetIntegerValue(ZuString("Width"), w).GetCode(), uint32_t(ZU_NOT_CONNECTED));
    bool readable = true;
    ASSERT_TRUE(params->GetInteger(ZuString("Width"))->IsReadable(readable).IsOK());
    EXPECT_FALSE(readable);
    // The communication settings still answer after the free.
    EXPECT_TRUE(comm->GetIntegerValue(ZuString("HeartbeatTimeout"), w).IsOK());
    EXPECT_FALSE(adapter.IsConnected());
    EXPECT_EQ(adapter.GetGenIntegerValue(ZuString("Width"), w).GetCode(), uint32_t(ZU_NOT_CONNECTED));
    uint32_t v = 0;
    EXPECT_EQ(adapter.ReadRegister(0x10000, v).GetCode(), uint32_t(ZU_NOT_CONNECTED));
    ZuString id;
    // The unique ID is refused with INVALID_PARAMETER rather than not connected.
    EXPECT_EQ(adapter.GetUniqueID(id).GetCode(), uint32_t(ZU_INVALID_PARAMETER));
    // The control went back with the device.
    EXPECT_FALSE(dev.GetServer().Controller());
}

TEST(ZuDeviceGEV, ForceIpMovesAFreeDeviceOnly)
{
    NEEDS_NETNS();
    TestDevice dev("127.0.0.91", 0x91);
    // A malformed address and a MAC of five groups are refused before anything is sent.
    EXPECT_EQ(ZuDeviceGEV::SetIPConfiguration(ZuString("02:00:00:00:07:91"), ZuString("1.2.3")).GetCode(),
              uint32_t(ZU_INVALID_PARAMETER));
    EXPECT_EQ(ZuDeviceGEV::SetIPConfiguration(ZuString("02:00:00:00:07"), ZuString("127.0.0.92")).GetCode(),
              uint32_t(ZU_INVALID_PARAMETER));
    {
        DevicePtr d = Connect("127.0.0.91");
        ASSERT_TRUE(d);
        // A device with a controller is not moved; the block frees it before the next try.
        EXPECT_EQ(ZuDeviceGEV::SetIPConfiguration(ZuString("02:00:00:00:07:91"), ZuString("127.0.0.92")).GetCode(),
                  uint32_t(ZU_GENERIC_ERROR));
    }
    ZuResult r = ZuDeviceGEV::SetIPConfiguration(ZuString("02:00:00:00:07:91"), ZuString("127.0.0.92"));
    ASSERT_TRUE(r.IsOK()) << r.GetDescription().Narrow();
    EXPECT_EQ(dev.GetServer().Identity().ip, 0x7F00005Cu);
    EXPECT_EQ(dev.GetServer().Identity().subnetMask, 0xFFFFFF00u);
    DevicePtr moved = Connect("127.0.0.92");
    EXPECT_TRUE(moved);
    // No device answers for this MAC, so the call times out.
    EXPECT_EQ(ZuDeviceGEV::SetIPConfiguration(ZuString("02:00:00:00:07:99"), ZuString("127.0.0.93")).GetCode(),
              uint32_t(ZU_TIMEOUT));
}

TEST(ZuDevice, PrioritiesOtherKindsAndTheCommunicationParameters)
{
    ZuDeviceGEV d;
    EXPECT_FALSE(d.IsConnected());
    EXPECT_EQ(d.GetAccessType(), ZuAccessUnknown);
    EXPECT_EQ(d.GetClass(), ZuDeviceClassTransmitter);
    EXPECT_EQ(d.GetIPAddress().Narrow(), "");
    EXPECT_EQ(d.GetPayloadSize(), 0u);
    EXPECT_EQ(d.GetParameters(), nullptr);
    ZuString id;
    EXPECT_EQ(d.GetUniqueID(id).GetCode(), uint32_t(ZU_NOT_CONNECTED));
    EXPECT_EQ(d.StreamEnable().GetCode(), uint32_t(ZU_NOT_CONNECTED));
    EXPECT_EQ(d.WaitForMessagingChannelIdle(10).GetCode(), uint32_t(ZU_NOT_CONNECTED));
    // An access type out of range is refused before any connection is tried.
    EXPECT_EQ(d.Connect(ZuString("127.0.0.1"), ZuAccessType(7)).GetCode(), uint32_t(ZU_INVALID_PARAMETER));

    // Priority 100 is refused and the getter still gives 0.
    EXPECT_EQ(d.SetHeartbeatThreadPriority(100).GetCode(), uint32_t(ZU_INVALID_PARAMETER));
    EXPECT_EQ(d.GetHeartbeatThreadPriority(), 0u);
    // Either result is accepted; the getter gives 10 only when the setting succeeded.
    ZuResult r = d.SetInterruptQueueThreadPriority(10);
    EXPECT_TRUE(r.IsOK() || r.GetCode() == ZU_THREAD_ERROR);
    EXPECT_EQ(d.GetInterruptQueueThreadPriority(), r.IsOK() ? 10u : 0u);
    EXPECT_TRUE(d.SetInterruptLinkThreadPriority(0).IsOK());

    // The settings outlive connections and are range-checked.
    auto *comm = d.GetCommunicationParameters();
    ASSERT_NE(comm, nullptr);
    // 100 ms is below the heartbeat range; 5000 is accepted and kept.
    EXPECT_FALSE(comm->SetIntegerValue(ZuString("HeartbeatTimeout"), 100).IsOK());
    ASSERT_TRUE(comm->SetIntegerValue(ZuString("HeartbeatTimeout"), 5000).IsOK());
    int64_t v = 0;
    ASSERT_TRUE(comm->GetIntegerValue(ZuString("HeartbeatTimeout"), v).IsOK());
    EXPECT_EQ(v, 5000);
    // CommandCount cannot be written.
    EXPECT_FALSE(comm->SetIntegerValue(ZuString("CommandCount"), 1).IsOK());
    ASSERT_TRUE(comm->GetIntegerValue(ZuString("CommandTimeout"), v).IsOK());
    // The command time-out is 10000 ms before any change; 50 is refused and 2500 is kept.
    EXPECT_EQ(v, 10000);
    EXPECT_FALSE(comm->SetIntegerValue(ZuString("CommandTimeout"), 50).IsOK());
    ASSERT_TRUE(comm->SetIntegerValue(ZuString("CommandTimeout"), 2500).IsOK());
    ASSERT_TRUE(comm->GetIntegerValue(ZuString("CommandTimeout"), v).IsOK());
    EXPECT_EQ(v, 2500);
    ASSERT_TRUE(comm->GetIntegerValue(ZuString("AnswerTimeout"), v).IsOK());
    // The answer time-out is 500 ms before any change.
    EXPECT_EQ(v, 500);

    ZuDeviceU3V u;
    EXPECT_EQ(u.GetType(), ZuDeviceTypeU3V);
    // The USB3 Vision device is not found, and a null device info is refused.
    EXPECT_EQ(u.Connect(ZuString("1234-5678")).GetCode(), uint32_t(ZU_NOT_FOUND));
    EXPECT_EQ(u.Connect(static_cast<const ZuDeviceInfo *>(nullptr)).GetCode(), uint32_t(ZU_INVALID_PARAMETER));
    EXPECT_FALSE(u.IsConnected());
    EXPECT_EQ(u.GetGUID().Narrow(), "");
    ZuDeviceAdapter overU3V(&u);
    uint32_t reg = 0;
    // Register access through the adapter is not implemented for a USB3 Vision device.
    EXPECT_EQ(overU3V.ReadRegister(0, reg).GetCode(), uint32_t(ZU_NOT_IMPLEMENTED));
    EXPECT_TRUE(overU3V.IsUSB3Vision());
    EXPECT_EQ(ZuDeviceMorvekProtocol::SetIPConfiguration(ZuString("02:00:00:00:00:01"), ZuString("10.0.0.1")).GetCode(),
              uint32_t(ZU_NOT_FOUND));
    // An adapter over no device answers not connected.
    ZuDeviceAdapter overNothing(nullptr);
    EXPECT_FALSE(overNothing.IsConnected());
}
