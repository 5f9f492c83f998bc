#include "shell/widgets/questions_in_front.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QVector>
#include <QWidget>

namespace kelo {
namespace widgets {

namespace {

class QuestionsInFront : public QObject {
public:
    static QuestionsInFront* instance() {
        static QPointer<QuestionsInFront> self;
        if (self.isNull() && qApp != nullptr) {
            self = new QuestionsInFront(qApp);
            qApp->installEventFilter(self);
        }
        return self.data();
    }

    void add(QWidget* question) {
        m_questions.removeAll(QPointer<QWidget>());
        m_questions.append(question);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::Show && type != QEvent::ZOrderChange)
            return false;
        if (!watched->isWidgetType())
            return false;
        auto* window = static_cast<QWidget*>(watched);
        if (!window->isWindow())
            return false;
        const int index = indexOf(window);
        if (index >= 0) {
            // A question shown again goes in front of the others.
            if (type == QEvent::Show && index != m_questions.size() - 1)
                m_questions.append(m_questions.takeAt(index));
            return false;
        }
        if (covers(window))
            raiseSoon();
        return false;
    }

private:
    using QObject::QObject;

    int indexOf(const QWidget* window) const {
        for (int i = 0; i < m_questions.size(); ++i) {
            if (m_questions.at(i).data() == window)
                return i;
        }
        return -1;
    }

    // A window that can come over a question: an ordinary window or dialog of the program.
    static bool covers(const QWidget* window) {
        const Qt::WindowType kind = window->windowType();
        return (kind == Qt::Window || kind == Qt::Dialog) && !(window->windowFlags() & Qt::WindowStaysOnTopHint);
    }

    // After the event that showed or raised the other window: a window is mapped after its
    // show event, and the raise must come after that.
    void raiseSoon() {
        if (m_pending)
            return;
        m_pending = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_pending = false;
                m_questions.removeAll(QPointer<QWidget>());
                for (const QPointer<QWidget>& question : m_questions) {
                    if (question->isVisible())
                        question->raise();
                }
            },
            Qt::QueuedConnection);
    }

    QVector<QPointer<QWidget>> m_questions;
    bool m_pending = false;
};

} // namespace

void keepInFront(QWidget* question) {
    if (QuestionsInFront* questions = QuestionsInFront::instance())
        questions->add(question);
}

} // namespace widgets
} // namespace kelo
