// A page with one link of 2 MB, crawled from the window. URLs have no length limit, but every
// place that shows one shows a bounded part of it (a log line, a table cell, the detail line),
// while the catalogue, the clipboard, the browser and the exports get the whole text.
#include "WindowFixture.h"

#include "app/DisplayText.h"
#include "support/LocalSite.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>

#include <string>

using namespace sitelark;
using namespace sitelark::test;

class LongLinkTest : public QObject {
    Q_OBJECT

private slots:
    void init() { QVERIFY(_folder.enter()); }
    void cleanup() { _folder.leave(); }

    void shows_a_huge_link_bounded_and_hands_it_on_whole()
    {
        const std::string path = "/" + std::string(2 * 1024 * 1024, 'a');
        LocalSite site;
        site.page("/", "<html><body><a href=\"" + path + "\">long</a></body></html>");
        site.start();
        const QString long_url = QString::fromStdString(site.url(path));

        Window w;
        w.root.show();
        const int min_width = w.root.layout()->minimumSize().width();
        w.find<QLineEdit>("seed_entry")->setText(QString::fromStdString(site.url("/")));
        w.find<QPushButton>("start_button")->click();
        // The crawl runs at a lower priority than the GUI thread: on a busy machine its few
        // seconds of work may take a minute.
        QTRY_VERIFY_WITH_TIMEOUT(w.log().contains(QStringLiteral("[done] crawl finished\n")),
                                 180000);
        QTRY_VERIFY(!w.app.background_running());
        // The closing refresh shows its rows once its result reaches the GUI thread.
        QTRY_VERIFY(w.log().indexOf(QStringLiteral("[view] links loaded"),
                                    w.log().indexOf(QStringLiteral("[done] crawl finished"))) >= 0);

        // The log: the queued link's line is cut, every line is within the bound.
        const QStringList lines = w.log().split(QLatin1Char('\n'));
        const QString queued = QStringLiteral("[queue] ") + long_url.left(100);
        const auto line = std::find_if(lines.begin(), lines.end(),
                                       [&](const QString& l) { return l.startsWith(queued); });
        QVERIFY(line != lines.end());
        QCOMPARE(line->size(), DISPLAY_TEXT_LIMIT);
        QVERIFY(line->endsWith(QChar(0x2026)));
        for (const QString& l : lines)
            QVERIFY(l.size() <= DISPLAY_TEXT_LIMIT);

        // The table: the cell and its tooltip are cut; the row itself holds the whole URL.
        const int row = w.model().find_url(long_url.toStdString());
        QVERIFY(row >= 0);
        QCOMPARE(w.model().display_value(row, TableColumn::url), long_url);
        for (int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole)}) {
            const QString cell = w.model().index(row, int(TableColumn::url)).data(role).toString();
            QCOMPARE(cell.size(), DISPLAY_TEXT_LIMIT);
            QCOMPARE(cell.chopped(1), long_url.left(DISPLAY_TEXT_LIMIT - 1));
            QVERIFY(cell.endsWith(QChar(0x2026)));
        }

        // The detail line: cut, still naming the source, type and status, on one line that
        // does not widen the window.
        w.select(row);
        const QString detail = w.app.status_detail_var();
        QVERIFY(detail.size() <= DISPLAY_TEXT_LIMIT);
        QVERIFY(detail.startsWith(QStringLiteral("Selected URL: ") + long_url.left(100)));
        QVERIFY(detail.contains(QStringLiteral("\u2026 | Source: %1 | Type: anchor | Status: ")
                                    .arg(QString::fromStdString(site.url("/")))));
        auto* label = w.find<QLabel>("detail_label");
        QVERIFY(!label->wordWrap());
        QCOMPARE(w.root.layout()->minimumSize().width(), min_width);

        // Copying, opening and exporting take the whole URL.
        w.app.copy_selected_url();
        QCOMPARE(QGuiApplication::clipboard()->text(), long_url);
        w.app.open_selected_link();
        QCOMPARE(w.launcher.launches.back().arguments, QStringList{long_url});
        w.dialogs.expect(Kind::save_file, QStringLiteral("out.txt"));
        w.app.do_export_txt();
        QFile out(QStringLiteral("out.txt"));
        QVERIFY(out.open(QIODevice::ReadOnly));
        QVERIFY(out.readAll().contains(long_url.toUtf8() + " | source="));
        // The open line in the log is cut too.
        QTRY_VERIFY(w.log().contains(QStringLiteral("[open] ") + long_url.left(100)));
        for (const QString& l : w.log().split(QLatin1Char('\n')))
            QVERIFY(l.size() <= DISPLAY_TEXT_LIMIT);
    }

    void keeps_a_long_pasted_seed_whole()
    {
        Window w;
        const QString seed = QStringLiteral("https://example.test/") + QString(100'000, 'b');
        QGuiApplication::clipboard()->setText(seed);
        auto* entry = w.find<QLineEdit>("seed_entry");
        entry->selectAll();
        QTest::keyClick(entry, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(w.app.seed_var().size(), seed.size());
        QCOMPARE(w.app.seed_var(), seed);
    }

    void cuts_between_characters()
    {
        struct Case {
            QString text;
            qsizetype limit;
            QString shown;
        };
        const QString e = QStringLiteral("\u00e9");
        const QString clef = QStringLiteral("\U0001D11E");  // two UTF-16 units
        const Case cases[] = {
            {QStringLiteral("abcd"), 4, QStringLiteral("abcd")},
            {QStringLiteral("abcde"), 4, QStringLiteral("abc\u2026")},
            {QStringLiteral("ab") + clef + QStringLiteral("cd"), 4, QStringLiteral("ab\u2026")},
            {e + e + e + e + e, 3, e + e + QStringLiteral("\u2026")},
        };
        for (const Case& c : cases) {
            QCOMPARE(bounded_for_display(c.text, c.limit), c.shown);
            const QByteArray utf8 = c.text.toUtf8();
            QCOMPARE(bounded_for_display(std::string_view(utf8.constData(), utf8.size()), c.limit),
                     c.shown);
        }
    }

private:
    WorkingFolder _folder;
};

QTEST_MAIN(LongLinkTest)
#include "LongLinkTest.moc"
