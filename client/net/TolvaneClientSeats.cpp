// The seats this client held, per server and game, in the user's settings.

#include "client/net/TolvaneClient.h"

#include "base/Format.h"
#include "base/Numbers.h"
#include "base/Strings.h"
#include "client/net/Limits.h"
#include "settings/AppSettings.h"
#include "settings/SettingsStore.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace tolvane {

namespace {

// One remembered game: "<session> <player> <player> ...".
struct TSeatLine {
    TSessionID Session = 0;
    std::vector<TPlayerID> Players;
};

// The settings value of a server: the host without case, as the list of known servers compares it.
std::string SeatsValueName(const std::string& host, uint16_t port) {
    return Format("Seats %0:s:%1:d", {LowerCase(host), static_cast<int32_t>(port)});
}

// A line that is not a session and players, from a hand-edited file, is left out.
std::optional<TSeatLine> ReadSeatLine(const std::string& text) {
    TSeatLine line;
    for (const std::string& word : SplitString(text, ' ')) {
        const std::optional<uint32_t> id = ParseUInt32(word);
        if (!id || *id == 0) return std::nullopt;
        if (line.Session == 0)
            line.Session = *id;
        else
            line.Players.push_back(*id);
    }
    if (line.Session == 0) return std::nullopt;
    return line;
}

// The games remembered under the name, the latest last; nullopt, logged, when the value cannot be read.
std::optional<std::vector<TSeatLine>> ReadSeatLines(TAppSettings& settings, const std::string& name,
                                                    const std::function<void(const std::string&)>& log) {
    std::vector<TSeatLine> lines;
    try {
        for (const std::string& text : settings.ReadStrings(name))
            if (std::optional<TSeatLine> line = ReadSeatLine(text)) lines.push_back(std::move(*line));
    } catch (const std::exception& e) {
        log(Format("Remembered seats not read: %0:s", {e.what()}));
        return std::nullopt;
    }
    return lines;
}

// The due rounds of the remembered seats live under a name of their own, "<session> <player> <round>" a
// line: a version that knows only the seats reads those as before.
std::string SeatRoundsValueName(const std::string& host, uint16_t port) {
    return Format("Seat rounds %0:s:%1:d", {LowerCase(host), static_cast<int32_t>(port)});
}

struct TSeatRound {
    TSessionID Session = 0;
    TPlayerID Player = 0;
    uint32_t Round = 0;
};

// Lines that are not three numbers, from a hand-edited file, are left out; none when the value cannot be
// read (the turns skipped are then not told, nothing else depends on them).
std::vector<TSeatRound> ReadSeatRounds(TAppSettings& settings, const std::string& name) {
    std::vector<TSeatRound> rounds;
    try {
        for (const std::string& text : settings.ReadStrings(name)) {
            const std::vector<std::string> words = SplitString(text, ' ');
            if (words.size() != 3) continue;
            const std::optional<uint32_t> session = ParseUInt32(words[0]);
            const std::optional<uint32_t> player = ParseUInt32(words[1]);
            const std::optional<uint32_t> round = ParseUInt32(words[2]);
            if (session && player && round) rounds.push_back({*session, *player, *round});
        }
    } catch (const std::exception&) {
        return {};
    }
    return rounds;
}

std::string WriteSeatLine(const TSeatLine& line) {
    std::string text = std::to_string(line.Session);
    for (const TPlayerID playerID : line.Players)
        text += " " + std::to_string(playerID);
    return text;
}

} // namespace

std::vector<TPlayerID> TTolvaneClient::GetRememberedSeats(TSessionID sessionID) const {
    const std::string name = SeatsValueName(GetHost(), GetPort());
    if (GetPort() == 0 || sessionID == 0 || !IsValidSettingsName(name)) return {};
    TAppSettings settings;
    if (const auto lines = ReadSeatLines(settings, name, [this](const std::string& text) { Log(text); }))
        for (const TSeatLine& line : *lines)
            if (line.Session == sessionID) return line.Players;
    return {};
}

std::vector<TPlayerID> TTolvaneClient::GetFreeSeats(TSessionID sessionID) {
    // Free: nobody holds it, so this client may (the server says so with each player's information).
    std::vector<TPlayerID> free;
    for (const TPlayerID playerID : GetSessionPlayerIDs(sessionID))
        if (IsPlayerControlled(sessionID, playerID) && !IsPlayerConnected(sessionID, playerID))
            free.push_back(playerID);
    return free;
}

