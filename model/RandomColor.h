#pragma once
// A palette of player colours, each new one drawn at random as far as possible from those already in it.

#include "base/Random.h"

#include <cstdint>
#include <vector>

namespace tolvane {

// Colours leave as 0x00BBGGRR (red in the lowest byte). No lock of its own: the owner calls it under its
// own lock. Each palette draws from the source it is given, never from shared process state.
class TRandomColor {
public:
    // Channels of a finished colour lie in 0-255; a candidate may exceed 255 while it is drawn.
    struct TRGB {
        int16_t R = 0;
        int16_t G = 0;
        int16_t B = 0;
        friend bool operator==(const TRGB&, const TRGB&) = default;
    };

    // Draws `count` colours. The source must outlive the palette.
    explicit TRandomColor(uint16_t count, TRandomSource& random = SystemRandom());
    virtual ~TRandomColor() = default;
    TRandomColor(const TRandomColor&) = delete;
    TRandomColor& operator=(const TRandomColor&) = delete;

    // Appends `count` new colours, the palette being filled to its present size plus `count`.
    void Generate(uint16_t count);
    uint16_t GetCount() const;
    // Drops colours from the end, or draws the missing ones.
    void SetCount(uint16_t count);
    // 0 when the index is out of range.
    uint32_t GetColor(uint16_t index) const;
    // Ignored when the index is out of range.
    void SetColor(uint16_t index, uint32_t color);
    // Appends a colour chosen elsewhere, drawing none: a palette of colours already taken costs no draws.
    void AddColor(uint32_t color);
    TRGB NewColor();
    // The colour with its hue turned by `angle` degrees; its largest and smallest channels stay.
    static TRGB RotateHue(int16_t angle, TRGB color);

private:
    // Attempts scored before the farthest one is taken.
    static constexpr size_t kMaxAttempts = 24;
    static constexpr int kHueStep = 15;

    int RandomWeight();
    // Turns the candidate in hue steps until it is far enough from every palette colour.
    TRGB SpreadColor(TRGB candidate);
    double Threshold() const;

    TRandomSource* random_;
    std::vector<TRGB> colors_;
    std::vector<double> scores_;   // distances of the rejected attempts of the colour being drawn
    std::vector<TRGB> candidates_; // those attempts, parallel to scores_
    uint16_t targetCount_ = 0;
    int lastChannel_ = 0; // the channel the previous colour damped
};

} // namespace tolvane
