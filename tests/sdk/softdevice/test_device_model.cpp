/*
 * Drives DeviceModel end to end: it builds a device over a fake source and a recording sink, loads
 * its generated description back through a ModelPort, runs controller sessions and stream
 * destinations, and writes registers the way a controller does. The Device fixture adds one
 * FakeSource as stream 0 and one RecordingSink before any Build, because AddStream is refused once
 * the model is built. The order of source and sink callbacks is checked through the shared
 * CallLog, whose First and Count let tests compare when calls happened. StreamTo sets up what a
 * streaming test needs, in order: build, give channel 0 a sender, take control, then set a
 * destination.
 */
#include "fakes.h"
#include "softdevice/model/device_model.h"
#include "ZuGenParameterArray.h"
#include "tarn/genicam/Parameters.h"
#include "ZuSoftDeviceGEV.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace tarn;
using namespace tarn::softdevice;
using tarn::test::CallLog;
using tarn::test::DefaultSource;
using tarn::test::FakeLink;
using tarn::test::FakeSource;
using tarn::test::RecordingSender;
using tarn::test::RecordingSink;
using tarn::test::ModelPort;
using tarn::test::loopback;

namespace {

// Members are constructed in declaration order. That is why log exists before source and sink take
// it, and self exists before model wraps it; reordering these fields would hand them an
// unconstructed object.
struct Device {
    ZuSoftDeviceGEV self;
    CallLog log;
    // Later tests read 64 and 48 back as Width and as PayloadSize, which is 64 × 48 = 3072.
    FakeSource source{&log, 64, 48};
    RecordingSink sink{log};
    DeviceModel model{self};
    Device()
    {
        // Stream and sink are attached here, before any Build, because adding a stream after
        // building returns ZU_STATE_ERROR.
        model.AddStream(&source);
        model.Sinks().Add(&sink);
    }
    // A controller's write of one of the device's own features.
    uint16_t Write(const char *aName, uint32_t aValue)
    {
        // Most significant byte first, matching the {0, 0, 0, 1} literals elsewhere: 40 becomes
        // {0, 0, 0, 40}, and 0x01020304 becomes {1, 2, 3, 4}.
        const uint8_t bytes[4] = {uint8_t(aValue >> 24), uint8_t(aValue >> 16), uint8_t(aValue >> 8), uint8_t(aValue)};
        return model.WriteMemory(StandardAddress(aName), bytes, 4);
    }
    // Started, with a controller whose stream goes to the sender.
    void StreamTo(RecordingSender &aSender)
    {
        // A fatal assertion inside a void helper returns only from StreamTo. A caller that goes on
        // after a failed build meets the failure again at its own checks.
        ASSERT_TRUE(model.Build(loopback()).IsOK());
        model.GetStreams().SetSender(0, &aSender);
        model.ControlTaken(0x7F000005, 5000, ZuAccessControl);
        model.GetStreams().Changed(0, 0x7F000001, 6000, 1500, 0);
    }
};

} // namespace

TEST(DeviceModel, StartAsksSourcesThenBuffersThenRegistersBeforeFeatures)
{
    Device d;
    ASSERT_TRUE(d.model.Build(loopback()).IsOK());
    // First gives the index of the first matching log entry, or -1 when there is none.
    int pixel = d.log.First("GetSupportedPixelType"), alloc = d.log.First("AllocBuffer"),
        sinkRegs = d.log.First("OnCreateCustomRegisters"), srcRegs = d.log.First("CreateRegisters"),
        sinkFeatures = d.log.First("OnCreateCustomGenApiFeatures"), srcFeatures = d.log.First("CreateGenApiFeatures");
    // If pixel were -1, the less-than checks below would pass trivially. This assertion makes sure
    // the asking actually happened.
    ASSERT_GE(pixel, 0);
    EXPECT_LT(pixel, alloc);
    EXPECT_LT(alloc, sinkRegs);
    EXPECT_LT(sinkRegs, srcRegs);
    EXPECT_LT(srcRegs, sinkFeatures);
    EXPECT_LT(sinkFeatures, srcFeatures);
    EXPECT_EQ(d.log.Count("null factory"), 0u);
    // The channel owns exactly as many buffers as the source asked for.
    EXPECT_EQ(d.model.GetStreams().GetChannel(0).BufferCount(), d.source.bufferCount);
    // A built model refuses Build, AddStream and SetUserSetCount with ZU_STATE_ERROR.
    EXPECT_EQ(d.model.Build(loopback()).GetCode(), ZU_STATE_ERROR);
    EXPECT_EQ(d.model.AddStream(&d.source).GetCode(), ZU_STATE_ERROR);
    EXPECT_EQ(d.model.SetUserSetCount(1).GetCode(), ZU_STATE_ERROR);
}

