/*
 * Exercises loading, saving and creating the device identity against an in-memory credential store
 * and a data folder whose file operations can be made to fail. Tests plant files or credentials,
 * call load or ensure, and then check the returned record together with what is left in the
 * folder, the store, the boot log and the warnings. Damaged identity data is set aside along with
 * the files that depend on it, while a key that cannot be reached must leave the data alone. A
 * load can itself move or rewrite data, so the order of calls within a test matters.
 */
#include "device/identity/store/identity_store.hpp"

#include <sys/stat.h>

#include <functional>

#include "device/crypto/sealed_record.hpp"
#include "device/identity/fixed_identity.hpp"
#include "device/identity/record_texts.hpp"
#include "device/storage/device_fixture.hpp"
#include "device/storage/key_files.hpp"
#include "device/storage/wrap_key.hpp"
#include "util/base64.hpp"

namespace quelt::device {
namespace {

using Op = quelt::testing::FaultyFileOps::Op;
constexpr const char* kIdentity = "device_identity.bin";
constexpr const char* kAside = "device_identity.unreadable.bin";

// Returns a view, not a copy: the text has to live until the span has been used. A temporary is
// fine as a call argument, since it lasts until the full expression ends.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string text_of(const SecretString& text) { return std::string(text.view()); }

class IdentityStoreTest : public testing::DeviceFixture {
 protected:
  // Seals under a key of the caller's choice, so a test can plant a well-formed file that the
  // stored wrap key does not open.
  std::string sealed(const std::string& plaintext, std::span<const std::uint8_t> key,
                     const RecordHeader& header = kIdentityRecordHeader) {
    auto record = seal_record(random_, key, header, bytes_of(plaintext));
    EXPECT_TRUE(record);
    return std::string(record->begin(), record->end());
  }
  // The record's JSON sealed under the stored wrap key (created if needed).
  std::string sealed_json(const std::string& json) {
    auto key = load_or_create_wrap_key(device_);
    EXPECT_TRUE(key);
    return sealed(json, key->bytes());
  }
  // The legacy form is the record's JSON in unpadded URL-safe base64, with no encryption and no
  // header.
  std::string legacy(const std::string& json) {
    return base64::encode_url_safe_unpadded(bytes_of(json));
  }
  std::string fixed_json() { return text_of(write_stored_identity(testing::fixed_record())); }
  // Returns the messages without their first word: in a line "T some text" the result is "some
  // text". A missing log gives an empty list, and text after the last line break is not returned.
  std::vector<std::string> boot_log_lines() {
    std::vector<std::string> lines;
    if (!exists("boot.log")) return lines;
    std::string log = read("boot.log");
    for (std::size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::size_t space = log.find(' ', at) + 1;
      lines.push_back(log.substr(space, end - space));
    }
    return lines;
  }
  // The session-token fallback files and stored passphrases that a set-aside drops.
  void write_dependent_files() {
    write("auth_access.bin", "a");
    write("auth_csrf.bin", "c");
    write("device_passphrase.bin", "p");
    write("device_passphrase_0123456789abcdef0123456789abcdef.bin", "q");
  }
  // Gives 4 when nothing was dropped and 0 when all were; a value between means a partial
  // clean-up.
  std::size_t dependent_files_left() {
    std::size_t left = 0;
    for (const char* name : {"auth_access.bin", "auth_csrf.bin", "device_passphrase.bin",
                             "device_passphrase_0123456789abcdef0123456789abcdef.bin"}) {
      left += exists(name) ? 1U : 0U;
    }
    return left;
  }
};

TEST_F(IdentityStoreTest, ASavedIdentityReadsBackAndEverySaveUsesAFreshNonce) {
  const auto id = parse_uuid("67e55044-10b1-426f-9247-bb680e5fe0c8").value();
  ASSERT_TRUE(save_device_identity(device_, testing::fixed_record(id)));
  const std::string first = read(kIdentity);
  EXPECT_EQ(first.substr(0, 8), std::string("DIZOVED\x01", 8));
  // Sealed JSON: nothing of it shows in the file.
  EXPECT_EQ(first.find("ed25519"), std::string::npos);
  auto loaded = load_device_identity(device_);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_TRUE(testing::same_record(**loaded, testing::fixed_record(id)));

  ASSERT_TRUE(save_device_identity(device_, testing::fixed_record(id)));
  // The record is the same as in the first save, so the difference in the bytes comes from sealing
  // alone.
  EXPECT_NE(read(kIdentity), first);
  EXPECT_TRUE(load_device_identity(device_).value().has_value());
  // The opened plaintext is the compact JSON form.
  auto key = load_wrap_key(device_).value();
  auto opened = open_sealed_record(key->bytes(), kIdentityRecordHeader, bytes_of(read(kIdentity)));
  ASSERT_TRUE(opened);
  const std::string json(reinterpret_cast<const char*>(opened->data()), opened->size());
  EXPECT_EQ(json.find(' '), std::string::npos);
  // A call to rfind with position 0 can match only at the start, so a result of 0 means that the
  // text begins with this prefix. The tests below use the same form for error texts.
  EXPECT_EQ(
      json.rfind(R"({"device_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","ed25519_sk_bytes":[)", 0),
      0U);
}

// Unchanged file bytes prove that the second ensure did not save, because another save would have
// changed the nonce and with it the file. The sizes 1184 and 2400 are those of ML-KEM-768 public
// and private keys.
TEST_F(IdentityStoreTest, EnsureCreatesOnceAndThenOnlyReads) {
  auto created = ensure_device_identity(device_);
  ASSERT_TRUE(created) << created.error().text;
  EXPECT_FALSE(created->device_id);
  EXPECT_EQ(created->mlkem_pk_bytes.size(), 1184U);
  const std::string file = read(kIdentity);
  auto again = ensure_device_identity(device_);
  ASSERT_TRUE(again);
  EXPECT_EQ(read(kIdentity), file);
  EXPECT_EQ(again->ed25519_public, created->ed25519_public);
  EXPECT_EQ(again->x25519_public, created->x25519_public);
  EXPECT_EQ(again->mlkem_pk_bytes, created->mlkem_pk_bytes);
  auto stored = load_device_identity(device_).value();
  EXPECT_EQ(stored->mlkem_sk_bytes.size(), 2400U);
  EXPECT_EQ(stored->x25519_sk_bytes, created->x25519_secret);
}

// A locked store never leads to a new identity, whatever else is found.
TEST_F(IdentityStoreTest, ALockedStoreNeverLeadsToANewIdentity) {
  // Without a file the store's copy of the identity is asked for first: the store's text,
  // behind the code that tells the page the keys are locked.
  const std::string locked_text =
      "keychain_unavailable: the system keychain could not be read, so this device's keys "
      "cannot be unlocked: Couldn't access platform secure storage: the keyring is locked. Your "
      "existing keys were left untouched. Unlock the system keychain and try again.";
  store_.locked = true;
  auto none = ensure_device_identity(device_);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, locked_text);
  EXPECT_FALSE(exists(kIdentity));

