#pragma once
// A style's standard icon on a button, given when the button is first shown:
// the style reads every picture of an icon from its files when asked for it,
// and a screen builds buttons on pages and dialogs it does not show at first.
#include <QStyle>

class QAbstractButton;

namespace rid {

void SetStandardIconWhenShown(QAbstractButton* button, QStyle::StandardPixmap icon);

} // namespace rid
