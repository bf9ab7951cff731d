#include "model/RandomColor.h"

#include "base/Numbers.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tolvane {

namespace {

constexpr double kAcceptAll = 250.0; // the distance a candidate must exceed while the palette is small
constexpr double kNoColor = 65535.0; // the distance to an empty palette

int16_t Channel(double value) {
    return static_cast<int16_t>(RoundHalfEven(value));
}

// How different two colours look: the sum of the channel differences, except that for colours of similar
// brightness whose channels all shift alike the brightness and unevenness of the shift count instead.
double Distance(const TRandomColor::TRGB& e, const TRandomColor::TRGB& c) {
    const int dR = std::abs(e.R - c.R);
    const int dG = std::abs(e.G - c.G);
    const int dB = std::abs(e.B - c.B);
    const int d = dR + dG + dB;
    const int l = std::abs((e.R + e.G + e.B) - (c.R + c.G + c.B));
    const int s = std::max({dR, dG, dB}) - std::min({dR, dG, dB});
    const double q = 50.0 / (1 + l) * 75.0 / (1 + s);
    return q <= 1 ? d : std::min(d, l + s);
}

} // namespace

TRandomColor::TRandomColor(uint16_t count, TRandomSource& random) : random_(&random) {
    lastChannel_ = static_cast<int>(std::floor(3 * random_->RandomFloat()));
    Generate(count);
}

int TRandomColor::RandomWeight() {
    return static_cast<int>(std::floor(random_->RandomFloat() * 210 + 300));
}

void TRandomColor::Generate(uint16_t count) {
    targetCount_ = static_cast<uint16_t>(count + colors_.size());
    for (uint16_t i = 0; i < count; ++i)
        colors_.push_back(NewColor());
}

uint16_t TRandomColor::GetCount() const {
    return static_cast<uint16_t>(colors_.size());
}

void TRandomColor::SetCount(uint16_t count) {
    if (colors_.size() > count)
        colors_.resize(count);
    else if (colors_.size() < count)
        Generate(static_cast<uint16_t>(count - colors_.size()));
}

uint32_t TRandomColor::GetColor(uint16_t index) const {
    if (index >= colors_.size()) return 0;
    const TRGB& c = colors_[index];
    return (static_cast<uint32_t>(c.R) & 0xFF) | (static_cast<uint32_t>(c.G) & 0xFF) << 8 |
           (static_cast<uint32_t>(c.B) & 0xFF) << 16;
}

void TRandomColor::SetColor(uint16_t index, uint32_t color) {
    if (index >= colors_.size()) return;
    colors_[index] = TRGB{static_cast<int16_t>(color & 0xFF), static_cast<int16_t>((color >> 8) & 0xFF),
                          static_cast<int16_t>((color >> 16) & 0xFF)};
}

void TRandomColor::AddColor(uint32_t color) {
    colors_.push_back(TRGB{});
    SetColor(static_cast<uint16_t>(colors_.size() - 1), color);
}

TRandomColor::TRGB TRandomColor::NewColor() {
    const int brightness = RandomWeight();
    double w[3];
    for (double& weight : w)
        weight = RandomWeight();
    // Damp one channel, usually one of the two after the last damped one, and boost green or blue.
    const int damped = static_cast<int>(std::floor(random_->RandomFloat() * 2.3 + lastChannel_ + 1)) % 3;
    const int boosted = static_cast<int>(std::floor(random_->RandomFloat() * 2 + 1)) % 3;
    const double factor = 1 + random_->RandomFloat();
    lastChannel_ = damped;
    w[damped] = std::floor(w[damped] * 0.0625);
    w[boosted] = std::ceil(factor * w[boosted]);
    const double sum = w[0] + w[1] + w[2];
    TRGB c{Channel(brightness * w[0] / sum), Channel(brightness * w[1] / sum),
           Channel(brightness * w[2] / sum)};
    c = SpreadColor(c);
    const int largest = std::max({c.R, c.G, c.B});
    if (largest > 255) {
        c.R = Channel(c.R * 255.0 / largest);
        c.G = Channel(c.G * 255.0 / largest);
        c.B = Channel(c.B * 255.0 / largest);
    }
    return c;
}

double TRandomColor::Threshold() const {
    // Palettes filled to more than 64 colours accept ever closer colours as they fill up.
    if (targetCount_ == 0) return kAcceptAll;
    const double x =
        static_cast<double>(colors_.size()) / targetCount_ * (static_cast<int>(targetCount_) - 64);
    return kAcceptAll - 25 * std::max(x, 0.0);
}

TRandomColor::TRGB TRandomColor::SpreadColor(TRGB candidate) {
    const double threshold = Threshold();
    while (candidates_.size() < kMaxAttempts) {
        double nearest = kNoColor;
        for (const TRGB& e : colors_)
            nearest = std::min(nearest, Distance(e, candidate));
        if (nearest > threshold) {
            scores_.clear();
            candidates_.clear();
            return candidate;
        }
        scores_.push_back(nearest);
        candidates_.push_back(candidate);
        candidate = RotateHue(kHueStep, candidate);
    }
    // No attempt was far enough: take the one that came farthest (the first on ties).
    const auto best = std::max_element(scores_.begin(), scores_.end()) - scores_.begin();
    const TRGB result = candidates_[static_cast<size_t>(best)];
    scores_.clear();
    candidates_.clear();
    return result;
}

TRandomColor::TRGB TRandomColor::RotateHue(int16_t angle, TRGB color) {
    const int largest = std::max({color.R, color.G, color.B});
    const int smallest = std::min({color.R, color.G, color.B});
    const double chroma = largest - smallest;
    if (chroma == 0) return color; // a grey has no hue
    double hue;
    if (color.R == largest)
        hue = 60 * (color.G - color.B) / chroma;
    else if (color.G == largest)
        hue = 60 * ((color.B - color.R) / chroma + 2);
    else
        hue = 60 * ((color.R - color.G) / chroma + 4);
    hue = RoundHalfEven(hue) + angle % 360;
    // Any turn, also a large negative one, lands within 0-360.
    if (hue > 360) hue -= 360;
    while (hue < 0)
        hue += 360;
    const double x = chroma * (1 - std::fabs(std::fmod(hue / 60, 2) - 1));
    double r, g, b;
    if (hue < 60) {
        r = chroma, g = x, b = 0;
    } else if (hue < 120) {
        r = x, g = chroma, b = 0;
    } else if (hue < 180) {
        r = 0, g = chroma, b = x;
    } else if (hue < 240) {
        r = 0, g = x, b = chroma;
    } else if (hue < 300) {
        r = x, g = 0, b = chroma;
    } else {
        r = chroma, g = 0, b = x;
    }
    return TRGB{Channel(r + smallest), Channel(g + smallest), Channel(b + smallest)};
}

} // namespace tolvane
