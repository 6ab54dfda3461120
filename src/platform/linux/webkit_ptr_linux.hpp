#pragma once
// Owners for WebKit's reference-counted boxed types, which are no GObjects and have release
// functions of their own. Main thread only, like every WebKit object.

#include <webkit2/webkit2.h>

#include <memory>

namespace quelt::platform::linux_adapter {

struct ScriptMessageReplyUnref {
  void operator()(WebKitScriptMessageReply* reply) const noexcept {
    if (reply != nullptr) webkit_script_message_reply_unref(reply);
  }
};
using ScriptMessageReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ScriptMessageReplyUnref>;

inline ScriptMessageReplyPtr share_reply(WebKitScriptMessageReply* reply) {
  return ScriptMessageReplyPtr(reply != nullptr ? webkit_script_message_reply_ref(reply) : nullptr);
}

struct UserScriptUnref {
  void operator()(WebKitUserScript* script) const noexcept {
    if (script != nullptr) webkit_user_script_unref(script);
  }
};
using UserScriptPtr = std::unique_ptr<WebKitUserScript, UserScriptUnref>;

}  // namespace quelt::platform::linux_adapter
