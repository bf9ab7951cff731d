// The map editor's selection and its background picture; the texture tests need an X display.

#include "client/mapview/MapEditor.h"

#include "MapViewFixture.h"
#include "base/Error.h"
#include "client/mapview/MapObjects.h"

#include <QFile>
#include <QImage>
#include <QOpenGLContext>
#include <QTemporaryDir>

#include <GL/gl.h>

#include <gtest/gtest.h>

#include <memory>

namespace tolvane {
namespace {

using testing::TSharingContext;
using testing::WaitFor;

TEST(MapEditorTest, ANewEditorIsEmpty) {
    TMapEditor editor(nullptr);
    // Tile 0 with mdNone stands for no current segment.
    EXPECT_EQ(TTileSegment(0, mdNone), editor.CurrentSegment);
    EXPECT_EQ(0, editor.Mode);
    EXPECT_TRUE(editor.Selection.empty());
    // OpenGL never hands out 0 as a texture name, so it can mean that no picture is loaded.
    EXPECT_EQ(0U, editor.OverlayTexture);
    EXPECT_EQ(TPoint{}, editor.OverlayOffset);
    EXPECT_EQ(TPoint{}, editor.OverlaySize);
}

TEST(MapEditorTest, TogglingSetsTheStateWithoutDuplicates) {
    TMapEditor editor(nullptr);
    const TTileSegment side(7, mdLeft);
    editor.ToggleSegment(side, true);
    // The flag sets the state instead of flipping it: a second true changes nothing, and neither
    // does false for a segment that was not selected.
    editor.ToggleSegment(side, true);
    EXPECT_EQ(1U, editor.Selection.size());
    editor.ToggleSegment(TTileSegment(8, mdLeft), false);
    EXPECT_EQ(1U, editor.Selection.size());
    // A selected side is not the whole tile.
    EXPECT_FALSE(editor.IsTileSideSelected(7));
    // The whole tile is an entry of its own, with mdNone as its direction. It stands beside the
    // entry for the left side, and removing that one further down leaves it in place.
    editor.ToggleTileSide(7, true);
    EXPECT_TRUE(editor.IsTileSideSelected(7));
    EXPECT_TRUE(editor.IsSegmentSelected(TTileSegment(7, mdNone)));
    EXPECT_TRUE(editor.IsSegmentSelected(side));
    editor.ToggleSegment(side, false);
    EXPECT_FALSE(editor.IsSegmentSelected(side));
    EXPECT_TRUE(editor.IsTileSideSelected(7));
}

TEST(MapEditorTest, SelectedSegmentsAreASnapshotInSelectionOrder) {
    TMapEditor editor(nullptr);
    // The tile numbers 9, 3, 5 are out of order on purpose, so a sorted result would fail.
    const TTileSegment first(9, mdRight), second(3, mdNone), third(5, mdTopLeft);
    for (const TTileSegment& s : {first, second, third})
        editor.ToggleSegment(s, true);
    TIterator<TTileSegment> snapshot = editor.GetSelectedSegments();
    // Changing the selection while a snapshot is open must not disturb it: it still yields all
    // three segments, and only a new one lacks the second.
    editor.ToggleSegment(second, false);
    EXPECT_EQ((std::vector<TTileSegment>{first, second, third}), snapshot.TakeRest());
    EXPECT_EQ((std::vector<TTileSegment>{first, third}), editor.GetSelectedSegments().TakeRest());
}

TEST(MapEditorTest, OverlayGeometry) {
    // Each side is rounded up to a power of two by itself, 300 to 512 and 200 to 256. A side that
    // already is one, such as 256 or 1, stays.
    EXPECT_EQ((TPoint{512, 256}), TMapEditor::OverlayTextureSize(300, 200));
    EXPECT_EQ((TPoint{256, 1}), TMapEditor::OverlayTextureSize(256, 1));
    TMapEditor editor(nullptr);
    // The arguments are the lowest and the highest corner; the result is in the order left, top,
    // right, bottom.
    const TRectF exact = editor.OverlayArea({0.0F, 0.0F}, {10.0F, 5.0F});
    EXPECT_EQ((TRectF{0.0F, 5.0F, 10.0F, 0.0F}), exact);
    editor.OverlayOffset = {1, 2};
    // One step is 0.1 units across and 0.11547 up. The offset shifts all four sides, while the
    // size moves only the right and top ones: right = 10 + (1 - 3) * 0.1 = 9.8, top = 5 + (2 + 0)
    // * 0.11547 = 5.231.
    editor.OverlaySize = {-3, 0};
    const TRectF moved = editor.OverlayArea({0.0F, 0.0F}, {10.0F, 5.0F});
    EXPECT_NEAR(0.1, moved.Left, 1e-6);
    EXPECT_NEAR(2 * 0.11547005, moved.Bottom, 1e-6);
    EXPECT_NEAR(10.0 - 0.2, moved.Right, 1e-6);
    EXPECT_NEAR(5.0 + 2 * 0.11547005, moved.Top, 1e-6);
}

class MapEditorTextureTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_GL_DISPLAY();
        ASSERT_TRUE(dir.isValid());
        control = std::make_unique<TMapControl>();
        control->resize(200, 200);
        // The control gets its GL context only after it is shown, and not at once, hence the wait
        // below.
        control->show();
        ASSERT_TRUE(WaitFor([&] { return control->isValid() && control->context() != nullptr; }))
            << "no GL context for the map control";
        editor = std::make_unique<TMapEditor>(control.get());
    }
    void TearDown() override {
        // The editor goes first, while the control's context still exists and can delete the
        // texture.
        editor.reset();
        control.reset();
    }

