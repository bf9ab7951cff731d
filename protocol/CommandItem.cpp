#include "protocol/CommandItem.h"

#include "base/Error.h"
#include "base/JsonText.h"
#include "base/Numbers.h"
#include "base/Strings.h"
#include "protocol/Base64.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <memory_resource>
#include <optional>
#include <span>
#include <vector>

namespace tolvane {

namespace {

using TLock = std::lock_guard<std::recursive_mutex>;

constexpr char kTerminator[] = ";";

const std::string& TagText(const std::shared_ptr<const std::string>& tag) {
    static const std::string empty;
    return tag ? *tag : empty;
}

std::shared_ptr<const std::string> SharedTag(std::string_view tag) {
    return tag.empty() ? nullptr : std::make_shared<const std::string>(tag);
}

// The text between two quotes, where every quote stands doubled.
std::string Unquote(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        out.push_back(raw[i]);
        if (raw[i] == '"' && i + 1 < raw.size() && raw[i + 1] == '"') ++i;
    }
    return out;
}

// Low 32 bits of an integer member; anything else reads 0.
uint32_t JsonUInt32(const Json& value) {
    if (value.is_number_unsigned()) return static_cast<uint32_t>(value.get<uint64_t>());
    if (value.is_number_integer()) return static_cast<uint32_t>(value.get<int64_t>());
    return 0;
}

std::string JsonString(const Json& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
}

} // namespace

// ---- construction and state ---------------------------------------------------------------------------

TCommandItem::TCommandItem() = default;

TCommandItem::~TCommandItem() = default;

void TCommandItem::ClearTokensUnlocked() {
    requestTokens_.clear();
    responseTokens_.clear();
    commands_.Clear();
    responses_.Clear();
    responseAssignment_.clear();
    tags_.clear();
    commandIndex_ = 0;
    paramIndex_ = 1;
}

void TCommandItem::Clear() {
    TLock lock(mutex_);
    ClearTokensUnlocked();
    commandID_.store(0, std::memory_order_release);
    clientID_.store(0, std::memory_order_release);
    customID_.store(0, std::memory_order_release);
    flags_.store(0, std::memory_order_release);
    commandProcessors_.clear();
    activeCP_.clear();
    origin_.clear();
    tokenSeparator_ = ' ';
    phase_.store(ipNew, std::memory_order_release);
    text_.clear();
}

void TCommandItem::ClearTokens() {
    TLock lock(mutex_);
    ClearTokensUnlocked();
}

void TCommandItem::SetText(std::string_view text) {
    TLock lock(mutex_);
    ClearTokensUnlocked();
    text_.assign(text);
}

size_t TCommandItem::GetTextLength() const {
    TLock lock(mutex_);
    return text_.size();
}

void TCommandItem::Parse() {
    TLock lock(mutex_);
    ParseCommandText(text_);
}

void TCommandItem::ParseCommandText(std::string_view text) {
    TLock lock(mutex_);
    // Tokens go straight into the item; the first one checks that no response stands in the way, so a
    // refused text adds nothing.
    auto emit = [this](std::string_view token, bool startsCommand) {
        if (!responses_.empty()) throw Error("Cannot add request token after a response token has been set.");
        AppendRequestToken(token, startsCommand);
    };
    bool inToken = false;
    bool quoted = false;
    bool base64 = false;
    bool quoteJustClosed = false;
    bool newCommand = true;
    size_t start = 0;
    char lastSeparator = ' ';

    auto finishUnquoted = [&](size_t end) {
        std::string_view raw = Trim(text.substr(start, end - start));
        if (base64)
            emit(DecodeBase64(raw).value_or(std::string()), newCommand);
        else
            emit(raw, newCommand);
        inToken = false;
        quoteJustClosed = false;
    };

    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (!inToken) {
            switch (c) {
            case ';':
            case '\r':
            case '\n':
                newCommand = true;
                break;
            case ' ':
                break;
            case '\\':
                inToken = true;
                quoted = false;
                base64 = true;
                start = i + 1;
                break;
            case '"':
                inToken = true;
                quoted = true;
                base64 = false;
                start = i + 1;
                break;
            case ',':
                lastSeparator = ',';
                // Only blanks can stand between the previous token and this comma: an empty token.
                if (!newCommand && !quoteJustClosed) emit({}, false);
                quoteJustClosed = false;
                break;
            default:
                inToken = true;
                quoted = false;
                base64 = false;
                start = i;
                break;
            }
            ++i;
        } else if (quoted) {
            if (c == '"') {
                if (i + 1 < n && text[i + 1] == '"') {
                    i += 2;
                    continue;
                }
                emit(Unquote(text.substr(start, i - start)), newCommand);
                newCommand = false;
                inToken = false;
                quoteJustClosed = true;
            }
            ++i;
        } else {
            if (c == ' ' || c == ',' || c == ';' || c == '\r' || c == '\n') {
                finishUnquoted(i);
                if (c == ' ' || c == ',') lastSeparator = c;
                newCommand = c == ';' || c == '\r' || c == '\n';
            }
            ++i;
        }
    }
    if (inToken) {
        if (quoted) // unterminated: the rest of the text as it stands
            emit(Trim(text.substr(start)), newCommand);
        else
            finishUnquoted(n);
    }

    tokenSeparator_ = lastSeparator;
}

std::string TCommandItem::QuoteToken(std::string_view token) {
    if (token.empty()) return "\"\"";
    bool needsQuotes = token.front() == '\\';
    for (char c : token) {
        if (static_cast<unsigned char>(c) < 0x20) return "\\" + EncodeBase64(token);
        if (c == ' ' || c == ';' || c == ',' || c == '"') needsQuotes = true;
    }
    if (!needsQuotes) return std::string(token);
    std::string out;
    out.reserve(token.size() + 4);
    out.push_back('"');
    for (char c : token) {
        out.push_back(c);
        if (c == '"') out.push_back('"');
    }
    out.push_back('"');
    return out;
}

// ---- simple accessors ---------------------------------------------------------------------------------

