#pragma once
// One player of a game session: what it holds and reports (flags, dice, itinerary, terminals); no rules.

#include "base/DateTime.h"
#include "base/Ids.h"
#include "base/Iterator.h"
#include "base/JsonText.h"
#include "model/TLTypes.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// One step of an itinerary: the half-track the train travels and the owner of the track it uses.
struct TItineraryItem {
    TTrackSegment TrackSegment;
    TPlayer TrackOwner;

    TItineraryItem() = default;
    TItineraryItem(const TTrackSegment& trackSegment, const TPlayer& trackOwner)
        : TrackSegment(trackSegment), TrackOwner(trackOwner) {}

    friend bool operator==(const TItineraryItem&, const TItineraryItem&) = default;
};

// The route of a player's current race, index 0 first.
class TItinerary {
public:
    std::vector<TItineraryItem> Items;

    // [{"TileID":n,"Direction":"tdLeftInbound","TrackOwner":[a]},...]; the level is not written.
    std::string ToJson() const;
    Json ToJsonValue() const;
    // Never throws: anything unreadable leaves the itinerary empty. Elements without "TileID" are skipped.
    void FromJson(std::string_view text);
    void FromJsonValue(const Json& value);
};

// How often each terminal was drawn, in ascending terminal order.
using TTerminalFrequencies = std::map<TTerminal, uint32_t, TTerminalComparer>;

// [{"Terminal":{...},"Count":n},...]
Json TerminalFrequenciesToJsonValue(const TTerminalFrequencies& frequencies);
// Empties the table, then reads the elements of an array root; never throws. Unlike the player's setters
// this stores an empty terminal too.
void TerminalFrequenciesFromJsonValue(TTerminalFrequencies& frequencies, const Json& value);

// Every public operation holds the player's re-entrant lock for its whole run (except MayDrawTerminals),
// and is virtual so that the client's cached player can override it. Setters that "mark modified" call the
// virtual SetModified(true) before they store, when the value changes (a NaN always counts as a change).
class TGamePlayer {
public:
    using TItineraryItem = tolvane::TItineraryItem;
    using TItinerary = tolvane::TItinerary;

    static constexpr uint8_t MaxDice = 8; // four-bit slots of the dice word

    // Bits of the flag word; bits 8-31 belong to descendants and pass through unchanged.
    static constexpr uint32_t FlagModified = 0x01;
    static constexpr uint32_t FlagTurnStarted = 0x02;
    static constexpr uint32_t FlagTurnFinished = 0x04;
    static constexpr uint32_t FlagRacing = 0x08;
    static constexpr uint32_t FlagItineraryDecided = 0x10;
    static constexpr uint32_t FlagActivePlayer = 0x20;
    static constexpr uint32_t FlagAI = 0x40;
    static constexpr uint32_t FlagBusy = 0x80;

    explicit TGamePlayer(TPlayerID playerID);
    virtual ~TGamePlayer();

    TGamePlayer(const TGamePlayer&) = delete;
    TGamePlayer& operator=(const TGamePlayer&) = delete;

    virtual TPlayerID GetPlayerID() const;
    virtual std::string GetPlayerName() const;
    virtual void SetPlayerName(const std::string& value);
    // Colours are 0x00BBGGRR.
    virtual uint32_t GetPlayerColor1() const;
    virtual void SetPlayerColor1(uint32_t value);
    virtual uint32_t GetPlayerColor2() const;
    virtual void SetPlayerColor2(uint32_t value);
    virtual double GetPlayerCredit() const;
    virtual void SetPlayerCredit(double value);
    virtual TClientID GetConnectedClient() const;
    virtual void SetConnectedClient(TClientID value);
    virtual uint32_t GetFlags() const;
    // Replaces the whole word and marks nothing: bit 0 is whatever the new word says.
    virtual void SetFlags(uint32_t value);
    virtual uint32_t GetTurns() const;
    virtual void SetTurns(uint32_t value);

