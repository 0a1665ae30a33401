/*
 * Stores the account in the HKCU store of ShellStore. The user name and the auto-login flag are
 * kept as plain values. The password is sealed with AES-256-GCM under a 32-byte key of the user's
 * own, kept in "account.key" beside the registry path. A sealed password is "v1:" followed by the
 * base64 of nonce, cipher text and tag; Seal writes that form, Open reads it, and both give an
 * empty string on any failure. libcrypto is reached through a table of function pointers filled
 * once per process, and the key file is made on first use by whichever maker links it first.
 */
#include "SOAccountStore.h"

#include "SOFile.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>

#include "SOLibrary.h"
#include "SOWinReg.h"
#include "ShellStore.h"

namespace {

// 32 bytes is the AES-256 key length, 12 is the GCM nonce length OpenSSL takes by default, and 16
// is the full GCM tag.
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// Open rejects any text without this mark, so a value stored in another form opens to an empty
// password.
constexpr const char* kPrefix = "v1:";

using Key = std::array<unsigned char, kKeySize>;

// libcrypto, opened when a password is first sealed or opened rather than linked: it is a large
// library that every start would otherwise map and relocate before main(), for a password that
// is read only once the plug-ins are up, when at all.
struct Crypto {
  // Each pointer has the exact type of the OpenSSL function it stands for, so calls through it are
  // checked as if the library were linked.
  decltype(&::RAND_bytes) randBytes;
  decltype(&::EVP_CIPHER_CTX_new) contextNew;
  decltype(&::EVP_CIPHER_CTX_free) contextFree;
  decltype(&::EVP_CIPHER_CTX_ctrl) contextCtrl;
  decltype(&::EVP_aes_256_gcm) aes256Gcm;
  decltype(&::EVP_EncryptInit_ex) encryptInit;
  decltype(&::EVP_EncryptUpdate) encryptUpdate;
  decltype(&::EVP_EncryptFinal_ex) encryptFinal;
  decltype(&::EVP_DecryptInit_ex) decryptInit;
  decltype(&::EVP_DecryptUpdate) decryptUpdate;
  decltype(&::EVP_DecryptFinal_ex) decryptFinal;
  decltype(&::EVP_EncodeBlock) encodeBlock;
  decltype(&::EVP_DecodeBlock) decodeBlock;
};

// Symbols are resolved in order and the && chain stops at the first one missing; a table with any
// gap is never handed out.
const Crypto* OpenCrypto() {
  void* library = SOLibrary::Open("libcrypto.so.3", "libcrypto");
  if (!library) return nullptr;
  // Taking the pointer by auto& lets one helper fill members of thirteen different types.
  const auto Resolve = [library](const char* name, auto& function) {
    return SOLibrary::Resolve(library, "libcrypto", name, function);
  };
  // Static so the returned pointer stays valid; it is filled only by the single call from Lib.
  static Crypto api;
  const bool complete = Resolve("RAND_bytes", api.randBytes) &&
                        Resolve("EVP_CIPHER_CTX_new", api.contextNew) &&
                        Resolve("EVP_CIPHER_CTX_free", api.contextFree) &&
                        Resolve("EVP_CIPHER_CTX_ctrl", api.contextCtrl) &&
                        Resolve("EVP_aes_256_gcm", api.aes256Gcm) &&
                        Resolve("EVP_EncryptInit_ex", api.encryptInit) &&
                        Resolve("EVP_EncryptUpdate", api.encryptUpdate) &&
                        Resolve("EVP_EncryptFinal_ex", api.encryptFinal) &&
                        Resolve("EVP_DecryptInit_ex", api.decryptInit) &&
                        Resolve("EVP_DecryptUpdate", api.decryptUpdate) &&
                        Resolve("EVP_DecryptFinal_ex", api.decryptFinal) &&
                        Resolve("EVP_EncodeBlock", api.encodeBlock) &&
                        Resolve("EVP_DecodeBlock", api.decodeBlock);
  // The library is closed again so a half-usable libcrypto stays unmapped.
  if (!complete) {
    dlclose(library);
    return nullptr;
  }
  return &api;
}

// libcrypto once per process, from any thread; null when it cannot be opened (said on stderr).
const Crypto* Lib() {
  // C++ runs this initialisation once even when threads race, and a failure is kept too: a null
  // table is never retried.
  static const Crypto* const api = OpenCrypto();
  return api;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)>;

// Example: a registry path /a/b/reg gives /a/b/account.key.
std::string KeyPath() {
  return (std::filesystem::path(SOWinReg::RegistryPath()).parent_path() / "account.key").string();
}

// Loops over short reads; an error or an end of file before 32 bytes gives false, so a truncated
// key file is never used as a partly filled key.
bool ReadKey(int fd, Key& key) {
  size_t got = 0;
  while (got < key.size()) {
    const ssize_t n = ::read(fd, key.data() + got, key.size() - got);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// The user's key, made on first use. Two makers racing settle on the one file that won.
bool UserKey(const Crypto& crypto, Key& key) {
  // The mutex keeps makers in this process apart; makers in other processes are settled by link()
  // below.
  static std::mutex lock;  // one maker per process at a time
  std::lock_guard<std::mutex> hold(lock);
  const std::string path = KeyPath();
  std::error_code ec;
  // Errors are ignored here: a folder that cannot be made shows up as a failed open or create
  // below.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  // At most two rounds: the first may create the key, and the second reads whichever key was
  // linked, ours or another maker's.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // O_NOFOLLOW makes the open fail on a symbolic link instead of reading the file it points to.
    SOFile::Handle fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() >= 0) {
      struct stat st;
      // The key is used only when the file belongs to this user and has no group or other
      // permission bits; otherwise the result is false and the file is left as it is.
      const bool safe = ::fstat(fd.get(), &st) == 0 && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
      return safe && ReadKey(fd.get(), key);
    }
    Key fresh;
    if (crypto.randBytes(fresh.data(), static_cast<int>(fresh.size())) != 1) return false;
    // The process id in the name keeps makers of different processes apart; O_EXCL makes a
    // leftover file of the same name fail the call.
    const std::string temp = path + ".new." + std::to_string(::getpid());
    SOFile::Handle out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0) return false;
    // fsync before link, so the key is on disk before its name can be seen.
    const bool written =
        SOFile::WriteAll(out.get(), std::string(fresh.begin(), fresh.end())) && ::fsync(out.get()) == 0;
    // link() fails when another maker's key is already there; that one is used instead.
    if (out.Close() && written && ::link(temp.c_str(), path.c_str()) == 0)
      SOFile::SyncFolder(std::filesystem::path(path).parent_path().string());
    ::unlink(temp.c_str());
  }
  // Reached only when the second round still finds no key file.
  return false;
}

