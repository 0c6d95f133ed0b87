// The compiled-in information dictionary.
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>

#include "app/InfoDictionary.h"

class InfoDictionaryTest : public QObject {
    Q_OBJECT
private slots:
    void versionIsTheProjectVersion() {
        // PQ_SOURCE_DIR names the source tree. From "project(Pebblequart VERSION 1.4.2" the regex
        // captures "1.4.2", and the short version string must equal it.
        QFile cmake(qEnvironmentVariable("PQ_SOURCE_DIR") + "/CMakeLists.txt");
        QVERIFY(cmake.open(QIODevice::ReadOnly));
        const auto match = QRegularExpression(R"(project\(Pebblequart VERSION ([0-9.]+))").match(cmake.readAll());
        QVERIFY(match.hasMatch());
        const InfoDictionary& info = InfoDictionary::main();
        QCOMPARE(QString::fromStdString(info.string(InfoDictionary::shortVersionKey).value_or("")), match.captured(1));
        // The build version only has to be present and non-empty; its format is not compared.
        QVERIFY(!info.string(InfoDictionary::versionKey).value_or("").empty());
    }

    // The addresses are the build's options, empty unless the build gave them; one given is
    // a web address, the feed an https one.
    void linksAreTheBuildOptions() {
        // CMakeCache.txt holds each option as a NAME:STRING=value line. MultilineOption anchors ^
        // and $ per line, so the capture stops at the end of that line.
        QFile cache(qEnvironmentVariable("PQ_BUILD_DIR") + "/CMakeCache.txt");
        QVERIFY(cache.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(cache.readAll());
        const InfoDictionary& info = InfoDictionary::main();
        const std::pair<const char*, const char*> options[] = {{InfoDictionary::feedURLKey, "PQ_UPDATE_FEED_URL"},
                                                               {InfoDictionary::supportURLKey, "PQ_SUPPORT_URL"},
                                                               {InfoDictionary::donateURLKey, "PQ_DONATE_URL"}};
        for (auto [key, option] : options) {
            const auto match = QRegularExpression(QStringLiteral("^%1:STRING=(.*)$").arg(option),
                                                  QRegularExpression::MultilineOption)
                                   .match(text);
            QVERIFY2(match.hasMatch(), option);
            // A missing key reads as "-", so it fails the compare against an empty option instead
            // of passing as empty.
            const QString value = QString::fromStdString(info.string(key).value_or("-"));
            QCOMPARE(value, match.captured(1));
            // An empty option is allowed and skips the URL checks.
            if (value.isEmpty()) continue;
            const QUrl url(value);
            // The feed must use https. The support and donate links may also use plain http. Every
            // link must parse and have a host.
            const bool web = url.scheme() == "https" || (url.scheme() == "http" && key != InfoDictionary::feedURLKey);
            QVERIFY2(url.isValid() && web && !url.host().isEmpty(), key);
        }
    }

    void onlyStringValuesAreStrings() {
        // The number under CFBundleVersion is not a string, so string() gives nullopt, the same as
        // for a missing key. A file that cannot be read yields no dictionary at all.
        const InfoDictionary info(QJsonObject{{"CFBundleVersion", 7}, {"CFBundleShortVersionString", "2.0"}});
        QVERIFY(!info.string("CFBundleVersion"));
        QCOMPARE(info.string("CFBundleShortVersionString").value_or(""), std::string("2.0"));
        QVERIFY(!info.string("Missing"));
        QVERIFY(!InfoDictionary::fromFile("/nonexistent/Info.json"));
    }
};

QTEST_GUILESS_MAIN(InfoDictionaryTest)
#include "info_dictionary_test.moc"
