/*
 * Checks that, with no forced locale, the language table follows the process's locale environment,
 * and that a forced locale replaces it until cleared. main sets those variables before the
 * application object exists, so the system locale the tests read is Traditional Chinese.
 */
#include <QCoreApplication>
#include <QTest>
#include <cstdlib>

#include "common/LocalizationManager.h"

// Without a forced locale the language comes from the session's locale settings, read
// once at start; this binary starts in a Traditional Chinese session.
class LocalizationSystemLocaleTest : public QObject {
    Q_OBJECT

private slots:
    void theSessionLocaleChoosesTheTable() {
        QCOMPARE(QLocale::system().language(), QLocale::Chinese);
        QCOMPARE(LocalizationManager::currentLanguageCode(), QString("zh-Hant"));
        const LocalizedBundle bundle = LocalizationManager::localizedBundle();
        QCOMPARE(bundle.languageCode(), QString("zh-Hant"));
        QCOMPARE(LocalizationManager::localizedString("input_devices"), QString("輸入裝置"));
        QCOMPARE(LocalizationManager::localizedString("ignored_count", 3), QString("已忽略 3 個裝置"));
    }

    void aForcedLocaleWinsUntilCleared() {
        LocalizationManager::setLocaleOverride(QLocale("sv_SE"));
        QCOMPARE(LocalizationManager::localizedString("input_devices"), QString("Ingångsenheter"));
        // nullopt clears the forced locale, so the lookup falls back to the session's Traditional
        // Chinese table.
        LocalizationManager::setLocaleOverride(std::nullopt);
        QCOMPARE(LocalizationManager::localizedString("input_devices"), QString("輸入裝置"));
    }
};

int main(int argc, char** argv) {
    setenv("LC_ALL", "zh_TW.UTF-8", 1);
    // Both changes come before QCoreApplication is built, since the locale is read once at start.
    unsetenv("LANGUAGE");
    QCoreApplication app(argc, argv);
    LocalizationSystemLocaleTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "LocalizationSystemLocale_test.moc"