  // With a legacy wrap-key file the writer could seal under it; the store's own copy of the
  // identity (which it cannot hand out now) must not be replaced by a new one.
  write("device_wrap.key", std::string(32, 'k'));
  // The wrap-key file would make sealing possible, so this result shows that being able to write
  // is not enough to create an identity.
  auto still_none = ensure_device_identity(device_);
  ASSERT_FALSE(still_none);
  EXPECT_EQ(still_none.error().text, locked_text);
  EXPECT_FALSE(exists(kIdentity));

  // An existing sealed file stays exactly as it is.
  store_.locked = false;
  // With the file gone and the store unlocked, the next identity is sealed under a key kept in the
  // store, which locking then puts out of reach.
  std::filesystem::remove(file("device_wrap.key"));
  ASSERT_TRUE(ensure_device_identity(device_));
  const std::string before = read(kIdentity);
  store_.locked = true;
  auto locked = ensure_device_identity(device_);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().text.rfind("keychain_unavailable: ", 0), 0U);
  EXPECT_EQ(read(kIdentity), before);
  EXPECT_FALSE(exists(kAside));
}

// With the store unreadable, a device_wrap.key stands in for the stored key. When its bytes
// are not the stored key (an old backup restored), the identity it cannot open is not damaged:
// the store is unavailable, and nothing is set aside, cleared or created.
TEST_F(IdentityStoreTest, AStandInWrapKeyThatDoesNotOpenTheIdentityMeansTheStoreIsUnavailable) {
  // Each case breaks the store in another way and names the part of the store's own message that
  // must survive inside the keychain_unavailable error. The third lets the read succeed but
  // returns text that does not decode to a key.
  const struct {
    const char* what;
    std::function<void(platform::memory::MemoryCredentialStore&)> fault;
    const char* store_text;
  } cases[] = {
      {"locked", [](auto& store) { store.locked = true; },
       "Couldn't access platform secure storage: the keyring is locked"},
      {"unreachable", [](auto& store) { store.unavailable = true; }, "Couldn't access platform"},
      {"unreadable entry", [](auto& store) { store.corrupt_reads = "not base64!"; },
       "wrap key is not valid base64"},
  };
  for (const auto& c : cases) {
    // Each round has its own store but shares the data folder, which is why the folder is removed
    // at the end: a file left over would be sealed under the previous round's key.
    platform::memory::MemoryCredentialStore store;
    DeviceContext device{store, testing::kService, data_, random_, files_};
    // The save comes before the fault, so the identity is sealed under the key in this store. The
    // 32 bytes written later have the right length for a key but are not that key.
    ASSERT_TRUE(save_device_identity(device, testing::fixed_record()));
    const std::string before = read(kIdentity);
    write_dependent_files();
    write("device_wrap.key", std::string(32, 'k'));
    c.fault(store);

    auto keys = ensure_device_identity(device);
    ASSERT_FALSE(keys) << c.what;
    EXPECT_EQ(keys.error().text.rfind("keychain_unavailable: ", 0), 0U) << keys.error().text;
    EXPECT_NE(keys.error().text.find(c.store_text), std::string::npos) << keys.error().text;
    EXPECT_EQ(read(kIdentity), before) << c.what;
    EXPECT_FALSE(exists(kAside)) << c.what;
    for (const char* kept : {"auth_access.bin", "auth_csrf.bin", "device_passphrase.bin",
                             "device_wrap.key"}) {
      EXPECT_TRUE(exists(kept)) << c.what << ": " << kept;
    }
    EXPECT_TRUE(boot_log_lines().empty()) << c.what;

    // A stand-in that is the stored key opens the identity as usual.
    store.locked = store.unavailable = false;
    store.corrupt_reads.reset();
    // The faults are lifted just long enough to copy the real key into the file. They are then put
    // back, so the load below can get the key only from that file.
    auto stored = keychain_get_wrap_key(device);
    ASSERT_TRUE(stored && *stored);
    write("device_wrap.key",
          std::string(reinterpret_cast<const char*>((*stored)->bytes().data()), 32));
    c.fault(store);
    auto loaded = load_device_identity(device);
    ASSERT_TRUE(loaded && *loaded) << c.what;
    EXPECT_EQ((*loaded)->ed25519_sk_bytes, testing::fixed_record().ed25519_sk_bytes);
    std::filesystem::remove_all(folder());
  }
}

