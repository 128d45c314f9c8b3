/*
 * Tests the trigger selectors and the trigger-driven streaming source. Each selector is a small
 * state machine (Disabled, Enabled, Armed, Fired, OneShot) moved by SetMode, Start, FireTrigger,
 * Rearm and Stop. The source holds buffers back in PreQueueBufferProc until the gating selectors
 * have fired, and it calls each fired selector's callback on the waiting thread. TriggerSource
 * plugs the scripted FakeSource into ZuStreamingChannelSourceTrigger so that only the trigger
 * logic is under test. Later tests bind selectors and sources on a device model, load its GenICam
 * description into a feature array, drive the current selector through those features, and check
 * that on the acquisition thread exactly one frame leaves per software trigger.
 */
#include "fakes.h"
#include "ZuGenParameterArray.h"
#include "tarn/genicam/Parameters.h"
#include "ZuSoftDeviceGEV.h"
#include "ZuStreamingChannelSourceTrigger.h"
#include "ZuTriggerSelector.h"

#include <gtest/gtest.h>

#include <future>

using namespace tarn;
using namespace tarn::softdevice;
using tarn::test::CallLog;
using tarn::test::FakeSource;
using tarn::test::ModelPort;
using tarn::test::RecordingSender;
using tarn::test::loopback;

namespace {

// Short names for the selector states, so the expectations read as states.
constexpr uint32_t kDisabled = IZuTriggerSelector_State_Disabled, kEnabled = IZuTriggerSelector_State_Enabled,
                   kArmed = IZuTriggerSelector_State_Armed, kFired = IZuTriggerSelector_State_Fired,
                   kOneShot = IZuTriggerSelector_State_OneShot;

// Reads the state through the virtual GetState, the same path the transitions take.
uint32_t state(const IZuTriggerSelector &s) { return s.GetState(); }

// The image side of a trigger source, from the scripted fake.
class TriggerSource : public ZuStreamingChannelSourceTrigger
{
public:
    // The trigger features' registers sit at offsets from aBase; the device tests write at 0x20000
    // onward.
    explicit TriggerSource(uint32_t aBase = 0x20000) : ZuStreamingChannelSourceTrigger(0, aBase) {}
    // A 16 by 4 scripted source; its height of 4 is the line count a LineStart selector waits for.
    FakeSource fake{nullptr, 16, 4};

    uint32_t GetWidth() const override { return fake.GetWidth(); }
    uint32_t GetHeight() const override { return fake.GetHeight(); }
    uint32_t GetOffsetX() const override { return 0; }
    uint32_t GetOffsetY() const override { return 0; }
    ZuPixelType GetPixelType() const override { return ZuPixelMono8; }
    void GetWidthInfo(uint32_t &a, uint32_t &b, uint32_t &c) const override { fake.GetWidthInfo(a, b, c); }
    void GetHeightInfo(uint32_t &a, uint32_t &b, uint32_t &c) const override { fake.GetHeightInfo(a, b, c); }
    uint32_t GetChunksSize() const override { return 0; }
    uint32_t GetPayloadSize() const override { return 0; }
    ZuScanType GetScanType() const override { return ZuScanTypeArea; }
    bool GetChunkModeActive() const override { return false; }
    bool GetChunkEnable(uint32_t) const override { return false; }
    ZuResult GetSupportedPixelType(int i, ZuPixelType &t) const override { return fake.GetSupportedPixelType(i, t); }
    ZuResult GetSupportedChunk(int i, uint32_t &id, ZuString &n) const override { return fake.GetSupportedChunk(i, id, n); }
    // Geometry writes succeed without effect, so the image side never changes during a trigger
    // test.
    ZuResult SetWidth(uint32_t) override { return ZuResult(ZU_OK); }
    ZuResult SetHeight(uint32_t) override { return ZuResult(ZU_OK); }
    ZuResult SetOffsetX(uint32_t) override { return ZuResult(ZU_OK); }
    ZuResult SetOffsetY(uint32_t) override { return ZuResult(ZU_OK); }
    ZuResult SetPixelType(ZuPixelType) override { return ZuResult(ZU_OK); }
    ZuResult SetChunkModeActive(bool) override { return ZuResult(ZU_OK); }
    ZuResult SetChunkEnable(uint32_t, bool) override { return ZuResult(ZU_OK); }
    void OnOpen(const ZuString &, uint16_t) override {}
    void OnClose() override {}
    // Buffer allocation, queueing and retrieval all go to the fake.
    ZuBuffer *AllocBuffer() override { return fake.AllocBuffer(); }
    void FreeBuffer(ZuBuffer *b) override { fake.FreeBuffer(b); }
    ZuResult GetTxNumBuffersToUse(uint32_t &n) override { return fake.GetTxNumBuffersToUse(n); }
    ZuResult QueueBuffer(ZuBuffer *b) override { return fake.QueueBuffer(b); }
    ZuResult RetrieveBuffer(ZuBuffer **b) override { return fake.RetrieveBuffer(b); }
    void AbortQueuedBuffers() override { fake.AbortQueuedBuffers(); }
};

// Records each call's selector name and calling thread under a lock. The record is made before the
// optional throw, so a failing call is still counted.
struct Recorder : IZuTriggerCallback {
    std::mutex lock;
    std::vector<std::pair<std::string, std::thread::id>> calls;
    bool fail = false;
    void TriggerCallbackMethod(const IZuTriggerSelector *s) override
    {
        {
            std::lock_guard<std::mutex> l(lock);
            // A null selector is recorded as "null", so no name is read through a null pointer.
            calls.emplace_back(s ? s->GetName().Narrow() : "null", std::this_thread::get_id());
        }
        if (fail) throw std::runtime_error("callback");
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> l(lock);
        return calls.size();
    }
};

// Starts streaming on the source; a selector whose mode is on is armed by this.
void streaming(TriggerSource &s) { s.OnStreamingStart(); }

} // namespace

