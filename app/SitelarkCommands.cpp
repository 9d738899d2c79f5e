// The browser-mode commands, and the commands whose work is not built yet.
#include "SitelarkApp.h"

#include <QComboBox>
#include <QLineEdit>

namespace sitelark {

void SitelarkApp::on_browser_mode_change()
{
    browser_path_entry->setEnabled(browser_choice() == QStringLiteral("Custom Browser Path"));
}

void SitelarkApp::select_browser_path()
{
    const QString path = _dialogs.open_file(&root, QStringLiteral("Select Browser Executable"));
    if (path.isEmpty())
        return;
    browser_path_entry->setText(path);
    browser_combo->setCurrentText(QStringLiteral("Custom Browser Path"));
    on_browser_mode_change();
}

// Not built yet: the crawl control (start, stop, the crawl thread and the live refresh).
void SitelarkApp::start_crawl() {}
void SitelarkApp::stop_crawl() {}

// Not built yet: clearing the catalogue.
void SitelarkApp::clear_database() {}

// Not built yet: opening and copying links (a launcher seam comes with them).
void SitelarkApp::_open_url(const QString&) {}
void SitelarkApp::open_selected_link() {}
void SitelarkApp::open_selected_source() {}
void SitelarkApp::copy_selected_url() {}
void SitelarkApp::copy_selected_source() {}

// Not built yet: the exports.
QString SitelarkApp::_save_dialog(const QString&, const QString&) { return {}; }
void SitelarkApp::do_export_csv() {}
void SitelarkApp::do_export_json() {}
void SitelarkApp::do_export_txt() {}
void SitelarkApp::do_export_pdf() {}

}  // namespace sitelark
