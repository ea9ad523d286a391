// Qt's own texts (standard buttons, context menus) in Chinese: the interface
// is Chinese whatever the locale.
#pragma once

#include <QTranslator>
#include <memory>

// Installs Qt's zh_CN translations from Qt's translations folder on the
// running application; null when they are not installed (the texts stay
// English). The translator serves while the returned object lives.
std::unique_ptr<QTranslator> InstallQtTranslations();