// ---- The selectors' state machines

TEST(TriggerSelector, NewSelectorsAreDisabledAndIgnoreEverySignalButTheirMode)
{
    ZuTriggerSelectorDefault d;
    ZuTriggerSelectorAcquisitionStart a;
    ZuTriggerSelectorFrameStart f;
    ZuTriggerSelectorLineStart l;
    EXPECT_EQ(d.GetName().Narrow(), "N/A");
    EXPECT_EQ(a.GetName().Narrow(), "AcquisitionStart");
    EXPECT_EQ(f.GetName().Narrow(), "FrameStart");
    EXPECT_EQ(l.GetName().Narrow(), "LineStart");
    // Every signal is ignored while a selector is disabled, but its source can be set in any
    // state, and SetMode(true) alone moves it to Enabled.
    for (IZuTriggerSelector *s : std::initializer_list<IZuTriggerSelector *>{&d, &a, &f, &l}) {
        EXPECT_EQ(state(*s), kDisabled);
        EXPECT_FALSE(s->IsEnabled());
        EXPECT_FALSE(s->GetMode());
        EXPECT_EQ(s->GetSource(), 0u);
        s->Start(4);
        s->FireTrigger();
        s->Rearm();
        s->Stop();
        EXPECT_EQ(state(*s), kDisabled);
        s->SetSource(7);
        EXPECT_EQ(s->GetSource(), 7u);
        s->SetMode(true);
        EXPECT_EQ(state(*s), kEnabled);
        EXPECT_TRUE(s->GetMode());
    }
    // The default selector never arms.
    d.Start(4);
    d.FireTrigger();
    EXPECT_EQ(state(d), kEnabled);
    d.SetMode(false);
    EXPECT_EQ(state(d), kDisabled);
}

TEST(TriggerSelector, NamesAreCopied)
{
    std::string name = "Mine";
    ZuTriggerSelectorFrameStart s(name.c_str());
    // Changing the caller's string after construction leaves the selector's name unchanged, so the
    // selector holds its own copy of the name.
    name[0] = 'X';
    EXPECT_EQ(s.GetName().Narrow(), "Mine");
}

TEST(TriggerSelector, AcquisitionStartFiresOnceForTheWholeAcquisition)
{
    ZuTriggerSelectorAcquisitionStart s;
    s.SetMode(true);
    s.FireTrigger();   // not armed: nothing
    EXPECT_EQ(state(s), kEnabled);
    s.Start(480);
    EXPECT_EQ(state(s), kArmed);
    // A trigger while armed moves to OneShot, which survives Rearm and Start: the whole
    // acquisition needs only one trigger.
    s.FireTrigger();
    EXPECT_EQ(state(s), kOneShot);
    s.Rearm();
    s.Start(480);
    s.FireTrigger();
    EXPECT_EQ(state(s), kOneShot);
    // OneShot still counts as enabled, and Stop returns it to Enabled.
    EXPECT_TRUE(s.IsEnabled());
    s.Stop();
    EXPECT_EQ(state(s), kEnabled);
}

