#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace sitelark {

/// The modal boxes and file dialogs of the window, behind one interface so that tests can answer
/// them. All calls block until the user answers; GUI thread only.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    /// An information box with an OK button.
    virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
    /// A warning box with an OK button.
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
    /// An error box with an OK button.
    virtual void error(QWidget* parent, const QString& title, const QString& text) = 0;
    /// A question box offering Yes and No; true exactly when the answer is Yes.
    virtual bool question(QWidget* parent, const QString& title, const QString& text) = 0;
    /// An open-file dialog with no filter and no starting folder; the chosen path, or empty text
    /// when cancelled.
    virtual QString open_file(QWidget* parent, const QString& title) = 0;
    /// A save-file dialog that adds `default_suffix` (without its point) to a name typed without
    /// one; `filters` are Qt name filters ("CSV files (*.csv)"). The chosen path, or empty text.
    virtual QString save_file(QWidget* parent, const QString& title, const QString& default_suffix,
                              const QStringList& filters) = 0;
};

/// The real dialogs: QMessageBox, and Qt's own QFileDialog (never the desktop's), which tells file
/// types by name and never opens a file it lists. GUI thread only.
class QtDialogs final : public Dialogs {
public:
    /// Keeps Qt's file dialogs from reading or writing their settings file ("QtProject.conf"
    /// under the user's and the system's configuration folders) for the rest of the process.
    QtDialogs();
    void information(QWidget* parent, const QString& title, const QString& text) override;
    void warning(QWidget* parent, const QString& title, const QString& text) override;
    void error(QWidget* parent, const QString& title, const QString& text) override;
    bool question(QWidget* parent, const QString& title, const QString& text) override;
    QString open_file(QWidget* parent, const QString& title) override;
    QString save_file(QWidget* parent, const QString& title, const QString& default_suffix,
                      const QStringList& filters) override;
};

/// The process-wide real dialogs, used when a window is given none. GUI thread only.
Dialogs& qt_dialogs();

}  // namespace sitelark
