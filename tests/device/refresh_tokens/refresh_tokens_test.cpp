/*
 * Runs RefreshTokens through its device_ commands, and at times its plain methods, then checks
 * both the reply and what is left on disk. The fixture's helpers fold each result into one string:
 * the token, "<null>", "ok" or "error: " with the text. opened_file and seal_into_file go around
 * the commands, to look inside the sealed file or to plant a chosen plaintext under the same wrap
 * key. Faults are set on files_ or store_ before the command that has to meet them, and since the
 * commands share one file, the order of calls within a test matters.
 */
#include "device/refresh_tokens/refresh_tokens.hpp"

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "device/crypto/sealed_record.hpp"
#include "device/storage/device_fixture.hpp"
#include "device/storage/key_files.hpp"
#include "device/storage/wrap_key.hpp"

namespace quelt::device {
namespace {

using Op = quelt::testing::FaultyFileOps::Op;
constexpr const char* kFile = "auth_refresh.bin";
// Stands for a read that succeeded and found no token. It is told apart from a real token only as
// long as no test stores this very text.
constexpr const char* kNull = "<null>";

// Views the string's bytes without copying them, so the string must outlive the span. A temporary
// argument lasts to the end of the full expression, which covers the calls below.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class RefreshTokensTest : public testing::DeviceFixture {
 protected:
  // The commands as the page calls them, from the main window at the application's page.
  // Every failure text is kept, so that a test can check that no token reached one.
  std::string get(std::string_view account) {
    // The result has two layers: the outer one fails on an error, the inner one is empty when
    // there is no token. The outer must be tested first, as the inner exists only on success.
    auto token = tokens_.device_get(main_, account);
    if (!token) return noted(token.error().text);
    if (!*token) return kNull;
    return std::string((*token)->view());
  }
  std::string set(std::string_view account, const std::string& token) {
    return outcome(tokens_.device_set(main_, account, SecretString(token)));
  }
  std::string remove(std::string_view account) {
    return outcome(tokens_.device_remove(main_, account));
  }
  std::string clear() { return outcome(tokens_.device_clear(main_)); }

  std::string outcome(const Status& status) {
    return status ? std::string("ok") : noted(status.error().text);
  }
  // Keeps the bare text before the prefix is added. Only calls through these helpers are recorded;
  // a direct call on tokens_ leaves nothing in errors_.
  std::string noted(const std::string& text) {
    errors_.push_back(text);
    return "error: " + text;
  }