// A file larger than any key file is damaged: set aside without being read into memory.
TEST_F(IdentityStoreTest, AnIdentityFileLargerThanAnyKeyFileIsSetAside) {
  for (const std::uintmax_t size : {std::uintmax_t{kKeyFileReadLimit} + 1, std::uintmax_t{1} << 40}) {
    write(kIdentity, "");
    // Resizing extends the file without writing its content, so 2 to the power of 40 bytes takes
    // little disk space where sparse files are supported.
    std::filesystem::resize_file(file(kIdentity), size);
    auto keys = ensure_device_identity(device_);
    ASSERT_TRUE(keys) << size << ": " << keys.error().text;
    EXPECT_TRUE(exists(kAside)) << size;
    ASSERT_FALSE(boot_log_lines().empty());
    EXPECT_EQ(boot_log_lines().back(),
              "device identity was unreadable and was set aside, a new one will be created: key "
              "file too large: device_identity.bin");
    // Clears the set-aside file and the boot log too, so the next size cannot pass on the results
    // of this one.
    std::filesystem::remove_all(folder());
  }
}

// Only "does not exist" means no identity file.
TEST_F(IdentityStoreTest, AFileThatCannotBeReadIsAFailureNotAnAbsence) {
  // A folder under the identity's name exists but cannot be read as a file. Treating it as absent
  // would lead to a new identity, so the call has to fail.
  std::filesystem::create_directories(file(kIdentity));
  auto folder_in_place = ensure_device_identity(device_);
  ASSERT_FALSE(folder_in_place);
  EXPECT_EQ(folder_in_place.error().text, "not a regular file: device_identity.bin");
  std::filesystem::remove(file(kIdentity));

  // The link points to a record that would open normally, so the refusal can come only from the
  // link itself. Error 40 is ELOOP on Linux, given when a link must not be followed.
  write("elsewhere.bin", sealed_json(fixed_json()));
  std::filesystem::create_symlink(file("elsewhere.bin"), file(kIdentity));
  auto linked = load_device_identity(device_);
  ASSERT_FALSE(linked);
  EXPECT_NE(linked.error().text.find("(os error 40)"), std::string::npos) << linked.error().text;
  EXPECT_TRUE(std::filesystem::is_symlink(file(kIdentity)));
  EXPECT_FALSE(exists(kAside));
}

