/*
 * Opens a GigE Vision stream over the shared buffer queue. Each public Open overload turns its
 * device information or text into IPv4 numbers and hands them to OpenAt. OpenAt, under the queue's
 * opening lock, checks the state, builds a receiver setup from the settings kept in GevImpl, may
 * ask the device whether it offers the stream over TCP, then opens the queue and starts the
 * receiver. Socket buffer, packet buffer and thread priority are stored before Open and copied
 * into each setup, and the address getters answer only while the stream is open.
 */
#include "ZuStreamGEV.h"
#include "ZuDeviceInfo.h"
#include "GevReceiver.h"
#include "StreamImpl.h"

#include "gev/gvcp.h"

#include <algorithm>

namespace {

// SetUserModeRxPacketBufferSize clamps the packet buffer size to this range, and GevImpl starts
// from the lower bound.
constexpr uint32_t kPacketBufferMin = 17000;
constexpr uint32_t kPacketBufferMax = 65500;
// How long Open waits for a device to say whether it streams over TCP,
// and how often a stream of the factory asks before it takes the silence
// for no device there.
constexpr int kOfferWaitMs = 200;
// With deviceMustAnswer set, AskOffer gets this many tries of kOfferWaitMs each; otherwise it asks
// once.
constexpr int kFactoryAttempts = 3;

// Only whether the text parses is reported here; each caller decides whether zero or a
// non-multicast value is acceptable.
bool ParseAddress(const ZuString &aText, uint32_t &aIp)
{
    return tarn::gvcp::ParseIPv4(std::string(aText.GetAscii()), aIp);
}

ZuString Dotted(uint32_t aIp)
{
    // Zero maps to an empty string, so the getters report an unset address as empty rather than as
    // a dotted zero.
    return aIp ? ZuString(tarn::gvcp::FormatIPv4(aIp).c_str()) : ZuString();
}

} // namespace

// Settings kept across openings; the receiver is built on the base queue and its parameters, so it
// can take queued buffers and count statistics.
struct ZuStreamGEV::GevImpl {
    explicit GevImpl(ZuStream::Impl &aQueue) : receiver(aQueue, aQueue.parameters) {}
    tarn::GevReceiver receiver;
    uint32_t socketBuffer = 0;
    uint32_t packetBuffer = kPacketBufferMin;
    uint32_t priority = 0;
    uint32_t deviceIp = 0;
    uint32_t multicast = 0;
    uint16_t specificPort = 0;
};

// GetImpl() is the base ZuStream's queue, which is already constructed when this member
// initialiser runs.
ZuStreamGEV::ZuStreamGEV() : mGev(new GevImpl(GetImpl())) {}

ZuStreamGEV::~ZuStreamGEV()
{
    if (IsOpen()) Close();
    // Runs before mGev and its receiver are destroyed, so the base queue keeps no pointer to that
    // receiver while the base destructor runs.
    GetImpl().receiver = nullptr;
}

ZuStreamType ZuStreamGEV::GetType() const { return ZuStreamTypeGEV; }

ZuResult ZuStreamGEV::OpenAt(uint32_t aDeviceIp, uint32_t aMulticast, uint16_t aPort, uint16_t aChannel,
                             const ZuString &aLocalIpAddress, uint32_t aBuffersCapacity, bool aIgnoreLocalIp)
{
    ZuStream::Impl &queue = GetImpl();
    // The opening lock serialises Open against Close and other Opens, so the IsOpen check and the
    // start below act as one step.
    std::lock_guard<std::mutex> turn(queue.opening);
    if (queue.IsOpen()) return ZuResult(ZU_GENERIC_ERROR, ZuString("the stream is open already"));
    if (aBuffersCapacity == 0) return ZuResult(ZU_INVALID_PARAMETER, ZuString("a queue needs room for a buffer"));
    uint32_t localIp = 0;
    // aIgnoreLocalIp is true only for the device-information overload, whose local address text is
    // then not parsed and localIp stays 0.
    if (!aIgnoreLocalIp && aLocalIpAddress.GetLength() > 0 && !ParseAddress(aLocalIpAddress, localIp))
        return ZuResult(ZU_INVALID_PARAMETER, ZuString("the local IP address is not an address"));
    tarn::GevReceiver::Setup setup;
    setup.deviceIp = aDeviceIp;
    setup.localIp = localIp;
    setup.localPort = aPort;
    setup.multicast = aMulticast;
    setup.channel = aChannel;
    setup.socketBuffer = mGev->socketBuffer;
    setup.packetBuffer = mGev->packetBuffer;
    setup.priority = mGev->priority;
    // Our own devices may offer the stream over TCP; the device says so.
    if (!aMulticast && aDeviceIp) {
        const bool mustAnswer = queue.deviceMustAnswer;
        // A factory stream asks up to 3 times for 200 ms each and fails without an answer;
        // otherwise one 200 ms try is made and the open goes on either way.
        const auto offer = tarn::GevReceiver::AskOffer(aDeviceIp, aChannel, kOfferWaitMs, mustAnswer ? kFactoryAttempts : 1);
        if (mustAnswer && !offer.answered)
            return ZuResult(ZU_NOT_CONNECTED, ZuString(("no GigE Vision device answers at " + tarn::gvcp::FormatIPv4(aDeviceIp)).c_str()));
        setup.tcpPort = offer.tcpPort;
    }
    // The queue is opened before the receiver starts, so a receiver that takes buffers at once
    // finds the ring sized; if the start fails, Closed aborts the queued buffers and marks the
    // queue closed again.
    queue.Opened(aBuffersCapacity, aChannel);
    ZuResult result = mGev->receiver.Start(setup);
    if (!result.IsOK()) {
        queue.Closed();
        return result;
    }
    // Set only after a successful start; Close and AbortAll reach the receiver through this
    // pointer.
    queue.receiver = &mGev->receiver;
    mGev->deviceIp = aDeviceIp;
    mGev->multicast = aMulticast;
    // For multicast aPort is the group's data port, so no specific local port is reported.
    mGev->specificPort = aMulticast ? 0 : aPort;
    return ZuResult();
}

