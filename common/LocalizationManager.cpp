/*
 * Resolves the interface language and turns message ids into text. The language comes from a
 * forced locale, or else the system locale, and is mapped to a shipped code. localizedBundle loads
 * that language's .qm table from the translations directory on every call, and lookup reads from
 * it, falling back to qtTrId when no table loaded. The locale and directory overrides are
 * function-local statics shared by every call and set through the test hooks. Counted texts pass a
 * clamped plural selector to the translator, then go through fillCount.
 */
#include "LocalizationManager.h"

#include <QTranslator>
#include <algorithm>
#include <limits>

namespace {

const QString kBuiltInDirectory = QStringLiteral(":/i18n");

// Built on first use; an empty optional means the system locale is used.
std::optional<QLocale>& localeOverride() {
    static std::optional<QLocale> locale;
    return locale;
}

QString& directoryOverride() {
    static QString directory;
    return directory;
}

// The same substitution qtTrId applies: "%n" plain, "%Ln" in the table's own digits.
QString fillCount(QString text, qint64 count, const QString& languageCode) {
    qsizetype pos = 0;
    // Each '%' is examined: "%n" and "%Ln" are replaced and anything else is stepped over by one
    // character. A trailing "%" in "50%" fails the bounds check and ends the scan.
    while ((pos = text.indexOf(u'%', pos)) != -1) {
        qsizetype len = 1;
        bool localized = false;
        if (pos + len < text.size() && text.at(pos + len) == u'L') {
            localized = true;
            ++len;
        }
        if (pos + len < text.size() && text.at(pos + len) == u'n') {
            ++len;
            // QLocale wants underscores, so "zh-Hant" is passed as "zh_Hant". An empty code (no
            // table) yields a default QLocale.
            const QString number = localized ? QLocale(QString(languageCode).replace(u'-', u'_')).toString(count)
                                             : QString::number(count);
            text.replace(pos, len, number);
            // Scanning resumes after the inserted number, so its characters are never re-examined
            // as placeholders.
            pos += number.size();
        } else {
            pos += 1;
        }
    }
    return text;
}

int pluralSelector(qint64 count) {
    // Qt's plural selector is an int. For example, -5 becomes 0 and 5000000000 becomes INT_MAX,
    // while fillCount still prints the original count.
    return int(std::clamp<qint64>(count, 0, std::numeric_limits<int>::max()));
}

}  // namespace

QString LocalizedBundle::lookup(const QString& key, std::optional<qint64> count) const {
    const QByteArray id = key.toUtf8();
    // -1 tells the translator there is no count, so no plural form is chosen.
    const int n = count ? pluralSelector(*count) : -1;
    if (!table_) {
        // qtTrId fills "%n" itself and answers the id when no installed translator has it.
        return qtTrId(id.constData(), n);
    }
    QString text = table_->translate("", id.constData(), nullptr, n);
    // An empty result means the table lacks the id. The key comes back as it is, with no count
    // filled in.
    if (text.isEmpty()) return key;
    return count ? fillCount(std::move(text), *count, code_) : text;
}

const QStringList& LocalizationManager::supportedLanguages() {
    static const QStringList languages = {
        QStringLiteral("en"), QStringLiteral("it"), QStringLiteral("pt"),      QStringLiteral("es"),
        QStringLiteral("fr"), QStringLiteral("de"), QStringLiteral("ja"),      QStringLiteral("ko"),
        QStringLiteral("ru"), QStringLiteral("zh-Hans"), QStringLiteral("zh-Hant"), QStringLiteral("nl"),
        QStringLiteral("sv"), QStringLiteral("pl"), QStringLiteral("tr"),
    };
    return languages;
}

QString LocalizationManager::languageCode(const QLocale& locale) {
    const QLocale::Language language = locale.language();
    // The C locale and "any language" both map to English.
    if (language == QLocale::C || language == QLocale::AnyLanguage) return QStringLiteral("en");

    QString code;
    if (language == QLocale::Chinese) {
        switch (locale.script()) {
        case QLocale::TraditionalHanScript: code = QStringLiteral("zh-Hant"); break;
        case QLocale::SimplifiedHanScript: code = QStringLiteral("zh-Hans"); break;
        // When the script is unknown, Taiwan, Hong Kong and Macao map to Traditional and every
        // other territory to Simplified.
        default: {
            const QLocale::Territory t = locale.territory();
            const bool traditional = t == QLocale::Taiwan || t == QLocale::HongKong || t == QLocale::Macao;
            code = traditional ? QStringLiteral("zh-Hant") : QStringLiteral("zh-Hans");
        }
        }
    } else {
        code = QLocale::languageToCode(language, QLocale::ISO639Part1);
    }
    // A language that is not shipped falls back to English; for example, Greek gives "el", which
    // is not listed.
    return supportedLanguages().contains(code) ? code : QStringLiteral("en");
}

QString LocalizationManager::currentLanguageCode() {
    return languageCode(localeOverride().value_or(QLocale::system()));
}

LocalizedBundle LocalizationManager::localizedBundle() {
    const QString code = currentLanguageCode();
    auto table = std::make_shared<QTranslator>();
    LocalizedBundle bundle;
    // The path is, for example, ":/i18n/pebblequart_de.qm". If loading fails, the bundle keeps an
    // empty code and no table, so lookup goes through qtTrId.
    if (table->load(translationsDirectory() + QStringLiteral("/pebblequart_") + code + QStringLiteral(".qm"))) {
        bundle.code_ = code;
        bundle.table_ = std::move(table);
    }
    return bundle;
}

QString LocalizationManager::localizedString(const QString& key) {
    return localizedBundle().lookup(key);
}

QString LocalizationManager::localizedString(const QString& key, qint64 count) {
    return localizedBundle().lookup(key, count);
}

QString LocalizationManager::localizedString(const QString& key, const QString& argument) {
    const QString text = localizedBundle().lookup(key);
    // A text without the placeholder (a missing key) is shown as it is; arg() would warn.
    return text.contains(QStringLiteral("%1")) ? text.arg(argument) : text;
}

void LocalizationManager::setLocaleOverride(std::optional<QLocale> locale) {
    localeOverride() = std::move(locale);
}

void LocalizationManager::setTranslationsDirectory(const QString& directory) {
    directoryOverride() = directory;
}

QString LocalizationManager::translationsDirectory() {
    return directoryOverride().isEmpty() ? kBuiltInDirectory : directoryOverride();
}