// Files that cannot be opened or decoded are set aside once, with the reason in the boot log.
TEST_F(IdentityStoreTest, UnreadableFilesAreSetAsideOnceWithTheirReason) {
  auto other_key = std::vector<std::uint8_t>(32, 7);
  struct Case {
    const char* name;
    std::string content;
    std::string reason_start;
  };
  // The stored wrap key must exist for the sealed cases.
  ASSERT_TRUE(load_or_create_wrap_key(device_));
  // The first case has the right eight leading bytes but only 8 + 39 = 47 in all, and is still
  // reported as a bad header. A changed version byte no longer matches the sealed form, so that
  // file is tried as legacy text. Symbol 10 is the line feed. The last case is good base64 and
  // good JSON, but an array where an object is needed.
  const std::vector<Case> cases = {
      {"short sealed file", std::string("DIZOVED\x01", 8) + std::string(39, 'x'),
       "aead open: bad header"},
      {"another wrap key", sealed(fixed_json(), other_key), "aead open: Error"},
      {"sealed text that is no record", sealed_json(R"({"device_id":null})"),
       "identity decode: missing field `ed25519_sk_bytes`"},
      {"version byte 2", std::string("DIZOVED\x02", 8) + std::string(60, 'x'),
       "legacy identity decode: "},
      {"legacy text with a line break", legacy(fixed_json()) + "\n",
       "legacy identity decode: Invalid symbol 10"},
      {"legacy text that is no record", legacy("[1,2]"), "legacy identity decode: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is removed so that the single line expected below belongs to this case. The
    // set-aside file stays from the round before, which shows that a newer one replaces it.
    std::filesystem::remove(file("boot.log"));
    write(kIdentity, c.content);
    write_dependent_files();
    auto loaded = load_device_identity(device_);
    ASSERT_TRUE(loaded) << loaded.error().text;
    // A damaged file counts as no identity rather than as an error, which is what lets a later
    // ensure create a new one.
    EXPECT_FALSE(*loaded);
    EXPECT_FALSE(exists(kIdentity));
    EXPECT_EQ(read(kAside), c.content);
    EXPECT_EQ(dependent_files_left(), 0U);
    const auto lines = boot_log_lines();
    ASSERT_EQ(lines.size(), 1U);
    const std::string prefix =
        "device identity was unreadable and was set aside, a new one will be created: ";
    EXPECT_EQ(lines[0].rfind(prefix + c.reason_start, 0), 0U) << lines[0];
    // Set aside exactly once: the next load finds no file, and the set-aside file stays.
    EXPECT_FALSE(load_device_identity(device_).value());
    EXPECT_EQ(read(kAside), c.content);
    EXPECT_EQ(boot_log_lines().size(), 1U);
  }
  // The wrap key was kept: only the identity file is given up.
  EXPECT_TRUE(load_wrap_key(device_).value());
}

TEST_F(IdentityStoreTest, AFailedSetAsideLeavesEverythingButTheOlderSetAsideFile) {
  write(kAside, "older");
  write(kIdentity, "!!");
  write_dependent_files();
  // Renaming is the step that sets the file aside. Failing it each time, not just once, means that
  // a retry could not hide the failure.
  files_.fail_always(Op::kRename, EACCES);
  auto loaded = load_device_identity(device_);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().text,
            "device identity is unreadable (legacy identity decode: Invalid symbol 33, offset 0.) "
            "and could not be set aside: Permission denied (os error 13)");
  EXPECT_EQ(read(kIdentity), "!!");
  // The older set-aside file is removed ahead of the rename, so it is lost even though the rename
  // fails. The dependent files and the boot log entry come only after a successful rename, so
  // those are untouched.
  EXPECT_FALSE(exists(kAside));
  EXPECT_EQ(dependent_files_left(), 4U);
  EXPECT_TRUE(boot_log_lines().empty());
}