namespace {

ZuResult DeviceAddress(const ZuDeviceInfo *aDeviceInfo, uint32_t &aIp)
{
    if (!aDeviceInfo) return ZuResult(ZU_INVALID_PARAMETER, ZuString("no device information"));
    if (aDeviceInfo->GetType() != ZuDeviceInfoTypeGEV)
        return ZuResult(ZU_NOT_SUPPORTED, ZuString("not a GigE Vision device"));
    if (!ParseAddress(static_cast<const ZuDeviceInfoGEV *>(aDeviceInfo)->GetIPAddress(), aIp))
        return ZuResult(ZU_INVALID_PARAMETER, ZuString("the device information holds no IP address"));
    return ZuResult();
}

ZuResult TextAddress(const ZuString &aText, uint32_t &aIp)
{
    if (!ParseAddress(aText, aIp) || aIp == 0)
        return ZuResult(ZU_INVALID_PARAMETER, ZuString("not an IP address"));
    return ZuResult();
}

ZuResult GroupAddress(const ZuString &aText, uint32_t &aIp)
{
    if (!ParseAddress(aText, aIp) || (aIp >> 28) != 0xE)
        return ZuResult(ZU_INVALID_PARAMETER, ZuString("not a multicast address"));
    return ZuResult();
}

} // namespace

// Local port 0; the remaining arguments take the defaults of the declaration.
ZuResult ZuStreamGEV::Open(const ZuDeviceInfo *aDeviceInfo) { return Open(aDeviceInfo, 0); }

ZuResult ZuStreamGEV::Open(const ZuString &aIPAddress) { return Open(aIPAddress, 0); }

ZuResult ZuStreamGEV::Open(const ZuDeviceInfo *aDeviceInfo, uint16_t aLocalPort, uint16_t aChannel,
                           const ZuString &aLocalIpAddress, uint32_t aBuffersCapacity)
{
    uint32_t ip = 0;
    ZuResult r = DeviceAddress(aDeviceInfo, ip);
    // Passing true makes OpenAt ignore the local address text for this overload.
    return r.IsOK() ? OpenAt(ip, 0, aLocalPort, aChannel, aLocalIpAddress, aBuffersCapacity, true) : r;
}

ZuResult ZuStreamGEV::Open(const ZuString &aIPAddress, uint16_t aLocalPort, uint16_t aChannel,
                           const ZuString &aLocalIpAddress, uint32_t aBuffersCapacity)
{
    uint32_t ip = 0;
    ZuResult r = TextAddress(aIPAddress, ip);
    return r.IsOK() ? OpenAt(ip, 0, aLocalPort, aChannel, aLocalIpAddress, aBuffersCapacity, false) : r;
}

ZuResult ZuStreamGEV::Open(const ZuDeviceInfo *aDeviceInfo, const ZuString &aMulticastAddr, uint16_t aDataPort,
                           uint16_t aChannel, const ZuString &aLocalIpAddress, uint32_t aBuffersCapacity)
{
    uint32_t ip = 0, group = 0;
    ZuResult r = DeviceAddress(aDeviceInfo, ip);
    if (r.IsOK()) r = GroupAddress(aMulticastAddr, group);
    return r.IsOK() ? OpenAt(ip, group, aDataPort, aChannel, aLocalIpAddress, aBuffersCapacity, false) : r;
}

ZuResult ZuStreamGEV::Open(const ZuString &aIPAddress, const ZuString &aMulticastAddr, uint16_t aDataPort,
                           uint16_t aChannel, const ZuString &aLocalIpAddress, uint32_t aBuffersCapacity)
{
    uint32_t ip = 0, group = 0;
    ZuResult r = TextAddress(aIPAddress, ip);
    if (r.IsOK()) r = GroupAddress(aMulticastAddr, group);
    return r.IsOK() ? OpenAt(ip, group, aDataPort, aChannel, aLocalIpAddress, aBuffersCapacity, false) : r;
}