// The result of the read is ignored; value stays empty when nothing is written into it.
std::string ReadValue(const char* name) {
  std::string value;
  ShellStore::ReadHKCU(name, value);
  return value;
}

}  // namespace

namespace SOAccountStore {

// Example: a 10-byte password seals to 12 + 10 + 16 = 38 bytes, which base64 turns into 4 * ((38 +
// 2) / 3) = 52 characters, 55 with the prefix.
std::string Seal(const std::string& plain) {
  const Crypto* crypto = Lib();
  if (plain.empty() || !crypto) return {};
  Key key;
  // A fresh nonce for each seal, so the same password seals to a different text each time.
  std::array<unsigned char, kNonceSize> nonce;
  if (!UserKey(*crypto, key) || crypto->randBytes(nonce.data(), static_cast<int>(nonce.size())) != 1)
    return {};
  CipherContext ctx(crypto->contextNew(), crypto->contextFree);
  std::string sealed(nonce.begin(), nonce.end());
  // GCM cipher text is as long as the plain text, so this size holds nonce, cipher text and tag;
  // the nonce stays at the front.
  sealed.resize(kNonceSize + plain.size() + kTagSize);
  auto* out = reinterpret_cast<unsigned char*>(sealed.data()) + kNonceSize;
  int len = 0, tail = 0;
  // The chain stops at the first call that fails and gives an empty result; the tag is written
  // right after the cipher text.
  if (!ctx || crypto->encryptInit(ctx.get(), crypto->aes256Gcm(), nullptr, key.data(), nonce.data()) != 1 ||
      crypto->encryptUpdate(ctx.get(), out, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                            static_cast<int>(plain.size())) != 1 ||
      crypto->encryptFinal(ctx.get(), out + len, &tail) != 1 ||
      crypto->contextCtrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out + plain.size()) != 1)
    return {};
  std::string encoded(4 * ((sealed.size() + 2) / 3), '\0');
  crypto->encodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                      reinterpret_cast<const unsigned char*>(sealed.data()), static_cast<int>(sealed.size()));
  return kPrefix + encoded;
}

