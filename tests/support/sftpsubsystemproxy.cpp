// An SFTP subsystem for sshd ("Subsystem sftp /path/sftpsubsystemproxy DIR")
// that runs OpenSSH's sftp-server behind it and changes only how the server
// answers "limits@openssh.com", so a test can meet servers that hide the
// extension or answer it oddly. DIR/mode holds one word (and a number for
// "limit"), read at start:
//   pass      everything as the real server says it
//   hide      the extension is left out of the version packet
//   status    the request is answered with an "unsupported" status
//   wrong-id  a limits reply that carries another request id
//   zero      a limits reply with a max-write-length of 0
//   short     a limits reply one field short
//   silent    the request is never answered
//   limit N   a limits reply with max-write-length (and max-read-length) N
// The data length of every write request is appended to DIR/writes, one a line.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char kSftpServer[] = "/usr/lib/openssh/sftp-server";
const char kLimits[] = "limits@openssh.com";
const uint8_t kFxpVersion = 2;
const uint8_t kFxpWrite = 6;
const uint8_t kFxpStatus = 101;
const uint8_t kFxpExtended = 200;
const uint8_t kFxpExtendedReply = 201;

uint32_t readUint32(const std::string &data, size_t offset)
{
    if (offset + 4 > data.size())
        return 0;
    const auto *p = reinterpret_cast<const unsigned char *>(data.data() + offset);
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

void putUint32(std::string &out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(char((value >> shift) & 0xff));
}

void putUint64(std::string &out, uint64_t value)
{
    putUint32(out, uint32_t(value >> 32));
    putUint32(out, uint32_t(value));
}

void putString(std::string &out, const std::string &text)
{
    putUint32(out, uint32_t(text.size()));
    out += text;
}

std::string packet(uint8_t type, const std::string &payload)
{
    std::string out;
    putUint32(out, uint32_t(payload.size() + 1));
    out.push_back(char(type));
    return out + payload;
}

bool writeAll(int fd, const std::string &data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// The reply to a limits request for the mode; empty when none is sent.
std::string limitsReply(const std::string &mode, uint64_t limit, uint32_t id)
{
    std::string payload;
    if (mode == "status") {
        putUint32(payload, id);
        putUint32(payload, 8); // SSH_FX_OP_UNSUPPORTED
        putString(payload, "unsupported");
        putString(payload, "");
        return packet(kFxpStatus, payload);
    }
    if (mode == "silent")
        return std::string();
    putUint32(payload, mode == "wrong-id" ? id + 1 : id);
    const uint64_t write = mode == "zero" ? 0 : mode == "limit" ? limit : 261120;
    putUint64(payload, 262144 + 1024);
    putUint64(payload, write);
    putUint64(payload, write);
    if (mode != "short")
        putUint64(payload, 0);
    return packet(kFxpExtendedReply, payload);
}

// The version packet without the limits extension.
std::string withoutLimits(const std::string &version)
{
    std::string payload = version.substr(5, 4);
    size_t offset = 9;
    while (offset + 4 <= version.size()) {
        const uint32_t nameLength = readUint32(version, offset);
        const std::string name = version.substr(offset + 4, nameLength);
        const size_t dataAt = offset + 4 + nameLength;
        const uint32_t dataLength = readUint32(version, dataAt);
        const std::string data = version.substr(dataAt + 4, dataLength);
        offset = dataAt + 4 + dataLength;
        if (name != kLimits) {
            putString(payload, name);
            putString(payload, data);
        }
    }
    return packet(kFxpVersion, payload);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    const std::string dir = argv[1];
    std::string mode = "pass";
    unsigned long long limit = 0;
    if (FILE *file = std::fopen((dir + "/mode").c_str(), "r")) {
        char word[32] = {};
        if (std::fscanf(file, "%31s %llu", word, &limit) >= 1)
            mode = word;
        std::fclose(file);
    }

    int toServer[2];
    int fromServer[2];
    if (::pipe(toServer) != 0 || ::pipe(fromServer) != 0)
        return 1;
    const pid_t server = ::fork();
    if (server < 0)
        return 1;
    if (server == 0) {
        ::dup2(toServer[0], 0);
        ::dup2(fromServer[1], 1);
        ::close(toServer[0]);
        ::close(toServer[1]);
        ::close(fromServer[0]);
        ::close(fromServer[1]);
        ::execl(kSftpServer, kSftpServer, static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(toServer[0]);
    ::close(fromServer[1]);

    std::string fromClient;  // bytes of the client's packet in progress
    std::string serverFirst; // the server's version packet until it is whole
    bool versionPassed = mode != "hide";
    int clientIn = 0;
    char buffer[65536];
    for (;;) {
        pollfd fds[2] = { { fromServer[0], POLLIN, 0 }, { clientIn, POLLIN, 0 } };
        if (::poll(fds, clientIn >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents) {
            const ssize_t n = ::read(fromServer[0], buffer, sizeof(buffer));
            if (n <= 0)
                break;
            if (versionPassed) {
                if (!writeAll(1, std::string(buffer, size_t(n))))
                    break;
            } else {
                serverFirst.append(buffer, size_t(n));
                const size_t length = readUint32(serverFirst, 0);
                if (serverFirst.size() >= 4 + length && length > 0) {
                    const std::string rest = serverFirst.substr(4 + length);
                    if (!writeAll(1, withoutLimits(serverFirst.substr(0, 4 + length)) + rest))
                        break;
                    versionPassed = true;
                }
            }
        }
        if (clientIn >= 0 && fds[1].revents) {
            const ssize_t n = ::read(clientIn, buffer, sizeof(buffer));
            if (n <= 0) {
                ::close(toServer[1]); // the server ends once it has answered everything
                clientIn = -1;
                continue;
            }
            fromClient.append(buffer, size_t(n));
            while (fromClient.size() >= 5 && fromClient.size() >= 4 + size_t(readUint32(fromClient, 0))) {
                const size_t total = 4 + readUint32(fromClient, 0);
                const std::string one = fromClient.substr(0, total);
                fromClient.erase(0, total);
                const uint8_t type = uint8_t(one[4]);
                if (type == kFxpWrite) {
                    const size_t handleLength = readUint32(one, 9);
                    const uint32_t dataLength = readUint32(one, 9 + 4 + handleLength + 8);
                    if (FILE *log = std::fopen((dir + "/writes").c_str(), "a")) {
                        std::fprintf(log, "%u\n", dataLength);
                        std::fclose(log);
                    }
                }
                if (type == kFxpExtended && mode != "pass" && one.compare(13, std::string::npos, kLimits) == 0
                    && readUint32(one, 9) == sizeof(kLimits) - 1) {
                    if (!writeAll(1, limitsReply(mode, limit, readUint32(one, 5))))
                        return 1;
                    continue;
                }
                if (!writeAll(toServer[1], one))
                    return 1;
            }
        }
    }
    ::close(fromServer[0]);
    ::waitpid(server, nullptr, 0);
    return 0;
}
