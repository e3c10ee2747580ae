// Qt's own Chinese texts for the standard dialogs and buttons it draws (a question box's
// "是"/"否" instead of "Yes"/"No"). The program's own texts are Chinese already.
#pragma once

class QCoreApplication;

// Loads "qt_zh_CN" from Qt's translations directory and installs it on `app`; false, with a
// warning in the log, when the file is missing (the buttons then stay in English).
bool installQtTranslation(QCoreApplication& app);
