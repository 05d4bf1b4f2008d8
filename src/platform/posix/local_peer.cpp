// Linux: the owner of the peer's socket from /proc/net/tcp and tcp6, and
// group membership from the user database.
#include <grp.h>
#include <sys/socket.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <fstream>
#include <sstream>

#include "platform/listen_socket.hpp"
#include "platform/local_peer.hpp"

namespace varlo::platform {
namespace {

// The kernel prints each 32-bit word of an address as the hexadecimal form
// of its in-memory value; reading the word back into memory restores the
// network byte order.
int hexDigit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

bool parseAddress(std::string_view hex, std::array<std::uint8_t, 16>& out, std::size_t words) {
  if (hex.size() != words * 8) return false;
  for (std::size_t w = 0; w < words; ++w) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      const int digit = hexDigit(hex[w * 8 + i]);
      if (digit < 0) return false;
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    std::memcpy(out.data() + w * 4, &value, 4);
  }
  return true;
}

// "ADDR:PORT" of one table column.
bool parseEnd(std::string_view column, bool v6, SocketEndpoint& out) {
  const std::size_t colon = column.find(':');
  if (colon == std::string_view::npos) return false;
  out = SocketEndpoint{};
  out.v6 = v6;
  if (!parseAddress(column.substr(0, colon), out.address, v6 ? 4 : 1)) return false;
  const std::string_view portText = column.substr(colon + 1);
  if (portText.empty() || portText.size() > 4) return false;
  unsigned port = 0;
  for (char ch : portText) {
    const int digit = hexDigit(ch);
    if (digit < 0) return false;
    port = port * 16 + static_cast<unsigned>(digit);
  }
  out.port = static_cast<std::uint16_t>(port);
  return true;
}

// The same endpoint as an IPv4-mapped IPv6 one (::ffff:a.b.c.d).
SocketEndpoint mapped(const SocketEndpoint& v4) {
  SocketEndpoint out;
  out.v6 = true;
  out.address[10] = 0xff;
  out.address[11] = 0xff;
  std::memcpy(out.address.data() + 12, v4.address.data(), 4);
  out.port = v4.port;
  return out;
}

bool sameEnd(const SocketEndpoint& a, const SocketEndpoint& b) {
  const std::size_t size = a.v6 ? 16 : 4;
  return a.v6 == b.v6 && a.port == b.port && std::memcmp(a.address.data(), b.address.data(), size) == 0;
}

// One row of /proc/net/tcp or tcp6.
struct SocketRow {
  SocketEndpoint local;
  SocketEndpoint remote;
  unsigned state = 0;  // TCP_ESTABLISHED = 1, TCP_LISTEN = 10
  long uid = -1;
  unsigned long inode = 0;
};

constexpr unsigned kEstablished = 0x01;
constexpr unsigned kListening = 0x0A;

// Calls `visit` for each well-formed row of one table until it returns true;
// true when it did.
template <class Visit>
bool forEachRow(const char* table, bool v6, Visit visit) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) {
      continue;
    }
    SocketRow row;
    if (!parseEnd(local, v6, row.local) || !parseEnd(remote, v6, row.remote)) continue;
    try {
      row.state = static_cast<unsigned>(std::stoul(state, nullptr, 16));
      row.uid = std::stol(uid);
      row.inode = std::stoul(inode);
    } catch (...) {
      continue;
    }
    if (visit(row)) return true;
  }
  return false;
}

// The owner of the connected socket whose local end is `wantLocal` and
// remote end `wantRemote` in one table. Only an established connection
// that a process still holds counts: a socket its owner has closed (in
// FIN_WAIT or TIME_WAIT) stays in the table with uid 0 and inode 0, which
// would read as root.
std::optional<long> findOwner(const char* table, bool v6, const SocketEndpoint& wantLocal,
                              const SocketEndpoint& wantRemote, std::string& refusal) {
  std::optional<long> owner;
  forEachRow(table, v6, [&](const SocketRow& row) {
    if (!sameEnd(row.local, wantLocal) || !sameEnd(row.remote, wantRemote)) return false;
    if (row.state != kEstablished || row.inode == 0 || row.uid < 0) {
      refusal = "the peer's socket is no longer connected";
    } else {
      owner = row.uid;
    }
    return true;
  });
  return owner;
}

std::string userName(std::uint32_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) return found->pw_name;
  return "uid " + std::to_string(uid);
}

