// NCYUVWidget: the OpenGL view inside a video tile. Pictures come from a producer's thread through
// INCYUVWidget::setFrame and are kept by a YuvFrameStore; the repaint reaches the GUI thread by a
// queued signal, where the three planes are uploaded as textures and turned into RGB by a
// fragment shader. The repaints that pictures ask for are paced: the views of a window that ask
// within a thirtieth of a second are drawn together, in one drawing of the window.
#pragma once

#include <QOpenGLFunctions>
#include <QOpenGLWidget>

#include <functional>

#include "media/video/yuv_frame_store.h"

class QOpenGLShader;
class QOpenGLShaderProgram;

class INCYUVWidget {
public:
    virtual ~INCYUVWidget() = default;
    // GUI thread: the next paint shows the background instead of the stored picture.
    virtual void blankPicture() = 0;
    // Producer's thread: stores one I420 picture of width x height (the caller has checked its
    // length) and asks for a repaint. Sizes outside the renderer's buffers are refused.
    virtual void setFrame(const unsigned char* data, int width, int height) = 0;
};

namespace kelo {
namespace tiles {

// A tile's renderer: the widget that shows the pictures and the sink that takes them.
struct TileRenderer {
    QWidget* widget = nullptr;
    INCYUVWidget* sink = nullptr;
};
// Makes a renderer as a child of parent. The default makes an NCYUVWidget; tests of the layouts
// install stand-ins that need no OpenGL.
using RendererFactory = std::function<TileRenderer(QWidget* parent)>;
RendererFactory yuvRendererFactory();

} // namespace tiles
} // namespace kelo

class NCYUVWidget : public QOpenGLWidget, public INCYUVWidget, private QOpenGLFunctions {
    Q_OBJECT
public:
    explicit NCYUVWidget(QWidget* parent = nullptr);
    ~NCYUVWidget() override;

    void blankPicture() override;
    void setFrame(const unsigned char* data, int width, int height) override;

    const kelo::tiles::YuvFrameStore& store() const { return m_store; }

signals:
    void updateChange();

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

private slots:
    void onUpdateChange();
    // Deletes the textures and shaders of the current context (while it is still there).
    void releaseGL();

private:
    kelo::tiles::YuvFrameStore m_store;
    QOpenGLShader* m_vertexShader = nullptr;
    QOpenGLShader* m_fragmentShader = nullptr;
    QOpenGLShaderProgram* m_program = nullptr;
    GLuint m_textures[3] = {0, 0, 0};
    GLint m_samplers[3] = {-1, -1, -1};
    bool m_glReady = false;
    // The size the textures' storage was made for: a picture of that size only replaces their
    // contents, another size makes their storage anew.
    int m_textureWidth = 0;
    int m_textureHeight = 0;
};
