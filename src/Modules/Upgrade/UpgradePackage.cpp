#include "UpgradePackage.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include "UpgradeKey.h"
#include "Vandra_JSON.h"
#include "Vandra_Units.h"
#include "Vandra_Utilities_String.h"

namespace Vandra_Module {
namespace UpgradePackage {

namespace fs = std::filesystem;

const char* const ManifestName = "upgrade_manifest.json";
const char* const SignatureName = "upgrade_manifest.sig";
const std::size_t ManifestLimit = 4u << 20;

namespace {

constexpr std::size_t kSignatureBytes = 64;
constexpr std::size_t kDigestHexLength = 64;

using Vandra::Utilities_String::EscapeControlBytes;

// A file of the package, opened as the check opens every file: a link is
// not followed (O_NOFOLLOW), a pipe is not waited on (O_NONBLOCK), and only
// a regular file is kept open. Closes itself.
class PackageFile {
 public:
  explicit PackageFile(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)) {
    if (fd_ < 0) {
      missing_ = errno == ENOENT;
      return;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
  }
  ~PackageFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;

  bool open() const { return fd_ >= 0; }
  // Whether there was nothing at the path (else it was no regular file).
  bool missing() const { return missing_; }
  std::uint64_t size() const { return size_; }
  // Up to `length` bytes; 0 at the end, -1 on an error.
  ssize_t Read(void* buffer, std::size_t length) {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, length);
      if (n >= 0 || errno != EINTR) return n;
    }
  }

 private:
  int fd_ = -1;
  bool missing_ = false;
  std::uint64_t size_ = 0;
};

// Reads the whole file into `text`, at most `limit` bytes. `what` names the
// file in the reason; `missing` is the reason when there is none.
Result ReadWhole(const std::string& path, std::size_t limit, const std::string& what, const char* missing,
                 std::string& text) {
  text.clear();
  PackageFile file(path);
  if (!file.open()) return file.missing() ? Result(missing) : Result((what + "不是普通文件").c_str());
  const std::string tooLarge = what + "大于 " + Vandra::Utilities_Units::HumanSize(limit);
  if (file.size() > limit) return tooLarge.c_str();
  text.resize(static_cast<std::size_t>(file.size()) + 1);
  std::size_t have = 0;
  // One byte more than the file had: a file that grew is refused too.
  while (have < text.size()) {
    const ssize_t n = file.Read(&text[have], text.size() - have);
    if (n < 0) return (what + "无法读取").c_str();
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > limit || have > file.size()) return tooLarge.c_str();
  text.resize(have);
  return Vandra::VandraResult::Ok<void>();
}

bool IsDigestText(const std::string& text) {
  return text.size() == kDigestHexLength &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

Result ReadManifest(const std::string& root, std::string& text) {
  return ReadWhole(root + "/" + ManifestName, ManifestLimit, "升级配置", "升级配置不存在", text);
}

Result ListFiles(const std::string& root, std::vector<std::string>& files) {
  files.clear();
  std::error_code error;
  const fs::path base = fs::canonical(root, error);
  if (error || !fs::is_directory(base, error)) return ("升级包目录无法读取：" + root).c_str();
  // Entries are looked at, never followed: a link is refused as a link.
  fs::recursive_directory_iterator walk(base, fs::directory_options::none, error);
  if (error) return ("升级包目录无法读取：" + root).c_str();
  for (const fs::recursive_directory_iterator end; walk != end; walk.increment(error)) {
    if (error) return ("升级包目录无法读取：" + root).c_str();
    const fs::path& path = walk->path();
    const std::string relative = path.lexically_relative(base).generic_string();
    const fs::file_status status = walk->symlink_status(error);
    if (error) return ("升级包文件无法读取：" + EscapeControlBytes(relative)).c_str();
    if (fs::is_directory(status)) continue;
    if (!fs::is_regular_file(status)) return ("升级包含不允许的文件类型：" + EscapeControlBytes(relative)).c_str();
    if (relative == ManifestName || relative == SignatureName) continue;
    files.push_back(relative);
  }
  if (error) return ("升级包目录无法读取：" + root).c_str();
  std::sort(files.begin(), files.end());
  return Vandra::VandraResult::Ok<void>();
}

std::string Sha256Hex(const std::string& path) {
  PackageFile file(path);
  if (!file.open()) return "";
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return "";
  std::vector<unsigned char> buffer(64 * 1024);
  std::uint64_t read = 0;
  for (;;) {
    const ssize_t n = file.Read(buffer.data(), buffer.size());
    if (n < 0) return "";
    if (n == 0) break;
    read += static_cast<std::uint64_t>(n);
    // The bytes the file had when it was opened, not a byte more.
    if (read > file.size()) return "";
    if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(n)) != 1) return "";
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return "";
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0x0F];
  }
  return text;
}

bool SignatureValid(const std::string& message, const std::string& signature, const std::string& publicKeyPem) {
  if (signature.size() != kSignatureBytes || publicKeyPem.empty()) return false;
  std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new_mem_buf(publicKeyPem.data(), static_cast<int>(publicKeyPem.size())),
                                          BIO_free);
  if (!bio) return false;
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr),
                                                     EVP_PKEY_free);
  if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) return false;
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

const std::string& BuiltInPublicKey() {
  static const std::string key = kUpgradePublicKeyPem;
  return key;
}

Result Verify(const std::string& root, const std::string& manifestText) {
  // Every path is looked at before any is read: a link or a pipe in the
  // place of the signature or of a listed file is refused as what it is.
  std::vector<std::string> present;
  Result walked = ListFiles(root, present);
  if (walked.isErr()) return walked;

  std::string signature;
  const Result read = ReadWhole(root + "/" + SignatureName, kSignatureBytes, "升级包签名", "升级包没有签名", signature);
  if (read.isErr()) return read;
  if (BuiltInPublicKey().empty()) return "升级包无法校验：程序没有内置公钥";
  if (!SignatureValid(manifestText, signature, BuiltInPublicKey())) return "升级包签名无效";

  if (!Vandra::JSON::WellFormed(manifestText)) return "升级配置格式错误";
  Vandra::JSON manifest = Vandra::JSON::Parse(manifestText);
  if (manifest.Kind() != Vandra::JSON::Object) return "升级配置格式错误";
  const Vandra::JSON listing = manifest["files"];
  if (listing.NotNull() && listing.Kind() != Vandra::JSON::Object) return "升级配置格式错误：files 不是对象";

  std::map<std::string, std::string> listed;
  for (const auto& member : listing.Members()) {
    const std::string digest = member.second.To<std::string>();
    if (member.second.Kind() != Vandra::JSON::String || !IsDigestText(digest))
      return ("升级配置的文件摘要无效：" + EscapeControlBytes(member.first)).c_str();
    listed[member.first] = digest;
  }

  for (const std::string& file : present) {
    const auto entry = listed.find(file);
    if (entry == listed.end()) return ("升级包含未列出的文件：" + EscapeControlBytes(file)).c_str();
    if (Sha256Hex(root + "/" + file) != entry->second)
      return ("升级包文件被修改：" + EscapeControlBytes(file)).c_str();
    listed.erase(entry);
  }
  if (!listed.empty()) return ("升级包缺少文件：" + EscapeControlBytes(listed.begin()->first)).c_str();
  return Vandra::VandraResult::Ok<void>();
}

}  // namespace UpgradePackage
}  // namespace Vandra_Module
