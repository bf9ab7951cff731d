// The session's JSON form (written, never read back as a whole) and the JSON of single players.

#include "model/GameSession.h"

#include "base/DateTime.h"
#include "base/Format.h"
#include "base/JsonText.h"

#include <string>

namespace tolvane {
namespace {

// 32 binary digits, most significant first, in groups of four separated by one blank.
std::string FlagsText(uint32_t flags) {
    std::string text;
    // 32 digits and 7 blanks make 39 characters.
    text.reserve(39);
    for (int bit = 31; bit >= 0; --bit) {
        text.push_back((flags >> bit) & 1U ? '1' : '0');
        // Bit 0 ends the last group and gets no blank after it. Flags of 5 give seven groups
        // "0000" and then "0101".
        if (bit % 4 == 0 && bit != 0) text.push_back(' ');
    }
    return text;
}

Json FerriesToJsonValue(const TSessionFerries& ferries) {
    Json lines = Json::array();
    for (const auto& [line, owner] : ferries) {
        Json players = Json::array({owner.A});
        // The second owner is listed when it is another player: a line with a single owner repeats
        // it in B, and a reserved line holds the marker there, which must not show up as a player.
        if (owner.B != owner.A && owner.B != ReservedFerryOwner) players.push_back(owner.B);
        Json entry = Json::object();
        // A line with key 12 and value 34 becomes "12.34".
        entry["FerryID"] = Format("%0:d.%1:d", {line.Key, line.Value});
        entry["Players"] = std::move(players);
        // Written when true and otherwise left out, so a reader has to take a missing entry as
        // false.
        if (owner.B == ReservedFerryOwner) entry["Reserved"] = true;
        lines.push_back(std::move(entry));
    }
    return lines;
}

} // namespace

std::string FerriesToJson(const TSessionFerries& ferries) {
    return JsonToText(FerriesToJsonValue(ferries));
}

std::string TGameSession::GetPlayerJSON(TPlayerID playerID) {
    std::lock_guard<TSessionLock> lock(lock_);
    const TGamePlayer* player = FindPlayer(playerID);
    // An unknown player gives an empty object, so the caller still receives valid JSON.
    return player != nullptr ? player->ToJson() : std::string("{}");
}

void TGameSession::SetPlayerJSON(TPlayerID playerID, std::string_view text) {
    std::lock_guard<TSessionLock> lock(lock_);
    // For an unknown player the text is dropped without being parsed.
    if (TGamePlayer* player = FindPlayer(playerID)) player->FromJson(text);
}

// The times are written as stored, in UTC, like the players' time stamps.
std::string TGameSession::ToJSON() {
    std::lock_guard<TSessionLock> lock(lock_);
    Json players = Json::array();
    for (const TPlayerID playerID : GetPlayerIDs())
        if (const TGamePlayer* player = FindPlayer(playerID)) players.push_back(player->ToJsonValue());

    Json session = Json::object();
    session["SessionID"] = sessionID_;
    session["Name"] = name_;
    session["Date"] = FormatDateTime(date_);
    session["StartTime"] = FormatDateTime(startTime_);
    session["GameStage"] = ToString(gameStage_);
    session["Running"] = running_;
    session["Players"] = std::move(players);
    session["Map"] = map_ != nullptr ? map_->GetName() : std::string();
    session["Tag"] = tag_;
    session["Flags"] = FlagsText(flags_);
    // The rules come as text and are parsed here so that they are nested as JSON and not as one
    // quoted string.
    session["Rules"] = ParseJsonTextOrThrow(GetRulesJSON());
    session["Tracks"] = track_->ToJsonValue();
    session["RaceCount"] = raceCount_;
    session["Rounds"] = rounds_;
    session["DiceStatistics"] = nullptr;
    session["Ferries"] = FerriesToJsonValue(ferries_);
    return JsonToText(session);
}

} // namespace tolvane