TEST_F(IdentityStoreTest, ASealedFileWithoutItsWrapKeyIsNeitherSetAsideNorCleared) {
  ASSERT_TRUE(ensure_device_identity(device_));
  const std::string old_file = read(kIdentity);
  // The store still answers but holds no wrap key. That is an absence, not a failure, so the load
  // gives no identity and a warning instead of an error.
  ASSERT_TRUE(store_.remove(testing::kService, kWrapKeyUser));
  write("auth_csrf.bin", "c");
  EXPECT_FALSE(load_device_identity(device_).value());
  EXPECT_EQ(read(kIdentity), old_file);
  EXPECT_EQ(warnings_.back(),
            "device identity is unreadable: the wrap key is absent from the system keychain");
  // The next ensure creates a new identity under a new key and replaces the file.
  ASSERT_TRUE(ensure_device_identity(device_));
  EXPECT_NE(read(kIdentity), old_file);
  // Replacing the file this way is not a set-aside: the session file stays and no unreadable copy
  // is made.
  EXPECT_TRUE(exists("auth_csrf.bin"));
  EXPECT_FALSE(exists(kAside));
}

TEST_F(IdentityStoreTest, TheLegacyFileIsResealedOrKeptPrivateUntilItCanBe) {
  write(kIdentity, legacy(fixed_json()));
  // Without write access the store cannot take a new wrap key, so there is nothing to seal under.
  // The load still has to return the identity from the legacy text.
  store_.refuse_writes = "refused";
  auto deferred = load_device_identity(device_);
  ASSERT_TRUE(deferred && *deferred);
  EXPECT_TRUE(testing::same_record(**deferred, testing::fixed_record()));
  EXPECT_EQ(read(kIdentity), legacy(fixed_json()));
  struct stat info {};
  ASSERT_EQ(::stat(file(kIdentity).c_str(), &info), 0);
  // The keys lie unencrypted in the file until it is resealed, so only its owner may read or write
  // it.
  EXPECT_EQ(info.st_mode & 0777, 0600U);
  ASSERT_FALSE(warnings_.empty());
  EXPECT_EQ(
      warnings_.back().rfind("identity legacy-to-v2 migration deferred: keychain_store_failed", 0),
      0U)
      << warnings_.back();

  store_.refuse_writes.reset();
  // The move is tried again on the next load without a separate call, and the file then begins
  // with the sealed header.
  auto migrated = load_device_identity(device_);
  ASSERT_TRUE(migrated && *migrated);
  EXPECT_EQ(read(kIdentity).substr(0, 8), std::string("DIZOVED\x01", 8));
  EXPECT_TRUE(
      testing::same_record(load_device_identity(device_).value().value(), testing::fixed_record()));
}