TEST(TriggerSelector, FrameStartFiresOncePerRearm)
{
    ZuTriggerSelectorFrameStart s;
    s.SetMode(true);
    s.Start(1);
    // Fired ignores further triggers; only Rearm arms it again, and a second Rearm changes
    // nothing.
    s.FireTrigger();
    EXPECT_EQ(state(s), kFired);
    s.FireTrigger();
    EXPECT_EQ(state(s), kFired);
    s.Rearm();
    EXPECT_EQ(state(s), kArmed);
    s.Rearm();
    EXPECT_EQ(state(s), kArmed);
    // SetMode from any state drops back to Enabled; a trigger then does nothing.
    s.SetMode(true);
    EXPECT_EQ(state(s), kEnabled);
    s.FireTrigger();
    EXPECT_EQ(state(s), kEnabled);
    s.Rearm();         // only a fired selector is armed again, never one not started
    EXPECT_EQ(state(s), kEnabled);
    s.Start(1);
    s.FireTrigger();
    // Stop from Fired returns to Enabled.
    s.Stop();
    EXPECT_EQ(state(s), kEnabled);
}

TEST(TriggerSelector, LineStartCountsLinesAndKeepsItsHeightAcrossRearms)
{
    ZuTriggerSelectorLineStart s;
    s.SetMode(true);
    // Rearm before any Start does nothing.
    s.Rearm();
    EXPECT_EQ(state(s), kEnabled);
    // With a height of 3, two triggers leave the line count short, so the selector stays armed.
    s.Start(3);
    s.FireTrigger();
    s.FireTrigger();
    EXPECT_EQ(state(s), kArmed);
    // Start or Rearm while armed changes neither the state nor the count.
    s.Start(5);
    s.Rearm();
    // This third trigger completes the 3 lines; the Start(5) and Rearm in between did not change
    // the count.
    s.FireTrigger();
    EXPECT_EQ(state(s), kFired);
    // Start is ignored while fired too. Rearm arms the selector with the height still 3, so
    // exactly three more triggers fire it again.
    s.Start(5);
    s.Rearm();
    EXPECT_EQ(state(s), kArmed);
    s.FireTrigger();
    s.FireTrigger();
    EXPECT_EQ(state(s), kArmed);
    s.FireTrigger();
    EXPECT_EQ(state(s), kFired);
    // Stop keeps the counters: the next Start sets them.
    s.Stop();
    // After Stop, Start sets the height anew: one line, so one trigger fires it.
    s.Start(1);
    s.FireTrigger();
    EXPECT_EQ(state(s), kFired);
}

TEST(TriggerSelector, LineStartOfZeroLinesWrapsAndStaysArmed)
{
    ZuTriggerSelectorLineStart s;
    s.SetMode(true);
    // With zero lines, one trigger does not complete the count, so the selector does not fire.
    s.Start(0);
    s.FireTrigger();
    EXPECT_EQ(state(s), kArmed);
}

TEST(TriggerSelector, TransitionsAskTheVirtualState)
{
    // A class that reports Armed whatever its field says.
    struct AlwaysArmed : ZuTriggerSelectorFrameStart {
        // GetState is overridden to report Armed, although mState starts Disabled.
        State GetState() const override { return IZuTriggerSelector_State_Armed; }
        uint32_t Field() const { return mState; }
    } s;
    s.FireTrigger();
    // FireTrigger went by the virtual GetState and wrote Fired into the field.
    EXPECT_EQ(s.Field(), kFired);
    // IsEnabled reads the field, not GetState.
    EXPECT_TRUE(s.IsEnabled());
    ZuTriggerSelectorFrameStart plain;
    // A plain selector's field is still Disabled.
    EXPECT_FALSE(plain.IsEnabled());
}

// ---- The trigger source's wait

