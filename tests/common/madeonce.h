// Test helper: files a shell command makes (certificates and keys by the
// openssl tool, above all), made once per test process and copied into the
// folder of each case that asks for them. Making an RSA key takes a fifth
// of a second and more; cases that only need some certificate, not a new
// one, share the first one made.
//
//   if (!JexTestFilesMadeOnce("xmpp-localhost",
//                             "openssl req -x509 ... -keyout server.key -out server.crt",
//                             temp_.Path()))
//     GTEST_SKIP() << "openssl could not make the server's certificate";
//
// The command runs (through the shell, in a folder of the process's own
// for that key) the first time a key is asked for; every call then copies
// the files it made into the folder given. A command that failed fails
// every call of its key, without running again.
#ifndef TESTS_COMMON_MADEONCE_H
#define TESTS_COMMON_MADEONCE_H

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "common/madeoncecache.h"
#include "common/tempfolder.h"

inline bool JexTestFilesMadeOnce(const std::string& key, const std::string& command,
                                 const std::string& folder) {
  static JexTestMadeOnce<std::string, std::string> made;  // each key's folder of files
  const std::string* store = made.Get(key, [&key, &command]() -> std::optional<std::string> {
    const std::string store = JexTestTempPath("madeonce-" + key);
    std::error_code ignored;
    std::filesystem::remove_all(store, ignored);
    if (mkdir(store.c_str(), 0700) != 0 ||
        system(("cd '" + store + "' && " + command).c_str()) != 0)
      return std::nullopt;
    return store;
  });
  if (store == nullptr) return false;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(*store, error), end; !error && entry != end;
       entry.increment(error)) {
    std::filesystem::copy_file(entry->path(), folder + "/" + entry->path().filename().string(),
                               std::filesystem::copy_options::overwrite_existing, error);
    if (error) break;
  }
  return !error;
}

#endif  // TESTS_COMMON_MADEONCE_H
