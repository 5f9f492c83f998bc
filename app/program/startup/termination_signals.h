// The polite end on a termination signal: SIGTERM (a desktop session's logout, a service
// manager's stop), SIGINT and SIGHUP are turned into a Qt signal on the interface thread, so
// that the program leaves its meeting and shuts down as its quit does instead of ending on the
// spot. The handler only writes the signal's number into a pipe (all it may do there); a socket
// notifier reads it on the thread that made the object.
//
// Once a signal came, the handler is taken back for that signal: a second one ends the program
// at once, as it would have without this.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace kelo::startup {

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handler for SIGTERM, SIGINT and SIGHUP. One object at a time.
    explicit TerminationSignals(QObject* parent = nullptr);
    // Gives the signals back their default action.
    ~TerminationSignals() override;

    bool installed() const { return m_notifier != nullptr; }

signals:
    // On the object's thread; number is the signal that came (SIGTERM, SIGINT or SIGHUP).
    void requested(int number);

private:
    void readPipe();

    int m_fds[2] = {-1, -1};
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace kelo::startup