TEST(DeviceModel, AFailedStartUndoesItselfKeepsADescriptionAndCanBeRetried)
{
    Device d;
    d.sink.throwInRegisters = true;
    // The sink's exception escapes Build rather than being turned into a result.
    EXPECT_THROW(d.model.Build(loopback()), std::runtime_error);
    EXPECT_FALSE(d.model.Built());
    EXPECT_TRUE(d.model.HasDescription());
    // Every buffer allocated before the throw was freed, and source features were never created.
    EXPECT_EQ(d.source.freed.size(), d.source.allocs.size());
    EXPECT_EQ(d.log.Count("CreateGenApiFeatures"), 0u);
    d.sink.throwInRegisters = false;
    // The failed build left nothing behind that blocks a second attempt.
    ASSERT_TRUE(d.model.Build(loopback()).IsOK());
    EXPECT_TRUE(d.model.Built());
    d.model.Teardown();
    // Across both builds and the teardown, allocations and frees still match one for one.
    EXPECT_EQ(d.source.freed.size(), d.source.allocs.size());
}

TEST(DeviceModel, StartRefusesSourcesWithoutPixelsAndEndsEndlessLists)
{
    {
        ZuSoftDeviceGEV self;
        // Built with 0 where the fixture passes a width of 64. Build must refuse it with a message
        // containing "at least 1", before allocating any buffer.
        FakeSource empty(nullptr, 0, 48);
        DeviceModel m(self);
        m.AddStream(&empty);
        ZuResult r = m.Build(loopback());
        EXPECT_EQ(r.GetCode(), ZU_INVALID_PARAMETER);
        EXPECT_NE(r.GetDescription().Narrow().find("at least 1"), std::string::npos);
        EXPECT_TRUE(empty.allocs.empty());
    }
    {
        ZuSoftDeviceGEV self;
        FakeSource endless;
        // A source whose pixel-type list never ends must still let Build finish, so the model
        // stops reading the list itself.
        endless.endlessPixelTypes = true;
        DeviceModel m(self);
        m.AddStream(&endless);
        EXPECT_TRUE(m.Build(loopback()).IsOK());
    }
    {
        ZuSoftDeviceGEV self;
        FakeSource none;
        none.bufferCount = 0;
        DeviceModel m(self);
        m.AddStream(&none);
        // A source asking for zero buffers fails with ZU_NOT_ENOUGH_MEMORY rather than building
        // without buffers.
        EXPECT_EQ(m.Build(loopback()).GetCode(), ZU_NOT_ENOUGH_MEMORY);
    }
}

TEST(DeviceModel, SettingsHaveTheirLimits)
{
    ZuSoftDeviceGEV self;
    DeviceModel m(self);
    FakeSource s[5];
    EXPECT_EQ(m.AddStream(nullptr).GetCode(), ZU_INVALID_PARAMETER);
    for (size_t i = 0; i < DeviceModel::kMaxStreams; ++i) EXPECT_TRUE(m.AddStream(&s[i]).IsOK());
    // One stream beyond kMaxStreams is refused with ZU_NOT_SUPPORTED, which differs from the null
    // case's ZU_INVALID_PARAMETER.
    EXPECT_EQ(m.AddStream(&s[4]).GetCode(), ZU_NOT_SUPPORTED);
    EXPECT_TRUE(m.SetUserSetCount(256).IsOK());
    // 256 is the largest user-set count accepted.
    EXPECT_EQ(m.SetUserSetCount(257).GetCode(), ZU_INVALID_PARAMETER);
    CallLog log;
    RecordingSink sink(log);
    EXPECT_TRUE(m.Sinks().Add(&sink).IsOK());
    // Sinks are a set: a second Add of the same sink is refused, and a null sink is refused both
    // ways. After Remove the same sink can be added again.
    EXPECT_EQ(m.Sinks().Add(&sink).GetCode(), ZU_INVALID_PARAMETER);
    EXPECT_EQ(m.Sinks().Add(nullptr).GetCode(), ZU_INVALID_PARAMETER);
    EXPECT_EQ(m.Sinks().Remove(nullptr).GetCode(), ZU_INVALID_PARAMETER);
    EXPECT_TRUE(m.Sinks().Remove(&sink).IsOK());
    EXPECT_TRUE(m.Sinks().Add(&sink).IsOK());
}

