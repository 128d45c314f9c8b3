// The camera's own features one row at a time, over a fake camera: what a
// row's register takes, what reaches the camera, what it declares.

#include "softdevice/model/register_space.h"
#include "softdevice/model/standard_features.h"
#include "ZuPixelType.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <set>
#include <stdexcept>

using namespace tarn;
using namespace tarn::softdevice;

namespace {

// Each value as the test sets it, and every write that reached it.
struct FakeCamera : FeatureHost {
    // Channel count, which sets LastChannel as count − 1.
    size_t count = 1;
    std::map<Value, uint32_t> values;
    std::set<Presence> present;
    uint32_t userSets = 0;
    std::vector<std::pair<Value, uint32_t>> writes;
    int imageChanges = 0;
    double rate = 30.0;

    size_t Channels() const override { return count; }
    // operator[] reads unset values as 0, so an absent TLParamsLocked means unlocked and absent
    // limits are 0.
    uint32_t Read(Value v, size_t) override { return v == Value::LastChannel ? uint32_t(count - 1) : values[v]; }
    uint16_t Write(Value v, size_t, uint32_t x) override
    {
        // Records every write that got through, so a test can tell that a refused value never
        // arrived.
        writes.emplace_back(v, x);
        values[v] = x;
        return kStatusSuccess;
    }
    // One rate serves every float value and starts at 30, so a refused float write must leave 30.
    double ReadFloat(Value) override { return rate; }
    void WriteFloat(Value, double x) override { rate = x; }
    bool Has(Presence p, size_t) const override { return present.count(p) != 0; }
    // Pixel types give Mono8 and Mono16. Anything else gives Default as 0 plus UserSet1 to
    // UserSetN; with userSets of 2, the entries are 0 to 2.
    Entries GetEntries(From f, size_t) const override
    {
        if (f == From::PixelTypes) return {{"Mono8", ZuPixelMono8}, {"Mono16", ZuPixelMono16}};
        Entries sets = {{"Default", 0}};
        for (uint32_t k = 1; k <= userSets; ++k) sets.emplace_back("UserSet" + std::to_string(k), k);
        return sets;
    }
    void ImageChanged(size_t) override { ++imageChanges; }
};

const FeatureRow &row(const char *aName)
{
    const FeatureRow *r = StandardRow(aName);
    // A misspelt row name fails the test loudly instead of dereferencing null.
    if (!r) throw std::runtime_error(std::string("no row ") + aName);
    return *r;
}

} // namespace

