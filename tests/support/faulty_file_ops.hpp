#pragma once
// File operations that do the real thing (the system's backend unless another is given), except
// that a test can make the Nth call of one kind (open, write, flush, link, rename, unlink) fail
// with a chosen error, and see the calls made. Counting starts at 1 for each kind separately.

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "util/file_ops.hpp"

namespace quelt::testing {

class FaultyFileOps final : public ForwardingFileOps {
 public:
  explicit FaultyFileOps(FileOps& inner = system_file_ops()) : ForwardingFileOps(inner) {}

  enum class Op { kOpen, kWrite, kFsync, kLink, kRename, kUnlink };

  // The `nth` call of `op` from now on fails with `error` (an errno value).
  void fail_nth(Op op, int nth, int error = EIO) { faults_[op] = Fault{count(op) + nth, error}; }
  // Every call of `op` fails.
  void fail_always(Op op, int error = EIO) { always_[op] = error; }
  int count(Op op) const {
    auto found = counts_.find(op);
    return found == counts_.end() ? 0 : found->second;
  }
  // Each call as "<op> <file name>" (no folder), in order.
  const std::vector<std::string>& calls() const { return calls_; }

  Result<File> open(const std::filesystem::path& path, OpenFlags flags, unsigned mode) override {
    if (auto fault = injected(Op::kOpen, "open " + path.filename().string())) return *fault;
    return inner().open(path, flags, mode);
  }
  Status write_all(File& file, std::span<const std::uint8_t> bytes) override {
    if (auto fault = injected(Op::kWrite, "write")) return *fault;
    return inner().write_all(file, bytes);
  }
  Status flush(File& file) override {
    if (auto fault = injected(Op::kFsync, "fsync")) return *fault;
    return inner().flush(file);
  }
  Status link(const std::filesystem::path& existing,
              const std::filesystem::path& created) override {
    if (auto fault = injected(Op::kLink, "link " + created.filename().string())) return *fault;
    return inner().link(existing, created);
  }
  Status rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (auto fault = injected(Op::kRename, "rename " + from.filename().string())) return *fault;
    return inner().rename(from, to);
  }
  Status unlink(const std::filesystem::path& path) override {
    if (auto fault = injected(Op::kUnlink, "unlink " + path.filename().string())) return *fault;
    return inner().unlink(path);
  }

 private:
  struct Fault {
    int at = 0;
    int error = EIO;
  };

  std::optional<std::unexpected<Error>> injected(Op op, std::string call) {
    calls_.push_back(std::move(call));
    const int n = ++counts_[op];
    if (auto always = always_.find(op); always != always_.end()) {
      return fail_io({always->second, std::generic_category()});
    }
    if (auto fault = faults_.find(op); fault != faults_.end() && fault->second.at == n) {
      return fail_io({fault->second.error, std::generic_category()});
    }
    return std::nullopt;
  }

  std::map<Op, int> counts_;
  std::map<Op, Fault> faults_;
  std::map<Op, int> always_;
  std::vector<std::string> calls_;
};

}  // namespace quelt::testing
