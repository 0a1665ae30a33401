#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

// One running program per user: an advisory lock ("OrvantaMutex.lock") in the user's runtime
// folder, held until the process ends, and a local socket ("Orvanta.sock") beside it on which
// the running program takes requests of later starts. A request is a 4-byte length (little
// endian) and that many bytes: "ACTIVATE", or "IMPORT " followed by a folder path; the answer
// is one byte, 1 when the request was carried out.
//
// The lock outlives this object: work the process still finishes after main has returned (a
// film still printing, the receiving service still listening) keeps later starts waiting until
// the process is gone.
class SOSingleInstance {
 public:
  SOSingleInstance() = default;
  // Stops listening; the lock stays until the process ends.
  ~SOSingleInstance();
  SOSingleInstance(const SOSingleInstance&) = delete;
  SOSingleInstance& operator=(const SOSingleInstance&) = delete;

  // Takes the lock; false when another process of the user holds it.
  bool Acquire();
  // Takes the lock, or hands request to the program holding it: false when it took the request
  // (this start has nothing more to do). A holder that takes no request, one still starting or
  // one whose end has begun, is waited for until it takes it or its process is gone.
  bool AcquireOrHandOver(const std::string& request);
  // Listens for requests (after Acquire); each one is handed to `handler` on the listening
  // thread, which answers whether it was carried out. False when the socket cannot be set up.
  bool Listen(std::function<bool(const std::string& request)> handler);
  // Takes no more requests, from the UI thread too: a request being carried out may wait for
  // it, and its events run meanwhile.
  void StopListening();

  // Sends a request to the running program; false when none takes it.
  static bool Send(const std::string& request);
  // $XDG_RUNTIME_DIR, else a private folder /tmp/Orvanta-<uid>; ends in '/'; empty when no
  // safe folder can be had.
  static std::string RuntimeFolder();

  // The longest request taken; longer ones are dropped unread.
  static constexpr unsigned kMaxRequest = 64 * 1024;

 private:
  void Serve(std::function<bool(const std::string&)> handler);

  int m_lock = -1;
  int m_listen = -1;
  int m_wake[2] = {-1, -1};           // written to stop the listening thread
  std::atomic<bool> m_served{false};  // set by the listening thread as it ends
  std::thread m_thread;
};
