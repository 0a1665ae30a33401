/*
 * Downloads one URL into a file through the libcurl table that SOCurl returns. Download keeps a
 * Transfer on its stack and passes its address to three callbacks: ReadHeader notes whether the
 * latest response is chunked, WriteBody caps the body and writes it into the open ".part" file,
 * and Progress reports progress and reads the cancel flag. Once easy_perform returns, Download
 * reads the status, HTTP version and byte counts, closes the file, and renames or removes the part
 * file depending on whether the body is judged whole.
 */
#include "SONet.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <strings.h>

#include "SOCurl.h"

namespace {

// State shared by the callbacks during one easy_perform; every pointer is borrowed from Download,
// whose frame outlives the transfer.
struct Transfer {
  std::FILE* file = nullptr;
  INetCallback* progress = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  const SOCurlApi* api = nullptr;
  CURL* curl = nullptr;
  // Cap in bytes applied only when the response announces no length.
  uint64_t unannouncedLimit = 0;
  uint64_t written = 0;
  bool chunked = false;  // the last response's body came in chunks, whose end is checked
};

// Notes "Transfer-Encoding: chunked" of each response (a redirect's headers come first).
size_t ReadHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string line(data, n);
  // Each response's headers start with its status line, so a chunked redirect does not leave the
  // flag set for the final response.
  if (line.rfind("HTTP/", 0) == 0) transfer->chunked = false;
  static const char kName[] = "transfer-encoding:";
  if (n > sizeof kName && strncasecmp(line.c_str(), kName, sizeof kName - 1) == 0) {
    // The whole line is lowered before the search, so "Chunked" counts too, as does a list such as
    // "gzip, chunked".
    for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    transfer->chunked = line.find("chunked") != std::string::npos;
  }
  return n;
}

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const uint64_t n = uint64_t(size) * count;
  curl_off_t announced = -1;
  transfer->api->easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  // libcurl reports -1 when no length is known. Example: announced 1000 with 900 written, a
  // 200-byte piece gives 1100 > 1000 and is refused.
  const uint64_t limit = announced >= 0 ? uint64_t(announced) : transfer->unannouncedLimit;
  // Taking less than was handed fails the transfer.
  if (transfer->written + n > limit) return 0;
  transfer->written += n;
  // fwrite counts items; times size gives bytes, so a short disk write also returns less than n
  // and fails the transfer.
  return std::fwrite(data, size, count, transfer->file) * size;
}

int Progress(void* user, curl_off_t total, curl_off_t done, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  if (transfer->progress) transfer->progress->OnNetProgress(static_cast<double>(total), static_cast<double>(done));
  // Any nonzero return makes libcurl abort the transfer.
  return transfer->cancel && transfer->cancel->load() ? 1 : 0;
}

}  // namespace

bool SONet::Download(const char* url, const char* path, INetCallback* progress, const std::atomic<bool>* cancel,
                     long lowSpeedSeconds, uint64_t unannouncedLimit) {
  if (!url || !path || !*url || !*path) return false;
  const SOCurlApi* const curlApi = SOCurl();
  if (!curlApi) return false;
  // The part file sits beside the target, so the final rename stays within one folder.
  const std::string part = std::string(path) + ".part";
  // easy_init may return null, which is checked below; unique_ptr calls easy_cleanup only for a
  // non-null handle.
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curlApi->easy_init(), curlApi->easy_cleanup);
  // written and chunked keep their defaults of 0 and false.
  Transfer transfer{std::fopen(part.c_str(), "wb"), progress, cancel, curlApi, curl.get(), unannouncedLimit};
  if (!curl || !transfer.file) {
    if (transfer.file) std::fclose(transfer.file);
    std::remove(part.c_str());
    return false;
  }
  curlApi->easy_setopt(curl.get(), CURLOPT_URL, url);
  // Only http and https are accepted, for redirects too, and at most five redirects are followed.
  curlApi->easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curlApi->easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curlApi->easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curlApi->easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 5L);
  curlApi->easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curlApi->easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 15L);
  // Under 1024 bytes per second for lowSpeedSeconds aborts the transfer.
  curlApi->easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1024L);
  curlApi->easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, lowSpeedSeconds);
  curlApi->easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, ReadHeader);
  curlApi->easy_setopt(curl.get(), CURLOPT_HEADERDATA, &transfer);
  curlApi->easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, WriteBody);
  curlApi->easy_setopt(curl.get(), CURLOPT_WRITEDATA, &transfer);
  curlApi->easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, Progress);
  curlApi->easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &transfer);
  // The XFERINFOFUNCTION is called only while progress reporting is switched on.
  curlApi->easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
  const CURLcode code = curlApi->easy_perform(curl.get());
  long status = 0, version = 0;
  curl_off_t announced = -1, received = 0;
  curlApi->easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  curlApi->easy_getinfo(curl.get(), CURLINFO_HTTP_VERSION, &version);
  curlApi->easy_getinfo(curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  curlApi->easy_getinfo(curl.get(), CURLINFO_SIZE_DOWNLOAD_T, &received);
  // A failed close may mean buffered bytes never reached the disk, so it counts as incomplete.
  const bool flushed = std::fclose(transfer.file) == 0;
  // Chunks and HTTP/2 streams have an end of their own, which libcurl checks; a body of
  // HTTP/1 without a length ends where the connection does, cut or not.
  const bool framed = transfer.chunked || (version != CURL_HTTP_VERSION_1_0 && version != CURL_HTTP_VERSION_1_1);
  // Example: announced 5000 and received 5000 passes; no length on HTTP/1.1 without chunks is
  // refused even after a 200.
  const bool complete = code == CURLE_OK && flushed && status >= 200 && status < 300 &&
                        (announced >= 0 ? announced == received : framed);
  std::error_code ec;
  // rename replaces any existing path; if it fails, ec is set and the part file is removed below.
  if (complete) std::filesystem::rename(part, path, ec);
  if (!complete || ec) {
    std::filesystem::remove(part, ec);
    return false;
  }
  return true;
}