TEST(DeviceModel, TheDescriptionLoadsAndItsFeaturesReachTheSource)
{
    Device d;
    ASSERT_TRUE(d.model.Build(loopback()).IsOK());
    // Feature reads and writes made through the loaded parameters reach the model's register space
    // through this port.
    ModelPort port(d.model);
    ZuGenParameterArray features;
    const std::string xml = d.model.Description();
    ZuResult loaded = tarn::LoadDescription(features, xml.data(), xml.size(), &port);
    ASSERT_TRUE(loaded.IsOK()) << loaded.GetDescription().Narrow();

    int64_t v = 0;
    ASSERT_TRUE(features.GetIntegerValue(ZuString("Width"), v).IsOK());
    EXPECT_EQ(v, 64);
    ASSERT_TRUE(features.GetIntegerValue(ZuString("PayloadSize"), v).IsOK());
    // PayloadSize follows the source's size: 64 × 48 = 3072, and after Width becomes 32 it is 32 ×
    // 48 = 1536.
    EXPECT_EQ(v, 64 * 48);
    ZuString text;
    ASSERT_TRUE(features.GetEnumValue(ZuString("PixelFormat"), text).IsOK());
    EXPECT_EQ(text.Narrow(), "Mono8");
    ASSERT_TRUE(features.SetIntegerValue(ZuString("Width"), 32).IsOK());
    EXPECT_EQ(d.source.width, 32u);
    ASSERT_TRUE(features.GetIntegerValue(ZuString("PayloadSize"), v).IsOK());
    EXPECT_EQ(v, 32 * 48);
    // Beyond the source's largest width: refused before the source hears of it.
    EXPECT_FALSE(features.SetIntegerValue(ZuString("Width"), 65).IsOK());
    // The single SetWidth call is the write of 32. The write of 65 was stopped by the declared
    // maximum.
    EXPECT_EQ(d.log.Count("SetWidth"), 1u);
    // The source's own refusal reaches the controller.
    d.source.refuseSets = true;
    EXPECT_FALSE(features.SetIntegerValue(ZuString("Width"), 16).IsOK());
    d.source.refuseSets = false;
    // Locked while streaming parameters are locked.
    ASSERT_TRUE(features.SetIntegerValue(ZuString("TLParamsLocked"), 1).IsOK());
    // Height is refused while TLParamsLocked is 1 and taken once it is 0 again.
    EXPECT_FALSE(features.SetIntegerValue(ZuString("Height"), 8).IsOK());
    ASSERT_TRUE(features.SetIntegerValue(ZuString("TLParamsLocked"), 0).IsOK());
    EXPECT_TRUE(features.SetIntegerValue(ZuString("Height"), 8).IsOK());

    d.model.GetIdentity().SetDeviceFirmwareVersion(ZuString("9.9"));
    // The firmware string set after loading is read back, so string features are read live from
    // the identity and not fixed at Build.
    ASSERT_TRUE(features.GetStringValue(ZuString("DeviceFirmwareVersion"), text).IsOK());
    EXPECT_EQ(text.Narrow(), "9.9");
}

TEST(DeviceModel, IdentityReachesTheServerAndTheDescriptionIsStartsOwn)
{
    Device d;
    ASSERT_TRUE(d.model.Build(loopback()).IsOK());
    FakeLink link;
    d.model.SetLink(&link);
    // Attaching a link immediately pushes the identity texts and the built description to it.
    EXPECT_EQ(link.texts.modelName, "SoftCamera");
    EXPECT_EQ(link.xml, d.model.Description());
    const int served = link.descriptions;
    d.model.GetIdentity().SetModelName(ZuString("RigCam"));
    EXPECT_EQ(link.texts.modelName, "RigCam");
    // XML version changes after Build are refused with ZU_STATE_ERROR.
    EXPECT_EQ(d.model.GetIdentity().SetGenICamXMLVersion(3, 1, 4).GetCode(), ZU_STATE_ERROR);
    EXPECT_EQ(link.descriptions, served);
    // The description is not re-served after the identity changes, and it still lacks the new
    // model name: the description stays as Build produced it.
    EXPECT_EQ(link.xml.find("RigCam"), std::string::npos);
    // Counters and the clock are the server's.
    link.stats.sessionsOpened = 3;
    // Statistics and Timestamp read through the attached link. With the link detached, the session
    // count reads 0.
    EXPECT_EQ(d.model.GetStatistics().GetSessionsOpened(), 3u);
    EXPECT_EQ(d.model.Timestamp(), 123456789u);
    d.model.SetLink(nullptr);
    EXPECT_EQ(d.model.GetStatistics().GetSessionsOpened(), 0u);
}