TClientID TCommandItem::GetClientID() const {
    return clientID_.load(std::memory_order_acquire);
}

void TCommandItem::SetClientID(TClientID value) {
    clientID_.store(value, std::memory_order_release);
}

uint32_t TCommandItem::GetCommandID() const {
    return commandID_.load(std::memory_order_acquire);
}

void TCommandItem::SetCommandID(uint32_t value) {
    commandID_.store(value, std::memory_order_release);
}

int32_t TCommandItem::GetCustomID() const {
    return customID_.load(std::memory_order_acquire);
}

void TCommandItem::SetCustomID(int32_t value) {
    customID_.store(value, std::memory_order_release);
}

uint32_t TCommandItem::GetFlags() const {
    return flags_.load(std::memory_order_acquire);
}

void TCommandItem::SetFlags(uint32_t value) {
    flags_.store(value, std::memory_order_release);
}

int32_t TCommandItem::GetPhase() const {
    return phase_.load(std::memory_order_acquire);
}

void TCommandItem::SetPhase(int32_t value) {
    phase_.store(value, std::memory_order_release);
}

char TCommandItem::GetTokenSeparator() const {
    TLock lock(mutex_);
    return tokenSeparator_;
}

void TCommandItem::SetTokenSeparator(char value) {
    TLock lock(mutex_);
    if (value == ' ' || value == ',') tokenSeparator_ = value;
}

std::string TCommandItem::GetCommandTerminator() const {
    return kTerminator;
}

// ---- request tokens and commands ----------------------------------------------------------------------

void TCommandItem::AppendRequestToken(std::string_view token, bool newCommand) {
    const size_t total = requestTokens_.size();
    commands_.SplitAt(commands_.size(), total);
    if (newCommand) {
        commands_.PushBack(static_cast<uint32_t>(total), total);
        tags_.push_back(nullptr);
    }
    requestTokens_.push_back(token);
}

void TCommandItem::AddRequestToken(std::string_view token, bool newCommand) {
    TLock lock(mutex_);
    if (!responses_.empty()) throw Error("Cannot add request token after a response token has been set.");
    AppendRequestToken(token, newCommand);
}

std::string_view TCommandItem::TokenAt(size_t index) const {
    const size_t requests = requestTokens_.size();
    return index < requests ? requestTokens_[index] : responseTokens_[index - requests];
}

int32_t TCommandItem::ResolveCommand(int32_t cmd) const {
    int32_t c = cmd == -1 ? commandIndex_ : cmd;
    return c >= 0 && c < static_cast<int32_t>(commands_.size()) ? c : -1;
}

uint32_t TCommandItem::FirstTokenOfCommand(int32_t cmd) const {
    return commands_.Get(static_cast<size_t>(cmd), requestTokens_.size());
}

// Request tokens after the last command's start belong to it, up to the first response.
int32_t TCommandItem::LastTokenOfCommand(int32_t cmd) const {
    auto next = static_cast<size_t>(cmd) + 1;
    if (next < commands_.size())
        return static_cast<int32_t>(FirstTokenOfCommand(static_cast<int32_t>(next))) - 1;
    return static_cast<int32_t>(requestTokens_.size()) - 1;
}

bool TCommandItem::CommandHasParameter(int32_t cmd) const {
    return static_cast<int64_t>(FirstTokenOfCommand(cmd)) + 1 <= LastTokenOfCommand(cmd);
}

void TCommandItem::SetCursorOn(int32_t cmd) {
    commandIndex_ = cmd;
    paramIndex_ = CommandHasParameter(cmd) ? 1 : -1;
}

int32_t TCommandItem::GetCommandCount() const {
    TLock lock(mutex_);
    return static_cast<int32_t>(commands_.size());
}

int32_t TCommandItem::GetCommandIndex() const {
    TLock lock(mutex_);
    return commandIndex_;
}

bool TCommandItem::IsEndOfCommands() const {
    TLock lock(mutex_);
    return commandIndex_ == -1;
}

bool TCommandItem::FirstCommand() {
    TLock lock(mutex_);
    if (commands_.empty()) {
        commandIndex_ = -1;
        paramIndex_ = -1;
        return false;
    }
    SetCursorOn(0);
    return true;
}

bool TCommandItem::NextCommand() {
    TLock lock(mutex_);
    if (commandIndex_ < 0) return false;
    int32_t next = commandIndex_ + 1;
    if (next >= static_cast<int32_t>(commands_.size())) {
        commandIndex_ = -1;
        paramIndex_ = -1;
        return false;
    }
    SetCursorOn(next);
    return true;
}

std::string TCommandItem::GetCommand() const {
    return GetCommandOf(-1);
}

std::string TCommandItem::GetCommandOf(int32_t cmd) const {
    TLock lock(mutex_);
    int32_t c = ResolveCommand(cmd);
    if (c < 0) return {};
    return UpperCase(requestTokens_[FirstTokenOfCommand(c)]);
}

bool TCommandItem::CommandIs(int32_t cmd, std::string_view keyword) const {
    TLock lock(mutex_);
    const int32_t c = ResolveCommand(cmd);
    return c >= 0 && SameText(requestTokens_[FirstTokenOfCommand(c)], keyword);
}

int32_t TCommandItem::GetLastTokenOfCommand(int32_t cmd) const {
    TLock lock(mutex_);
    int32_t c = ResolveCommand(cmd);
    return c < 0 ? -1 : LastTokenOfCommand(c);
}

bool TCommandItem::DeleteCommand(int32_t cmd) {
    TLock lock(mutex_);
    int32_t c = ResolveCommand(cmd);
    if (c < 0) return false;

    const uint32_t first = FirstTokenOfCommand(c);
    const auto count = static_cast<size_t>(LastTokenOfCommand(c) - static_cast<int32_t>(first) + 1);
    commands_.Erase(static_cast<size_t>(c), requestTokens_.size());
    requestTokens_.erase(first, count);
    tags_.erase(static_cast<size_t>(c), 1);

    for (size_t r = 0; r < responseAssignment_.size(); ++r) {
        int32_t& assignment = responseAssignment_[r];
        if (assignment == c)
            assignment = -1;
        else if (assignment > c)
            --assignment;
    }

    if (commandIndex_ < c) return true;
    if (commandIndex_ > c) --commandIndex_;
    if (commandIndex_ >= static_cast<int32_t>(commands_.size())) {
        commandIndex_ = -1;
        paramIndex_ = -1;
        return false;
    }
    SetCursorOn(commandIndex_);
    return true;
}

