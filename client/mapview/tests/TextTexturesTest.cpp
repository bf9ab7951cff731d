// The bounds on the memory of text textures; drawing needs an X display (./dev test runs under xvfb-run).

#include "client/mapview/TextTextures.h"

#include "MapViewFixture.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <GL/gl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tolvane {
namespace {

using testing::WaitFor;

class TextTexturesTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_GL_DISPLAY();
        control = std::make_unique<TMapControl>();
        control->resize(800, 600);
        control->show();
        ASSERT_TRUE(WaitFor([&] { return control->isValid() && control->context() != nullptr; }))
            << "no GL context for the map control";
        control->makeCurrent();
    }
    void TearDown() override {
        if (control != nullptr && control->context() != nullptr) {
            control->makeCurrent();
            texts.Clear();
            control->doneCurrent();
        }
        control.reset();
    }

    struct TInk {
        int Width = 0;
        int Height = 0;
    };
    // The text drawn alone in the middle of a white frame, top row first.
    QImage DrawnFrame(const QString& text, int pixelSize) {
        const int w = control->width();
        const int h = control->height();
        glViewport(0, 0, w, h);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, w, h, 0, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_DEPTH_TEST);
        glClearColor(1, 1, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        texts.DrawCentered(text, pixelSize, Qt::black, w / 2.0, h / 2.0);
        QImage frame(w, h, QImage::Format_RGBA8888);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, frame.bits());
        return frame.mirrored(false, true);
    }
    // The extent of the dark pixels of the text drawn alone in the middle of a white frame.
    TInk DrawnInk(const QString& text, int pixelSize) {
        const QImage frame = DrawnFrame(text, pixelSize);
        int left = frame.width(), right = -1, low = frame.height(), high = -1;
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width(); ++x)
                if (qRed(frame.pixel(x, y)) < 128) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    low = std::min(low, y);
                    high = std::max(high, y);
                }
        if (right < 0) return {};
        return {right - left + 1, high - low + 1};
    }
    // How many of the small GL names are live textures; the GL names here are small integers.
    static int LiveTextures() {
        int count = 0;
        for (GLuint name = 1; name < (1U << 16); ++name)
            if (glIsTexture(name) == GL_TRUE) ++count;
        return count;
    }

    std::unique_ptr<TMapControl> control;
    TTextTextures texts;
};

// A text at its own size lands on whole pixels: the frame shows the text's picture pixel for pixel,
// whether its width and height are odd or even, not a picture smeared over two pixels.
TEST_F(TextTexturesTest, TextsAtTheirOwnSizeAreDrawnPixelForPixel) {
    const std::pair<const char*, int> cases[] = {{"12/34", 13}, {"AB", 14}, {"Fjord", 20}, {"W", 11}};
    bool oddWidth = false, oddHeight = false;
    for (const auto& [text, size] : cases) {
        SCOPED_TRACE(std::string(text) + " at " + std::to_string(size));
        // The text's picture over white, as the cache paints it.
        const QFont font = TTextTextures::MapFont(size);
        const QFontMetricsF metrics(font);
        const int w = static_cast<int>(std::ceil(metrics.horizontalAdvance(text))) + 2;
        const int h = static_cast<int>(std::ceil(metrics.height())) + 2;
        oddWidth = oddWidth || w % 2 == 1;
        oddHeight = oddHeight || h % 2 == 1;
        QImage picture(w, h, QImage::Format_ARGB32);
        picture.fill(Qt::white);
        {
            QPainter painter(&picture);
            painter.setRenderHint(QPainter::TextAntialiasing);
            painter.setFont(font);
            painter.setPen(Qt::black);
            painter.drawText(QRectF(0, 0, w, h), Qt::AlignCenter, text);
        }
        const QImage frame = DrawnFrame(text, size);
        // Somewhere within a pixel of the centred place the frame holds the picture exactly.
        int worst = 256;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int left = (frame.width() - w) / 2 + dx;
                const int top = (frame.height() - h) / 2 + dy;
                int difference = 0;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        difference = std::max(difference, std::abs(qRed(frame.pixel(left + x, top + y)) -
                                                                   qRed(picture.pixel(x, y))));
                worst = std::min(worst, difference);
            }
        EXPECT_LE(worst, 2);
    }
    EXPECT_TRUE(oddWidth && oddHeight) << "the cases must include odd sizes";
}

// A text wider than the context's largest texture is left out: drawn, its failed texture showed a bar
// of the current colour. It is not painted again for every frame either.
TEST_F(TextTexturesTest, ATextWiderThanTheLargestTextureIsLeftOut) {
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    ASSERT_GT(largest, 0);
    const QString wide(largest / 4 + 8, QChar('W'));
    ASSERT_GT(TTextTextures::TextWidth(wide, 20), largest);
    glColor3f(0.0F, 0.0F, 1.0F);
    const QImage frame = DrawnFrame(wide, 20);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            ASSERT_EQ(frame.pixel(x, y), qRgba(255, 255, 255, 255)) << x << "," << y;
    EXPECT_EQ(1U, texts.Count());
    (void)DrawnFrame(wide, 20);
    EXPECT_EQ(1U, texts.Count());
}

// Texts larger than the cap share the capped texture, drawn scaled up to their own size.
TEST_F(TextTexturesTest, LargeTextsShareOneCappedTextureScaledToTheirSize) {
    const TInk capped = DrawnInk("8", TTextTextures::MaxTexturePixelSize);
    ASSERT_GT(capped.Width, 20);
    ASSERT_GT(capped.Height, 20);
    EXPECT_EQ(1U, texts.Count());
    for (const int size : {384, 512}) {
        SCOPED_TRACE(size);
        const TInk ink = DrawnInk("8", size);
        const double f = static_cast<double>(size) / TTextTextures::MaxTexturePixelSize;
        EXPECT_NEAR(capped.Width * f, ink.Width, 4.0);
        EXPECT_NEAR(capped.Height * f, ink.Height, 4.0);
        EXPECT_EQ(1U, texts.Count()) << "no texture of its own";
    }
    (void)DrawnInk("8", 100000);
    EXPECT_EQ(1U, texts.Count());
    (void)DrawnInk("8", 100);
    EXPECT_EQ(2U, texts.Count()) << "a text below the cap has a texture of its size";
}

// The cache holds at most MaxEntries texts; the next new one starts it afresh and frees the textures of
// the others. A text already held does not count as new.
TEST_F(TextTexturesTest, BeyondItsLimitTheCacheStartsAfreshAndFreesItsTextures) {
    const int before = LiveTextures();
    for (std::size_t k = 0; k < TTextTextures::MaxEntries; ++k)
        texts.DrawCentered(QString::number(k), 8, Qt::black, 10.0, 10.0);
    ASSERT_EQ(TTextTextures::MaxEntries, texts.Count());
    ASSERT_EQ(before + static_cast<int>(TTextTextures::MaxEntries), LiveTextures());
    texts.DrawCentered("0", 8, Qt::black, 10.0, 10.0);
    EXPECT_EQ(TTextTextures::MaxEntries, texts.Count()) << "already held";
    texts.DrawCentered("new", 8, Qt::black, 10.0, 10.0);
    EXPECT_EQ(1U, texts.Count());
    EXPECT_TRUE(texts.Contains("new"));
    EXPECT_FALSE(texts.Contains("0"));
    EXPECT_EQ(before + 1, LiveTextures());
}

} // namespace
} // namespace tolvane
