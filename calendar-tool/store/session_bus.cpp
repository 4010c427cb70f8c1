/*
 * Finds the session bus address, checks its syntax, tests whether its unix sockets accept, and
 * asks the bus whether a name has an owner, all with raw sockets. parsed splits an address into
 * BusEntry records and is shared by validation, the listening test and the owner query.
 * busNameHasOwner connects with connectUnix and wraps the descriptor in Socket. ask then runs the
 * EXTERNAL authentication, sends Hello and NameHasOwner as hand-built MethodCall messages, and
 * reads replies through receiveMessage and Message. Every send and receive in one conversation
 * shares a single steady-clock deadline.
 */
#include "store/session_bus.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace tollvane::calendar {
namespace {

namespace fs = std::filesystem;

bool isSocket(const fs::path& path) {
    struct stat info {};
    // stat follows symlinks, so a link to a socket also counts.
    return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A D-Bus address value with its %XX escapes undone; none when an escape is broken.
std::optional<std::string> unescaped(const std::string& value) {
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            text += value[i];
            continue;
        }
        // A '%' needs two more characters: "ab%4" fails here, while "a%41" gives "aA".
        if (i + 2 >= value.size()) return std::nullopt;
        const int high = hexDigit(value[i + 1]);
        const int low = hexDigit(value[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        text += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return text;
}

struct BusEntry {
    std::string transport;
    std::vector<std::pair<std::string, std::string>> pairs;  // values unescaped
};

// The entries of `address`; none when it is not valid (see busAddressValid).
std::optional<std::vector<BusEntry>> parsed(const std::string& address) {
    std::vector<BusEntry> entries;
    std::stringstream texts(address);
    // Empty entries, as in "unix:path=/a;;", are skipped.
    for (std::string text; std::getline(texts, text, ';');) {
        if (text.empty()) continue;
        const auto colon = text.find(':');
        // colon == 0 rejects an entry with an empty transport, such as ":path=/a".
        if (colon == std::string::npos || colon == 0) return std::nullopt;
        BusEntry entry{text.substr(0, colon), {}};
        std::stringstream pairs(text.substr(colon + 1));
        for (std::string pair; std::getline(pairs, pair, ',');) {
            const auto equals = pair.find('=');
            // A pair without '=' or with an empty key makes the whole address invalid; an entry
            // with nothing after its colon keeps no pairs.
            if (equals == std::string::npos || equals == 0) return std::nullopt;
            auto value = unescaped(pair.substr(equals + 1));
            if (!value) return std::nullopt;
            entry.pairs.emplace_back(pair.substr(0, equals), std::move(*value));
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// A connected unix stream socket; -1 when nothing accepts at `name`.
int connectUnix(const std::string& name, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;  // an abstract name starts with a NUL
    // sun_path must also hold the leading NUL of an abstract name, or the terminating NUL of a
    // path; a name that does not fit fails before any socket is made.
    if (name.size() + offset >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path + offset, name.data(), name.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // A path's length counts its terminating NUL. An abstract name counts only the leading NUL and
    // its own bytes, because every byte within the length is part of an abstract name.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                               name.size() + (abstract ? 0 : 1));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

using Clock = std::chrono::steady_clock;

// A connected socket, closed with the object; every wait ends at a deadline.
class Socket {
  public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool valid() const { return fd_ >= 0; }

    // A deadline already passed answers false without polling; a poll that times out or fails also
    // answers false.
    bool waitFor(short events, Clock::time_point deadline) const {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd entry{fd_, events, 0};
        return ::poll(&entry, 1, static_cast<int>(left.count())) == 1;
    }

    bool sendAll(const std::string& data, Clock::time_point deadline) const {
        std::size_t sent = 0;
        while (sent < data.size()) {
            if (!waitFor(POLLOUT, deadline)) return false;
            // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; the send fails instead and
            // sendAll reports false.
            const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Appends until `into` holds `count` bytes in total, so a caller can extend a buffer that
    // already holds a prefix, as receiveMessage does.
    bool receive(std::string& into, std::size_t count, Clock::time_point deadline) const {
        while (into.size() < count) {
            if (!waitFor(POLLIN, deadline)) return false;
            char buffer[4096];
            const std::size_t want = std::min(sizeof buffer, count - into.size());
            const ssize_t n = ::recv(fd_, buffer, want, 0);
            // A return of 0 means the peer closed the connection.
            if (n <= 0) return false;
            into.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }

    // One line of the authentication conversation, without its "\r\n".
    bool receiveLine(std::string& line, Clock::time_point deadline) const {
        line.clear();
        // Reads one byte at a time, so no byte after the newline (the start of the first binary
        // message) is consumed. A line of 4096 bytes without a newline fails.
        while (line.size() < 4096) {
            std::string byte;
            if (!receive(byte, 1, deadline)) return false;
            if (byte == "\n") {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return true;
            }
            line += byte;
        }
        return false;
    }

  private:
    int fd_;
};

bool connects(const std::string& name, bool abstract) {
    // The socket is closed as soon as the test ends; only whether connect succeeded matters.
    return Socket(connectUnix(name, abstract)).valid();
}

// A method call to the bus itself, in little-endian wire format.
class MethodCall {
  public:
    // D-Bus header field codes: 1 path, 2 interface, 3 member, 6 destination, 8 signature. The
    // signature field is added only with an argument, so Hello has an empty body.
    MethodCall(std::uint32_t serial, const std::string& member, const std::string& argument) {
        std::string fields;
        addField(fields, 1, 'o', "/org/freedesktop/DBus");
        addField(fields, 2, 's', "org.freedesktop.DBus");
        addField(fields, 3, 's', member);
        addField(fields, 6, 's', "org.freedesktop.DBus");
        std::string body;
        if (!argument.empty()) {
            addField(fields, 8, 'g', "s");
            appendString(body, 's', argument);
        }
        // Fixed header: endianness 'l', message type, flags, version, then the body length, the
        // serial and, at offset 12, the length of the field array, which starts at 16.
        data_ = "l";
        data_ += '\1';  // method call
        data_ += '\0';  // no flags
        data_ += '\1';  // protocol version
        appendU32(data_, static_cast<std::uint32_t>(body.size()));
        appendU32(data_, serial);
        appendU32(data_, static_cast<std::uint32_t>(fields.size()));
        data_ += fields;
        // The body starts at the next multiple of 8 after the header fields.
        pad(data_, 8);
        data_ += body;
    }

    const std::string& data() const { return data_; }

  private:
    static void pad(std::string& data, std::size_t alignment) {
        while (data.size() % alignment != 0)
            data += '\0';
    }
    static void appendU32(std::string& data, std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            data += static_cast<char>((value >> (8 * i)) & 0xff);
    }
    static void appendString(std::string& data, char type, const std::string& text) {
        if (type == 'g') {
            // A signature has a one-byte length and no alignment, while other strings have a
            // 4-aligned u32 length; both end with a NUL that the length does not count.
            data += static_cast<char>(text.size());
        } else {
            pad(data, 4);
            appendU32(data, static_cast<std::uint32_t>(text.size()));
        }
        data += text;
        data += '\0';
    }
    // Header fields are offsets within the message; the fields start at offset 16, a
    // multiple of 8, so aligning within `fields` aligns within the message.
    static void addField(std::string& fields, char code, char type, const std::string& value) {
        // Each field is an 8-aligned struct of the code byte and a variant whose signature is the
        // single type character.
        pad(fields, 8);
        fields += code;
        fields += '\1';
        fields += type;
        fields += '\0';
        appendString(fields, type, value);
    }

    std::string data_;
};

// Reads the fixed-width numbers of one received message.
struct Message {
    std::string data;
    bool bigEndian = false;
    std::size_t body = 0;  // offset of the body: after the header, padded to 8

    std::uint32_t u32(std::size_t at) const {
        // A read past the received data gives 0 rather than touching memory outside it.
        if (at + 4 > data.size()) return 0;
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const auto byte = static_cast<unsigned char>(data[at + static_cast<std::size_t>(i)]);
            value |= static_cast<std::uint32_t>(byte) << (8 * (bigEndian ? 3 - i : i));
        }
        return value;
    }

    // The REPLY_SERIAL header field; 0 when there is none or the fields do not parse.
    std::uint32_t replySerial() const {
        // The field array starts at offset 16 and is as long as the u32 at offset 12.
        const std::size_t end = 16 + u32(12);
        std::size_t at = 16;
        while (at < end && at < data.size()) {
            at = (at + 7) / 8 * 8;
            // Each field's code, signature length, type character and NUL take 4 bytes after
            // 8-alignment; a truncated field stops the search.
            if (at + 3 > end) return 0;
            const char code = data[at];
            const std::size_t signatureLength = static_cast<unsigned char>(data[at + 1]);
            // Only single-character variant signatures are walked; any other stops the search with
            // 0.
            if (signatureLength != 1) return 0;
            const char type = data[at + 2];
            at += 4;
            switch (type) {
                case 'u':
                    at = (at + 3) / 4 * 4;
                    // Code 5 is REPLY_SERIAL, a u32.
                    if (code == 5) return u32(at);
                    at += 4;
                    break;
                case 's':
                case 'o':
                    at = (at + 3) / 4 * 4;
                    // Strings and object paths skip a u32 length, the text and its NUL. For
                    // example, 20 characters at offset 40 move to 40+4+20+1=65, which the next
                    // pass aligns to 72.
                    at += 4 + u32(at) + 1;
                    break;
                case 'g':
                    if (at >= data.size()) return 0;
                    // A signature skips its length byte, its text and its NUL.
                    at += 1 + static_cast<unsigned char>(data[at]) + 1;
                    break;
                default:
                    return 0;
            }
        }
        return 0;
    }
};

std::optional<Message> receiveMessage(const Socket& socket, Clock::time_point deadline) {
    Message message;
    // The first 16 bytes are the fixed header plus the field array length at offset 12.
    if (!socket.receive(message.data, 16, deadline)) return std::nullopt;
    message.bigEndian = message.data[0] == 'B';
    // For example, a field array of 61 bytes ends at 77, and the body starts at 80.
    message.body = (16 + std::size_t{message.u32(12)} + 7) / 8 * 8;
    const std::size_t total = message.body + message.u32(4);
    // A message over 1 MiB is refused before its rest is read.
    if (total > (1u << 20)) return std::nullopt;  // not an answer to our question
    if (!socket.receive(message.data, total, deadline)) return std::nullopt;
    return message;
}

std::optional<bool> ask(const Socket& socket, const std::string& name, Clock::time_point deadline) {
    std::ostringstream uid;
    // EXTERNAL authentication sends the uid as hex of its decimal ASCII digits, so uid 1000
    // becomes "31303030".
    for (const char digit : std::to_string(::getuid()))
        uid << std::hex << static_cast<int>(digit);
    std::string line;
    // A NUL byte must precede the first authentication command, and only a reply line starting
    // with "OK " lets the conversation go on. BEGIN and both calls then go out in one send.
    if (!socket.sendAll(std::string(1, '\0') + "AUTH EXTERNAL " + uid.str() + "\r\n", deadline) ||
        !socket.receiveLine(line, deadline) || line.rfind("OK ", 0) != 0 ||
        !socket.sendAll("BEGIN\r\n" + MethodCall(1, "Hello", "").data() +
                            MethodCall(2, "NameHasOwner", name).data(),
                        deadline)) {
        return std::nullopt;
    }
    for (;;) {
        const std::optional<Message> message = receiveMessage(socket, deadline);
        if (!message) return std::nullopt;
        const char type = message->data[1];
        // Signals and the Hello reply (serial 1) are skipped. Only a method return (type 2) or an
        // error (type 3) answering serial 2 ends the loop.
        if ((type != 2 && type != 3) || message->replySerial() != 2) continue;
        if (type == 3) return std::nullopt;  // an error reply
        // The NameHasOwner reply body is a boolean stored as a u32 at the body's start.
        return message->u32(message->body) != 0;
    }
}

}  // namespace

std::optional<std::string> sessionBusAddress(const EnvironmentLookup& lookup) {
    if (auto address = nonEmptyVariable(lookup, "DBUS_SESSION_BUS_ADDRESS")) {
        // An autolaunch address would need a bus to be started, so it counts as none.
        if (address->rfind("autolaunch:", 0) == 0) return std::nullopt;
        return address;
    }
    if (auto runtime = nonEmptyVariable(lookup, "XDG_RUNTIME_DIR")) {
        const fs::path bus = fs::path(*runtime) / "bus";
        if (isSocket(bus)) return "unix:path=" + bus.string();
    }
    return std::nullopt;
}

bool busAddressValid(const std::string& address) {
    return parsed(address).has_value();
}

bool busListening(const std::string& address) {
    const auto entries = parsed(address);
    if (!entries) return false;
    for (const auto& entry : *entries) {
        // A valid non-unix entry counts as listening at once, without being tried; a unix entry
        // counts only when one of its path or abstract pairs connects.
        if (entry.transport != "unix") return true;
        for (const auto& [key, value] : entry.pairs) {
            if ((key == "path" && connects(value, false)) ||
                (key == "abstract" && connects(value, true))) {
                return true;
            }
        }
    }
    return false;
}

std::optional<bool> busNameHasOwner(const std::string& address, const std::string& name,
                                    std::chrono::milliseconds limit) {
    // One deadline set at the start bounds every wait that follows.
    const Clock::time_point deadline = Clock::now() + limit;
    const auto entries = parsed(address);
    if (!entries) return std::nullopt;
    for (const auto& entry : *entries) {
        if (entry.transport != "unix") continue;
        for (const auto& [key, value] : entry.pairs) {
            if (key != "path" && key != "abstract") continue;
            Socket socket(connectUnix(value, key == "abstract"));
            // Only the first socket that connects is asked; a failed conversation there is not
            // retried on later sockets.
            if (socket.valid()) return ask(socket, name, deadline);
        }
    }
    return std::nullopt;
}

std::optional<std::string> useSessionBus(const EnvironmentLookup& lookup,
                                         const std::string& title) {
    const std::optional<std::string> address = sessionBusAddress(lookup);
    if (!address) {
        return title +
               " cannot be reached: there is no session bus (DBUS_SESSION_BUS_ADDRESS is not "
               "set).";
    }
    if (!busAddressValid(*address)) {
        return title +
               " cannot be reached: the session bus address in DBUS_SESSION_BUS_ADDRESS is "
               "not valid.";
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
    // The address just set overwrites any previous value, so an address found through
    // XDG_RUNTIME_DIR becomes the one every library in the process reads.
    return std::nullopt;
}

}  // namespace tollvane::calendar
