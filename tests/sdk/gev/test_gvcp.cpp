/*
 * Tests the GVCP codec. It covers the byte layout of the 8-byte header and the discovery ack,
 * round trips of each typed command and ack, refusal of malformed and truncated payloads, text
 * parsing of IPv4 and MAC addresses, and value-limit checks. Decoding runs in two steps.
 * DecodeCommand or DecodeAck checks the header and cuts the payload to its announced length. Then
 * the type's own Decode checks the payload's shape. Samples() pairs each packet with a closure
 * running both steps, so it can be cut at every length and fed through an exact-size heap copy.
 */
#include "gev/bootstrap.h"
#include "gev/gvcp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

using namespace tarn::gvcp;

namespace {

// Every identity field is set. The 32-character manufacturer name fills its field exactly, and the
// model name carries non-ASCII bytes that must pass unchanged.
DeviceIdentity SampleIdentity()
{
    DeviceIdentity id;
    id.versionMajor = 2;
    id.versionMinor = 1;
    id.deviceMode = DEVICEMODE_BIG_ENDIAN | (2u << DEVICEMODE_CLASS_SHIFT) | DEVICEMODE_CHARSET_UTF8;
    id.mac = {0x00, 0x11, 0x1c, 0xaa, 0xbb, 0xcc};
    id.ipConfigOptions = IPCONFIG_LLA | IPCONFIG_DHCP | IPCONFIG_PERSISTENT | IPCONFIG_PAUSE_RECEPTION;
    id.ipConfigCurrent = IPCONFIG_DHCP;
    id.ip = 0xC0A80A05;
    id.subnetMask = 0xFFFFFF00;
    id.gateway = 0xC0A80A01;
    id.manufacturerName = std::string(32, 'M');  // a full field has no null byte
    id.modelName = "Model \xc3\xa9";
    id.deviceVersion = "1.2.3";
    id.manufacturerInfo = "info";
    id.serialNumber = "SN-0042";
    id.userDefinedName = "left";
    return id;
}

// Decodes from an exact-size heap copy, so that a read past the end is
// caught by AddressSanitizer.
template <class Fn>
auto OnCopy(const Bytes &packet, size_t n, Fn fn)
{
    // At least one byte is allocated so the pointer stays valid when n is 0, but fn still sees
    // length n.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[n ? n : 1]);
    std::copy(packet.begin(), packet.begin() + long(n), copy.get());
    return fn(copy.get(), n);
}

// isAck selects the generic decoder, DecodeAck or DecodeCommand, that the truncation test runs
// next to the typed one.
struct Sample {
    const char *name;
    Bytes packet;
    bool isAck;
    std::function<bool(const uint8_t *, size_t)> decodes;  // the typed decoder accepts it
};

std::vector<Sample> Samples()
{
    // The returned closure accepts a packet only if its header decodes as a command and the typed
    // decoder then accepts that command. The ack lambda below does the same for acknowledgements.
    auto cmd = [](auto decoder) {
        return [decoder](const uint8_t *p, size_t n) {
            auto c = DecodeCommand(p, n);
            return c && decoder(*c).has_value();
        };
    };
    auto ack = [](auto decoder) {
        return [decoder](const uint8_t *p, size_t n) {
            auto a = DecodeAck(p, n);
            return a && decoder(*a).has_value();
        };
    };
    ForceIp force;
    force.mac = {1, 2, 3, 4, 5, 6};
    force.ip = 0x0A000002;
    ReadMemAck rma;
    rma.address = 0x48;
    rma.data = Bytes(32, 'x');
    WriteMemCmd wm;
    wm.address = 0xE8;
    wm.data = Bytes(16, 'n');
    PacketResendCmd resend;
    // The block id exceeds 32 bits, so the extended form has to carry it whole.
    resend.extendedId = true;
    resend.blockId = 0x123456789ULL;
    resend.firstPacketId = 7;
    resend.lastPacketId = 9;
    EventCmd events;
    // Two events in one EVENT_CMD, so the decoder must walk more than one entry.
    events.events = {Event{0x9000, 0, 5, 77}, Event{0x9001, 1, 6, 78}};
    EventDataCmd data;
    data.extendedId = true;
    // Block id 1 << 40 only travels whole with extended ids.
    data.event = Event{0x9002, 0, 1ULL << 40, 99};
    data.data = Bytes(20, 0xEE);
    ActionCmd action;
    action.deviceKey = 1;
    action.groupKey = 2;
    action.groupMask = 0xFFFFFFFF;
    // With an action time set, the command carries the time; the test below also sends one
    // without.
    action.actionTime = 123456789012ULL;
    return {
        {"discovery ack", EncodeDiscoveryAck(7, SampleIdentity()), true,
         [](const uint8_t *p, size_t n) { return DecodeDiscoveryAck(p, n).has_value(); }},
        {"forceip", force.Encode(3), false, cmd(ForceIp::Decode)},
        {"readreg", ReadRegCmd{{0x0, 0x934, 0xA00}}.Encode(4), false, cmd(ReadRegCmd::Decode)},
        {"readreg ack", ReadRegAck{{1, 2, 3}}.Encode(4), true, ack(ReadRegAck::Decode)},
        {"writereg", WriteRegCmd{{{0xA00, 2}, {0x938, 3000}}}.Encode(5), false, cmd(WriteRegCmd::Decode)},
        {"writereg ack", WriteAck{2}.Encode(WRITEREG_ACK, 5), true, ack(WriteAck::Decode)},
        {"readmem", ReadMemCmd{0x200, 512}.Encode(6), false, cmd(ReadMemCmd::Decode)},
        {"readmem ack", rma.Encode(6), true, ack(ReadMemAck::Decode)},
        {"writemem", wm.Encode(8), false, cmd(WriteMemCmd::Decode)},
        {"packetresend", resend.Encode(9), false, cmd(PacketResendCmd::Decode)},
        {"pending ack", PendingAck{250}.Encode(10), true, ack(PendingAck::Decode)},
        {"event", events.Encode(11), false, cmd(EventCmd::Decode)},
        {"eventdata", data.Encode(12), false, cmd(EventDataCmd::Decode)},
        {"action", action.Encode(13), false, cmd(ActionCmd::Decode)},
    };
}

} // namespace

