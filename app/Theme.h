#pragma once

class QApplication;

namespace sitelark {

/// The dark palette with violet accents.
namespace theme {
inline constexpr const char* BG = "#020406";
inline constexpr const char* PANEL = "#050a0f";
inline constexpr const char* ELEV = "#0a141c";
inline constexpr const char* ACCENT = "#6c51f5";
inline constexpr const char* TEXT = "#cfe9ff";
inline constexpr const char* BORDER = "#0a1a22";
inline constexpr const char* SUCCESS = "#00ff9c";
inline constexpr const char* BLACK = "#000000";
inline constexpr const char* SELECTED_BG = "#001f2a";
/// The activity log's text colour; the log is not themed and otherwise uses the colours above.
inline constexpr const char* LOG_TEXT = "#24ad02";
/// The base look's text colour for a disabled entry.
inline constexpr const char* DISABLED_TEXT = "#999999";
/// Height in pixels of every row of the link table.
inline constexpr int TABLE_ROW_HEIGHT = 22;
}  // namespace theme

/// Applies the dark theme to the whole application: the Fusion style as the base look, then the
/// palette and a style sheet for buttons, entries, the combo box, the check box, the table, its
/// headings and the scrollbars. Call once, before any window is built; GUI thread only.
void apply_dark_hacker_theme(QApplication& root);

}  // namespace sitelark
