// Shared by the dialog tests: interactive children without an object name, and the visible state
// of a widget as its window would show it.
#pragma once

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QLineEdit>
#include <QProgressBar>
#include <QStringList>
#include <QWidget>

namespace kelo {
namespace test {

// Class names of the buttons, line edits, text boxes and progress bars under root that
// have no object name; the end-to-end driver and the tests find widgets by it.
inline QStringList unnamedInteractiveChildren(QWidget* root) {
    QStringList unnamed;
    for (QWidget* child : root->findChildren<QWidget*>()) {
        const bool interactive = qobject_cast<QAbstractButton*>(child) != nullptr ||
                                 qobject_cast<QLineEdit*>(child) != nullptr ||
                                 qobject_cast<QAbstractScrollArea*>(child) != nullptr ||
                                 qobject_cast<QProgressBar*>(child) != nullptr;
        if (interactive && child->objectName().isEmpty()) {
            unnamed << QString::fromLatin1(child->metaObject()->className());
        }
    }
    return unnamed;
}

// Shown when its window is shown: no hidden widget between it and root.
inline bool shownIn(const QWidget* widget, const QWidget* root) {
    for (const QWidget* w = widget; w != nullptr && w != root; w = w->parentWidget()) {
        if (w->isHidden()) {
            return false;
        }
    }
    return true;
}

} // namespace test
} // namespace kelo