// ---- parameters ---------------------------------------------------------------------------------------

int32_t TCommandItem::ParamIndexOf(int32_t cmd) const {
    return cmd == commandIndex_ ? paramIndex_ : 1;
}

int64_t TCommandItem::ParamTokenIndex(int32_t cmd, int32_t param) const {
    int32_t c = ResolveCommand(cmd);
    if (c < 0) return -1;
    if (param == -1) param = ParamIndexOf(c);
    if (param < 0) return -1;
    int64_t index = static_cast<int64_t>(FirstTokenOfCommand(c)) + param;
    return index > LastTokenOfCommand(c) ? -1 : index;
}

std::optional<std::string_view> TCommandItem::ParamToken(int32_t cmd, int32_t param) const {
    int64_t index = ParamTokenIndex(cmd, param);
    if (index < 0) return std::nullopt;
    return requestTokens_[static_cast<size_t>(index)];
}

bool TCommandItem::FirstParam(bool includeKeyword) {
    TLock lock(mutex_);
    int32_t c = ResolveCommand(-1);
    if (c < 0) return false;
    int32_t param = includeKeyword ? 0 : 1;
    if (static_cast<int64_t>(FirstTokenOfCommand(c)) + param > LastTokenOfCommand(c)) {
        paramIndex_ = -1;
        return false;
    }
    paramIndex_ = param;
    return true;
}

bool TCommandItem::NextParam() {
    TLock lock(mutex_);
    int32_t c = ResolveCommand(-1);
    if (c < 0 || paramIndex_ < 0) return false;
    if (static_cast<int64_t>(FirstTokenOfCommand(c)) + paramIndex_ + 1 > LastTokenOfCommand(c)) {
        paramIndex_ = -1;
        return false;
    }
    ++paramIndex_;
    return true;
}

int32_t TCommandItem::PeekNextParam() const {
    TLock lock(mutex_);
    int32_t c = ResolveCommand(-1);
    if (c < 0 || paramIndex_ < 0) return -1;
    if (static_cast<int64_t>(FirstTokenOfCommand(c)) + paramIndex_ + 1 > LastTokenOfCommand(c)) return -1;
    return paramIndex_ + 1;
}

bool TCommandItem::IsEndOfParams() const {
    TLock lock(mutex_);
    return paramIndex_ == -1;
}

bool TCommandItem::IsLastParam() const {
    return PeekNextParam() == -1;
}

int32_t TCommandItem::GetParamIndexOf(int32_t cmd) const {
    TLock lock(mutex_);
    int32_t c = ResolveCommand(cmd);
    return c < 0 ? -1 : ParamIndexOf(c);
}

int32_t TCommandItem::GetParamIndex() const {
    return GetParamIndexOf(-1);
}

std::string TCommandItem::GetParamOf(int32_t cmd, int32_t param) const {
    TLock lock(mutex_);
    const std::optional<std::string_view> token = ParamToken(cmd, param);
    return token ? std::string(*token) : std::string();
}

std::string TCommandItem::GetParam(int32_t param) const {
    return GetParamOf(-1, param);
}

std::string TCommandItem::GetString() const {
    return GetParamOf(-1, -1);
}

std::string TCommandItem::GetQuotedParamOf(int32_t cmd, int32_t param) const {
    TLock lock(mutex_);
    const std::optional<std::string_view> token = ParamToken(cmd, param);
    return token ? QuoteToken(*token) : std::string();
}

std::string TCommandItem::GetQuotedString() const {
    return GetQuotedParamOf(-1, -1);
}

std::string TCommandItem::PeekNextString() const {
    TLock lock(mutex_);
    int32_t next = PeekNextParam();
    return next < 0 ? std::string() : GetParamOf(-1, next);
}

int32_t TCommandItem::GetIntParamOf(int32_t cmd, int32_t param) const {
    TLock lock(mutex_);
    const std::optional<std::string_view> token = ParamToken(cmd, param);
    return token ? ParseInt32(*token, true).value_or(0) : 0;
}

int32_t TCommandItem::GetIntParam(int32_t param) const {
    return GetIntParamOf(-1, param);
}

int32_t TCommandItem::GetInteger() const {
    return GetIntParamOf(-1, -1);
}

double TCommandItem::GetFloatParamOf(int32_t cmd, int32_t param) const {
    TLock lock(mutex_);
    const std::optional<std::string_view> token = ParamToken(cmd, param);
    return token ? ParseFloat(*token).value_or(0.0) : 0.0;
}

double TCommandItem::GetFloat() const {
    return GetFloatParamOf(-1, -1);
}

bool TCommandItem::GetBoolean() const {
    TLock lock(mutex_);
    const std::optional<std::string_view> token = ParamToken(-1, -1);
    if (!token) return false;
    if (std::optional<int32_t> value = ParseInt32(*token, true)) return *value != 0;
    return SameText(*token, "TRUE");
}

bool TCommandItem::IsIntParam(int32_t param) const {
    TLock lock(mutex_);
    const std::optional<std::string_view> token = ParamToken(-1, param);
    return token && ParseInt32(*token, true).has_value();
}

bool TCommandItem::IsInteger() const {
    return IsIntParam(-1);
}

bool TCommandItem::IsFloatParam(int32_t param) const {
    TLock lock(mutex_);
    const std::optional<std::string_view> token = ParamToken(-1, param);
    return token && ParseFloat(*token).has_value();
}

bool TCommandItem::IsFloat() const {
    return IsFloatParam(-1);
}