std::vector<TPlayerID> TTolvaneClient::SeatsToTake(TSessionID sessionID, const std::vector<TPlayerID>& free) {
    if (free.empty()) return {};
    // In a local game one person plays every seat.
    if (GetPort() == 0) return free;
    // On a server the others are for the other people, and the server binds no seat to anyone: after its
    // restart every seat is free, and only those this client held are its own.
    const std::vector<TPlayerID> remembered = GetRememberedSeats(sessionID);
    if (!remembered.empty()) {
        std::vector<TPlayerID> own;
        for (const TPlayerID playerID : free)
            if (std::find(remembered.begin(), remembered.end(), playerID) != remembered.end())
                own.push_back(playerID);
        return own;
    }
    // In a game that has been played a free seat is someone's who is away, also when the server's restart
    // left the game not running: it is taken only when the player picks it by its name. A game never
    // played is joined in the first free seat of a person, else the computer's.
    if (HasSessionBeenPlayed(sessionID)) return {};
    const auto person = std::find_if(free.begin(), free.end(),
                                     [&](TPlayerID playerID) { return !IsPlayerAI(sessionID, playerID); });
    return {person != free.end() ? *person : free.front()};
}

std::vector<TPlayerID> TTolvaneClient::GetRememberedSeatsHeldByOthers(TSessionID sessionID) {
    std::vector<TPlayerID> held;
    for (const TPlayerID playerID : GetRememberedSeats(sessionID))
        if (IsPlayerInfoLoaded(sessionID, playerID) && !IsPlayerControlled(sessionID, playerID) &&
            !IsPlayerConnected(sessionID, playerID))
            held.push_back(playerID);
    return held;
}

std::string TTolvaneClient::SeatsText(TSessionID sessionID, const std::vector<TPlayerID>& seats,
                                      const char* one, const char* more) {
    if (seats.empty()) return {};
    std::string names;
    for (const TPlayerID playerID : seats)
        names += (names.empty() ? "" : ", ") + GetPlayerName(sessionID, playerID);
    return Format(seats.size() == 1 ? one : more, {names});
}

std::string TTolvaneClient::SeatsHeldByOthersText(TSessionID sessionID) {
    return SeatsText(sessionID, GetRememberedSeatsHeldByOthers(sessionID),
                     "Your seat in this game (%0:s) is held by another client now.",
                     "Your seats in this game (%0:s) are held by other clients now.");
}

std::string TTolvaneClient::RememberedFreeSeatsText(TSessionID sessionID) {
    std::vector<TPlayerID> free;
    for (const TPlayerID playerID : GetRememberedSeats(sessionID))
        if (IsPlayerInfoLoaded(sessionID, playerID) && IsPlayerControlled(sessionID, playerID) &&
            !IsPlayerConnected(sessionID, playerID))
            free.push_back(playerID);
    return SeatsText(sessionID, free,
                     "Your seat in this game (%0:s) is free: click the \"link to player\" button to the left "
                     "of its name to take it back.",
                     "Your seats in this game (%0:s) are free: click the \"link to player\" buttons to the "
                     "left of their names to take them back.");
}

std::string TTolvaneClient::NoFreeSeatText(TSessionID sessionID) {
    bool any = false;
    for (const TPlayerID playerID : GetSessionPlayerIDs(sessionID)) {
        if (!IsPlayerInfoLoaded(sessionID, playerID) || IsPlayerControlled(sessionID, playerID) ||
            IsPlayerConnected(sessionID, playerID))
            return {};
        any = true;
    }
    return any ? "Every seat of this game is held by another client: no seat is left for you to take." : "";
}

uint32_t TTolvaneClient::GetSeatDueRound(TSessionID sessionID, TPlayerID playerID) const {
    const std::string name = SeatRoundsValueName(GetHost(), GetPort());
    if (GetPort() == 0 || !IsValidSettingsName(name)) return 0;
    TAppSettings settings;
    for (const TSeatRound& entry : ReadSeatRounds(settings, name))
        if (entry.Session == sessionID && entry.Player == playerID) return entry.Round;
    return 0;
}

