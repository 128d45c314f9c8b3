/*
 * Connects the protocol server's callbacks to the device model. Register reads and writes, control
 * changes, network resets, stream channel settings and action commands are handed to the model
 * after EnterDeviceThread is called with that model. Reads that fall wholly inside the
 * advertisement block are answered from the adapter's own copy and never reach the model. Packet
 * resend requests and address changes go to optional callbacks. The identity helpers build a
 * discovery identity from the model's network settings and identity texts.
 */
#include "softdevice/gvcp_adapter.h"

#include "softdevice/model/guard.h"
#include "gev/tcp.h"

#include <algorithm>

namespace tarn {
namespace softdevice {

namespace {
// A write that reaches a source or sink (Python) is announced with a
// PENDING_ACK: it may take longer than a controller waits (a slow sink, a
// stop waiting for its source's up-call), and the server keeps it alive
// until it answers.
constexpr uint32_t kSlowWriteMs = 1000;
} // namespace

gvcpserver::Status GvcpAdapter::Read(uint32_t aAddress, uint8_t *aData, uint32_t aCount)
{
    const uint64_t base = gev::tcpreg::Advertisement;
    // The end is computed in 64 bits so that an address near the top cannot wrap around. With a
    // 16-byte block, a read of 4 bytes at offset 12 is served here, while a read of 8 bytes at
    // offset 12 goes to the model.
    if (!mAdvertisement.empty() && aAddress >= base && uint64_t(aAddress) + aCount <= base + mAdvertisement.size()) {
        std::copy_n(mAdvertisement.begin() + long(aAddress - base), aCount, aData);
        return gvcp::STATUS_SUCCESS;
    }
    EnterDeviceThread(&mModel);
    return mModel.ReadMemory(aAddress, aCount, aData);
}

gvcpserver::Status GvcpAdapter::Write(uint32_t aAddress, const uint8_t *aData, uint32_t aCount)
{
    EnterDeviceThread(&mModel);
    return mModel.WriteMemory(aAddress, aData, aCount);
}

uint32_t GvcpAdapter::WriteTime(uint32_t aAddress, uint32_t)
{
    // The count argument is ignored. Only whether the address reaches the application decides
    // between 1000 ms and zero.
    return WriteReachesApplication(aAddress) ? kSlowWriteMs : 0;
}

void GvcpAdapter::OnControlTaken(const net::Endpoint &aController, gvcpserver::Access aAccess)
{
    EnterDeviceThread(&mModel);
    // Exclusive access maps to exclusive, and every other access level is passed on as control
    // access.
    mModel.ControlTaken(aController.ip, aController.port,
                        aAccess == gvcpserver::Access::Exclusive ? ZuAccessExclusive : ZuAccessControl);
}

void GvcpAdapter::OnControlReleased(bool aHeartbeatExpired)
{
    EnterDeviceThread(&mModel);
    mModel.ControlReleased(aHeartbeatExpired);
}

void GvcpAdapter::OnNetworkReset(uint32_t aIp, uint32_t aMask, uint32_t aGateway)
{
    EnterDeviceThread(&mModel);
    mModel.NetworkReset(aIp, aMask, aGateway);
    // The model takes the new settings before the optional move callback is told the new address.
    if (mMoved) mMoved(aIp);
}

void GvcpAdapter::OnStreamChannel(uint32_t aChannel, const gvcpserver::StreamChannel &aStream)
{
    EnterDeviceThread(&mModel);
    mModel.GetStreams().Changed(aChannel, aStream.destination.ip, aStream.destination.port, aStream.packetSize,
                             aStream.packetDelay, aStream.configuration);
}

void GvcpAdapter::OnAction(uint32_t aSignal, std::optional<uint64_t> aTime)
{
    EnterDeviceThread(&mModel);
    // An action that carries no time reaches the sinks with a time of zero.
    mModel.Sinks().Action(aSignal, aTime.value_or(0));
}

void GvcpAdapter::OnPacketResend(const gvcp::PacketResendCmd &aRequest)
{
    // The request is dropped when no resend callback is set. The model is not entered for resends.
    if (mResend) mResend(aRequest);
}

void GvcpAdapter::ApplyTexts(gvcp::DeviceIdentity &aIdentity, const IdentityTexts &aTexts)
{
    // Only these five texts are copied. The identity's address fields stay as they were.
    aIdentity.manufacturerName = aTexts.manufacturerName;
    aIdentity.modelName = aTexts.modelName;
    aIdentity.deviceVersion = aTexts.deviceVersion;
    aIdentity.manufacturerInfo = aTexts.manufacturerInfo;
    aIdentity.serialNumber = aTexts.serialNumber;
}

gvcp::DeviceIdentity GvcpAdapter::IdentityOf(softdevice::DeviceModel &aModel)
{
    const NetConfig &net = aModel.Net();
    gvcp::DeviceIdentity identity;
    // The network fields come from the model's current configuration, and the texts come from its
    // identity.
    identity.mac = net.mac;
    identity.ip = net.ip;
    identity.subnetMask = net.mask;
    identity.gateway = net.gateway;
    ApplyTexts(identity, aModel.GetIdentity().Texts());
    return identity;
}

} // namespace softdevice
} // namespace tarn
