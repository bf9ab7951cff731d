/*
 * Supplies random numbers from the kernel, or from a fixed list that repeats. TSystemRandom keeps
 * no state and builds both kinds of number on Fill; TScriptedRandom draws both through next, under
 * a mutex, so they share one position.
 */
#include "base/Random.h"

#include "base/Error.h"

#include <cerrno>
#include <cstring>
#include <sys/random.h>

namespace tolvane {

namespace {

[[noreturn]] void ZeroRange() {
    throw Error("Random range must not be 0");
}

} // namespace

void TSystemRandom::Fill(void* buffer, size_t size) {
    auto* out = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        const ssize_t got = getrandom(out, size, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw Error(std::string("Reading random bytes failed: ") + std::strerror(errno));
        }
        out += got;
        size -= static_cast<size_t>(got);
    }
}

uint32_t TSystemRandom::Random(uint32_t range) {
    if (range == 0) ZeroRange();
    // Draws at or above the largest multiple of range would favour the low results: draw again.
    const uint32_t limit = static_cast<uint32_t>(0x100000000ULL - 0x100000000ULL % range);
    for (;;) {
        uint32_t x;
        Fill(&x, sizeof x);
        // A limit of 0 is 2^32 cut to 32 bits: range divides it evenly and no draw is refused. For
        // range 10 the limit is 4294967290, so the top six values are drawn again.
        if (limit == 0 || x < limit) return x % range;
    }
}

double TSystemRandom::RandomFloat() {
    uint64_t x;
    Fill(&x, sizeof x);
    // Keeps the top 53 bits, as many as a double holds exactly, so the result cannot round up to
    // 1.
    return static_cast<double>(x >> 11) * 0x1.0p-53;
}

TScriptedRandom::TScriptedRandom(std::vector<uint32_t> values) : values_(std::move(values)) {
    // next would index an empty list and divide by its size.
    if (values_.empty()) throw Error("A scripted random source needs at least one value");
}

uint32_t TScriptedRandom::next() {
    std::lock_guard lock(mutex_);
    const uint32_t value = values_[position_];
    position_ = (position_ + 1) % values_.size();
    ++draws_;
    return value;
}

uint32_t TScriptedRandom::Random(uint32_t range) {
    // Checked before next, so a refused call uses up no value.
    if (range == 0) ZeroRange();
    return next() % range;
}

double TScriptedRandom::RandomFloat() {
    return static_cast<double>(next()) / 4294967296.0;
}

size_t TScriptedRandom::Draws() const {
    std::lock_guard lock(mutex_);
    return draws_;
}

TRandomSource& SystemRandom() {
    static TSystemRandom source;
    return source;
}

} // namespace tolvane
