#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// Real local files for the tests: writing and reading them whole, and the
// root object of a JSON file such as korvex.json.
namespace TestFiles {

// Writes bytes to path, making its folders and replacing any old content;
// true when every byte was written.
bool writeFile(const QString &path, const QByteArray &bytes);

// The file's bytes; empty when it cannot be read.
QByteArray readFile(const QString &path);

// The root object of the JSON file; empty when it cannot be read, does not
// parse or is not an object.
QJsonObject readJsonObject(const QString &path);

// The root object of this process's korvex.json (TestEnvironment::configFile()).
QJsonObject configFileObject();

} // namespace TestFiles
