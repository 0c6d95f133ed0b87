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
        QFile cmake(qEnvironmentVariable("PQ_SOURCE_DIR") + "/CMakeLists.txt");
        QVERIFY(cmake.open(QIODevice::ReadOnly));
        const auto match = QRegularExpression(R"(project\(Pebblequart VERSION ([0-9.]+))").match(cmake.readAll());
        QVERIFY(match.hasMatch());
        const InfoDictionary& info = InfoDictionary::main();
        QCOMPARE(QString::fromStdString(info.string(InfoDictionary::shortVersionKey).value_or("")), match.captured(1));
        QVERIFY(!info.string(InfoDictionary::versionKey).value_or("").empty());
    }

    void linksAreHttpsUrls() {
        const InfoDictionary& info = InfoDictionary::main();
        for (const char* key : {InfoDictionary::supportURLKey, InfoDictionary::donateURLKey, InfoDictionary::feedURLKey}) {
            const QUrl url(QString::fromStdString(info.string(key).value_or("")));
            QVERIFY2(url.isValid() && url.scheme() == "https" && !url.host().isEmpty(), key);
        }
    }

    void onlyStringValuesAreStrings() {
        const InfoDictionary info(QJsonObject{{"CFBundleVersion", 7}, {"CFBundleShortVersionString", "2.0"}});
        QVERIFY(!info.string("CFBundleVersion"));
        QCOMPARE(info.string("CFBundleShortVersionString").value_or(""), std::string("2.0"));
        QVERIFY(!info.string("Missing"));
        QVERIFY(!InfoDictionary::fromFile("/nonexistent/Info.json"));
    }
};

QTEST_GUILESS_MAIN(InfoDictionaryTest)
#include "info_dictionary_test.moc"
