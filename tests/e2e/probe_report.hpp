#pragma once
// The probe programs' side of a probe script: the script posts one report per step as
// {"name", "ok", "value"}; each is printed as
//   probe <name> <ok|err> <json value>
// and the program ends once the script reports "done".

#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/linux/shell_host_linux.hpp"

namespace quelt::e2e {

struct ProbeReport {
  std::string name;
  bool ok = false;
  nlohmann::json value;
};

// Runs `script` in the main window and prints its reports. `before_print`, when given, sees
// each report first (to act on it, e.g. take a screenshot).
inline void print_probe_reports(platform::linux_adapter::GtkShellHost& shell, std::string script,
                                std::function<void(const ProbeReport&)> before_print = {}) {
  shell.add_probe_for_testing(
      std::move(script), [&shell, before_print = std::move(before_print)](const std::string& text) {
        auto message = nlohmann::json::parse(text, nullptr, false);
        if (!message.is_object()) return;
        const ProbeReport report{message.value("name", ""), message.value("ok", false),
                                 message["value"]};
        if (before_print) before_print(report);
        std::printf("probe %s %s %s\n", report.name.c_str(), report.ok ? "ok" : "err",
                    report.value.dump().c_str());
        std::fflush(stdout);
        if (report.name == "done") shell.exit(0);
      });
}

}  // namespace quelt::e2e
