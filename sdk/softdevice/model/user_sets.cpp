/*
 * Reads, writes and applies user sets, which are maps from a register's feature name to its saved
 * bytes. ParseUserSets and FormatUserSets convert between a UserSetFile and its line-based text.
 * ReadUserSetFile and WriteUserSetFile move that text to and from a per-device path. UserSetBank
 * keeps one optional set per index, with index 0 holding the state captured at Open. Save and Load
 * walk the catalog's registers through a RegisterStore, which copies register bytes into or out of
 * a set. WriteFile rewrites the whole file after each saved set or default change, and Complain
 * records the outcome for Problem().
 */
#include "softdevice/model/user_sets.h"

#include "IZuRegister.h"
#include "ZuLog.h"
#include "softdevice/model/custom_register.h"
#include "softdevice/model/guard.h"
#include "softdevice/model/register_space.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tarn {
namespace softdevice {

namespace {

constexpr const char *kMagic = "tarn-user-sets 1";
// Upper limit on one value's decoded size: 1 << 20 = 1048576 bytes.
constexpr size_t kMaxValue = 1 << 20;

bool ParseNumber(const std::string &aText, uint32_t &aOut)
{
    // At most 10 decimal digits, and the sum is built in 64 bits. Example: "4294967295" fits in 32
    // bits, while "9999999999" passes the digit count but fails the range check below. Signs,
    // spaces and an empty string are rejected.
    if (aText.empty() || aText.size() > 10) return false;
    uint64_t v = 0;
    for (char c : aText) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + uint64_t(c - '0');
    }
    if (v > 0xFFFFFFFFull) return false;
    aOut = uint32_t(v);
    return true;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

bool ParseUserSets(const std::string &aText, UserSetFile &aOut, std::string &aError)
{
    // aOut is emptied first, and bad() empties it again, so a failed parse never leaves a partly
    // filled result.
    aOut = UserSetFile();
    std::istringstream in(aText);
    std::string line;
    size_t number = 0;
    UserSet *current = nullptr;
    bool seenMagic = false;
    auto bad = [&](const std::string &aWhy) {
        aError = "line " + std::to_string(number) + ": " + aWhy;
        aOut = UserSetFile();
        return false;
    };
    while (std::getline(in, line)) {
        ++number;
        // Strips a trailing CR so that files with CRLF line endings parse the same.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!seenMagic) {
            // The first line must be exactly the magic text; blank lines are skipped only after
            // it.
            if (line != kMagic) return bad("not a user-set file");
            seenMagic = true;
            continue;
        }
        if (line.empty()) continue;
        const size_t space = line.find(' ');
        const std::string word = line.substr(0, space);
        const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
        // Outside a set, only "default N" and "set N" are accepted. A repeated default line
        // overwrites the earlier one.
        if (!current) {
            uint32_t value = 0;
            if (word == "default") {
                if (!ParseNumber(rest, value)) return bad("the default set is no number");
                aOut.defaultSet = value;
            } else if (word == "set") {
                if (!ParseNumber(rest, value) || value == 0) return bad("a set is numbered from 1");
                if (aOut.sets.count(value)) return bad("set " + rest + " appears twice");
                // operator[] creates the empty set; current points into the map, whose nodes stay
                // put while other sets are added.
                current = &aOut.sets[value];
            } else {
                return bad("unexpected '" + word + "'");
            }
            continue;
        }
        // Only a bare "end" closes the set; "end" followed by text is read as a value named end.
        if (word == "end" && rest.empty()) {
            current = nullptr;
            continue;
        }
        // A line starting with a space has an empty name. "Name " with nothing after the space
        // gives an empty value, because zero digits is even.
        if (word.empty() || space == std::string::npos || rest.size() % 2)
            return bad("a value is a name and an even number of hex digits");
        if (rest.size() / 2 > kMaxValue) return bad("a value holds more than 1 MiB");
        std::vector<uint8_t> bytes(rest.size() / 2);
        for (size_t i = 0; i < bytes.size(); ++i) {
            const int hi = HexDigit(rest[2 * i]), lo = HexDigit(rest[2 * i + 1]);
            if (hi < 0 || lo < 0) return bad("a value is a name and an even number of hex digits");
            // Example: "00000040" becomes the four bytes 00 00 00 40; lower- and upper-case digits
            // are both accepted.
            bytes[i] = uint8_t(hi << 4 | lo);
        }
        (*current)[word] = std::move(bytes);
    }
    if (!seenMagic) return bad("empty");
    // A set still open at end of input fails the whole file, so a cut-short file is never applied.
    if (current) return bad("the last set has no end");
    return true;
}

std::string FormatUserSets(const UserSetFile &aFile)
{
    std::ostringstream out;
    // The default line is always written, and sets come out in ascending index order because of
    // std::map. The upper-case hex parses back through HexDigit, so ParseUserSets reads this
    // output back unchanged.
    out << kMagic << "\ndefault " << aFile.defaultSet << "\n";
    static const char digits[] = "0123456789ABCDEF";
    for (const auto &set : aFile.sets) {
        out << "set " << set.first << "\n";
        for (const auto &value : set.second) {
            out << value.first << ' ';
            for (uint8_t b : value.second) out << digits[b >> 4] << digits[b & 15];
            out << "\n";
        }
        out << "end\n";
    }
    return out.str();
}

ZuResult RegisterStore::Persist(IZuRegister *aRegister, const ZuString &aNameSuffix)
{
    if (!aRegister) return ZuResult(ZU_INVALID_PARAMETER);
    auto *own = dynamic_cast<CustomRegister *>(aRegister);
    // The key is the CustomRegister's feature when it has one, otherwise the register's own name,
    // followed by the suffix.
    const std::string name = (own && !own->feature.empty() ? own->feature : aRegister->GetName().Narrow()) + aNameSuffix.Narrow();
    const size_t length = aRegister->GetLength();
    // When saving, the register's current bytes replace any earlier entry, but only if the read
    // succeeds.
    if (mSaving) {
        std::vector<uint8_t> bytes(length);
        ZuResult r = aRegister->ReadBytes(bytes.data(), uint32_t(length));
        if (r.IsOK()) mSet[name] = std::move(bytes);
        return r;
    }
    auto it = mSet.find(name);
    // When loading, a missing entry or one whose size differs from the register's length is
    // refused without writing anything.
    if (it == mSet.end() || it->second.size() != length) return ZuResult(ZU_INVALID_PARAMETER, ZuString(("the user set holds no " + name).c_str()));
    return aRegister->Write(it->second.data(), uint32_t(length));
}

std::string UserSetDirectory()
{
    const char *dir = std::getenv("TARN_USERSET_DIR");
    return dir ? dir : "";
}

std::string UserSetPath(const std::string &aDirectory, const std::string &aSerial, const std::string &aMac)
{
    // Only characters safe in a file name.
    auto clean = [](const std::string &aText) {
        std::string out;
        // Each character other than a letter, digit, '-' or '_' becomes '_'. Example: serial "AB
        // 12" and MAC "00:11" give "<dir>/usersets-AB_12-00_11.txt".
        for (char c : aText) out += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
        return out;
    };
    return aDirectory + "/usersets-" + clean(aSerial) + "-" + clean(aMac) + ".txt";
}

bool ReadUserSetFile(const std::string &aPath, UserSetFile &aOut, bool &aExists, std::string &aError)
{
    aOut = UserSetFile();
    std::ifstream in(aPath, std::ios::binary);
    aExists = bool(in);
    // A file that cannot be opened counts as absent and returns true with aExists false; only a
    // parse failure returns false.
    if (!in) return true;
    std::ostringstream text;
    text << in.rdbuf();
    if (!ParseUserSets(text.str(), aOut, aError)) {
        aError = aPath + ": " + aError;
        return false;
    }
    return true;
}

bool WriteUserSetFile(const std::string &aPath, const UserSetFile &aFile, std::string &aError)
{
    // Written aside and renamed, so a crash leaves the old file or the new.
    const std::string temporary = aPath + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << FormatUserSets(aFile);
        // The flush comes before the stream check, so buffered write errors are caught before the
        // rename.
        out.flush();
        if (!out) {
            aError = temporary + ": " + std::strerror(errno);
            return false;
        }
    }
    if (std::rename(temporary.c_str(), aPath.c_str()) != 0) {
        aError = aPath + ": " + std::strerror(errno);
        // On a failed rename, the temporary file is removed and the existing file stays untouched.
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

// ---- The bank

ZuResult UserSetBank::SetCount(uint32_t aCount)
{
    // Open later sizes the bank to aCount + 1 slots, because index 0 is the start state.
    if (aCount > kMaxSets) return ZuResult(ZU_INVALID_PARAMETER);
    mCount = aCount;
    return ZuResult(ZU_OK);
}

ZuResult UserSetBank::SetNotify(IZuUserSetNotify *aNotify)
{
    mNotify.Clear();
    if (aNotify) mNotify.Add(aNotify);
    return ZuResult(ZU_OK);
}

void UserSetBank::Notify(ZuUserSetState aState, uint32_t aIndex)
{
    mNotify.ForEach([&](IZuUserSetNotify *aNotify) {
        // Each sink call runs through Guarded, so a throwing notification is counted in mFailures
        // rather than ending the save or load.
        Guarded(mFailures, [&] { aNotify->UserSetStateNotify(aState, aIndex); });
    });
}

std::string UserSetBank::Problem() const
{
    std::lock_guard<std::mutex> lock(mLock);
    return mProblem;
}

void UserSetBank::Complain(const std::string &aProblem)
{
    {
        std::lock_guard<std::mutex> lock(mLock);
        // Only mProblem is set under the lock, because Problem() may read it from another thread;
        // logging happens after release.
        mProblem = aProblem;
    }
    if (!aProblem.empty()) ZuLogger("SoftDevice").LogWarning(__FILE__, __LINE__, __func__, aProblem.c_str());
}

uint16_t UserSetBank::Save(uint32_t aIndex)
{
    if (aIndex >= mSets.size()) return kStatusInvalidParameter;
    Notify(ZuUserSetStateSaveStart, aIndex);
    UserSet set;
    // The device's own values go in first, then each register with a feature. A sink that handles
    // its register itself is tried first, and only an unhandled, streamable register is copied
    // byte for byte by the store.
    if (mContents.saveOwn) mContents.saveOwn(set);
    RegisterStore store(set, true);
    bool whole = true;
    for (CustomRegister *r : mContents.registers ? mContents.registers->All() : std::vector<CustomRegister *>()) {
        if (r->feature.empty()) continue;
        ZuResult persisted, written(ZU_OK);
        bool handled = false;
        // A false from Guarded, or a failed result from either path, marks the set as not whole.
        if (!Guarded(mFailures, [&] { handled = r->Persist(store, persisted); }) || !persisted.IsOK()) whole = false;
        if (!handled && r->streamable && !Guarded(mFailures, [&] { written = store.Persist(r, ZuString()); }))
            whole = false;
        if (!written.IsOK()) whole = false;
    }
    // The default set is the state the device starts with: what could be
    // read of it is all there is.
    if (whole || aIndex == 0) {
        mSets[aIndex] = std::move(set);
        // Index 0 is never written to the file (WriteFile starts at 1), so only numbered sets
        // trigger a rewrite.
        if (aIndex > 0) WriteFile();
    }
    Notify(ZuUserSetStateSaveCompleted, aIndex);
    return whole ? kStatusSuccess : kStatusError;
}

uint16_t UserSetBank::Load(uint32_t aIndex)
{
    if (aIndex >= mSets.size() || !mSets[aIndex]) return kStatusInvalidParameter;
    Notify(ZuUserSetStateLoadStart, aIndex);
    // The stored set is copied so that loadOwn and the registers work on a copy, leaving mSets
    // untouched.
    UserSet set = *mSets[aIndex];
    uint16_t status = mContents.loadOwn ? mContents.loadOwn(set) : kStatusSuccess;
    RegisterStore store(set, false);
    for (CustomRegister *r : mContents.registers ? mContents.registers->All() : std::vector<CustomRegister *>()) {
        if (r->feature.empty()) continue;
        ZuResult persisted;
        bool handled = false;
        // Errors are collected in status but the loop goes on, so one failing register does not
        // stop the others from loading.
        if (!Guarded(mFailures, [&] { handled = r->Persist(store, persisted); })) status = kStatusError;
        if (handled && !persisted.IsOK()) status = kStatusError;
        // A streamable register with no entry under its feature in this set is skipped and keeps
        // its current value.
        if (handled || !r->streamable || !set.count(r->feature)) continue;
        ZuResult written(ZU_GENERIC_ERROR);
        Guarded(mFailures, [&] { written = store.Persist(r, ZuString()); });
        if (!written.IsOK()) status = kStatusError;
    }
    Notify(ZuUserSetStateLoadCompleted, aIndex);
    return status;
}

void UserSetBank::Open(Contents aContents, const std::string &aSerial, const std::string &aMac)
{
    mContents = std::move(aContents);
    mSets.assign(size_t(mCount) + 1, std::nullopt);
    mDefault = 0;
    // Captures the device's own state as set 0 before anything from the file is applied; Load of 0
    // later returns to it.
    Save(0);
    const std::string dir = UserSetDirectory();
    // Clears any problem left from an earlier Open, so Problem() reflects only this one.
    Complain(std::string());
    mPath = dir.empty() ? std::string() : UserSetPath(dir, aSerial, aMac);
    if (mPath.empty()) return;
    UserSetFile file;
    bool exists = false;
    std::string error;
    if (!ReadUserSetFile(mPath, file, exists, error)) {
        // The device starts as it is; the file stays for someone to look at
        // until a save replaces it.
        Complain("user sets not loaded: " + error);
        return;
    }
    if (!exists) return;
    for (auto &set : file.sets)
        if (set.first < mSets.size()) mSets[set.first] = std::move(set.second);
    if (file.defaultSet < mSets.size()) mDefault = file.defaultSet;
    // Set 0 is already the current state, so only a numbered default is loaded; a partial load is
    // reported but kept.
    if (mDefault != 0 && Load(mDefault) != kStatusSuccess)
        Complain("user set " + std::to_string(mDefault) + " did not load completely");
}

void UserSetBank::SetDefault(uint32_t aIndex)
{
    mDefault = aIndex;
    WriteFile();
}

void UserSetBank::WriteFile()
{
    if (mPath.empty()) return;
    UserSetFile file;
    file.defaultSet = mDefault;
    for (size_t i = 1; i < mSets.size(); ++i)
        if (mSets[i]) file.sets[uint32_t(i)] = *mSets[i];
    std::string error;
    Complain(WriteUserSetFile(mPath, file, error) ? std::string() : "user sets not saved: " + error);
}

} // namespace softdevice
} // namespace tarn
