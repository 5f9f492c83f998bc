#include "media/video/nc_yuv_widget.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QOpenGLContext>
#include <QOpenGLShader>
#include <QOpenGLShaderProgram>
#include <QPointer>
#include <QTimer>

#include <journal/xlog.h>

namespace {

constexpr int kVertexIn = 3;
constexpr int kTextureIn = 4;
constexpr GLfloat kBackground = 0.133f;

// The whole viewport as one strip, the picture's first row at the top.
const GLfloat kVertices[] = {-1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f};
const GLfloat kTexCoords[] = {0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f};

const char* const kVertexSource =
    "attribute vec4 vertexIn; attribute vec2 textureIn; varying vec2 textureOut;  void main(void)           "
    "{                             gl_Position = vertexIn;     textureOut = textureIn; }";

// R = Y + 1.13983 V, G = Y - 0.39465 U - 0.58060 V, B = Y + 2.03211 U (no range expansion).
const char* const kFragmentSource =
    "varying vec2 textureOut; uniform sampler2D tex_y; uniform sampler2D tex_u; uniform sampler2D tex_v; "
    "void main(void) {     vec3 yuv;     vec3 rgb;     yuv.x = texture2D(tex_y, textureOut).r;     "
    "yuv.y = texture2D(tex_u, textureOut).r - 0.5;     yuv.z = texture2D(tex_v, textureOut).r - 0.5;     "
    "rgb = mat3( 1,       1,         1,                 0,       -0.39465,  2.03211,                 "
    "1.13983, -0.58060,  0) * yuv;     gl_FragColor = vec4(rgb, 1); }";

// The window that holds the views is drawn whole whenever any of them asks for a repaint. The
// pictures of several tiles (each at the cameras' 30 a second, none in step with another) are
// drawn together, at most once every kRepaintIntervalMs: a picture that comes after a quiet
// interval is drawn at once, one that comes sooner waits for the rest of it (never longer).
constexpr int kRepaintIntervalMs = 33;

class RepaintPacer : public QObject {
public:
    // GUI thread.
    static RepaintPacer* instance() {
        static QPointer<RepaintPacer> pacer;
        if (pacer.isNull()) {
            pacer = new RepaintPacer(QCoreApplication::instance());
        }
        return pacer;
    }

    void request(QWidget* view) {
        if (!m_pending.contains(view)) {
            m_pending.append(view);
        }
        if (m_timer.isActive()) {
            return;
        }
        const qint64 now = m_clock.elapsed();
        if (now >= m_nextFlush) {
            flush();
        } else {
            m_timer.start(int(m_nextFlush - now));
        }
    }

private:
    explicit RepaintPacer(QObject* parent) : QObject(parent) {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, &RepaintPacer::flush);
        m_clock.start();
    }

    void flush() {
        // A timer that fires a little late does not push the next drawings later: they keep their
        // interval from when this one was due.
        const qint64 now = m_clock.elapsed();
        m_nextFlush = now - m_nextFlush < kRepaintIntervalMs ? m_nextFlush + kRepaintIntervalMs
                                                               : now + kRepaintIntervalMs;
        const QList<QPointer<QWidget>> pending = std::move(m_pending);
        m_pending.clear();
        for (const QPointer<QWidget>& view : pending) {
            if (view) {
                view->update();
            }
        }
    }

    QList<QPointer<QWidget>> m_pending;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_nextFlush = 0; // on m_clock: no drawing is asked for before then
};

} // namespace

namespace kelo {
namespace tiles {

RendererFactory yuvRendererFactory() {
    return [](QWidget* parent) {
        auto* w = new NCYUVWidget(parent);
        return TileRenderer{w, w};
    };
}

} // namespace tiles
} // namespace kelo

NCYUVWidget::NCYUVWidget(QWidget* parent) : QOpenGLWidget(parent) {
    connect(this, &NCYUVWidget::updateChange, this, &NCYUVWidget::onUpdateChange, Qt::QueuedConnection);
}

NCYUVWidget::~NCYUVWidget() {
    // The base class destroys the GL context after this part of the object is gone; its
    // aboutToBeDestroyed must not call back into a widget that is no longer an NCYUVWidget.
    if (QOpenGLContext* glContext = context()) {
        disconnect(glContext, nullptr, this, nullptr);
    }
    releaseGL();
}

void NCYUVWidget::releaseGL() {
    if (m_glReady) {
        makeCurrent();
        glDeleteTextures(3, m_textures);
        doneCurrent();
        m_glReady = false;
    }
    delete m_program;
    m_program = nullptr;
    delete m_vertexShader;
    m_vertexShader = nullptr;
    delete m_fragmentShader;
    m_fragmentShader = nullptr;
    m_textures[0] = m_textures[1] = m_textures[2] = 0;
    m_textureWidth = 0;
    m_textureHeight = 0;
}

