#pragma once
// The hub's users database "hubcp.db": the users who may log in, each by the text of a public key, and a
// name-value table that holds the server's signing key.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// Each operation opens its own connection to the file and closes it before it returns; the caller runs one
// operation at a time. Failures of SQLite or of the file raise tolvane::Error with the reason. Values reach
// SQL only as bound parameters.
class TUsersDatabase {
public:
    static constexpr const char* kFileName = "hubcp.db";
    static constexpr int32_t kApplicationID = 1938414753;
    // Pending users the table may hold; further new keys are not recorded.
    static constexpr int64_t kMaxPendingUsers = 10000;

    // The database in a folder.
    explicit TUsersDatabase(std::string_view folder);
    virtual ~TUsersDatabase();

    const std::string& GetFileName() const { return fileName_; }
    // (major mod 256) * 256 + (minor mod 256) of the hub's file version; 0 when it has no ".".
    static int32_t GetSchemaVersion();

    // False when the file exists. Otherwise creates it, private to the user, with its header values, tables
    // and view; a failure removes the file again and raises.
    virtual bool CreateDatabase();
    // Whether an enabled, approved user has exactly this key text. Creates the file when missing.
    virtual bool IsActiveUser(std::string_view pubKey);
    // Records a pending user; a blank name or address is stored as NULL. False when nothing was added: the
    // key or the name is known, or the table holds kMaxPendingUsers pending users. Creates the file when
    // missing.
    virtual bool AddPendingUser(std::string_view userName, std::string_view ip, std::string_view pubKey);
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

    std::string fileName_;
};

} // namespace tolvane
