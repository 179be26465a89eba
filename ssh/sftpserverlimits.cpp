/*
 * Speaks just enough raw SFTP on a channel of its own to learn the server's limits. The order is
 * fixed: init, version, extended request, extended reply, and the request goes out only if the
 * version packet offered the extension. LimitsExchange moves whole packets, with the channel open
 * and the reads drawing on one deadline, and PayloadReader decodes them. The caller's struct is
 * written only after the full reply has passed its checks.
 */
#include "ssh/sftpserverlimits.h"

#include "ssh/sshchannel.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QtEndian>

namespace {

const char kLimitsExtension[] = "limits@openssh.com";
const quint8 kFxpInit = 1;
const quint8 kFxpVersion = 2;
const quint8 kFxpExtended = 200;
const quint8 kFxpExtendedReply = 201;
const quint32 kRequestId = 1;
// A version packet lists a few extensions; anything near this is not one.
const quint32 kMaxPacketBytes = 64 * 1024;

void appendUint32(QByteArray *packet, quint32 value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    packet->append(bytes, 4);
}

// SFTP strings carry a length and no terminator: "1" becomes 00 00 00 01 31.
void appendString(QByteArray *packet, const QByteArray &text)
{
    appendUint32(packet, quint32(text.size()));
    packet->append(text);
}

// One SFTP packet: length, type, payload.
QByteArray sftpPacket(quint8 type, const QByteArray &payload)
{
    QByteArray packet;
    // The length counts the type byte but not itself. The init packet has a 4-byte payload, so it
    // states 5 and takes 9 bytes on the wire.
    appendUint32(&packet, quint32(1 + payload.size()));
    packet.append(char(type));
    packet.append(payload);
    return packet;
}

// Reads the fields of one packet payload in order; any overrun marks it bad.
class PayloadReader
{
public:
    explicit PayloadReader(const QByteArray &payload) : m_payload(payload) {}

    bool ok() const { return m_ok; }
    bool atEnd() const { return m_offset == m_payload.size(); }

    // 0 is also a valid value, so only ok() tells an overrun from a real zero.
    quint32 uint32()
    {
        if (!take(4))
            return 0;
        // take() has already moved the offset past the field, hence the step back.
        return qFromBigEndian<quint32>(m_payload.constData() + m_offset - 4);
    }
    quint64 uint64()
    {
        if (!take(8))
            return 0;
        return qFromBigEndian<quint64>(m_payload.constData() + m_offset - 8);
    }
    QByteArray string()
    {
        const quint32 length = uint32();
        // A length larger than the rest of the payload fails in take() before anything is copied:
        // with 10 bytes left, a stated 200 marks the reader bad.
        if (!m_ok || !take(qsizetype(length)))
            return QByteArray();
        return m_payload.mid(m_offset - qsizetype(length), qsizetype(length));
    }

private:
    bool take(qsizetype bytes)
    {
        // Once bad, the reader stays bad, so callers may read several fields and check ok() once
        // at the end. Comparing with the bytes left avoids a sum that could overflow.
        if (!m_ok || bytes > m_payload.size() - m_offset) {
            m_ok = false;
            return false;
        }
        m_offset += bytes;
        return true;
    }

    // A reference, not a copy: the payload must outlive the reader and stay unchanged while it is
    // read. querySftpServerLimits refills the same payload only when it has finished with
    // versionReader.
    const QByteArray &m_payload;
    qsizetype m_offset = 0;
    bool m_ok = true;
};

// The raw SFTP exchange on one channel, every step bounded by one deadline.
class LimitsExchange
{
public:
    LimitsExchange(ssh_session session, int timeoutMs) : m_channel(session), m_deadline(timeoutMs) {}

    bool open()
    {
        return m_channel.openSftpSubsystem(remainingMs());
    }

    bool send(const QByteArray &packet)
    {
        // A short write and a negative error code both fail this comparison.
        return ssh_channel_write(m_channel.get(), packet.constData(), uint32_t(packet.size())) == int(packet.size());
    }

    bool receive(quint8 *type, QByteArray *payload)
    {
        char lengthBytes[4];
        if (!readExactly(lengthBytes, 4))
            return false;
        const quint32 length = qFromBigEndian<quint32>(lengthBytes);
        // At least the type byte must be there, since body.at(0) is read below. The upper bound is
        // checked before the buffer is allocated, so the server cannot dictate its size.
        if (length < 1 || length > kMaxPacketBytes)
            return false;
        QByteArray body(int(length), Qt::Uninitialized);
        if (!readExactly(body.data(), length))
            return false;
        *type = quint8(body.at(0));
        *payload = body.mid(1);
        return true;
    }

private:
    int remainingMs() const { return int(qMax<qint64>(m_deadline.remainingTime(), 0)); }

    bool readExactly(char *target, quint32 count)
    {
        quint32 done = 0;
        while (done < count) {
            if (m_deadline.hasExpired())
                return false;
            // The deadline may run out between the check above and this call, so the wait is kept
            // at 1 ms or more.
            const int n = ssh_channel_read_timeout(m_channel.get(), target + done, count - done, 0, qMax(remainingMs(), 1));
            // Zero bytes without EOF only means that nothing came in time; the loop then leaves
            // the decision to the deadline.
            if (n < 0 || (n == 0 && ssh_channel_is_eof(m_channel.get())))
                return false;
            done += quint32(n);
        }
        return true;
    }

    SshChannel m_channel;
    QDeadlineTimer m_deadline;
};

} // namespace

bool querySftpServerLimits(ssh_session session, int timeoutMs, SftpServerLimits *limits)
{
    LimitsExchange exchange(session, timeoutMs);
    if (!exchange.open())
        return false;

    QByteArray version;
    appendUint32(&version, 3);
    quint8 type = 0;
    QByteArray payload;
    if (!exchange.send(sftpPacket(kFxpInit, version)) || !exchange.receive(&type, &payload) || type != kFxpVersion)
        return false;
    PayloadReader versionReader(payload);
    versionReader.uint32();
    bool offered = false;
    // Extensions come as name and data pairs. A pair cut short marks the reader bad, which rejects
    // the whole packet even if the extension was seen earlier.
    while (versionReader.ok() && !versionReader.atEnd()) {
        const QByteArray name = versionReader.string();
        const QByteArray data = versionReader.string();
        if (versionReader.ok() && name == kLimitsExtension && data == "1")
            offered = true;
    }
    if (!versionReader.ok() || !offered)
        return false;

    QByteArray request;
    appendUint32(&request, kRequestId);
    appendString(&request, QByteArray(kLimitsExtension));
    if (!exchange.send(sftpPacket(kFxpExtended, request)) || !exchange.receive(&type, &payload)
        || type != kFxpExtendedReply)
        return false;
    PayloadReader reply(payload);
    const quint32 id = reply.uint32();
    SftpServerLimits read;
    // The fields must be read in wire order; swapping two of these lines would swap the limits
    // without any error.
    read.maxPacketLength = reply.uint64();
    read.maxReadLength = reply.uint64();
    read.maxWriteLength = reply.uint64();
    read.maxOpenHandles = reply.uint64();
    // The payload must be exactly 36 bytes, a 4-byte id and four 8-byte limits, and must answer
    // the request sent above.
    if (!reply.ok() || !reply.atEnd() || id != kRequestId)
        return false;
    if (limits)
        *limits = read;
    return true;
}
