#pragma once

#include <signal.h>

#include <atomic>
#include <thread>

#include "SOWin32.h"

// The system's requests to end the program (SIGTERM, SIGHUP, SIGINT) reach the main frame as
// WM_ENDSESSION (1, 1), whatever loop the UI thread is in: nothing is asked, and the plug-ins
// give back what they hold as the frame goes.
class SOEndSignals {
 public:
  // Blocks the signals for the calling thread and every thread it starts from now on: made
  // before any other thread exists, or one of those could take a request and die of it.
  SOEndSignals();
  ~SOEndSignals() { Stop(); }
  SOEndSignals(const SOEndSignals&) = delete;
  SOEndSignals& operator=(const SOEndSignals&) = delete;

  // From now on the first request is posted to the frame (once; later calls do nothing).
  void Forward(HWND frame);
  // No request is forwarded any more.
  void Stop();

 private:
  sigset_t m_ends;
  std::atomic<bool> m_stopping{false};
  std::thread m_waiter;  // takes the requests
};
