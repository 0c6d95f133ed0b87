#pragma once
// common/: what the views (ui/) and the shell (app/) both draw and run with, and neither owns:
// the interface texts, our symbols and the engine's main queue on Qt's event loop. It sits
// below both so that the views never need the shell.

#include <QLocale>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class QTranslator;

// The string table of one language (a compiled Linguist file keyed by message id), or, when
// no table could be loaded, the application's own translations reached through qtTrId.
class LocalizedBundle {
public:
    // The language the table belongs to; empty for the application-wide fallback.
    const QString& languageCode() const { return code_; }
    bool isMainBundle() const { return !table_; }

    // The text of key, or the key itself when the table lacks it. With a count, the plural
    // form for that count is chosen and "%n" (or "%Ln", digits of the table's language) is
    // replaced by it.
    QString lookup(const QString& key, std::optional<qint64> count = std::nullopt) const;

private:
    friend class LocalizationManager;
    QString code_;
    std::shared_ptr<const QTranslator> table_;
};

// Chooses the interface language from the current locale, restricted to the languages the
// application ships, and looks texts up in its table. Nothing is cached: every lookup resolves
// the language and loads its table again, so a locale change shows at the next lookup.
class LocalizationManager {
public:
    LocalizationManager() = delete;

    // "en", "it", "pt", "es", "fr", "de", "ja", "ko", "ru", "zh-Hans", "zh-Hant", "nl", "sv",
    // "pl", "tr", in this order.
    static const QStringList& supportedLanguages();

    // The code for QLocale::system() (or the locale a test forced); always one of the above.
    static QString currentLanguageCode();
    // The code for a given locale: its ISO 639-1 language code when shipped, "zh-Hans" or
    // "zh-Hant" for Chinese by script (by region when the script is unknown), else "en".
    static QString languageCode(const QLocale& locale);

    // The table of currentLanguageCode(); the application-wide fallback when it cannot be loaded.
    static LocalizedBundle localizedBundle();

    // What views, menus and alerts call. A missing key yields the key itself.
    static QString localizedString(const QString& key);
    // For keys that count something ("ignored_count"): plural form and "%n" filled.
    static QString localizedString(const QString& key, qint64 count);
    // For keys with one text argument ("delete_aggregate_confirm_message"): "%1" filled.
    static QString localizedString(const QString& key, const QString& argument);

    // Test hooks. A forced locale stands in for QLocale::system(); std::nullopt restores it.
    static void setLocaleOverride(std::optional<QLocale> locale);
    // The folder holding pebblequart_<code>.qm; an empty string restores the built-in ":/i18n".
    static void setTranslationsDirectory(const QString& directory);
    static QString translationsDirectory();
};