    // Dice: up to eight values 1-15, slot 0 first, without gaps. None of these marks the player modified.
    virtual uint32_t GetDiceSum() const; // up to the first empty slot
    virtual void ClearDiceValues();
    virtual uint8_t GetDiceValue(uint8_t index) const; // 0 for an empty slot or an index past the last slot
    // A value of 0 empties the slot and every higher one; an index past the last slot writes nothing.
    virtual void SetDiceValue(uint8_t index, uint8_t value);

    virtual double GetBuildingAllowance() const;
    virtual void SetBuildingAllowance(double value);
    virtual bool IsModified() const;
    virtual void SetModified(bool value);
    virtual int32_t GetTrainPosition() const; // -1: not placed
    virtual void SetTrainPosition(int32_t value);

    // Itinerary. Negative indexes of the segment accessors count from the end (-1 = the last item).
    virtual TIterator<TTileID> GetItineraryTiles() const; // consecutive repeats dropped
    virtual int32_t GetItineraryCount() const;
    virtual void SetItineraryCount(uint32_t count); // truncates or appends empty items
    virtual TTrackSegment GetItinerarySegment(int32_t index) const;
    // Replaces item index (its owner becomes the empty owner) or appends at or past the end.
    virtual void SetItinerarySegment(int32_t index, const TTrackSegment& segment);
    virtual TIterator<TTrackSegment> GetItinerary() const;
    virtual bool ItineraryContainsTile(TTileID tileID) const;
    // Half the distance in items from the last item on tileA to the last item on tileB (truncated toward
    // zero, negative when B comes first); 0 when either tile is not on the itinerary.
    virtual int32_t GetItineraryDistance(TTileID tileA, TTileID tileB) const;
    virtual TPlayer GetItineraryTrackOwner(uint32_t index) const;
    virtual void SetItineraryTrackOwner(uint32_t index, const TPlayer& owner);

    // Permission hooks; the client's cached player keeps its own answers.
    virtual bool MayRollDice() const;
    virtual void SetMayRollDice(bool value);
    virtual bool MayFinishTurn() const;
    virtual void SetMayFinishTurn(bool value);
    virtual bool MayBuild() const;
    virtual void SetMayBuild(bool value);
    virtual bool MayDrawTerminals() const; // takes no lock
    virtual void SetMayDrawTerminals(bool value);
    virtual bool MayChooseItinerary() const;
    virtual void SetMayChooseItinerary(bool value);
    virtual bool MayMoveTrain() const;
    virtual void SetMayMoveTrain(bool value);

    virtual double GetMotionAllowance() const;
    virtual void SetMotionAllowance(double value);
    virtual double GetMotionAllowanceLeftover() const;
    virtual void SetMotionAllowanceLeftover(double value);
    // Steps on track that ownerID takes part in and this player does not.
    virtual uint32_t CountItineraryItemsOwnedBy(TPlayerID ownerID) const;

    virtual bool IsTurnStarted() const;
    virtual void SetTurnStarted(bool value);
    virtual bool IsTurnFinished() const;
    virtual void SetTurnFinished(bool value);
    virtual bool HasFailures() const;
    virtual void SetFailed(bool value); // true counts one more failure, false resets the count
    virtual uint32_t GetFailureCount() const;
    virtual void SetFailureCount(uint32_t value);
    // Held in UTC, handed in and out in local time; 0 means not set.
    virtual TDateTime GetActivationTimestamp() const;
    virtual void SetActivationTimestamp(TDateTime value);
    // The same moment in UTC, as held. Time spent is measured on it: local time repeats an hour when the
    // clocks go back and skips one when they go forward.
    virtual TDateTime GetActivationTimestampUTC() const;
    virtual void SetActivationTimestampUTC(TDateTime value);

