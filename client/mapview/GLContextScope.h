#pragma once
// Small GL helpers of the map layers. TGLContextScope makes a GL widget's context current for work done
// outside its paint (layer builds on notifications, texture loads), and releases it again; inside a paint, or
// where some context is already current without a widget, it leaves the current context alone.

#include <QOpenGLWidget>
#include <QPointer>

#include <cstdint>

namespace tolvane {

class TGLContextScope {
public:
    explicit TGLContextScope(QOpenGLWidget* widget);
    ~TGLContextScope();
    TGLContextScope(const TGLContextScope&) = delete;
    TGLContextScope& operator=(const TGLContextScope&) = delete;

    // Whether GL calls may be made now.
    bool Active() const { return active_; }

private:
    QPointer<QOpenGLWidget> widget_;
    bool active_ = false;
    bool made_ = false;
};

// Compiles a display list for its lifetime; the list is closed also when the builder is left by an
// exception, so the context is never left compiling.
class TGLListCompilation {
public:
    TGLListCompilation(uint32_t list, uint32_t mode);
    ~TGLListCompilation();
    TGLListCompilation(const TGLListCompilation&) = delete;
    TGLListCompilation& operator=(const TGLListCompilation&) = delete;
};

// A $BBGGRR colour as the current GL colour.
void GLColor3(uint32_t color);
void GLColor4(uint32_t color, float alpha);

} // namespace tolvane
