#pragma once
// The set of ports one running program uses. The composition root (the Linux entry point, or a
// test's MemoryPlatform) owns the implementations; everything else borrows them from here.

#include "platform/clipboard.hpp"
#include "platform/clock.hpp"
#include "platform/credential_store.hpp"
#include "platform/deep_links.hpp"
#include "platform/known_folders.hpp"
#include "platform/process_env.hpp"
#include "platform/random.hpp"
#include "platform/registry.hpp"
#include "platform/shell_host.hpp"
#include "platform/single_instance.hpp"
#include "platform/system_opener.hpp"
#include "platform/threads.hpp"

namespace quelt::platform {

struct Platform {
  ShellHost& shell;
  Clock& clock;
  KnownFolders& folders;
  ProcessEnv& process;
  Threads& threads;
  DeepLinks& deep_links;
  SingleInstance& single_instance;
  SystemOpener& opener;
  RandomSource& random;
  Clipboard& clipboard;
  CredentialStore& credentials;
  Registry& registry;
};

}  // namespace quelt::platform