TEST(DeviceModel, AControllersSessionIsToldToTheSinkAndEndsItsStreams)
{
    Device d;
    ASSERT_TRUE(d.model.Build(loopback()).IsOK());
    RecordingSender sender;
    d.model.GetStreams().SetSender(0, &sender);
    d.model.ControlTaken(0x7F000005, 5000, ZuAccessExclusive);
    // The log entry ends with the access type: 3 for ZuAccessExclusive here, and 2 for
    // ZuAccessControl in a later test.
    EXPECT_EQ(d.log.Count("OnApplicationConnect 127.0.0.5:5000 3"), 1u);
    EXPECT_EQ(d.sink.device, &d.self);
    d.model.GetStreams().Changed(0, 0x7F000001, 6000, 8192, 0);
    EXPECT_EQ(d.source.openedTo, "127.0.0.1:6000");
    // The packet size given with the destination is stored in the channel's config.
    EXPECT_EQ(d.model.GetStreams().GetChannel(0).Config().packetSize, 8192u);
    // The same destination again opens nothing new.
    d.model.GetStreams().Changed(0, 0x7F000001, 6000, 1500, 0);
    // Changing only the packet size for the same address and port does not reopen the source.
    EXPECT_EQ(d.log.Count("OnOpen"), 1u);
    ASSERT_EQ(d.model.WriteMemory(StandardAddress("AcquisitionStart"), std::vector<uint8_t>{0, 0, 0, 1}.data(), 4), kStatusSuccess);
    ASSERT_TRUE(sender.WaitFor(5));
    EXPECT_TRUE(d.model.GetStreams().GetChannel(0).Streaming());
    // Releasing control stops streaming and tells the sink OnStreamingStop, OnClose and
    // OnApplicationDisconnect, once each.
    d.model.ControlReleased(true);
    EXPECT_FALSE(d.model.GetStreams().GetChannel(0).Streaming());
    EXPECT_EQ(d.log.Count("OnStreamingStop"), 1u);
    EXPECT_EQ(d.log.Count("OnClose"), 1u);
    EXPECT_EQ(d.log.Count("OnApplicationDisconnect"), 1u);
    // Port 0 means the destination was forgotten, so the next Changed opens anew.
    EXPECT_EQ(d.model.GetStreams().GetChannel(0).Config().port, 0u);
    // A stream without a sender (the transport gave none) never starts.
    d.model.GetStreams().SetSender(0, nullptr);
    d.model.ControlTaken(0x7F000005, 5000, ZuAccessControl);
    d.model.GetStreams().Changed(0, 0x7F000001, 6000, 1500, 0);
    d.model.WriteMemory(StandardAddress("AcquisitionStart"), std::vector<uint8_t>{0, 0, 0, 1}.data(), 4);
    EXPECT_FALSE(d.model.GetStreams().GetChannel(0).Streaming());
}

// The source's OnOpen and OnClose in the order they came.
static std::vector<std::string> openings(CallLog &aLog)
{
    // Keeps only the open and close entries, in log order, so a test can compare the exact
    // pairing.
    std::vector<std::string> out;
    for (const std::string &c : aLog.Snapshot())
        if (c == "OnOpen" || c == "OnClose") out.push_back(c);
    return out;
}