bool inGroup(std::uint32_t uid, const std::string& group) {
  std::vector<char> buffer(65536);
  passwd user{};
  passwd* userFound = nullptr;
  if (getpwuid_r(uid, &user, buffer.data(), buffer.size(), &userFound) != 0 || userFound == nullptr) return false;
  const std::string name = user.pw_name;
  const gid_t primary = user.pw_gid;

  std::vector<char> groupBuffer(65536);
  struct group entry{};
  struct group* groupFound = nullptr;
  if (getgrnam_r(group.c_str(), &entry, groupBuffer.data(), groupBuffer.size(), &groupFound) != 0 ||
      groupFound == nullptr) {
    return false;
  }
  const gid_t wanted = groupFound->gr_gid;

  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  while (getgrouplist(name.c_str(), primary, groups.data(), &count) < 0) {
    if (count <= static_cast<int>(groups.size()) || count > 65536) return false;
    groups.resize(static_cast<std::size_t>(count));
  }
  for (int i = 0; i < count; ++i) {
    if (groups[static_cast<std::size_t>(i)] == wanted) return true;
  }
  return false;
}

}  // namespace

Result<PeerUser> LoopbackPeerUser(const SocketEndpoint& local, const SocketEndpoint& remote) {
  // The peer's socket has the server's remote end as its local end.
  std::string refusal = "no socket with these ends";
  std::optional<long> uid;
  if (!remote.v6) {
    uid = findOwner("/proc/net/tcp", false, remote, local, refusal);
    if (!uid) uid = findOwner("/proc/net/tcp6", true, mapped(remote), mapped(local), refusal);
  } else {
    uid = findOwner("/proc/net/tcp6", true, remote, local, refusal);
  }
  if (!uid) return Fail("find the peer's socket: " + refusal);
  PeerUser user;
  user.uid = static_cast<std::uint32_t>(*uid);
  user.name = userName(user.uid);
  return user;
}

std::string PeerKey(const PeerUser& user) { return "uid " + std::to_string(user.uid); }

Status PrepareListenSocket(std::intptr_t socket) {
  const int on = 1;
  if (setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    return Fail(std::string("set SO_REUSEADDR: ") + std::strerror(errno));
  }
  return Ok();
}

std::string ListenerHolder(const SocketEndpoint& end) {
  // A listener on the wildcard address of the same family takes the port too.
  SocketEndpoint any;
  any.v6 = end.v6;
  any.port = end.port;
  std::optional<SocketRow> found;
  const auto match = [&](const SocketRow& row) {
    if (row.state != kListening || row.local.port != end.port) return false;
    if (!sameEnd(row.local, end) && !sameEnd(row.local, any)) return false;
    found = row;
    return true;
  };
  if (!forEachRow(end.v6 ? "/proc/net/tcp6" : "/proc/net/tcp", end.v6, match) && !end.v6) {
    // A dual-stack listener on [::] holds the IPv4 port as well.
    SocketEndpoint anyV6;
    anyV6.v6 = true;
    anyV6.port = end.port;
    forEachRow("/proc/net/tcp6", true, [&](const SocketRow& row) {
      if (row.state != kListening || !sameEnd(row.local, anyV6)) return false;
      found = row;
      return true;
    });
  }
  if (!found) return {};
  const std::string user = userName(static_cast<std::uint32_t>(found->uid));
  // The process holding the socket: the one whose descriptors include it
  // (readable for the processes this one may inspect).
  const std::string target = "socket:[" + std::to_string(found->inode) + "]";
  std::error_code ec;
  for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = proc.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code fdError;
    for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", fdError)) {
      std::error_code linkError;
      if (std::filesystem::read_symlink(fd.path(), linkError).string() != target) continue;
      std::ifstream commFile(proc.path() / "comm");
      std::string comm;
      std::getline(commFile, comm);
      return "process " + pid + " (" + comm + ") of user " + user;
    }
  }
  return "a process of user " + user;
}

bool IsConsoleAdministrator(const PeerUser& user, std::string_view extraGroup) {
  if (user.uid == 0 || user.uid == static_cast<std::uint32_t>(geteuid())) return true;
  for (const char* group : {"sudo", "wheel"}) {
    if (inGroup(user.uid, group)) return true;
  }
  return !extraGroup.empty() && inGroup(user.uid, std::string(extraGroup));
}

ConsoleAccessDecision DecideConsoleAccess(const PeerUser& user, std::string_view extraGroup) {
  if (IsConsoleAdministrator(user, extraGroup)) return {ConsoleAccess::administrator, {}};
  return {ConsoleAccess::none, "not an administrator of this machine"};
}

}  // namespace varlo::platform