TEST(GvcpCodec, HeaderLayoutFollowsTheStandard)
{
    Bytes discovery = EncodeDiscoveryCmd(0x1234);
    // The eight bytes read as key, flags, two command bytes, two length bytes and the request id.
    // A discovery command has length 0 and ends in 0x1234, big-endian.
    EXPECT_EQ(discovery, (Bytes{0x42, 0x01, 0x00, 0x02, 0x00, 0x00, 0x12, 0x34}));
    Bytes ack = EncodeDiscoveryAck(0x1234, SampleIdentity());
    ASSERT_EQ(ack.size(), kHeaderSize + kDiscoveryAckSize);
    // The status is 0, bytes 4-5 give the payload length 0x00F8 (248 = kDiscoveryAckSize), and the
    // ack id is echoed in the last two bytes.
    EXPECT_EQ(Bytes(ack.begin(), ack.begin() + 8), (Bytes{0x00, 0x00, 0x00, 0x03, 0x00, 0xF8, 0x12, 0x34}));
    // MAC at 10..15 of the payload, current IP at 36, model name at 104.
    EXPECT_EQ(ack[8 + 10], 0x00);
    // The identity sets MAC byte 0 to 0x00 and byte 5 to 0xcc, which must land at payload offsets
    // 10 and 15.
    EXPECT_EQ(ack[8 + 15], 0xcc);
    // The current IP 0xC0A80A05 is written big-endian at payload offset 36, so 0xC0 is first and
    // 0x05 last.
    EXPECT_EQ(ack[8 + 36], 0xC0);
    EXPECT_EQ(ack[8 + 39], 0x05);
    EXPECT_EQ(ack[8 + 104], 'M');
}

