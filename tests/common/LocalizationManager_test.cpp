/*
 * Tests LocalizationManager: how locales map to the fifteen shipped language codes, the
 * per-language tables that answer lookups, plural and argument substitution, and what is shown
 * when a key or a table is missing. Tests force the language with setLocaleOverride and redirect
 * table loading with setTranslationsDirectory. Both settings are process-wide, so cleanup resets
 * them after every test function. useLanguage is the common entry point: it forces a locale and
 * fails unless that language's own table, not the main bundle, answers. kKeys lists the keys every
 * table must supply.
 */
#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include "common/LocalizationManager.h"

namespace {

// Every key the interface looks up; kept here on its own so a key dropped from a table,
// or misspelt in one, fails.
const QStringList kKeys = {
    "app_title", "reorder_devices_help", "donation_title", "donation_message", "donation_donate",
    "input", "output", "input_devices", "output_devices", "auto_switch_enabled",
    "auto_switch_disabled", "new_multi_device", "ignored_count", "unignore_device", "move_to_top",
    "ignore_device", "forget_offline_device", "merge_with", "rename_action", "delete_action",
    "cancel", "delete_aggregate_confirm_title", "delete_aggregate_confirm_message",
    "no_devices_available", "aggregate_name_placeholder", "settings_check_updates",
    "settings_update_available", "settings_add_login_items", "settings_remove_login_items",
    "settings_clean_inactive", "settings_get_support", "settings_quit", "login_items_title",
    "login_items_message", "alert_yes", "alert_no", "update_no_feed", "status_menu_open", "status_menu_close",
};

// The order matters: supportedLanguagesAreTheShippedFifteenInOrder compares this list element by
// element.
const QStringList kCodes = {"en", "it", "pt", "es", "fr", "de", "ja", "ko",
                            "ru", "zh-Hans", "zh-Hant", "nl", "sv", "pl", "tr"};


// The two Chinese codes are not locale names used here, so they map to a mainland or a Taiwan
// locale. Every other code is used as the locale name as it stands.
QLocale localeFor(const QString& code) {
    if (code == "zh-Hans") return QLocale("zh_CN");
    if (code == "zh-Hant") return QLocale("zh_TW");
    return QLocale(code);
}

// Forces the locale of a language and checks that its own table answers.
void useLanguage(const QString& code) {
    // The override must map back to the same code, or the wrong table would be under test.
    LocalizationManager::setLocaleOverride(localeFor(code));
    QCOMPARE(LocalizationManager::currentLanguageCode(), code);
    const LocalizedBundle bundle = LocalizationManager::localizedBundle();
    // A main-bundle answer means the language's own table failed to load; the message names the
    // language.
    QVERIFY2(!bundle.isMainBundle(), qPrintable("no table for " + code));
    QCOMPARE(bundle.languageCode(), code);
}

}  // namespace

class LocalizationManagerTest : public QObject {
    Q_OBJECT

private slots:
    // Resets both process-wide settings so no test inherits another's language or table folder.
    void cleanup() {
        LocalizationManager::setLocaleOverride(std::nullopt);
        LocalizationManager::setTranslationsDirectory({});
    }

    void supportedLanguagesAreTheShippedFifteenInOrder() {
        // QStringList comparison checks order as well as content.
        QCOMPARE(LocalizationManager::supportedLanguages(), kCodes);
    }