void TCommandItem::SetParamOf(int32_t cmd, int32_t param, std::string_view value) {
    TLock lock(mutex_);
    int64_t index = ParamTokenIndex(cmd, param);
    if (index >= 0) requestTokens_.set(static_cast<size_t>(index), value);
}

void TCommandItem::SetString(std::string_view value) {
    SetParamOf(-1, -1, value);
}

// ---- client reading helpers ----------------------------------------------------------------------------

int32_t TCommandItem::GetParamCount(int32_t cmd) const {
    TLock lock(mutex_);
    int32_t c = ResolveCommand(cmd);
    if (c < 0) return -1;
    return LastTokenOfCommand(c) - static_cast<int32_t>(FirstTokenOfCommand(c));
}

bool TCommandItem::SplitCommand(int32_t cmd, int32_t param) {
    TLock lock(mutex_);
    int32_t c = ResolveCommand(cmd);
    if (c < 0) return false;
    if (param == -1) param = ParamIndexOf(c);
    const int32_t count = LastTokenOfCommand(c) - static_cast<int32_t>(FirstTokenOfCommand(c));
    if (param < 1 || param > count) return false;

    for (size_t r = 0; r < responseAssignment_.size(); ++r) {
        int32_t& assignment = responseAssignment_[r];
        if (assignment >= c) ++assignment;
    }
    const auto start = static_cast<uint32_t>(static_cast<int32_t>(FirstTokenOfCommand(c)) + param);
    const auto inserted = static_cast<size_t>(c) + 1;
    commands_.Insert(inserted, start, requestTokens_.size());
    tags_.insert(inserted, tags_[static_cast<size_t>(c)]);

    if (commandIndex_ > c) {
        ++commandIndex_;
    } else if (commandIndex_ == c && paramIndex_ >= param) {
        SetCursorOn(c + 1);
    }
    return true;
}

int32_t TCommandItem::PeekNextInteger() const {
    TLock lock(mutex_);
    int32_t next = PeekNextParam();
    return next < 0 ? 0 : GetIntParamOf(-1, next);
}

double TCommandItem::PeekNextFloat() const {
    TLock lock(mutex_);
    int32_t next = PeekNextParam();
    return next < 0 ? 0.0 : GetFloatParamOf(-1, next);
}

bool TCommandItem::IsBoolParam(int32_t param) const {
    const std::string text = GetParam(param);
    if (text.empty()) return false;
    return ParseInt32(text, true).has_value() || ParseFloat(text).has_value() || SameText(text, "TRUE") ||
           SameText(text, "FALSE");
}

bool TCommandItem::IsBoolean() const {
    return IsBoolParam(-1);
}

// ---- tags ---------------------------------------------------------------------------------------------

std::string TCommandItem::GetTagOf(int32_t cmd) const {
    TLock lock(mutex_);
    int32_t c = ResolveCommand(cmd);
    return c < 0 ? std::string() : TagText(tags_[static_cast<size_t>(c)]);
}

std::string TCommandItem::GetTag() const {
    return GetTagOf(-1);
}

std::string TCommandItem::GetQuotedTagOf(int32_t cmd) const {
    TLock lock(mutex_);
    int32_t c = ResolveCommand(cmd);
    return c < 0 ? std::string() : QuoteToken(TagText(tags_[static_cast<size_t>(c)]));
}

std::string TCommandItem::GetQuotedTag() const {
    return GetQuotedTagOf(-1);
}

void TCommandItem::SetTagOf(int32_t cmd, std::string_view tag) {
    TLock lock(mutex_);
    int32_t c = ResolveCommand(cmd);
    if (c >= 0) tags_[static_cast<size_t>(c)] = SharedTag(tag);
}

void TCommandItem::SetTagOfCommands(int32_t first, int32_t count, std::string_view tag) {
    TLock lock(mutex_);
    const std::shared_ptr<const std::string> shared = SharedTag(tag);
    const int64_t end = std::min<int64_t>(int64_t{first} + count, static_cast<int64_t>(tags_.size()));
    for (int64_t c = std::max<int64_t>(first, 0); c < end; ++c)
        tags_[static_cast<size_t>(c)] = shared;
}

std::shared_ptr<const std::string> TCommandItem::GetSharedTagOf(int32_t cmd) const {
    TLock lock(mutex_);
    int32_t c = ResolveCommand(cmd);
    return c < 0 ? nullptr : tags_[static_cast<size_t>(c)];
}

// ---- responses ----------------------------------------------------------------------------------------

void TCommandItem::AddResponseTokenUnlocked(std::string_view token, bool newResponse) {
    const size_t total = responseTokens_.size();
    responses_.SplitAt(responses_.size(), total);
    if (newResponse || responses_.empty()) {
        responses_.PushBack(static_cast<uint32_t>(total), total);
        responseAssignment_.push_back(ResolveCommand(-1));
    }
    responseTokens_.push_back(token);
}

void TCommandItem::AddResponseToken(std::string_view token, bool newResponse) {
    TLock lock(mutex_);
    AddResponseTokenUnlocked(token, newResponse);
}

void TCommandItem::AddResponseInt(int64_t value) {
    TLock lock(mutex_);
    AddResponseTokenUnlocked(std::to_string(value), false);
}

void TCommandItem::AddResponseBool(bool value) {
    TLock lock(mutex_);
    AddResponseTokenUnlocked(value ? "1" : "0", false);
}

void TCommandItem::AddResponseFloat(double value) {
    TLock lock(mutex_);
    AddResponseTokenUnlocked(FloatToStr(value), false);
}

void TCommandItem::InsertResponseTokenUnlocked(std::string_view token, bool newResponse) {
    if (responses_.empty()) return;
    const size_t last = responses_.size() - 1;
    if (last == 0 && !newResponse) {
        // In front of the only response lies the end of the request tokens.
        AppendRequestToken(token, false);
        return;
    }
    const size_t total = responseTokens_.size();
    const uint32_t position = responses_.Get(last, total);
    responses_.SplitAt(last, total);
    responseTokens_.insert(position, token); // the last response now starts one later
    if (newResponse) {
        responses_.Insert(last, position, total + 1);
        responseAssignment_.insert(last, responseAssignment_[last]);
    }
}

