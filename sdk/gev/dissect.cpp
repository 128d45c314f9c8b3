/*
 * Renders GigE Vision control (GVCP) and stream (GVSP) packets as one line of text in a caller's
 * buffer, cutting the text rather than overrunning it. DissectGvcp reads four 16-bit header fields
 * and tells commands from acknowledges by the key in the first field. It names the code and
 * status, checks the declared payload length against the bytes present, and hands a length-bounded
 * Reader to a per-command or per-acknowledge decoder. Those decoders read every field, then check
 * Reader::Ok once before printing, and fall back to "malformed" on short input. DissectGvsp relies
 * on the gvsp decoders and prints fields by packet format. The std::string overloads wrap both in
 * a 512-byte buffer.
 */
#include "gev/dissect.h"

#include "gev/gvcp.h"
#include "gev/gvsp.h"
#include "gev/wire.h"

#include <cstdarg>
#include <cstdio>

namespace tarn {
namespace gev {

namespace {

using namespace tarn::gvcp;

// Appends to a fixed buffer; what does not fit is cut, never overrun.
class Line
{
public:
    // Terminates at once, so even a line that gets nothing added is an empty string; a zero
    // capacity writes nothing.
    Line(char *aOut, size_t aCapacity) : mOut(aOut), mCapacity(aCapacity)
    {
        if (mCapacity) mOut[0] = 0;
    }
    // vsnprintf returns the length it would have written, so the stored length is clamped to what
    // fit. With capacity 10 and length 5, a 7-character text stores 4 and the length becomes 9;
    // the next Add then returns early since 9+1 >= 10.
    __attribute__((format(printf, 2, 3))) void Add(const char *aFormat, ...)
    {
        if (mLength + 1 >= mCapacity) return;
        va_list args;
        va_start(args, aFormat);
        int n = std::vsnprintf(mOut + mLength, mCapacity - mLength, aFormat, args);
        va_end(args);
        if (n < 0) return;
        mLength += size_t(n) < mCapacity - mLength ? size_t(n) : mCapacity - mLength - 1;
    }
    // The address is printed most significant byte first, so 0xC0A80001 prints as 192.168.0.1.
    void Ip(const char *aName, uint32_t a)
    {
        Add(" %s=%u.%u.%u.%u", aName, a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
    }
    // Printable bytes as they are, the rest as \xNN, up to a null byte.
    void Text(const char *aName, const uint8_t *aText, size_t aWidth)
    {
        Add(" %s=\"", aName);
        for (size_t k = 0; k < aWidth && aText[k]; ++k) {
            uint8_t c = aText[k];
            if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') Add("%c", char(c));
            else Add("\\x%02x", c);
        }
        Add("\"");
    }
    // Prints at most aMost bytes and marks the rest with "...".
    void Hex(const uint8_t *aData, size_t aSize, size_t aMost)
    {
        for (size_t k = 0; k < aSize && k < aMost; ++k) Add(" %02x", aData[k]);
        if (aSize > aMost) Add(" ...");
    }
    size_t Length() const { return mLength; }

private:
    char *mOut;
    size_t mCapacity;
    size_t mLength = 0;
};

// Caps on listed items (registers, parts) and on hex-dumped bytes, keeping a line short.
constexpr size_t kMostItems = 4;
constexpr size_t kMostBytes = 16;

// Codes with no name are printed in hex.
void Code(Line &aLine, uint16_t aCode)
{
    if (const char *name = GvcpCommandName(aCode)) aLine.Add("%s", name);
    else aLine.Add("command 0x%04x", aCode);
}

// Reads the discovery answer's fields at fixed offsets and skips the rest: the MAC at byte 10, the
// IP at 36, the manufacturer at 72 and the name at 232, 248 bytes in all. The views are used only
// after Ok confirms every read fit.
void IdentityLine(Line &aLine, Reader &r)
{
    const uint16_t major = r.U16(), minor = r.U16();
    r.Skip(4 + 2);
    const uint8_t *mac = r.View(6);
    r.Skip(8 + 12);
    const uint32_t ip = r.U32();
    r.Skip(12 + 4 + 12 + 4);
    const uint8_t *manufacturer = r.View(32);
    const uint8_t *model = r.View(32);
    r.Skip(32 + 48);
    const uint8_t *serial = r.View(16);
    const uint8_t *name = r.View(16);
    if (!r.Ok()) {
        aLine.Add(" malformed identity");
        return;
    }
    aLine.Add(" version=%u.%u mac=%02x:%02x:%02x:%02x:%02x:%02x", major, minor, mac[0], mac[1], mac[2], mac[3],
              mac[4], mac[5]);
    aLine.Ip("ip", ip);
    aLine.Text("manufacturer", manufacturer, 32);
    aLine.Text("model", model, 32);
    aLine.Text("serial", serial, 16);
    aLine.Text("name", name, 16);
}

// The payload must hold a whole number of items of aPerItem 32-bit words. A WRITEREG body of 24
// bytes gives 3 address:value pairs, while 20 bytes (20 % 8 = 4) is reported as malformed. Only
// the first kMostItems items are printed, followed by the full count.
void WordsLine(Line &aLine, Reader &r, const char *aName, size_t aPerItem)
{
    if (aPerItem == 0 || r.Left() % (4 * aPerItem)) {
        aLine.Add(" malformed: %zu bytes", r.Left());
        return;
    }
    const size_t count = r.Left() / (4 * aPerItem);
    aLine.Add(" %s=", aName);
    for (size_t k = 0; k < count && k < kMostItems; ++k) {
        if (k) aLine.Add(",");
        aLine.Add("0x%08x", r.U32());
        if (aPerItem == 2) aLine.Add(":0x%08x", r.U32());
    }
    if (count > kMostItems) aLine.Add(",... (%zu)", count);
}

// The first 16-bit field is skipped. An extended ID adds another skipped 16-bit field and a 64-bit
// block, where a standard ID has a 16-bit block. That makes 16 bytes standard and 24 extended
// before any data.
void EventLine(Line &aLine, Reader &r, bool aExtended)
{
    r.U16();
    const uint16_t id = r.U16(), channel = r.U16();
    uint64_t block;
    if (aExtended) {
        r.U16();
        block = r.U64();
    } else {
        block = r.U16();
    }
    const uint64_t timestamp = r.U64();
    if (!r.Ok()) {
        aLine.Add(" malformed event");
        return;
    }
    aLine.Add(" event=0x%04x channel=%u block=%llu timestamp=%llu", id, channel, (unsigned long long)block,
              (unsigned long long)timestamp);
}

// A payload this dissector does not know the layout of.
void PayloadLine(Line &aLine, Reader &r)
{
    const size_t size = r.Left();
    if (size) {
        aLine.Add(" payload");
        aLine.Hex(r.View(size), size, kMostBytes);
    }
}

// Cases that break out on a short read reach the final check and print "malformed". DISCOVERY
// breaks with Ok still true, so it prints only the broadcast flag.
void CommandLine(Line &aLine, uint8_t aFlags, uint16_t aCommand, Reader &r)
{
    const bool extended = (aFlags & FLAG_EXTENDED_ID) != 0;
    switch (aCommand) {
    case DISCOVERY_CMD:
        if (aFlags & FLAG_DISCOVERY_BROADCAST_ACK) aLine.Add(" broadcast-ack");
        break;
    // Layout read here: MAC at byte 2, IP at 20, mask at 36.
    case FORCEIP_CMD: {
        r.Skip(2);
        const uint8_t *mac = r.View(6);
        r.Skip(12);
        const uint32_t ip = r.U32();
        r.Skip(12);
        const uint32_t mask = r.U32();
        if (!r.Ok()) break;
        aLine.Add(" mac=%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
        aLine.Ip("ip", ip);
        aLine.Ip("mask", mask);
        return;
    }
    case READREG_CMD:
        return WordsLine(aLine, r, "addresses", 1);
    case WRITEREG_CMD:
        return WordsLine(aLine, r, "writes", 2);
    case READMEM_CMD: {
        const uint32_t address = r.U32();
        r.U16();
        const uint16_t count = r.U16();
        if (!r.Ok()) break;
        aLine.Add(" address=0x%08x count=%u", address, count);
        return;
    }
    case WRITEMEM_CMD: {
        const uint32_t address = r.U32();
        if (!r.Ok()) break;
        aLine.Add(" address=0x%08x bytes=%zu", address, r.Left());
        return;
    }
    // Standard IDs keep only the low 24 bits of each packet ID, while extended IDs use full 32-bit
    // IDs and a 64-bit block.
    case PACKETRESEND_CMD: {
        const uint16_t channel = r.U16();
        uint64_t block;
        uint32_t first, last;
        if (extended) {
            r.U16();
            first = r.U32();
            last = r.U32();
            block = r.U64();
        } else {
            block = r.U16();
            first = r.U32() & 0xFFFFFF;
            last = r.U32() & 0xFFFFFF;
        }
        if (!r.Ok()) break;
        aLine.Add(" channel=%u block=%llu packets=%u..%u", channel, (unsigned long long)block, first, last);
        return;
    }
    // Bytes left after the event fields are reported for EVENT only when present; EVENTDATA always
    // reports its data size, even zero.
    case EVENT_CMD:
    case EVENTDATA_CMD: {
        EventLine(aLine, r, extended);
        if (aCommand == EVENT_CMD && r.Ok() && r.Left()) aLine.Add(" +%zu bytes", r.Left());
        if (aCommand == EVENTDATA_CMD && r.Ok()) aLine.Add(" data=%zu bytes", r.Left());
        return;
    }
    case ACTION_CMD: {
        const uint32_t device = r.U32(), group = r.U32(), mask = r.U32();
        const bool scheduled = (aFlags & FLAG_SCHEDULED_ACTION) != 0;
        // The scheduled flag adds a 64-bit time after the three keys; without it, time stays 0 and
        // is not printed.
        const uint64_t time = scheduled ? r.U64() : 0;
        if (!r.Ok()) break;
        aLine.Add(" device-key=0x%08x group-key=0x%08x group-mask=0x%08x", device, group, mask);
        if (scheduled) aLine.Add(" time=%llu", (unsigned long long)time);
        return;
    }
    default:
        return PayloadLine(aLine, r);
    }
    if (!r.Ok()) aLine.Add(" malformed");
}

// A failed acknowledge with no body stops at the status; one with a body is still dissected.
void AckLine(Line &aLine, uint16_t aAnswer, uint16_t aStatus, Reader &r)
{
    if (aStatus != STATUS_SUCCESS && r.Left() == 0) return;
    switch (aAnswer) {
    case DISCOVERY_ACK:
        return IdentityLine(aLine, r);
    case READREG_ACK:
        return WordsLine(aLine, r, "values", 1);
    case WRITEREG_ACK:
    case WRITEMEM_ACK:
    case PENDING_ACK: {
        r.U16();
        const uint16_t value = r.U16();
        if (!r.Ok()) break;
        // The same field is read for all three acknowledges; only PENDING_ACK treats it as a time
        // in milliseconds.
        aLine.Add(aAnswer == PENDING_ACK ? " time-to-completion=%u ms" : " index=%u", value);
        return;
    }
    case READMEM_ACK: {
        const uint32_t address = r.U32();
        if (!r.Ok()) break;
        aLine.Add(" address=0x%08x bytes=%zu", address, r.Left());
        return;
    }
    default:
        return PayloadLine(aLine, r);
    }
    // Reached only through a break after a short read.
    aLine.Add(" malformed");
}

} // namespace

// Returns nullptr for unknown codes, and callers then print the code in hex.
const char *GvcpCommandName(uint16_t aCode)
{
    switch (aCode) {
    case DISCOVERY_CMD: return "DISCOVERY_CMD";
    case DISCOVERY_ACK: return "DISCOVERY_ACK";
    case FORCEIP_CMD: return "FORCEIP_CMD";
    case FORCEIP_ACK: return "FORCEIP_ACK";
    case PACKETRESEND_CMD: return "PACKETRESEND_CMD";
    case READREG_CMD: return "READREG_CMD";
    case READREG_ACK: return "READREG_ACK";
    case WRITEREG_CMD: return "WRITEREG_CMD";
    case WRITEREG_ACK: return "WRITEREG_ACK";
    case READMEM_CMD: return "READMEM_CMD";
    case READMEM_ACK: return "READMEM_ACK";
    case WRITEMEM_CMD: return "WRITEMEM_CMD";
    case WRITEMEM_ACK: return "WRITEMEM_ACK";
    case PENDING_ACK: return "PENDING_ACK";
    case EVENT_CMD: return "EVENT_CMD";
    case EVENT_ACK: return "EVENT_ACK";
    case EVENTDATA_CMD: return "EVENTDATA_CMD";
    case EVENTDATA_ACK: return "EVENTDATA_ACK";
    case ACTION_CMD: return "ACTION_CMD";
    case ACTION_ACK: return "ACTION_ACK";
    default: return nullptr;
    }
}

const char *GvcpStatusName(uint16_t aStatus)
{
    switch (aStatus) {
    case STATUS_SUCCESS: return "SUCCESS";
    case STATUS_PACKET_RESEND: return "PACKET_RESEND";
    case STATUS_NOT_IMPLEMENTED: return "NOT_IMPLEMENTED";
    case STATUS_INVALID_PARAMETER: return "INVALID_PARAMETER";
    case STATUS_INVALID_ADDRESS: return "INVALID_ADDRESS";
    case STATUS_WRITE_PROTECT: return "WRITE_PROTECT";
    case STATUS_BAD_ALIGNMENT: return "BAD_ALIGNMENT";
    case STATUS_ACCESS_DENIED: return "ACCESS_DENIED";
    case STATUS_BUSY: return "BUSY";
    case STATUS_PACKET_UNAVAILABLE: return "PACKET_UNAVAILABLE";
    case STATUS_INVALID_HEADER: return "INVALID_HEADER";
    case STATUS_ERROR: return "ERROR";
    default: return nullptr;
    }
}

// If even the header cannot be read, the bytes are dumped in hex; a null pointer is reported as 0
// bytes and nothing is dumped.
size_t DissectGvcp(const uint8_t *aData, size_t aSize, char *aOut, size_t aCapacity)
{
    Line line(aOut, aCapacity);
    Reader header(aData, aSize);
    const uint16_t first = header.U16(), second = header.U16(), length = header.U16(), id = header.U16();
    if (!header.Ok()) {
        line.Add("GVCP truncated: %zu bytes", aData ? aSize : 0);
        if (aData) line.Hex(aData, aSize, kMostBytes);
        return line.Length();
    }
    // A command opens with the key; no status has it as its high byte.
    const bool isCommand = (first >> 8) == kKey;
    line.Add("GVCP ");
    if (isCommand) {
        Code(line, second);
        line.Add(" req=%u flags=0x%02x", id, first & 0xFF);
    } else {
        Code(line, second);
        line.Add(" ack=%u status=", id);
        if (const char *status = GvcpStatusName(first)) line.Add("%s", status);
        else line.Add("0x%04x", first);
    }
    line.Add(" length=%u", length);
    // Counts the bytes after the header; a declared length above it stops the dissection. For
    // example, 12 bytes present with length 16 prints "12 of 16" and decodes nothing.
    const size_t present = aSize - kHeaderSize;
    if (length > present) {
        line.Add(" truncated: %zu of %u payload bytes", present, length);
        return line.Length();
    }
    // The Reader is bounded by the declared length, so bytes past it never reach a decoder and are
    // counted separately below.
    Reader payload(aData + kHeaderSize, length);
    // For commands the flags are the low byte of the first field; for acknowledges that whole
    // field is the status.
    if (isCommand) CommandLine(line, uint8_t(first), second, payload);
    else AckLine(line, second, first, payload);
    if (present > length) line.Add(" (+%zu bytes beyond)", present - length);
    return line.Length();
}

std::string DissectGvcp(const uint8_t *aData, size_t aSize)
{
    // Text longer than this buffer is cut, as Line guarantees.
    char text[512];
    size_t n = DissectGvcp(aData, aSize, text, sizeof text);
    return std::string(text, n);
}

namespace {

// Image and compressed payloads print pixel format and size; only image adds offsets and padding.
// Raw, GenDC and compressed print the byte count. Parts beyond kMostItems are left out of the
// list, though the full count is shown.
void GvspLeader(Line &aLine, const gvsp::Packet &aPacket)
{
    std::optional<gvsp::Leader> l = gvsp::DecodeLeader(aPacket);
    if (!l) {
        aLine.Add(" malformed leader: %zu bytes", aPacket.bodySize);
        return;
    }
    if (const char *name = gvsp::PayloadTypeName(l->payloadType)) aLine.Add(" %s", name);
    else aLine.Add(" payload=0x%04x", l->payloadType);
    if (gvsp::HasChunks(l->payloadType)) aLine.Add("+chunks");
    aLine.Add(" timestamp=%llu", (unsigned long long)l->timestamp);
    uint16_t base = gvsp::BasePayloadType(l->payloadType);
    if (base == gvsp::PAYLOAD_IMAGE || l->payloadType == gvsp::PAYLOAD_COMPRESSED)
        aLine.Add(" pixel=0x%08x size=%ux%u", l->image.pixelFormat, l->image.sizeX, l->image.sizeY);
    if (base == gvsp::PAYLOAD_IMAGE)
        aLine.Add(" offset=%u,%u padding=%u,%u", l->image.offsetX, l->image.offsetY, l->image.paddingX,
                  l->image.paddingY);
    if (base == gvsp::PAYLOAD_RAW || base == gvsp::PAYLOAD_GENDC || l->payloadType == gvsp::PAYLOAD_COMPRESSED)
        aLine.Add(" bytes=%llu", (unsigned long long)l->payloadSize);
    if (base == gvsp::PAYLOAD_GENDC) aLine.Add(" descriptor=%u", l->genDCDescriptorSize);
    if (l->partCount) {
        aLine.Add(" parts=%u", l->partCount);
        for (uint32_t i = 0; i < l->partCount && i < kMostItems; ++i) {
            gvsp::PartInfo p = l->Part(i);
            aLine.Add(" [type=%u bytes=%llu format=0x%08x]", p.dataType, (unsigned long long)p.length, p.dataFormat);
        }
    }
}

void GvspTrailer(Line &aLine, const gvsp::Packet &aPacket)
{
    std::optional<gvsp::Trailer> t = gvsp::DecodeTrailer(aPacket);
    if (!t) {
        aLine.Add(" malformed trailer: %zu bytes", aPacket.bodySize);
        return;
    }
    if (const char *name = gvsp::PayloadTypeName(t->payloadType)) aLine.Add(" %s", name);
    else aLine.Add(" payload=0x%04x", t->payloadType);
    uint16_t base = gvsp::BasePayloadType(t->payloadType);
    // Image and compressed trailers carry a line count; chunk details print when the payload type
    // has chunks or is a chunk payload.
    if (base == gvsp::PAYLOAD_IMAGE || t->payloadType == gvsp::PAYLOAD_COMPRESSED) aLine.Add(" lines=%u", t->sizeY);
    if (gvsp::HasChunks(t->payloadType) || base == gvsp::PAYLOAD_CHUNK)
        aLine.Add(" chunks=%u layout=0x%08x", t->chunkPayloadLength, t->chunkLayoutId);
    if (t->partCount) aLine.Add(" parts=%u", t->partCount);
}

} // namespace

// A test packet prints only its size. A status is printed only when it is not success. A leader or
// trailer with an empty body shows the header fields alone.
size_t DissectGvsp(const uint8_t *aData, size_t aSize, char *aOut, size_t aCapacity)
{
    Line line(aOut, aCapacity);
    std::optional<gvsp::Packet> packet = gvsp::ParsePacket(aData, aSize);
    if (!packet) {
        line.Add("GVSP truncated: %zu bytes", aData ? aSize : 0);
        if (aData) line.Hex(aData, aSize, kMostBytes);
        return line.Length();
    }
    const gvsp::Header &h = packet->header;
    line.Add("GVSP ");
    if (gvsp::IsTestPacket(*packet)) {
        line.Add("TEST %zu bytes", aSize);
        return line.Length();
    }
    if (const char *name = gvsp::FormatName(h.format)) line.Add("%s", name);
    else line.Add("format %u", h.format);
    line.Add(" block=%llu packet=%u", (unsigned long long)h.blockId, h.packetId);
    if (h.extendedId) line.Add(" extended flags=0x%04x", h.flags);
    if (h.status != gvsp::STATUS_SUCCESS) {
        line.Add(" status=");
        if (const char *status = gvsp::StatusName(h.status)) line.Add("%s", status);
        else line.Add("0x%04x", h.status);
    }
    switch (h.format) {
    case gvsp::FORMAT_LEADER:
        if (packet->bodySize) GvspLeader(line, *packet);
        break;
    case gvsp::FORMAT_TRAILER:
        if (packet->bodySize) GvspTrailer(line, *packet);
        break;
    case gvsp::FORMAT_MULTIPART: {
        size_t n = 0;
        // Passes nullptr and n, and prints n as the data size.
        std::optional<gvsp::MultiPartData> d = gvsp::DecodeMultiPartData(*packet, nullptr, &n);
        if (d) line.Add(" part=%u offset=%llu data=%zu", d->partId, (unsigned long long)d->offset, n);
        else line.Add(" malformed: %zu bytes", packet->bodySize);
        break;
    }
    case gvsp::FORMAT_GENDC: {
        size_t n = 0;
        std::optional<gvsp::GenDCData> d = gvsp::DecodeGenDCData(*packet, nullptr, &n);
        if (d)
            line.Add(" offset=%llu data=%zu flags=0x%02x flow=%u", (unsigned long long)d->destinationOffset, n,
                     d->dataFlags, d->flowId);
        else line.Add(" malformed: %zu bytes", packet->bodySize);
        break;
    }
    default:
        // Other formats show only the body size.
        line.Add(" data=%zu", packet->bodySize);
        break;
    }
    return line.Length();
}

std::string DissectGvsp(const uint8_t *aData, size_t aSize)
{
    // Same fixed 512-byte buffer as the GVCP overload.
    char text[512];
    size_t n = DissectGvsp(aData, aSize, text, sizeof text);
    return std::string(text, n);
}

} // namespace gev
} // namespace tarn
