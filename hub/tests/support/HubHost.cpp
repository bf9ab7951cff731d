/*
 * Loads the hub and the test processors with dlopen, records what the hub passes to its host
 * callbacks, and runs the hub's start and stop around a test. The callbacks are static functions
 * without a context argument, so they find the recorder through one process-wide pointer. Each
 * stores its data under the recorder's mutex and signals `changed_`, which the waiting helpers
 * sleep on. The fixture starts the hub before registering callbacks, and on the way out frees held
 * workers before shutting it down.
 */
#include "HubHost.h"

#include "base/Plugin.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <unistd.h>

namespace tolvane::testing {

namespace {

// Atomic because a callback may read it on a hub worker thread while the test thread sets or
// clears it. There is room for one recorder: constructing a second redirects the callbacks to it.
std::atomic<TRecordingHost*> gHost{nullptr};

void* OpenLibrary(const std::string& file) {
    const std::string path = BinFolder() + "/" + file;
    // RTLD_NOW makes an unresolved function fail here instead of at its first call. RTLD_LOCAL
    // keeps the exports apart, since the hub and the processors both define names such as
    // TESSELCP_INIT.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) throw std::runtime_error("cannot load " + path + ": " + dlerror());
    return handle;
}

// F is the type of the struct member being filled. dlsym knows nothing of signatures, so a member
// that differs from the exported function still binds and goes wrong only when called.
template <class F>
F Bind(void* handle, const char* name) {
    void* address = dlsym(handle, name);
    if (!address) throw std::runtime_error(std::string("missing export ") + name);
    return reinterpret_cast<F>(address);
}

} // namespace

std::string NewTempFolder(const std::string& prefix) {
    const char* tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR means /tmp, so the prefix "hubtest" gives "/tmp/hubtest.XXXXXX".
    // mkdtemp replaces the X's in place, which is why the same string then holds the real folder
    // name.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + ".XXXXXX";
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

std::string BinFolder() {
    if (const char* dir = std::getenv("TOLVANE_BIN_DIR"); dir && *dir) return dir;
    return TOLVANE_DEFAULT_BIN_DIR;
}

const THubExports& THubExports::Get() {
    // Initialised once, even with several threads calling. If loading or binding throws, nothing
    // is kept and the next call tries again.
    static const THubExports exports = [] {
        // Kept loaded for the whole program, as a host keeps it while it runs.
        void* handle = OpenLibrary("libhubcp.so");
        THubExports e{};
        e.Init = Bind<decltype(e.Init)>(handle, "TESSELCP_INIT");
        e.Done = Bind<decltype(e.Done)>(handle, "TESSELCP_DONE");
        e.AddRequest = Bind<decltype(e.AddRequest)>(handle, "TESSELCP_ADDREQUEST");
        e.RegisterCallback = Bind<decltype(e.RegisterCallback)>(handle, "TESSELCP_REGISTERCALLBACK");
        e.RegisterClient = Bind<decltype(e.RegisterClient)>(handle, "TESSELCP_REGISTERCLIENT");
        return e;
    }();
    return exports;
}

const TTestProcessor& TTestProcessor::Get(const std::string& name) {
    static std::mutex mutex;
    static std::map<std::string, TTestProcessor> processors;
    // Held through lookup and loading, so two threads cannot both add a processor. The returned
    // reference outlives the lock because map entries don't move and none is erased.
    std::lock_guard lock(mutex);
    auto it = processors.find(name);
    if (it != processors.end()) return it->second;
    // The same file as the hub loads (beside the test program), so the same module and the same state.
    const std::string path = ProgramFolder() + "/lib" + name + ".so";
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) throw std::runtime_error("cannot load " + path + ": " + dlerror());
    TTestProcessor p{};
    p.Reset = Bind<decltype(p.Reset)>(handle, "TESTCP_RESET");
    p.SetInitResult = Bind<decltype(p.SetInitResult)>(handle, "TESTCP_SETINITRESULT");
    p.Counter = Bind<decltype(p.Counter)>(handle, "TESTCP_COUNTER");
    p.LastInitRaw = Bind<decltype(p.LastInitRaw)>(handle, "TESTCP_LASTINIT");
    p.Release = Bind<decltype(p.Release)>(handle, "TESTCP_RELEASE");
    return processors.emplace(name, p).first->second;
}

std::string TTestProcessor::LastInit() const {
    // Asked without a buffer, the library returns the length plus one for the terminator. The
    // second call returns the characters copied, which trims that extra place: for "ab", 3 and
    // then 2. A longer record arriving between the calls is cut to the first size.
    std::string text(static_cast<size_t>(LastInitRaw(nullptr, 0)), '\0');
    text.resize(static_cast<size_t>(LastInitRaw(text.data(), static_cast<int32_t>(text.size()))));
    return text;
}

// ---- recording host -----------------------------------------------------------------------------------

TRecordingHost::TRecordingHost() {
    gHost.store(this);
}

TRecordingHost::~TRecordingHost() {
    // Wakes a send still held in OnSend before the pointer is cleared.
    Release();
    gHost.store(nullptr);
}

void TRecordingHost::RegisterCallbacks() const {
    const THubExports& hub = THubExports::Get();
    hub.RegisterCallback(hcSendText, &OnSend);
    hub.RegisterCallback(hcCloseClient, &OnClose);
    hub.RegisterCallback(hcTerminated, &OnTerminated);
    hub.RegisterCallback(hcLog, &OnLog);
    hub.RegisterCallback(hcListen, &OnListen);
}

std::vector<std::string> TRecordingHost::Texts(TClientID clientID) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    for (const auto& [id, text] : texts_)
        if (id == clientID) texts.push_back(text);
    return texts;
}

