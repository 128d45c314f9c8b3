/*
 * Builds and parses GVCP packets: every command and acknowledge is an 8-byte header of four 16-bit
 * words followed by the payload the header announces. Each message type writes its own payload
 * with a Writer and hands it to EncodeCommand or EncodeAck to get the header. Decoding runs the
 * other way. DecodeCommand or DecodeAck first splits a datagram into header and payload, then a
 * type's Decode checks the command or answer code and reads the payload with a Reader, returning
 * nullopt when the code differs or the reader ran short. The only state kept between calls is the
 * RequestIds counter; the text helpers at the end format and parse dotted IPv4 and MAC addresses.
 */
#include "gev/gvcp.h"

#include "gev/wire.h"

#include <cstdio>
#include <cstring>
#include <random>

namespace tarn {
namespace gvcp {

namespace {

using gev::Reader;
using gev::Writer;

// Shorthand for EncodeCommand, used by the message encoders below.
Bytes Finish(uint16_t command, uint8_t flags, uint16_t reqId, const Bytes &payload)
{
    return EncodeCommand(command, flags, reqId, payload);
}

bool IsCommand(const Command &cmd, uint16_t code) { return cmd.header.command == code; }

// Discovery and FORCEIP lay an address, its mask and the gateway out alike:
// each in the last 4 bytes of a 16-byte field.
void WriteAddresses(Writer &w, uint32_t ip, uint32_t mask, uint32_t gateway)
{
    // Each address takes 16 bytes, 12 zero bytes and then the 4-byte value, so the three together
    // add 48 bytes to the payload.
    for (uint32_t a : {ip, mask, gateway}) {
        w.Zeros(12);
        w.U32(a);
    }
}

// Mirrors WriteAddresses: 12 bytes are skipped and the next 4 are read, three times. On short
// input the reader's failure is left for the caller to check through Ok().
void ReadAddresses(Reader &r, uint32_t &ip, uint32_t &mask, uint32_t &gateway)
{
    for (uint32_t *a : {&ip, &mask, &gateway}) {
        r.Skip(12);
        *a = r.U32();
    }
}

// Extended layout (24 bytes): a first word of 24, the event id, the channel, a zero word, then a
// 64-bit block id. Plain layout (16 bytes): a zero word, the event id, the channel, and only the
// low 16 bits of the block id. Both end with the 64-bit timestamp, and EventSize must agree with
// these sizes.
void WriteEvent(Writer &w, const Event &e, bool extended)
{
    if (extended) {
        w.U16(24);
        w.U16(e.eventId);
        w.U16(e.streamChannel);
        w.U16(0);
        w.U64(e.blockId);
    } else {
        w.U16(0);
        w.U16(e.eventId);
        w.U16(e.streamChannel);
        w.U16(uint16_t(e.blockId));
    }
    w.U64(e.timestamp);
}

// The first word is read and dropped in both layouts. In the plain layout the block id comes back
// as 16 bits, so a block id of 0x10005 written plain decodes as 5.
Event ReadEvent(Reader &r, bool extended)
{
    Event e;
    r.U16();
    e.eventId = r.U16();
    e.streamChannel = r.U16();
    if (extended) {
        r.U16();
        e.blockId = r.U64();
    } else {
        e.blockId = r.U16();
    }
    e.timestamp = r.U64();
    return e;
}

size_t EventSize(bool extended) { return extended ? 24 : 16; }

} // namespace

// Commands and acknowledges share one layout: two 16-bit words, the
// payload length, the id, then the payload that the length announces.
namespace {

void WriteHeader(Writer &w, uint16_t first, uint16_t second, size_t length, uint16_t id)
{
    w.U16(first);
    w.U16(second);
    w.U16(uint16_t(length));
    w.U16(id);
}

// Used by both EncodeCommand and EncodeAck. The reserve covers the 8 header bytes plus the
// payload, so the buffer is allocated once.
Bytes PackHeader(uint16_t first, uint16_t second, uint16_t id, const Bytes &payload)
{
    Bytes out;
    out.reserve(kHeaderSize + payload.size());
    Writer w(out);
    WriteHeader(w, first, second, payload.size(), id);
    w.Bytes(payload.data(), payload.size());
    return out;
}

// The length field decides how much payload is taken: bytes past it are not copied, and when fewer
// bytes are left the payload is emptied. The returned Ok() reports whether every read succeeded.
bool UnpackHeader(const uint8_t *data, size_t size, uint16_t &first, uint16_t &second, uint16_t &length,
                  uint16_t &id, Bytes &payload)
{
    Reader r(data, size);
    first = r.U16();
    second = r.U16();
    length = r.U16();
    id = r.U16();
    // Assigned rather than replaced, so that a payload decoded into again
    // keeps its room.
    if (const uint8_t *p = r.View(length))
        payload.assign(p, p + length);
    else
        payload.clear();
    return r.Ok();
}

} // namespace

// The first word carries kKey in its high byte and the flags in its low byte; the second word is
// the command code.
Bytes EncodeCommand(uint16_t command, uint8_t flags, uint16_t reqId, const Bytes &payload)
{
    return PackHeader(uint16_t((kKey << 8) | flags), command, reqId, payload);
}

// The request id sits in bytes 6 and 7, high byte first. The caller must pass a buffer of at least
// 8 bytes, such as one made by EncodeCommand. This lets an encoded command be sent again under a
// new id without re-encoding it.
void SetRequestId(Bytes &command, uint16_t reqId)
{
    command[6] = uint8_t(reqId >> 8);
    command[7] = uint8_t(reqId);
}

// Acknowledges put the status in the first word and the answer code in the second, the reverse of
// a command's key/flags-then-code order.
Bytes EncodeAck(uint16_t answer, uint16_t status, uint16_t ackId, const Bytes &payload)
{
    return PackHeader(status, answer, ackId, payload);
}

// A packet whose first byte is not kKey is refused as well as a short one, so an acknowledge fed
// in here yields nullopt.
std::optional<Command> DecodeCommand(const uint8_t *data, size_t size)
{
    Command cmd;
    uint16_t first = 0;
    if (!UnpackHeader(data, size, first, cmd.header.command, cmd.header.length, cmd.header.reqId, cmd.payload) ||
        (first >> 8) != kKey)
        return std::nullopt;
    cmd.header.flags = uint8_t(first);
    return cmd;
}

// No key check is made here, since the first word of an acknowledge is its status.
bool DecodeAck(const uint8_t *data, size_t size, Ack &aAck)
{
    return UnpackHeader(data, size, aAck.header.status, aAck.header.answer, aAck.header.length, aAck.header.ackId,
                        aAck.payload);
}

std::optional<Ack> DecodeAck(const uint8_t *data, size_t size)
{
    Ack ack;
    if (!DecodeAck(data, size, ack)) return std::nullopt;
    return ack;
}

Bytes EncodeEmptyAck(uint16_t answer, uint16_t ackId, uint16_t status)
{
    return EncodeAck(answer, status, ackId, {});
}

// The counter starts at a random 16-bit value.
RequestIds::RequestIds() : mNext(uint16_t(std::random_device{}())) {}

// fetch_add hands each caller its own value. Zero is skipped, so after 65535 the counter wraps and
// the next id returned is 1.
uint16_t RequestIds::Next()
{
    for (;;) {
        const uint16_t id = mNext.fetch_add(1);
        if (id) return id;
    }
}

// ---- Device identity ------------------------------------------------------

Bytes DeviceIdentity::Encode() const
{
    // Field order: version major and minor, device mode, two zero bytes, the six MAC bytes, IP
    // configuration options and current, the three 16-byte address fields, then fixed-width text
    // fields of 32, 32, 32, 48, 16 and 16 bytes.
    Bytes out;
    out.reserve(kDiscoveryAckSize);
    Writer w(out);
    w.U16(versionMajor);
    w.U16(versionMinor);
    w.U32(deviceMode);
    w.U16(0);
    w.Bytes(mac.data(), 2);
    w.Bytes(mac.data() + 2, 4);
    w.U32(ipConfigOptions);
    w.U32(ipConfigCurrent);
    WriteAddresses(w, ip, subnetMask, gateway);
    w.Text(manufacturerName, 32);
    w.Text(modelName, 32);
    w.Text(deviceVersion, 32);
    w.Text(manufacturerInfo, 48);
    w.Text(serialNumber, 16);
    w.Text(userDefinedName, 16);
    return out;
}

std::optional<DeviceIdentity> DeviceIdentity::Decode(const uint8_t *data, size_t size)
{
    Reader r(data, size);
    DeviceIdentity d;
    d.versionMajor = r.U16();
    d.versionMinor = r.U16();
    d.deviceMode = r.U32();
    // The MAC is copied only when all six bytes were there; otherwise d.mac keeps its default and
    // the failed reader makes Decode return nullopt below.
    r.Skip(2);
    Bytes mac = r.Bytes(6);
    if (mac.size() == 6) std::memcpy(d.mac.data(), mac.data(), 6);
    d.ipConfigOptions = r.U32();
    d.ipConfigCurrent = r.U32();
    ReadAddresses(r, d.ip, d.subnetMask, d.gateway);
    d.manufacturerName = r.Text(32);
    d.modelName = r.Text(32);
    d.deviceVersion = r.Text(32);
    d.manufacturerInfo = r.Text(48);
    d.serialNumber = r.Text(16);
    d.userDefinedName = r.Text(16);
    if (!r.Ok()) return std::nullopt;
    return d;
}

Bytes EncodeDiscoveryCmd(uint16_t reqId, bool allowBroadcastAck)
{
    // The acknowledge-required flag is always set; the broadcast-acknowledge flag is added only on
    // request.
    uint8_t flags = FLAG_ACK_REQUIRED | (allowBroadcastAck ? FLAG_DISCOVERY_BROADCAST_ACK : 0);
    return Finish(DISCOVERY_CMD, flags, reqId, {});
}

Bytes EncodeDiscoveryAck(uint16_t ackId, const DeviceIdentity &identity)
{
    return EncodeAck(DISCOVERY_ACK, STATUS_SUCCESS, ackId, identity.Encode());
}

// Only a successful DISCOVERY_ACK is accepted. ackId may be null, and it is written only when the
// identity decodes.
std::optional<DeviceIdentity> DecodeDiscoveryAck(const uint8_t *data, size_t size, uint16_t *ackId)
{
    auto ack = DecodeAck(data, size);
    if (!ack || ack->header.answer != DISCOVERY_ACK || ack->header.status != STATUS_SUCCESS)
        return std::nullopt;
    auto identity = DeviceIdentity::Decode(ack->payload.data(), ack->payload.size());
    if (identity && ackId) *ackId = ack->header.ackId;
    return identity;
}

// ---- FORCEIP ----------------------------------------------------------------

Bytes ForceIp::Encode(uint16_t reqId) const
{
    // Payload: two zero bytes, the six MAC bytes, then the three 16-byte address fields, 56 bytes
    // in all.
    Bytes p;
    Writer w(p);
    w.U16(0);
    w.Bytes(mac.data(), 6);
    WriteAddresses(w, ip, subnetMask, gateway);
    return Finish(FORCEIP_CMD, FLAG_ACK_REQUIRED, reqId, p);
}

std::optional<ForceIp> ForceIp::Decode(const Command &cmd)
{
    if (!IsCommand(cmd, FORCEIP_CMD)) return std::nullopt;
    Reader r(cmd.payload.data(), cmd.payload.size());
    ForceIp f;
    r.Skip(2);
    Bytes mac = r.Bytes(6);
    if (mac.size() == 6) std::memcpy(f.mac.data(), mac.data(), 6);
    ReadAddresses(r, f.ip, f.subnetMask, f.gateway);
    if (!r.Ok()) return std::nullopt;
    return f;
}

// ---- Registers and memory -------------------------------------------------------

Bytes ReadRegCmd::Encode(uint16_t reqId) const
{
    return Encode(addresses.data(), addresses.size(), reqId);
}

// Writing the header directly instead of going through EncodeCommand avoids building a separate
// payload buffer. The length field is count times 4, so three addresses give a 12-byte payload.
Bytes ReadRegCmd::Encode(const uint32_t *addresses, size_t count, uint16_t reqId)
{
    // Header and addresses written straight into one buffer of the packet's
    // size: a register read makes no other.
    Bytes out;
    out.reserve(kHeaderSize + count * 4);
    Writer w(out);
    WriteHeader(w, uint16_t((kKey << 8) | FLAG_ACK_REQUIRED), READREG_CMD, count * 4, reqId);
    for (size_t k = 0; k < count; ++k) w.U32(addresses[k]);
    return out;
}

std::optional<ReadRegCmd> ReadRegCmd::Decode(const Command &cmd)
{
    size_t n = cmd.payload.size();
    // Refused when the payload is empty, not a whole number of 4-byte addresses, or larger than
    // kMaxPayload.
    if (!IsCommand(cmd, READREG_CMD) || n == 0 || n % 4 || n > kMaxPayload) return std::nullopt;
    Reader r(cmd.payload.data(), n);
    ReadRegCmd c;
    while (r.Left()) c.addresses.push_back(r.U32());
    return c;
}

Bytes ReadRegAck::Encode(uint16_t ackId, uint16_t status) const
{
    Bytes p;
    Writer w(p);
    for (uint32_t v : values) w.U32(v);
    return EncodeAck(READREG_ACK, status, ackId, p);
}

std::optional<ReadRegAck> ReadRegAck::Decode(const Ack &ack)
{
    ReadRegAck a;
    // The vector is sized from the payload first, and DecodeInto still rejects a length that is
    // not a multiple of 4. A 10-byte payload sizes two values, then fails the n % 4 test.
    a.values.resize(ack.payload.size() / 4);
    if (!DecodeInto(ack, a.values.data(), a.values.size())) return std::nullopt;
    return a;
}

// The caller's count must match the payload exactly: eight payload bytes fill exactly two values.
// The status word is not examined, so an ack with an error status and an empty payload passes when
// count is 0.
bool ReadRegAck::DecodeInto(const Ack &ack, uint32_t *values, size_t count)
{
    size_t n = ack.payload.size();
    if (ack.header.answer != READREG_ACK || n % 4 || n / 4 != count) return false;
    Reader r(ack.payload.data(), n);
    for (size_t k = 0; k < count; ++k) values[k] = r.U32();
    return true;
}

Bytes WriteRegCmd::Encode(uint16_t reqId) const
{
    Bytes p;
    // Each write is an address followed by its value, 8 bytes per pair.
    p.reserve(writes.size() * 8);
    Writer w(p);
    for (const auto &aw : writes) {
        w.U32(aw.first);
        w.U32(aw.second);
    }
    return Finish(WRITEREG_CMD, FLAG_ACK_REQUIRED, reqId, p);
}

std::optional<WriteRegCmd> WriteRegCmd::Decode(const Command &cmd)
{
    size_t n = cmd.payload.size();
    // The payload must hold at least one whole 8-byte pair and stay within kMaxPayload.
    if (!IsCommand(cmd, WRITEREG_CMD) || n == 0 || n % 8 || n > kMaxPayload) return std::nullopt;
    Reader r(cmd.payload.data(), n);
    WriteRegCmd c;
    while (r.Left()) {
        uint32_t a = r.U32();
        uint32_t v = r.U32();
        c.writes.emplace_back(a, v);
    }
    return c;
}

// The answer code comes from the caller, so one type serves both WRITEREG_ACK and WRITEMEM_ACK. A
// zero word precedes the 16-bit index.
Bytes WriteAck::Encode(uint16_t answer, uint16_t ackId, uint16_t status) const
{
    Bytes p;
    Writer w(p);
    w.U16(0);
    w.U16(index);
    return EncodeAck(answer, status, ackId, p);
}

std::optional<WriteAck> WriteAck::Decode(const Ack &ack)
{
    if (ack.header.answer != WRITEREG_ACK && ack.header.answer != WRITEMEM_ACK) return std::nullopt;
    Reader r(ack.payload.data(), ack.payload.size());
    WriteAck a;
    r.U16();
    a.index = r.U16();
    if (!r.Ok()) return std::nullopt;
    return a;
}

// Payload: the 32-bit address, a zero word, then the 16-bit byte count.
Bytes ReadMemCmd::Encode(uint16_t reqId) const
{
    Bytes p;
    p.reserve(8);
    Writer w(p);
    w.U32(address);
    w.U16(0);
    w.U16(count);
    return Finish(READMEM_CMD, FLAG_ACK_REQUIRED, reqId, p);
}

std::optional<ReadMemCmd> ReadMemCmd::Decode(const Command &cmd)
{
    if (!IsCommand(cmd, READMEM_CMD)) return std::nullopt;
    Reader r(cmd.payload.data(), cmd.payload.size());
    ReadMemCmd c;
    c.address = r.U32();
    r.U16();
    c.count = r.U16();
    if (!r.Ok()) return std::nullopt;
    return c;
}

Bytes ReadMemAck::Encode(uint16_t ackId, uint16_t status) const
{
    Bytes p;
    Writer w(p);
    w.U32(address);
    w.Bytes(data.data(), data.size());
    return EncodeAck(READMEM_ACK, status, ackId, p);
}

// Everything after the 4-byte address is taken as data, so the data may be empty.
std::optional<ReadMemAck> ReadMemAck::Decode(const Ack &ack)
{
    if (ack.header.answer != READMEM_ACK) return std::nullopt;
    Reader r(ack.payload.data(), ack.payload.size());
    ReadMemAck a;
    a.address = r.U32();
    a.data = r.Bytes(r.Left());
    if (!r.Ok()) return std::nullopt;
    return a;
}

Bytes WriteMemCmd::Encode(uint16_t reqId) const
{
    Bytes p;
    Writer w(p);
    w.U32(address);
    w.Bytes(data.data(), data.size());
    return Finish(WRITEMEM_CMD, FLAG_ACK_REQUIRED, reqId, p);
}

std::optional<WriteMemCmd> WriteMemCmd::Decode(const Command &cmd)
{
    if (!IsCommand(cmd, WRITEMEM_CMD)) return std::nullopt;
    Reader r(cmd.payload.data(), cmd.payload.size());
    WriteMemCmd c;
    c.address = r.U32();
    c.data = r.Bytes(r.Left());
    // The 4-byte address uses part of kMaxPayload, so the data may take at most kMaxPayload - 4
    // bytes. The data must also be non-empty and a multiple of 4.
    if (!r.Ok() || c.data.empty() || c.data.size() % 4 || c.data.size() > kMaxPayload - 4) return std::nullopt;
    return c;
}

// ---- Stream resend, pending, events and actions ------------------------------------

Bytes PacketResendCmd::Encode(uint16_t reqId) const
{
    Bytes p;
    Writer w(p);
    w.U16(streamChannel);
    // In the plain layout the block id is cut to 16 bits and the packet ids are masked to 24 bits:
    // a first packet id of 0x01000005 is sent as 5.
    if (extendedId) {
        w.U16(0);
        w.U32(firstPacketId);
        w.U32(lastPacketId);
        w.U64(blockId);
    } else {
        w.U16(uint16_t(blockId));
        w.U32(firstPacketId & 0xFFFFFF);
        w.U32(lastPacketId & 0xFFFFFF);
    }
    // The device never acknowledges a resend request.
    return Finish(PACKETRESEND_CMD, extendedId ? FLAG_EXTENDED_ID : 0, reqId, p);
}

std::optional<PacketResendCmd> PacketResendCmd::Decode(const Command &cmd)
{
    if (!IsCommand(cmd, PACKETRESEND_CMD)) return std::nullopt;
    Reader r(cmd.payload.data(), cmd.payload.size());
    PacketResendCmd c;
    // The extended-id flag in the header, not the payload length, selects which layout is read.
    c.extendedId = (cmd.header.flags & FLAG_EXTENDED_ID) != 0;
    c.streamChannel = r.U16();
    if (c.extendedId) {
        r.U16();
        c.firstPacketId = r.U32();
        c.lastPacketId = r.U32();
        c.blockId = r.U64();
    } else {
        c.blockId = r.U16();
        c.firstPacketId = r.U32() & 0xFFFFFF;
        c.lastPacketId = r.U32() & 0xFFFFFF;
    }
    if (!r.Ok()) return std::nullopt;
    return c;
}

// A pending acknowledge always carries success status. Its payload is a zero word and then the
// time to completion in milliseconds.
Bytes PendingAck::Encode(uint16_t ackId) const
{
    Bytes p;
    Writer w(p);
    w.U16(0);
    w.U16(timeToCompletionMs);
    return EncodeAck(PENDING_ACK, STATUS_SUCCESS, ackId, p);
}

std::optional<PendingAck> PendingAck::Decode(const Ack &ack)
{
    if (ack.header.answer != PENDING_ACK) return std::nullopt;
    Reader r(ack.payload.data(), ack.payload.size());
    PendingAck a;
    r.U16();
    a.timeToCompletionMs = r.U16();
    if (!r.Ok()) return std::nullopt;
    return a;
}

Bytes EventCmd::Encode(uint16_t reqId) const
{
    Bytes p;
    Writer w(p);
    for (const Event &e : events) WriteEvent(w, e, extendedId);
    return Finish(EVENT_CMD, uint8_t(FLAG_ACK_REQUIRED | (extendedId ? FLAG_EXTENDED_ID : 0)), reqId, p);
}

std::optional<EventCmd> EventCmd::Decode(const Command &cmd)
{
    if (!IsCommand(cmd, EVENT_CMD)) return std::nullopt;
    EventCmd c;
    c.extendedId = (cmd.header.flags & FLAG_EXTENDED_ID) != 0;
    // The payload must be a non-empty whole number of events, 16 bytes each plain or 24 extended;
    // 48 plain bytes give three events.
    size_t each = EventSize(c.extendedId);
    size_t n = cmd.payload.size();
    if (n == 0 || n % each) return std::nullopt;
    Reader r(cmd.payload.data(), n);
    while (r.Left() >= each) c.events.push_back(ReadEvent(r, c.extendedId));
    if (!r.Ok()) return std::nullopt;
    return c;
}

// One event header, laid out by WriteEvent, followed by the raw data bytes.
Bytes EventDataCmd::Encode(uint16_t reqId) const
{
    Bytes p;
    Writer w(p);
    WriteEvent(w, event, extendedId);
    w.Bytes(data.data(), data.size());
    return Finish(EVENTDATA_CMD, uint8_t(FLAG_ACK_REQUIRED | (extendedId ? FLAG_EXTENDED_ID : 0)), reqId, p);
}

// An 8-byte command header plus a 16-byte plain event header puts the event data at offset 24.
static_assert(GENICAM_EVENT_HEADER == 8 + 16, "a command header, then an event header without extended ids");

// Always uses the plain layout and request id 0, so the block id is cut to 16 bits. The empty-data
// check keeps a null data pointer from being passed on when size is 0.
Bytes GenicamEventData(const Event &e, const uint8_t *data, size_t size)
{
    Bytes p;
    Writer w(p);
    WriteEvent(w, e, false);
    if (size) w.Bytes(data, size);
    return Finish(EVENTDATA_CMD, FLAG_ACK_REQUIRED, 0, p);
}

std::optional<EventDataCmd> EventDataCmd::Decode(const Command &cmd)
{
    if (!IsCommand(cmd, EVENTDATA_CMD)) return std::nullopt;
    EventDataCmd c;
    c.extendedId = (cmd.header.flags & FLAG_EXTENDED_ID) != 0;
    Reader r(cmd.payload.data(), cmd.payload.size());
    // Whatever follows the event header is kept as data; the event header itself must be complete
    // for Ok() to hold.
    c.event = ReadEvent(r, c.extendedId);
    c.data = r.Bytes(r.Left());
    if (!r.Ok()) return std::nullopt;
    return c;
}

Bytes ActionCmd::Encode(uint16_t reqId, bool ackRequired) const
{
    Bytes p;
    Writer w(p);
    w.U32(deviceKey);
    w.U32(groupKey);
    w.U32(groupMask);
    // The scheduled-action flag is set exactly when an action time is present, and decoding uses
    // that flag to decide whether to read the 64-bit time.
    if (actionTime) w.U64(*actionTime);
    uint8_t flags = uint8_t((ackRequired ? FLAG_ACK_REQUIRED : 0) | (actionTime ? FLAG_SCHEDULED_ACTION : 0));
    return Finish(ACTION_CMD, flags, reqId, p);
}

std::optional<ActionCmd> ActionCmd::Decode(const Command &cmd)
{
    if (!IsCommand(cmd, ACTION_CMD)) return std::nullopt;
    Reader r(cmd.payload.data(), cmd.payload.size());
    ActionCmd c;
    c.deviceKey = r.U32();
    c.groupKey = r.U32();
    c.groupMask = r.U32();
    if (cmd.header.flags & FLAG_SCHEDULED_ACTION) c.actionTime = r.U64();
    if (!r.Ok()) return std::nullopt;
    return c;
}

// ---- Text forms -------------------------------------------------------------------

std::string FormatIPv4(uint32_t a)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
    return buf;
}

bool ParseIPv4(const std::string &text, uint32_t &out)
{
    uint32_t value = 0;
    int parts = 0;
    size_t i = 0;
    while (parts < 4) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
        uint32_t part = 0;
        size_t digits = 0;
        // Scanning stops after a fourth digit so that digits > 3 can catch a part such as "0001".
        // Leading zeros within three digits are accepted, so "010" reads as 10.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
            part = part * 10 + uint32_t(text[i] - '0');
            ++i;
            ++digits;
        }
        if (part > 255 || digits > 3) return false;
        value = (value << 8) | part;
        ++parts;
        if (parts < 4) {
            if (i >= text.size() || text[i] != '.') return false;
            ++i;
        }
    }
    if (i != text.size()) return false;
    out = value;
    return true;
}