void TTolvaneClient::NoteSeatRound(TSessionID sessionID, TPlayerID playerID) {
    if (GetPort() == 0 || !IsSessionInfoLoaded(sessionID) || !IsPlayerConnected(sessionID, playerID)) return;
    const std::vector<TPlayerID> remembered = GetRememberedSeats(sessionID);
    if (std::find(remembered.begin(), remembered.end(), playerID) == remembered.end()) return;
    // Rounds count from 0; a due round of 0 would read as unknown, so they are stored one up.
    const uint32_t due = GetSessionRounds(sessionID) + (IsPlayerActive(sessionID, playerID) ? 2 : 1);
    if (GetSeatDueRound(sessionID, playerID) >= due) return;
    const std::string name = SeatRoundsValueName(GetHost(), GetPort());
    TAppSettings settings;
    // Only games whose seats are remembered keep their rounds, so the list stays within their cap.
    std::set<TSessionID> games;
    if (const auto lines =
            ReadSeatLines(settings, SeatsValueName(GetHost(), GetPort()), [](const std::string&) {}))
        for (const TSeatLine& line : *lines)
            games.insert(line.Session);
    std::vector<std::string> texts;
    for (const TSeatRound& entry : ReadSeatRounds(settings, name))
        if (games.count(entry.Session) > 0 && !(entry.Session == sessionID && entry.Player == playerID))
            texts.push_back(Format("%0:d %1:d %2:d", {entry.Session, entry.Player, entry.Round}));
    texts.push_back(Format("%0:d %1:d %2:d", {sessionID, playerID, due}));
    settings.WriteStrings(name, texts);
}

void TTolvaneClient::TellSkippedTurns(TSessionID sessionID, TPlayerID playerID) {
    const uint32_t due = GetSeatDueRound(sessionID, playerID);
    if (due == 0 || !IsSessionInfoLoaded(sessionID) || !OnToastMessage) return;
    const uint32_t now = GetSessionRounds(sessionID) + 1;
    if (now <= due) return;
    const uint32_t skipped = now - due;
    const std::string player = GetPlayerName(sessionID, playerID);
    OnToastMessage(kToastInfo, skipped == 1
                                   ? Format("While you were away, one turn of %0:s was skipped.", {player})
                                   : Format("While you were away, %0:d turns of %1:s were skipped.",
                                            {static_cast<int64_t>(skipped), player}));
}

void TTolvaneClient::RememberSeat(TSessionID sessionID, TPlayerID playerID, bool held) {
    const std::string name = SeatsValueName(GetHost(), GetPort());
    if (GetPort() == 0 || sessionID == 0 || !IsValidSettingsName(name)) return;
    TAppSettings settings;
    std::optional<std::vector<TSeatLine>> read =
        ReadSeatLines(settings, name, [this](const std::string& text) { Log(text); });
    if (!read) return; // a value the user must repair is not overwritten
    std::vector<TSeatLine>& lines = *read;
    const auto game = std::find_if(lines.begin(), lines.end(),
                                   [&](const TSeatLine& line) { return line.Session == sessionID; });
    if (held) {
        if (game != lines.end() &&
            std::find(game->Players.begin(), game->Players.end(), playerID) != game->Players.end())
            return; // known already: the file is not written again for every player information
        TSeatLine line = game != lines.end() ? *game : TSeatLine{sessionID, {}};
        line.Players.push_back(playerID);
        if (game != lines.end()) lines.erase(game);
        lines.push_back(std::move(line)); // the latest game last, so the oldest goes first
        if (lines.size() > kMaxRememberedSeatGames) {
            Log(Format("The seats of game %0:d are forgotten: the client remembers those of %1:d games per "
                       "server (kMaxRememberedSeatGames).",
                       {lines.front().Session, static_cast<int32_t>(kMaxRememberedSeatGames)}));
            lines.erase(lines.begin());
        }
    } else {
        if (game == lines.end()) return;
        std::vector<TPlayerID>& players = game->Players;
        const size_t before = players.size();
        if (playerID != 0)
            players.erase(std::remove(players.begin(), players.end(), playerID), players.end());
        if (playerID != 0 && players.size() == before) return;
        if (playerID == 0 || players.empty()) lines.erase(game);
    }
    std::vector<std::string> texts;
    for (const TSeatLine& line : lines)
        texts.push_back(WriteSeatLine(line));
    settings.WriteStrings(name, texts);
}

} // namespace tolvane
