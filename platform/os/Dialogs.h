#pragma once
// Every message box and confirmation of the module goes through this layer,
// so that tests can read what was shown and answer it.
#include <QString>
#include <functional>
#include <vector>

class QWidget;

namespace rid {

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// Button set of MessageDlg (bit flags).
enum TMsgDlgBtn : unsigned {
    mbYes = 1u << 0, mbNo = 1u << 1, mbOK = 1u << 2, mbCancel = 1u << 3,
    mbAbort = 1u << 4, mbRetry = 1u << 5, mbIgnore = 1u << 6,
};

// Modal results (VCL numbering).
enum TModalResult : int {
    mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7,
};

// Windows message-box flags and answers used by the module.
enum : int { MB_OK = 0, MB_OKCANCEL = 1, MB_YESNO = 4, MB_ICONERROR = 16, MB_ICONQUESTION = 32,
             MB_ICONWARNING = 48, MB_ICONINFORMATION = 64 };
enum : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

// One dialog as shown to the user.
struct ShownDialog {
    enum class Kind { MessageDlg, MessageBox, Error } kind;
    QString text;
    QString caption;
    TMsgDlgType dlgType = TMsgDlgType::mtCustom; // MessageDlg only
    unsigned buttons = 0;                         // MessageDlg only
    int flags = 0;                                // MessageBox only
    QString details;                              // the text behind "Mostrar detalles": a confirmation's
                                                  // details, then the original of a translated text
};

// Answers dialogs instead of the user. Returns the button pressed: a
// TModalResult for MessageDlg, a Windows id for MessageBox (ignored for Error).
using DialogResponder = std::function<int(const ShownDialog&)>;

// Installs a responder (tests, benchmarks); an empty one restores real dialogs.
void SetDialogResponder(DialogResponder responder);

// Confirmation-style dialog; the default button follows the platform rule
// (the first of Yes, OK present). Returns a TModalResult.
int MessageDlg(const QString& text, TMsgDlgType type, unsigned buttons, int helpContext);
// The same dialog offering a longer text on demand (collapsed under a
// "Mostrar detalles..." button); empty details show the plain dialog.
int MessageDlg(const QString& text, TMsgDlgType type, unsigned buttons, int helpContext, const QString& details);
// Windows-style message box. Returns a Windows id.
int MessageBoxW(QWidget* parent, const QString& text, const QString& caption, int flags);
// The standard error display: the error icon, the module's caption and "Aceptar".
void ShowErrorMessage(const QString& text);

// The caption of the boxes that name none of their own (the error display,
// a box without a caption): the module's, not the host program's name.
void SetDialogCaption(const QString& caption);
QString DialogCaption();

// What a library said in another language, given in Spanish: returns the
// text as the clerk reads it (unchanged when there was nothing to translate).
// A box that shows a translated text keeps the original in its details.
using TextTranslator = std::function<QString(const QString& text)>;
void SetTextTranslator(TextTranslator translator);
// The text as a box shows it, and the details it adds to what it was given.
struct ShownText {
    QString text;
    QString details;
    // The details are only a system's original: they wrap to the box's width
    // instead of widening it (a mail's lines are kept as they are).
    bool onlyOriginal = false;
};
ShownText TextForClerk(const QString& text, const QString& details = {});

// Qt's own Spanish texts (the standard buttons, context menus, the file and
// colour dialogs), loaded once into the application. False when the
// translations are not installed (package qt6-translations-l10n).
bool InstallQtTranslations();

} // namespace rid
