#pragma once
// The hub's record of one connected client: the processors it uses and its text properties.

#include "base/Ids.h"
#include "base/Iterator.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tolvane {

// Properties are keyed by section and key, both upper-cased and joined by ":"; the empty section holds the
// hub's own state of the client (address, login, encryption), the others what the client set for a
// processor. Every operation takes the record's lock.
class TTesselClient {
public:
    explicit TTesselClient(TClientID clientID);
    virtual ~TTesselClient();
    TTesselClient(const TTesselClient&) = delete;
    TTesselClient& operator=(const TTesselClient&) = delete;

    virtual TClientID GetClientID() const;
    virtual bool UsesProcessor(std::string_view name) const;
    virtual void SetProcessor(std::string_view name, bool use);
    virtual TStringIterator GetProcessors() const;
    // An empty section lists every full key; another lists the key part of the keys in that section.
    virtual TStringIterator GetPropertyKeys(std::string_view section) const;
    virtual std::string GetProperty(std::string_view section, std::string_view key) const;
    virtual void SetProperty(std::string_view section, std::string_view key, std::string_view value);
    // The name the processors count the client by, as make works it out from the properties. Every request
    // of the client asks for it: the record keeps it until one of its properties changes.
    std::string GetOrigin(const std::function<std::string(const TTesselClient&)>& make) const;

    static std::string PropertyKey(std::string_view section, std::string_view key);

private:
    // Processor names are file names in lower case: "testcp" and "TESTCP" are one processor.
    struct TNameLess {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const;
    };

    mutable std::mutex lock_;
    const TClientID clientID_;
    std::set<std::string, TNameLess> processors_;
    std::map<std::string, std::string, std::less<>> properties_;
    uint64_t propertyChanges_ = 0;
    mutable std::optional<std::string> origin_; // none once a property has changed
};

} // namespace tolvane
