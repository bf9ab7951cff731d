/*
 * Keeps one client's processor set and text properties behind a single mutex and hands out copies,
 * so callers read on while other threads change the record. Each property write advances a counter
 * and drops the cached origin, and GetOrigin uses that counter to tell whether its result is still
 * current.
 */
#include "hub/TesselClient.h"

#include "base/Strings.h"

#include <vector>

namespace tolvane {

bool TTesselClient::TNameLess::operator()(std::string_view a, std::string_view b) const {
    // Names that compare equal are one set element, so the spelling added first is the one
    // GetProcessors returns.
    return CompareText(a, b) < 0;
}

TTesselClient::TTesselClient(TClientID clientID) : clientID_(clientID) {}

TTesselClient::~TTesselClient() = default;

TClientID TTesselClient::GetClientID() const {
    return clientID_;
}

bool TTesselClient::UsesProcessor(std::string_view name) const {
    std::lock_guard lock(lock_);
    return processors_.find(name) != processors_.end();
}

void TTesselClient::SetProcessor(std::string_view name, bool use) {
    std::lock_guard lock(lock_);
    // Adding a name already present or removing an absent one changes nothing.
    if (use)
        processors_.emplace(name);
    else if (auto it = processors_.find(name); it != processors_.end())
        processors_.erase(it);
}

TStringIterator TTesselClient::GetProcessors() const {
    std::lock_guard lock(lock_);
    return TStringIterator(std::vector<std::string>(processors_.begin(), processors_.end()));
}

TStringIterator TTesselClient::GetPropertyKeys(std::string_view section) const {
    std::lock_guard lock(lock_);
    std::vector<std::string> keys;
    for (const auto& [key, value] : properties_) {
        if (section.empty()) {
            keys.push_back(key);
            continue;
        }
        // The first colon ends the section, so a key may hold colons itself: "S:A:B" lists as
        // "A:B".
        const size_t colon = key.find(':');
        if (colon != std::string::npos && SameText(std::string_view(key).substr(0, colon), section))
            keys.push_back(key.substr(colon + 1));
    }
    return TStringIterator(std::move(keys));
}

std::string TTesselClient::GetProperty(std::string_view section, std::string_view key) const {
    std::lock_guard lock(lock_);
    auto it = properties_.find(PropertyKey(section, key));
    // A property never set and one set to empty text read the same.
    return it == properties_.end() ? std::string() : it->second;
}

void TTesselClient::SetProperty(std::string_view section, std::string_view key, std::string_view value) {
    std::lock_guard lock(lock_);
    properties_[PropertyKey(section, key)] = std::string(value);
    ++propertyChanges_;
    origin_.reset();
}

std::string TTesselClient::GetOrigin(const std::function<std::string(const TTesselClient&)>& make) const {
    uint64_t changes = 0;
    {
        std::lock_guard lock(lock_);
        if (origin_) return *origin_;
        changes = propertyChanges_;
    }
    // Made without the lock, which make takes through the properties: kept only when none changed meanwhile.
    std::string origin = make(*this);
    std::lock_guard lock(lock_);
    // If the counter was 3 and a SetProperty made it 4 during make, this caller still gets its
    // name, but the next call works it out again.
    if (propertyChanges_ == changes) origin_ = origin;
    return origin;
}

std::string TTesselClient::PropertyKey(std::string_view section, std::string_view key) {
    // The colon stays for an empty section: "" and "ip" give ":IP".
    return UpperCase(section) + ":" + UpperCase(key);
}

} // namespace tolvane
