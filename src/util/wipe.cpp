#include "util/wipe.hpp"

#include <sodium.h>

namespace quelt {

void wipe(void* data, std::size_t size) noexcept {
  if (data != nullptr && size != 0) {
    sodium_memzero(data, size);
  }
}

void wipe(std::string& text) noexcept {
  // The whole capacity: a shorter text may sit in a buffer that held a longer one.
  text.resize(text.capacity());
  wipe(text.data(), text.size());
  text.clear();
}

void wipe_json(nlohmann::json& value) noexcept {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::string:
      wipe(value.get_ref<std::string&>());
      break;
    case Type::array:
    case Type::object:
      for (auto& element : value) {
        wipe_json(element);
      }
      break;
    case Type::number_integer:
      value.get_ref<nlohmann::json::number_integer_t&>() = 0;
      break;
    case Type::number_unsigned:
      value.get_ref<nlohmann::json::number_unsigned_t&>() = 0;
      break;
    case Type::number_float:
      value.get_ref<nlohmann::json::number_float_t&>() = 0;
      break;
    case Type::binary:
      wipe(value.get_binary().data(), value.get_binary().size());
      break;
    default:
      break;
  }
  value = nullptr;
}

}  // namespace quelt
