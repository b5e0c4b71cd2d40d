#pragma once

#include <QIcon>
#include <QPixmap>

// The program's pictures, drawn here: the application icon, the main window's background,
// the tool-bar glyphs and the About logo.

enum class Glyph { Settings, Enrol, Verify, Query, Statistics, Blacklist, Print, Help, About, Exit };

QIcon ApplicationIcon();
QPixmap MainBackground(const QSize& size);
QIcon GlyphIcon(Glyph glyph);
QPixmap AboutLogo(const QSize& size);
