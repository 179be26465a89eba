#include "config/canonicaljsonwriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>

#include <algorithm>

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

bool hasManyChildren(const QJsonValue &value)
{
    return (value.isObject() && value.toObject().size() >= kPieceThreshold)
        || (value.isArray() && value.toArray().size() >= kPieceThreshold);
}

// Worth writing piecewise: many children, or a child that has many (such as
// the secrets section around its items).
bool isLarge(const QJsonValue &value)
{
    if (hasManyChildren(value))
        return true;
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            if (hasManyChildren(it.value()))
                return true;
        }
    } else if (value.isArray()) {
        for (const QJsonValue &child : value.toArray()) {
            if (hasManyChildren(child))
                return true;
        }
    }
    return false;
}

} // namespace

QByteArray CanonicalJsonWriter::write(const QJsonObject &root)
{
    QMutexLocker lock(&m_mutex);
    Piece next;
    if (m_previous.members.isEmpty()) {
        // Nothing to reuse yet: Qt's own text, cut into pieces for the next write.
        const QByteArray text = QJsonDocument(root).toJson(QJsonDocument::Indented);
        splitIntoPieces(text.left(text.size() - 1), QJsonValue(root), 0, &next);
        m_previous = std::move(next);
        return text;
    }
    QByteArray out;
    out.reserve(1 << 16);
    out.append("{\n");
    writeObjectMembers(&out, root, 1, &m_previous, &next);
    out.append("}\n");
    m_previous = std::move(next);
    return out;
}

// One member (with its name) or array element: the previous text when the
// value is unchanged, else written anew.
CanonicalJsonWriter::Piece CanonicalJsonWriter::writeChild(QByteArray *out, const QString *name,
                                                           const QJsonValue &value, int level,
                                                           const Piece *old) const
{
    if (old && !old->text.isNull() && old->value == value) {
        out->append(old->text);
        return *old;
    }
    Piece piece;
    QByteArray text;
    appendIndent(&text, level);
    if (name) {
        text.append(scalarText(QJsonValue(*name)));
        text.append(": ");
    }
    writeValue(&text, value, level, old, &piece);
    piece.value = value;
    piece.text = text;
    out->append(text);
    return piece;
}

void CanonicalJsonWriter::writeObjectMembers(QByteArray *out, const QJsonObject &object, int level,
                                             const Piece *previous, Piece *next) const
{
    const qsizetype count = object.size();
    next->members.reserve(count);
    qsizetype index = 0;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it, ++index) {
        const QString key = it.key();
        const QJsonValue value = it.value();
        const auto found = previous ? previous->members.constFind(key) : QHash<QString, Piece>::const_iterator();
        const Piece *old = previous && found != previous->members.constEnd() ? &found.value() : nullptr;
        Piece piece = writeChild(out, &key, value, level, old);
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
        Piece piece = writeChild(out, nullptr, value, level, old);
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
    if (!previous || (previous->members.isEmpty() && previous->elements.isEmpty())) {
        // Nothing to reuse: one pass of Qt's writer, cut into pieces for the next write.
        QByteArray text;
        if (value.isObject())
            appendShifted(&text, QJsonDocument(value.toObject()), level);
        else
            appendShifted(&text, QJsonDocument(value.toArray()), level);
        out->append(text);
        splitIntoPieces(text, value, level, next);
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

// text is Qt's form of a container whose closing bracket is at the given
// level: its children start on lines indented by exactly one more level (a
// string never holds a raw line feed, and a child's own lines are deeper,
// apart from its closing bracket). Each child's text is stored without the
// separator that follows it, as the piecewise writer makes it.
void CanonicalJsonWriter::splitIntoPieces(const QByteArray &text, const QJsonValue &value, int level, Piece *piece)
{
    const QByteArray childIndent(4 * (level + 1), ' ');
    QList<qsizetype> starts;
    qsizetype lineStart = text.indexOf('\n') + 1;
    while (lineStart > 0 && lineStart < text.size()) {
        const qsizetype after = lineStart + childIndent.size();
        if (after < text.size() && QByteArrayView(text).sliced(lineStart).startsWith(childIndent)) {
            const char c = text.at(after);
            if (c != ' ' && c != '}' && c != ']')
                starts.append(lineStart);
        }
        lineStart = text.indexOf('\n', lineStart) + 1;
    }
    const qsizetype closing = text.lastIndexOf('\n');
    const bool isObject = value.isObject();
    const QJsonObject object = isObject ? value.toObject() : QJsonObject();
    const QJsonArray array = isObject ? QJsonArray() : value.toArray();
    if (starts.size() != (isObject ? object.size() : array.size()))
        return; // not the expected form: reuse nothing rather than guess

    if (isObject)
        piece->members.reserve(starts.size());
    else
        piece->elements.reserve(starts.size());
    auto member = object.constBegin();
    for (qsizetype i = 0; i < starts.size(); ++i) {
        const qsizetype end = i + 1 < starts.size() ? starts.at(i + 1) - 2 : closing;
        Piece child;
        child.text = text.mid(starts.at(i), end - starts.at(i));
        child.value = isObject ? QJsonValue(member.value()) : array.at(i);
        // A large child spans more lines than it has children; most are small.
        const bool mayBeLarge =
            std::count(text.constData() + starts.at(i), text.constData() + end, '\n') >= kPieceThreshold;
        if (mayBeLarge && isLarge(child.value)) {
            qsizetype prefix = childIndent.size();
            if (isObject)
                prefix += scalarText(QJsonValue(member.key())).size() + 2;
            splitIntoPieces(child.text.mid(prefix), child.value, level + 1, &child);
        }
        if (isObject) {
            piece->members.insert(member.key(), std::move(child));
            ++member;
        } else {
            piece->elements.append(std::move(child));
        }
    }
}
