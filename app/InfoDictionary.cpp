/*
 * Reads the application's string settings from a JSON object, which by default is the compiled-in
 * :/Info.json resource.
 */
#include "InfoDictionary.h"

#include <QFile>
#include <QJsonDocument>

InfoDictionary::InfoDictionary() {
    // If the resource is missing or is not a JSON object, values_ stays empty and string() returns
    // nothing for every key.
    if (auto compiled = fromFile(QStringLiteral(":/Info.json"))) values_ = compiled->values_;
}

InfoDictionary::InfoDictionary(QJsonObject values) : values_(std::move(values)) {}

std::optional<InfoDictionary> InfoDictionary::fromFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject()) return std::nullopt;
    return InfoDictionary(doc.object());
}

std::optional<std::string> InfoDictionary::string(const QString& key) const {
    const QJsonValue value = values_.value(key);
    if (!value.isString()) return std::nullopt;
    return value.toString().toStdString();
}

InfoDictionary& InfoDictionary::main() {
    // Built once, on the first call, from the compiled-in resource.
    static InfoDictionary info;
    return info;
}