  // The file's plaintext, opened with the stored wrap key.
  std::string opened_file() {
    auto key = load_wrap_key(device_);
    EXPECT_TRUE(key && *key);
    // An ASSERT cannot be used in a function that returns a string, so the expectation above only
    // records the failure and this return keeps the key from being dereferenced.
    if (!key || !*key) return {};
    auto opened =
        open_sealed_record((*key)->bytes(), kRefreshTokenRecordHeader, bytes_of(read(kFile)));
    EXPECT_TRUE(opened) << opened.error().text;
    return opened ? std::string(reinterpret_cast<const char*>(opened->data()), opened->size())
                  : std::string();
  }
  // Seals `plaintext` into the file as a set would (creating the wrap key if needed).
  void seal_into_file(const std::string& plaintext) {
    // An ASSERT that fails here leaves only this helper; the calling test goes on with the file as
    // it was.
    auto key = load_or_create_wrap_key(device_);
    ASSERT_TRUE(key);
    auto sealed =
        seal_record(random_, key->bytes(), kRefreshTokenRecordHeader, bytes_of(plaintext));
    ASSERT_TRUE(sealed);
    write(kFile, std::string(sealed->begin(), sealed->end()));
  }
  // Looks in the three places where a text could carry a token out: the recorded failures, the
  // warnings and the calls made to the credential store.
  void expect_secret_nowhere(const std::string& secret) {
    for (const auto& text : errors_) {
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
    for (const auto& warning : warnings_) {
      EXPECT_EQ(warning.find(secret), std::string::npos) << warning;
    }
    for (const auto& call : store_.calls()) {
      EXPECT_EQ(call.find(secret), std::string::npos) << call;
    }
  }

  // Takes the inherited device_, which is ready by now because a base class is constructed before
  // the members.
  RefreshTokens tokens_{device_};
  platform::memory::MemoryWindow main_{"main"};
  std::vector<std::string> errors_;
};

TEST_F(RefreshTokensTest, AccountIdsOutsideTheRuleChangeNothing) {
  const std::string refused[] = {"",    std::string(129, 'a'), "acct.1", "a b",
                                 "a@b", "caf\xc3\xa9",         "x\n"};
  for (const auto& id : refused) {
    EXPECT_EQ(get(id), "error: invalid account") << id;
    EXPECT_EQ(set(id, "token"), "error: invalid account") << id;
    EXPECT_EQ(remove(id), "error: invalid account") << id;
  }
  EXPECT_TRUE(listing().empty());
  EXPECT_EQ(store_.size(), 0U);
  // Stronger than an empty listing: no file operation was even tried, so the id is checked before
  // any access.
  EXPECT_TRUE(files_.calls().empty());

  const std::string longest(128, 'z');
  EXPECT_EQ(set(longest, "t"), "ok");
  EXPECT_EQ(get(longest), "t");
  EXPECT_EQ(set("-", "dash"), "ok");
  EXPECT_EQ(set("_", "low line"), "ok");
  // The entries come out in byte order of the ids, not in the order they were set: '-' is 0x2D,
  // '_' is 0x5F and 'z' is 0x7A, though the long id was stored first.
  EXPECT_EQ(opened_file(), R"({"-":"dash","_":"low line",")" + longest + R"(":"t"})");
}

// Both ends of the range are tried from each side: 0 and 8193 bytes are refused and leave no file,
// 8192 bytes are stored and read back whole.
TEST_F(RefreshTokensTest, TokensMustBeOneTo8192Bytes) {
  EXPECT_EQ(set("a", ""), "error: invalid auth value");
  EXPECT_EQ(set("a", std::string(8193, 't')), "error: invalid auth value");
  EXPECT_TRUE(listing().empty());
  EXPECT_EQ(set("a", std::string(8192, 't')), "ok");
  EXPECT_EQ(get("a"), std::string(8192, 't'));
}

// Guard, account id, token, lock: the first failure is the reply.
TEST_F(RefreshTokensTest, ChecksRunInTheirFixedOrder) {
  // This window fails by its label, the next one has the right label but a foreign address, so the
  // two guard texts can be told apart.
  platform::memory::MemoryWindow other("settings");
  platform::memory::MemoryWindow foreign("main");
  foreign.url = "https://example.invalid/";
  // An empty token breaks the token rule. Passed along with a bad id or a wrong window, it gives
  // one call several faults, and the reply shows which check came first.
  const SecretString empty;
  EXPECT_EQ(tokens_.device_set(other, "bad id", empty).error().text,
            "command not available in this window");
  EXPECT_EQ(tokens_.device_get(foreign, "").error().text, "command not available on this page");
  EXPECT_EQ(tokens_.device_remove(other, "").error().text, "command not available in this window");
  EXPECT_EQ(tokens_.device_clear(foreign).error().text, "command not available on this page");
  EXPECT_EQ(set("bad id", ""), "error: invalid account");
  EXPECT_EQ(set("good", ""), "error: invalid auth value");

  // Even a poisoned lock comes after the argument checks. It is poisoned the way it happens
  // for real: by an exception while it is held, here from a file operation that throws.
  class ThrowingRename final : public ForwardingFileOps {
   public:
    ThrowingRename() : ForwardingFileOps(system_file_ops()) {}
    // Everything before the rename works on real files, so the exception comes late in the write,
    // while set still holds the lock.
    Status rename(const std::filesystem::path&, const std::filesystem::path&) override {
      throw std::runtime_error("rename blew up");
    }
  };
  ThrowingRename throwing;
  DeviceContext throwing_device{store_, testing::kService, data_, random_, throwing};
  RefreshTokens doomed(throwing_device);
  EXPECT_THROW((void)doomed.set("a", SecretString("t")), std::runtime_error);
  // From here each call has one fault fewer than the last: window, then id, then token. Only the
  // call with nothing wrong gets as far as the poisoned lock.
  EXPECT_EQ(doomed.device_set(other, "bad id", empty).error().text,
            "command not available in this window");
  EXPECT_EQ(doomed.device_set(main_, "bad id", empty).error().text, "invalid account");
  EXPECT_EQ(doomed.device_get(main_, "").error().text, "invalid account");
  EXPECT_EQ(doomed.device_set(main_, "a", empty).error().text, "invalid auth value");
  EXPECT_EQ(doomed.device_set(main_, "a", SecretString("t")).error().text,
            "poisoned lock: another task failed inside");
}

TEST_F(RefreshTokensTest, ReadsAnswerNullWithoutAFileAKeyOrAnEntry) {
  EXPECT_EQ(get("a"), kNull);  // no file
  // Without a wrap key the content is not judged, so this junk reads as no entry. Once a key
  // exists, a file with a bad header is an error instead.
  write(kFile, std::string(80, 'S'));
  EXPECT_EQ(get("a"), kNull);  // a file, but no wrap key anywhere
  EXPECT_EQ(read(kFile), std::string(80, 'S'));
  EXPECT_EQ(store_.size(), 0U);  // a read creates no key
  EXPECT_EQ(remove("a"), "ok");  // remove leaves it as well
  EXPECT_EQ(read(kFile), std::string(80, 'S'));
  EXPECT_EQ(store_.size(), 0U);

  EXPECT_EQ(set("a", "one"), "ok");  // set replaces the unreadable file
  EXPECT_EQ(get("b"), kNull);        // no entry
  EXPECT_EQ(get("a"), "one");
}

TEST_F(RefreshTokensTest, TheFirstSetCreatesTheKeyAndTheFile) {
  ASSERT_EQ(store_.size(), 0U);
  EXPECT_EQ(set("acct-1", "tok \"1\"\n"), "ok");
  EXPECT_TRUE(store_.contains(testing::kService, kWrapKeyUser));
  // The new key went to the credential store alone; a key file would show up in this listing.
  EXPECT_EQ(listing(), std::vector<std::string>{kFile});
  // The quotes and the line feed are escaped in the stored JSON, and the get below must turn them
  // back into the same bytes.
  EXPECT_EQ(opened_file(), R"({"acct-1":"tok \"1\"\n"})");
  EXPECT_EQ(get("acct-1"), "tok \"1\"\n");
}

TEST_F(RefreshTokensTest, ASecondSetOfAnAccountReplacesItsTokenUnderANewNonce) {
  ASSERT_EQ(set("a", "first"), "ok");
  ASSERT_EQ(set("b", "other"), "ok");
  const std::string before = read(kFile);
  ASSERT_EQ(set("a", "second"), "ok");
  const std::string after = read(kFile);
  // Compares bytes 8 to 31 of the two files, where the nonce lies. Equal bytes would mean that two
  // different plaintexts were sealed under one key and nonce.
  EXPECT_NE(before.substr(8, 24), after.substr(8, 24));
  EXPECT_EQ(opened_file(), R"({"a":"second","b":"other"})");
  EXPECT_EQ(get("a"), "second");
  EXPECT_EQ(listing(), std::vector<std::string>{kFile});  // no temporary or old file left
}

TEST_F(RefreshTokensTest, ADamagedFileIsReportedByGetReplacedBySetAndRemovedByRemove) {
  struct Case {
    const char* what;
    // A function rather than ready bytes, because the damage is done twice per case, each time to
    // the file as it then stands.
    std::function<void()> damage;
    std::string get_reply;
  };
  // The first three cases spoil the sealed record itself. In the last three the seal is good and
  // the plaintext is wrong, so the JSON reader words the reply: in {"a":1} the 1 is the sixth
  // byte, hence column 6.
  const std::vector<Case> cases = {
      {"a flipped byte",
       [this]() {
         // Offset 40 lies past the 32 bytes of header and nonce, so the header still matches and
         // it is the authentication that fails.
         std::string sealed = read(kFile);
         sealed[40] = static_cast<char>(sealed[40] ^ 0x01);
         write(kFile, sealed);
       },
       "error: aead open: Error"},
      {"too short", [this]() { write(kFile, std::string(47, 'x')); },
       "error: aead open: bad header"},
      {"another record's header",
       [this]() {
         // Offset 5 is inside the 8 header bytes, so the record is turned away by its header, with
         // a different text from the flipped byte above.
         std::string sealed = read(kFile);
         sealed[5] = 'A';
         write(kFile, sealed);
       },
       "error: aead open: bad header"},
      {"not JSON", [this]() { seal_into_file("{\"a\":\"tok"); },
       "error: EOF while parsing a string at line 1 column 10"},
      {"a value that is no string", [this]() { seal_into_file(R"({"a":1})"); },
       "error: invalid type: integer `1`, expected a string at line 1 column 6"},
      {"an array", [this]() { seal_into_file(R"(["a","tok"])"); },
       "error: invalid type: array, expected a map at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round begins without a file, since the remove that ends the round before has deleted
    // it.
    ASSERT_EQ(set("a", "old-a"), "ok");
    ASSERT_EQ(set("b", "old-b"), "ok");
    c.damage();
    const std::string damaged = read(kFile);
    EXPECT_EQ(get("a"), c.get_reply);
    EXPECT_EQ(read(kFile), damaged);  // get leaves it alone
    EXPECT_EQ(set("c", "new-c"), "ok");
    // The old entries for a and b are gone: a set on a file it cannot decode starts from an empty
    // map.
    EXPECT_EQ(opened_file(), R"({"c":"new-c"})");

    c.damage();
    // The entry cannot be looked up in a damaged file, so remove deletes the file as a whole and
    // still answers ok.
    EXPECT_EQ(remove("c"), "ok");
    EXPECT_FALSE(exists(kFile));
  }
}

TEST_F(RefreshTokensTest, RemovingTakesOutOneEntryAndTheLastOneTakesTheFile) {
  ASSERT_EQ(set("a", "1"), "ok");
  ASSERT_EQ(set("b", "2"), "ok");
  const std::string before = read(kFile);
  EXPECT_EQ(remove("nobody"), "ok");
  // A rewrite would take a new nonce and change the bytes even for an equal map, so sameness
  // proves that nothing was written.
  EXPECT_EQ(read(kFile), before);  // byte for byte: not rewritten

  EXPECT_EQ(remove("a"), "ok");
  EXPECT_EQ(opened_file(), R"({"b":"2"})");
  EXPECT_EQ(get("a"), kNull);
  EXPECT_EQ(remove("b"), "ok");
  // Removing the last entry deletes the file instead of sealing an empty map.
  EXPECT_TRUE(listing().empty());
  EXPECT_EQ(get("b"), kNull);
  EXPECT_EQ(remove("b"), "ok");  // nothing left to remove
}

TEST_F(RefreshTokensTest, ALastEntryWhoseFileSurvivesIsAFailure) {
  ASSERT_EQ(set("a", "1"), "ok");
  files_.fail_always(Op::kUnlink, EACCES);
  // The reply is a failure although the token is already lost: a file left behind is reported,
  // even when nothing in it can be used.
  EXPECT_EQ(remove("a"), "error: stored session file could not be removed");
  EXPECT_TRUE(exists(kFile));
  // What survived was overwritten before the deletion failed: no token can be read from it.
  EXPECT_EQ(read(kFile), std::string(read(kFile).size(), '\0'));
}

TEST_F(RefreshTokensTest, ClearRemovesTheFileWithoutReadingIt) {
  EXPECT_EQ(clear(), "ok");  // no file
  ASSERT_EQ(set("a", "1"), "ok");
  // With the store locked, a clear that asked for the wrap key would fail here, as get and remove
  // do in the locked store test.
  store_.locked = true;  // no key is needed
  EXPECT_EQ(clear(), "ok");
  EXPECT_TRUE(listing().empty());
  store_.locked = false;

  // Text that was never sealed gives no decoding error; the only failure reported is that of the
  // deletion.
  write(kFile, "not even sealed");
  files_.fail_always(Op::kUnlink, EPERM);
  EXPECT_EQ(clear(), "error: stored session file could not be removed");
  EXPECT_TRUE(exists(kFile));
}

TEST_F(RefreshTokensTest, AFileHoldingAnEmptyObjectReadsAsAnEmptyMap) {
  seal_into_file(" { } ");
  const std::string sealed = read(kFile);
  EXPECT_EQ(get("a"), kNull);
  // The map is empty, yet the file stays. It is deleted when a remove takes out the last entry,
  // not when the id was missing from the start.
  EXPECT_EQ(remove("a"), "ok");
  EXPECT_EQ(read(kFile), sealed);
  EXPECT_EQ(set("a", "1"), "ok");
  EXPECT_EQ(opened_file(), R"({"a":"1"})");
}

// A file that cannot be read just now (an I/O error, not a decoding failure) is reported by
// every command and never replaced: the other accounts keep their tokens.
TEST_F(RefreshTokensTest, ATransientReadErrorIsReportedAndTheFileKept) {
  // Two accounts are stored so that a set or remove that took the failed read for an empty map
  // would show as a lost token.
  ASSERT_EQ(set("a", "token-a"), "ok");
  ASSERT_EQ(set("b", "token-b"), "ok");
  const std::string before = read(kFile);
  struct Case {
    const char* command;
    int error;
    std::function<std::string()> run;
  };
  const std::vector<Case> cases = {
      {"set", EIO, [this]() { return set("c", "token-c"); }},
      {"set", EMFILE, [this]() { return set("a", "token-a2"); }},
      {"remove", EIO, [this]() { return remove("a"); }},
      {"get", EIO, [this]() { return get("a"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // The fault hits the first open and is then used up, so the fixture can read the file for the
    // comparison below and each case starts fresh.
    files_.fail_nth(Op::kOpen, 1, c.error);
    // The expected text is built from the case's own error number, so EIO and EMFILE must each be
    // passed on as they are.
    EXPECT_EQ(c.run(), "error: " + os_error_text({c.error, std::generic_category()}));
    EXPECT_EQ(read(kFile), before);
  }
  EXPECT_EQ(get("a"), "token-a");
  EXPECT_EQ(get("b"), "token-b");

  // Something that is not a regular file at the name counts as unreadable too.
  std::filesystem::remove(file(kFile));
  // A directory is also kept. Treating it as damaged would let set or remove replace or delete
  // something they did not create.
  std::filesystem::create_directory(file(kFile));
  EXPECT_EQ(set("c", "token-c"), "error: not a regular file: auth_refresh.bin");
  EXPECT_EQ(remove("c"), "error: not a regular file: auth_refresh.bin");
  EXPECT_TRUE(std::filesystem::is_directory(file(kFile)));
  std::filesystem::remove(file(kFile));
  std::filesystem::create_symlink("elsewhere.bin", file(kFile));
  // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
  // text is left open.
  EXPECT_EQ(set("c", "token-c").rfind("error: ", 0), 0U);
  // is_symlink looks at the link and not at its target. A write that had gone through would have
  // put a regular file at this name.
  EXPECT_TRUE(std::filesystem::is_symlink(file(kFile)));
}

TEST_F(RefreshTokensTest, AFailedWriteKeepsTheEarlierFile) {
  ASSERT_EQ(set("a", "1"), "ok");
  ASSERT_EQ(set("b", "2"), "ok");
  const std::string before = read(kFile);
  // Set fails at the rename and remove at the fsync. Taking out a leaves b to be written again, so
  // remove runs through the same write steps and must keep the earlier file as well.
  files_.fail_nth(Op::kRename, 1, EIO);
  EXPECT_EQ(set("c", "3"), "error: Input/output error (os error 5)");
  EXPECT_EQ(read(kFile), before);
  files_.fail_nth(Op::kFsync, 1, ENOSPC);
  EXPECT_EQ(remove("a"), "error: No space left on device (os error 28)");
  EXPECT_EQ(read(kFile), before);
  // No temporary file is left behind by either failure.
  EXPECT_EQ(listing(), std::vector<std::string>{kFile});
  EXPECT_EQ(opened_file(), R"({"a":"1","b":"2"})");
}

TEST_F(RefreshTokensTest, ALockedStoreIsReportedAndNothingIsCreatedOrLost) {
  store_.locked = true;
  EXPECT_EQ(set("a", "1").rfind("error: keychain_unavailable: ", 0), 0U);
  EXPECT_TRUE(listing().empty());
  store_.locked = false;
  // The refused set has not left a key in the store either.
  EXPECT_EQ(store_.size(), 0U);

  ASSERT_EQ(set("a", "1"), "ok");
  const std::string sealed = read(kFile);
  store_.locked = true;
  EXPECT_EQ(get("a").rfind("error: keychain_unavailable: ", 0), 0U);
  // Remove needs the key too, since it has to open the map to find the entry. Only clear works
  // without it.
  EXPECT_EQ(remove("a").rfind("error: keychain_unavailable: ", 0), 0U);
  EXPECT_EQ(set("b", "2").rfind("error: keychain_unavailable: ", 0), 0U);
  EXPECT_EQ(read(kFile), sealed);
  store_.locked = false;
  EXPECT_EQ(get("a"), "1");
}

// With the store unreadable, a device_wrap.key stands in for the stored key; a file it cannot
// open may be sealed under the stored key, so it is neither replaced nor removed.
TEST_F(RefreshTokensTest, AFileThatAStandInWrapKeyCannotOpenIsKept) {
  ASSERT_EQ(set("a", "1"), "ok");
  const std::string sealed = read(kFile);
  write("device_wrap.key", std::string(32, 'k'));
  // The store is first locked and then unavailable, one state at a time, and both must give the
  // same answer.
  for (const bool locked : {true, false}) {
    store_.locked = locked;
    store_.unavailable = !locked;
    // The braces run set, remove and get in this order before the first answer is checked, so the
    // file comparison below covers all three.
    for (const auto& answer : {set("b", "2"), remove("a"), get("a")}) {
      EXPECT_EQ(answer.rfind("error: keychain_unavailable: ", 0), 0U) << answer;
    }
    EXPECT_EQ(read(kFile), sealed);
  }
  store_.locked = store_.unavailable = false;
  // With the store back, the stored key is used again and opens the file, even though
  // device_wrap.key is still there.
  EXPECT_EQ(get("a"), "1");
}

// A file larger than any key file is damaged; it is never read into memory, so no command
// fails inside the lock and the lock stays usable.
TEST_F(RefreshTokensTest, AHugeFileIsDamagedAndTheLockStaysUsable) {
  // One byte over the limit tests the boundary; 1 GiB and 1 TiB would make an attempt to load the
  // file fail or be very slow.
  for (const std::uintmax_t size :
       {std::uintmax_t{kKeyFileReadLimit} + 1, std::uintmax_t{1} << 30, std::uintmax_t{1} << 40}) {
    ASSERT_EQ(set("a", "1"), "ok");
    // Growing the file this way adds zero bytes without writing them out, so on a file system with
    // sparse files even 1 TiB takes hardly any disk space.
    std::filesystem::resize_file(file(kFile), size);
    std::string answer;
    // An exception is turned into an answer, so that the comparison below fails with the size
    // shown instead of ending the test.
    try {
      answer = get("a");
    } catch (const std::exception& e) {
      answer = std::string("threw ") + e.what();
    }
    EXPECT_EQ(answer, "error: key file too large: auth_refresh.bin") << size;
    EXPECT_EQ(clear(), "ok") << size;
    EXPECT_FALSE(exists(kFile)) << size;
    EXPECT_EQ(set("b", "2"), "ok") << size;
    EXPECT_EQ(get("b"), "2") << size;
    // The file now holds b and is blown up again. The set of c starts from an empty map, so c is
    // the only entry and removing it deletes the file.
    std::filesystem::resize_file(file(kFile), size);
    EXPECT_EQ(set("c", "3"), "ok") << size;  // damaged: replaced
    EXPECT_EQ(remove("c"), "ok") << size;
    EXPECT_FALSE(exists(kFile)) << size;
  }
}

// A failure that unwinds while the lock is held poisons it for good: every later command of
// that object answers the poisoned text and touches nothing.
TEST_F(RefreshTokensTest, AnExceptionInsideTheLockPoisonsIt) {
  class ThrowingStore final : public platform::CredentialStore {
   public:
    // Keeps a reference only, so the wrapped store must outlive this one.
    explicit ThrowingStore(platform::CredentialStore& inner) : inner_(inner) {}
    Result<std::optional<SecretString>> read(std::string_view s, std::string_view u) override {
      if (explode) throw std::runtime_error("store blew up");
      return inner_.read(s, u);
    }
    Status write(std::string_view s, std::string_view u, std::string_view l,
                 const SecretString& secret) override {
      return inner_.write(s, u, l, secret);
    }
    Result<bool> remove(std::string_view s, std::string_view u) override {
      return inner_.remove(s, u);
    }
    // Off at first, so that the set below can store its entry; the test turns it on for a single
    // get.
    bool explode = false;

   private:
    platform::CredentialStore& inner_;
  };
  ThrowingStore throwing(store_);
  DeviceContext device{throwing, testing::kService, data_, random_, files_};
  RefreshTokens tokens(device);
  ASSERT_TRUE(tokens.set("a", SecretString("1")));
  const std::string sealed = read(kFile);

  throwing.explode = true;
  // The store is asked for the wrap key while get holds the lock, so the exception unwinds through
  // it.
  EXPECT_THROW((void)tokens.get("a"), std::runtime_error);
  // The store works again from here on, so the failures that follow can come only from the lock.
  throwing.explode = false;
  const auto calls_before = files_.calls().size();
  for (const auto& text :
       {tokens.get("a").error().text, tokens.set("a", SecretString("2")).error().text,
        tokens.remove("a").error().text, tokens.clear().error().text}) {
    EXPECT_EQ(text, "poisoned lock: another task failed inside");
  }
  // An unchanged count shows that the poisoned commands stopped before any file operation, clear
  // included.
  EXPECT_EQ(files_.calls().size(), calls_before);
  EXPECT_EQ(read(kFile), sealed);
  // The lock belongs to its object; another one still works on the same file.
  RefreshTokens fresh(device);
  EXPECT_EQ(fresh.get("a").value()->view(), "1");
}

TEST_F(RefreshTokensTest, TokensReachNoErrorTextNoWarningAndNoStoreCall) {
  // The token contains a distinct word, so the search at the end also finds a text that quotes
  // only a part of it.
  const std::string token = "tok-SECRET-7f3a";
  ASSERT_EQ(set("a", token), "ok");
  // Damage the file in ways whose texts come from the reader.
  seal_into_file(R"({"a":")" + token + R"(")");
  (void)get("a");
  // Here the token is read in full before the stray comma stops the reader, which is when an error
  // text might quote it.
  seal_into_file(R"({"a":")" + token + R"(",})");
  (void)get("a");
  // A raw control byte inside a JSON string is not allowed, so the reader fails in the middle of
  // the token's string.
  seal_into_file(R"({"a":")" + token + "\x01\"}");
  (void)get("a");
  // Here the JSON is well formed but has the wrong shape, first an array as the value and then an
  // array as the whole.
  seal_into_file(R"({"a":[")" + token + R"("]})");
  (void)get("a");
  seal_into_file(R"([")" + token + R"("])");
  (void)get("a");
  files_.fail_nth(Op::kOpen, 1, EIO);
  (void)set("b", token);
  store_.locked = true;
  (void)set("b", token);
  store_.locked = false;
  // Five gets and two sets must all have failed. Without this count the search would also pass
  // over an empty list.
  EXPECT_GE(errors_.size(), 7U);
  expect_secret_nowhere(token);
  expect_secret_nowhere("SECRET");
}

}  // namespace
}  // namespace quelt::device
