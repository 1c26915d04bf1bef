/*
 * Implements TRegistry and TRegistryBatch over the TWineRegistry singleton. Each operation that
 * takes a key path builds the full path and its names in the session, then asks the store to find,
 * create or delete it. A successful open moves the found location into the session, and the value
 * calls then work on that location. The batch calls only begin, commit or abandon on the store,
 * and FOpen makes sure each batch ends at most once.
 */
#include "platform/registry.h"

#include "platform/wineHive.h"
#include "platform/wineRegistry.h"

#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// The open key (where it lies, whether it was opened for writing) and what an open works with, kept from
// one open to the next so that a warm open allocates nothing.
class TRegistrySession {
public:
    // Location and Writable mean something only while Open is true.
    bool Open = false;
    TKeyLocation Location;
    bool Writable = false;
    // The path an open tries, its names (views of it) and the location it finds.
    std::string NextPath;
    // The names are views into NextPath, so NextPath must not change between SplitKeyPath and the
    // store call that reads them.
    std::vector<std::string_view> Names;
    // Scratch space for finds; it becomes Location only through the swap in OpenKey, so a failed
    // open never touches the open key.
    TKeyLocation Found;
};

namespace {

// An access with either of these bits counts as a write open in OpenKey.
constexpr uint32_t KEY_SET_VALUE = 0x0002;
constexpr uint32_t KEY_CREATE_SUB_KEY = 0x0004;

// Appends the names of a key path to Path, a backslash between two.
void AppendKeyPath(std::string& path, std::string_view key) {
    // Empty names are skipped, so extra, leading or trailing backslashes vanish:
    // "\Software\\Acme\" appended to an empty path gives "Software\Acme". The test is <= so that
    // the last name, which has no backslash after it, is still taken.
    size_t start = 0;
    while (start <= key.size()) {
        size_t end = key.find('\\', start);
        if (end == std::string_view::npos)
            end = key.size();
        if (end > start) {
            if (!path.empty())
                path += '\\';
            path.append(key.substr(start, end - start));
        }
        start = end + 1;
    }
}

} // namespace

