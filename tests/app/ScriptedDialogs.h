#pragma once

#include "app/Dialogs.h"

#include <deque>
#include <vector>

namespace sitelark::test {

/// Dialogs answered from a script. Each call must match the next scripted answer by kind; any
/// other call fails the running test (and returns a neutral answer) instead of blocking on a box.
class ScriptedDialogs final : public Dialogs {
public:
    enum class Kind { information, warning, error, question, open_file, save_file };

    /// One dialog that was shown.
    struct Shown {
        Kind kind;
        QString title;
        QString text;
    };

    /// Scripts the next dialog: of `kind`, answered with `path` (file dialogs) or `yes`.
    void expect(Kind kind, QString path = {}, bool yes = false);
    /// True when every scripted dialog was shown.
    bool all_shown() const { return _script.empty(); }
    /// The dialogs shown so far, in order.
    const std::vector<Shown>& shown() const { return _shown; }

    void information(QWidget* parent, const QString& title, const QString& text) override;
    void warning(QWidget* parent, const QString& title, const QString& text) override;
    void error(QWidget* parent, const QString& title, const QString& text) override;
    bool question(QWidget* parent, const QString& title, const QString& text) override;
    QString open_file(QWidget* parent, const QString& title) override;
    QString save_file(QWidget* parent, const QString& title, const QString& default_suffix,
                      const QStringList& filters) override;

private:
    struct Answer {
        Kind kind;
        QString path;
        bool yes;
    };
    Answer _take(Kind kind, const QString& title, const QString& text);

    std::deque<Answer> _script;
    std::vector<Shown> _shown;
};

}  // namespace sitelark::test