void NCYUVWidget::blankPicture() {
    m_store.blank();
    update();
}

void NCYUVWidget::setFrame(const unsigned char* data, int width, int height) {
    if (m_store.setFrame(data, width, height) == kelo::tiles::YuvFrameStore::Stored::Refused) {
        xlog::logw("[%s]: picture %dx%d refused: outside the renderer's buffer", "NCYUVWidget::setFrame", width,
                   height);
        return;
    }
    emit updateChange();
}

void NCYUVWidget::onUpdateChange() { RepaintPacer::instance()->request(this); }

void NCYUVWidget::initializeGL() {
    // A tile moved to another parent (parked and taken again at each page change) gets a new
    // context and comes here again: what the old context held goes with it, not with the widget.
    releaseGL();
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &NCYUVWidget::releaseGL, Qt::DirectConnection);
    initializeOpenGLFunctions();
    m_vertexShader = new QOpenGLShader(QOpenGLShader::Vertex, this);
    if (!m_vertexShader->compileSourceCode(kVertexSource)) {
        xlog::loge("[%s]: m_pVSHader->compileSourceCode fail", "NCYUVWidget::initializeGL");
    }
    m_fragmentShader = new QOpenGLShader(QOpenGLShader::Fragment, this);
    if (!m_fragmentShader->compileSourceCode(kFragmentSource)) {
        xlog::loge("[%s]: m_pFSHader->compileSourceCode fail", "NCYUVWidget::initializeGL");
    }
    m_program = new QOpenGLShaderProgram(this);
    m_program->addShader(m_fragmentShader);
    m_program->addShader(m_vertexShader);
    m_program->bindAttributeLocation("vertexIn", kVertexIn);
    m_program->bindAttributeLocation("textureIn", kTextureIn);
    if (!m_program->link()) {
        xlog::loge("[%s]: shader program does not link", "NCYUVWidget::initializeGL");
    }
    m_program->bind();
    m_samplers[0] = m_program->uniformLocation("tex_y");
    m_samplers[1] = m_program->uniformLocation("tex_u");
    m_samplers[2] = m_program->uniformLocation("tex_v");
    glGenTextures(3, m_textures);
    glClearColor(kBackground, kBackground, kBackground, 1.0f);
    m_glReady = true;
}

void NCYUVWidget::resizeGL(int w, int h) {
    glViewport(0, 0, w, h == 0 ? 1 : h);
    m_store.setKnownSize(width(), height());
}

void NCYUVWidget::paintGL() {
    glClearColor(kBackground, kBackground, kBackground, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    const kelo::tiles::YuvFrameStore::Paint paint = m_store.takeForPaint();
    if (paint.what != kelo::tiles::YuvFrameStore::Paint::Picture || !m_glReady) {
        return;
    }
    const int w = paint.width;
    const int h = paint.height;
    const int cw = (w + 1) / 2;
    const int ch = (h + 1) / 2;
    const unsigned char* planes[3] = {paint.data, paint.data + static_cast<size_t>(w) * h,
                                      paint.data + static_cast<size_t>(w) * h + static_cast<size_t>(cw) * ch};
    const int widths[3] = {w, cw, cw};
    const int heights[3] = {h, ch, ch};

    m_program->bind();
    // Rows are stored without padding, whatever their width.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Each picture of the size the textures have only replaces their contents: no storage is
    // made and given back per picture.
    const bool sameSize = w == m_textureWidth && h == m_textureHeight;
    for (int i = 0; i < 3; ++i) {
        glActiveTexture(GL_TEXTURE0 + i);
        glBindTexture(GL_TEXTURE_2D, m_textures[i]);
        if (sameSize) {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, widths[i], heights[i], GL_RED, GL_UNSIGNED_BYTE, planes[i]);
        } else {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RED, widths[i], heights[i], 0, GL_RED, GL_UNSIGNED_BYTE, planes[i]);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        }
        glUniform1i(m_samplers[i], i);
    }
    m_textureWidth = w;
    m_textureHeight = h;
    glVertexAttribPointer(kVertexIn, 2, GL_FLOAT, GL_FALSE, 0, kVertices);
    glEnableVertexAttribArray(kVertexIn);
    glVertexAttribPointer(kTextureIn, 2, GL_FLOAT, GL_FALSE, 0, kTexCoords);
    glEnableVertexAttribArray(kTextureIn);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glActiveTexture(GL_TEXTURE0);
}
