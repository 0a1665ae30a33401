/*
 * A waiter thread sigwaits for the signals the constructor blocked, and posts the first one to the
 * frame as WM_ENDSESSION unless Stop has begun.
 */
#include "SOEndSignals.h"

#include <pthread.h>

SOEndSignals::SOEndSignals() {
  sigemptyset(&m_ends);
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&m_ends, sig);
  pthread_sigmask(SIG_BLOCK, &m_ends, nullptr);
}

void SOEndSignals::Forward(HWND frame) {
  if (m_waiter.joinable()) return;
  m_waiter = std::thread([this, frame] {
    int sig = 0;
    sigwait(&m_ends, &sig);
    if (!m_stopping) PostMessageW(frame, WM_ENDSESSION, 1, 1);
  });
}

void SOEndSignals::Stop() {
  if (!m_waiter.joinable()) return;
  // Set before the wake-up signal, so the waiter's own SIGTERM posts nothing.
  m_stopping = true;
  pthread_kill(m_waiter.native_handle(), SIGTERM);  // the waiter takes it and ends
  m_waiter.join();
}