TEST(DeviceModel, EachOnOpenGetsExactlyOneOnClose)
{
    using Calls = std::vector<std::string>;
    {
        // Never opened: nothing to close at Stop.
        Device d;
        ASSERT_TRUE(d.model.Build(loopback()).IsOK());
        d.model.ControlTaken(0x7F000005, 5000, ZuAccessControl);
        // Address 0 with a port set is not a full destination, so the source is never opened and
        // Stop has nothing to close.
        d.model.GetStreams().Changed(0, 0, 6000, 1500, 0);  // the port before the address
        d.model.ControlChannelStopped();
        d.model.Teardown();
        EXPECT_EQ(openings(d.log), Calls{});
    }
    {
        // Opened once both are set; a new destination closes and opens anew;
        // the controller's leaving closes it, and Stop closes nothing more.
        Device d;
        ASSERT_TRUE(d.model.Build(loopback()).IsOK());
        d.model.ControlTaken(0x7F000005, 5000, ZuAccessControl);
        d.model.GetStreams().Changed(0, 0, 6000, 1500, 0);
        d.model.GetStreams().Changed(0, 0x7F000001, 6000, 1500, 0);
        EXPECT_EQ(d.source.openedTo, "127.0.0.1:6000");
        // A new address closes the old destination before opening the new one.
        d.model.GetStreams().Changed(0, 0x7F000002, 6000, 1500, 0);
        EXPECT_EQ(d.source.openedTo, "127.0.0.2:6000");
        EXPECT_EQ(openings(d.log), (Calls{"OnOpen", "OnClose", "OnOpen"}));
        d.model.ControlReleased(false);
        d.model.ControlChannelStopped();
        d.model.Teardown();
        // The controller's release closes it. ControlChannelStopped and Teardown then add no
        // second close.
        EXPECT_EQ(openings(d.log), (Calls{"OnOpen", "OnClose", "OnOpen", "OnClose"}));
    }
    {
        // Streaming when the device stops: one OnClose, after the stream stopped.
        Device d;
        RecordingSender sender;
        d.StreamTo(sender);
        ASSERT_EQ(d.Write("AcquisitionStart", 1), kStatusSuccess);
        ASSERT_TRUE(sender.WaitFor(2));
        d.model.ControlChannelStopped();
        d.model.Teardown();
        EXPECT_EQ(openings(d.log), (Calls{"OnOpen", "OnClose"}));
        // When the device stops while streaming, streaming ends before the single close.
        EXPECT_LT(d.log.First("OnStreamingStop"), d.log.First("OnClose"));
    }
}

TEST(DeviceModel, BuffersAreQueuedDescribedAsTheSourceAcceptedTheImage)
{
    Device d;
    RecordingSender sender;
    d.StreamTo(sender);
    ASSERT_EQ(d.Write("Width", 40), kStatusSuccess);
    ASSERT_EQ(d.Write("Height", 30), kStatusSuccess);
    ASSERT_EQ(d.Write("AcquisitionStart", 1), kStatusSuccess);
    // The result is kept rather than asserted here, so that control is released before any early
    // return.
    const bool sent = sender.WaitFor(12);
    // The stream ends before its sender goes.
    d.model.ControlReleased(false);
    ASSERT_TRUE(sent);
    // Every block sent after the size writes carries a 40 × 30 image.
    for (const auto &b : sender.blocks) {
        ZuImage *image = b.buffer->GetImage();
        EXPECT_EQ(image->GetWidth(), 40u);
        EXPECT_EQ(image->GetHeight(), 30u);
    }
}