TEST(GvcpCodec, DiscoveryAckRoundTrip)
{
    DeviceIdentity in = SampleIdentity();
    // 40 characters do not fit the 16-byte field, so the decoded name is the first 16.
    in.userDefinedName = std::string(40, 'u');  // longer than its field: cut
    uint16_t ackId = 0;
    // The exact header-plus-identity size is passed instead of the vector's size. The temporary
    // vector lives until the end of this statement, so the pointer stays valid during the call.
    auto out = DecodeDiscoveryAck(EncodeDiscoveryAck(99, in).data(), kHeaderSize + kDiscoveryAckSize, &ackId);
    ASSERT_TRUE(out);
    EXPECT_EQ(ackId, 99);
    EXPECT_EQ(out->versionMinor, 1);
    // The class 2 placed at DEVICEMODE_CLASS_SHIFT in deviceMode is read back through
    // DeviceClass().
    EXPECT_EQ(out->DeviceClass(), 2u);
    EXPECT_EQ(out->mac, in.mac);
    EXPECT_EQ(out->ip, in.ip);
    EXPECT_EQ(out->subnetMask, in.subnetMask);
    EXPECT_EQ(out->gateway, in.gateway);
    EXPECT_EQ(out->ipConfigOptions, in.ipConfigOptions);
    EXPECT_EQ(out->manufacturerName, in.manufacturerName);
    EXPECT_EQ(out->modelName, in.modelName);
    EXPECT_EQ(out->serialNumber, in.serialNumber);
    EXPECT_EQ(out->userDefinedName, std::string(16, 'u'));
}

TEST(GvcpCodec, DiscoveryAckWithFailureStatusOrShortPayloadIsDropped)
{
    // A full identity is still dropped when the status is not success.
    Bytes failed = EncodeAck(DISCOVERY_ACK, STATUS_BUSY, 1, SampleIdentity().Encode());
    EXPECT_FALSE(DecodeDiscoveryAck(failed.data(), failed.size()));
    // A length field that announces less than a full identity.
    Bytes shortAck = EncodeAck(DISCOVERY_ACK, STATUS_SUCCESS, 1, Bytes(100, 0));
    EXPECT_FALSE(DecodeDiscoveryAck(shortAck.data(), shortAck.size()));
}