std::string FormatMac(const Mac &mac, char separator, bool upper)
{
    // Eighteen bytes hold the 17 characters of six pairs and five separators, plus the terminator.
    char buf[18];
    std::snprintf(buf, sizeof buf, upper ? "%02X%c%02X%c%02X%c%02X%c%02X%c%02X" : "%02x%c%02x%c%02x%c%02x%c%02x%c%02x",
                  mac[0], separator, mac[1], separator, mac[2], separator, mac[3], separator, mac[4], separator, mac[5]);
    return buf;
}

bool ParseMac(const std::string &text, Mac &mac)
{
    // Six pairs of hexadecimal digits with any one separator (":", "-", ".").
    if (text.size() != 17) return false;
    // Built in a local so that mac is changed only when the whole text parses.
    Mac out{};
    for (size_t k = 0; k < 6; ++k) {
        uint8_t v = 0;
        for (size_t j = 0; j < 2; ++j) {
            char c = text[k * 3 + j];
            uint8_t d;
            if (c >= '0' && c <= '9') d = uint8_t(c - '0');
            else if (c >= 'a' && c <= 'f') d = uint8_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') d = uint8_t(c - 'A' + 10);
            else return false;
            v = uint8_t((v << 4) | d);
        }
        out[k] = v;
        // Every separator must match the one at position 2, so "00:1a-..." is refused. Hex digits
        // of either case may be mixed.
        if (k < 5 && text[k * 3 + 2] != text[2]) return false;
    }
    // The separator itself is checked only after all digits parse, and it must be one of the three
    // listed characters.
    if (text[2] != ':' && text[2] != '-' && text[2] != '.') return false;
    mac = out;
    return true;
}

} // namespace gvcp
} // namespace tarn