TEST(DeviceModel, MultiPartIsOfferedWhereTheSourceSupportsItAndEachChangeReachesTheSource)
{
    for (bool offered : {false, true}) {
        Device d;
        d.source.multiPart = offered;
        ASSERT_TRUE(d.model.Build(loopback()).IsOK());
        const std::string xml = d.model.Description();
        for (const char *name : {"GevSCCFGMultiPartEnabled", "GevSCCFGLargeLeaderTrailerEnabled", "TestPayloadFormatMode"})
            EXPECT_EQ(xml.find(std::string("Name=\"") + name + "\"") != std::string::npos, offered) << name;
        // One capability word per stream, either the multi-part and large-leader bits or 0.
        EXPECT_EQ(d.model.GetStreams().Capabilities(),
                  std::vector<uint32_t>{offered ? gvcp::SCC_MULTI_PART | gvcp::SCC_LARGE_LEADER_TRAILER : 0u});
        if (!offered) {
            d.model.GetStreams().Changed(0, 0x7F000001, 6000, 1500, 0, gvcp::SCC_MULTI_PART);
            // Without the offer, a controller asking for multi-part never reaches the source.
            EXPECT_EQ(d.log.First("SetMultiPartAllowed 1"), -1);
            continue;
        }
        auto told = [&] {
            std::vector<std::string> out;
            for (const std::string &c : d.log.Snapshot())
                if (c.rfind("Set", 0) == 0 && c.find("Width") == std::string::npos) out.push_back(c);
            return out;
        };
        using Calls = std::vector<std::string>;
        d.model.ControlTaken(0x7F000005, 5000, ZuAccessControl);
        d.model.GetStreams().Changed(0, 0x7F000001, 6000, 1500, 0, gvcp::SCC_MULTI_PART);
        d.model.GetStreams().Changed(0, 0x7F000001, 6001, 1500, 0, gvcp::SCC_MULTI_PART);  // no change of it
        // The port change with the same flags produced no second call, so the source hears only of
        // changes to the flags.
        EXPECT_EQ(told(), Calls{"SetMultiPartAllowed 1"});
        // A large leader holds as many parts as the packet size allows: (1500 - 28 - 8 - 12) / 48.
        d.model.GetStreams().Changed(0, 0x7F000001, 6001, 1500, 0, gvcp::SCC_MULTI_PART | gvcp::SCC_LARGE_LEADER_TRAILER);
        d.model.GetStreams().Changed(0, 0x7F000001, 6001, 9000, 0, gvcp::SCC_MULTI_PART | gvcp::SCC_LARGE_LEADER_TRAILER);
        d.model.GetStreams().Changed(0, 0x7F000001, 6001, 9000, 0, gvcp::SCC_MULTI_PART);
        // (1500 − 28 − 8 − 12) / 48 = 1452 / 48 → 30, and (9000 − 48) / 48 = 8952 / 48 → 186,
        // using integer division. Dropping the large-leader bit sends 0 with 10.
        EXPECT_EQ(told(), (Calls{"SetMultiPartAllowed 1", "SetLargeLeaderTrailerEnabled 1 30",
                                 "SetLargeLeaderTrailerEnabled 1 186", "SetLargeLeaderTrailerEnabled 0 10"}));
        // The test payload: an entry of the feature, and what the source accepts.
        const uint32_t mode = StandardAddress("TestPayloadFormatMode", 0);
        const uint8_t multi[4] = {0, 0, 0, uint8_t(ZuPayloadTypeMultiPart)}, image[4] = {0, 0, 0, 1}, off[4] = {};
        // 1 is not an entry of this feature and is refused. The multi-part payload type is
        // accepted.
        EXPECT_EQ(d.model.WriteMemory(mode, image, 4), kStatusInvalidParameter);
        EXPECT_EQ(d.model.WriteMemory(mode, multi, 4), kStatusSuccess);
        uint8_t now[4] = {};
        ASSERT_EQ(d.model.ReadMemory(mode, 4, now), kStatusSuccess);
        EXPECT_EQ(now[3], uint8_t(ZuPayloadTypeMultiPart));
        d.source.refuseSets = true;
        // When the source refuses, the write fails and the register keeps its previous value, as
        // the read-back shows.
        EXPECT_EQ(d.model.WriteMemory(mode, off, 4), kStatusInvalidParameter);
        ASSERT_EQ(d.model.ReadMemory(mode, 4, now), kStatusSuccess);
        EXPECT_EQ(now[3], uint8_t(ZuPayloadTypeMultiPart));
        // The controller's leaving takes its permission with it.
        d.model.ControlReleased(false);
        EXPECT_EQ(told().back(), "SetMultiPartAllowed 0");
        d.model.Teardown();
        // Teardown does not withdraw the permission a second time.
        EXPECT_EQ(d.log.Count("SetMultiPartAllowed 0"), 1u);
    }
}

TEST(DeviceModel, UserSetsSaveAndRestoreTheStreamableValues)
{
    Device d;
    struct Notify : IZuUserSetNotify {
        std::vector<std::pair<int, uint32_t>> seen;
        ZuResult UserSetStateNotify(ZuUserSetState s, uint32_t i) override
        {
            seen.emplace_back(int(s), i);
            return ZuResult(ZU_OK);
        }
    } notify;
    // Two user sets plus Default give selectors 0 to 2, so 3 is refused below.
    d.model.SetUserSetCount(2);
    d.model.UserSets().SetNotify(&notify);
    ASSERT_TRUE(d.model.Build(loopback()).IsOK());
    ASSERT_EQ(d.Write("Width", 40), kStatusSuccess);
    ASSERT_EQ(d.Write("UserSetSelector", 2), kStatusSuccess);
    ASSERT_EQ(d.Write("UserSetSave", 1), kStatusSuccess);
    ASSERT_EQ(d.Write("Width", 20), kStatusSuccess);
    ASSERT_EQ(d.Write("UserSetLoad", 1), kStatusSuccess);
    EXPECT_EQ(d.source.width, 40u);
    ASSERT_EQ(d.Write("UserSetSelector", 0), kStatusSuccess);
    // Default (selector 0) cannot be saved, but it can be loaded, which restores the width of 64.
    EXPECT_EQ(d.Write("UserSetSave", 1), kStatusAccessDenied);
    ASSERT_EQ(d.Write("UserSetLoad", 1), kStatusSuccess);
    EXPECT_EQ(d.source.width, 64u);
    EXPECT_EQ(d.Write("UserSetSelector", 3), kStatusInvalidParameter);
    // The first save of set 0 happens during Build. The denied save emits nothing.
    const std::vector<std::pair<int, uint32_t>> want = {
        {ZuUserSetStateSaveStart, 0}, {ZuUserSetStateSaveCompleted, 0}, {ZuUserSetStateSaveStart, 2},
        {ZuUserSetStateSaveCompleted, 2}, {ZuUserSetStateLoadStart, 2}, {ZuUserSetStateLoadCompleted, 2},
        {ZuUserSetStateLoadStart, 0}, {ZuUserSetStateLoadCompleted, 0}};
    EXPECT_EQ(notify.seen, want);
}

