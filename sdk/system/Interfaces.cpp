// The host's interfaces as the SDK reports them: network adapters (from
// sdk/net) and USB host controllers (from sysfs), and which adapters
// discovery may send through.

#include "SystemDetail.h"

#include "net/adapters.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>

namespace gvcp = tarn::gvcp;

namespace {

std::string ReadLine(const std::string &path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

uint32_t ReadHex(const std::string &path)
{
    std::string text = ReadLine(path);
    return text.empty() ? 0 : uint32_t(std::strtoul(text.c_str(), nullptr, 16));
}

} // namespace

// Builds an adapter record from one reported adapter. Its name becomes name, description and
// compare ID, and the unique ID prefixes it with "NIC:", so "eth0" gives "NIC:eth0". Without a
// MAC, the placeholder text set by the constructor stays.
std::unique_ptr<ZuNetworkAdapter> ZuSystemDetail::MakeAdapter(const tarn::net::Adapter &aFrom)
{
    auto adapter = std::make_unique<ZuNetworkAdapter>();
    auto &d = Of(*adapter);
    std::wstring wide = Wide(aFrom.name);
    d.mName = wide;
    d.mDescription = wide;
    d.mCompareID = wide;
    d.mUniqueID = L"NIC:" + wide;
    d.mGateway = aFrom.gateway;
    if (aFrom.hasMac) d.mMAC = gvcp::FormatMac(aFrom.mac, '.', true);
    for (const auto &a : aFrom.addresses) d.mAddresses.push_back(tarn::AdapterAddress{a.ip, a.mask});
    // The display ID adds only the first address in text form, as in "eth0 (<first IP>)". An
    // adapter without addresses shows its bare name.
    std::wstring display = d.mName;
    if (!d.mAddresses.empty())
        display += L" (" + Wide(gvcp::FormatIPv4(d.mAddresses[0].ip)) + L")";
    d.mDisplayID = display;
    return adapter;
}

// USB host controllers: PCI functions of class 0x0C03.
void ZuSystemDetail::ListUSBHostControllers(std::vector<std::unique_ptr<ZuInterface>> &aOut)
{
    // Each PCI function has its own directory here. Entries starting with '.' are skipped, which
    // drops "." and "..".
    const std::string root = "/sys/bus/pci/devices";
    DIR *dir = ::opendir(root.c_str());
    if (!dir) return;
    std::vector<std::string> slots;
    while (dirent *e = ::readdir(dir)) {
        if (e->d_name[0] != '.') slots.push_back(e->d_name);
    }
    ::closedir(dir);
    // readdir returns entries in no set order, so the slot names are sorted to list controllers in
    // the same order every time.
    std::sort(slots.begin(), slots.end());
    for (const std::string &slot : slots) {
        std::string base = root + "/" + slot + "/";
        // The class file holds class, subclass and programming interface in one value. For
        // example, 0x0C0330 shifts to 0x0C03 and keeps 0x30 as its low byte, which selects xHCI
        // and super speed below. A missing class file reads as 0 and is skipped.
        uint32_t cls = ReadHex(base + "class");
        if ((cls >> 8) != 0x0C03) continue;
        auto hc = std::make_unique<ZuUSBHostController>();
        auto &hcd = Of(*hc);
        hcd.mVendorID = ReadHex(base + "vendor");
        hcd.mDeviceID = ReadHex(base + "device");
        // The subsystem device goes in the high 16 bits and the subsystem vendor in the low 16.
        hcd.mSubsystemID = (ReadHex(base + "subsystem_device") << 16) | ReadHex(base + "subsystem_vendor");
        hcd.mRevision = ReadHex(base + "revision");
        const char *kind = "USB";
        switch (cls & 0xFF) {
        case 0x00: hcd.mSpeed = ZuUSBSpeedFull; kind = "UHCI"; break;
        case 0x10: hcd.mSpeed = ZuUSBSpeedFull; kind = "OHCI"; break;
        case 0x20: hcd.mSpeed = ZuUSBSpeedHigh; kind = "EHCI"; break;
        case 0x30: hcd.mSpeed = ZuUSBSpeedSuper; kind = "xHCI"; break;
        default: hcd.mSpeed = ZuUSBSpeedUnknown; break;
        }
        std::wstring wslot = Wide(slot);
        hcd.mName = Wide(std::string(kind) + " USB host controller");
        hcd.mDisplayID = hcd.mName + L" (" + wslot + L")";
        hcd.mUniqueID = L"USB:" + wslot;
        // '~' sorts above letters and digits, so with Compare's plain string ordering these keys
        // follow adapter names that start with either.
        hcd.mCompareID = L"~usb:" + wslot;  // after the network adapters
        aOut.push_back(std::move(hc));
    }
}

// Network adapters come first, in the order the library reports them. Host controllers follow in
// slot order.
std::vector<std::unique_ptr<ZuInterface>> ZuSystemDetail::ListInterfaces()
{
    std::vector<std::unique_ptr<ZuInterface>> out;
    for (const tarn::net::Adapter &a : tarn::net::ListAdapters()) out.push_back(MakeAdapter(a));
    ListUSBHostControllers(out);
    return out;
}

bool ZuSystemDetail::MaySend(const ZuNetworkAdapter &aAdapter)
{
    // This is the adapter's compare ID in narrow form, which MakeAdapter sets to the plain adapter
    // name.
    const std::string name = AdapterName(aAdapter);
    const char *allowed = std::getenv("TARN_DISCOVERY_INTERFACES");
    // Any address outside 127.x.x.x rules the adapter out. An adapter with no address at all, or
    // not named "lo", is refused as well.
    if (!allowed || !*allowed) {
        // The loopback only: its addresses never leave the machine.
        for (const auto &a : Of(aAdapter).mAddresses)
            if ((a.ip >> 24) != 127) return false;
        return !Of(aAdapter).mAddresses.empty() && name == "lo";
    }
    // Otherwise the variable is a comma-separated list of adapter names, each trimmed of spaces
    // and tabs. For example, "eth0, lo" allows "eth0" and "lo". An item made only of blanks
    // matches nothing, and the comparison is exact and case-sensitive.
    std::stringstream list(allowed);
    std::string item;
    while (std::getline(list, item, ',')) {
        size_t b = item.find_first_not_of(" \t");
        size_t e = item.find_last_not_of(" \t");
        if (b != std::string::npos && item.substr(b, e - b + 1) == name) return true;
    }
    return false;
}