// A source with widths from 10 in steps of 4 takes 14 and refuses 12: steps
// count from the minimum. Each row takes what its limits, kind and lock
// allow; what it takes reaches the camera, and what it refuses does not.
TEST(FeatureRow, ARowTakesWhatItsLimitsKindAndLockAllowAndNothingElseReachesTheCamera)
{
    // Widths 10 to 100 in steps of 4: 14 = 10 + 4 and 98 = 10 + 22 × 4 are taken. 12 is off the
    // step, 6 is below the minimum, and 102 is above the maximum.
    const std::map<Value, uint32_t> widths = {{Value::WidthMin, 10}, {Value::WidthMax, 100}, {Value::WidthInc, 4}};
    struct Case {
        const char *row;
        std::map<Value, uint32_t> camera;
        uint32_t value;
        uint16_t status;
    } cases[] = {
        {"Width", widths, 14, kStatusSuccess},
        {"Width", widths, 12, kStatusInvalidParameter},
        {"Width", widths, 10, kStatusSuccess},
        {"Width", widths, 6, kStatusInvalidParameter},
        {"Width", widths, 98, kStatusSuccess},
        {"Width", widths, 102, kStatusInvalidParameter},
        {"Width", {{Value::WidthMin, 10}, {Value::WidthMax, 100}, {Value::WidthInc, 4}, {Value::TLParamsLocked, 1}}, 14,
         kStatusAccessDenied},
        {"Height", {{Value::HeightMin, 1}, {Value::HeightMax, 48}, {Value::HeightInc, 1}}, 0, kStatusInvalidParameter},
        {"OffsetX", {{Value::WidthMax, 64}}, 64, kStatusSuccess},
        {"OffsetX", {{Value::WidthMax, 64}}, 65, kStatusInvalidParameter},
        {"PixelFormat", {}, ZuPixelMono16, kStatusSuccess},
        {"PixelFormat", {}, ZuPixelMono8 + 1, kStatusInvalidParameter},
        {"PixelFormat", {{Value::TLParamsLocked, 1}}, ZuPixelMono8, kStatusAccessDenied},
        {"AcquisitionFrameRateEnable", {}, 1, kStatusSuccess},
        {"AcquisitionFrameRateEnable", {}, 2, kStatusInvalidParameter},
        {"TLParamsLocked", {{Value::TLParamsLocked, 1}}, 0, kStatusSuccess},
        {"TLParamsLocked", {}, 2, kStatusInvalidParameter},
        {"UserSetSelector", {}, 2, kStatusSuccess},
        {"UserSetSelector", {}, 3, kStatusInvalidParameter},
        {"AcquisitionMode", {}, 1, kStatusInvalidParameter},
        {"TestPayloadFormatMode", {}, 1, kStatusInvalidParameter},
        {"SourceSelector", {}, 2, kStatusSuccess},
        {"SourceSelector", {}, 3, kStatusInvalidParameter},
        {"AcquisitionStart", {{Value::TLParamsLocked, 1}}, 1, kStatusSuccess},
    };
    for (const Case &c : cases) {
        FakeCamera camera;
        // Three channels make SourceSelector's last valid value 2.
        camera.count = 3;
        camera.userSets = 2;
        camera.values = c.camera;
        const FeatureRow &r = row(c.row);
        // Check judges the value without touching the camera, as the next line confirms.
        EXPECT_EQ(r.Check(camera, 0, c.value), c.status) << c.row << " " << c.value;
        EXPECT_TRUE(camera.writes.empty()) << c.row;
        // Write gives the same verdict as Check and then makes exactly one camera write, of the
        // row's value.
        EXPECT_EQ(r.Write(camera, 0, c.value), c.status) << c.row << " " << c.value;
        const bool taken = c.status == kStatusSuccess;
        EXPECT_EQ(camera.writes.size(), taken ? 1u : 0u) << c.row << " " << c.value;
        if (taken) {
            EXPECT_EQ(camera.writes[0], std::make_pair(r.value, c.value)) << c.row;
        }
        // A source that took a new size or format describes its buffers anew.
        EXPECT_EQ(camera.imageChanges, taken && r.geometry != FeatureRow::Geometry::None ? 1 : 0) << c.row;
    }
}

TEST(FeatureRow, AFloatRowKeepsToItsLimitsAndTheLock)
{
    const FeatureRow &rate = row("AcquisitionFrameRate");
    FakeCamera camera;
    for (double bad : {0.0, 0.09, 100000.5, std::numeric_limits<double>::quiet_NaN()}) {
        // Each refused rate leaves the camera's 30 untouched.
        EXPECT_EQ(rate.WriteFloat(camera, bad), kStatusInvalidParameter) << bad;
        EXPECT_EQ(camera.rate, 30.0);
    }
    // 0.1 is the smallest rate taken, which is why 0.09 is refused.
    EXPECT_EQ(rate.WriteFloat(camera, 0.1), kStatusSuccess);
    EXPECT_EQ(camera.rate, 0.1);
}

// Every limit that names a feature names one of the table's, with a value
// of the camera behind it, and every register the device lays out holds a
// value of the camera's: a misspelt name or a row without behaviour shows.
TEST(FeatureRow, TheTablesLimitsNameRowsAndItsRegistersHoldValues)
{
    std::set<uint32_t> device, channel;
    for (const StandardFamily &family : StandardFamilies())
        for (const FeatureRow &f : family.features) {
            // A bound naming a feature must resolve to a row backed by a camera value.
            for (const Bound *b : {&f.min, &f.max, &f.inc}) {
                if (!b->feature) continue;
                ASSERT_NE(b->row, nullptr) << f.name << " names " << b->feature;
                EXPECT_NE(b->row->value, Value::None) << f.name << " names " << b->feature;
            }
            const bool own = f.where == FeatureRow::Where::Device || f.where == FeatureRow::Where::Channel;
            if (own && f.value == Value::None) {
                // Only a feature over another row's register has no value of its own.
                bool shared = false;
                for (const StandardFamily &other : StandardFamilies())
                    for (const FeatureRow &g : other.features)
                        shared = shared || (&g != &f && g.where == f.where && g.offset == f.offset && g.value != Value::None);
                EXPECT_TRUE(shared) << f.name;
                continue;
            }
            if (own) {
                // insert returns false on a second row at the same offset in the same place, which
                // flags two valued rows sharing one register.
                EXPECT_TRUE((f.where == FeatureRow::Where::Device ? device : channel).insert(f.offset).second) << f.name;
            }
        }
}

