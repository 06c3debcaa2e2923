#pragma once
// Module settings and the configuration file.
//
// A configurable module keeps its settings in one section of a JSON file
// ("/home/root/Vandra/Config/Config.json" on the board): the file holds one
// object whose member keys are module names and whose values are the
// modules' sections. A module reads its section in Init (Load) and writes it
// back at every change (Save); keys that no module writes stay in the file.
//
// Contract:
// - The file is read at most once per process and name: every later Load and
//   Save works on the cached document (Configs()). Editing the file while the
//   program runs has no effect, and the next Save writes the cache over it.
// - Save replaces the file atomically (temporary file, flushed, renamed), so
//   a power loss leaves the old file or the new one, whole. The file is
//   owner-only (0600): it holds the passwords the modules present to peers.
//   A failed write is reported (error log line, result -1) and the cache
//   keeps what the disk holds.
// - A file that is not a JSON object is logged, kept aside as "<name>.bad"
//   and read as an empty document, so the station starts on its defaults.
// - The LoadConfig and SaveConfig log lines never show a secret: the value
//   of every key whose name says password, passphrase, pwd, secret or key is
//   masked.
// - Load, Save and the cache are guarded by ConfigLock(), so the rare caller
//   off the loop thread (factory restore) may use them too; code that touches
//   Configs() directly from another thread takes that lock.

#include <map>
#include <mutex>
#include <string>

#include "Vandra_JSON.h"
#include "Vandra_Module.h"

namespace Vandra {

class Module_Config : public virtual Module {
 public:
  // Copies Dafault_Filename(): a module built before start-up set it has an
  // empty file name. The module's name comes from the most-derived class.
  Module_Config();
  // Copied whole, never moved: a move of a class with the virtual base
  // Module could empty the shared name once per path to it.
  Module_Config(const Module_Config&) = default;
  Module_Config& operator=(const Module_Config&) = default;

  // Writes the module's settings into its section.
  virtual void SaveJson(JSON& section) = 0;
  // Reads the module's settings from its section, with a fallback for every
  // missing key (a missing section is null).
  virtual void LoadJson(JSON& section) = 0;

  // Reads this module's section from the cached document and hands it to
  // LoadJson. Never fails: a missing file or section loads the fallbacks.
  void Load();
  // SaveJson onto a copy of this module's section (other keys survive), the
  // section back into the document, the document to the file. 0 when the
  // file holds it, -1 when the write failed (logged).
  int Save();

  // The whole document of `filename`, from the cache or read and parsed on
  // first use (a missing or empty file is null).
  JSON LoadAllFromFile();
  // Writes the document to `filename` in the pretty form plus a final line
  // feed and, once it is on disk, makes it the cached document. False when
  // the write failed; the cache is then left as it was.
  bool SaveAllToFile(JSON document);

  // The configuration file of modules built from now on; start-up sets it.
  static std::string& Dafault_Filename();
  // Parsed documents by file name.
  static std::map<std::string, JSON>& Configs();
  // Guards Configs() and every load and save; re-enterable.
  static std::recursive_mutex& ConfigLock();

  std::string filename;
  // Set when this module's first read found the file unusable and set it
  // aside: the text of the error line, for a caller whose log outputs were
  // not running yet (the logger itself) to log again once they are.
  std::string LoadFault;
};

// JSON text (as dump writes it) with the value of every member whose key says
// password, passphrase, pwd, secret or key (any case) replaced by "******".
std::string MaskSecretValues(const std::string& jsonText);

}  // namespace Vandra
