#pragma once

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QSplitter;
class QTableView;
class QWidget;

namespace sitelark {

class LinkTableModel;
class NumberSpinBox;

/// The widgets of the main window that it reads, changes or binds, as the layout built them.
/// The buttons are not listed: the window finds them by object name.
struct WindowWidgets {
    QLineEdit* seed_entry = nullptr;
    QCheckBox* follow_external_check = nullptr;
    NumberSpinBox* worker_spin = nullptr;
    NumberSpinBox* depth_spin = nullptr;
    QComboBox* browser_combo = nullptr;
    QLineEdit* browser_path_entry = nullptr;
    QLineEdit* search_entry = nullptr;
    QLabel* stats_label = nullptr;
    QLabel* detail_label = nullptr;
    QTableView* tree = nullptr;
    LinkTableModel* model = nullptr;
    QPlainTextEdit* log_text = nullptr;
    /// The table's and the log's panes, one above the other.
    QSplitter* splitter = nullptr;
};

/// Builds the main window's controls in `root`, band by band from top to bottom, with their
/// texts, object names, sizes and the log's colours; binds nothing. GUI thread only.
WindowWidgets build_window_layout(QWidget& root);

}  // namespace sitelark
