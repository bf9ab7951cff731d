#pragma once
// The injectable random source: the system's getrandom(2) by default, a scripted one for tests.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tolvane {

class TRandomSource {
public:
    virtual ~TRandomSource() = default;
    // A uniform number in [0, range); range 0 throws tolvane::Error.
    virtual uint32_t Random(uint32_t range) = 0;
    // A uniform float in [0, 1).
    virtual double RandomFloat() = 0;
};

// Reads getrandom(2), retrying on EINTR and short reads; a failed read throws, never yields 0.
class TSystemRandom : public TRandomSource {
public:
    uint32_t Random(uint32_t range) override;
    double RandomFloat() override;
    static void Fill(void* buffer, size_t size);
};

// Yields the given numbers in turn (each taken modulo the range; floats as value / 2^32), then starts over.
class TScriptedRandom : public TRandomSource {
public:
    explicit TScriptedRandom(std::vector<uint32_t> values);
    uint32_t Random(uint32_t range) override;
    double RandomFloat() override;
    size_t Draws() const;

private:
    uint32_t next();
    mutable std::mutex mutex_;
    std::vector<uint32_t> values_;
    size_t position_ = 0;
    size_t draws_ = 0;
};

// The process-wide system source (getrandom is safe on any thread).
TRandomSource& SystemRandom();

} // namespace tolvane