TEST(TriggerSource, WithoutTriggerModeEveryBufferProceeds)
{
    // With the only selector's mode off, the source neither waits nor reports trigger mode.
    TriggerSource s;
    ZuTriggerSelectorFrameStart frame;
    s.AddSelector(TRIGGER_SELECTOR_FRAMESTART, &frame);
    streaming(s);
    EXPECT_TRUE(s.PreQueueBufferProc());
    EXPECT_TRUE(s.PreQueueBufferProc());
    EXPECT_FALSE(s.GetMode());
}

TEST(TriggerSource, ASoftwareTriggerLetsExactlyOneFrameThroughAndTellsTheCallbackOnTheWaitingThread)
{
    TriggerSource s;
    ZuTriggerSelectorFrameStart frame;
    Recorder callback;
    s.AddSelector(TRIGGER_SELECTOR_FRAMESTART, &frame);
    s.AddSelectorTriggerCallback(TRIGGER_SELECTOR_FRAMESTART, &callback);
    frame.SetMode(true);
    // The source reports the current selector's mode, here the frame selector's, and the software
    // source.
    EXPECT_TRUE(s.GetMode());
    EXPECT_EQ(s.GetSource(), uint32_t(TRIGGER_SOURCE_SOFTWARE));
    // Triggers before streaming are not kept for later.
    s.FireTrigger();
    streaming(s);
    EXPECT_EQ(state(frame), kArmed);
    // With no trigger yet, the wait returns false after a short time instead of blocking.
    EXPECT_FALSE(s.PreQueueBufferProc());
    s.FireTrigger();
    s.FireTrigger();   // overlapping: lost, as on a camera
    // The wait runs on another thread so that the callback's thread can be compared with the
    // waiter's.
    auto waiter = std::async(std::launch::async, [&] { return std::make_pair(s.PreQueueBufferProc(), std::this_thread::get_id()); });
    auto passed = waiter.get();
    EXPECT_TRUE(passed.first);
    // The one trigger kept let one frame through. The next wait fails again, and the selector is
    // armed anew.
    EXPECT_FALSE(s.PreQueueBufferProc());
    ASSERT_EQ(callback.Count(), 1u);
    EXPECT_EQ(callback.calls[0].first, "FrameStart");
    EXPECT_EQ(callback.calls[0].second, passed.second);
    EXPECT_EQ(state(frame), kArmed);
    s.FireTrigger();
    // A trigger fired before the wait is consumed by it without blocking.
    EXPECT_TRUE(s.PreQueueBufferProc());
    EXPECT_EQ(callback.Count(), 2u);
}

