#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>

// The program's pictures, drawn here: the application icon, the main window's background,
// the tool-bar glyphs and the About logo.

enum class Glyph { Settings, Enrol, Verify, Query, Statistics, Blacklist, Print, Help, About, Exit };

QIcon ApplicationIcon();
/// The program's icon drawn at s × s pixels (the window icon and the menu entry's icons).
QImage ApplicationIconImage(int s);
QPixmap MainBackground(const QSize& size);
QIcon GlyphIcon(Glyph glyph);
QPixmap AboutLogo(const QSize& size);
