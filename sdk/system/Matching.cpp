// Device informations made from discovery answers, and the comparisons
// that decide whether two findings are the same device.

#include "SystemDetail.h"

#include <cstring>

namespace gvcp = tarn::gvcp;

std::wstring ZuSystemDetail::Wide(const std::string &utf8)
{
    return ZuString(utf8).Wide();
}

// Gives back the compare ID in narrow form. For adapters built by MakeAdapter, that is the adapter
// name MaySend tests against.
std::string ZuSystemDetail::AdapterName(const ZuNetworkAdapter &aAdapter)
{
    return ZuString(Of(aAdapter).mCompareID).Narrow();
}

const std::vector<tarn::AdapterAddress> &ZuSystemDetail::Addresses(const ZuNetworkAdapter &aAdapter)
{
    return Of(aAdapter).mAddresses;
}

// Copies a discovery answer field by field into a new GigE Vision info. The adapter it arrived on
// is kept as a plain pointer, not owned, so that adapter must outlive the info unless Copy gives
// the info one of its own.
std::unique_ptr<ZuDeviceInfoGEV> ZuSystemDetail::MakeGEV(const gvcp::DeviceIdentity &id, const ZuNetworkAdapter *aAdapter)
{
    auto info = std::make_unique<ZuDeviceInfoGEV>();
    auto &d = Of(*info);
    std::memcpy(d.mMAC, id.mac.data(), 6);
    d.mIP = id.ip;
    d.mSubnetMask = id.subnetMask;
    d.mGateway = id.gateway;
    // The major version goes in the high 16 bits and the minor in the low, so version 2.1 gives
    // 0x00020001.
    d.mGEVVersion = (uint32_t(id.versionMajor) << 16) | id.versionMinor;
    d.mIPConfigOptions = id.ipConfigOptions;
    d.mIPConfigCurrent = id.ipConfigCurrent;
    // The identity's class is shifted up by one into the enum. Any result above
    // ZuDeviceClassPeripheral becomes ZuDeviceClassUnknown.
    d.mClass = ZuDeviceClass(id.DeviceClass() + 1);
    if (d.mClass > ZuDeviceClassPeripheral) d.mClass = ZuDeviceClassUnknown;
    d.mVendorName = Wide(id.manufacturerName);
    d.mModelName = Wide(id.modelName);
    d.mVersion = Wide(id.deviceVersion);
    d.mManufacturerInfo = Wide(id.manufacturerInfo);
    d.mSerialNumber = Wide(id.serialNumber);
    d.mUserDefinedName = Wide(id.userDefinedName);
    std::wstring ip = Wide(gvcp::FormatIPv4(id.ip));
    // Uses the user-defined name when the device has one, otherwise the model name, followed by
    // the IP text in parentheses.
    d.mDisplayID = (id.userDefinedName.empty() ? d.mModelName : d.mUserDefinedName) + L" (" + ip + L")";
    // The unique ID is the MAC with colon separators, so it survives an IP change. The connection
    // ID is the IP text, which Matches also accepts.
    d.mUniqueID = Wide(gvcp::FormatMac(id.mac, ':', false));
    d.mConnectionID = ip;
    d.mInterface = aAdapter;
    return info;
}

bool ZuSystemDetail::SameMac(const ZuDeviceInfoGEV &a, const ZuDeviceInfoGEV &b)
{
    return std::memcmp(Of(a).mMAC, Of(b).mMAC, 6) == 0;
}

bool ZuSystemDetail::SameDevice(const ZuDeviceInfoGEV &a, const ZuDeviceInfoGEV &b)
{
    // A device that comes back with a new IP counts as a different device here, although SameMac
    // still pairs the two.
    return SameMac(a, b) && Of(a).mIP == Of(b).mIP;
}

bool ZuSystemDetail::SameInterface(const ZuInterface &a, const ZuInterface &b)
{
    // Identity fields are compared for every kind first. Then kind-specific fields decide, and a
    // pair of mixed kinds, or of any other kind, is never the same.
    const ZuInterface::Impl &x = Of(a), &y = Of(b);
    if (x.mType != y.mType || x.mName != y.mName || x.mDisplayID != y.mDisplayID || x.mUniqueID != y.mUniqueID ||
        x.mCompareID != y.mCompareID)
        return false;
    if (dynamic_cast<const ZuNetworkAdapter *>(&a) && dynamic_cast<const ZuNetworkAdapter *>(&b)) {
        auto sameAddress = [](const tarn::AdapterAddress &p, const tarn::AdapterAddress &q) {
            return p.ip == q.ip && p.mask == q.mask;
        };
        // The four-iterator std::equal also requires both address lists to have the same length in
        // the same order.
        return x.mMAC == y.mMAC && x.mDescription == y.mDescription && x.mGateway == y.mGateway &&
               std::equal(x.mAddresses.begin(), x.mAddresses.end(), y.mAddresses.begin(), y.mAddresses.end(),
                          sameAddress);
    }
    if (dynamic_cast<const ZuUSBHostController *>(&a) && dynamic_cast<const ZuUSBHostController *>(&b))
        return x.mVendorID == y.mVendorID && x.mDeviceID == y.mDeviceID && x.mSubsystemID == y.mSubsystemID &&
               x.mRevision == y.mRevision && x.mSpeed == y.mSpeed;
    return false;
}

bool ZuSystemDetail::SameInformation(const ZuDeviceInfo &a, const ZuDeviceInfo &b)
{
    auto *ga = dynamic_cast<const ZuDeviceInfoGEV *>(&a);
    auto *gb = dynamic_cast<const ZuDeviceInfoGEV *>(&b);
    // Only two GigE Vision infos can be equal: MAC and IP first, then every descriptive field. The
    // interface is compared by pointer, so one device seen through two separate copies of an
    // adapter counts as different.
    if (!ga || !gb || !SameDevice(*ga, *gb)) return false;
    const ZuDeviceInfo::Impl &x = Of(a), &y = Of(b);
    return x.mInterface == y.mInterface && x.mClass == y.mClass && x.mVendorName == y.mVendorName &&
           x.mModelName == y.mModelName && x.mVersion == y.mVersion && x.mManufacturerInfo == y.mManufacturerInfo &&
           x.mSerialNumber == y.mSerialNumber && x.mUserDefinedName == y.mUserDefinedName &&
           x.mSubnetMask == y.mSubnetMask && x.mGateway == y.mGateway && x.mGEVVersion == y.mGEVVersion &&
           x.mIPConfigOptions == y.mIPConfigOptions && x.mIPConfigCurrent == y.mIPConfigCurrent;
}

bool ZuSystemDetail::Matches(const ZuDeviceInfo &aInfo, const std::string &aText)
{
    // For a GigE Vision info, the text is tried first as a MAC and then as an IPv4 address,
    // compared by value rather than by spelling.
    if (auto *gev = dynamic_cast<const ZuDeviceInfoGEV *>(&aInfo)) {
        gvcp::Mac mac;
        if (gvcp::ParseMac(aText, mac) && std::memcmp(mac.data(), Of(*gev).mMAC, 6) == 0) return true;
        uint32_t ip;
        if (gvcp::ParseIPv4(aText, ip) && ip == Of(*gev).mIP) return true;
    }
    // Failing that, the text must equal one of the identity strings exactly and case-sensitively.
    // A partial name never matches.
    std::wstring text = Wide(aText);
    return text == Of(aInfo).mUserDefinedName || text == Of(aInfo).mSerialNumber || text == Of(aInfo).mUniqueID ||
           text == Of(aInfo).mDisplayID || text == Of(aInfo).mConnectionID;
}
