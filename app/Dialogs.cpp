#include "app/Dialogs.h"

#include <QAbstractFileIconProvider>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLayout>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QSettings>
#include <QStyle>

namespace sitelark {
namespace {

// Icons and type names decided by a file's name and kind alone. Qt's own provider asks the MIME
// database, which opens and reads files whose names say too little, the catalogue's among them;
// closing such a descriptor drops every POSIX lock this process holds on the file, SQLite's
// included, and another program on the catalogue could then delete the live write-ahead log.
// Only stat() is used here.
class NameOnlyIconProvider final : public QAbstractFileIconProvider {
public:
    QIcon icon(IconType type) const override
    {
        switch (type) {
        case Computer:
            return _standard(QStyle::SP_ComputerIcon);
        case Desktop:
            return _standard(QStyle::SP_DesktopIcon);
        case Trashcan:
            return _standard(QStyle::SP_TrashIcon);
        case Network:
            return _standard(QStyle::SP_DriveNetIcon);
        case Drive:
            return _standard(QStyle::SP_DriveHDIcon);
        case Folder:
            return _standard(QStyle::SP_DirIcon);
        case File:
            break;
        }
        return _standard(QStyle::SP_FileIcon);
    }

    QIcon icon(const QFileInfo& info) const override
    {
        if (info.isRoot())
            return icon(Drive);
        if (info.isDir())
            return _standard(info.isSymLink() ? QStyle::SP_DirLinkIcon : QStyle::SP_DirIcon);
        return _standard(info.isSymLink() ? QStyle::SP_FileLinkIcon : QStyle::SP_FileIcon);
    }

    QString type(const QFileInfo& info) const override
    {
        if (info.isRoot())
            return QStringLiteral("Drive");
        if (info.isDir())
            return QStringLiteral("Folder");
        if (info.isFile()) {
            const QMimeType mime = _mime.mimeTypeForFile(info, QMimeDatabase::MatchExtension);
            return mime.comment().isEmpty() ? mime.name() : mime.comment();
        }
        return info.isSymLink() ? QStringLiteral("Shortcut") : QStringLiteral("Unknown");
    }

private:
    static QIcon _standard(QStyle::StandardPixmap which)
    {
        return QApplication::style()->standardIcon(which);
    }

    QMimeDatabase _mime;
};

// Holds the dialog's icon provider, as a base that is built before the dialog and outlives it.
struct IconsFirst {
    NameOnlyIconProvider icons;
};

// A Qt (not native) file dialog that looks at names only. A native dialog runs code of the
// desktop's that reads files to guess their types, in this process for some desktops; the Qt
// dialog does what this file says on every desktop. Its size limits are taken once before it is
// shown: some platforms (offscreen among them) cannot take size hints of a window already shown.
class FileDialog final : private IconsFirst, public QFileDialog {
public:
    FileDialog(QWidget* parent, const QString& title) : QFileDialog(parent, title)
    {
        // Before the dialog's model gets back to the event loop, where it asks for types.
        setOption(QFileDialog::DontUseNativeDialog);
        setIconProvider(&icons);
        layout()->setSizeConstraint(QLayout::SetNoConstraint);
        setMinimumSize(layout()->minimumSize());
    }

    /// The chosen path after exec(), or empty text when the dialog was cancelled.
    QString run()
    {
        if (exec() != QDialog::Accepted || selectedFiles().isEmpty())
            return {};
        return selectedFiles().constFirst();
    }
};

}  // namespace

QtDialogs::QtDialogs()
{
    // Qt's file dialog reads its history, last folder and layout from "QtProject.conf" when it
    // opens and writes them back when it closes. The program keeps no configuration, and a
    // dialog opens with no remembered folder: that file is placed where none can be read or made
    // (this program uses no other settings).
    for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
        QSettings::setPath(QSettings::NativeFormat, scope, QStringLiteral("/dev/null"));
}

void QtDialogs::information(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::information(parent, title, text);
}

void QtDialogs::warning(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::warning(parent, title, text);
}

void QtDialogs::error(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::critical(parent, title, text);
}

bool QtDialogs::question(QWidget* parent, const QString& title, const QString& text)
{
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

QString QtDialogs::open_file(QWidget* parent, const QString& title)
{
    FileDialog dialog(parent, title);
    dialog.setFileMode(QFileDialog::ExistingFile);
    return dialog.run();
}

QString QtDialogs::save_file(QWidget* parent, const QString& title, const QString& default_suffix,
                             const QStringList& filters)
{
    FileDialog dialog(parent, title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(default_suffix);
    dialog.setNameFilters(filters);
    return dialog.run();
}

Dialogs& qt_dialogs()
{
    static QtDialogs dialogs;
    return dialogs;
}

}  // namespace sitelark