TEST(DeviceModel, NetworkResetsFullResetsAndActionsTellTheApplication)
{
    Device d;
    struct Handler : ZuVirtualDeviceLib::IActionHandler {
        std::vector<std::pair<uint32_t, uint64_t>> runs;
        void OnAction(uint32_t aSignal, uint64_t aTime) override { runs.emplace_back(aSignal, aTime); }
    } handler;
    d.model.Sinks().SetActionHandler(&handler);
    ASSERT_TRUE(d.model.Build(loopback()).IsOK());
    d.model.ControlTaken(0x7F000005, 5000, ZuAccessControl);
    // A network reset applies the new address, tells the sink, and drops the controller.
    d.model.NetworkReset(0x7F00000A, 0xFF000000, 0);
    EXPECT_EQ(d.model.Net().ip, 0x7F00000Au);
    EXPECT_EQ(d.log.Count("OnDeviceResetNetwork"), 1u);
    EXPECT_FALSE(d.model.Controlled());
    d.model.ControlTaken(0x7F000005, 5000, ZuAccessControl);
    const uint8_t one[4] = {0, 0, 0, 1};
    // A DeviceReset write is a full reset: it tells the sink and also drops control.
    ASSERT_EQ(d.model.WriteMemory(StandardAddress("DeviceReset"), one, 4), kStatusSuccess);
    EXPECT_EQ(d.log.Count("OnDeviceResetFull"), 1u);
    EXPECT_FALSE(d.model.Controlled());
    // The action's time, 77, reaches the handler unchanged.
    d.model.Sinks().Action(0, 77);
    ASSERT_EQ(handler.runs.size(), 1u);
    EXPECT_EQ(handler.runs[0].second, 77u);
}

TEST(DeviceModel, ASinkThatThrowsOnTheControlThreadIsCountedAndTheDeviceGoesOn)
{
    struct Throwing : IZuVirtualDeviceGEVEventSink {
        int calls = 0;
        void OnApplicationConnect(IZuVirtualDeviceGEV *, const ZuString &, uint16_t, ZuAccessType) override
        {
            ++calls;
            throw std::runtime_error("sink");
        }
    } throwing;   // outlives the device, which notifies it to the end
    Device d;
    d.model.Sinks().Add(&throwing);
    ASSERT_TRUE(d.model.Build(loopback()).IsOK());
    d.model.ControlTaken(0x7F000005, 5000, ZuAccessControl);
    // The exception was contained: other sinks were told, and the device kept its controller.
    EXPECT_EQ(throwing.calls, 1);
    // The other sink was still told.
    EXPECT_EQ(d.log.Count("OnApplicationConnect 127.0.0.5:5000 2"), 1u);
    EXPECT_TRUE(d.model.Controlled());
}

