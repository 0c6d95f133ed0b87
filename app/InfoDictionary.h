#pragma once
#include <QJsonObject>
#include <QString>
#include <optional>
#include <string>

// The application's information dictionary: resources/Info.json, compiled in.
class InfoDictionary {
public:
    InfoDictionary();  // the compiled-in one
    explicit InfoDictionary(QJsonObject values);
    static std::optional<InfoDictionary> fromFile(const QString& path);

    // The value when present and a string.
    std::optional<std::string> string(const QString& key) const;
    const QJsonObject& values() const { return values_; }

    static InfoDictionary& main();

    static constexpr const char* shortVersionKey = "CFBundleShortVersionString";
    static constexpr const char* versionKey = "CFBundleVersion";
    static constexpr const char* supportURLKey = "SupportURL";
    static constexpr const char* donateURLKey = "DonateURL";
    static constexpr const char* feedURLKey = "SUFeedURL";

private:
    QJsonObject values_;
};
