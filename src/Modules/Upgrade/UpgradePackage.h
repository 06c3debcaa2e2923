#pragma once
// What makes an unpacked upgrade package trustworthy before any of its steps
// runs. The package folder holds "upgrade_manifest.json", its Ed25519
// signature "upgrade_manifest.sig" (the 64 signature bytes, over the exact
// bytes of the manifest) and the files its steps copy. The manifest's member
// "files" maps every other file's path, relative to the folder with "/"
// between names, to the lowercase hex SHA-256 of its content. A package
// passes when the signature checks out with the public key the station was
// built with (STATION_UPGRADE_PUBLIC_KEY) and the folder holds exactly the
// listed files with those digests: no file missing, changed or unlisted,
// and nothing but folders and regular files (no links, devices or pipes).
// The check looks at every path of the folder before it reads any, and
// opens what it reads without following a link, only when it is a regular
// file, reading at most a bound (a manifest of 4 MiB, the signature's 64
// bytes, a listed file's own size): no package can make it read a device
// without end, wait on a pipe or hold a file elsewhere in memory.
//
// The runner checks packages here; tools/upgrade_sign writes "files" and
// the signature with the same walk and digest. Plain functions without
// state; any thread.

#include <string>
#include <vector>

#include "Vandra_Result.h"

namespace Vandra_Module {
namespace UpgradePackage {

using Result = Vandra::VandraResult::Result<void, std::string>;

extern const char* const ManifestName;   // "upgrade_manifest.json"
extern const char* const SignatureName;  // "upgrade_manifest.sig"

// The most bytes a manifest may hold: its "files" listing of a package of
// the most files an upload takes (10,000) fits many times over.
extern const std::size_t ManifestLimit;

// Reads the manifest of the package folder `root` whole, as the check
// reads files. Fails with "升级配置不存在" when there is none, and with
// "升级配置不是普通文件", "升级配置大于 4.00 MB" or "升级配置无法读取".
Result ReadManifest(const std::string& root, std::string& text);

// The files of the package folder `root` (a path as the system sees it),
// relative to it and sorted, leaving out the manifest and the signature at
// its top. Fails, naming the entry (control bytes escaped), on anything
// that is neither a folder nor a regular file, and when the folder can't be
// read.
Result ListFiles(const std::string& root, std::vector<std::string>& files);

// The lowercase hex SHA-256 of the file's content; "" when it can't be read,
// is not a regular file (a link is not followed) or grows while it is read.
std::string Sha256Hex(const std::string& path);

// Whether `signature` is a valid Ed25519 signature of `message` under the
// public key in `publicKeyPem` (a PEM "PUBLIC KEY" block). False for a key
// that is not an Ed25519 public key.
bool SignatureValid(const std::string& message, const std::string& signature, const std::string& publicKeyPem);

// The public key built into the station (PEM; "" when the build has none).
const std::string& BuiltInPublicKey();

// The whole check of the package folder `root`, given the manifest bytes
// read from it. The error says what failed, naming the file (control bytes
// escaped).
Result Verify(const std::string& root, const std::string& manifestText);

}  // namespace UpgradePackage
}  // namespace Vandra_Module
