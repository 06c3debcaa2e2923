// upgrade_sign: makes an unpacked upgrade package folder acceptable to the
// station. It writes the lowercase hex SHA-256 of every file of the folder
// (other than the manifest and its signature) into the manifest's "files"
// object, rewrites "upgrade_manifest.json" in the station's JSON text form,
// and writes "upgrade_manifest.sig": the 64-byte Ed25519 signature of the
// manifest's exact bytes. Zip the folder's content afterwards for an upload:
//
//   upgrade_sign private.pem package/ && (cd package && zip -r ../package.zip .)
//
// The private key is a PEM file ("openssl genpkey -algorithm ed25519");
// the station accepts the package when it was built with the matching
// public key (STATION_UPGRADE_PUBLIC_KEY). Links, devices and pipes in the
// folder are refused, as the station refuses them.

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "UpgradePackage.h"
#include "Vandra_AsyncStream_File.h"
#include "Vandra_JSON.h"

namespace {

using Vandra::JSON;
namespace Package = Vandra_Module::UpgradePackage;

// What a maker starts from: a package check, then its files put in place.
const char kExampleManifest[] =
    "  {\"version\": \"1.0\", \"process\": [\n"
    "    {\"method\": \"check\", \"arg\": {\"DeviceModel\": \"T820Pro\", \"Monotony\": 2}},\n"
    "    {\"method\": \"move\", \"arg\": {\"from\": \"bin/stationd\", \"to\": \"/usr/bin/stationd\"}},\n"
    "    {\"method\": \"reboot\"}]}\n";

int Fail(const std::string& message) {
  std::fprintf(stderr, "upgrade_sign: %s\n", message.c_str());
  return 1;
}

// The Ed25519 signature of `message` with the key in the PEM file; "" on failure.
std::string Sign(const std::string& keyFile, const std::string& message) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(keyFile.c_str(), "r"), std::fclose);
  if (!file) return "";
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr),
                                                     EVP_PKEY_free);
  if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) return "";
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return "";
  std::string signature(64, '\0');
  size_t length = signature.size();
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(&signature[0]), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
    return "";
  signature.resize(length);
  return signature;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: upgrade_sign PRIVATE_KEY.pem PACKAGE_FOLDER\n");
    return 2;
  }
  const std::string keyFile = argv[1];
  const std::string folder = argv[2];
  const std::string manifestPath = folder + "/" + Package::ManifestName;

  // The steps say what the station does with the files (where each goes,
  // which commands run): nothing in the folder tells them, so the maker
  // writes them and the tool only lists and signs.
  std::string text;
  if (!Vandra::AsyncStream::File::ReadFrom(manifestPath, text))
    return Fail("can't read " + manifestPath + ": a package folder holds " + Package::ManifestName +
                ", one JSON object with \"version\": \"1.0\" and a \"process\" array of steps, for example\n" +
                kExampleManifest + "(see upgrade_sign in README.md)");
  if (!JSON::WellFormed(text) || JSON::Parse(text).Kind() != JSON::Object)
    return Fail(manifestPath + " is not one JSON object");
  JSON manifest = JSON::Parse(text);

  std::vector<std::string> files;
  const Package::Result listed = Package::ListFiles(folder, files);
  if (listed.isErr()) return Fail(listed.getErr());
  JSON digests(JSON::Object);
  for (const std::string& name : files) {
    const std::string digest = Package::Sha256Hex(folder + "/" + name);
    if (digest.empty()) return Fail("can't read " + folder + "/" + name);
    digests[name] = digest;
  }
  manifest["files"] = digests;

  const std::string signedText = manifest.dump(1, "  ", "\n") + "\n";
  const std::string signature = Sign(keyFile, signedText);
  if (signature.empty()) return Fail("can't sign with " + keyFile + " (an Ed25519 private key in PEM form)");
  if (!Vandra::AsyncStream::File::WriteTo(manifestPath, signedText) ||
      !Vandra::AsyncStream::File::WriteTo(folder + "/" + Package::SignatureName, signature))
    return Fail("can't write the manifest or its signature in " + folder);
  std::printf("signed %s: %zu files listed\n", manifestPath.c_str(), files.size());
  return 0;
}