    virtual TTerminal GetStartTerminal() const;
    virtual void SetStartTerminal(const TTerminal& value);
    virtual TTerminal GetEndTerminal() const;
    virtual void SetEndTerminal(const TTerminal& value);
    // True only with the racing bit and both terminals set.
    virtual bool IsRacing() const;
    // False also empties both terminals.
    virtual void SetRacing(bool value);
    virtual bool HasItinerary() const;

    virtual uint32_t GetStartTerminalFrequency(const TTerminal& terminal) const;
    virtual void SetStartTerminalFrequency(const TTerminal& terminal,
                                           uint32_t count); // ignores the empty terminal
    virtual void ResetStartTerminalFrequencies(bool value); // false empties the statistics
    virtual uint32_t GetEndTerminalFrequency(const TTerminal& terminal) const;
    virtual void SetEndTerminalFrequency(const TTerminal& terminal, uint32_t count);
    virtual void ResetEndTerminalFrequencies(bool value);
    virtual TTerminal GetPreviousEndTerminal() const;
    virtual void SetPreviousEndTerminal(const TTerminal& value);

    virtual bool IsItineraryDecided() const;
    virtual void SetItineraryDecided(bool value);
    virtual bool IsJointVenturePartner(TPlayerID playerID) const;
    // Ignores the player's own id; adds or removes the partner, marking modified only on a change.
    virtual void SetJointVenturePartner(TPlayerID playerID, bool value);
    virtual int32_t GetJointVentureCount() const;
    virtual TIterator<TPlayerID> GetJointVenturePartners() const;
    virtual bool IsActivePlayer() const;
    virtual void SetActivePlayer(bool value);

    // The player's JSON object, members "PlayerID" ... "JointVentures" in fixed order. Every JSON path
    // (the player's text, the session's form) goes through ToJsonValue: override that one.
    std::string ToJson() const;
    virtual Json ToJsonValue() const;
    // Loads a player from its stored or cached form. It writes the fields directly (credit, flags, dice
    // and all), calls no setter and marks nothing modified: it is for loading a saved game and for the
    // client's cache, never for applying a client's command on the server. "PlayerID" and
    // "ConnectedClient" are not read; absent members keep their values. The whole text is checked before
    // anything is applied: text that is not JSON or an unreadable "ActivationTimestamp" throws
    // tolvane::Error and leaves the player unchanged.
    virtual void FromJson(std::string_view text);
    virtual void FromJsonValue(const Json& value);

    virtual bool IsAI() const;
    virtual void SetAI(bool value);
    virtual bool IsBusy() const;
    virtual void SetBusy(bool value);

protected:
    // For descendants that override an operation and must hold the player's lock like it does.
    std::recursive_mutex& Lock() const { return lock_; }

private:
    bool HasFlag(uint32_t flag) const;
    // Sets or clears a flag bit; with markModified a change of the bit marks the player modified first.
    void PutFlag(uint32_t flag, bool value, bool markModified);
    // The marking setters of Doubles: NaN on either side is a change.
    void PutDouble(double& field, double value);

    mutable std::recursive_mutex lock_;
    const TPlayerID playerID_;
    TClientID connectedClient_ = 0;
    std::string playerName_;
    uint32_t playerColor1_ = 0;
    uint32_t playerColor2_ = 0;
    double playerCredit_ = 0.0;
    uint32_t flags_ = 0;
    uint32_t diceValues_ = 0;
    uint32_t turns_ = 0;
    double buildingAllowance_ = 0.0;
    double motionAllowance_ = 0.0;
    double motionAllowanceLeftover_ = 0.0;
    TItinerary itinerary_;
    int32_t trainPosition_ = -1;
    TDateTime activationTimestamp_ = 0.0; // UTC
    uint32_t failureCount_ = 0;
    TTerminal startTerminal_;
    TTerminal endTerminal_;
    TTerminalFrequencies startTerminalFrequency_;
    TTerminalFrequencies endTerminalFrequency_;
    TTerminal previousEndTerminal_;
    std::vector<TPlayerID> jointVenturePartners_;
};

} // namespace tolvane
