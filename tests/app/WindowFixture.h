#pragma once
// What the window tests share: a window over the catalogue in the working folder, a small
// catalogue, and a fresh working folder per test.
#include "RecordingLauncher.h"
#include "ScriptedDialogs.h"
#include "app/LinkTableModel.h"
#include "app/SitelarkApp.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QItemSelectionModel>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

namespace sitelark::test {

using Kind = ScriptedDialogs::Kind;

inline const QString EMPTY_STATS = QStringLiteral(
    "State: Idle | Total: 0 | Visited: 0 | Internal: 0 | External: 0 | OK: 0 | Errors: 0 | Broken: "
    "0");

// A window over the catalogue in the current folder, with scripted dialogs and a launcher that
// starts nothing.
struct Window {
    QWidget root;
    ScriptedDialogs dialogs;
    RecordingLauncher launcher;
    SitelarkApp app{root, dialogs, launcher};
    // Checks every change of the table's model against the rules of Qt's item models.
    QAbstractItemModelTester model_tester{app.tree->model()};

    template <class T>
    T* find(const char* name)
    {
        T* w = root.findChild<T*>(QString::fromLatin1(name));
        if (!w)
            QTest::qFail(name, __FILE__, __LINE__);
        return w;
    }
    QString log() const { return app.log_text->toPlainText(); }
    const LinkTableModel& model() const { return app.table_model(); }
    QStringList row(int r) const { return model().display_values(r); }
    void select(int r,
                QItemSelectionModel::SelectionFlags how = QItemSelectionModel::ClearAndSelect |
                                                          QItemSelectionModel::Rows)
    {
        app.tree->selectionModel()->select(app.tree->model()->index(r, 0), how);
    }
    QList<int> selected_rows() const
    {
        QList<int> rows;
        for (const QModelIndex& i : app.tree->selectionModel()->selectedRows())
            rows.append(i.row());
        std::sort(rows.begin(), rows.end());
        return rows;
    }
};

inline void add_link(LinkDB& db, const std::string& url, const std::string& source,
                     const std::string& type, bool internal, int depth)
{
    db.insert_link(url, url, source, "https://example.test/", "example.test", "https", "/", "", "",
                   type, internal, depth);
}

// Four links: the seed (fetched), one found and not fetched, one whose fetch failed, and an
// external image.
inline void write_catalogue()
{
    LinkDB db(DB_FILE);
    add_link(db, "https://example.test/", "seed", "seed", true, 0);
    db.update_visit("https://example.test/", true, 200, "text/html; charset=utf-8");
    add_link(db, "https://example.test/about", "https://example.test/", "anchor", true, 1);
    add_link(db, "https://example.test/café", "https://example.test/", "anchor", true, 1);
    db.update_visit("https://example.test/café", false, std::nullopt, "", "timed out");
    add_link(db, "https://cdn.other.test/logo.png", "https://example.test/", "image", false, 1);
    db.update_visit("https://cdn.other.test/logo.png", true, 200, "image/png");
}

// A fresh temporary folder as the working folder, for one test (the catalogue lives there).
class WorkingFolder {
public:
    /// Enters a new folder; false when it could not be made.
    bool enter()
    {
        _dir = std::make_unique<QTemporaryDir>();
        _old = QDir::currentPath();
        return _dir->isValid() && QDir::setCurrent(_dir->path());
    }
    /// Returns to the previous folder and removes the temporary one.
    void leave()
    {
        QDir::setCurrent(_old);
        _dir.reset();
    }

private:
    std::unique_ptr<QTemporaryDir> _dir;
    QString _old;
};

}  // namespace sitelark::test
