#pragma once

#include <QImage>

// The two sides of the resident card, without personal data, as the page design carries them:
// 496 x 313 pixels, captions at fixed pixel boxes so that the page's texts fall beside them.
QImage DrawCardFront();
QImage DrawCardBack();
