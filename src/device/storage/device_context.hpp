#pragma once
// What the device's key storage works with. The composition root builds one from the real
// ports; tests build one from fakes and a temporary folder. Everything is borrowed and must
// outlive the context.
//
// Threads: the device commands use it on the credential store's ordered queue, one at a time
// (never on the main thread, since the store may wait for a prompt); nothing here locks.

#include <string>

#include "boot_guard/data_folder.hpp"
#include "platform/credential_store.hpp"
#include "platform/random.hpp"
#include "util/file_ops.hpp"

namespace quelt::device {

struct DeviceContext {
  platform::CredentialStore& credentials;
  // The service of every credential entry of the device: the application identifier.
  std::string service;
  // The program's data folder (the one with boot.log) holds the device's key files.
  const boot_guard::DataFolder& data;
  platform::RandomSource& random;
  FileOps& files;
};

}  // namespace quelt::device