TEST(GvcpCodec, TypedRoundTrips)
{
    // Two addresses make 8 payload bytes, so 16 is the whole packet with its 8-byte header.
    auto rr = ReadRegCmd::Decode(*DecodeCommand(ReadRegCmd{{0x0, 0x934}}.Encode(1).data(), 16));
    ASSERT_TRUE(rr);
    EXPECT_EQ(rr->addresses, (std::vector<uint32_t>{0x0, 0x934}));

    Bytes wrBytes = WriteRegCmd{{{0xA00, 2}}}.Encode(2);
    auto wr = WriteRegCmd::Decode(*DecodeCommand(wrBytes.data(), wrBytes.size()));
    ASSERT_TRUE(wr);
    EXPECT_EQ(wr->writes[0], std::make_pair(0xA00u, 2u));

    Bytes rmBytes = ReadMemCmd{0x48, 32}.Encode(3);
    auto rm = ReadMemCmd::Decode(*DecodeCommand(rmBytes.data(), rmBytes.size()));
    ASSERT_TRUE(rm);
    EXPECT_EQ(rm->address, 0x48u);
    EXPECT_EQ(rm->count, 32);

    PacketResendCmd pr;
    pr.blockId = 0x1234;
    pr.firstPacketId = 0xABCDEF;
    // Only the low 24 bits, 0x345678, survive a round trip.
    pr.lastPacketId = 0x12345678;  // only 24 bits travel without extended ids
    Bytes prBytes = pr.Encode(4);
    auto prOut = PacketResendCmd::Decode(*DecodeCommand(prBytes.data(), prBytes.size()));
    ASSERT_TRUE(prOut);
    EXPECT_EQ(prOut->blockId, 0x1234u);
    EXPECT_EQ(prOut->firstPacketId, 0xABCDEFu);
    EXPECT_EQ(prOut->lastPacketId, 0x345678u);
    // A resend request is encoded without asking for an acknowledgement.
    EXPECT_EQ(prBytes[1] & FLAG_ACK_REQUIRED, 0);

    // A 16-bit block id fits both id forms, so the event must read back the same either way.
    for (bool extended : {false, true}) {
        EventCmd ev;
        ev.extendedId = extended;
        ev.events = {Event{0x9000, 0, 0xBEEF, 0x0102030405060708ULL}};
        Bytes evBytes = ev.Encode(5);
        auto evOut = EventCmd::Decode(*DecodeCommand(evBytes.data(), evBytes.size()));
        ASSERT_TRUE(evOut);
        ASSERT_EQ(evOut->events.size(), 1u);
        EXPECT_EQ(evOut->events[0].eventId, 0x9000);
        EXPECT_EQ(evOut->events[0].blockId, 0xBEEFu);
        EXPECT_EQ(evOut->events[0].timestamp, 0x0102030405060708ULL);
    }

    // With no action time, the decoded command must also have none.
    ActionCmd plain{1, 2, 3, std::nullopt};
    Bytes acBytes = plain.Encode(6);
    auto ac = ActionCmd::Decode(*DecodeCommand(acBytes.data(), acBytes.size()));
    ASSERT_TRUE(ac);
    EXPECT_FALSE(ac->actionTime);
    EXPECT_EQ(ac->groupMask, 3u);

    Bytes pa = PendingAck{700}.Encode(7);
    EXPECT_EQ(PendingAck::Decode(*DecodeAck(pa.data(), pa.size()))->timeToCompletionMs, 700);
}

// What a GenICam event port holds of an event, whichever form it came in:
// the event as a command without extended ids, its data after the 24 bytes
// of the two headers, where descriptions count them from.
TEST(GvcpCodec, AGenICamEventPortHoldsTheEventAsACommandWithoutExtendedIds)
{
    // The second event has channel 0xFFFF and a block id over 16 bits, so only its low 16 bits
    // (0x1234) reach the port.
    const Event kEvents[] = {{0x9001, 0, 7, 0x1122334455667788ull}, {0x9002, 0xFFFF, (1ull << 40) | 0x1234, 5}};
    for (const Event &lE : kEvents)
        for (size_t lSize : {size_t(0), size_t(1), size_t(540)}) {
            SCOPED_TRACE(std::to_string(lE.eventId) + " with " + std::to_string(lSize) + " bytes");
            Bytes lData(lSize);
            for (size_t lI = 0; lI < lSize; ++lI) lData[lI] = uint8_t(lI * 7 + 1);
            const Bytes lPort = GenicamEventData(lE, lData.data(), lData.size());
            // The port is GENICAM_EVENT_HEADER bytes of headers followed by the data as given.
            ASSERT_EQ(lPort.size(), GENICAM_EVENT_HEADER + lSize);
            EXPECT_TRUE(std::equal(lData.begin(), lData.end(), lPort.begin() + GENICAM_EVENT_HEADER));
            // The port bytes decode as a whole command, so the header length written by
            // GenicamEventData must match the data.
            auto lCmd = DecodeCommand(lPort.data(), lPort.size());
            ASSERT_TRUE(lCmd);
            auto lBack = EventDataCmd::Decode(*lCmd);
            ASSERT_TRUE(lBack);
            EXPECT_FALSE(lBack->extendedId);
            EXPECT_EQ(lBack->event.eventId, lE.eventId);
            EXPECT_EQ(lBack->event.streamChannel, lE.streamChannel);
            EXPECT_EQ(lBack->event.blockId, lE.blockId & 0xFFFF);
            EXPECT_EQ(lBack->event.timestamp, lE.timestamp);
            EXPECT_EQ(lBack->data, lData);
        }
}