    std::string Picture(const char* name, int width, int height) {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(Qt::red);
        const QString path = dir.filePath(name);
        // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return
        // void.
        EXPECT_TRUE(image.save(path));
        return path.toStdString();
    }
    // The size of level 0 of the texture; (0, 0) for a name that is not a texture.
    TPoint TextureSize(uint32_t texture) {
        // Takes the control's context and releases it at the end, so no context is current after a
        // call. Tests that check whether the editor released its own do so before calling this.
        control->makeCurrent();
        TPoint size;
        if (glIsTexture(texture) == GL_TRUE) {
            glBindTexture(GL_TEXTURE_2D, texture);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &size.X);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &size.Y);
            glBindTexture(GL_TEXTURE_2D, 0);
        }
        control->doneCurrent();
        return size;
    }

    QTemporaryDir dir;
    std::unique_ptr<TMapControl> control;
    std::unique_ptr<TMapEditor> editor;
};

TEST_F(MapEditorTextureTest, APictureBecomesAPowerOfTwoTextureAndANewOneKeepsItsName) {
    // Starts with no current context, so the load has to make one current itself and the check for
    // nullptr below means something.
    control->doneCurrent();
    editor->RenderOverlay(Picture("first.png", 300, 200));
    const uint32_t texture = editor->OverlayTexture;
    ASSERT_NE(0U, texture);
    EXPECT_EQ(nullptr, QOpenGLContext::currentContext()) << "the load releases the context it took";
    EXPECT_EQ((TPoint{512, 256}), TextureSize(texture));
    // The second picture goes into the same texture name, and 64 x 40 makes the texture shrink to
    // 64 x 64.
    editor->RenderOverlay(Picture("second.png", 64, 40));
    EXPECT_EQ(texture, editor->OverlayTexture);
    EXPECT_EQ((TPoint{64, 64}), TextureSize(texture));
}

