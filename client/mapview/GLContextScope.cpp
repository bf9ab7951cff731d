/*
 * Makes a widget's GL context current for a scope and undoes only a switch it made itself, closes
 * a display list at scope end, and splits packed colours into float channels for GL.
 */
#include "client/mapview/GLContextScope.h"

#include <QOpenGLContext>

#include <GL/gl.h>

namespace tolvane {

TGLContextScope::TGLContextScope(QOpenGLWidget* widget) : widget_(widget) {
    QOpenGLContext* current = QOpenGLContext::currentContext();
    if (widget == nullptr) {
        active_ = current != nullptr;
        return;
    }
    QOpenGLContext* own = widget->context();
    if (own == nullptr || !own->isValid()) return;
    if (current != own) {
        widget->makeCurrent();
        made_ = true;
    }
    // makeCurrent returns no result, so success is read back from the current context.
    active_ = QOpenGLContext::currentContext() == own;
}

TGLContextScope::~TGLContextScope() {
    if (made_ && widget_ != nullptr) widget_->doneCurrent();
}

TGLListCompilation::TGLListCompilation(uint32_t list, uint32_t mode) {
    glNewList(list, mode);
}

TGLListCompilation::~TGLListCompilation() {
    glEndList();
}

// Red is the lowest byte: 0x0000FF gives (1, 0, 0).
void GLColor3(uint32_t color) {
    glColor3f((color & 0xFF) / 255.0F, ((color >> 8) & 0xFF) / 255.0F, ((color >> 16) & 0xFF) / 255.0F);
}

void GLColor4(uint32_t color, float alpha) {
    glColor4f((color & 0xFF) / 255.0F, ((color >> 8) & 0xFF) / 255.0F, ((color >> 16) & 0xFF) / 255.0F,
              alpha);
}

} // namespace tolvane
