/*
 * Keeps one program per user with an flock on a file in the runtime folder, and carries requests
 * from later starts over a local stream socket. Acquire must succeed before Listen. The listening
 * thread serves one client at a time and runs the handler itself, and StopListening wakes it
 * through a pipe. Send is the client side, and AcquireOrHandOver alternates the two until one
 * works.
 */
#include "SOSingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "SOLog.h"
#include "SOWin32.h"

namespace {

// Empty when there is no runtime folder, which FillAddress then refuses.
std::string SocketPath() {
  const std::string folder = SOSingleInstance::RuntimeFolder();
  return folder.empty() ? std::string() : folder + "Orvanta.sock";
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  // The path must leave room for its terminating NUL in sun_path.
  if (path.empty() || path.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a closed peer into a failed send instead of a SIGPIPE that would end the
    // process.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, data, size, 0);
    // A closed peer (0) or a timeout (-1) ends the read with false.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void SetTimeouts(int fd) {
  // Two seconds for each send and receive, so a stalled peer cannot block the listening thread or
  // a waiting start for good.
  timeval tv{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

}  // namespace

std::string SOSingleInstance::RuntimeFolder() {
  // Only an absolute XDG_RUNTIME_DIR is taken. Example: "/run/user/1000" becomes
  // "/run/user/1000/".
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    std::string folder = runtime;
    return folder.back() == '/' ? folder : folder + "/";
  }
  // A folder of our own in /tmp, refused when someone else made it or can write to it.
  const std::string folder = "/tmp/Orvanta-" + std::to_string(::getuid());
  ::mkdir(folder.c_str(), 0700);
  struct stat st;
  // lstat does not follow links, so a symbolic link fails S_ISDIR; the mkdir result is ignored
  // because these checks decide.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 077) != 0)
    return {};
  return folder + "/";
}

SOSingleInstance::~SOSingleInstance() {
  StopListening();
}

void SOSingleInstance::StopListening() {
  if (m_thread.joinable()) {
    const char stop = 1;
    (void)!::write(m_wake[1], &stop, 1);
    // A request being handled may be waiting for the UI thread, so UI events are pumped until the
    // listening thread has ended.
    SOWin::PumpUntil([this] { return m_served.load(); }, INT_MAX);
    m_thread.join();
  }
  // m_lock is not among these, so the flock stays held until the process exits; std::exchange
  // makes a second call close nothing twice.
  for (int* fd : {&m_listen, &m_wake[0], &m_wake[1]})
    if (*fd >= 0) ::close(std::exchange(*fd, -1));
}

bool SOSingleInstance::Acquire() {
  const std::string folder = RuntimeFolder();
  // A lock file that cannot be opened also lets the program run without a lock.
  if (folder.empty()) return true;  // nowhere to keep a lock: run without one
  m_lock = ::open((folder + "OrvantaMutex.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (m_lock < 0) return true;
  // LOCK_NB makes the call fail at once when another process holds the lock.
  if (::flock(m_lock, LOCK_EX | LOCK_NB) == 0) return true;
  ::close(m_lock);
  m_lock = -1;
  return false;
}

bool SOSingleInstance::AcquireOrHandOver(const std::string& request) {
  // The loop ends only by taking the lock or by a request that was taken; told makes the warning
  // appear once.
  for (bool told = false;; told = true) {
    if (Acquire()) return true;
    if (Send(request)) return false;
    if (!told) SOLog::Warning("the running program takes no request; waiting until it does or ends\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

bool SOSingleInstance::Listen(std::function<bool(const std::string&)> handler) {
  sockaddr_un address;
  // Refused without the lock, since the unlink below is only right for the holder.
  if (m_lock < 0 || !FillAddress(SocketPath(), address)) return false;
  // Holding the lock, any socket file left there is a dead instance's.
  ::unlink(address.sun_path);
  m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listen < 0) return false;
  // The socket file is created owner-only while the umask is 077; the old mask is then put back.
  const mode_t old = ::umask(077);
  const bool bound = ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::umask(old);
  if (!bound || ::listen(m_listen, 8) != 0 || ::pipe2(m_wake, O_CLOEXEC) != 0) return false;
  m_served = false;
  m_thread = std::thread(&SOSingleInstance::Serve, this, std::move(handler));
  return true;
}

void SOSingleInstance::Serve(std::function<bool(const std::string&)> handler) {
  for (;;) {
    pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    // A failed poll, such as one cut short by a signal, is simply retried.
    if (::poll(fds, 2, -1) < 0) continue;
    // The wake pipe is checked first, so a stop wins over a waiting client.
    if (fds[1].revents) {
      m_served = true;
      return;
    }
    if (!(fds[0].revents & POLLIN)) continue;
    const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    SetTimeouts(client);
    unsigned char header[4];
    std::string request;
    bool ok = ReadAll(client, reinterpret_cast<char*>(header), 4);
    // Little endian: bytes 08 00 00 00 give 8, the length of "ACTIVATE".
    const unsigned size = header[0] | header[1] << 8 | header[2] << 16 | unsigned(header[3]) << 24;
    // A length over kMaxRequest drops the client with no answer, so its Send returns false.
    if (ok && size <= kMaxRequest) {
      request.resize(size);
      ok = ReadAll(client, request.data(), size);
    } else {
      ok = false;
    }
    if (ok) {
      const char done = handler(request) ? 1 : 0;
      WriteAll(client, &done, 1);
    }
    ::close(client);
  }
}

bool SOSingleInstance::Send(const std::string& request) {
  sockaddr_un address;
  // Example: a 9-byte request is sent as header {9, 0, 0, 0} followed by the 9 bytes.
  if (request.size() > kMaxRequest || !FillAddress(SocketPath(), address)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  SetTimeouts(fd);
  const unsigned size = static_cast<unsigned>(request.size());
  const unsigned char header[4] = {static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
                                   static_cast<unsigned char>(size >> 16),
                                   static_cast<unsigned char>(size >> 24)};
  char done = 0;
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                  WriteAll(fd, reinterpret_cast<const char*>(header), 4) &&
                  WriteAll(fd, request.data(), size) && ReadAll(fd, &done, 1);
  ::close(fd);
  // True only when the listener answered 1; no listener makes connect fail.
  return ok && done == 1;
}
