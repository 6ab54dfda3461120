/*
 * Decides whether a downloaded file may be handed to its default application, in up to two steps.
 * The name is first brought to the form the table uses, without trailing dots and spaces and in
 * lower case, and its last extension is looked up. The overload that takes an opener then asks the
 * system about the path. The table has to stay in ascending byte order, because the lookup is a
 * binary search and would miss entries in an unsorted one.
 */
#include "downloads/open_rules.hpp"

#include <algorithm>
#include <string>

#include "downloads/download_names.hpp"
#include "util/utf8.hpp"

namespace quelt::downloads {

// clang-format off
const std::array<std::string_view, 218> blocked_open_extensions = {
    "accda", "accde", "accdr", "action", "ade", "adp", "apk", "app", "appcontent-ms", "appimage",
    "appinstaller", "applescript", "application", "appref-ms", "appx", "appxbundle", "bas",
    "bat", "bin", "cab", "cdxml", "cer", "chm", "cmd", "cnt", "com", "command", "cpl", "crt",
    "crx", "csh", "deb", "der", "deskthemepack", "desktop", "diagcab", "diagcfg", "diagpkg",
    "dll", "dmg", "doc", "docm", "dot", "dotm", "dqy", "dylib", "elf", "exe", "fileloc",
    "flatpakref", "gadget", "glk", "grp", "hlp", "hpj", "hta", "htm", "html", "img", "inetloc",
    "inf", "ins", "iqy", "iso", "isp", "its", "jar", "jnlp", "js", "jse", "kext", "ksh",
    "library-ms", "lnk", "mad", "maf", "mag", "mam", "maq", "mar", "mas", "mat", "mau", "mav",
    "maw", "mcf", "mda", "mdb", "mde", "mdt", "mdw", "mdz", "mht", "mhtml", "mobileconfig",
    "mpkg", "msc", "msh", "msh1", "msh1xml", "msh2", "msh2xml", "mshxml", "msi", "msix",
    "msixbundle", "msp", "mst", "msu", "ocx", "one", "onepkg", "ops", "oqy", "osd", "pcd", "pif",
    "pkg", "pl", "plg", "plist", "pot", "potm", "ppa", "ppam", "ppkg", "pps", "ppsm", "ppt",
    "pptm", "prefpane", "prf", "prg", "printerexport", "ps1", "ps1xml", "ps2", "ps2xml", "psc1",
    "psc2", "psd1", "psdm1", "psm1", "py", "pyc", "pyo", "pyw", "pyz", "pyzw", "rb", "rdp",
    "reg", "rgs", "rpm", "rqy", "rtf", "run", "scf", "scpt", "scptd", "scr", "sct", "search-ms",
    "searchconnector-ms", "settingcontent-ms", "sh", "shb", "shortcut", "shs", "shtml", "sldm",
    "slk", "snap", "so", "svg", "svgz", "sys", "terminal", "theme", "themepack", "tool", "udf",
    "udl", "url", "vb", "vbe", "vbs", "vhd", "vhdx", "vsmacros", "vsw", "wbk", "wcx", "webloc",
    "website", "wiz", "wll", "workflow", "ws", "wsb", "wsc", "wsf", "wsh", "xbap", "xht",
    "xhtml", "xla", "xlam", "xll", "xlm", "xls", "xlsb", "xlsm", "xlt", "xltm", "xlw", "xnk",
    "xpi",
};
// clang-format on

bool download_can_open(const std::filesystem::path& path) {
  const auto name = final_component(path);
  if (!name || !utf8::is_valid(*name)) return false;
  std::string text = *name;
  // Windows drops trailing dots and spaces from a name, so "setup.exe. " can reach the same file
  // as "setup.exe". Without this cut the text after the last dot would be a lone space, which is
  // not in the table.
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) {
    text.pop_back();
  }
  // Only ASCII letters change, which is enough because the table holds no others: "Setup.EXE" is
  // looked up as "exe".
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const auto dot = text.rfind('.');
  // No extension means no opening: "README" has no dot, and in ".exe" the only dot is at position
  // 0.
  if (dot == std::string::npos || dot == 0) return false;
  // Only the part after the last dot counts: "report.pdf.js" gives "js" and is refused,
  // "notes.js.pdf" gives "pdf" and passes.
  const std::string_view extension = std::string_view(text).substr(dot + 1);
  return !std::binary_search(blocked_open_extensions.begin(), blocked_open_extensions.end(),
                             extension);
}

bool download_can_open(platform::SystemOpener& opener, const std::filesystem::path& path) {
  // The name is judged first, so the opener is not asked about a file whose name already rules it
  // out.
  return download_can_open(path) && !opener.runs_code(path);
}

}  // namespace quelt::downloads
