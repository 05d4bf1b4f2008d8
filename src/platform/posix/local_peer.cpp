// Linux: the owner of the peer's socket from /proc/net/tcp and tcp6, and
// group membership from the user database.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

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

// The uid owning the socket whose local end is `wantLocal` and remote end
// `wantRemote` in one table; -1 when none.
long findOwner(const char* table, bool v6, const SocketEndpoint& wantLocal, const SocketEndpoint& wantRemote) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
    SocketEndpoint l, r;
    if (!parseEnd(local, v6, l) || !parseEnd(remote, v6, r)) continue;
    if (sameEnd(l, wantLocal) && sameEnd(r, wantRemote)) {
      try {
        return std::stol(uid);
      } catch (...) {
        return -1;
      }
    }
  }
  return -1;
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
  long uid = -1;
  if (!remote.v6) {
    uid = findOwner("/proc/net/tcp", false, remote, local);
    if (uid < 0) uid = findOwner("/proc/net/tcp6", true, mapped(remote), mapped(local));
  } else {
    uid = findOwner("/proc/net/tcp6", true, remote, local);
  }
  if (uid < 0) return Fail("find the peer's socket: no socket with these ends");
  PeerUser user;
  user.uid = static_cast<std::uint32_t>(uid);
  user.name = userName(user.uid);
  return user;
}

bool IsConsoleAdministrator(const PeerUser& user, std::string_view extraGroup) {
  if (user.uid == 0 || user.uid == static_cast<std::uint32_t>(geteuid())) return true;
  for (const char* group : {"sudo", "wheel"}) {
    if (inGroup(user.uid, group)) return true;
  }
  return !extraGroup.empty() && inGroup(user.uid, std::string(extraGroup));
}

}  // namespace varlo::platform