void TCommandItem::InsertResponseToken(std::string_view token, bool newResponse) {
    TLock lock(mutex_);
    InsertResponseTokenUnlocked(token, newResponse);
}

void TCommandItem::InsertResponseInt(int64_t value) {
    TLock lock(mutex_);
    InsertResponseTokenUnlocked(std::to_string(value), false);
}

int32_t TCommandItem::GetResponseCount() const {
    TLock lock(mutex_);
    return static_cast<int32_t>(responses_.size());
}

int32_t TCommandItem::ResolveResponseFromEnd(int32_t resp) const {
    auto count = static_cast<int32_t>(responses_.size());
    int32_t r = resp < 0 ? resp + count : resp;
    return r >= 0 && r < count ? r : -1;
}

uint32_t TCommandItem::FirstTokenOfResponse(int32_t resp) const {
    return static_cast<uint32_t>(requestTokens_.size()) +
           responses_.Get(static_cast<size_t>(resp), responseTokens_.size());
}

int32_t TCommandItem::LastTokenOfResponse(int32_t resp) const {
    auto next = static_cast<size_t>(resp) + 1;
    if (next < responses_.size())
        return static_cast<int32_t>(FirstTokenOfResponse(static_cast<int32_t>(next))) - 1;
    return static_cast<int32_t>(TokenCount()) - 1;
}

std::string TCommandItem::GetResponse(int32_t resp) const {
    TLock lock(mutex_);
    if (resp < 0 || resp >= static_cast<int32_t>(responses_.size())) return {};
    return std::string(TokenAt(FirstTokenOfResponse(resp)));
}

int32_t TCommandItem::GetLastTokenOfResponse(int32_t resp) const {
    TLock lock(mutex_);
    if (resp < 0 || resp >= static_cast<int32_t>(responses_.size())) return -1;
    return LastTokenOfResponse(resp);
}

int32_t TCommandItem::GetResponseParamCount(int32_t resp) const {
    TLock lock(mutex_);
    int32_t r = ResolveResponseFromEnd(resp);
    if (r < 0) return -1;
    return LastTokenOfResponse(r) - static_cast<int32_t>(FirstTokenOfResponse(r));
}

std::string TCommandItem::GetResponseParam(int32_t resp, int32_t param) const {
    TLock lock(mutex_);
    int32_t r = ResolveResponseFromEnd(resp);
    if (r < 0) return {};
    auto first = static_cast<int32_t>(FirstTokenOfResponse(r));
    int32_t count = LastTokenOfResponse(r) - first + 1;
    if (param < 0) param += count;
    if (param < 0 || param >= count) return {};
    return std::string(TokenAt(static_cast<size_t>(first + param)));
}

std::string TCommandItem::GetQuotedResponseParam(int32_t resp, int32_t param) const {
    TLock lock(mutex_);
    if (resp < 0 || resp >= static_cast<int32_t>(responses_.size()) || param < 0) return {};
    auto first = static_cast<int32_t>(FirstTokenOfResponse(resp));
    if (param > LastTokenOfResponse(resp) - first) return {};
    return QuoteToken(TokenAt(static_cast<size_t>(first + param)));
}

int32_t TCommandItem::GetResponseAssignment(int32_t resp) const {
    TLock lock(mutex_);
    if (resp < 0 || resp >= static_cast<int32_t>(responses_.size())) return -1;
    return responseAssignment_[static_cast<size_t>(resp)];
}

std::string TCommandItem::GetResponseTag(int32_t resp) const {
    TLock lock(mutex_);
    if (resp < 0 || resp >= static_cast<int32_t>(responses_.size())) return {};
    int32_t c = responseAssignment_[static_cast<size_t>(resp)];
    if (c < 0) return {};
    return GetQuotedTagOf(c);
}

std::string TCommandItem::ResponseText(int32_t resp) const {
    std::string text;
    auto first = static_cast<size_t>(FirstTokenOfResponse(resp));
    auto last = static_cast<size_t>(LastTokenOfResponse(resp));
    for (size_t i = first; i <= last; ++i) {
        if (i > first) text.push_back(tokenSeparator_);
        text += QuoteToken(TokenAt(i));
    }
    text += kTerminator;
    return text;
}

std::string TCommandItem::GetResponseText(int32_t resp) const {
    TLock lock(mutex_);
    int32_t r = ResolveResponseFromEnd(resp);
    return r < 0 ? std::string() : ResponseText(r);
}

std::string TCommandItem::GetCommandResponses(int32_t cmd) const {
    TLock lock(mutex_);
    int32_t c = ResolveCommand(cmd);
    if (c < 0) return {};
    std::string text;
    for (size_t r = 0; r < responseAssignment_.size(); ++r)
        if (responseAssignment_[r] == c) text += ResponseText(static_cast<int32_t>(r));
    return text;
}

void TCommandItem::DeleteResponseUnlocked(int32_t resp) {
    const size_t total = responseTokens_.size();
    const auto r = static_cast<size_t>(resp);
    const uint32_t first = responses_.Get(r, total);
    const uint32_t end =
        r + 1 < responses_.size() ? responses_.Get(r + 1, total) : static_cast<uint32_t>(total);
    responses_.Erase(r, total);
    responseTokens_.erase(first, end - first);
    responseAssignment_.erase(r, 1);
}

bool TCommandItem::DeleteResponse(int32_t resp) {
    TLock lock(mutex_);
    int32_t r = ResolveResponseFromEnd(resp);
    if (r < 0) return false;
    DeleteResponseUnlocked(r);
    return true;
}

bool TCommandItem::DeleteCommandResponse(int32_t cmd) {
    TLock lock(mutex_);
    int32_t c = ResolveCommand(cmd);
    if (c < 0) return false;
    for (size_t r = 0; r < responseAssignment_.size(); ++r) {
        if (responseAssignment_[r] == c) {
            DeleteResponseUnlocked(static_cast<int32_t>(r));
            return true;
        }
    }
    return false;
}

