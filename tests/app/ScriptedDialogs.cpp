/*
 * Answers dialog calls from a queue in the order they were scripted and records what each one
 * asked. The overrides all go through _take, which notes the call, checks its kind against the
 * front of the queue and hands that entry over; a caller then keeps just the field its return type
 * needs. An answer must be queued with expect before the code under test opens the dialog.
 */
#include "ScriptedDialogs.h"

#include <QTest>

namespace sitelark::test {

void ScriptedDialogs::expect(Kind kind, QString path, bool yes)
{
    _script.push_back({kind, std::move(path), yes});
}

ScriptedDialogs::Answer ScriptedDialogs::_take(Kind kind, const QString& title, const QString& text)
{
    _shown.push_back({kind, title, text});
    // A mismatch leaves the front entry in the queue, so all_shown() stays false afterwards.
    if (_script.empty() || _script.front().kind != kind) {
        const QByteArray what = QStringLiteral("unexpected dialog %1 \"%2\": %3")
                                    .arg(static_cast<int>(kind))
                                    .arg(title, text)
                                    .toUtf8();
        QTest::qFail(what.constData(), __FILE__, __LINE__);
        return {kind, {}, false};
    }
    Answer answer = _script.front();
    _script.pop_front();
    return answer;
}

void ScriptedDialogs::information(QWidget*, const QString& title, const QString& text)
{
    _take(Kind::information, title, text);
}

void ScriptedDialogs::warning(QWidget*, const QString& title, const QString& text)
{
    _take(Kind::warning, title, text);
}

void ScriptedDialogs::error(QWidget*, const QString& title, const QString& text)
{
    _take(Kind::error, title, text);
}

bool ScriptedDialogs::question(QWidget*, const QString& title, const QString& text)
{
    return _take(Kind::question, title, text).yes;
}

QString ScriptedDialogs::open_file(QWidget*, const QString& title)
{
    return _take(Kind::open_file, title, {}).path;
}

QString ScriptedDialogs::save_file(QWidget*, const QString& title, const QString& default_suffix,
                                   const QStringList& filters)
{
    // Suffix and filters share the recorded text: "csv" with filters "a" and "b" is kept as "csv
    // a;b".
    return _take(Kind::save_file, title, default_suffix + QLatin1Char(' ') + filters.join(';'))
        .path;
}

}  // namespace sitelark::test
