#include "config/canonicaljsonwriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>

namespace {

// Containers smaller than this are left to Qt's writer in one piece.
constexpr qsizetype kPieceThreshold = 32;

void appendIndent(QByteArray *out, int level)
{
    out->append(QByteArray(4 * level, ' '));
}

bool isPlainAscii(const QString &text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u > 0x7e || u == '"' || u == '\\')
            return false;
    }
    return true;
}

// A scalar as Qt writes it: the middle of a one-element compact array.
// Printable ASCII without quote or backslash needs no escaping.
QByteArray scalarText(const QJsonValue &value)
{
    if (value.isString()) {
        const QString text = value.toString();
        if (isPlainAscii(text)) {
            QByteArray quoted;
            quoted.reserve(text.size() + 2);
            quoted.append('"');
            quoted.append(text.toLatin1());
            quoted.append('"');
            return quoted;
        }
    }
    const QByteArray text = QJsonDocument(QJsonArray {value}).toJson(QJsonDocument::Compact);
    return text.mid(1, text.size() - 2);
}

// Qt's indented text of a container, shifted to start at the given level.
void appendShifted(QByteArray *out, const QJsonDocument &document, int level)
{
    QByteArray text = document.toJson(QJsonDocument::Indented);
    text.chop(1);
    if (level == 0) {
        out->append(text);
        return;
    }
    const QByteArray indent(4 * level, ' ');
    qsizetype start = 0;
    for (;;) {
        const qsizetype lineFeed = text.indexOf('\n', start);
        if (lineFeed < 0) {
            out->append(text.constData() + start, text.size() - start);
            return;
        }
        out->append(text.constData() + start, lineFeed + 1 - start);
        out->append(indent);
        start = lineFeed + 1;
    }
}

bool isLarge(const QJsonValue &value)
{
    return (value.isObject() && value.toObject().size() >= kPieceThreshold)
        || (value.isArray() && value.toArray().size() >= kPieceThreshold);
}

} // namespace

QByteArray CanonicalJsonWriter::write(const QJsonObject &root)
{
    QMutexLocker lock(&m_mutex);
    Piece next;
    QByteArray out;
    out.reserve(1 << 16);
    out.append("{\n");
    writeObjectMembers(&out, root, 1, &m_previous, &next);
    out.append("}\n");
    m_previous = std::move(next);
    return out;
}

void CanonicalJsonWriter::writeObjectMembers(QByteArray *out, const QJsonObject &object, int level,
                                             const Piece *previous, Piece *next) const
{
    const qsizetype count = object.size();
    qsizetype index = 0;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it, ++index) {
        const QString key = it.key();
        const QJsonValue value = it.value();
        Piece piece;
        const auto found = previous ? previous->members.constFind(key) : QHash<QString, Piece>::const_iterator();
        const Piece *old = previous && found != previous->members.constEnd() ? &found.value() : nullptr;
        if (old && !old->text.isNull() && old->value == value) {
            out->append(old->text);
            piece = *old;
        } else {
            QByteArray text;
            appendIndent(&text, level);
            text.append(scalarText(QJsonValue(key)));
            text.append(": ");
            writeValue(&text, value, level, old, &piece);
            piece.value = value;
            piece.text = text;
            out->append(text);
        }
        out->append(index + 1 < count ? ",\n" : "\n");
        next->members.insert(key, std::move(piece));
    }
}

void CanonicalJsonWriter::writeArrayElements(QByteArray *out, const QJsonArray &array, int level,
                                             const Piece *previous, Piece *next) const
{
    const qsizetype count = array.size();
    next->elements.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        const QJsonValue value = array.at(i);
        const Piece *old = previous && i < previous->elements.size() ? &previous->elements.at(i) : nullptr;
        Piece piece;
        if (old && !old->text.isNull() && old->value == value) {
            out->append(old->text);
            piece = *old;
        } else {
            QByteArray text;
            appendIndent(&text, level);
            writeValue(&text, value, level, old, &piece);
            piece.value = value;
            piece.text = text;
            out->append(text);
        }
        out->append(i + 1 < count ? ",\n" : "\n");
        next->elements.append(std::move(piece));
    }
}

// Writes the value that follows a member name or an element's indentation.
void CanonicalJsonWriter::writeValue(QByteArray *out, const QJsonValue &value, int level, const Piece *previous,
                                     Piece *next) const
{
    if (!isLarge(value)) {
        if (value.isObject())
            appendShifted(out, QJsonDocument(value.toObject()), level);
        else if (value.isArray())
            appendShifted(out, QJsonDocument(value.toArray()), level);
        else
            out->append(scalarText(value));
        return;
    }
    if (value.isObject()) {
        out->append("{\n");
        writeObjectMembers(out, value.toObject(), level + 1, previous, next);
        appendIndent(out, level);
        out->append('}');
    } else {
        out->append("[\n");
        writeArrayElements(out, value.toArray(), level + 1, previous, next);
        appendIndent(out, level);
        out->append(']');
    }
}