    void languageCodeFollowsTheLocale_data() {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("code");
        // The region is ignored except for Chinese. There, mainland, Singapore and bare zh select
        // zh-Hans, while Taiwan, Hong Kong and Macau select zh-Hant.
        QTest::newRow("en_US") << QLocale("en_US") << "en";
        QTest::newRow("en_GB") << QLocale("en_GB") << "en";
        QTest::newRow("it_IT") << QLocale("it_IT") << "it";
        QTest::newRow("it_CH") << QLocale("it_CH") << "it";
        QTest::newRow("pt_BR") << QLocale("pt_BR") << "pt";
        QTest::newRow("pt_PT") << QLocale("pt_PT") << "pt";
        QTest::newRow("es_ES") << QLocale("es_ES") << "es";
        QTest::newRow("es_MX") << QLocale("es_MX") << "es";
        QTest::newRow("fr_FR") << QLocale("fr_FR") << "fr";
        QTest::newRow("fr_CA") << QLocale("fr_CA") << "fr";
        QTest::newRow("de_DE") << QLocale("de_DE") << "de";
        QTest::newRow("de_AT") << QLocale("de_AT") << "de";
        QTest::newRow("ja_JP") << QLocale("ja_JP") << "ja";
        QTest::newRow("ko_KR") << QLocale("ko_KR") << "ko";
        QTest::newRow("ru_RU") << QLocale("ru_RU") << "ru";
        QTest::newRow("ru_UA") << QLocale("ru_UA") << "ru";
        QTest::newRow("zh_CN") << QLocale("zh_CN") << "zh-Hans";
        QTest::newRow("zh_SG") << QLocale("zh_SG") << "zh-Hans";
        QTest::newRow("zh bare") << QLocale("zh") << "zh-Hans";
        QTest::newRow("zh_TW") << QLocale("zh_TW") << "zh-Hant";
        QTest::newRow("zh_HK") << QLocale("zh_HK") << "zh-Hant";
        QTest::newRow("zh_MO") << QLocale("zh_MO") << "zh-Hant";
        // An explicit script decides over the region in both directions.
        QTest::newRow("script beats region: Hant in CN")
            << QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::China) << "zh-Hant";
        QTest::newRow("script beats region: Hans in HK")
            << QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::HongKong) << "zh-Hans";
        QTest::newRow("nl_NL") << QLocale("nl_NL") << "nl";
        QTest::newRow("nl_BE") << QLocale("nl_BE") << "nl";
        QTest::newRow("sv_SE") << QLocale("sv_SE") << "sv";
        QTest::newRow("sv_FI") << QLocale("sv_FI") << "sv";
        QTest::newRow("pl_PL") << QLocale("pl_PL") << "pl";
        QTest::newRow("tr_TR") << QLocale("tr_TR") << "tr";
        // Not shipped: English.
        QTest::newRow("fi_FI") << QLocale("fi_FI") << "en";
        QTest::newRow("nb_NO") << QLocale("nb_NO") << "en";
        QTest::newRow("uk_UA") << QLocale("uk_UA") << "en";
        QTest::newRow("pt-like but Galician") << QLocale("gl_ES") << "en";
        QTest::newRow("Cantonese is not Chinese") << QLocale("yue_HK") << "en";
        // No language at all.
        QTest::newRow("C") << QLocale::c() << "en";
        QTest::newRow("POSIX") << QLocale("POSIX") << "en";
    }
    void languageCodeFollowsTheLocale() {
        QFETCH(QLocale, locale);
        QFETCH(QString, code);
        // The pure mapping and the override path must agree for each locale.
        QCOMPARE(LocalizationManager::languageCode(locale), code);
        LocalizationManager::setLocaleOverride(locale);
        QCOMPARE(LocalizationManager::currentLanguageCode(), code);
    }

    void everyShippedCodeIsReachableFromSomeLocale() {
        for (const QString& code : kCodes) {
            // localeFor must reach every code, including the two Chinese ones that need a region.
            LocalizationManager::setLocaleOverride(localeFor(code));
            QCOMPARE(LocalizationManager::currentLanguageCode(), code);
        }
    }

    void withoutOverrideTheSystemLocaleDecides() {
        LocalizationManager::setLocaleOverride(std::nullopt);
        // With no override the answer is whatever the system locale maps to, so the test holds on
        // any machine.
        QCOMPARE(LocalizationManager::currentLanguageCode(), LocalizationManager::languageCode(QLocale::system()));
    }

    void everyKeyHasATextInEveryLanguage() {
        for (const QString& code : kCodes) {
            useLanguage(code);
            for (const QString& key : kKeys) {
                const QString text = LocalizationManager::localizedString(key);
                // Blank text, or the key returned as itself (the missing-key fallback), both mean
                // the table lacks that entry.
                QVERIFY2(!text.trimmed().isEmpty(), qPrintable(code + ": empty " + key));
                QVERIFY2(text != key, qPrintable(code + ": no text for " + key));
            }
        }
    }

    // The list section tells its direction by comparing its title with the looked-up text,
    // and the tabs are told apart by their labels: the twins must differ in every language.
    void directionTextsDifferInEveryLanguage() {
        for (const QString& code : kCodes) {
            useLanguage(code);
            // Identical texts for a pair would make the direction or the tab ambiguous in that
            // language.
            QVERIFY2(LocalizationManager::localizedString("input_devices") !=
                         LocalizationManager::localizedString("output_devices"),
                     qPrintable(code));
            QVERIFY2(LocalizationManager::localizedString("input") != LocalizationManager::localizedString("output"),
                     qPrintable(code));
            QVERIFY2(LocalizationManager::localizedString("auto_switch_enabled") !=
                         LocalizationManager::localizedString("auto_switch_disabled"),
                     qPrintable(code));
            QVERIFY2(LocalizationManager::localizedString("settings_add_login_items") !=
                         LocalizationManager::localizedString("settings_remove_login_items"),
                     qPrintable(code));
        }
    }

    // A table that is a copy of the English one is not a translation.
    void otherLanguagesAreTranslated() {
        // The English reference is read under en_US before the other languages are visited.
        LocalizationManager::setLocaleOverride(QLocale("en_US"));
        QHash<QString, QString> english;
        for (const QString& key : kKeys) english[key] = LocalizationManager::localizedString(key);
        for (const QString& code : kCodes) {
            if (code == "en") continue;
            useLanguage(code);
            QStringList same;
            for (const QString& key : kKeys)
                if (LocalizationManager::localizedString(key) == english[key]) same << key;
            // The product name stays as it is, and a short word ("No") may be spelt alike.
            QVERIFY2(same.contains("app_title") && same.size() <= 2,
                     qPrintable(code + ": untranslated " + same.join(", ")));
        }
    }

    void ignoredCountTakesItsNumberInEveryLanguage() {
        for (const QString& code : kCodes) {
            useLanguage(code);
            // The counts cover plural categories: zero, one, 2 to 4, 5, the teens, 21, 22, 101 and
            // a four-digit number. The text must show the number and leave no '%' placeholder
            // behind.
            for (qint64 n : {0, 1, 2, 3, 5, 11, 21, 22, 101, 1234}) {
                const QString text = LocalizationManager::localizedString("ignored_count", n);
                QVERIFY2(text.contains(QString::number(n)), qPrintable(code + ": " + text));
                QVERIFY2(!text.contains('%'), qPrintable(code + ": " + text));
            }
        }
    }

    void ignoredCountPicksThePluralForm_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("text");
        // The rows pin the plural rules. French treats 0 as singular. In Russian, 21 takes the one
        // form, 22 the few form and 11 the many form. In Polish, 21 and 12 take the many form
        // while 24 takes the few form. Japanese, Chinese and Turkish keep one form.
        QTest::newRow("en 0") << "en" << qint64(0) << "0 ignored devices";
        QTest::newRow("en 1") << "en" << qint64(1) << "1 ignored device";
        QTest::newRow("en 2") << "en" << qint64(2) << "2 ignored devices";
        QTest::newRow("en 21") << "en" << qint64(21) << "21 ignored devices";
        QTest::newRow("fr 0") << "fr" << qint64(0) << "0 appareil ignoré";
        QTest::newRow("fr 1") << "fr" << qint64(1) << "1 appareil ignoré";
        QTest::newRow("fr 2") << "fr" << qint64(2) << "2 appareils ignorés";
        QTest::newRow("de 1") << "de" << qint64(1) << "1 ignoriertes Gerät";
        QTest::newRow("de 7") << "de" << qint64(7) << "7 ignorierte Geräte";
        QTest::newRow("ru 1") << "ru" << qint64(1) << "1 игнорируемое устройство";
        QTest::newRow("ru 3") << "ru" << qint64(3) << "3 игнорируемых устройства";
        QTest::newRow("ru 5") << "ru" << qint64(5) << "5 игнорируемых устройств";
        QTest::newRow("ru 11") << "ru" << qint64(11) << "11 игнорируемых устройств";
        QTest::newRow("ru 21") << "ru" << qint64(21) << "21 игнорируемое устройство";
        QTest::newRow("ru 22") << "ru" << qint64(22) << "22 игнорируемых устройства";
        QTest::newRow("pl 1") << "pl" << qint64(1) << "1 ignorowane urządzenie";
        QTest::newRow("pl 2") << "pl" << qint64(2) << "2 ignorowane urządzenia";
        QTest::newRow("pl 5") << "pl" << qint64(5) << "5 ignorowanych urządzeń";
        QTest::newRow("pl 12") << "pl" << qint64(12) << "12 ignorowanych urządzeń";
        QTest::newRow("pl 21") << "pl" << qint64(21) << "21 ignorowanych urządzeń";
        QTest::newRow("pl 24") << "pl" << qint64(24) << "24 ignorowane urządzenia";
        QTest::newRow("ja 1") << "ja" << qint64(1) << "無視中のデバイス：1台";
        QTest::newRow("ja 8") << "ja" << qint64(8) << "無視中のデバイス：8台";
        QTest::newRow("zh-Hant 2") << "zh-Hant" << qint64(2) << "已忽略 2 個裝置";
        QTest::newRow("tr 1") << "tr" << qint64(1) << "1 yok sayılan cihaz";
        QTest::newRow("tr 4") << "tr" << qint64(4) << "4 yok sayılan cihaz";
    }
    void ignoredCountPicksThePluralForm() {
        QFETCH(QString, code);
        QFETCH(qint64, count);
        QFETCH(QString, text);
        useLanguage(code);
        QCOMPARE(LocalizationManager::localizedString("ignored_count", count), text);
    }

    void confirmMessageTakesTheNameInEveryLanguage() {
        // The name itself contains "%2" and "%". It must appear exactly once and literally, so
        // substitution cannot re-expand placeholders found inside the inserted argument.
        const QString name = "Studio Mix %2 (100%)";
        for (const QString& code : kCodes) {
            useLanguage(code);
            const QString text = LocalizationManager::localizedString("delete_aggregate_confirm_message", name);
            QCOMPARE(text.count(name), 1);
            // No "%1" may remain once the name is substituted.
            QVERIFY2(!text.contains("%1"), qPrintable(code + ": " + text));
        }
    }

    void aMissingKeyShowsTheKey() {
        // Any warning fails this test, so a missing key must fall back to showing the key without
        // logging.
        QTest::failOnWarning(QRegularExpression(".*"));
        for (const QString& code : kCodes) {
            useLanguage(code);
            QCOMPARE(LocalizationManager::localizedString("no_such_key"), QString("no_such_key"));
            QCOMPARE(LocalizationManager::localizedString("no_such_count", 3), QString("no_such_count"));
            QCOMPARE(LocalizationManager::localizedString("no_such_message", QString("Mix")),
                     QString("no_such_message"));
            // An empty key gives an empty string in every language.
            QCOMPARE(LocalizationManager::localizedString(""), QString());
        }
    }

    void aLocaleChangeShowsAtTheNextLookup() {
        LocalizationManager::setLocaleOverride(QLocale("en_US"));
        const QString english = LocalizationManager::localizedString("input_devices");
        // Finnish has no table and falls back to English. Each override takes effect at the next
        // lookup without any reload call.
        LocalizationManager::setLocaleOverride(QLocale("fi_FI"));
        QCOMPARE(LocalizationManager::localizedString("input_devices"), english);
        LocalizationManager::setLocaleOverride(QLocale::c());
        QCOMPARE(LocalizationManager::localizedString("input_devices"), english);
    }

    // With no table for the chosen language the application's own translations answer,
    // and keys they lack show as themselves.
    void withoutTheLanguagesTableTheApplicationTranslationsAnswer() {
        // An empty folder holds no table for any language, so lookups fall to the main bundle.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        LocalizationManager::setTranslationsDirectory(dir.path());
        LocalizationManager::setLocaleOverride(QLocale("en_US"));

        LocalizedBundle bundle = LocalizationManager::localizedBundle();
        QVERIFY(bundle.isMainBundle());
        // With no application translator installed, the main bundle shows keys as themselves, for
        // plural lookups too.
        QCOMPARE(LocalizationManager::localizedString("input_devices"), QString("input_devices"));
        QCOMPARE(LocalizationManager::localizedString("ignored_count", 4), QString("ignored_count"));

        // Installing the English translation from the resources makes the main bundle answer known
        // keys; unknown ones still show as keys.
        QTranslator installed;
        QVERIFY(installed.load(":/i18n/pebblequart_en.qm"));
        QVERIFY(QCoreApplication::installTranslator(&installed));
        QCOMPARE(LocalizationManager::localizedString("input_devices"), QString("Input Devices"));
        QCOMPARE(LocalizationManager::localizedString("ignored_count", 4), QString("4 ignored devices"));
        QCOMPARE(LocalizationManager::localizedString("no_such_key"), QString("no_such_key"));
        // Removed before the folder part, so only the copied file can answer there.
        QCoreApplication::removeTranslator(&installed);

        // A table put in that folder is found at the next lookup.
        QVERIFY(QFile::copy(":/i18n/pebblequart_en.qm", dir.filePath("pebblequart_en.qm")));
        bundle = LocalizationManager::localizedBundle();
        QVERIFY(!bundle.isMainBundle());
        QCOMPARE(bundle.languageCode(), QString("en"));
        QCOMPARE(bundle.lookup("output_devices"), QString("Output Devices"));
    }

    void anUnreadableTableFallsBack() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // A file with the expected name but content that is not a translation table.
        QFile broken(dir.filePath("pebblequart_en.qm"));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("not a translation file");
        broken.close();
        LocalizationManager::setTranslationsDirectory(dir.path());
        LocalizationManager::setLocaleOverride(QLocale("en_US"));
        // A table that fails to load is passed over for the main bundle. With no translator
        // installed, "cancel" then shows as its key.
        QVERIFY(LocalizationManager::localizedBundle().isMainBundle());
        QCOMPARE(LocalizationManager::localizedString("cancel"), QString("cancel"));
    }
};

// Runs with a non-GUI application object, which these lookups and translators need.
QTEST_GUILESS_MAIN(LocalizationManagerTest)
#include "LocalizationManager_test.moc"
