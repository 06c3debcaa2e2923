#include "UpgradePackage.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include "UpgradeKey.h"
#include "Vandra_AsyncStream_File.h"
#include "Vandra_JSON.h"

namespace Vandra_Module {
namespace UpgradePackage {

namespace fs = std::filesystem;

const char* const ManifestName = "upgrade_manifest.json";
const char* const SignatureName = "upgrade_manifest.sig";

namespace {

constexpr std::size_t kSignatureBytes = 64;
constexpr std::size_t kDigestHexLength = 64;

bool IsDigestText(const std::string& text) {
  return text.size() == kDigestHexLength &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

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
    if (error) return ("升级包文件无法读取：" + relative).c_str();
    if (fs::is_directory(status)) continue;
    if (!fs::is_regular_file(status)) return ("升级包含不允许的文件类型：" + relative).c_str();
    if (relative == ManifestName || relative == SignatureName) continue;
    files.push_back(relative);
  }
  if (error) return ("升级包目录无法读取：" + root).c_str();
  std::sort(files.begin(), files.end());
  return Vandra::VandraResult::Ok<void>();
}

std::string Sha256Hex(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) return "";
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return "";
  std::vector<unsigned char> buffer(64 * 1024);
  for (;;) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get());
    if (n > 0 && EVP_DigestUpdate(context.get(), buffer.data(), n) != 1) return "";
    if (n < buffer.size()) break;
  }
  if (std::ferror(file.get())) return "";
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
  const std::string signaturePath = root + "/" + SignatureName;
  std::string signature;
  if (!Vandra::AsyncStream::File::Exist(signaturePath) ||
      !Vandra::AsyncStream::File::ReadFrom(signaturePath, signature))
    return "升级包没有签名";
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
      return ("升级配置的文件摘要无效：" + member.first).c_str();
    listed[member.first] = digest;
  }

  std::vector<std::string> present;
  Result walked = ListFiles(root, present);
  if (walked.isErr()) return walked;
  for (const std::string& file : present) {
    const auto entry = listed.find(file);
    if (entry == listed.end()) return ("升级包含未列出的文件：" + file).c_str();
    if (Sha256Hex(root + "/" + file) != entry->second) return ("升级包文件被修改：" + file).c_str();
    listed.erase(entry);
  }
  if (!listed.empty()) return ("升级包缺少文件：" + listed.begin()->first).c_str();
  return Vandra::VandraResult::Ok<void>();
}

}  // namespace UpgradePackage
}  // namespace Vandra_Module