ZuDataReceiverType ZuStreamGEV::GetDataReceiverType() const
{
    if (!IsOpen()) return ZuDataReceiverTypeUnknown;
    if (mGev->receiver.OverTcp()) return ZuDataReceiverTypeTCP;
    // TCP is checked first, then the packet ring, and a plain user-mode socket is the remaining
    // case.
    return mGev->receiver.OnRing() ? ZuDataReceiverTypeGEVDriverDMA : ZuDataReceiverTypeUserMode;
}

ZuResult ZuStreamGEV::FlushPacketQueue()
{
    if (!IsOpen()) return ZuResult(ZU_NOT_CONNECTED, ZuString("the stream is not open"));
    mGev->receiver.Flush();
    return ZuResult();
}

bool ZuStreamGEV::GetWaitForFirstPacketOfBlockToStart() const
{
    return GetImpl().parameters.Get(tarn::StreamParameters::StartStreamOnlyOnPacketIdZero) != 0;
}

ZuResult ZuStreamGEV::SetWaitForFirstPacketOfBlockToStart(bool aWait)
{
    GetImpl().parameters.Set(tarn::StreamParameters::StartStreamOnlyOnPacketIdZero, aWait ? 1 : 0);
    return ZuResult();
}

uint16_t ZuStreamGEV::GetLocalPort() const { return IsOpen() ? mGev->receiver.Local().port : 0; }

uint16_t ZuStreamGEV::GetSpecificLocalPort() const { return IsOpen() ? mGev->specificPort : 0; }

ZuString ZuStreamGEV::GetLocalIPAddress() const { return IsOpen() ? Dotted(mGev->receiver.Local().ip) : ZuString(); }

ZuString ZuStreamGEV::GetMulticastIPAddress() const { return IsOpen() ? Dotted(mGev->multicast) : ZuString(); }

ZuString ZuStreamGEV::GetDeviceIPAddress() const { return IsOpen() ? Dotted(mGev->deviceIp) : ZuString(); }

uint32_t ZuStreamGEV::GetUserModeDataReceiverThreadPriority() const { return mGev->priority; }

ZuResult ZuStreamGEV::SetUserModeDataReceiverThreadPriority(uint32_t aPriority)
{
    if (aPriority > 99) return ZuResult(ZU_INVALID_PARAMETER, ZuString("priorities run from 0 to 99"));
    // A running receiver applies the priority at once; the stored value changes only when that
    // succeeds, and otherwise goes into the next Open's setup.
    ZuResult r = mGev->receiver.Running() ? mGev->receiver.SetPriority(aPriority) : ZuResult();
    if (r.IsOK()) mGev->priority = aPriority;
    return r;
}

ZuResult ZuStreamGEV::GetUserModeSocketRxBufferSize(uint32_t &aSize)
{
    if (!IsOpen()) return ZuResult(ZU_NOT_CONNECTED, ZuString("the stream is not open"));
    if (mGev->receiver.OnRing())
        return ZuResult(ZU_NOT_SUPPORTED, ZuString("the stream receives through a packet ring, not its socket"));
    // A negative size from the receiver is reported as 0.
    aSize = uint32_t(std::max(mGev->receiver.SocketBuffer(), 0));
    return ZuResult();
}

ZuResult ZuStreamGEV::SetUserModeSocketRxBufferSize(uint32_t aSize)
{
    if (IsOpen()) return ZuResult(ZU_NETWORK_CONFIG_ERROR, ZuString("set before Open"));
    uint32_t limit = tarn::GevReceiver::ReceiveBufferLimit();
    // A limit of 0 means none is known and any size is kept; above a known limit the limit is
    // stored and the call still returns an error.
    if (limit && aSize > limit) {
        mGev->socketBuffer = limit;
        return ZuResult(ZU_INVALID_PARAMETER, ZuString("above the kernel's rmem_max, which is used instead"));
    }
    mGev->socketBuffer = aSize;
    return ZuResult();
}

ZuResult ZuStreamGEV::SetUserModeRxPacketBufferSize(uint32_t aSize)
{
    if (IsOpen()) return ZuResult(ZU_NETWORK_CONFIG_ERROR, ZuString("set before Open"));
    // For example 9000 becomes 17000 and 70000 becomes 65500.
    mGev->packetBuffer = std::min(std::max(aSize, kPacketBufferMin), kPacketBufferMax);
    return ZuResult();
}

ZuResult ZuStreamGEV::IsDriverInstalled(ZuString &aIPAddress, bool &aInstalled, const ZuString &)
{
    uint32_t ip = 0;
    // Always reports no driver; the result only tells whether the text is a nonzero IPv4 address.
    aInstalled = false;
    return TextAddress(aIPAddress, ip);
}