TEST(FeatureRow, TheBootstrapLimitsAreTheRowsAndRepeatPerStreamChannel)
{
    FakeCamera camera;
    camera.count = 2;
    // 8000 becomes the packet size limit checked for each channel.
    camera.values[Value::PacketSizeMax] = 8000;
    const std::vector<gvcp::FieldLimit> limits = StandardBootstrapLimits(camera);
    auto at = [&](uint32_t aAddress) -> const gvcp::FieldLimit * {
        for (const gvcp::FieldLimit &l : limits)
            if (l.address == aAddress) return &l;
        return nullptr;
    };
    for (uint32_t channel : {0u, 1u}) {
        const gvcp::FieldLimit *size = at(gvcp::reg::StreamChannelPacketSize0 + gvcp::reg::StreamChannelStride * channel);
        ASSERT_NE(size, nullptr) << channel;
        EXPECT_EQ(size->mask, 0xFFFFu);
        // Only the low 16 bits are judged, so 0x40000000 | 8000 passes as 8000. 578 is below the
        // minimum and 8004 is above the 8000 maximum.
        EXPECT_TRUE(size->Takes(0x40000000u | 8000));
        EXPECT_FALSE(size->Takes(578));
        EXPECT_FALSE(size->Takes(8004));
    }
    const gvcp::FieldLimit *port = at(gvcp::reg::MessageChannelPort);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->mask, 0xFFFFu);
    // With two channels, no limit exists for a third channel's packet size.
    EXPECT_EQ(at(gvcp::reg::StreamChannelPacketSize0 + 2 * gvcp::reg::StreamChannelStride), nullptr);
    const gvcp::FieldLimit *heartbeat = at(gvcp::reg::HeartbeatTimeout);
    ASSERT_NE(heartbeat, nullptr);
    EXPECT_FALSE(heartbeat->Takes(499));
    // Heartbeat timeouts below 500 are refused.
    EXPECT_TRUE(heartbeat->Takes(500));
}

TEST(FeatureRow, ADeclarationNamesWhereItsLimitsComeFromAndFollowsItsSelector)
{
    FakeCamera camera;
    camera.count = 3;
    camera.values[Value::PacketSizeMax] = 8000;
    const FeatureDecl width = row("Width").Declare(camera, "ImageFormatControl");
    EXPECT_EQ(width.pMin, "WidthMin");
    EXPECT_EQ(width.pMax, "WidthMax");
    EXPECT_EQ(width.pInc, "WidthInc");
    EXPECT_EQ(width.lockedBy, "TLParamsLocked");
    EXPECT_TRUE(width.streamable);
    // With more than one channel, Width is indexed by SourceSelector, 0x100 apart per channel
    // starting at 0x10000.
    EXPECT_EQ(width.indexedBy, "SourceSelector");
    EXPECT_EQ(width.address, 0x10000u);
    EXPECT_EQ(width.indexStep, 0x100u);
    const FeatureDecl selector = row("SourceSelector").Declare(camera, "ImageFormatControl");
    // The maximum is the camera's last channel, 3 − 1 = 2, given as a number with no pMax feature.
    EXPECT_EQ(selector.max, 2);   // learnt: the last channel
    EXPECT_TRUE(selector.pMax.empty());
    const FeatureDecl size = row("GevSCPSPacketSize").Declare(camera, "TransportLayerControl");
    EXPECT_EQ(size.indexStep, gvcp::reg::StreamChannelStride);
    EXPECT_EQ(size.pMax, "GevSCPSPacketSizeMax");
    camera.count = 1;
    // A single channel drops the selector.
    EXPECT_TRUE(row("Width").Declare(camera, "ImageFormatControl").indexedBy.empty());
    const FeatureDecl pixels = row("PixelFormat").Declare(camera, "ImageFormatControl");
    Entries entries;
    for (const FeatureDecl::Entry &e : pixels.entries) entries.emplace_back(e.name, e.value);
    // Pixel format entries come from the camera's list, in its order.
    EXPECT_EQ(entries, (Entries{{"Mono8", ZuPixelMono8}, {"Mono16", ZuPixelMono16}}));
}