TEST_F(MapEditorTextureTest, NoNameOrAMissingFileLeavesTheTextureAndABadFileThrows) {
    editor->RenderOverlay("");
    // A file that does not exist is passed over silently, like an empty name. Only a file that
    // exists but cannot be read as a picture throws.
    editor->RenderOverlay(dir.filePath("missing.png").toStdString());
    EXPECT_EQ(0U, editor->OverlayTexture);
    editor->RenderOverlay(Picture("first.png", 16, 16));
    const uint32_t texture = editor->OverlayTexture;
    ASSERT_NE(0U, texture);
    editor->RenderOverlay("");
    editor->RenderOverlay(dir.filePath("missing.png").toStdString());
    EXPECT_EQ(texture, editor->OverlayTexture) << "a loaded picture stays";
    QFile bad(dir.filePath("bad.png"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a picture");
    bad.close();
    EXPECT_THROW(editor->RenderOverlay(bad.fileName().toStdString()), Error);
    EXPECT_EQ(texture, editor->OverlayTexture);
    // The size is checked as well as the name: a failed load must not have replaced the contents
    // of the old texture.
    EXPECT_EQ((TPoint{16, 16}), TextureSize(texture));
}

// A picture whose texture the card cannot take is refused in words; the old picture stays as it was.
TEST_F(MapEditorTextureTest, APictureTooLargeForTheCardThrowsAndKeepsTheTexture) {
    editor->RenderOverlay(Picture("first.png", 16, 16));
    const uint32_t texture = editor->OverlayTexture;
    // The size limit can only be asked for while a context is current.
    control->makeCurrent();
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    control->doneCurrent();
    ASSERT_GT(maxSize, 0);
    // One pixel over the limit in width, but only 2 high, which keeps the picture small in memory
    // and on disk.
    const std::string wide = Picture("wide.png", maxSize + 1, 2);
    try {
        editor->RenderOverlay(wide);
        // Reached only if the call returns normally; without it a missing error would go
        // unnoticed.
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ("Cannot read the picture \"" + wide + "\": at " + std::to_string(maxSize + 1) +
                      " x 2 pixels it is larger than the graphics card can show.",
                  std::string(e.what()));
    }
    // The context must be released on the way out through the exception too.
    EXPECT_EQ(nullptr, QOpenGLContext::currentContext());
    EXPECT_EQ(texture, editor->OverlayTexture);
    EXPECT_EQ((TPoint{16, 16}), TextureSize(texture));
}

TEST_F(MapEditorTextureTest, FreeingTheEditorDeletesItsTexture) {
    editor->RenderOverlay(Picture("first.png", 16, 16));
    const uint32_t texture = editor->OverlayTexture;
    // Proves that the texture existed before, so that the empty size at the end shows a deletion.
    // The control outlives the editor here and can still be asked.
    ASSERT_EQ((TPoint{16, 16}), TextureSize(texture));
    editor.reset();
    EXPECT_EQ(TPoint{}, TextureSize(texture));
}

TEST_F(MapEditorTextureTest, LosingTheContextForgetsTheTexture) {
    editor->RenderOverlay(Picture("first.png", 16, 16));
    ASSERT_NE(0U, editor->OverlayTexture);
    // Reverses the usual order: the context dies while the editor still holds a texture name,
    // which must become 0 because it no longer refers to anything.
    control.reset();
    EXPECT_EQ(0U, editor->OverlayTexture);
    editor.reset(); // nothing left to delete, and no dead context touched
}

// Other contexts may share the control's textures (the window's own does): losing the control's context
// must delete the texture, not leave it to them.
TEST_F(MapEditorTextureTest, LosingTheContextDeletesTheTextureForContextsSharingIt) {
    editor->RenderOverlay(Picture("first.png", 16, 16));
    const uint32_t texture = editor->OverlayTexture;
    ASSERT_NE(0U, texture);
    // Made while the control's context is alive. Shared textures outlive a single context, so this
    // one can still look for the texture after the control is gone.
    TSharingContext sharing(control->context());
    ASSERT_TRUE(sharing.Valid());
    // Without this check the last one would also pass if nothing had been shared.
    ASSERT_TRUE(sharing.IsTexture(texture)) << "the sharing context sees the texture";
    control.reset();
    EXPECT_EQ(0U, editor->OverlayTexture);
    EXPECT_FALSE(sharing.IsTexture(texture));
}

// The editor layer lays the picture over the map's extent.
TEST_F(MapEditorTextureTest, TheEditorLayerShowsThePictureOverTheMap) {
    TTolvaneCache cache;
    testing::AddGridMap(cache, "Edit", 3, 3);
    testing::ActivateMap(cache, "Edit");
    TMapObjects objects(&cache, control.get());
    // The picture is loaded before the layer is built from the editor.
    editor->RenderOverlay(Picture("first.png", 16, 16));
    objects.BuildMapEditorLayer(editor.get());
    ASSERT_NE(nullptr, objects.Layers.Find(TMapObjects::MapEditorLayer));
    control->makeCurrent();
    glViewport(0, 0, 10, 10);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    const TPointF min = cache.GetMapMinPoint("Edit");
    const TPointF max = cache.GetMapMaxPoint("Edit");
    // Maps the map's extent exactly onto the 10 x 10 pixel viewport, so pixel (5, 5) read below
    // lies in the middle of the picture.
    glOrtho(min.X, max.X, min.Y, max.Y, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // A black background leaves only the picture's share in the colour: 255 * 128 / 255 = 128 for
    // red and 0 for green.
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    objects.SetLayerVisible(TMapObjects::MapEditorLayer, true);
    objects.DrawLayers(nullptr);
    std::array<uint8_t, 4> pixel{};
    glReadPixels(5, 5, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
    control->doneCurrent();
    // Red at alpha 128/255 over black.
    EXPECT_NEAR(128, pixel[0], 4);
    EXPECT_NEAR(0, pixel[1], 4);
}

} // namespace
} // namespace tolvane