std::string Open(const std::string& text) {
  const std::string prefix = kPrefix;
  if (text.compare(0, prefix.size(), prefix) != 0) return {};
  const Crypto* crypto = Lib();
  if (!crypto) return {};
  const std::string encoded = text.substr(prefix.size());
  if (encoded.empty() || encoded.size() % 4 != 0) return {};
  // Three bytes for every four characters, the most EVP_DecodeBlock writes.
  std::string sealed(3 * encoded.size() / 4, '\0');
  const int decoded = crypto->decodeBlock(reinterpret_cast<unsigned char*>(sealed.data()),
                                          reinterpret_cast<const unsigned char*>(encoded.data()),
                                          static_cast<int>(encoded.size()));
  // A negative count means a character that is not base64.
  if (decoded < 0) return {};
  size_t size = static_cast<size_t>(decoded);
  // EVP_DecodeBlock counts the padding as zero bytes; one is taken off for each trailing '='.
  // Example: 52 characters ending in one '=' decode to 39 bytes, of which 38 are real.
  for (size_t i = encoded.size(); i > 0 && encoded[i - 1] == '='; --i) --size;  // padding
  // At least one byte of plain text is needed besides nonce and tag, so 28 bytes or fewer fail.
  if (size <= kNonceSize + kTagSize) return {};
  Key key;
  if (!UserKey(*crypto, key)) return {};
  const auto* bytes = reinterpret_cast<const unsigned char*>(sealed.data());
  const size_t plainSize = size - kNonceSize - kTagSize;
  std::string plain(plainSize, '\0');
  CipherContext ctx(crypto->contextNew(), crypto->contextFree);
  int len = 0, tail = 0;
  std::array<unsigned char, kTagSize> tag;
  // The last 16 bytes are the tag; it must be set before EVP_DecryptFinal_ex, which checks it.
  std::copy(bytes + kNonceSize + plainSize, bytes + size, tag.begin());
  // A wrong key or altered text fails the tag check in the final step, and the decrypted bytes are
  // then thrown away.
  if (!ctx || crypto->decryptInit(ctx.get(), crypto->aes256Gcm(), nullptr, key.data(), bytes) != 1 ||
      crypto->decryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len,
                            bytes + kNonceSize, static_cast<int>(plainSize)) != 1 ||
      crypto->contextCtrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
      crypto->decryptFinal(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &tail) != 1)
    return {};
  return plain;
}

std::string UserName() {
  return ReadValue("UserName");
}

// Empty when nothing is stored, the text is not sealed, or it does not open under the user's key.
std::string Password() {
  return Open(ReadValue("Password"));
}

// Only the exact text "true" counts.
bool AutoLogin() {
  return ReadValue("AutoLogin") == "true";
}

// Without remember, an empty password and AutoLogin "false" are stored. A non-empty password that
// cannot be sealed writes nothing; otherwise the writes stop at the first one that fails.
bool Save(const std::string& userName, const std::string& password, bool remember) {
  const std::string sealed = remember ? Seal(password) : std::string();
  if (remember && !password.empty() && sealed.empty()) return false;
  return ShellStore::WriteHKCU("UserName", userName.c_str()) && ShellStore::WriteHKCU("Password", sealed.c_str()) &&
         SetAutoLogin(remember);
}

bool SetAutoLogin(bool on) {
  return ShellStore::WriteHKCU("AutoLogin", on ? "true" : "false");
}

// Needs a password that still opens, so a lost or replaced key file turns auto-login off.
bool AutoLoginAllowed() {
  return ReadValue("AutoLogin") == "true" && !UserName().empty() && !Password().empty();
}

}  // namespace SOAccountStore