TEST(TriggerSource, ATriggerWakesAWaitAndAStopReleasesOne)
{
    TriggerSource s;
    ZuTriggerSelectorFrameStart frame;
    s.AddSelector(TRIGGER_SELECTOR_FRAMESTART, &frame);
    frame.SetMode(true);
    streaming(s);
    // A wait is short; repeated waits see a trigger fired meanwhile.
    std::atomic<bool> go{true};
    std::atomic<int> passed{0};
    // The loop keeps calling the short wait, so it must catch a trigger fired between two calls.
    std::thread loop([&] {
        while (go)
            if (s.PreQueueBufferProc()) ++passed;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(passed.load(), 0);
    s.FireTrigger();
    // Polls for up to 10 s, in 5 ms steps, for the frame to pass.
    for (int i = 0; i < 2000 && passed.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(passed.load(), 1);
    // Stopping returns the selector to Enabled, and waits after that let no frame through, so the
    // count stays at 1.
    s.OnStreamingStop();
    EXPECT_EQ(state(frame), kEnabled);
    go = false;
    loop.join();
    EXPECT_EQ(passed.load(), 1);
}

TEST(TriggerSource, OnlyTheSoftwareSourceOfTheCurrentSelectorFires)
{
    TriggerSource s;
    ZuTriggerSelectorFrameStart frame;
    ZuTriggerSelectorAcquisitionStart acquisition;
    s.AddSource(TRIGGER_SOURCE_SOFTWARE, ZuString("Software"));
    s.AddSource(TRIGGER_SOURCE_USER, ZuString("Line 0"));
    s.AddSelector(TRIGGER_SELECTOR_FRAMESTART, &frame);
    s.AddSelector(TRIGGER_SELECTOR_ACQUISITIONSTART, &acquisition);
    frame.SetMode(true);
    frame.SetSource(TRIGGER_SOURCE_USER);
    streaming(s);
    // The current selector's source is the user line, so a software trigger is ignored.
    s.FireTrigger();
    EXPECT_EQ(state(frame), kArmed);
    EXPECT_EQ(s.GetSource(), uint32_t(TRIGGER_SOURCE_USER));
    frame.SetSource(TRIGGER_SOURCE_SOFTWARE);
    s.FireTrigger();
    EXPECT_EQ(state(frame), kFired);
    // The acquisition selector is off: it neither fires nor gates.
    EXPECT_EQ(state(acquisition), kDisabled);
    // With the acquisition selector disabled and the frame selector fired, the wait passes.
    EXPECT_TRUE(s.PreQueueBufferProc());
}

TEST(TriggerSource, AcquisitionStartGatesUntilFiredThenFrameStartGatesEachFrame)
{
    TriggerSource s;
    ZuTriggerSelectorAcquisitionStart acquisition;
    ZuTriggerSelectorFrameStart frame;
    ZuTriggerSelectorDefault other;
    Recorder callback;
    s.AddSelector(TRIGGER_SELECTOR_ACQUISITIONSTART, &acquisition);
    s.AddSelector(TRIGGER_SELECTOR_FRAMESTART, &frame);
    s.AddSelector(TRIGGER_SELECTOR_EXPOSUREACTIVE, &other);
    s.AddSelectorTriggerCallback(TRIGGER_SELECTOR_ACQUISITIONSTART, &callback);
    s.AddSelectorTriggerCallback(TRIGGER_SELECTOR_FRAMESTART, &callback);
    acquisition.SetMode(true);
    other.SetMode(true);   // a selector that never arms does not gate
    streaming(s);
    // The acquisition selector is armed but not fired, so the wait fails. The default selector has
    // its mode on but never arms, so it does not hold the wait back.
    EXPECT_FALSE(s.PreQueueBufferProc());
    // The first selector added is the current one.
    s.FireTrigger();
    EXPECT_EQ(state(acquisition), kOneShot);
    // Once OneShot, every wait passes without new triggers.
    EXPECT_TRUE(s.PreQueueBufferProc());
    EXPECT_TRUE(s.PreQueueBufferProc());
    // OneShot is told once.
    EXPECT_EQ(callback.Count(), 1u);
    frame.SetMode(true);
    // Turning frame mode on during streaming makes the next wait gate on it, and the frame
    // selector ends up armed.
    EXPECT_FALSE(s.PreQueueBufferProc());
    EXPECT_EQ(state(frame), kArmed);
}

TEST(TriggerSource, LineStartLetsAFrameThroughAfterAsManyTriggersAsLines)
{
    TriggerSource s;
    ZuTriggerSelectorLineStart line;
    s.AddSelector(TRIGGER_SELECTOR_LINESTART, &line);
    line.SetMode(true);
    streaming(s);   // the fake's height: 4 lines
    // Each of the first three triggers counts a line but leaves the selector armed, so no frame
    // passes. The fourth completes the 4 lines and lets one frame through, after which the
    // selector is armed again.
    for (int i = 0; i < 3; ++i) {
        s.FireTrigger();
        EXPECT_FALSE(s.PreQueueBufferProc());
    }
    s.FireTrigger();
    EXPECT_TRUE(s.PreQueueBufferProc());
    EXPECT_EQ(state(line), kArmed);
}

TEST(TriggerSource, AFailingCallbackIsContainedAndTheFrameStillProceeds)
{
    TriggerSource s;
    ZuTriggerSelectorFrameStart frame;
    Recorder callback;
    callback.fail = true;
    s.AddSelector(TRIGGER_SELECTOR_FRAMESTART, &frame);
    s.AddSelectorTriggerCallback(TRIGGER_SELECTOR_FRAMESTART, &callback);
    frame.SetMode(true);
    streaming(s);
    s.FireTrigger();
    // The callback's exception does not reach the wait, which still passes the frame.
    EXPECT_TRUE(s.PreQueueBufferProc());
    EXPECT_EQ(callback.Count(), 1u);
}

// The selector a callback is handed is its owner's to free once it is
// replaced: each change of a fired callback's pair waits for the call, which
// reads the selector after the change would have returned, and the next
// call is handed what is bound then.
TEST(TriggerSource, AChangeToACalledPairWaitsForTheCallHandedTheOldSelector)
{
    // Each change unbinds or replaces either the callback or the selector of the pair whose
    // callback is running.
    enum Change { kNoCallback, kOtherCallback, kOtherSelector, kNoSelector };
    for (Change change : {kNoCallback, kOtherCallback, kOtherSelector, kNoSelector}) {
        SCOPED_TRACE(change);
        TriggerSource s;
        // Allocated on the heap so it can be deleted as soon as a replacing change returns; a
        // callback still reading it then would touch freed memory.
        auto *first = new ZuTriggerSelectorFrameStart("First");
        ZuTriggerSelectorFrameStart second("Second");
        struct Slow : Recorder {
            std::atomic<bool> inside{false}, leave{false};
            void TriggerCallbackMethod(const IZuTriggerSelector *aSelector) override
            {
                // The callback stays open until the test lets it go, so the change below runs
                // while the call is in progress.
                inside = true;
                while (!leave) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                Recorder::TriggerCallbackMethod(aSelector);
            }
        } slow;
        Recorder other;
        s.AddSelector(TRIGGER_SELECTOR_FRAMESTART, first);
        s.AddSelectorTriggerCallback(TRIGGER_SELECTOR_FRAMESTART, &slow);
        first->SetMode(true);
        second.SetMode(true);
        streaming(s);
        s.FireTrigger();
        // The wait finds the fired selector and calls the slow callback on this thread.
        std::thread waiter([&] { s.PreQueueBufferProc(); });
        while (!slow.inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        auto changed = std::async(std::launch::async, [&] {
            switch (change) {
            case kNoCallback: return s.AddSelectorTriggerCallback(TRIGGER_SELECTOR_FRAMESTART, nullptr);
            case kOtherCallback: return s.AddSelectorTriggerCallback(TRIGGER_SELECTOR_FRAMESTART, &other);
            case kOtherSelector: return s.AddSelector(TRIGGER_SELECTOR_FRAMESTART, &second);
            case kNoSelector: return s.AddSelector(TRIGGER_SELECTOR_FRAMESTART, nullptr);
            }
        });
        // The change must still be blocked 50 ms later, while the callback is inside.
        EXPECT_EQ(changed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        slow.leave = true;
        changed.get();
        const bool replaced = change == kOtherSelector || change == kNoSelector;
        // The old selector is deleted only once the change has returned; a selector that was kept
        // is deleted at the end instead.
        if (replaced) delete first;
        waiter.join();
        s.PostRetrieveBufferProc();
        ASSERT_EQ(slow.Count(), 1u);
        EXPECT_EQ(slow.calls[0].first, "First");
        if (change == kOtherSelector || change == kOtherCallback) {
            // Second is started directly because it was bound after streaming began. In the
            // other-callback case the bound selector is still the first.
            second.Start(1);
            s.FireTrigger();
            EXPECT_TRUE(s.PreQueueBufferProc());
            Recorder &now = change == kOtherCallback ? other : slow;
            ASSERT_EQ(now.Count(), change == kOtherCallback ? 1u : 2u);
            // The other callback is handed the first selector; when the selector was replaced, the
            // slow callback is handed the second.
            EXPECT_EQ(now.calls.back().first, change == kOtherCallback ? "First" : "Second");
        }
        if (!replaced) delete first;
    }
}

// ---- On the device: registers, features and the acquisition thread

namespace {
// Binds both selectors and both trigger sources to one source, and adds that source to a device
// model. Start builds the model and loads its description into the feature array through a port
// onto the model, so feature reads and writes reach the model's registers.
struct TriggerDevice {
    ZuSoftDeviceGEV self;
    TriggerSource source;
    ZuTriggerSelectorFrameStart frame;
    ZuTriggerSelectorAcquisitionStart acquisition;
    DeviceModel model{self};
    ZuGenParameterArray features;
    std::unique_ptr<ModelPort> port;
    TriggerDevice()
    {
        source.AddSelector(TRIGGER_SELECTOR_FRAMESTART, &frame);
        source.AddSelector(TRIGGER_SELECTOR_ACQUISITIONSTART, &acquisition);
        source.AddSource(TRIGGER_SOURCE_SOFTWARE, ZuString("Software"));
        source.AddSource(TRIGGER_SOURCE_USER, ZuString("Line 1"));
        model.AddStream(&source);
    }
    void Start()
    {
        ASSERT_TRUE(model.Build(loopback()).IsOK());
        port = std::make_unique<ModelPort>(model);
        const std::string xml = model.Description();
        ZuResult loaded = tarn::LoadDescription(features, xml.data(), xml.size(), port.get());
        ASSERT_TRUE(loaded.IsOK()) << loaded.GetDescription().Narrow();
    }
    std::string EnumValue(const char *aName)
    {
        ZuString text;
        EXPECT_TRUE(features.GetEnumValue(ZuString(aName), text).IsOK()) << aName;
        return text.Narrow();
    }
};
} // namespace

TEST(TriggerSource, TheFeaturesDriveTheCurrentSelector)
{
    TriggerDevice d;
    d.Start();
    // The first selector added is current, with its mode off and its source Software.
    EXPECT_EQ(d.EnumValue("TriggerSelector"), "FrameStart");
    EXPECT_EQ(d.EnumValue("TriggerMode"), "Off");
    EXPECT_EQ(d.EnumValue("TriggerSource"), "Software");
    ASSERT_TRUE(d.features.SetEnumValue(ZuString("TriggerMode"), ZuString("On")).IsOK());
    EXPECT_TRUE(d.frame.GetMode());
    EXPECT_FALSE(d.acquisition.GetMode());
    ASSERT_TRUE(d.features.SetEnumValue(ZuString("TriggerSelector"), ZuString("AcquisitionStart")).IsOK());
    // Mode belongs to each selector separately, so the acquisition selector's mode is still off.
    EXPECT_EQ(d.EnumValue("TriggerMode"), "Off");
    ASSERT_TRUE(d.features.SetEnumValue(ZuString("TriggerSource"), ZuString("Line1")).IsOK());
    EXPECT_EQ(d.acquisition.GetSource(), uint32_t(TRIGGER_SOURCE_USER));
    // Writing the source through the feature changes only the current selector.
    EXPECT_EQ(d.frame.GetSource(), uint32_t(TRIGGER_SOURCE_SOFTWARE));
    // Selectors that were not added and sources that were not registered are refused.
    EXPECT_NE(d.model.WriteMemory(0x20000, reinterpret_cast<const uint8_t *>("\0\0\0\x09"), 4), kStatusSuccess);
    EXPECT_NE(d.model.WriteMemory(0x20008, reinterpret_cast<const uint8_t *>("\0\0\0\x05"), 4), kStatusSuccess);
    EXPECT_NE(d.model.WriteMemory(0x20004, reinterpret_cast<const uint8_t *>("\0\0\0\x02"), 4), kStatusSuccess);
    EXPECT_TRUE(WriteReachesApplication(0x2000C));
}

TEST(TriggerSource, OnTheAcquisitionThreadNoFrameLeavesBeforeItsTriggerAndOneLeavesPerTrigger)
{
    TriggerDevice d;
    d.Start();
    ASSERT_TRUE(d.features.SetEnumValue(ZuString("TriggerMode"), ZuString("On")).IsOK());
    Channel &channel = d.model.GetStreams().GetChannel(0);
    RecordingSender sender;
    // Streams into a recording sender; with trigger mode on, nothing may leave before a trigger.
    channel.StartStreaming(sender, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(sender.blocks.size(), 0u);
    for (size_t n = 1; n <= 3; ++n) {
        ASSERT_TRUE(d.features.ExecuteCommand(ZuString("TriggerSoftware")).IsOK());
        ASSERT_TRUE(sender.WaitFor(n));
        // The extra 60 ms would reveal a second frame per trigger if one slipped through.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        std::lock_guard<std::mutex> l(sender.lock);
        EXPECT_EQ(sender.blocks.size(), n);
    }
    // Back to free running.
    ASSERT_TRUE(d.features.SetEnumValue(ZuString("TriggerMode"), ZuString("Off")).IsOK());
    // With mode off, frames flow freely, so ten blocks arrive without any trigger.
    EXPECT_TRUE(sender.WaitFor(10));
    channel.StopStreaming();
}