// ---- command processors -------------------------------------------------------------------------------

void TCommandItem::SetCommandProcessor(std::string_view name, bool include) {
    TLock lock(mutex_);
    auto it = commandProcessors_.find(name);
    if (include) {
        if (it == commandProcessors_.end()) commandProcessors_.emplace(std::string(name), -1);
    } else if (it != commandProcessors_.end()) {
        commandProcessors_.erase(it);
    }
}

int32_t TCommandItem::GetCommandProcessorStatus(std::string_view name) const {
    TLock lock(mutex_);
    auto it = commandProcessors_.find(name);
    return it == commandProcessors_.end() ? -1 : it->second;
}

void TCommandItem::SetCommandProcessorStatus(std::string_view name, int32_t status) {
    TLock lock(mutex_);
    auto it = commandProcessors_.find(name);
    if (it != commandProcessors_.end()) it->second = status;
}

TStringIterator TCommandItem::GetCommandProcessors() const {
    TLock lock(mutex_);
    std::vector<std::string> names;
    names.reserve(commandProcessors_.size());
    for (const auto& entry : commandProcessors_)
        names.push_back(entry.first);
    return TStringIterator(std::move(names));
}

std::string TCommandItem::GetActiveCP() const {
    TLock lock(mutex_);
    return activeCP_;
}

void TCommandItem::SetActiveCP(std::string_view name) {
    TLock lock(mutex_);
    if (commandProcessors_.find(name) != commandProcessors_.end())
        activeCP_.assign(name);
    else
        activeCP_.clear();
}

std::string TCommandItem::GetOrigin() const {
    TLock lock(mutex_);
    return origin_;
}

void TCommandItem::SetOrigin(std::string_view origin) {
    TLock lock(mutex_);
    origin_.assign(origin);
}

// ---- JSON form ----------------------------------------------------------------------------------------