TEST_F(IdentityStoreTest, TheCredentialCopyMovesIntoTheFile) {
  const std::string copy = legacy(fixed_json());
  ASSERT_TRUE(store_.write(testing::kService, kIdentityCredentialUser, "old", SecretString(copy)));
  // Only the first rename fails, so the first load cannot put the new file in place and the second
  // can.
  files_.fail_nth(Op::kRename, 1);
  auto deferred = load_device_identity(device_);
  ASSERT_TRUE(deferred && *deferred);
  // The copy in the store may go only once the file exists; deleting it first would lose the
  // identity when the write fails.
  EXPECT_TRUE(store_.contains(testing::kService, kIdentityCredentialUser));
  EXPECT_FALSE(exists(kIdentity));
  EXPECT_EQ(warnings_.back().rfind("identity keychain-to-file migration deferred: ", 0), 0U);

  auto moved = load_device_identity(device_);
  ASSERT_TRUE(moved && *moved);
  EXPECT_TRUE(testing::same_record(**moved, testing::fixed_record()));
  EXPECT_FALSE(store_.contains(testing::kService, kIdentityCredentialUser));
  // The copy is gone by now, so this load must get the same record from the file.
  EXPECT_TRUE(
      testing::same_record(load_device_identity(device_).value().value(), testing::fixed_record()));
}

TEST_F(IdentityStoreTest, AnUndecodableCredentialCopyIsNoIdentityAndStays) {
  // One copy fails at the base64 step; the other decodes to an object without fields. Both give an
  // empty result and not an error, and the text stays in the store unchanged.
  for (const std::string& copy : {std::string("not base64!"), legacy("{}")}) {
    ASSERT_TRUE(
        store_.write(testing::kService, kIdentityCredentialUser, "old", SecretString(copy)));
    EXPECT_FALSE(load_device_identity(device_).value());
    EXPECT_EQ(store_.secret_for_testing(testing::kService, kIdentityCredentialUser), copy);
    EXPECT_FALSE(exists(kIdentity));
  }
}

TEST_F(IdentityStoreTest, KeyLengthsAreCheckedOnlyWhenTheKeysAreUsed) {
  auto record = testing::fixed_identity(9);
  // One byte short of the 2400 that the private key needs. Saving accepts it, and the failure
  // comes when ensure turns the record into keys. The file must stay as it is, because a new
  // identity here would replace the stored one.
  record.mlkem_sk_bytes.resize(2399);
  record.mlkem_pk_bytes.resize(5);
  ASSERT_TRUE(save_device_identity(device_, record));
  const std::string before = read(kIdentity);
  auto keys = ensure_device_identity(device_);
  ASSERT_FALSE(keys);
  EXPECT_EQ(keys.error().text, "could not convert slice to array");
  EXPECT_EQ(read(kIdentity), before);

  record = testing::fixed_identity(9);
  // With the private key intact, a public key of 5 bytes is passed on as stored: its length is not
  // checked on this path.
  record.mlkem_pk_bytes.resize(5);
  ASSERT_TRUE(save_device_identity(device_, record));
  auto odd = ensure_device_identity(device_);
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->mlkem_pk_bytes, std::vector<std::uint8_t>(record.mlkem_pk_bytes.bytes().begin(),
                                                           record.mlkem_pk_bytes.bytes().end()));
}

TEST_F(IdentityStoreTest, AFailedSaveKeepsTheEarlierFile) {
  ASSERT_TRUE(save_device_identity(device_, testing::fixed_record()));
  const std::string before = read(kIdentity);
  // A save takes effect through a rename, so failing that step leaves the earlier file whole
  // instead of half written.
  files_.fail_nth(Op::kRename, 1);
  EXPECT_FALSE(save_device_identity(device_, testing::fixed_identity(3)));
  EXPECT_EQ(read(kIdentity), before);
  // A failed first save discards the new identity entirely.
  std::filesystem::remove(file(kIdentity));
  // The failure comes at the sync step this time, with no earlier file to fall back on. Ensure
  // must report it rather than return keys that were never stored.
  files_.fail_nth(Op::kFsync, 1);
  EXPECT_FALSE(ensure_device_identity(device_));
  EXPECT_FALSE(exists(kIdentity));
}

}  // namespace
}  // namespace quelt::device