std::vector<TClientID> TRecordingHost::Recipients() const {
    std::lock_guard lock(mutex_);
    std::vector<TClientID> recipients;
    for (const auto& [id, text] : texts_)
        recipients.push_back(id);
    return recipients;
}

std::vector<std::string> TRecordingHost::WaitTexts(TClientID clientID, size_t count) const {
    // The result is ignored: at the timeout the caller gets the texts there are and must check the
    // count. The lambda reads `texts_` directly because WaitUntil evaluates it under the lock.
    WaitUntil([&] {
        size_t n = 0;
        for (const auto& entry : texts_)
            n += entry.first == clientID ? 1 : 0;
        return n >= count;
    });
    return Texts(clientID);
}

std::vector<TClientID> TRecordingHost::Closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

int32_t TRecordingHost::Terminated() const {
    std::lock_guard lock(mutex_);
    return terminated_;
}

std::vector<std::pair<std::string, int32_t>> TRecordingHost::Logs() const {
    std::lock_guard lock(mutex_);
    return logs_;
}

std::vector<int32_t> TRecordingHost::Listens() const {
    std::lock_guard lock(mutex_);
    return listens_;
}

bool TRecordingHost::WaitUntil(const std::function<bool()>& condition) const {
    std::unique_lock lock(mutex_);
    // A condition that already holds returns at once. It must not wait itself: an inner wait would
    // give up just one level of the recursive lock, and no callback could add the record it waits
    // for.
    return changed_.wait_for(lock, kTimeout, condition);
}

// One client is held at a time. A second call changes whose later texts wait, but a send already
// waiting stays until Release, as it checks `holding_` alone.
void TRecordingHost::HoldTextsTo(TClientID clientID) {
    std::lock_guard lock(mutex_);
    heldClient_ = clientID;
    holding_ = true;
}

void TRecordingHost::Release() {
    {
        // Changed under the lock, so a sender cannot test the flag, miss the notification and then
        // sleep until its timeout.
        std::lock_guard lock(mutex_);
        holding_ = false;
    }
    changed_.notify_all();
}

int32_t TRecordingHost::OnSend(int32_t argCount, const intptr_t* args) {
    TRecordingHost* host = gHost.load();
    if (!host || argCount != 3) return 0;
    const auto clientID = static_cast<TClientID>(args[0]);
    // Built from pointer and length, so it doesn't rely on a terminator, and copied because the
    // record outlives the call.
    std::string text(reinterpret_cast<const char*>(args[1]), static_cast<size_t>(args[2]));
    std::unique_lock lock(host->mutex_);
    // Recorded before any hold, so a test can wait for the text and then know that its sender is
    // stuck. The wait below gives up the lock, letting other callbacks go on recording.
    host->texts_.emplace_back(clientID, std::move(text));
    host->changed_.notify_all();
    if (host->holding_ && clientID == host->heldClient_)
        host->changed_.wait_for(lock, kTimeout, [host] { return !host->holding_; });
    return 0;
}

int32_t TRecordingHost::OnClose(int32_t argCount, const intptr_t* args) {
    TRecordingHost* host = gHost.load();
    if (!host || argCount != 1) return 0;
    std::lock_guard lock(host->mutex_);
    host->closed_.push_back(static_cast<TClientID>(args[0]));
    host->changed_.notify_all();
    return 0;
}

int32_t TRecordingHost::OnTerminated(int32_t argCount, const intptr_t*) {
    TRecordingHost* host = gHost.load();
    if (!host || argCount != 0) return 0;
    std::lock_guard lock(host->mutex_);
    ++host->terminated_;
    host->changed_.notify_all();
    return 0;
}