namespace {

void AppendNumber(std::string& out, int64_t value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

// The lists of an item as its JSON text carries them, in the memory given: a request's lists are short,
// and every request crosses between the hub and a processor twice.
struct TJsonItem {
    explicit TJsonItem(std::pmr::memory_resource* memory)
        : Commands(memory), Tags(memory), Responses(memory), Assignments(memory) {}

    uint32_t CommandID = 0;
    uint32_t ClientID = 0;
    uint32_t Flags = 0;
    int32_t CustomID = 0;
    // The tokens in front of the first response, and the rest.
    TTokenList Tokens;
    TTokenList ResponseTokens;
    std::pmr::vector<uint32_t> Commands;
    std::pmr::vector<std::string> Tags;
    std::pmr::vector<uint32_t> Responses;
    std::pmr::vector<int32_t> Assignments;
    std::map<std::string, int32_t, std::less<>> Processors;
    std::string ActiveCP;
    std::string Origin;
};

// Reads the text exactly as SaveToJson writes it, in one pass and without a tree: every request between
// the hub and a processor crosses this twice. Anything else (blanks, other member orders, other escapes,
// floats) makes it give up, and the general reader takes the text.
class TWrittenFormReader {
public:
    explicit TWrittenFormReader(std::string_view text) : text_(text) {}

    bool Read(TJsonItem& item) {
        uint64_t number = 0;
        if (!Take("{\"CommandID\":") || !Integer(number)) return false;
        item.CommandID = static_cast<uint32_t>(number);
        if (!Take(",\"ClientID\":") || !Integer(number)) return false;
        item.ClientID = static_cast<uint32_t>(number);
        if (!Take(",\"Flags\":") || !Integer(number)) return false;
        item.Flags = static_cast<uint32_t>(number);
        if (!Take(",\"CustomID\":") || !Integer(number)) return false;
        item.CustomID = static_cast<int32_t>(static_cast<uint32_t>(number));
        // The tokens are read once the start of the first response tells which of the two lists each goes to.
        if (!Take(",\"Token\":[")) return false;
        const size_t tokensAt = pos_;
        const size_t tokenCount = ScanStrings(tokensAt, 0)[1].Count;
        pos_ = tokensEnd_;
        if (!Take("]")) return false;
        if (!Take(",\"Commands\":") || !Numbers(item.Commands)) return false;
        if (!Take(",\"Tags\":") || !Strings(item.Tags)) return false;
        if (!Take(",\"Responses\":") || !Numbers(item.Responses)) return false;
        std::pmr::vector<uint32_t> assignments(item.Assignments.get_allocator().resource());
        if (!Take(",\"ResponseAssignment\":") || !Numbers(assignments)) return false;
        for (uint32_t assignment : assignments)
            item.Assignments.push_back(static_cast<int32_t>(assignment));
        if (!Take(",\"CommandProcessors\":[")) return false;
        if (!Take("]")) {
            do {
                std::string name;
                if (!Take("{\"Name\":") || !String(name) || !Take(",\"Status\":") || !Integer(number) ||
                    !Take("}"))
                    return false;
                item.Processors[std::move(name)] = static_cast<int32_t>(static_cast<uint32_t>(number));
            } while (Take(","));
            if (!Take("]")) return false;
        }
        if (!Take(",\"ActiveCP\":") || !String(item.ActiveCP)) return false;
        if (Take(",\"Origin\":") && !String(item.Origin)) return false;
        if (!Take("}") || pos_ != text_.size()) return false;
        const size_t split = item.Responses.empty() ? tokenCount : item.Responses.front();
        return split <= tokenCount && Tokens(tokensAt, tokenCount, split, item.Tokens, item.ResponseTokens);
    }

private:
    bool Take(std::string_view word) {
        if (text_.compare(pos_, word.size(), word) != 0) return false;
        pos_ += word.size();
        return true;
    }

    // An integer as the writer gives it: no leading zero, no sign but a minus, at most 19 digits. Its
    // low 64 bits, as the general reader's value would give them.
    bool Integer(uint64_t& value) {
        const bool negative = Take("-");
        const size_t start = pos_;
        value = 0;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9')
            value = value * 10 + static_cast<uint64_t>(text_[pos_++] - '0');
        const size_t digits = pos_ - start;
        if (digits == 0 || digits > 18 || (digits > 1 && text_[start] == '0')) return false;
        if (pos_ < text_.size() && (text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E'))
            return false;
        if (negative) value = 0 - value;
        return true;
    }

    bool String(std::string& value) {
        if (!Take("\"")) return false;
        value.clear();
        for (;;) {
            const size_t run = pos_;
            while (pos_ < text_.size() && text_[pos_] != '"' && text_[pos_] != '\\')
                ++pos_;
            value.append(text_.data() + run, pos_ - run);
            if (pos_ >= text_.size()) return false;
            if (text_[pos_++] == '"') return true;
            if (pos_ >= text_.size()) return false;
            const char escaped = text_[pos_++];
            if (escaped == '"' || escaped == '\\') {
                value.push_back(escaped);
                continue;
            }
            // \u00XX for a control byte is the only other escape the writer uses.
            if (escaped != 'u' || !Take("00") || text_.size() - pos_ < 2) return false;
            const int high = HexDigit(text_[pos_]);
            const int low = HexDigit(text_[pos_ + 1]);
            if (high < 0 || high > 1 || low < 0) return false;
            value.push_back(static_cast<char>(high * 16 + low));
            pos_ += 2;
        }
    }

    static int HexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool Strings(std::pmr::vector<std::string>& values) {
        if (!Take("[")) return false;
        if (Take("]")) return true;
        do {
            if (!String(values.emplace_back())) return false;
        } while (Take(","));
        return Take("]");
    }

    // The `count` strings of the list at `at`: the first `split` into `first`, the others into `rest`.
    // Counted first: a list grown one by one would hold up to twice the room of its strings, and a reply at
    // its cap has hundreds of thousands of them.
    bool Tokens(size_t at, size_t count, size_t split, TTokenList& first, TTokenList& rest) {
        const std::array<TSpan, 2> spans = ScanStrings(at, split);
        first.reserve(spans[0].Count, spans[0].Bytes);
        rest.reserve(spans[1].Count, spans[1].Bytes);
        pos_ = at;
        std::string value;
        for (size_t i = 0; i < count; ++i) {
            if (i > 0 && !Take(",")) return false;
            TTokenList& list = i < split ? first : rest;
            // Most tokens hold no escape: they go in straight from the text.
            size_t end = pos_ + 1;
            while (end < text_.size() && text_[end] != '"' && text_[end] != '\\')
                ++end;
            if (end < text_.size() && text_[end] == '"' && text_[pos_] == '"') {
                list.push_back(text_.substr(pos_ + 1, end - pos_ - 1));
                pos_ = end + 1;
            } else {
                if (!String(value)) return false;
                list.push_back(value);
            }
        }
        return true;
    }

    struct TSpan {
        size_t Count = 0;
        size_t Bytes = 0; // once read
    };
    // The strings of the list at `at`, the first `split` of them and the others; where they end goes to
    // tokensEnd_. The position stays.
    std::array<TSpan, 2> ScanStrings(size_t at, size_t split) {
        std::array<TSpan, 2> spans;
        size_t pos = at;
        tokensEnd_ = at;
        while (pos < text_.size() && text_[pos] == '"') {
            TSpan& span = spans[spans[0].Count < split ? 0 : 1];
            ++span.Count;
            for (++pos; pos < text_.size() && text_[pos] != '"'; ++pos, ++span.Bytes)
                if (text_[pos] == '\\') pos += text_.compare(pos + 1, 1, "u") == 0 ? 5 : 1;
            if (pos >= text_.size()) break;
            tokensEnd_ = ++pos;
            if (pos >= text_.size() || text_[pos] != ',') break;
            ++pos;
        }
        return spans;
    }

    bool Numbers(std::pmr::vector<uint32_t>& values) {
        if (!Take("[")) return false;
        if (Take("]")) return true;
        uint64_t number = 0;
        do {
            if (!Integer(number)) return false;
            values.push_back(static_cast<uint32_t>(number));
        } while (Take(","));
        return Take("]");
    }

    std::string_view text_;
    size_t pos_ = 0;
    size_t tokensEnd_ = 0;
};

// Any other JSON text, through the general reader: missing members read as empty, wrongly typed ones as
// empty or zero, and the first of duplicate members wins.
bool ReadGeneralForm(std::string_view text, TJsonItem& item) {
    std::optional<Json> parsed = ParseJsonText(text);
    if (!parsed || !parsed->is_object()) return false;
    const Json& json = *parsed;

    if (const Json* v = JsonMember(json, "CommandID")) item.CommandID = JsonUInt32(*v);
    if (const Json* v = JsonMember(json, "ClientID")) item.ClientID = JsonUInt32(*v);
    if (const Json* v = JsonMember(json, "Flags")) item.Flags = JsonUInt32(*v);
    if (const Json* v = JsonMember(json, "CustomID")) item.CustomID = static_cast<int32_t>(JsonUInt32(*v));

    auto forEach = [&](const char* name, auto&& add) {
        const Json* v = JsonMember(json, name);
        if (v && v->is_array())
            for (const Json& element : *v)
                add(element);
    };
    forEach("Token", [&](const Json& e) { item.Tokens.push_back(JsonString(e)); });
    forEach("Commands", [&](const Json& e) { item.Commands.push_back(JsonUInt32(e)); });
    forEach("Tags", [&](const Json& e) { item.Tags.push_back(JsonString(e)); });
    forEach("Responses", [&](const Json& e) { item.Responses.push_back(JsonUInt32(e)); });
    forEach("ResponseAssignment",
            [&](const Json& e) { item.Assignments.push_back(static_cast<int32_t>(JsonUInt32(e))); });
    forEach("CommandProcessors", [&](const Json& e) {
        if (!e.is_object()) return;
        const Json* name = JsonMember(e, "Name");
        if (!name) return;
        const Json* status = JsonMember(e, "Status");
        item.Processors[JsonString(*name)] = status ? static_cast<int32_t>(JsonUInt32(*status)) : -1;
    });
    if (const Json* v = JsonMember(json, "ActiveCP")) item.ActiveCP = JsonString(*v);
    if (const Json* v = JsonMember(json, "Origin")) item.Origin = JsonString(*v);
    const size_t split = item.Responses.empty() ? item.Tokens.size() : item.Responses.front();
    item.ResponseTokens = item.Tokens.SplitOff(std::min(split, item.Tokens.size()));
    return true;
}

// Starts that ascend strictly and lie within the tokens, with the responses behind every command's
// keyword: what the writer always produces.
bool ListsAreConsistent(size_t tokenCount, std::span<const uint32_t> commands,
                        std::span<const uint32_t> responses) {
    for (const std::span<const uint32_t> starts : {commands, responses})
        for (size_t i = 0; i < starts.size(); ++i)
            if (starts[i] >= tokenCount || (i > 0 && starts[i] <= starts[i - 1])) return false;
    return commands.empty() || responses.empty() || responses.front() > commands.back();
}

} // namespace

// Written directly rather than through a tree: the text is the one JsonToText gives for the object with
// these members in this order.
std::string TCommandItem::SaveToJson() const {
    TLock lock(mutex_);
    std::string out;
    // Room for the text without escapes, which are rare: a string takes its quotes and a comma, a number up
    // to ten digits and a comma. A long reply's text is then held once, not in room twice its size.
    size_t size = 200 + activeCP_.size() + origin_.size() +
                  11 * (commands_.size() + responses_.size() + responseAssignment_.size());
    for (size_t i = 0; i < requestTokens_.size(); ++i)
        size += requestTokens_[i].size() + 3;
    for (size_t i = 0; i < responseTokens_.size(); ++i)
        size += responseTokens_[i].size() + 3;
    for (size_t i = 0; i < tags_.size(); ++i)
        size += TagText(tags_[i]).size() + 3;
    for (const auto& processor : commandProcessors_)
        size += processor.first.size() + 32;
    out.reserve(size);

    auto appendNumbers = [&out](size_t count, auto&& at) {
        out.push_back('[');
        for (size_t i = 0; i < count; ++i) {
            if (i > 0) out.push_back(',');
            AppendNumber(out, at(i));
        }
        out.push_back(']');
    };
    out += "{\"CommandID\":";
    AppendNumber(out, commandID_.load(std::memory_order_acquire));
    out += ",\"ClientID\":";
    AppendNumber(out, clientID_.load(std::memory_order_acquire));
    out += ",\"Flags\":";
    AppendNumber(out, flags_.load(std::memory_order_acquire));
    out += ",\"CustomID\":";
    AppendNumber(out, customID_.load(std::memory_order_acquire));
    out += ",\"Token\":[";
    for (size_t i = 0; i < TokenCount(); ++i) {
        if (i > 0) out.push_back(',');
        AppendJsonString(out, TokenAt(i));
    }
    out += "],\"Commands\":";
    appendNumbers(commands_.size(),
                  [this](size_t i) { return FirstTokenOfCommand(static_cast<int32_t>(i)); });
    out += ",\"Tags\":[";
    for (size_t i = 0; i < tags_.size(); ++i) {
        if (i > 0) out.push_back(',');
        AppendJsonString(out, TagText(tags_[i]));
    }
    out += "],\"Responses\":";
    appendNumbers(responses_.size(),
                  [this](size_t i) { return FirstTokenOfResponse(static_cast<int32_t>(i)); });
    out += ",\"ResponseAssignment\":";
    appendNumbers(responseAssignment_.size(),
                  [this](size_t i) { return static_cast<uint32_t>(responseAssignment_[i]); });
    out += ",\"CommandProcessors\":[";
    bool first = true;
    for (const auto& [name, status] : commandProcessors_) {
        if (!first) out.push_back(',');
        first = false;
        out += "{\"Name\":";
        AppendJsonString(out, name);
        out += ",\"Status\":";
        AppendNumber(out, status);
        out.push_back('}');
    }
    out += "],\"ActiveCP\":";
    AppendJsonString(out, activeCP_);
    if (!origin_.empty()) {
        out += ",\"Origin\":";
        AppendJsonString(out, origin_);
    }
    out.push_back('}');
    return out;
}

void TCommandItem::LoadFromJson(std::string_view text) {
    TLock lock(mutex_);
    Clear();
    // Room for the lists of most requests, which then take no block of the heap each.
    std::array<std::byte, 1024> room;
    std::pmr::monotonic_buffer_resource memory(room.data(), room.size());
    TJsonItem item(&memory);
    if (!TWrittenFormReader(text).Read(item)) {
        item = TJsonItem(&memory);
        if (!ReadGeneralForm(text, item)) return;
    }
    // The item's operations rely on these lists agreeing; a text that breaks them is refused whole.
    const size_t split = item.Tokens.size();
    if (!ListsAreConsistent(split + item.ResponseTokens.size(), item.Commands, item.Responses)) return;

    commandID_.store(item.CommandID, std::memory_order_release);
    clientID_.store(item.ClientID, std::memory_order_release);
    flags_.store(item.Flags, std::memory_order_release);
    customID_.store(item.CustomID, std::memory_order_release);
    commandProcessors_ = std::move(item.Processors);
    activeCP_ = std::move(item.ActiveCP);
    origin_ = std::move(item.Origin);
    requestTokens_ = std::move(item.Tokens);
    responseTokens_ = std::move(item.ResponseTokens);
    for (uint32_t start : item.Commands)
        commands_.PushBack(start, requestTokens_.size());
    for (uint32_t start : item.Responses)
        responses_.PushBack(static_cast<uint32_t>(start - split), responseTokens_.size());
    item.Tags.resize(item.Commands.size());
    for (std::string& tag : item.Tags)
        tags_.push_back(SharedTag(tag));
    item.Assignments.resize(item.Responses.size(), -1);
    for (int32_t assignment : item.Assignments)
        responseAssignment_.push_back(assignment);
}

} // namespace tolvane
