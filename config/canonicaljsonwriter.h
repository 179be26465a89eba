#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMutex>
#include <QString>

// Writes a root object exactly as QJsonDocument::toJson(Indented) does, but
// reuses the text of members of large containers that are equal to the ones
// of the previous write, so rewriting a large file after a small edit costs
// a comparison instead of a full serialisation.
class CanonicalJsonWriter
{
public:
    QByteArray write(const QJsonObject &root);

private:
    struct Piece
    {
        QJsonValue value;
        QByteArray text;
        QHash<QString, Piece> members;
        QList<Piece> elements;
    };

    Piece writeChild(QByteArray *out, const QString *name, const QJsonValue &value, int level,
                     const Piece *old) const;
    void writeObjectMembers(QByteArray *out, const QJsonObject &object, int level, const Piece *previous,
                            Piece *next) const;
    void writeArrayElements(QByteArray *out, const QJsonArray &array, int level, const Piece *previous,
                            Piece *next) const;
    void writeValue(QByteArray *out, const QJsonValue &value, int level, const Piece *previous, Piece *next) const;
    static void splitIntoPieces(const QByteArray &text, const QJsonValue &value, int level, Piece *piece);

    QMutex m_mutex;
    Piece m_previous;
};
