#pragma once

// ORVANTA_SANITIZED is 1 in builds under AddressSanitizer or ThreadSanitizer (gcc tells them by
// __SANITIZE_*__, clang by __has_feature), 0 otherwise.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVANTA_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ORVANTA_SANITIZED 1
#endif
#endif
#ifndef ORVANTA_SANITIZED
#define ORVANTA_SANITIZED 0
#endif
