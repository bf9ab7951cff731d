#pragma once
// The hub's users database "hubcp.db": the users who may log in, each by the text of a public key, a
// name-value table that holds the server's signing key, and the time each pending user was first seen.

#include "base/DateTime.h"
#include "hub/Limits.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace SQLite {
class Database;
}

namespace tolvane {

// Each operation opens its own connection to the file and closes it before it returns; the caller runs one
// operation at a time. Failures of SQLite or of the file raise tolvane::Error with the reason. Values reach
// SQL only as bound parameters.
class TUsersDatabase {
public:
    static constexpr const char* kFileName = "hubcp.db";
    static constexpr int32_t kApplicationID = 1938414753;

    // What became of a registration: added, or why not. For nameHeld, the holder's address and key.
    struct TPendingResult {
        enum TKind {
            added,
            named,
            keyKnown,
            nameTaken,
            nameHeld,
            tableFull,
            addressFull,
            networkFull,
            failed
        };
        TKind Kind = added;
        std::string HolderIP;
        std::string HolderKey;
    };

    // The network an address text belongs to, as "10.1.2.0/24" or "2001:db8:0:1::/64" (an IPv4 address
    // written as IPv6 is its IPv4 network); empty for a text that is no address.
    static std::string NetworkOf(std::string_view ip);

    // The database in a folder.
    explicit TUsersDatabase(std::string_view folder);
    virtual ~TUsersDatabase();

    const std::string& GetFileName() const { return fileName_; }
    // (major mod 256) * 256 + (minor mod 256) of the hub's file version; 0 when it has no ".".
    static int32_t GetSchemaVersion();

    // False when the file exists. Otherwise creates it, private to the user, with its header values, tables
    // and view; a failure removes the file again and raises.
    virtual bool CreateDatabase();
    // Whether the file is there and whole: a regular file, not empty, without a journal that a write cut
    // short left behind. Reading it then creates and mends nothing.
    bool IsReady() const;
    // Whether an enabled, approved user has exactly this key text. Creates the file when missing.
    virtual bool IsActiveUser(std::string_view pubKey);
    // Records a pending user at the time now; a blank name or address is stored as NULL. First, pending
    // users seen kPendingUserLifetimeHours before now are removed (one without a time of its own, from a
    // file of an older hub, gets now). Nothing is added when the key or the name is known (nameHeld when
    // a pending user holds the name), when the table holds kMaxPendingUsers pending users, or when
    // kMaxPendingUsersPerAddress of them came from the address. A known key of a pending user without a
    // name takes a name that nobody holds (named). Creates the file when missing.
    virtual TPendingResult RegisterPendingUser(std::string_view userName, std::string_view ip,
                                               std::string_view pubKey, TDateTime now);
    // RegisterPendingUser at the system's time; true when the user was added.
    bool AddPendingUser(std::string_view userName, std::string_view ip, std::string_view pubKey);
    // The value of a config row (names compare without case); nullopt when there is none. Creates the
    // file when missing.
    virtual std::optional<std::string> ReadConfig(std::string_view name);
    // Inserts or replaces a config row. Creates the file when missing.
    virtual void WriteConfig(std::string_view name, std::string_view value);

private:
    // Creates the file when it is missing, rolls back what a write cut short left, and writes the schema
    // into a file whose creation did not finish.
    void EnsureCreated();
    // The header values, tables and view, in one transaction.
    void WriteSchema();
    bool HasTables();
    TPendingResult RegisterPendingUser(SQLite::Database& db, std::string_view userName, std::string_view ip,
                                       std::string_view pubKey, TDateTime now);

    std::string fileName_;
};

} // namespace tolvane