std::optional<HKEY> RootKeyOfName(const std::string& name) {
    static const std::pair<const char*, HKEY> Roots[] = {
        {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},   {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
        {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},     {"HKEY_USERS", HKEY_USERS},
        {"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
    };
    for (const auto& [rootName, root] : Roots)
        if (name == rootName)
            return root;
    return std::nullopt;
}

TRegistry::TRegistry(uint32_t access) : FAccess(access) {}

TRegistry::~TRegistry() = default;

// The open key is closed first so that its path is never read below another root.
void TRegistry::SetRootKey(HKEY root) {
    CloseKey();
    FRootKey = root;
}

// The session stays allocated so that the next open reuses its buffers.
void TRegistry::CloseKey() {
    if (FSession)
        FSession->Open = false;
    FCurrentPath.clear();
}

bool TRegistry::HasCurrentKey() const {
    return FSession != nullptr && FSession->Open;
}

// Puts the full path of Key in the session's NextPath and its names in Names: a path with a leading
// backslash starts at the root, any other at the open key (the root without one).
static void FullPath(TRegistrySession& session, const std::string& key, const std::string& current) {
    session.NextPath.clear();
    // With "Software\Acme" open, "Sub" becomes "Software\Acme\Sub" and "\Sub" becomes "Sub"; with
    // no key open, both become "Sub".
    if (session.Open && (key.empty() || key[0] != '\\'))
        session.NextPath = current;
    AppendKeyPath(session.NextPath, key);
    session.Names.clear();
    SplitKeyPath(session.NextPath, session.Names);
}

TRegistrySession& TRegistry::Session() {
    if (!FSession)
        FSession = std::make_unique<TRegistrySession>();
    return *FSession;
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
    TRegistrySession& session = Session();
    FullPath(session, key, FCurrentPath);
    TWineRegistry& store = TWineRegistry::Instance();
    if (!store.Find(FRootKey, session.Names, session.Found, FAccess) &&
        (!canCreate || store.Create(FRootKey, session.Names, session.Found, FAccess) != TRegistryStatus::Ok))
        return false;
    // The write check runs after a create as well, so a key just created in a file that cannot be
    // written still fails the open.
    bool writable = (FAccess & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) != 0;
    if (writable && !store.CanWrite(session.Found))
        return false;
    // Reached only after every check has passed; the old location goes into Found, which stays
    // scratch.
    std::swap(session.Location, session.Found);
    session.Writable = writable;
    session.Open = true;
    FCurrentPath.swap(session.NextPath);
    return true;
}

bool TRegistry::OpenKeyReadOnly(const std::string& key) {
    // Only the view bits of the old access survive, and later opens keep KEY_READ.
    FAccess = KEY_READ | (FAccess & (KEY_WOW64_64KEY | KEY_WOW64_32KEY));
    return OpenKey(key, false);
}

bool TRegistry::KeyExists(const std::string& key) {
    TRegistrySession& session = Session();
    FullPath(session, key, FCurrentPath);
    // Only the scratch fields are written, so the open key and its path stay as they were.
    return TWineRegistry::Instance().Find(FRootKey, session.Names, session.Found, FAccess);
}

bool TRegistry::ValueExists(const std::string& name) {
    return GetDataType(name) >= 0;
}

int TRegistry::GetDataType(const std::string& name) {
    if (!HasCurrentKey())
        return -1;
    std::optional<uint32_t> type = TWineRegistry::Instance().ValueType(FSession->Location, name);
    return type ? static_cast<int>(*type) : -1;
}

void TRegistry::GetKeyNames(TStringList& names) {
    names.Clear();
    if (HasCurrentKey())
        for (const std::string& name : TWineRegistry::Instance().KeyNames(FSession->Location))
            names.Add(name);
}

void TRegistry::GetValueNames(TStringList& names) {
    names.Clear();
    if (HasCurrentKey())
        for (const std::string& name : TWineRegistry::Instance().ValueNames(FSession->Location))
            names.Add(name);
}

std::string TRegistry::ReadString(const std::string& name) {
    if (!HasCurrentKey())
        return {};
    std::optional<TWineRegistry::TValueText> value =
        TWineRegistry::Instance().ValueText(FSession->Location, name);
    // An empty value reads as "" before its type is checked, so a typed value without data never
    // throws.
    if (!value || value->Empty)
        return {};
    if (value->Type != REG_SZ && value->Type != REG_EXPAND_SZ)
        throw ERegistryException("Invalid data type for '" + name + "'");
    return std::move(value->Text);
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
    if (!HasCurrentKey() || !FSession->Writable)
        throw ERegistryException("Failed to set data for '" + name + "'");
    std::string data = Utf8ToUtf16Le(value);
    // Two zero bytes end the UTF-16 text.
    data.append(2, '\0');
    if (TWineRegistry::Instance().SetValue(FSession->Location, name, REG_SZ, data) != TRegistryStatus::Ok)
        throw ERegistryException("Failed to set data for '" + name + "'");
}

bool TRegistry::DeleteKey(const std::string& key) {
    TRegistrySession& session = Session();
    FullPath(session, key, FCurrentPath);
    // A path that names no key (empty, or only backslashes) would be the root itself, which is
    // never deleted.
    if (session.Names.empty())
        return false;
    // Goes by FAccess and the path alone, with no check on the open key's Writable.
    return TWineRegistry::Instance().DeleteKey(FRootKey, session.Names, FAccess) == TRegistryStatus::Ok;
}

bool TRegistry::DeleteValue(const std::string& name) {
    if (!HasCurrentKey() || !FSession->Writable)
        return false;
    return TWineRegistry::Instance().DeleteValue(FSession->Location, name) == TRegistryStatus::Ok;
}

std::string ResolveKeyPath(const std::string& fullKeyPath, bool followLast, uint32_t access) {
    std::vector<std::string_view> parts;
    SplitKeyPath(fullKeyPath, parts);
    if (parts.empty())
        return {};
    // The first name must be a full root name; the rest are walked below it.
    std::optional<HKEY> root = RootKeyOfName(std::string(parts.front()));
    if (!root)
        return {};
    std::vector<std::string> missing;
    std::optional<TKeyLocation> location =
        TWineRegistry::Instance().Locate(*root, TKeyNames(parts).subspan(1), followLast, missing, access);
    if (!location)
        return {};
    // The spelling follows the file the key lies in, whatever root the path began with.
    std::string result = location->UsersRoot                   ? "HKEY_USERS"
                         : location->Hive == THiveFile::System ? "HKEY_LOCAL_MACHINE"
                         : location->Hive == THiveFile::User   ? "HKEY_CURRENT_USER"
                                                               : "HKEY_USERS\\.Default";
    for (const std::string& name : location->Path)
        result += "\\" + name;
    for (const std::string& name : missing)
        result += "\\" + name;
    return result;
}

// FOpen is true only when the store began the batch, so a failed begin is neither committed nor
// abandoned.
TRegistryBatch::TRegistryBatch() : FOpen(TWineRegistry::Instance().BeginBatch() == TRegistryStatus::Ok) {}

TRegistryBatch::~TRegistryBatch() {
    Abandon();
}

bool TRegistryBatch::Commit() {
    if (!FOpen)
        return false;
    // Cleared before the commit, so that the destructor never abandons a batch whose commit
    // failed.
    FOpen = false;
    return TWineRegistry::Instance().CommitBatch() == TRegistryStatus::Ok;
}

void TRegistryBatch::Abandon() {
    if (FOpen)
        TWineRegistry::Instance().AbandonBatch();
    FOpen = false;
}

} // namespace platform