TEST(GvcpCodec, MalformedPayloadsAreRefused)
{
    // Register lists must be whole entries; a READREG ack of 5 bytes is not.
    EXPECT_FALSE(ReadRegCmd::Decode(*DecodeCommand(EncodeCommand(READREG_CMD, 1, 1, Bytes(6, 0)).data(), 14)));
    // An empty address list is refused as well. Each size passed here (14, 8, 20, 13, 28) is the
    // 8-byte header plus the payload. The EVENT_CMD payload of 20 bytes is no whole number of the
    // 16-byte entries one event takes without extended ids.
    EXPECT_FALSE(ReadRegCmd::Decode(*DecodeCommand(EncodeCommand(READREG_CMD, 1, 1, {}).data(), 8)));
    EXPECT_FALSE(WriteRegCmd::Decode(*DecodeCommand(EncodeCommand(WRITEREG_CMD, 1, 1, Bytes(12, 0)).data(), 20)));
    EXPECT_FALSE(ReadRegAck::Decode(*DecodeAck(EncodeAck(READREG_ACK, 0, 1, Bytes(5, 0)).data(), 13)));
    EXPECT_FALSE(EventCmd::Decode(*DecodeCommand(EncodeCommand(EVENT_CMD, 1, 1, Bytes(20, 0)).data(), 28)));
    // Memory is written in whole registers: every other byte count is refused.
    for (size_t n = 1; n <= 12; ++n) {
        // For n from 1 to 12, only 4, 8 and 12 bytes decode.
        Bytes wm = WriteMemCmd{0x200, Bytes(n, 'w')}.Encode(1);
        EXPECT_EQ(WriteMemCmd::Decode(*DecodeCommand(wm.data(), wm.size())).has_value(), n % 4 == 0) << n << " bytes";
    }
    // A command decoder given another command.
    Bytes rm = ReadMemCmd{0, 4}.Encode(1);
    // A typed decoder checks the command code, not just the payload size.
    EXPECT_FALSE(WriteMemCmd::Decode(*DecodeCommand(rm.data(), rm.size())));
    // Wrong key.
    Bytes bad = EncodeDiscoveryCmd(1);
    // Changing the first byte away from the protocol key makes the header unreadable.
    bad[0] = 0x43;
    EXPECT_FALSE(DecodeCommand(bad.data(), bad.size()));
    // A null pointer is refused even when a header-sized length is claimed.
    EXPECT_FALSE(DecodeCommand(nullptr, 8));
}

TEST(GvcpCodec, BytesBeyondTheAnnouncedLengthAreIgnored)
{
    Bytes packet = ReadRegCmd{{0x934}}.Encode(1);
    packet.insert(packet.end(), {1, 2, 3});
    auto cmd = DecodeCommand(packet.data(), packet.size());
    ASSERT_TRUE(cmd);
    // The three extra bytes are dropped and the payload keeps its announced 4 bytes.
    EXPECT_EQ(cmd->payload.size(), 4u);
}

TEST(GvcpCodec, EveryTruncationIsDropped)
{
    for (const Sample &s : Samples()) {
        SCOPED_TRACE(s.name);
        // The whole packet must decode first, so that each failure below is due to truncation
        // alone.
        ASSERT_TRUE(OnCopy(s.packet, s.packet.size(), s.decodes));
        for (size_t n = 0; n < s.packet.size(); ++n) {
            EXPECT_FALSE(OnCopy(s.packet, n, s.decodes)) << "length " << n;
            // The header-only decoder must refuse each cut as well, including cuts of 8 bytes or
            // more where only the payload falls short.
            bool generic = OnCopy(s.packet, n, [&](const uint8_t *p, size_t len) {
                return s.isAck ? DecodeAck(p, len).has_value() : DecodeCommand(p, len).has_value();
            });
            EXPECT_FALSE(generic) << "length " << n;
        }
    }
}