TEST(DeviceModel, AFrameRateAppliesWhileEnabledAndKeepsToItsLimits)
{
    Device d;
    ASSERT_TRUE(d.model.Build(loopback()).IsOK());
    // Period 0 means no frame rate applies while the enable is off.
    EXPECT_EQ(d.model.GetStreams().FramePeriod().count(), 0);
    auto writeRate = [&](double rate) {
        uint64_t bits = 0;
        std::memcpy(&bits, &rate, sizeof bits);
        uint8_t bytes[8];
        // The double's bits are written most significant byte first over the 8-byte register.
        for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(bits >> (56 - 8 * i));
        return d.model.WriteMemory(StandardAddress("AcquisitionFrameRate"), bytes, 8);
    };
    const uint8_t on[4] = {0, 0, 0, 1};
    ASSERT_EQ(writeRate(250.0), kStatusSuccess);
    EXPECT_EQ(d.model.GetStreams().FramePeriod().count(), 0);   // not yet enabled
    ASSERT_EQ(d.model.WriteMemory(StandardAddress("AcquisitionFrameRateEnable"), on, 4), kStatusSuccess);
    // 1e9 / 250 = 4,000,000: the period counts 1e-9 units of the rate's reciprocal.
    EXPECT_EQ(d.model.GetStreams().FramePeriod().count(), 4000000);
    // Outside the feature's limits, or not a number: refused, and the rate stays.
    for (double bad : {0.0, -5.0, 0.09, std::nan(""), 100000.5, 1e9}) {
        EXPECT_EQ(writeRate(bad), kStatusInvalidParameter) << bad;
        EXPECT_EQ(d.model.GetStreams().FramePeriod().count(), 4000000) << bad;
    }
    ASSERT_EQ(writeRate(100000.0), kStatusSuccess);
    // 1e9 / 100000 = 10,000.
    EXPECT_EQ(d.model.GetStreams().FramePeriod().count(), 10000);
    // One half at a time: the value the register would hold is what counts.
    const uint8_t high[4] = {0x7F, 0xF8, 0, 0};   // the high half of a NaN
    EXPECT_EQ(d.model.WriteMemory(StandardAddress("AcquisitionFrameRate"), high, 4), kStatusInvalidParameter);
    EXPECT_EQ(d.model.GetStreams().FramePeriod().count(), 10000);
    // The description offers it as a float over its 8-byte register.
    const std::string xml = d.model.Description();
    EXPECT_NE(xml.find("<Float Name=\"AcquisitionFrameRate\""), std::string::npos);
    EXPECT_NE(xml.find("<FloatReg Name=\"AcquisitionFrameRateReg\""), std::string::npos);
}

// A WRITEMEM over several of the device's registers is taken whole or not at
// all, whether the device's own rules refuse a part of it (the source then
// hears of none) or the source does.
TEST(DeviceModel, AWriteOfSeveralRegistersTheDeviceRefusesChangesNothing)
{
    // Counts every width and height the source was asked to take, whether or not it kept them.
    struct Counting : DefaultSource {
        using DefaultSource::DefaultSource;
        int sets = 0;
        ZuResult SetWidth(uint32_t v) override { ++sets; return DefaultSource::SetWidth(v); }
        ZuResult SetHeight(uint32_t v) override { ++sets; return DefaultSource::SetHeight(v); }
    };
    struct Case {
        const char *what;
        bool locked;
        // Consecutive 32-bit words starting at Width's register: Width, Height, then OffsetX.
        std::vector<uint32_t> words;   // from Width: Width, Height, OffsetX
        uint16_t status;
        bool sourceAsked;
    } cases[] = {
        {"a height below its minimum", false, {40, 0}, kStatusInvalidParameter, false},
        {"a width off the limits before a good height", false, {65, 30}, kStatusInvalidParameter, false},
        {"locked while streaming parameters are", true, {40, 30}, kStatusAccessDenied, false},
        {"an offset the source refuses once the size is set", false, {60, 40, 8}, kStatusInvalidParameter, true},
        {"every part taken", false, {40, 30, 8}, kStatusSuccess, true},
    };
    for (const Case &c : cases) {
        ZuSoftDeviceGEV self;
        // Source of 64 × 48 Mono8. On any refusal the size must be back to these values with
        // offset 0.
        Counting source(64, 48, ZuPixelMono8, 4);
        DeviceModel model(self);
        model.AddStream(&source);
        ASSERT_TRUE(model.Build(loopback()).IsOK());
        const uint8_t one[4] = {0, 0, 0, 1};
        if (c.locked) {
            // Lock first, so the multi-register write meets a locked device.
            ASSERT_EQ(model.WriteMemory(StandardAddress("TLParamsLocked"), one, 4), kStatusSuccess);
        }
        std::vector<uint8_t> bytes;
        for (uint32_t w : c.words)
            for (int shift : {24, 16, 8, 0}) bytes.push_back(uint8_t(w >> shift));
        EXPECT_EQ(model.WriteMemory(StandardAddress("Width"), bytes.data(), uint32_t(bytes.size())), c.status) << c.what;
        const std::vector<uint32_t> now = {source.GetWidth(), source.GetHeight(), source.GetOffsetX()};
        // A refused write must leave width, height and offset at their starting values, even in
        // the case where the source took the size before refusing the offset.
        const std::vector<uint32_t> want = c.status == kStatusSuccess ? c.words : std::vector<uint32_t>{64, 48, 0};
        EXPECT_EQ(std::vector<uint32_t>(now.begin(), now.begin() + long(want.size())), want) << c.what;
        // The device's own checks refuse before the source is asked. Only the source's refusal, or
        // success, involves it.
        EXPECT_EQ(source.sets > 0, c.sourceAsked) << c.what;
        model.Teardown();
    }
}