int32_t TRecordingHost::OnLog(int32_t argCount, const intptr_t* args) {
    TRecordingHost* host = gHost.load();
    if (!host || argCount != 3) return 0;
    std::string text(reinterpret_cast<const char*>(args[0]), static_cast<size_t>(args[1]));
    std::lock_guard lock(host->mutex_);
    host->logs_.emplace_back(std::move(text), static_cast<int32_t>(args[2]));
    host->changed_.notify_all();
    return 0;
}

int32_t TRecordingHost::OnListen(int32_t argCount, const intptr_t* args) {
    TRecordingHost* host = gHost.load();
    if (!host || argCount != 1) return 0;
    std::lock_guard lock(host->mutex_);
    host->listens_.push_back(static_cast<int32_t>(args[0]));
    host->changed_.notify_all();
    return 0;
}

// ---- fixture ------------------------------------------------------------------------------------------

void HubTest::SetUp() {
    dataHome_ = NewTempFolder("hubtest");
    // A failed assertion skips the test body but not TearDown, where `initialised_` still being
    // false keeps Done from being called.
    ASSERT_FALSE(dataHome_.empty());
    // The hub's default data folder lands in this test's own folder.
    setenv("XDG_DATA_HOME", dataHome_.c_str(), 1);
    // The library stays loaded between tests, so its counters, client sets and release flag would
    // carry over. Without clearing that flag, HOLD would answer at once after an earlier TearDown.
    // The reference count is left as it is.
    TTestProcessor::Get("testcp").Reset();
    TTestProcessor::Get("othercp").Reset();
    ASSERT_EQ(Hub().Init(), 0);
    initialised_ = true;
    host_.RegisterCallbacks();
}

void HubTest::TearDown() {
    // Otherwise a worker held in OnSend stays there until its timeout.
    host_.Release();
    // A worker waiting in a HOLD command would keep the shutdown waiting.
    TTestProcessor::Get("testcp").Release();
    Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(dataHome_, ignored);
}

void HubTest::Shutdown() {
    if (!initialised_) return;
    // Cleared first, so a test may call Shutdown itself and TearDown won't call Done again.
    initialised_ = false;
    EXPECT_EQ(Hub().Done(), 0);
}

// A failed ASSERT returns from this helper alone. The caller carries on, so Ask would still wait
// out its timeout.
void HubTest::Send(TClientID clientID, const std::string& line, int32_t flags) const {
    ASSERT_EQ(Hub().AddRequest(static_cast<int32_t>(clientID), line.c_str(), flags), 0);
}

void HubTest::Connect(TClientID clientID) const {
    ASSERT_EQ(Hub().RegisterClient(static_cast<int32_t>(clientID), -1, "127.0.0.1"), 0);
}

void HubTest::Disconnect(TClientID clientID) const {
    ASSERT_EQ(Hub().RegisterClient(static_cast<int32_t>(clientID), 0, nullptr), 0);
}

std::vector<std::string> HubTest::Ask(TClientID clientID, const std::string& line, size_t count) const {
    // Counted before sending, so older texts aren't taken for the answer. With 3 texts present and
    // `count` 1, it waits for 4 and drops the first 3. Further texts that have arrived by then are
    // returned too.
    const size_t before = host_.Texts(clientID).size();
    Send(clientID, line);
    std::vector<std::string> texts = host_.WaitTexts(clientID, before + count);
    EXPECT_GE(texts.size(), before + count) << "no answer to " << line;
    texts.erase(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(std::min(before, texts.size())));
    return texts;
}

void HubTest::StartServer(int threads, bool requireAuth) const {
    // Sent as client 0, where the answer is also expected. The whole list is compared, so an extra
    // text fails the test as a missing one does.
    const std::string line = "INIT CP \"\" BASEDIR \"" + dataHome_ + "\" DATADIR \"" + dataHome_ +
                             "\" REQUIREAUTH " + (requireAuth ? "1" : "0") + " THREADS " +
                             std::to_string(threads) + ";";
    EXPECT_EQ(Ask(0, line), std::vector<std::string>{"INIT \"\";OK;"});
}

void HubTest::Use(TClientID clientID, const std::string& processor) const {
    // The start line is queued before OK is sent, so with several workers its answer may come first.
    std::vector<std::string> texts = Ask(clientID, "USE " + processor, 2);
    // Sorting makes the arrival order irrelevant: "INIT testcp;" comes before "OK;" either way.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"INIT " + processor + ";", "OK;"}));
}

} // namespace tolvane::testing