TEST(GvcpText, AddressesAndMacs)
{
    uint32_t ip = 0;
    EXPECT_TRUE(ParseIPv4("127.0.0.1", ip));
    EXPECT_EQ(ip, 0x7F000001u);
    EXPECT_EQ(FormatIPv4(0xFFFFFF00), "255.255.255.0");
    // These are refused: empty text, three or five parts, an octet over 255, an empty part, a
    // trailing space, an over-long part and letters.
    for (const char *bad : {"", "1.2.3", "1.2.3.4.5", "256.0.0.1", "1..2.3", "1.2.3.4 ", "01234.1.1.1", "a.b.c.d"})
        EXPECT_FALSE(ParseIPv4(bad, ip)) << bad;
    Mac mac{};
    EXPECT_TRUE(ParseMac("00:11:1C:aa:bb:cc", mac));
    // The third argument selects case: false gives lower-case hex, true upper-case.
    EXPECT_EQ(FormatMac(mac, ':', false), "00:11:1c:aa:bb:cc");
    EXPECT_EQ(FormatMac(mac, '.', true), "00.11.1C.AA.BB.CC");
    // Dashes work as separators too, but mixed separators are refused.
    EXPECT_TRUE(ParseMac("00-11-1c-aa-bb-cc", mac));
    for (const char *bad : {"", "00:11:1c:aa:bb", "00:11-1c:aa:bb:cc", "00:11:1c:aa:bb:cg", "00/11/1c/aa/bb/cc"})
        EXPECT_FALSE(ParseMac(bad, mac)) << bad;
}

// The one limit rule: from the minimum to the maximum, in steps counted
// from the minimum; a field's limit applies to its own bits alone.
TEST(GvcpLimits, StepsCountFromTheMinimumAndAFieldIsItsOwnBits)
{
    struct Case {
        ValueLimits limits;
        int64_t value;
        bool takes;
    } cases[] = {
        {{10, 100, 4}, 14, true},  {{10, 100, 4}, 12, false}, {{10, 100, 4}, 10, true},
        {{10, 100, 4}, 6, false},  {{10, 100, 4}, 102, false}, {{10, 100, 4}, 98, true},
        {{576, 9000, 4}, 9000, true}, {{576, 9000, 4}, 578, false}, {{0, 1, 1}, 2, false},
        {{-5, 5, 0}, -5, true},    {{-5, 5, 3}, 1, true},      {{-5, 5, 3}, 0, false},
    };
    // Each limit is {min, max, inc}. For 10..100 by 4, 14 = 10 + 4 and 98 = 10 + 22·4 are taken,
    // while 12 is off-step and 6 and 102 are out of range. For 576..9000 by 4, 9000 = 576 + 2106·4
    // is taken. For -5..5 by 3, 1 = -5 + 2·3 is taken and 0 is not.
    for (const Case &c : cases)
        EXPECT_EQ(c.limits.Takes(c.value), c.takes) << c.limits.min << ".." << c.limits.max << " by " << c.limits.inc
                                                     << ": " << c.value;
    // The field is the top 16 bits, shifted down by 16, and must lie within 1024..2048.
    FieldLimit port;
    port.mask = 0xFFFF0000;
    port.shift = 16;
    port.min = 1024;
    port.max = 2048;
    // The field reads 0x0400 = 1024, and the low 0xFFFF bits are ignored.
    EXPECT_TRUE(port.Takes(0x04000000u | 0xFFFF));   // the other bits are not the field's
    // The field reads 0x03FF = 1023, one below the minimum.
    EXPECT_FALSE(port.Takes(0x03FF0000u));
}
